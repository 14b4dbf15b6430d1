"""The fixture site's HTML pages: newest-upload list pages, the search page, song pages and the
author page. Every page is UTF-8 HTML with CR LF line ends. The song rows follow, byte for
byte, the row layout that the program's two fixed patterns cut; each page also carries a few
rows that deliberately do not fit it.

All data is deterministic: page N always lists the same songs."""

import html
import threading
import urllib.parse

ROWS_PER_PAGE = 20
LAST_PAGE = 50
NEWEST_KEY = 172787
SEARCH_RESULT_LIMIT = 40
SONG_FILE_PREFIX = "/2016/jy/ok1/XII/"
FILE_SUFFIX = "tunebasket.demo.m4a"

SINGERS = ["林晓月", "陈思远", "王雨桐", "张子墨", "刘若溪", "赵一鸣", "孙浩然", "周可欣",
           "吴语嫣", "郑天宇", "何静怡", "许嘉乐", "Lily Chen", "Kevin Wang", "Amy Zhou"]
TITLES = ["春天的约定", "夜空中的星", "一路向北方", "南山南", "月光下的城市", "晴天日记",
          "遇见你的时候", "风吹麦浪", "那些年我们", "温柔的勇气", "Love Song", "Summer Rain",
          "Moonlight 2016", "老街的故事", "小幸运", "海边的风", "回到过去", "青花瓷韵",
          "Dream Away", "离人歌"]
USERS = ["音乐小站", "听歌的猫", "夜雨听风", "dj_xiaoming", "乐迷阿强", "旋律控", "MusicFan88",
         "清风徐来", "老唱片", "k歌之王"]

# Rows placed among the matching ones that the catalogue pattern must not cut:
# a title broken over two lines, and a row whose second link has no st.gif image.
BROKEN_TITLE_AFTER_ROW = 4
NO_IMAGE_AFTER_ROW = 11


def crlf(lines):
    return "\r\n".join(lines) + "\r\n"


def song(index):
    """The song at position `index` of the whole newest-first catalogue."""
    singer = SINGERS[(index * 7) % len(SINGERS)]
    title = TITLES[(index * 3 + index // len(TITLES)) % len(TITLES)]
    megabytes = 2.0 + ((index * 137) % 800) / 100.0
    day = index // 9
    return {
        "key": str(NEWEST_KEY - index),
        "title": "%s - %s" % (singer, title),
        "size": "%.2f MB" % megabytes,
        "user": USERS[(index * 5) % len(USERS)],
        "date": "2016-%02d-%02d %02d:%02d" % (12 - (day // 28) % 12, 28 - day % 28,
                                              (index * 13) % 24, (index * 17) % 60),
    }


# Songs uploaded while a test runs (POST /__uploads), newest first: they list above the
# generated catalogue, with keys counting up from NEWEST_KEY + 1.
UPLOADS = []
UPLOADS_LOCK = threading.Lock()


def add_uploads(songs):
    """Puts songs ({"title", "user", "date", optional "size"}) at the top of page 0, the
    last one given newest."""
    with UPLOADS_LOCK:
        for given in songs:
            entry = {"key": str(NEWEST_KEY + len(UPLOADS) + 1), "title": str(given["title"]),
                     "size": str(given.get("size", "3.21 MB")), "user": str(given["user"]),
                     "date": str(given.get("date", "2016-12-29 08:00"))}
            UPLOADS.insert(0, entry)


def clear_uploads():
    with UPLOADS_LOCK:
        UPLOADS.clear()


def listed_song(index):
    """The song at position `index` of the newest-first catalogue, uploads included."""
    with UPLOADS_LOCK:
        if index < len(UPLOADS):
            return UPLOADS[index]
        return song(index - len(UPLOADS))


def all_songs():
    with UPLOADS_LOCK:
        uploads = list(UPLOADS)
    return uploads + [song(i) for i in range((LAST_PAGE + 1) * ROWS_PER_PAGE)]


def song_by_key(key):
    with UPLOADS_LOCK:
        for entry in UPLOADS:
            if entry["key"] == key:
                return entry
    try:
        index = NEWEST_KEY - int(key)
    except ValueError:
        return None
    if 0 <= index < (LAST_PAGE + 1) * ROWS_PER_PAGE:
        return song(index)
    return None


def catalogue_row(entry):
    e = {name: html.escape(value, quote=False) for name, value in entry.items()}
    return ('<tr><td class="mName"><a target="h" href="/up/%(key)s.html">%(title)s</a></td>\r\n'
            '<td class="mtime">%(size)s</td>\r\n'
            '<td><a target="t" href="/up/%(key)s"><img src="/img/st.gif"></a></td>\r\n'
            '<td>%(user)s</td>\r\n'
            '<td class="mDate">%(date)s</td></tr>\r\n') % e


def broken_title_row(entry):
    e = dict(entry, first=entry["title"][:3], rest=entry["title"][3:])
    return ('<tr><td class="mName"><a target="h" href="/up/%(key)s.html">%(first)s\r\n%(rest)s</a></td>\r\n'
            '<td class="mtime">%(size)s</td>\r\n'
            '<td><a target="t" href="/up/%(key)s"><img src="/img/st.gif"></a></td>\r\n'
            '<td>%(user)s</td>\r\n'
            '<td class="mDate">%(date)s</td></tr>\r\n') % e


def no_image_row(entry):
    return ('<tr><td class="mName"><a target="h" href="/up/%(key)s.html">%(title)s</a></td>\r\n'
            '<td class="mtime">%(size)s</td>\r\n'
            '<td><a target="t" href="/up/%(key)s">试听</a></td>\r\n'
            '<td>%(user)s</td>\r\n'
            '<td class="mDate">%(date)s</td></tr>\r\n') % entry


def page_frame(title, body_lines):
    return crlf(['<!DOCTYPE html>', '<html>', '<head>', '<meta charset="utf-8">',
                 '<title>%s</title>' % html.escape(title), '</head>', '<body>']
                + body_lines + ['</body>', '</html>'])


def catalogue_page(number):
    rows = []
    if 0 <= number <= LAST_PAGE:
        base = number * ROWS_PER_PAGE
        for i in range(ROWS_PER_PAGE):
            rows.append(catalogue_row(listed_song(base + i)))
            # The odd rows use songs of a page far away, so they never duplicate a real row.
            if i == BROKEN_TITLE_AFTER_ROW:
                rows.append(broken_title_row(song((base + 511) % 1000 + 2000)))
            if i == NO_IMAGE_AFTER_ROW:
                rows.append(no_image_row(song((base + 733) % 1000 + 2000)))
    table = ['<div class="list">', '<table class="mList">',
             '<tr><th>歌曲名称</th><th>大小</th><th>试听</th><th>用户</th><th>时间</th></tr>']
    # Each row already ends in CR LF: join them into one "line" without its own line end.
    closing = ['</table>', '<p class="pager"><a href="/up/?u=&page=%d">下一页</a></p>' % (number + 1), '</div>']
    return page_frame("最新上传 第%d页" % number,
                      ['<h1>最新上传</h1>'] + table + ["".join(rows)[:-2]] * bool(rows) + closing)


def highlighted(title, keyword, color):
    """The title with the first case-insensitive (ASCII) occurrence of keyword in red."""
    at = title.lower().find(keyword.lower())
    end = at + len(keyword)
    return (html.escape(title[:at], quote=False) + "<font color=%s>" % color
            + html.escape(title[at:end], quote=False) + "</font>" + html.escape(title[end:], quote=False))


def search_page(raw_keyword):
    keyword = urllib.parse.unquote(raw_keyword or "", encoding="utf-8", errors="replace")
    found = []
    if keyword:
        found = [s for s in all_songs() if keyword.lower() in s["title"].lower()][:SEARCH_RESULT_LIMIT]
    lines = ['<h1>搜索：%s</h1>' % html.escape(keyword), '<table class="sList">']
    for n, entry in enumerate(found):
        color = "#FF0000" if n % 3 == 2 else "#ff0000"
        lines.append('<tr><td class="sName"><a target="t" href="/p/%s">%s</a></td><td>%s</td><td>%s</td></tr>'
                     % (entry["key"], highlighted(entry["title"], keyword, color), entry["size"],
                        html.escape(entry["user"])))
    # A suggestion without a red part: the search pattern must not list it.
    suggestion = song(7)
    lines.append('<tr><td class="sName"><a target="t" href="/p/%s">%s</a></td><td>%s</td><td>推荐</td></tr>'
                 % (suggestion["key"], html.escape(suggestion["title"]), suggestion["size"]))
    lines.append('</table>')
    lines.append('<p>共找到 %d 首歌曲</p>' % len(found))
    return page_frame("搜索结果", lines)


def song_file_address(title):
    return SONG_FILE_PREFIX + urllib.parse.quote(title.encode("utf-8"), safe="") + FILE_SUFFIX


def song_page(key):
    """A 744-pixel wide page whose player box sits exactly in the area the player window shows:
    from 286 to 654 across and from 566 to 638 down."""
    entry = song_by_key(key) or {"key": key, "title": "未知歌曲 %s" % key, "size": "", "user": "",
                                 "date": ""}
    title = html.escape(entry["title"])
    return page_frame(entry["title"], [
        '<style>',
        'html,body{margin:0;padding:0;overflow:hidden}',
        'body{width:744px;height:688px;position:relative;background:#f4f4f4;font-family:sans-serif}',
        '#info{position:absolute;left:20px;top:20px;width:700px}',
        '#player{position:absolute;left:286px;top:566px;width:368px;height:72px;'
        'background:#1E90FF;overflow:hidden}',
        '#player audio{display:block;width:360px;height:40px;margin:4px}',
        '#player p{margin:0 4px;color:#fff;font-size:12px;white-space:nowrap}',
        '</style>',
        '<div id="info"><h1>%s</h1><p>上传：%s　时间：%s　大小：%s</p></div>'
        % (title, html.escape(entry["user"]), entry["date"], entry["size"]),
        '<div id="player">',
        '<audio controls autoplay src="%s"></audio>' % song_file_address(entry["title"]),
        '<p>%s</p>' % title,
        '</div>',
    ])


def author_page():
    return page_frame("作者博客", ['<h1>作者博客</h1>', '<p>Tunebasket 演示站点的作者页面。</p>'])


# The smallest transparent GIF, for /img/st.gif.
PIXEL_GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")


def page_for(path, query):
    """(status, content type, body bytes) for a page path; 404 when the site has no such page."""
    html_type = "text/html; charset=utf-8"
    params = dict(pair.partition("=")[::2] for pair in query.split("&") if pair)
    if path == "/up/" and "page" in params:
        try:
            number = int(params["page"])
        except ValueError:
            number = -1
        return 200, html_type, catalogue_page(number).encode("utf-8")
    if path == "/inc/so.asp":
        return 200, html_type, search_page(params.get("k", "")).encode("utf-8")
    for prefix in ("/up/", "/p/"):
        if path.startswith(prefix) and len(path) > len(prefix):
            key = path[len(prefix):]
            if key.endswith(".html"):
                key = key[:-5]
            return 200, html_type, song_page(urllib.parse.unquote(key)).encode("utf-8")
    if path.startswith("/author"):
        return 200, html_type, author_page().encode("utf-8")
    if path == "/img/st.gif":
        return 200, "image/gif", PIXEL_GIF
    if path == "/":
        return 200, html_type, page_frame("Tunebasket 演示站点", [
            '<p><a href="/up/?u=&page=0">最新上传</a></p>']).encode("utf-8")
    return 404, html_type, page_frame("404", ['<p>页面不存在</p>']).encode("utf-8")

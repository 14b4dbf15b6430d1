"""Pages of a hostile or broken site, answered in place of the page asked for while the fault
"hostile" is set:  {"hostile": {"page": NAME, ...parameters}}  (see site/README.md).

They stand for what a site that went wrong, or one that means harm, may send: lines of
endless unfinished rows, a body that never ends, a page many times the usual size, and a
song page whose player area links to addresses of other schemes."""

import html
import time

import site_pages

UNFINISHED_ROW = '<td class="mName"><a target="h" href="/up/'
UNFINISHED_LINK = '<a target="t" href="/p/x">'
ENDLESS_PIECE = "<p>" + "没完没了" * 1000 + "</p>\r\n"
ENDLESS_LIMIT_SECONDS = 300

# Where the song page's player box sits in the viewport (see site_pages.song_page).
PLAYER_BOX = "position:absolute;left:286px;top:566px;width:368px;height:72px;background:#1E90FF"


def count_of(params, default):
    return max(0, int(params.get("count", default)))


def real_rows(count):
    """The first `count` rows of the newest uploads, each fitting the catalogue pattern."""
    return "".join(site_pages.catalogue_row(site_pages.song(i)) for i in range(count))


def catalogue_frame(rows, extra_line):
    table = ['<table class="mList">', '<tr><th>歌曲名称</th><th>大小</th><th>试听</th><th>用户</th><th>时间</th></tr>']
    body = table + ([rows[:-2]] if rows else []) + [extra_line, '</table>']
    return site_pages.page_frame("最新上传", body)


def unfinished_rows(params):
    """`rows_before` real rows, then one line of `count` row starts that never finish."""
    return catalogue_frame(real_rows(int(params.get("rows_before", 0))), UNFINISHED_ROW * count_of(params, 20000))


def many_rows(params):
    """`count` real rows (the songs repeat after the catalogue's last one): a page of about
    400 bytes a row that is as valid as it is long."""
    songs = (site_pages.LAST_PAGE + 1) * site_pages.ROWS_PER_PAGE
    count = count_of(params, 30000)
    row_texts = [site_pages.catalogue_row(site_pages.song(i)) for i in range(min(count, songs))]
    rows = "".join(row_texts[i % songs] for i in range(count))
    return catalogue_frame(rows, "")


def unfinished_links(params):
    """Search results for `keyword` (none by default), then one line of `count` result links
    that never reach a red part."""
    page = site_pages.search_page(params.get("keyword", ""))
    line = UNFINISHED_LINK * count_of(params, 1000)
    return page.replace("</table>", "</table>\r\n" + line, 1)


def listed_songs(params):
    """A list page of exactly the songs in `songs` (each {"title", "user", "date"} and
    optionally "size", "3.00 MB" by default; keys counting down from the newest), for names
    the generated catalogue never has (no separator, several, very long ones, names that
    would make a path) and for rows out of any order."""
    rows = "".join(site_pages.catalogue_row({
        "key": str(site_pages.NEWEST_KEY - i),
        "title": entry.get("title", ""),
        "size": entry.get("size", "3.00 MB"),
        "user": entry.get("user", ""),
        "date": entry.get("date", ""),
    }) for i, entry in enumerate(params.get("songs", [])))
    return catalogue_frame(rows, "")


def scheme_links(params):
    """A song page whose whole player area is one link to `target` (another scheme by
    default), opened in a window of its own when `window` is "_blank"."""
    target = html.escape(params.get("target", "tbprobe://song/172787"))
    window = ' target="%s"' % html.escape(params["window"]) if "window" in params else ""
    return site_pages.page_frame("链接", [
        '<style>html,body{margin:0;padding:0;overflow:hidden}'
        'body{width:744px;height:688px;position:relative;background:#f4f4f4}</style>',
        '<a id="player" href="%s"%s style="display:block;%s"></a>' % (target, window, PLAYER_BOX),
    ])


PAGES = {
    "unfinished_rows": unfinished_rows,
    "many_rows": many_rows,
    "unfinished_links": unfinished_links,
    "scheme_links": scheme_links,
    "listed_songs": listed_songs,
}


def send_endless(request, params):
    """A chunked body that never ends: pieces of about 12 KB for as long as the client reads
    (or `seconds`, 300 by default)."""
    request.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                 b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
    piece = ENDLESS_PIECE.encode("utf-8")
    chunk = b"%x\r\n%s\r\n" % (len(piece), piece)
    end = time.monotonic() + float(params.get("seconds", ENDLESS_LIMIT_SECONDS))
    try:
        while time.monotonic() < end:
            request.send(chunk * 16)
    except OSError:
        pass  # the client has gone
    request.close()


def serve(request, params):
    name = params.get("page", "")
    if name == "endless":
        send_endless(request, params)
    elif name in PAGES:
        request.respond(200, PAGES[name](params).encode("utf-8"))
    else:
        request.respond(400, ("no hostile page %r" % name).encode("utf-8"), "text/plain")

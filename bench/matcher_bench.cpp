// Throughput of the pattern matcher over a synthetic page: its pattern cut over N rows, every
// group read back as local text (groupView, as the catalogue and search lists read them).
//
//   matcher_bench [--page catalogue|search|one-line] [--rows N] [--iterations K]
//                 [--write-page FILE] [--path lines|bytes|decoded]
//
// catalogue: the catalogue pattern over N rows of the newest-uploads list (every tenth title
// broken over two lines). search: the search pattern over N result rows (every tenth without
// the red part). one-line: the search pattern over a result page written as one line whose N
// rows all lack the red part, where each start rescans the line for a backtracking engine.
// --path makes every run take no faster path than the one named (default: the fastest the
// pattern and page allow), to time each of the matcher's paths.
// --write-page stores the generated page as UTF-8, so matcher_bench.js can time the same
// page. Prints one line: rows, bytes, median milliseconds, rows/s and MB/s.

#include "catalogue/page_patterns.h"
#include "text/charset.h"
#include "text/regex/regex_matcher.h"
#include "text/regex/regex_matcher_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Words the titles and user names are drawn from (UTF-8).
const std::vector<std::string> kWords = {
    "夜空",   "星光", "告白", "气球", "稻香", "晴天", "青花瓷", "遇见", "后来", "小幸运", "红豆", "演员",
    "钢琴版", "现场", "伴奏", "翻唱", "经典", "老歌", "國語",   "粵語", "dj",   "remix",  "live", "mix",
};

// A small deterministic generator, so both benchmarks see the same page on every run.
class Sequence {
public:
    unsigned next() { return m_state = m_state * 1103515245u + 12345u, (m_state >> 16) & 0x7FFF; }
    const std::string& word() { return kWords[next() % kWords.size()]; }

private:
    unsigned m_state = 20160501;
};

std::string songKey(Sequence& sequence)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string key;
    for (int i = 0; i < 10; ++i)
        key += kAlphabet[sequence.next() % (sizeof kAlphabet - 1)];
    return key;
}

// One listed row; every tenth row has a title broken over two lines and does not match.
void appendRow(std::string& page, Sequence& sequence, int row)
{
    const std::string key = songKey(sequence);
    std::string title = sequence.word() + " " + sequence.word() + sequence.word() + " (" + sequence.word() + ")";
    if (row % 10 == 9)
        title += "\r\n" + sequence.word();
    const std::string size = std::to_string(1 + sequence.next() % 9) + "." + std::to_string(10 + sequence.next() % 90) + " MB";
    const std::string user = sequence.word() + std::to_string(sequence.next() % 1000);
    char date[32];
    std::snprintf(date, sizeof date, "2016-%02u-%02u %02u:%02u", 1 + sequence.next() % 12, 1 + sequence.next() % 28,
                  sequence.next() % 24, sequence.next() % 60);
    page += "<tr class=\"row" + std::to_string(row % 2) + "\">\r\n";
    page += "<td class=\"mName\"><a target=\"h\" href=\"/up/" + key + ".html\">" + title + "</a></td>\r\n";
    page += "<td class=\"mtime\">" + size + "</td>\r\n";
    page += "<td><a target=\"t\" href=\"/up/" + key + ".html\"><img src=\"/img/st.gif\"></a></td>\r\n";
    page += "<td>" + user + "</td>\r\n";
    page += "<td class=\"mDate\">" + std::string(date) + "</td></tr>\r\n";
    page += "<!-- " + sequence.word() + sequence.word() + " 推荐 分享 收藏 下载 -->\r\n";
}

// One search result row; every tenth has no red part and does not match.
void appendResultRow(std::string& page, Sequence& sequence, int row, bool oneLine)
{
    const std::string key = songKey(sequence);
    const std::string size = std::to_string(1 + sequence.next() % 9) + "." + std::to_string(10 + sequence.next() % 90) + " MB";
    std::string title = sequence.word() + " ";
    if (oneLine || row % 10 == 9)
        title += sequence.word() + sequence.word();
    else
        title += "<font color=#ff0000>" + sequence.word() + "</font>" + (row % 3 ? sequence.word() : "");
    page += "<tr><td><a target=\"t\" href=\"/p/" + key + ".html\">" + title + "</a></td><td>" + size + "</td></tr>";
    if (!oneLine)
        page += "\r\n";
}

std::string generateResultPage(int rows, bool oneLine)
{
    Sequence sequence;
    std::string page = "<html><head><meta charset=\"utf-8\"><title>搜索结果</title></head><body><table>";
    if (!oneLine)
        page += "\r\n";
    for (int row = 0; row < rows; ++row)
        appendResultRow(page, sequence, row, oneLine);
    page += "</table></body></html>\r\n";
    return page;
}

std::string generatePage(int rows)
{
    Sequence sequence;
    std::string page =
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>最新上传</title></head>\r\n"
        "<body>\r\n<table class=\"list\">\r\n"
        "<tr><th>歌曲名称</th><th>文件大小</th><th>试听</th><th>用户名称</th><th>发布时间</th></tr>\r\n";
    for (int row = 0; row < rows; ++row)
        appendRow(page, sequence, row);
    page += "</table>\r\n</body></html>\r\n";
    return page;
}

enum class Page { Catalogue, Search, OneLine };

struct Arguments {
    Page page = Page::Catalogue;
    int rows = 10'000;
    int iterations = 7;
    std::string pageFile;
    tb::text::internal::MatchPath path = tb::text::internal::MatchPath::Lines;
};

Arguments parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--page") == 0)
            arguments.page = std::strcmp(argv[i + 1], "search") == 0     ? Page::Search
                             : std::strcmp(argv[i + 1], "one-line") == 0 ? Page::OneLine
                                                                         : Page::Catalogue;
        else if (std::strcmp(argv[i], "--rows") == 0)
            arguments.rows = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--iterations") == 0)
            arguments.iterations = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--write-page") == 0)
            arguments.pageFile = argv[i + 1];
        else if (std::strcmp(argv[i], "--path") == 0)
            arguments.path = std::strcmp(argv[i + 1], "decoded") == 0 ? tb::text::internal::MatchPath::Decoded
                             : std::strcmp(argv[i + 1], "bytes") == 0 ? tb::text::internal::MatchPath::Bytes
                                                                      : tb::text::internal::MatchPath::Lines;
    }
    return arguments;
}

double cpuMillisecondsNow()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const Arguments arguments = parse(argc, argv);
    const bool catalogue = arguments.page == Page::Catalogue;
    const std::string utf8Page =
        catalogue ? generatePage(arguments.rows) : generateResultPage(arguments.rows, arguments.page == Page::OneLine);
    const std::string_view pattern = catalogue ? tb::catalogue::cataloguePattern : tb::catalogue::searchPattern;
    const int groups = catalogue ? 6 : 4;
    if (!arguments.pageFile.empty())
        std::ofstream(arguments.pageFile, std::ios::binary) << utf8Page;
    const std::string localPage = tb::text::utf8ToLocal(utf8Page);

    const tb::text::internal::LimitMatchPath limit(arguments.path);
    tb::text::RegexMatcher matcher;
    std::vector<double> milliseconds;
    std::vector<double> cpuMilliseconds;  // steadier than wall time on a busy machine
    int matched = 0;
    std::size_t groupBytes = 0;
    for (int iteration = 0; iteration < arguments.iterations; ++iteration) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuMillisecondsNow();
        matcher.execute(pattern, localPage);
        matched = matcher.matchCount();
        groupBytes = 0;
        for (int match = 1; match <= matched; ++match)
            for (int group = 1; group <= groups; ++group)
                groupBytes += matcher.groupView(match, group).size();
        cpuMilliseconds.push_back(cpuMillisecondsNow() - cpuStart);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double median = medianOf(milliseconds);
    std::printf(
        "c++ rows=%d matched=%d group_bytes=%zu page_bytes=%zu median_ms=%.2f cpu_ms=%.3f min_cpu_ms=%.3f "
        "rows_per_s=%.0f mb_per_s=%.1f\n",
        arguments.rows, matched, groupBytes, utf8Page.size(), median, medianOf(cpuMilliseconds),
        *std::min_element(cpuMilliseconds.begin(), cpuMilliseconds.end()), arguments.rows / (median / 1000),
        utf8Page.size() / 1e6 / (median / 1000));
    return matched > 0 || arguments.page == Page::OneLine ? 0 : 1;
}

/*
 * Runs one follow check. It reads the newest catalogue pages once, if any rule follows an
 * uploader, and then runs one site search for each keyword rule. It reports the songs the database
 * had not seen, a problem, or that the check was stopped. A Check object gathers everything in one
 * CheckOutcome. Once a problem is noted or the stop flag is seen, keepGoing turns false and no
 * further fetch is made. Pages are read through a shared RegexMatcher with a time limit. statusOf
 * and headerValue read the raw header block that comes with an answer.
 */
#include "catalogue/follow/follow_check.h"

#include <algorithm>
#include <cctype>

#include "catalogue/page_patterns.h"
#include "text/regex/regex_matcher.h"

namespace tb::catalogue::follow {
namespace {

using Clock = std::chrono::steady_clock;

// The sizes are compared first because three-iterator std::equal reads as many characters of b as
// a has.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Removes every occurrence of `tag` (ASCII case ignored).
std::string withoutTag(std::string text, std::string_view tag)
{
    // After an erase `at` stays put, so the text that moves up is tested at the same place and
    // back-to-back tags are all removed.
    for (std::size_t at = 0; at + tag.size() <= text.size();) {
        if (equalIgnoringAsciiCase(std::string_view(text).substr(at, tag.size()), tag))
            text.erase(at, tag.size());
        else
            ++at;
    }
    return text;
}

// A search result's whole title: the link's text without the red part's tags. The pattern's
// groups leave out the title's last character.
std::string searchTitle(std::string_view match)
{
    // The title lies between the first `">`, which ends the link's opening tag, and the last
    // `</a></td>`. The `end < start + 2` test keeps the length from going negative when the two
    // overlap.
    const std::size_t start = match.find("\">");
    const std::size_t end = match.rfind("</a></td>");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start + 2)
        return {};
    std::string title(match.substr(start + 2, end - start - 2));
    return withoutTag(withoutTag(std::move(title), "<font color=#ff0000>"), "</font>");
}

// One field over kLongestField makes readPage give up on the whole page, not just skip the song.
bool hostile(const PageSong& song)
{
    return song.key.size() > kLongestField || song.name.size() > kLongestField || song.uploader.size() > kLongestField
           || song.published.size() > kLongestField;
}

template <typename Cut>
PageRead readPage(text::RegexMatcher& matcher, std::string_view pattern, std::string_view page, std::chrono::milliseconds budget,
                  Cut cut)
{
    PageRead read;
    // The limit applies only to this execute; it is cleared afterwards so later uses of the shared
    // matcher run unlimited.
    matcher.setTimeLimit(Clock::now() + budget);
    matcher.execute(pattern, page);
    matcher.setTimeLimit(std::nullopt);
    if (matcher.stoppedEarly()) {
        read.problem = "页面内容异常，无法在时限内读完";
        return read;
    }
    // Matches are numbered from 1 through matchCount. A match with an empty key is dropped without
    // counting as a problem.
    for (int match = 1; match <= matcher.matchCount(); ++match) {
        PageSong song = cut(match);
        if (hostile(song)) {
            read.problem = "页面内容异常：歌曲信息过长";
            return read;
        }
        if (!song.key.empty())
            read.songs.push_back(std::move(song));
    }
    return read;
}

std::string answerProblem(const PageAnswer& answer)
{
    // Time-out and size are tested before the status, so a cut-off answer is reported as such even
    // if its status was 200. Status 0 stands for no answer at all.
    if (answer.timedOut)
        return "网站没有在时限内回答";
    if (answer.tooLarge)
        return "页面太大，已停止接收";
    if (answer.status == 0)
        return "无法连接网站";
    if (answer.status == 429 || answer.status == 503)
        return "网站要求稍后再试（" + std::to_string(answer.status) + "）";
    return "网站回答了错误 " + std::to_string(answer.status);
}

class Check {
public:
    Check(const std::vector<CheckRule>& rules, const CheckSite& site, text::RegexMatcher& matcher,
          std::chrono::milliseconds budget, const std::atomic<bool>& stop)
        : m_rules(rules), m_site(site), m_matcher(matcher), m_budget(budget), m_stop(stop)
    {
    }

    CheckOutcome run()
    {
        // The catalogue walk comes first and runs at most once for all uploader rules. Each
        // keyword search starts only while nothing has gone wrong.
        if (std::any_of(m_rules.begin(), m_rules.end(), [](const CheckRule& rule) { return rule.kind == Kind::Uploader; }))
            walkCataloguePages();
        for (const CheckRule& rule : m_rules) {
            if (rule.kind == Kind::Keyword && keepGoing())
                searchKeyword(rule);
        }
        return std::move(m_outcome);
    }

private:
    bool keepGoing()
    {
        // A stop request is latched into the outcome, so the check reports it even if it arrived
        // between fetches.
        if (m_stop.load())
            m_outcome.stopped = true;
        return !m_outcome.stopped && m_outcome.problem.empty();
    }

    // The page's text, or nothing with the problem noted.
    std::optional<std::string> fetch(const std::string& address)
    {
        PageAnswer answer = m_site.fetch(address);
        // Stop is tested after the fetch returns, so a fetch cut short by a stop is not reported
        // as a site failure. On failure retryAfter is kept for the schedule's back-off.
        if (m_stop.load()) {
            m_outcome.stopped = true;
            return std::nullopt;
        }
        if (answer.status == 200 && !answer.timedOut && !answer.tooLarge)
            return std::move(answer.body);
        m_outcome.problem = answerProblem(answer);
        m_outcome.failed = true;
        m_outcome.retryAfter = answer.retryAfter;
        return std::nullopt;
    }

    // The songs of the page not seen before this check, each noted as read.
    std::vector<std::pair<PageSong, std::string>> newSongs(const std::vector<PageSong>& songs, std::size_t& seenCount)
    {
        std::vector<std::string> addresses;
        for (const PageSong& song : songs)
            addresses.push_back(m_site.songPage(song.key));
        // The database is asked once per page for all of its addresses. m_noted keeps an address
        // that both the walk and a search read to a single entry in readAddresses.
        const std::set<std::string> seen = m_site.seenAmong(addresses);
        std::vector<std::pair<PageSong, std::string>> fresh;
        seenCount = 0;
        for (std::size_t i = 0; i < songs.size(); ++i) {
            if (m_noted.insert(addresses[i]).second)
                m_outcome.readAddresses.push_back(addresses[i]);
            // New is new to the database: a song the walk read is still new to a search.
            if (seen.contains(addresses[i]))
                ++seenCount;
            else
                fresh.emplace_back(songs[i], addresses[i]);
        }
        return fresh;
    }

    void find(const PageSong& song, const std::string& address, const CheckRule& rule)
    {
        // On a rule's first check songs are only noted as read, not reported, so what the site
        // already holds does not all come up as found.
        if (!rule.firstCheck && m_found.insert(address).second)
            m_outcome.found.push_back({song, address, rule.id});
    }

    void walkCataloguePages()
    {
        for (int page = 0; page < kPagesPerCheck && keepGoing(); ++page) {
            const std::optional<std::string> text = fetch(m_site.cataloguePage(page));
            if (!text)
                return;
            PageRead read = readCataloguePage(m_matcher, *text, m_budget);
            // An empty first page means the pattern no longer fits the site. An empty later page
            // ends the walk below, as 0 seen equals 0 songs.
            if (read.problem.empty() && read.songs.empty() && page == 0)
                read.problem = "页面无法解析：没有找到歌曲";
            if (!read.problem.empty()) {
                m_outcome.problem = read.problem;
                m_outcome.failed = true;
                return;
            }
            std::size_t seenCount = 0;
            for (const auto& [song, address] : newSongs(read.songs, seenCount)) {
                for (const CheckRule& rule : m_rules)
                    if (rule.kind == Kind::Uploader && song.uploader == rule.value)
                        find(song, address, rule);
            }
            if (seenCount == read.songs.size())
                return;  // every song of this page was there at the last look: so are the older ones
        }
    }

    void searchKeyword(const CheckRule& rule)
    {
        const std::optional<std::string> text = fetch(m_site.searchPage(rule.value));
        if (!text)
            return;
        const PageRead read = readSearchPage(m_matcher, *text, m_budget);
        if (!read.problem.empty()) {
            m_outcome.problem = read.problem;
            m_outcome.failed = true;
            return;
        }
        std::size_t seenCount = 0;
        for (const auto& [song, address] : newSongs(read.songs, seenCount))
            find(song, address, rule);
    }

    const std::vector<CheckRule>& m_rules;
    const CheckSite& m_site;
    text::RegexMatcher& m_matcher;
    std::chrono::milliseconds m_budget;
    const std::atomic<bool>& m_stop;
    CheckOutcome m_outcome;
    std::set<std::string> m_noted;  // read by this check already: noted once
    std::set<std::string> m_found;  // a song is found once, by the first rule that finds it
};

}  // namespace

PageRead readCataloguePage(text::RegexMatcher& matcher, std::string_view page, std::chrono::milliseconds budget)
{
    return readPage(matcher, cataloguePattern, page, budget, [&](int match) {
        // Catalogue groups: 4 is the key, 2 the name, 5 the uploader, 6 the publishing time.
        // Search results carry only a key and a title.
        return PageSong{std::string(matcher.groupView(match, 4)), std::string(matcher.groupView(match, 2)),
                        std::string(matcher.groupView(match, 5)), std::string(matcher.groupView(match, 6))};
    });
}

PageRead readSearchPage(text::RegexMatcher& matcher, std::string_view page, std::chrono::milliseconds budget)
{
    return readPage(matcher, searchPattern, page, budget, [&](int match) {
        return PageSong{std::string(matcher.groupView(match, 1)), searchTitle(matcher.matchText(match)), {}, {}};
    });
}

CheckOutcome runCheck(const std::vector<CheckRule>& rules, const CheckSite& site, text::RegexMatcher& matcher,
                      std::chrono::milliseconds matchBudget, const std::atomic<bool>& stop)
{
    return Check(rules, site, matcher, matchBudget, stop).run();
}

int statusOf(std::string_view headerBlock)
{
    // The block may hold several responses (a redirect followed): the last status line counts.
    int status = 0;
    // Only "HTTP/" at the start of the block or of a line counts, so the text inside a header
    // value is skipped. For example, "HTTP/1.1 301 ...\r\n\r\nHTTP/1.1 200 OK" gives 200. A line
    // whose three characters after the space are not all digits leaves the earlier status
    // standing.
    for (std::size_t at = headerBlock.find("HTTP/"); at != std::string_view::npos; at = headerBlock.find("HTTP/", at + 5)) {
        if (at != 0 && headerBlock[at - 1] != '\n')
            continue;
        const std::size_t space = headerBlock.find(' ', at);
        // The break needs the space plus three characters to fit in the block; a shorter tail ends
        // the scan with the status found so far.
        if (space == std::string_view::npos || space + 4 > headerBlock.size())
            break;
        const std::string_view code = headerBlock.substr(space + 1, 3);
        if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
            status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
    return status;
}

std::optional<std::string> headerValue(std::string_view headerBlock, std::string_view name)
{
    std::optional<std::string> value;
    std::size_t lineStart = 0;
    while (lineStart < headerBlock.size()) {
        std::size_t lineEnd = headerBlock.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = headerBlock.size();
        const std::string_view line = headerBlock.substr(lineStart, lineEnd - lineStart);
        // The colon must follow the name directly. The value keeps everything after the colon,
        // leading spaces included (parseRetryAfter trims them).
        if (line.size() > name.size() && line[name.size()] == ':' && equalIgnoringAsciiCase(line.substr(0, name.size()), name))
            value = std::string(line.substr(name.size() + 1));  // the last response's line wins
        // Lines are split on CRLF only, so a bare LF stays inside one line.
        lineStart = lineEnd + 2;
    }
    return value;
}

}  // namespace tb::catalogue::follow

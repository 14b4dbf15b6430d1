#pragma once
// One follow check, plain C++: the newest-uploads pages from page 0 on, until a page whose
// songs were all seen before or the fifth page, when an uploader is followed; then each
// followed keyword's search once. A song is new when no earlier check read it and the user
// never had it listed; a new song of a followed uploader (its exact name) or in a followed
// keyword's results is found by that rule. A rule's first check only takes note of what is
// there: songs count as new from the time a rule is followed.
//
// Requests go one at a time through `fetch`, which the caller runs on the check's own thread.
// The check stops at the first page that cannot be read (no answer, a "come back later", a
// page too large or too slow, rows that do not parse or go past the matcher's budget, a
// hostile name) and says why; what it found before stays found.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tb::text {
class RegexMatcher;
}

namespace tb::catalogue::follow {

inline constexpr int kPagesPerCheck = 5;
// The longest name, uploader or date a row may carry (bytes of local text); a longer one is
// not the site's and stops the check.
inline constexpr std::size_t kLongestField = 1024;

enum class Kind { Uploader = 1, Keyword = 2 };

struct CheckRule {
    std::int64_t id = 0;
    Kind kind = Kind::Uploader;
    std::string value;  // local text
    bool downloadNew = false;
    bool firstCheck = false;
};

// One song as a page lists it (local text).
struct PageSong {
    std::string key;
    std::string name;
    std::string uploader;  // empty in search results
    std::string published;
};

// The answer to one request, as the check needs it.
struct PageAnswer {
    int status = 0;    // 0: no answer
    std::string body;  // local text
    std::optional<std::chrono::seconds> retryAfter;
    bool timedOut = false;
    bool tooLarge = false;
};

struct CheckFind {
    PageSong song;
    std::string pageAddress;
    std::int64_t ruleId = 0;
};

struct CheckOutcome {
    std::vector<std::string> readAddresses;  // every song page the check read
    std::vector<CheckFind> found;
    std::string problem;  // UTF-8; empty when the check went through
    bool failed = false;  // a problem that calls for the back-off
    std::optional<std::chrono::seconds> retryAfter;
    bool stopped = false;  // asked to stop before the end
};

struct CheckSite {
    std::function<std::string(int page)> cataloguePage;           // addresses
    std::function<std::string(const std::string&)> searchPage;    // for a keyword
    std::function<std::string(const std::string&)> songPage;      // for a song's key
    std::function<PageAnswer(const std::string& address)> fetch;  // one request
    // Which of the page addresses the user had listed or a check read before.
    std::function<std::set<std::string>(const std::vector<std::string>&)> seenAmong;
};

// Runs one check. The matcher gets `matchBudget` for each page; `stop` is asked between steps.
CheckOutcome runCheck(const std::vector<CheckRule>& rules, const CheckSite& site, text::RegexMatcher& matcher,
                      std::chrono::milliseconds matchBudget, const std::atomic<bool>& stop);

// The songs of a newest-uploads page or a search page; problem (UTF-8) set when the page does
// not parse within the budget or carries a hostile field.
struct PageRead {
    std::vector<PageSong> songs;
    std::string problem;
};
PageRead readCataloguePage(text::RegexMatcher& matcher, std::string_view page, std::chrono::milliseconds budget);
PageRead readSearchPage(text::RegexMatcher& matcher, std::string_view page, std::chrono::milliseconds budget);

// The status code of a response's header block ("HTTP/1.1 429 ..."), 0 when there is none,
// and the value of its Retry-After line.
int statusOf(std::string_view headerBlock);
std::optional<std::string> headerValue(std::string_view headerBlock, std::string_view name);

}  // namespace tb::catalogue::follow

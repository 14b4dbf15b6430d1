#include "catalogue/matched_rows.h"

#include <algorithm>

#include "catalogue/song_list.h"
#include "platform/runtime.h"
#include "text/charset.h"
#include "text/regex/regex_matcher.h"
#include "text/text_primitives.h"
#include "web/http_exchange.h"
#include "web/page_request.h"

namespace tb::catalogue {
namespace {

using Clock = std::chrono::steady_clock;

// How long looking for the rows of one page may take, and again listing them: a page that
// would take longer is not the site's ordinary page (20 rows, found and listed in
// milliseconds), and what was listed by then is what the list shows.
constexpr std::chrono::milliseconds kPageBudget{3000};
// Of the events dispatched after a row, at most this much counts against the budget: their
// own cost (the list laying out its rows anew) does, a window the user opened meanwhile does not.
constexpr std::chrono::milliseconds kLongestDispatchCharged{50};

std::optional<int> pageTimeLimit;                     // the standard 60 seconds unless a test shortens it
std::optional<std::chrono::milliseconds> pageBudget;  // kPageBudget unless a test shortens it

// Runs the pattern over the page off the window thread, within the budget; says whether the
// matcher got to the end of the page.
bool matchWithinBudget(text::RegexMatcher& matcher, std::string_view pattern, std::string_view page, Clock::duration budget)
{
    matcher.setTimeLimit(Clock::now() + budget);
    platform::runDispatchingEvents([&] { matcher.execute(pattern, page); });
    matcher.setTimeLimit(std::nullopt);
    return !matcher.stoppedEarly();
}

void tellRowsWereCut(int listed)
{
    text::messageBox(text::utf8ToLocal("页面内容异常，只显示了前 " + std::to_string(listed) + " 首"), text::kStyleWarning);
}

}  // namespace

void listMatchedRows(QTreeWidget* list, text::RegexMatcher& matcher, std::string_view pattern, std::string_view page,
                     std::span<const CellFromGroup> cells)
{
    // The rows are written by the numbers appendRow gives, so they stay put until the last
    // one is listed and are sorted then.
    const SortingSuspended unsorted(list);
    deleteAllRows(list);
    const Clock::duration budget = pageBudget.value_or(kPageBudget);
    const bool matchedAll = matchWithinBudget(matcher, pattern, page, budget);
    const int matches = matcher.matchCount();
    int listed = 0;
    for (Clock::duration used{}; listed < matches && used < budget;) {
        const auto started = Clock::now();
        const int match = ++listed;
        const int row = appendRow(list);
        for (const CellFromGroup& cell : cells)
            setCellText(list, row, cell.column, matcher.groupView(match, cell.group));
        const auto dispatched = Clock::now();
        text::processEvents();
        used += (dispatched - started) + std::min<Clock::duration>(Clock::now() - dispatched, kLongestDispatchCharged);
    }
    if (!matchedAll || listed < matches)
        tellRowsWereCut(listed);
}

std::string fetchPageText(const std::string& address)
{
    web::FetchEnd end = web::FetchEnd::Completed;
    std::string page =
        web::fetchWebPage(address, 0, {}, {}, {}, {}, pageTimeLimit, nullptr, web::kConvertUtf8, nullptr, true, &end);
    if (end == web::FetchEnd::TooLarge)
        text::messageBox(text::utf8ToLocal("页面太大（超过 " + std::to_string(web::kPageSizeLimit >> 20) + " MB），已停止接收"),
                         text::kStyleWarning);
    // The converted page holds no zero byte unless the site sent one; then it ends there.
    const auto zero = page.find('\0');
    if (zero != std::string::npos)
        page.resize(zero);
    return page;
}

void setPageTimeLimitForTests(std::optional<int> seconds) { pageTimeLimit = seconds; }
void setPageBudgetForTests(std::optional<std::chrono::milliseconds> budget) { pageBudget = budget; }

}  // namespace tb::catalogue

#pragma once
// Filling the song list from the matches of a pattern over a page, shared by the catalogue
// pages and the keyword search.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QTreeWidget;

namespace tb::text {
class RegexMatcher;
}

namespace tb::catalogue {

struct CellFromGroup {
    int column;
    int group;
};

// Deletes every row, runs the pattern over the page with the matcher, then appends one row
// per match with the given cells, in the given order, dispatching window events after every
// row. The matcher runs on a thread of its own while the window dispatches its events.
// Looking for a page's rows and listing them get a budget of time each (3 s): a page that
// needs more shows the rows listed by then, followed by a message saying how many. A handler
// that runs inside those events may change the list: later rows are appended to whatever
// the list then holds.
void listMatchedRows(QTreeWidget* list, text::RegexMatcher& matcher, std::string_view pattern, std::string_view page,
                     std::span<const CellFromGroup> cells);

// The page at address, fetched with the standard time limit and turned into local text. A
// page past the size limit gives the empty text, after a message saying so.
std::string fetchPageText(const std::string& address);

// Tests shorten the 60-second limit so a stalled site can be shown without waiting a minute;
// std::nullopt restores the standard limit.
void setPageTimeLimitForTests(std::optional<int> seconds);
// Tests shorten the 3-second budgets of a page's rows; std::nullopt restores them.
void setPageBudgetForTests(std::optional<std::chrono::milliseconds> budget);

}  // namespace tb::catalogue

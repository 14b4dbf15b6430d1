#include "matched_rows.h"

#include "song_list.h"
#include "text/regex_matcher.h"
#include "text/text_primitives.h"
#include "web/page_request.h"

namespace tb::catalogue {

void listMatchedRows(QTreeWidget* list, text::RegexMatcher& matcher, std::string_view pattern,
                     std::string_view page, std::span<const CellFromGroup> cells)
{
    deleteAllRows(list);
    matcher.execute(pattern, page);
    const int matches = matcher.matchCount();
    for (int match = 1; match <= matches; ++match) {
        const int row = appendRow(list);
        for (const CellFromGroup& cell : cells)
            setCellText(list, row, cell.column, matcher.groupView(match, cell.group));
        text::processEvents();
    }
}

namespace {
std::optional<int> pageTimeLimit;  // the standard 60 seconds unless a test shortens it
}  // namespace

std::string fetchPageText(const std::string& address)
{
    return text::toText(web::fetchWebPage(address, 0, {}, {}, {}, {}, pageTimeLimit, nullptr, web::kConvertUtf8));
}

void setPageTimeLimitForTests(std::optional<int> seconds) { pageTimeLimit = seconds; }

}  // namespace tb::catalogue

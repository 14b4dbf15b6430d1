#include "keyword_search.h"

#include <QLineEdit>
#include <array>

#include "main_window.h"
#include "matched_rows.h"
#include "catalogue/site_addresses.h"
#include "platform/qt/local_text.h"
#include "shell/shared_state.h"
#include "song_list.h"

namespace tb::catalogue {
namespace {

// The title link of one result. Groups: 1 the song's page, 2 the title before the red part,
// 3 the red part, 4 the title after it without its last character. In "</font>*" the star
// repeats only the closing bracket.
constexpr std::string_view searchPattern =
    "<a target=\"t\" href=\"/p/(.*?)\">(.*?)<font color=#ff0000>(.*?)</font>*(.*?).</a></td>";
static_assert(searchPattern.size() == 83);

constexpr std::array<CellFromGroup, 4> searchCells{{
    {7, 1},
    {2, 2},
    {3, 3},
    {4, 4},
}};

}  // namespace

void runSearch(MainWindow& window)
{
    setColumnTitle(window.songList(), 3, QStringLiteral("搜索内容"));
    setColumnTitle(window.songList(), 5, QString());
    setColumnTitle(window.songList(), 6, QString());
    // The whole field, untrimmed; an empty keyword is sent as well.
    const std::string address = searchAddress(platform::qt::toLocal(window.keywordBox()->text()));
    const std::string page = fetchPageText(address);
    listMatchedRows(window.songList(), shell::sharedState().matcher, searchPattern, page, searchCells);
    shell::sharedState().listMode = 2;
}

}  // namespace tb::catalogue

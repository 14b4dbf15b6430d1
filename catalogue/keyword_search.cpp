#include "catalogue/keyword_search.h"

#include <QLineEdit>
#include <array>

#include "catalogue/main_window.h"
#include "catalogue/matched_rows.h"
#include "catalogue/page_patterns.h"
#include "catalogue/site_addresses.h"
#include "catalogue/song_list.h"
#include "platform/qt/local_text.h"
#include "shell/shared_state.h"

namespace tb::catalogue {
namespace {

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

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

// The keyword (local text) the last search sent; only the window thread touches it.
std::string lastKeyword;

void searchFor(MainWindow& window, const std::string& keyword)
{
    lastKeyword = keyword;
    setColumnTitle(window.songList(), 3, QStringLiteral("搜索内容"));
    setColumnTitle(window.songList(), 5, QString());
    setColumnTitle(window.songList(), 6, QString());
    const std::string address = searchAddress(keyword);
    const std::string page = fetchPageText(address);
    listMatchedRows(window.songList(), shell::sharedState().matcher, searchPattern, page, searchCells);
    shell::sharedState().listMode = 2;
}

}  // namespace

// The whole field, untrimmed; an empty keyword is sent as well.
void runSearch(MainWindow& window) { searchFor(window, platform::qt::toLocal(window.keywordBox()->text())); }

void repeatSearch(MainWindow& window) { searchFor(window, std::string(lastKeyword)); }

}  // namespace tb::catalogue

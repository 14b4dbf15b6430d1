#include "catalogue/catalogue_actions.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <array>
#include <cstdint>

#include "catalogue/main_window.h"
#include "catalogue/matched_rows.h"
#include "catalogue/page_action_state.h"
#include "catalogue/page_patterns.h"
#include "catalogue/site_addresses.h"
#include "catalogue/song_list.h"
#include "platform/qt/local_text.h"
#include "shell/shared_state.h"
#include "text/text_primitives.h"

namespace tb::catalogue {
namespace {

constexpr std::array<CellFromGroup, 5> catalogueCells{{
    {7, 4},
    {2, 2},
    {3, 3},
    {5, 5},
    {6, 6},
}};

// The page number is a 32-bit value that wraps, as typed-in numbers may sit at its ends.
std::int32_t wrappingAdd(std::int32_t page, std::int32_t step)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(page) + static_cast<std::uint32_t>(step));
}

}  // namespace

void loadCataloguePage(MainWindow& window)
{
    shell::SharedState& state = shell::sharedState();
    // Nothing reads the previous page any more: it is released before the next one comes,
    // not after, so that two pages are never held at once.
    std::string().swap(state.pageText);
    state.pageText = fetchPageText(cataloguePageAddress(state.currentPage));
    listMatchedRows(window.songList(), state.matcher, cataloguePattern, state.pageText, catalogueCells);
}

void fetchCatalogue(MainWindow& window)
{
    setColumnTitle(window.songList(), 3, QStringLiteral("文件大小"));
    setColumnTitle(window.songList(), 5, QStringLiteral("用户名称"));
    setColumnTitle(window.songList(), 6, QStringLiteral("发布时间"));
    window.pageBox()->setVisible(true);
    window.nextPageButton()->setVisible(true);
    window.jumpButton()->setVisible(true);
    loadCataloguePage(window);
    nextPage(window);
    shell::sharedState().listMode = 1;
}

void nextPage(MainWindow& window)
{
    shell::SharedState& state = shell::sharedState();
    state.currentPage = wrappingAdd(state.currentPage, 1);
    // Entries are only ever added, repeats included, and adding one leaves the box's text
    // as the user left it (an editable box would otherwise take the first entry as its text).
    QComboBox* box = window.pageBox();
    const QString typed = box->currentText();
    box->addItem(QString::fromStdString(text::toText(state.currentPage)));
    box->setEditText(typed);
    window.previousPageButton()->setVisible(true);
    loadCataloguePage(window);
}

void previousPage(MainWindow& window)
{
    shell::SharedState& state = shell::sharedState();
    if (state.currentPage == 1)
        window.previousPageButton()->setVisible(false);
    else
        state.currentPage = wrappingAdd(state.currentPage, -1);
    loadCataloguePage(window);
}

void jumpToPage(MainWindow& window)
{
    const std::string typed = platform::qt::toLocal(window.pageBox()->currentText());
    if (!typed.empty()) {
        // Toward zero; of a number beyond 32 bits only the low 32 bits remain.
        shell::sharedState().currentPage = static_cast<std::int32_t>(text::toInteger(text::toNumber(typed)));
        window.nextPageButton()->setVisible(true);
    }
    loadCataloguePage(window);
}

void clearList(MainWindow& window) { deleteAllRows(window.songList()); }

void runPageAction(MainWindow& window, void (*action)(MainWindow&))
{
    if (pageActionRunning)
        return;
    pageActionRunning = true;
    struct Done {
        ~Done() { pageActionRunning = false; }
    } done;
    action(window);
}

}  // namespace tb::catalogue

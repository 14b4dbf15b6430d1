#pragma once
// The newest-uploads pages: fetching, paging forward and back, jumping to a page number
// and clearing the list. Each is the click handler of one button of the main window and
// runs on the window thread; a page fetch dispatches window events while it waits, so
// another action may run inside it, except another page action (runPageAction).

namespace tb::catalogue {

class MainWindow;

void loadCataloguePage(MainWindow& window);  // fetches currentPage and refills the list
void fetchCatalogue(MainWindow& window);     // 获取
void nextPage(MainWindow& window);           // 下一页
void previousPage(MainWindow& window);       // 上一页
void jumpToPage(MainWindow& window);         // 跳转
void clearList(MainWindow& window);          // 刷新

// Runs one of the actions that load a page (获取, 下一页, 上一页, 跳转 and the search) for a
// click, unless such an action is still running: a click that comes while a page loads or
// its rows are listed is ignored, so it neither nests another fetch nor moves the paging.
void runPageAction(MainWindow& window, void (*action)(MainWindow&));

}  // namespace tb::catalogue

#pragma once
// The keyword search: sends the text of the keyword field to the site's search page and
// lists the songs found in place of the list's rows. The click handler of "搜索".

namespace tb::catalogue {

class MainWindow;

void runSearch(MainWindow& window);
// The last search again, with the keyword it sent, whatever the field holds now (F5).
void repeatSearch(MainWindow& window);

}  // namespace tb::catalogue

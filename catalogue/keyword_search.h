#pragma once
// The keyword search: sends the text of the keyword field to the site's search page and
// lists the songs found in place of the list's rows. The click handler of "搜索".

#include <string>

namespace tb::catalogue {

class MainWindow;

// "http://" + catalogue host + "/inc/so.asp?k=" + the keyword (local text) URL-encoded.
std::string searchAddress(const std::string& keyword);

void runSearch(MainWindow& window);

}  // namespace tb::catalogue

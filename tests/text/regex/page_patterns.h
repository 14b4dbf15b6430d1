#pragma once
// The two fixed patterns the catalogue and the search cut their pages with, for the matcher's
// tests and benchmark.

#include <string>

namespace tb::text::test {

inline const std::string kCataloguePattern =
    "<td class=\"mName\"><a target=\"h\" href=\"/up/(.*?).html\">(.*?)</a></td>\r\n"
    "<td class=\"mtime\">(.*?)</td>\r\n"
    "<td><a target=\"t\" href=\"/up/(.*?)\"><img src=\"/img/st.gif\"></a></td>\r\n"
    "<td>(.*?)</td>\r\n"
    "<td class=\"mDate\">(.*?)</td></tr>\r\n";
inline const std::string kSearchPattern =
    "<a target=\"t\" href=\"/p/(.*?)\">(.*?)<font color=#ff0000>(.*?)</font>*(.*?).</a></td>";

}  // namespace tb::text::test

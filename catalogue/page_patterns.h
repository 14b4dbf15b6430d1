#pragma once
// The two fixed patterns the catalogue and the search cut their pages with. Plain constants
// with no Qt, so the matcher's tests, fuzz target and benchmark run on the very patterns the
// program uses.

#include <string_view>

namespace tb::catalogue {

// One table row of a list page, from the song's name cell to the end of the line closing
// the row. Groups: 1 the song page's name, 2 title, 3 size, 4 the song's key, 5 user, 6 date.
inline constexpr std::string_view cataloguePattern =
    "<td class=\"mName\"><a target=\"h\" href=\"/up/(.*?).html\">(.*?)</a></td>\r\n<td class=\"mtime\">(.*?)</td>\r\n<td><a "
    "target=\"t\" href=\"/up/(.*?)\"><img src=\"/img/st.gif\"></a></td>\r\n<td>(.*?)</td>\r\n<td "
    "class=\"mDate\">(.*?)</td></tr>\r\n";
static_assert(cataloguePattern.size() == 220);

// The title link of one result. Groups: 1 the song's page, 2 the title before the red part,
// 3 the red part, 4 the title after it without its last character. In "</font>*" the star
// repeats only the closing bracket.
inline constexpr std::string_view searchPattern =
    "<a target=\"t\" href=\"/p/(.*?)\">(.*?)<font color=#ff0000>(.*?)</font>*(.*?).</a></td>";
static_assert(searchPattern.size() == 83);

}  // namespace tb::catalogue

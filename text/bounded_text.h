#pragma once
// Long text from outside cut to a bound where it enters. The text here is UTF-8 (what the
// queue, its database, the tags and the settings hold), not local text: a cut never splits a
// character, and it looks only at the few bytes before the bound, so a text of any length is
// cut in constant time.

#include <cstddef>
#include <string_view>

namespace tb::text {

// The longest start of utf8 that takes at most maxBytes and ends at a character boundary:
// text itself when it fits. Malformed bytes at the bound count as characters of one byte
// each (stray continuation bytes just before the cut may go with it): the cut never runs
// past maxBytes and never ends inside a well-formed sequence.
std::string_view utf8Prefix(std::string_view utf8, std::size_t maxBytes);

}  // namespace tb::text

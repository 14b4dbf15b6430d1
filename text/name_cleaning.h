#pragma once
// File names made from text someone else chose (a song's name, a server's file name): the
// cleaning the queue and the download engine share, over UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tb::text {

// The byte count of the whole UTF-8 character at text[at]; 1 for a malformed sequence or a
// stray byte.
std::size_t utf8CharacterLength(std::string_view text, std::size_t at);

// Text cleaned for use as (a part of) a file name: "/" and the characters drawn like it
// become "_"; NUL and other control characters (escape, C1 controls) and stray bytes go;
// every run of Unicode white space becomes one space, none at either end; no leading dots or
// "-". Empty when nothing usable is left.
std::string cleanFileNamePart(std::string_view text);

}  // namespace tb::text

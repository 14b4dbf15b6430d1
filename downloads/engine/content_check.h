#pragma once
// Whether what a server sent for a song is a song at all. Servers that have lost a file often
// answer 200 with an HTML error page; saved under the song's name it would look like a
// finished download that no player can open.

#include <cstddef>
#include <string_view>

namespace tb::downloads {

// How many leading bytes of a received file are enough to judge it.
inline constexpr std::size_t kContentCheckBytes = 512;

// Whether a Content-Type value names an HTML page: "text/html", in any letter case, with or
// without parameters.
bool isHtmlType(std::string_view contentType);

// Whether the first bytes start like an audio container: MP4 ("ftyp" at offset 4), ID3,
// an MPEG frame sync, FLAC, Ogg or RIFF/WAVE.
bool startsLikeAudio(std::string_view firstBytes);

// Whether a file whose first bytes are `firstBytes` is a page rather than a song: it starts
// like an HTML or XML document (after blanks and byte order marks), or it was served as
// text/html and does not start like audio. Any other type, or none, lets unknown bytes pass.
bool looksLikePage(std::string_view firstBytes, bool servedAsHtml);

}  // namespace tb::downloads

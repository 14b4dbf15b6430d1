#pragma once
// Readable file names for queued songs: the song name as the list shows it plus the extension
// of the address's last part, made safe for the file system and kept within the lengths the
// file system and the download engine accept. Plain C++ over UTF-8 text.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tb::downloads::queue {

// The name used when nothing usable is left of a song name.
inline constexpr std::string_view kUnnamedSong = "未命名歌曲";

// The extension of an address's last part, from its last "." (".m4a"); empty when that part
// has no "." or what follows it is not a short plain extension.
std::string addressExtension(std::string_view address);

// The song name cleaned for use as a file name: "/" and the characters drawn like it become
// "_"; NUL and other control characters go; every run of Unicode white space becomes one
// space, none at either end; no leading dots or "-"; kUnnamedSong when nothing is left.
std::string cleanSongName(std::string_view songName);

// cleanSongName's cleaning without the stand-in: empty when nothing usable is left.
std::string cleanNamePart(std::string_view text);

// Says whether a whole file name (UTF-8) may be used; the caller's limits (bytes of the name,
// length of the engine's local path) live in it.
using NameFits = std::function<bool(const std::string& fileName)>;

// cleanSongName(songName), then " (counter)" when counter > 1, then the extension; the song
// part is cut at a character boundary until fits accepts the whole name. Empty when not even
// one character of the song name fits.
std::string readableFileName(std::string_view songName, std::string_view extension, int counter, const NameFits& fits);

// The first readableFileName, counting from 1, that fits and that isTaken refuses; empty
// when none does within a generous number of tries.
std::string freeReadableFileName(std::string_view songName, std::string_view extension, const NameFits& fits,
                                 const std::function<bool(const std::string& fileName)>& isTaken);

// UTF-8 bytes of the longest whole characters of text that take at most maxBytes.
std::string cutAtCharacter(std::string_view text, std::size_t maxBytes);

}  // namespace tb::downloads::queue

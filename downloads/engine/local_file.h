#pragma once
// The local side of a download: names, the partial file the data is written into, and
// placing the finished file under its final name without ever replacing another file.

#include "platform/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tb::downloads {

// Longest local path the engine accepts, in bytes.
inline constexpr std::size_t kMaxLocalPath = 259;

using platform::UniqueFd;

// A file system's names end at 255 bytes, and the side files add to the final name: the
// control record's temporary "<name>.tbrecord.XXXXXX" the most, 16 bytes. A final name takes
// at most 239 bytes (in the file system's UTF-8) so that its side files can be made.
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::size_t kSideFileTailBytes = 16;
inline constexpr std::size_t kMaxFinalNameBytes = kMaxFileNameBytes - kSideFileTailBytes;
// What the numbered form of a name adds at most: "(99)".
inline constexpr std::size_t kNumberedTailBytes = 4;
// A name a server gives leaves room for its numbered form.
inline constexpr std::size_t kMaxServerNameBytes = kMaxFinalNameBytes - kNumberedTailBytes;

// A name that a server or an address proposes (UTF-8), made a plain file name in local text:
// the text after its last separator, cleaned as the queue cleans song names (no control or
// escape characters, no leading dots or "-", "/" look-alikes as "_", white space runs as one
// space) and cut at a character to at most maxBytes (UTF-8), keeping a short extension;
// "download" when nothing usable is left (empty, "." or "..").
std::string plainFileName(const std::string& proposed, std::size_t maxBytes = kMaxServerNameBytes);

// The "filename=" parameter of a Content-Disposition value, quotes removed; empty when absent.
std::string dispositionFileName(const std::string& disposition);

// The part of a path after its last "/".
std::string pathFileName(const std::string& path);

// The next numbered form of a path: "(1)" before the first "." of its file name (at the end
// without one), or the bracketed counter already there plus one. Empty when the counter
// would reach 100.
std::string nextNumberedPath(const std::string& path);

// Local paths are local text (GBK), as the window passes them; the file system takes UTF-8.
std::string fileSystemPath(const std::string& localPath);

// Size of the file at path when one exists that can be opened for reading.
std::optional<std::int64_t> existingFileSize(const std::string& path);

// What createUniqueFile puts between a stem and its suffix: "." and six of [a-z0-9].
inline constexpr std::size_t kUniqueTailLetters = 6;
inline constexpr std::size_t kUniqueTailLength = 1 + kUniqueTailLetters;
// Whether name, from `from` on, is exactly such a tail followed by suffix.
bool hasUniqueTail(std::string_view name, std::size_t from, std::string_view suffix);

// The partial file's suffix after its unique tail: "<final name>.XXXXXX.part".
inline constexpr char kPartialSuffix[] = ".part";

// The file the data goes into until it is complete: created new beside the final path
// ("<final>.XXXXXX.part"), given its full size at once and held for this process
// (lockPartialFile). Its path is already in the file system's form.
struct PartialFile {
    UniqueFd fd;
    std::string path;
};
std::optional<PartialFile> createPartialFile(const std::string& finalPath, std::int64_t size);

// A new, empty file "<stem>.<six random letters><suffix>" (file system form), never one that
// was there before.
std::optional<PartialFile> createUniqueFile(const std::string& stem, const std::string& suffix);

// The partial file of an earlier run, opened for writing in place: a regular file (not
// through a symbolic link, and with no second hard link) of exactly `size` bytes.
// fileSystemPath is already converted.
std::optional<PartialFile> openExistingPartialFile(const std::string& fileSystemPath, std::int64_t size);

// Takes the partial file for this process alone (an advisory lock held until the descriptor
// closes); false when another download holds it. File systems without such locks pass.
bool lockPartialFile(int fd);

// Removes a partial file unless another download holds it.
void removeUnlessInUse(const std::string& fileSystemPath);

enum class PlaceResult { Placed, NameTaken, Failed };
// Moves the partial file to the final (local) path; never replaces a file that is there.
PlaceResult placeFile(const std::string& partialPath, const std::string& finalPath);

}  // namespace tb::downloads

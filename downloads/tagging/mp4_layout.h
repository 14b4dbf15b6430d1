#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tb::downloads {

// The bytes of the open file at [offset, offset + count), fewer at its end; nothing when a
// read fails.
std::optional<std::string> readBytesAt(int fd, std::uint64_t offset, std::size_t count);

// One top-level box of an MP4 file.
struct Mp4Box {
    std::uint64_t start = 0;  // of its head
    std::uint64_t size = 0;   // head included
    std::string type;
    bool toEnd = false;  // its head says "to the end of the file" (size 0)
};

// The top-level boxes of an MP4 file, when they tile it exactly and include one `moov`. A
// truncated download or bytes that only start like MP4 give nothing.
std::optional<std::vector<Mp4Box>> mp4TopBoxes(int fd, std::uint64_t fileSize);

// Whether the `moov` and `moof` boxes can be left to TagLib: every box inside fits in its
// parent, no deeper than a song's boxes go, and every chunk-offset table (stco, co64) and
// track-fragment header (tfhd) sits in its own parent box (stbl, traf) and holds what it
// claims. When tags change the file's length,
// TagLib rewrites every entry a table claims, past the table's end into whatever follows
// and for billions of claimed entries: a hostile file would hang the task and overwrite its
// own audio.
bool mp4TablesFit(int fd, const std::vector<Mp4Box>& boxes);

// Tags make `moov` grow. Ahead of `mdat`, that moves all the audio behind it (megabytes, at
// TagLib's pace); so a `moov` ahead of the audio is appended at the end of the file instead
// and its old place becomes a `free` box. The audio and its offsets stay where they are. Only
// a file whose boxes all give their size; true when moov already sits behind the audio or
// was moved there, false when the file was left as it was (also after a failed append).
bool moveMovieBehindMedia(int fd, const std::vector<Mp4Box>& boxes, std::uint64_t fileSize);

}  // namespace tb::downloads

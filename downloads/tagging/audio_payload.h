#pragma once
// Where a song file's audio lies, told by its format's own layout, and whether two files hold
// the same audio. Tagging may move the audio but must never change it: the tagged file is
// compared with the file as served before it takes the song's place. Both files are read as
// streams through small buffers, so songs of hundreds of megabytes cost no more memory than
// small ones.
//
// The audio of each format:
//   MP3   the frames after the ID3v2 tag and before an ID3v1 or APE tag at the end;
//   MP4   the bodies of the top-level `mdat` boxes, in order;
//   FLAC  the frames after the metadata blocks, to the end of the file;
//   Ogg   the packets after the stream's header packets (three for Vorbis, two for Opus);
//   WAVE  the body of the `data` chunk.

#include <cstdint>
#include <optional>

#include "downloads/tagging/audio_format.h"

namespace tb::downloads {

enum class AudioMatch {
    Same,        // both layouts hold and the audio is byte for byte the same
    Different,   // the audio differs
    Unreadable,  // a layout does not hold (see audioLayoutHolds) or a read failed
};

// The format of the open file's content (see audioFormatOf; an ID3v2 tag may come ahead of a
// FLAC stream); nothing when it cannot be read.
std::optional<AudioFormat> audioFormatOfFile(int fd);

// Whether the open file's layout, read as format, holds what it claims: every tag, box,
// block, page and chunk lies within the file and together they account for all of it (no
// ID3v2 size past the end, no box of size 0 "to the end of the file", no chunk larger than
// the file, no Ogg stream cut before its header packets end), and the audio starts where the
// layout says (an MPEG frame, a FLAC frame). Where it does not, a tag written over the claim
// could cut or swallow the audio. Unknown never holds.
bool audioLayoutHolds(int fd, AudioFormat format);

// Whether the audio of the open file result is the audio of the open file served, both read
// as format; also Unreadable when either layout does not hold.
AudioMatch compareAudio(int servedFd, int resultFd, AudioFormat format);

}  // namespace tb::downloads

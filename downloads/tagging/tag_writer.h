#pragma once

#include <string>

#include "downloads/tagging/song_tags.h"

namespace tb::downloads {

enum class TagResult {
    Written,        // the tags are in the file
    UnknownFormat,  // not a format we write tags into; the file is untouched
    Failed,         // unreadable, not a sound file of its format, or the save failed
};

// Writes tags into the song file at localPath (a path in local bytes), in place: the format
// comes from the file's content, never from its name. MP4 gets ©nam ©ART ©day ©cmt and a
// freeform UPLOADER item, MP3 an ID3v2.4 tag with TIT2 TPE1 TDRC COMM and TXXX:UPLOADER,
// FLAC and Ogg Vorbis/Opus the Xiph comments TITLE ARTIST DATE COMMENT UPLOADER. An empty
// value writes nothing for its field and leaves what the file already says there. Only tags
// change, never the audio; writing the same tags again leaves the file as it is.
TagResult writeSongTags(const std::string& localPath, const SongTags& tags);

}  // namespace tb::downloads

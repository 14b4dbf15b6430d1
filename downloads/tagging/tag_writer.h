#pragma once

#include <string>

#include "downloads/tagging/song_tags.h"

namespace tb::downloads {

enum class TagResult {
    Written,        // the tags are in the file
    UnknownFormat,  // not a format we write tags into; the file is untouched
    Failed,         // unreadable, a layout that claims more or less than the file holds, the
                    // audio would change, or the save failed; the file is untouched
};

// Writes tags into the song file at localPath (a path in local bytes; a symbolic link is
// refused): the format comes from the file's content, never from its name. MP4 gets ©nam ©ART
// ©day ©cmt and a freeform UPLOADER item, MP3 an ID3v2.4 tag with TIT2 TPE1 TDRC COMM and
// TXXX:UPLOADER, FLAC and Ogg Vorbis/Opus the Xiph comments TITLE ARTIST DATE COMMENT
// UPLOADER, WAVE both an ID3v2.4 chunk (as MP3) and the RIFF INFO list INAM IART ICRD ICMT
// (UTF-8), which many players read in its place. An empty value writes nothing for its field and leaves what the file already
// says there. Writing the same tags again leaves the file as it is.
//
// The tags go into a copy beside the file. The copy takes the file's place only when its audio
// is byte for byte the file's (see compareAudio); a file whose layout does not hold what it
// claims is not copied at all. So the file is either tagged with its audio intact or exactly
// as it was, also when the disk fills or the program stops half way.
TagResult writeSongTags(const std::string& localPath, const SongTags& tags);

}  // namespace tb::downloads

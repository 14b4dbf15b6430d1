#pragma once

#include <string>
#include <string_view>

namespace tb::downloads {

// A song name as the site shows it ("赵一鸣 - 夜空中的星") read as artist and title.
struct SongNameParts {
    std::string artist;
    std::string title;
};

// Splits at the first separator: " - ", "－" (fullwidth, blanks around optional), " — ", or
// "-" with blanks on both sides; both halves are trimmed of blanks. Without a separator the
// whole name is the title and the artist stays empty: the uploader is not the artist.
// The name is UTF-8; a split never cuts a character.
SongNameParts splitSongName(std::string_view name);

// The year of a 发布时间 value ("2016-12-05 13:20" → "2016"); "" when it does not start with
// a plausible year.
std::string yearOf(std::string_view published);

// What the queue writes into a finished song file; all text UTF-8. An empty artist or year
// means no such tag.
struct SongTags {
    std::string title;
    std::string artist;
    std::string year;
    std::string comment;  // the song page's address
    std::string uploader;
};

SongTags songTags(const std::string& songName, const std::string& uploader, const std::string& published,
                  const std::string& pageAddress);

}  // namespace tb::downloads

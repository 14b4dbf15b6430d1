#pragma once
// Where a queued song is saved inside the chosen folder, from the user's name template
// (文件名格式): fields in braces are replaced by what the list showed of the song, and each "/"
// of the template starts a folder. Plain C++ over UTF-8 text.

#include <string>
#include <string_view>
#include <vector>

namespace tb::downloads::queue {

// The template of today's names: the song name as the list shows it.
inline constexpr std::string_view kDefaultNameTemplate = "{歌曲名称}";

// Longest template used, in UTF-8 bytes: more than the longest path the system takes
// (PATH_MAX), so a longer one could never give a path. A longer one is the default one.
inline constexpr std::size_t kMostTemplateBytes = 4096;

// Says whether a template is longer than kMostTemplateBytes (UTF-8).
inline bool nameTemplateTooLong(std::string_view nameTemplate) { return nameTemplate.size() > kMostTemplateBytes; }

// Longest folder name a template makes, in UTF-8 bytes: long enough for any artist, short
// enough to leave the song's own name room within the engine's path limit.
inline constexpr std::size_t kMaxFolderBytes = 80;

// What the list showed of a song (UTF-8).
struct TemplateFields {
    std::string songName;   // 歌曲名称, e.g. "赵一鸣 - 夜空中的星"
    std::string uploader;   // 用户名称; empty for a song found by a search
    std::string published;  // 发布时间, e.g. "2016-12-05 13:20"
};

// A template applied to one song: the folders under the chosen folder, outermost first, each
// cleaned like a file name and never empty, ".", ".." or hidden; and the song's own name
// without its extension (still to be cleaned, cut and numbered by the file naming).
struct TemplatedName {
    std::vector<std::string> folders;
    std::string stem;
};

// {歌手} and {歌名} are the song name split at its first " - " (or "－", " — ", "-" between
// blanks), {歌曲名称} the whole name, {用户} the uploader, {日期} the day of 发布时间
// ("2016-12-05"). Anything else in braces stays as written. A value never adds a folder:
// "/" inside a value is cleaned away like in a song name. A folder part that comes out empty
// is left out; each is cut to kMaxFolderBytes at a character boundary. A template of nothing
// but blanks, or one longer than kMostTemplateBytes, is the default one. Each part of the
// template expands to at most kMostTemplateBytes before it is cleaned: no name or folder
// keeps more than a fraction of that.
TemplatedName applyNameTemplate(std::string_view nameTemplate, const TemplateFields& fields);

// The path under the chosen folder a song would get ("赵一鸣/夜空中的星.m4a"), before any
// numbering for a name already taken: what the queue window shows while a template is typed.
std::string templatedPath(std::string_view nameTemplate, const TemplateFields& fields, std::string_view extension);

}  // namespace tb::downloads::queue

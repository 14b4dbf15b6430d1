#include "downloads/queue/name_template.h"

#include <optional>

#include "downloads/queue/file_naming.h"
#include "downloads/tagging/song_tags.h"

namespace tb::downloads::queue {
namespace {

// The day part of 发布时间 as the list shows it ("2016-12-05 13:20" → "2016-12-05").
std::string dayOf(std::string_view published)
{
    const std::size_t blank = published.find(' ');
    return std::string(blank == std::string_view::npos ? published : published.substr(0, blank));
}

// The value of one field, or nothing for a name the template language does not know.
std::optional<std::string> fieldValue(std::string_view field, const TemplateFields& fields, const SongNameParts& parts)
{
    if (field == "歌手")
        return parts.artist;
    if (field == "歌名")
        return parts.title;
    if (field == "歌曲名称")
        return fields.songName;
    if (field == "用户")
        return fields.uploader;
    if (field == "日期")
        return dayOf(fields.published);
    return std::nullopt;
}

// One part of the template (no "/" in it) with its fields replaced. A value's own "/" stays
// in the text, to be cleaned away with the rest of the part. A template of many fields over
// long values stops growing at kMostTemplateBytes.
std::string expandPart(std::string_view part, const TemplateFields& fields, const SongNameParts& parts)
{
    std::string expanded;
    std::size_t at = 0;
    while (at < part.size() && expanded.size() < kMostTemplateBytes) {
        const std::size_t open = part.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : part.find('}', open);
        if (close == std::string_view::npos) {
            expanded += part.substr(at);
            break;
        }
        expanded += part.substr(at, open - at);
        const std::string_view field = part.substr(open + 1, close - open - 1);
        const std::optional<std::string> value = fieldValue(field, fields, parts);
        expanded += value ? *value : std::string(part.substr(open, close - open + 1));
        at = close + 1;
    }
    expanded.resize(cutAtCharacter(expanded, kMostTemplateBytes).size());
    return expanded;
}

std::vector<std::string_view> splitAtSlashes(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', begin)) {
        pieces.push_back(text.substr(begin, slash - begin));
        begin = slash + 1;
    }
    pieces.push_back(text.substr(begin));
    return pieces;
}

// Spaces left at a cut would end the folder's name.
std::string cutFolderName(std::string_view name)
{
    std::string cut = cutAtCharacter(name, kMaxFolderBytes);
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut;
}

}  // namespace

TemplatedName applyNameTemplate(std::string_view nameTemplate, const TemplateFields& fields)
{
    if (nameTemplate.find_first_not_of(" \t") == std::string_view::npos || nameTemplateTooLong(nameTemplate))
        nameTemplate = kDefaultNameTemplate;
    const SongNameParts parts = splitSongName(fields.songName);
    const std::vector<std::string_view> pieces = splitAtSlashes(nameTemplate);
    TemplatedName name;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::string folder = cutFolderName(cleanNamePart(expandPart(pieces[i], fields, parts)));
        if (!folder.empty())
            name.folders.push_back(std::move(folder));
    }
    name.stem = expandPart(pieces.back(), fields, parts);
    return name;
}

std::string templatedPath(std::string_view nameTemplate, const TemplateFields& fields, std::string_view extension)
{
    const TemplatedName name = applyNameTemplate(nameTemplate, fields);
    std::string path;
    for (const std::string& folder : name.folders)
        path += folder + "/";
    constexpr std::size_t kMostNameBytes = 255 - 16;  // room for a partial file's tail
    return path + readableFileName(name.stem, extension, 1, [](const std::string& fileName) {
               return fileName.size() <= kMostNameBytes;
           });
}

}  // namespace tb::downloads::queue

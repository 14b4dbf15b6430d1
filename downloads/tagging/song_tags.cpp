#include "downloads/tagging/song_tags.h"

#include <array>
#include <cstddef>
#include <utility>

namespace tb::downloads {
namespace {

// Blanks a name may carry around its parts: ASCII space and tab, and the ideographic space.
constexpr std::array<std::string_view, 3> kBlanks = {" ", "\t", "\u3000"};

std::string_view trimBlanks(std::string_view text)
{
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::string_view blank : kBlanks) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                trimmed = true;
            }
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                trimmed = true;
            }
        }
    }
    return text;
}

bool blankAfter(std::string_view text, std::size_t at)
{
    for (std::string_view blank : kBlanks)
        if (text.substr(at).starts_with(blank))
            return true;
    return false;
}

bool blankBefore(std::string_view text, std::size_t at)
{
    for (std::string_view blank : kBlanks)
        if (text.substr(0, at).ends_with(blank))
            return true;
    return false;
}

struct Separator {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
};

// The earliest separator. "－" needs no blanks; "—" and the ASCII hyphen need a blank on
// both sides, so "a-b", "AC-DC" and "2-3" stay whole.
Separator firstSeparator(std::string_view name)
{
    constexpr std::string_view kFullwidthHyphen = "\uFF0D";
    constexpr std::array<std::string_view, 2> kSpacedDashes = {"-", "\u2014"};
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name.substr(at).starts_with(kFullwidthHyphen))
            return {at, kFullwidthHyphen.size()};
        for (std::string_view dash : kSpacedDashes)
            if (name.substr(at).starts_with(dash) && blankBefore(name, at) && blankAfter(name, at + dash.size()))
                return {at, dash.size()};
    }
    return {};
}

}  // namespace

SongNameParts splitSongName(std::string_view name)
{
    const Separator separator = firstSeparator(name);
    if (separator.at != std::string_view::npos) {
        const std::string_view artist = trimBlanks(name.substr(0, separator.at));
        const std::string_view title = trimBlanks(name.substr(separator.at + separator.length));
        // "- 夜空" or "赵一鸣 -" are not an artist and a title: keep the name whole.
        if (!artist.empty() && !title.empty())
            return {std::string(artist), std::string(title)};
    }
    return {{}, std::string(trimBlanks(name))};
}

std::string yearOf(std::string_view published)
{
    published = trimBlanks(published);
    if (published.size() < 4)
        return {};
    for (std::size_t i = 0; i < 4; ++i)
        if (published[i] < '0' || published[i] > '9')
            return {};
    // "20161205" or "2016x" are not dates that start with a year.
    if (published.size() > 4 && published[4] >= '0' && published[4] <= '9')
        return {};
    const std::string year(published.substr(0, 4));
    if (year < "1000")
        return {};
    return year;
}

SongTags songTags(const std::string& songName, const std::string& uploader, const std::string& published,
                  const std::string& pageAddress)
{
    SongNameParts parts = splitSongName(songName);
    return {std::move(parts.title), std::move(parts.artist), yearOf(published), pageAddress, std::string(trimBlanks(uploader))};
}

}  // namespace tb::downloads

#include "downloads/queue/file_naming.h"

#include <cctype>
#include <vector>

#include "text/bounded_text.h"
#include "text/name_cleaning.h"

namespace tb::downloads::queue {
namespace {

constexpr std::size_t kMaxExtensionBytes = 16;
constexpr int kMaxCounter = 10000;
// No file system takes a longer name: only this much of a song name is ever tried.
constexpr std::size_t kLongestFileName = 255;

}  // namespace

std::string addressExtension(std::string_view address)
{
    const std::size_t slash = address.rfind('/');
    const std::string_view lastPart = slash == std::string_view::npos ? address : address.substr(slash + 1);
    const std::size_t dot = lastPart.rfind('.');
    if (dot == std::string_view::npos || lastPart.size() - dot > kMaxExtensionBytes || dot + 1 == lastPart.size())
        return {};
    for (std::size_t i = dot + 1; i < lastPart.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(lastPart[i])))
            return {};
    return std::string(lastPart.substr(dot));
}

std::string cleanSongName(std::string_view songName)
{
    std::string cleaned = cleanNamePart(songName);
    return cleaned.empty() ? std::string(kUnnamedSong) : cleaned;
}

std::string cleanNamePart(std::string_view songName) { return text::cleanFileNamePart(songName); }

std::string cutAtCharacter(std::string_view text, std::size_t maxBytes) { return std::string(text::utf8Prefix(text, maxBytes)); }

namespace {

// " (counter)" when counter > 1, then the extension.
std::string nameTail(std::string_view extension, int counter)
{
    return (counter > 1 ? " (" + std::to_string(counter) + ")" : std::string()) + std::string(extension);
}

// The longest start of stem (cleaned, at most kLongestFileName bytes) that, without the
// spaces at its cut and followed by tail, fits. A shorter name fits whenever a longer one
// does, so the starts are halved: a handful of tries of fits for a stem of any length.
std::string fittedName(std::string_view stem, std::string_view tail, const NameFits& fits)
{
    std::vector<std::size_t> ends;  // where each character of stem ends
    for (std::size_t at = 0; at < stem.size();) {
        at += text::utf8CharacterLength(stem, at);
        ends.push_back(at);
    }
    const auto candidate = [&](std::size_t characters) {
        std::string_view kept = stem.substr(0, ends[characters - 1]);
        while (!kept.empty() && kept.back() == ' ')
            kept.remove_suffix(1);
        return kept.empty() ? std::string() : std::string(kept) + std::string(tail);
    };
    std::size_t fitting = 0;  // characters known to fit (0: none yet)
    std::size_t tooMany = ends.size() + 1;
    std::string best;
    // The whole stem first: most names fit as they are.
    for (std::size_t tried = ends.size(); fitting + 1 < tooMany; tried = fitting + (tooMany - fitting) / 2) {
        std::string name = candidate(tried);
        if (!name.empty() && fits(name)) {
            fitting = tried;
            best = std::move(name);
        } else {
            tooMany = tried;
        }
    }
    return best;
}

// The song name cleaned as cleanSongName does, and cut to what a file name can ever hold.
std::string fileNameStem(std::string_view songName)
{
    std::string stem = cleanSongName(songName);
    stem.resize(text::utf8Prefix(stem, kLongestFileName).size());
    return stem;
}

}  // namespace

std::string readableFileName(std::string_view songName, std::string_view extension, int counter, const NameFits& fits)
{
    return fittedName(fileNameStem(songName), nameTail(extension, counter), fits);
}

std::string freeReadableFileName(std::string_view songName, std::string_view extension, const NameFits& fits,
                                 const std::function<bool(const std::string& fileName)>& isTaken)
{
    const std::string stem = fileNameStem(songName);  // cleaned once for every number tried
    for (int counter = 1; counter <= kMaxCounter; ++counter) {
        std::string name = fittedName(stem, nameTail(extension, counter), fits);
        if (name.empty())
            return {};
        if (!isTaken(name))
            return name;
    }
    return {};
}

}  // namespace tb::downloads::queue

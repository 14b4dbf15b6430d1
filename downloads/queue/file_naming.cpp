#include "downloads/queue/file_naming.h"

#include <cctype>

#include "text/name_cleaning.h"

namespace tb::downloads::queue {
namespace {

constexpr std::size_t kMaxExtensionBytes = 16;
constexpr int kMaxCounter = 10000;

// Length of the UTF-8 sequence that starts with this byte; 1 for a stray byte.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The whole character at text[at]: its byte count, 1 for a malformed sequence.
std::size_t characterAt(std::string_view text, std::size_t at)
{
    const std::size_t length = sequenceLength(static_cast<unsigned char>(text[at]));
    if (at + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i)
        if (!isContinuation(static_cast<unsigned char>(text[at + i])))
            return 1;
    return length;
}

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

std::string cutAtCharacter(std::string_view text, std::size_t maxBytes)
{
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length = characterAt(text, end);
        if (end + length > maxBytes)
            break;
        end += length;
    }
    return std::string(text.substr(0, end));
}

std::string readableFileName(std::string_view songName, std::string_view extension, int counter, const NameFits& fits)
{
    std::string stem = cleanSongName(songName);
    const std::string tail = (counter > 1 ? " (" + std::to_string(counter) + ")" : std::string()) + std::string(extension);
    while (!stem.empty()) {
        std::string name = stem + tail;
        if (fits(name))
            return name;
        // One character shorter; spaces left at the cut would end the song part.
        stem = cutAtCharacter(stem, stem.size() - 1);
        while (!stem.empty() && stem.back() == ' ')
            stem.pop_back();
    }
    return {};
}

std::string freeReadableFileName(std::string_view songName, std::string_view extension, const NameFits& fits,
                                 const std::function<bool(const std::string& fileName)>& isTaken)
{
    for (int counter = 1; counter <= kMaxCounter; ++counter) {
        std::string name = readableFileName(songName, extension, counter, fits);
        if (name.empty())
            return {};
        if (!isTaken(name))
            return name;
    }
    return {};
}

}  // namespace tb::downloads::queue

#include "text/name_cleaning.h"

namespace tb::text {
namespace {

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

// C0 controls, DEL and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8).
bool isControl(std::string_view character)
{
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1)
        return first < 0x20 || first == 0x7F || first >= 0x80;  // a stray byte is dropped too
    return first == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;
}

// The code point of one whole character as utf8CharacterLength cuts it (a stray byte: itself).
char32_t codePoint(std::string_view character)
{
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(character[i])); };
    switch (character.size()) {
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    case 4: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    default: return byte(0);
    }
}

// Every character Unicode counts as white space: tabs and line ends, the no-break and
// typographic spaces, the ideographic space U+3000. At the ends of a name they push the
// extension out of view; inside it they read as one space.
bool isUnicodeSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
           || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// "/" and the characters drawn like it, which would make a name read as a folder path.
bool isSlashLike(char32_t c) { return c == U'/' || c == 0x2044 || c == 0x2215 || c == 0x2571 || c == 0x29F8 || c == 0xFF0F; }

// A leading dot would hide the file, a leading "-" makes command-line tools read the name as
// an option.
bool isDroppedLead(char c) { return c == '.' || c == '-' || c == ' '; }

}  // namespace

std::size_t utf8CharacterLength(std::string_view text, std::size_t at)
{
    const std::size_t length = sequenceLength(static_cast<unsigned char>(text[at]));
    if (at + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i)
        if (!isContinuation(static_cast<unsigned char>(text[at + i])))
            return 1;
    return length;
}

std::string cleanFileNamePart(std::string_view text)
{
    std::string cleaned;
    bool spaceBefore = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8CharacterLength(text, at);
        const std::string_view character = text.substr(at, length);
        at += length;
        const char32_t c = length > 1 || static_cast<unsigned char>(character[0]) < 0x80 ? codePoint(character) : 0;
        if (isUnicodeSpace(c)) {
            spaceBefore = true;  // a run of them becomes one space, none at either end
            continue;
        }
        if (isControl(character))
            continue;
        if (spaceBefore && !cleaned.empty())
            cleaned += ' ';
        spaceBefore = false;
        if (isSlashLike(c))
            cleaned += '_';
        else
            cleaned += character;
    }
    std::size_t begin = 0;
    while (begin < cleaned.size() && isDroppedLead(cleaned[begin]))
        ++begin;
    cleaned.erase(0, begin);
    return cleaned;
}

}  // namespace tb::text

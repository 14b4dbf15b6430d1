#include "text/bounded_text.h"

namespace tb::text {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the sequence this lead byte starts; 1 for anything that cannot start one.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

}  // namespace

std::string_view utf8Prefix(std::string_view utf8, std::size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8;
    // A UTF-8 sequence is at most four bytes: the character the bound cuts through starts
    // within the three bytes before it.
    std::size_t start = maxBytes;
    while (start > 0 && maxBytes - start < 3 && isContinuation(static_cast<unsigned char>(utf8[start])))
        --start;
    if (!isContinuation(static_cast<unsigned char>(utf8[start]))) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[start]));
        // The sequence at start is whole up to the bound only when it ends at it; a lead
        // byte whose sequence is cut off goes with it.
        return utf8.substr(0, start + length <= maxBytes ? start + length : start);
    }
    // Continuation bytes without a lead: stray bytes, each a character of its own.
    return utf8.substr(0, maxBytes);
}

}  // namespace tb::text

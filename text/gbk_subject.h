#pragma once
// Local (GBK) text that can be matched as bytes: a text whose characters all survive the trip
// to UTF-8 and back unchanged gives the same matches and the same values whether its bytes or
// its decoded characters are matched. Checking and copying such a text, and walking its
// character boundaries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tb::text::gbk {

// The lowest byte a double-byte character has as its second byte: in a round-trip text a
// byte below it always stands for an ASCII character of its own.
inline constexpr unsigned char kLowestTrailByte = 0x40;

// Whether every character of text is ASCII other than the zero byte, or a double-byte
// character (lead 0x81-0xFE, trail 0x40-0xFE) that decodes to one character and encodes
// back to the same two bytes. In such a text a byte below 0x40 is never a trail byte.
bool isRoundTripText(std::string_view text);
// Copies text, up to its first zero byte, into `to` (reusing its memory) and tells whether the
// copy is a round-trip text: one pass over the bytes for both.
bool copyRoundTripText(std::string_view text, std::string& to);

// In a round-trip text: the offset of the character after the one starting at `offset`.
std::size_t nextCharacter(std::string_view text, std::size_t offset);
// In a round-trip text: the number of characters in its first `bytes` bytes.
std::size_t characterCount(std::string_view text, std::size_t bytes);

// Tells which byte offsets of a round-trip text start a character, for offsets asked in
// rising order (an offset below the last one asked starts the walk again from the front).
class BoundaryWalk {
public:
    explicit BoundaryWalk(std::string_view text) : m_text(text) {}
    bool isBoundary(std::size_t offset);
    // The first boundary at or after the offset last asked.
    std::size_t boundary() const { return m_at; }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace tb::text::gbk

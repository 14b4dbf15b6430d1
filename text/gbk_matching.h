#pragma once
// Matching over GBK bytes without decoding them. A pattern written for characters is
// rewritten for a byte-mode engine so that every unit it consumes is one whole GBK character;
// this is done only for patterns where the rewrite means exactly the same. The subject must
// hold only characters that survive the trip to UTF-8 and back unchanged, so that matching
// its bytes and matching its decoded characters give the same matches and the same values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tb::text::gbk {

// The pattern rewritten for PCRE2 without UTF, or nullopt when it uses anything outside
// what is rewritten exactly: ASCII literals (plain, or escaped punctuation, \r \n \t \f and
// \xHH below 0x80), ".", capturing and (?: ) groups, "|", "^", "$", and the quantifiers
// * + ? {n} {n,} {n,m}, greedy or lazy. Everything else (classes, \w and friends,
// lookarounds, back references, non-ASCII characters) is left to the decoding path, and so
// is a pattern whose repeats the caller found to need more than PCRE2's own repeat.
// `multiline` decides what "^" and "$" are written as.
std::optional<std::string> bytePattern(std::string_view pattern, bool multiline);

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

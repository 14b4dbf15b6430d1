#pragma once
// Matching over GBK bytes without decoding them. A pattern written for characters is
// rewritten for a byte-mode engine so that every unit it consumes is one whole GBK character;
// this is done only for patterns where the rewrite means exactly the same. The subject must
// be a round-trip text (text/gbk_subject.h), so that matching its bytes and matching its
// decoded characters give the same matches and the same values.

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

}  // namespace tb::text::gbk

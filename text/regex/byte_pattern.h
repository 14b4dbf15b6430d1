#pragma once
// Matching over GBK bytes without decoding them. A parsed pattern is written out for a
// byte-mode engine so that every unit it consumes is one whole GBK character; this is done
// only for patterns where the rewrite means exactly the same. The subject must be a
// round-trip text (text/gbk_subject.h), so that matching its bytes and matching its decoded
// characters give the same matches and the same values.

#include "text/regex/ecma_syntax.h"

#include <optional>
#include <string>

namespace tb::text::gbk {

// The pattern written for PCRE2 without UTF, or nullopt when it uses anything outside what
// is rewritten exactly: ASCII characters other than the zero byte (however escaped), ".",
// groups, alternatives, "^", "$", and greedy or lazy repeats of a character, a "." or a
// group with counts PCRE2 takes. Everything else (classes, \w and friends, \b, lookarounds,
// back references, non-ASCII characters) is left to the decoding path, and so is a pattern
// whose repeats the caller found to need more than PCRE2's own repeat. `multiline` decides
// what "^" and "$" are written as.
std::optional<std::string> bytePattern(const ecma::Pattern& pattern, bool multiline);

}  // namespace tb::text::gbk

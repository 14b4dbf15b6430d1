#pragma once
// Conversions between code pages. Local text is GBK (code page 936); pages arrive as UTF-8
// and may be Big5 (950). No conversion reports an error; empty in gives empty out, and
// malformed input is replaced or dropped, never a crash.

#include <optional>
#include <string>
#include <string_view>

namespace tb::text {

inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageBig5 = 950;
inline constexpr int kCodePageUtf8 = 65001;

// Wide text: UTF-16LE code units as bytes, with the terminating zero unit included.
std::string toWide(std::string_view text, int codePage = kCodePageUtf8);
// The default code page of toNarrow is the system code page, which here is GBK.
std::string toNarrow(std::string_view wide, int codePage = kCodePageGbk);

std::string utf8ToLocal(std::string_view utf8);
std::string localToUtf8(std::string_view local);
// The same into utf8, reusing its memory: for large texts converted again and again.
void localToUtf8(std::string_view local, std::string& utf8);
// The UTF-8 text as local text when GBK can write every character of it; nothing when one
// would become "?" on the way (or the text is not UTF-8): a file name that must not change.
std::optional<std::string> utf8ToLocalExactly(std::string_view utf8);
// Ends at the first character that GBK cannot represent.
std::string big5ToLocal(std::string_view big5);
// Traditional characters become simplified ones; the byte length is kept.
std::string toSimplifiedChinese(std::string_view local);
std::string big5ToLocalSimplified(std::string_view big5);

}  // namespace tb::text

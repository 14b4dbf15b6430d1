/*
 * Implements the local-text and byte operations. Each text operation first cuts its inputs at the
 * first zero byte with asText, so a view carrying trailing zeros behaves as the shorter text; byte
 * operations use the whole view. Searching, replacing, trimming and lowering step with charWidth,
 * so a trailing byte of a double-byte character is never taken as a match start or folded. Message
 * boxes and event pumping forward to the platform layer.
 */
#include "text/text_primitives.h"

#include "platform/runtime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tb::text {
namespace {

// "信息：", "真", "假" and the two byte-index error messages, in GBK.
constexpr const char* kDefaultCaption = "\xD0\xC5\xCF\xA2\xA3\xBA";
constexpr const char* kTrueText = "\xD5\xE6";
constexpr const char* kFalseText = "\xBC\xD9";
// "数组成员引用下标必须大于等于1"
constexpr const char* kIndexBelowOne =
    "\xCA\xFD\xD7\xE9\xB3\xC9\xD4\xB1\xD2\xFD\xD3\xC3\xCF\xC2\xB1\xEA\xB1\xD8\xD0\xEB\xB4\xF3\xD3\xDA\xB5\xC8\xD3\xDA"
    "1";
// "数组成员引用下标超出定义范围"
constexpr const char* kIndexBeyondEnd =
    "\xCA\xFD\xD7\xE9\xB3\xC9\xD4\xB1\xD2\xFD\xD3\xC3\xCF\xC2\xB1\xEA\xB3\xAC\xB3\xF6\xB6\xA8\xD2\xE5\xB7\xB6\xCE\xA7";
constexpr int kErrorIndexBelowOne = 4;
constexpr int kErrorIndexBeyondEnd = 1;

// A text ends at its first zero byte, whatever the view's length says.
std::string_view asText(std::string_view text)
{
    // For example, "ab\0cd" is treated as "ab".
    const auto zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

bool isLeadByte(char byte) { return static_cast<unsigned char>(byte) >= 0x80; }

// A lead byte in the last position counts as one byte, so offset + width never passes the end.
std::size_t charWidth(std::string_view text, std::size_t offset)
{
    return isLeadByte(text[offset]) && offset + 1 < text.size() ? 2 : 1;
}

char foldAscii(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte; }

// Callers keep offset + sought.size() within text, because the folding loop indexes without
// checks. Only ASCII letters fold, so bytes of double-byte characters must match exactly.
bool bytesMatch(std::string_view text, std::size_t offset, std::string_view sought, bool foldCase)
{
    if (!foldCase)
        return text.compare(offset, sought.size(), sought) == 0;
    for (std::size_t i = 0; i < sought.size(); ++i)
        if (foldAscii(text[offset + i]) != foldAscii(sought[i]))
            return false;
    return true;
}

bool isSpaceAt(std::string_view text, std::size_t offset)
{
    // compare clamps the count at the end, so on the last byte the two-byte test simply fails.
    return text[offset] == ' ' || (text.compare(offset, 2, "\xA1\xA1") == 0);
}

}  // namespace

int textLength(std::string_view text) { return static_cast<int>(asText(text).size()); }

bool textEquals(std::string_view a, std::string_view b) { return asText(a) == asText(b); }

int compareText(std::string_view a, std::string_view b, bool caseSensitive)
{
    a = asText(a);
    b = asText(b);
    std::size_t i = 0;
    while (i < a.size() && i < b.size()) {
        // Both sides stay aligned on character boundaries until the first difference, so a
        // lead byte on one side is a lead byte on the other; only single bytes fold.
        const bool doubleByte = isLeadByte(a[i]);
        const std::size_t width = doubleByte ? 2 : 1;
        // The k bounds stop at the shorter side. When a text ends mid-character, the length test
        // below decides: "ab" against "abc" gives -1, and case-insensitive "abc" against "ABD"
        // gives -1 at 'c' against 'd'.
        for (std::size_t k = 0; k < width && i + k < a.size() && i + k < b.size(); ++k) {
            auto x = static_cast<unsigned char>(a[i + k]);
            auto y = static_cast<unsigned char>(b[i + k]);
            if (!caseSensitive && !doubleByte) {
                x = static_cast<unsigned char>(foldAscii(static_cast<char>(x)));
                y = static_cast<unsigned char>(foldAscii(static_cast<char>(y)));
            }
            if (x != y)
                return x < y ? -1 : 1;
        }
        i += width;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

Text leftText(std::string_view text, int n)
{
    text = asText(text);
    // substr clamps n, so n = 100 on "abc" gives "abc".
    return n <= 0 ? Text() : Text(text.substr(0, static_cast<std::size_t>(n)));
}

Text rightText(std::string_view text, int n)
{
    text = asText(text);
    if (n <= 0)
        return {};
    // For example, rightText("abcdef", 2) takes count 2 and gives "ef"; an n past the length gives
    // the whole text.
    const auto count = std::min(static_cast<std::size_t>(n), text.size());
    return Text(text.substr(text.size() - count));
}

Text midText(std::string_view text, int position, int n)
{
    text = asText(text);
    // The position must fall inside the text: on "abc", position 4 gives empty, while position 2
    // with n = 99 gives "bc".
    if (position < 1 || static_cast<std::size_t>(position) > text.size() || n <= 0)
        return {};
    return Text(text.substr(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(n)));
}

int findText(std::string_view text, std::string_view sought, std::optional<int> start, bool ignoreCase)
{
    text = asText(text);
    sought = asText(sought);
    // A start below 1 counts as 1, and start 3 begins at byte offset 2. The result is the 1-based
    // offset of the match.
    const std::size_t begin = start ? static_cast<std::size_t>(std::max(*start, 1) - 1) : 0;
    if (begin >= text.size())
        return -1;
    if (sought.empty())
        return 1;
    // Stepping by character keeps match starts on character boundaries. The loop ends once fewer
    // bytes remain than sought has.
    for (std::size_t offset = begin; offset + sought.size() <= text.size(); offset += charWidth(text, offset))
        if (bytesMatch(text, offset, sought, ignoreCase))
            return static_cast<int>(offset + 1);
    return -1;
}

int findTextReverse(std::string_view text, std::string_view sought, std::optional<int> start, bool ignoreCase)
{
    text = asText(text);
    sought = asText(sought);
    std::size_t regionEnd = text.size();
    if (start) {
        if (*start <= 1)
            return -1;
        // Only matches lying wholly inside the first start - 1 bytes count. For "abab" with "ab"
        // and start 4, regionEnd is 3, so the match at offset 2 (ending at 4) is excluded and the
        // result is 1.
        regionEnd = std::min(static_cast<std::size_t>(*start - 1), text.size());
    }
    if (regionEnd == 0)
        return -1;
    if (sought.empty())
        return 1;
    int last = -1;
    // The scan runs forward and keeps the last hit, because character boundaries can only be found
    // from the front.
    for (std::size_t offset = 0; offset + sought.size() <= regionEnd; offset += charWidth(text, offset))
        if (bytesMatch(text, offset, sought, ignoreCase))
            last = static_cast<int>(offset + 1);
    return last;
}

Text replaceAt(std::string_view text, int position, int count, std::optional<std::string_view> replacement)
{
    text = asText(text);
    // The position is clamped, so values of 1 or below cut at the front and values past the end
    // append. replaceAt("abcdef", 3, 2, "XY") gives at 2 and resumeAt 4, so the result is
    // "abXYef". A count of 0 or less inserts without removing.
    const std::size_t at = static_cast<std::size_t>(std::clamp<long long>(position - 1LL, 0, text.size()));
    Text result(text.substr(0, at));
    std::size_t resumeAt = at;
    if (count > 0)
        resumeAt += std::min(static_cast<std::size_t>(count), text.size() - at);
    if (replacement)
        result += asText(*replacement);
    result += text.substr(resumeAt);
    return result;
}

Text replaceSubtext(std::string_view text, std::string_view sought, std::string_view replacement, std::optional<int> start,
                    std::optional<int> count, bool caseSensitive)
{
    text = asText(text);
    sought = asText(sought);
    replacement = asText(replacement);
    const std::size_t begin = start ? static_cast<std::size_t>(std::max(*start, 1) - 1) : 0;
    if (text.empty() || sought.empty() || begin >= text.size() || count == 0)
        return Text(text);

    // An omitted or negative count replaces every occurrence.
    int remaining = count.value_or(-1);
    // Bytes before the start are copied unsearched.
    Text result(text.substr(0, begin));
    std::size_t offset = begin;
    while (remaining != 0 && offset + sought.size() <= text.size()) {
        if (bytesMatch(text, offset, sought, !caseSensitive)) {
            result += replacement;
            // Scanning resumes after the matched bytes, so matches never overlap and the inserted
            // replacement is never rescanned: ("aaaa", "aa", "b") gives "bb".
            offset += sought.size();
            if (remaining > 0)
                --remaining;
        } else {
            const std::size_t width = charWidth(text, offset);
            result += text.substr(offset, width);
            offset += width;
        }
    }
    // Copies whatever remains after the count runs out, or the last bytes too few to hold sought.
    result += text.substr(std::min(offset, text.size()));
    return result;
}

Text trimText(std::string_view text)
{
    text = asText(text);
    std::size_t begin = 0;
    while (begin < text.size() && isSpaceAt(text, begin))
        begin += charWidth(text, begin);

    std::size_t trailingRun = text.size();  // where the last run of spaces starts; size() = none yet
    // One forward pass: trailingRun marks where the current run of spaces began and resets at each
    // non-space. "  ab  " gives begin 2 and trailingRun 4, so the result is "ab". An all-space
    // text gives begin == size and an empty result.
    for (std::size_t offset = begin; offset < text.size(); offset += charWidth(text, offset)) {
        if (!isSpaceAt(text, offset))
            trailingRun = text.size();
        else if (trailingRun == text.size())
            trailingRun = offset;
    }
    return Text(text.substr(begin, trailingRun - begin));
}

Text lowerText(std::string_view text)
{
    Text result(asText(text));
    // Only bytes at character starts are folded, so a trailing byte of a double-byte character in
    // the 'A'..'Z' range stays unchanged.
    for (std::size_t offset = 0; offset < result.size(); offset += charWidth(result, offset))
        result[offset] = foldAscii(result[offset]);
    return result;
}

Text blankText(int n) { return n < 1 ? Text() : Text(static_cast<std::size_t>(n), ' '); }

Text charFromCode(int code)
{
    // Only the low byte is kept, so 0x141 gives 0x41. A zero byte gives the empty text, since a
    // text never holds zero.
    const char byte = static_cast<char>(code & 0xFF);
    return byte == '\0' ? Text() : Text(1, byte);
}

int bytesLength(std::string_view bytes) { return static_cast<int>(bytes.size()); }

bool bytesEqual(std::string_view a, std::string_view b) { return a == b; }

// n = 0 gives empty through substr; an n past the end gives all the bytes.
Bytes leftBytes(std::string_view bytes, int n) { return n < 0 ? Bytes() : Bytes(bytes.substr(0, static_cast<std::size_t>(n))); }

Bytes blankBytes(int n) { return n <= 0 ? Bytes() : Bytes(static_cast<std::size_t>(n), '\0'); }

int byteAt(std::string_view bytes, int index)
{
    // Below-1 is checked first, so index 0 on empty bytes reports that error rather than past-end.
    if (index < 1)
        platform::fatalRuntimeError(kErrorIndexBelowOne, kIndexBelowOne);
    if (static_cast<std::size_t>(index) > bytes.size())
        platform::fatalRuntimeError(kErrorIndexBeyondEnd, kIndexBeyondEnd);
    return static_cast<unsigned char>(bytes[static_cast<std::size_t>(index - 1)]);
}

Bytes toBytes(std::string_view text) { return Bytes(asText(text)); }

Text toText(std::string_view bytes) { return Text(asText(bytes)); }
Text toText(const char* text) { return text ? Text(text) : Text(); }
Text toText(const std::string& bytes) { return toText(std::string_view(bytes)); }
Text toText(int value) { return std::to_string(value); }
Text toText(std::int64_t value) { return std::to_string(value); }

Text toText(double value)
{
    // to_chars with a precision formats exactly as printf's "%.13g", without the locale's
    // decimal separator getting in.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
    return Text(buffer, result.ptr);
}

Text toText(bool value) { return value ? kTrueText : kFalseText; }

namespace {

// Full-width ASCII forms (0xA3 0xA1..0xFE) and the full-width space become plain bytes.
std::string narrowFullWidthForms(std::string_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t width = charWidth(text, offset);
        // The second byte is read only when width is 2, so the last byte is never read past.
        const auto second = width == 2 ? static_cast<unsigned char>(text[offset + 1]) : 0;
        // Subtracting 0x80 maps second bytes 0xA1..0xFE onto 0x21..0x7E.
        if (width == 2 && static_cast<unsigned char>(text[offset]) == 0xA3 && second >= 0xA1)
            narrow += static_cast<char>(second - 0x80);
        else if (width == 2 && static_cast<unsigned char>(text[offset]) == 0xA1 && second == 0xA1)
            narrow += ' ';
        else
            narrow.append(text.substr(offset, width));
        offset += width;
    }
    return narrow;
}

std::size_t skipDigits(std::string_view text, std::size_t offset)
{
    while (offset < text.size() && text[offset] >= '0' && text[offset] <= '9')
        ++offset;
    return offset;
}

// The longest leading decimal number: digits with an optional point and exponent. Unlike
// strtod, no hexadecimal, "inf" or "nan" forms.
std::size_t decimalNumberLength(std::string_view text)
{
    // Examples: "12.5e3x" gives 6, ".5" gives 2, "." gives 0, and "1e" or "1e+" give 1, because an
    // exponent without digits is left out.
    const std::size_t integerEnd = skipDigits(text, 0);
    std::size_t end = integerEnd;
    bool hasDigits = integerEnd > 0;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fractionEnd = skipDigits(text, end + 1);
        hasDigits = hasDigits || fractionEnd > end + 1;
        end = fractionEnd;
    }
    if (!hasDigits)
        return 0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        const std::size_t exponentEnd = skipDigits(text, exponent);
        if (exponentEnd > exponent)
            end = exponentEnd;
    }
    return end;
}

}  // namespace

double toNumber(std::string_view text)
{
    // Narrowing runs first, so full-width digits, signs and the full-width space are parsed like
    // plain ones.
    const std::string narrow = narrowFullWidthForms(asText(text));
    std::string_view rest(narrow);
    while (!rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r')))
        rest.remove_prefix(1);
    bool negative = false;
    // The sign is handled here because from_chars accepts no leading '+'; only one sign is taken.
    // " -12.5e2abc" gives -1250.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const std::size_t length = decimalNumberLength(rest);
    double value = 0;
    // No number at the front, as in "abc", leaves the value at 0.
    if (length > 0)
        std::from_chars(rest.data(), rest.data() + length, value);
    return negative ? -value : value;
}

double toNumber(int value) { return value; }

std::int64_t toInteger(double value)
{
    // Out of range and NaN give the processor's "integer indefinite" value instead of
    // undefined behaviour.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // The accepted range is [-2^63, 2^63), since -2^63 itself fits. The cast truncates toward
    // zero: 2.9 gives 2, and -2.9 gives -2.
    if (std::isnan(value) || value >= kLimit || value < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

double roundTo(double x, int digits)
{
    // Zero, infinities and NaN come back unchanged, and so does the sign of -0.
    if (x == 0 || !std::isfinite(x))
        return x;
    // Rounding works on |x| and restores the sign last, so halves go away from zero: roundTo(-2.5)
    // gives -3. For roundTo(1234.0, -2), y = 12.34 rounds to 12, then scales back to 1200.
    const double scale = std::pow(10.0, std::fabs(static_cast<double>(digits)));
    double y = std::fabs(x);
    if (digits > 0)
        y *= scale;
    else if (digits < 0)
        y /= scale;
    // More places than a double holds keep x as it is; rounding to more tens than x has gives 0.
    if (!std::isfinite(y) || !std::isfinite(scale))
        return digits > 0 ? x : std::copysign(0.0, x);
    // The small lift takes values that sit just below a half through binary representation
    // (2.675 is stored as 2.67499...) over it.
    double whole = 0;
    const double fraction = std::modf(y + 1e-12, &whole);
    // For roundTo(2.675, 2), y is just under 267.5. The lift makes the fraction at least 0.5, so
    // the result is 268, which gives 2.68.
    double rounded = fraction >= 0.5 ? whole + 1 : whole;
    if (digits > 0)
        rounded /= scale;
    else if (digits < 0)
        rounded *= scale;
    return x < 0 ? -rounded : rounded;
}

Text hexText(int value)
{
    char buffer[16];
    // The value is printed as unsigned, so a negative value shows its bit pattern in hex with no
    // minus sign.
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(value));
    return buffer;
}

int messageBox(std::string_view content, int style, std::optional<std::string_view> caption)
{
    // Both the content and the caption are cut at the first zero byte; an omitted caption takes
    // the default.
    return platform::showMessageBox(Text(asText(content)), style, Text(asText(caption.value_or(kDefaultCaption))));
}

int messageBox(const char* content, int style, std::optional<std::string_view> caption)
{
    // A null pointer becomes the empty text through toText.
    return messageBox(toText(content), style, caption);
}

int messageBox(int content, int style, std::optional<std::string_view> caption)
{
    return messageBox(toText(content), style, caption);
}

int messageBox(bool content, int style, std::optional<std::string_view> caption)
{
    return messageBox(toText(content), style, caption);
}

void processEvents() { platform::pumpEvents(); }

}  // namespace tb::text

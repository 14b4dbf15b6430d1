#include "text/charset.h"

#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tb::text {
namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterHandle = std::unique_ptr<UConverter, ConverterCloser>;

// How a converter treats a character its code page lacks on the way out.
enum class Unmappable { Substitute, Stop };

const char* converterName(int codePage)
{
    switch (codePage) {
    case kCodePageGbk: return "windows-936-2000";
    case kCodePageBig5: return "windows-950-2000";
    case kCodePageUtf8: return "UTF-8";
    default: return nullptr;
    }
}

// ICU's own substitute callback leaves out the default-ignorable characters (U+200B, U+200D,
// U+FEFF and their kind) that a code page lacks; the local text shows "?" for every
// character it cannot hold, those included.
void substituteEveryUnmappable(const void*, UConverterFromUnicodeArgs* arguments, const UChar*, int32_t, UChar32,
                               UConverterCallbackReason reason, UErrorCode* status)
{
    if (reason > UCNV_IRREGULAR)
        return;  // reset, close and clone notifications
    *status = U_ZERO_ERROR;
    ucnv_cbFromUWriteSub(arguments, 0, status);
}

ConverterHandle openConverter(int codePage, Unmappable unmappable)
{
    const char* name = converterName(codePage);
    if (!name)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ConverterHandle converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return nullptr;
    const UConverterFromUCallback callback =
        unmappable == Unmappable::Stop ? UCNV_FROM_U_CALLBACK_STOP : substituteEveryUnmappable;
    ucnv_setFromUCallBack(converter.get(), callback, nullptr, nullptr, nullptr, &status);
    return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

// A converter is not safe to share between threads; each thread keeps its own set, opened on
// first use and reset before every conversion. Null when the code page is not supported.
UConverter* converterFor(int codePage, Unmappable unmappable = Unmappable::Substitute)
{
    static constexpr std::array kCodePages{kCodePageGbk, kCodePageBig5, kCodePageUtf8};
    thread_local std::array<ConverterHandle, kCodePages.size() * 2> converters;
    thread_local std::array<bool, kCodePages.size() * 2> opened{};
    for (std::size_t i = 0; i < kCodePages.size(); ++i) {
        if (kCodePages[i] != codePage)
            continue;
        const std::size_t slot = i * 2 + (unmappable == Unmappable::Stop ? 1 : 0);
        if (!opened[slot]) {
            converters[slot] = openConverter(codePage, unmappable);
            opened[slot] = true;
        }
        if (converters[slot])
            ucnv_reset(converters[slot].get());
        return converters[slot].get();
    }
    return nullptr;
}

// A text ends at its first zero byte.
std::string_view untilZero(std::string_view text)
{
    const auto zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// Whether text is all ASCII without a zero byte, checked eight bytes at a time: pages are
// mostly markup, and most values cut from them are plain ASCII.
bool isPlainAscii(std::string_view text)
{
    constexpr std::uint64_t kLowBits = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::size_t i = 0;
    for (std::uint64_t word = 0; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t zeroBytes = (word - kLowBits) & ~word & kHighBits;
        if ((word & kHighBits) || zeroBytes)
            return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i] - 1) >= 0x7F)
            return false;
    return true;
}

// Copies the ASCII run at `from` to `out`, eight bytes at a time; returns where it ends.
inline std::size_t copyAsciiRun(std::string_view text, std::size_t from, char*& out)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::uint64_t word = 0;
    while (from + sizeof word <= text.size()) {
        std::memcpy(&word, text.data() + from, sizeof word);
        if (word & kHighBits)
            break;
        std::memcpy(out, &word, sizeof word);
        out += sizeof word;
        from += sizeof word;
    }
    while (from < text.size() && static_cast<unsigned char>(text[from]) < 0x80)
        *out++ = text[from++];
    return from;
}

// Decodes a text in the given code page. Bytes the code page does not define become the
// converter's substitute; nothing is ever cut short, whatever the input.
std::u16string decode(std::string_view text, int codePage)
{
    text = untilZero(text);
    UConverter* converter = converterFor(codePage);
    if (text.empty() || !converter)
        return {};
    // No code page here gives more UTF-16 units than bytes; the retry covers it anyway.
    std::u16string units(text.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        units.assign(static_cast<std::size_t>(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), text.data(),
                               static_cast<int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status))
        return {};
    units.resize(static_cast<std::size_t>(length));
    return units;
}

// Encodes UTF-16 into the given code page. With Unmappable::Stop the result ends in front of
// the first character the code page lacks; otherwise the code page's default character
// stands in for it. The output buffer is sized for the worst case, so nothing is cut short.
std::string encode(std::u16string_view units, int codePage, Unmappable unmappable = Unmappable::Substitute)
{
    UConverter* converter = converterFor(codePage, unmappable);
    if (units.empty() || !converter)
        return {};
    std::string bytes(units.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 4, '\0');
    char* target = bytes.data();
    const UChar* source = units.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, bytes.data() + bytes.size(), &source, units.data() + units.size(), nullptr, true,
                     &status);
    // With Unmappable::Stop a failure leaves exactly the text in front of the character.
    if (U_FAILURE(status) && unmappable == Unmappable::Substitute)
        return {};
    bytes.resize(static_cast<std::size_t>(target - bytes.data()));
    return std::string(untilZero(bytes));
}

std::u16string_view unitsOfWide(std::string_view wide, std::u16string& storage)
{
    storage.clear();
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
        const auto unit =
            static_cast<char16_t>(static_cast<unsigned char>(wide[i]) | (static_cast<unsigned char>(wide[i + 1]) << 8));
        if (unit == u'\0')
            break;
        storage.push_back(unit);
    }
    return storage;
}

// GBK and Unicode (BMP) codes for one another, as the ICU converter maps them, so that the
// two conversions every page goes through run as table lookups. Texts the tables do not
// cover (malformed bytes, characters outside the BMP) take the converter's path, so the
// results are the converter's in every case. Built once; read-only afterwards.
class GbkTables {
public:
    static const GbkTables& instance()
    {
        static const GbkTables tables;
        return tables;
    }

    // 0 when the pair is not one GBK character.
    char16_t unicodeOf(unsigned char lead, unsigned char trail) const { return m_toUnicode[lead << 8 | trail]; }
    // What the converter writes for a BMP character other than a surrogate: a GBK code (one
    // byte when below 0x100; "?" where GBK lacks the character) or kDropped.
    std::uint16_t gbkOf(char16_t unit) const { return m_fromUnicode[unit]; }
    // The converter wrote nothing for the character (it never does with our substitute callback).
    static constexpr std::uint16_t kDropped = 0xFFFF;

private:
    GbkTables() : m_toUnicode(0x10000, 0), m_fromUnicode(0x10000, 0)
    {
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const std::u16string units = decode(std::string_view(pair, 2), kCodePageGbk);
                if (units.size() == 1 && units[0] >= 0x80 && units[0] != u'\uFFFD')
                    m_toUnicode[lead << 8 | trail] = units[0];
            }
        for (char32_t code = 0x80; code <= 0xFFFF; ++code) {
            if (code >= 0xD800 && code <= 0xDFFF)
                continue;
            const char16_t unit = static_cast<char16_t>(code);
            const std::string bytes = encode(std::u16string_view(&unit, 1), kCodePageGbk);
            if (bytes.empty())
                m_fromUnicode[unit] = kDropped;
            else if (bytes.size() == 1)
                m_fromUnicode[unit] = static_cast<unsigned char>(bytes[0]);
            else if (bytes.size() == 2)
                m_fromUnicode[unit] =
                    static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]));
        }
    }

    std::vector<char16_t> m_toUnicode;
    std::vector<std::uint16_t> m_fromUnicode;
};

// The traditional-to-simplified mapping as a table over the double-byte GBK codes: entry
// (lead << 8 | trail) holds the simplified character's GBK code, or 0 when the character
// stays. Only mappings to one double-byte GBK character are taken, so the byte length of a
// text never changes. Built once from ICU's transliterator; read-only afterwards.
class SimplifiedTable {
public:
    static const SimplifiedTable& instance()
    {
        static const SimplifiedTable table;
        return table;
    }

    std::uint16_t simplified(unsigned char lead, unsigned char trail) const { return m_codes[lead << 8 | trail]; }

private:
    SimplifiedTable() : m_codes(0x10000, 0)
    {
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<icu::Transliterator> transliterator(
            icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !transliterator)
            return;
        const GbkTables& gbk = GbkTables::instance();
        for (int code = 0x8140; code <= 0xFEFE; ++code)
            if (const char16_t unit = gbk.unicodeOf(static_cast<unsigned char>(code >> 8), code & 0xFF))
                m_codes[code] = simplifiedCode(*transliterator, unit, static_cast<std::uint16_t>(code));
    }

    static std::uint16_t simplifiedCode(const icu::Transliterator& transliterator, char16_t unit, std::uint16_t original)
    {
        icu::UnicodeString character(unit);
        transliterator.transliterate(character);
        if (character.length() != 1)
            return 0;
        const std::uint16_t code = GbkTables::instance().gbkOf(character.charAt(0));
        const bool doubleByte = code > 0xFF && code != GbkTables::kDropped;
        return doubleByte && code != original ? code : 0;
    }

    std::vector<std::uint16_t> m_codes;
};

// GBK to UTF-8 by table into utf8, reusing its memory; false when the text holds anything
// the table does not cover.
bool tableLocalToUtf8(std::string_view local, std::string& utf8)
{
    const GbkTables& tables = GbkTables::instance();
    utf8.resize(local.size() / 2 * 3 + 1);  // a two-byte character gives at most three
    char* out = utf8.data();
    for (std::size_t i = copyAsciiRun(local, 0, out); i < local.size(); i = copyAsciiRun(local, i, out)) {
        const auto lead = static_cast<unsigned char>(local[i]);
        const char16_t unit = i + 1 < local.size() ? tables.unicodeOf(lead, static_cast<unsigned char>(local[i + 1])) : 0;
        if (unit == 0)
            return false;
        if (unit < 0x800) {
            *out++ = static_cast<char>(0xC0 | unit >> 6);
        } else {
            *out++ = static_cast<char>(0xE0 | unit >> 12);
            *out++ = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
        i += 2;
    }
    utf8.resize(static_cast<std::size_t>(out - utf8.data()));
    return true;
}

// Reads one well-formed UTF-8 sequence of two or three bytes (a BMP character other than a
// surrogate) at `at`; 0 for anything else.
char16_t bmpCharacterAt(std::string_view utf8, std::size_t at, std::size_t& length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[at + k]); };
    const auto continuation = [&](std::size_t k) { return at + k < utf8.size() && (byte(k) & 0xC0) == 0x80; };
    const unsigned first = byte(0);
    if (first >= 0xC2 && first <= 0xDF && continuation(1)) {
        length = 2;
        return static_cast<char16_t>((first & 0x1F) << 6 | (byte(1) & 0x3F));
    }
    if (first >= 0xE0 && first <= 0xEF && continuation(1) && continuation(2)) {
        const unsigned code = (first & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))
            return 0;  // overlong or a surrogate: malformed
        length = 3;
        return static_cast<char16_t>(code);
    }
    return 0;
}

// UTF-8 to GBK by table; nullopt when the text holds malformed sequences or characters
// outside the BMP.
std::optional<std::string> tableUtf8ToLocal(std::string_view utf8)
{
    const GbkTables& tables = GbkTables::instance();
    std::string local(utf8.size(), '\0');  // no character grows on the way to GBK
    char* out = local.data();
    for (std::size_t i = copyAsciiRun(utf8, 0, out); i < utf8.size(); i = copyAsciiRun(utf8, i, out)) {
        std::size_t length = 0;
        const char16_t unit = bmpCharacterAt(utf8, i, length);
        if (unit == 0)
            return std::nullopt;
        const std::uint16_t code = tables.gbkOf(unit);
        if (code == 0)
            return std::nullopt;
        if (code > 0xFF && code != GbkTables::kDropped)
            *out++ = static_cast<char>(code >> 8);
        if (code != GbkTables::kDropped)
            *out++ = static_cast<char>(code & 0xFF);
        i += length;
    }
    local.resize(static_cast<std::size_t>(out - local.data()));
    return local;
}

}  // namespace

std::string toWide(std::string_view text, int codePage)
{
    const std::u16string units = decode(text, codePage);
    std::string wide;
    wide.reserve(units.size() * 2 + 2);
    for (const char16_t unit : units) {
        wide += static_cast<char>(unit & 0xFF);
        wide += static_cast<char>(unit >> 8);
    }
    wide.append(2, '\0');  // the terminating zero unit belongs to a wide text
    return wide;
}

std::string toNarrow(std::string_view wide, int codePage)
{
    std::u16string storage;
    return encode(unitsOfWide(wide, storage), codePage);
}

namespace {

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The converter's path, a block at a time, so that a long page with malformed bytes costs
// about its own size again rather than several times over (UTF-16 and the worst-case output
// of a whole page). A block ends in front of a byte that is no continuation byte, so every
// sequence, whole, cut short or malformed, is converted in one piece, exactly as it would be
// in one whole text. No character grows on the way to GBK.
std::string converterUtf8ToLocal(std::string_view utf8)
{
    constexpr std::size_t kBlock = 64 * 1024;
    std::string local;
    local.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t end = std::min(at + kBlock, utf8.size());
        while (end > at && end < utf8.size() && isContinuationByte(utf8[end]))
            --end;
        if (end == at)  // a block of stray continuation bytes: each one stands on its own
            end = std::min(at + kBlock, utf8.size());
        local += encode(decode(utf8.substr(at, end - at), kCodePageUtf8), kCodePageGbk);
        at = end;
    }
    return local;
}

}  // namespace

std::string utf8ToLocal(std::string_view utf8)
{
    if (isPlainAscii(utf8))  // ASCII reads the same in both
        return std::string(utf8);
    utf8 = untilZero(utf8);
    if (auto local = tableUtf8ToLocal(utf8))
        return std::move(*local);
    return converterUtf8ToLocal(utf8);
}

std::string localToUtf8(std::string_view local)
{
    std::string utf8;
    localToUtf8(local, utf8);
    return utf8;
}

void localToUtf8(std::string_view local, std::string& utf8)
{
    if (isPlainAscii(local)) {
        utf8.assign(local);
        return;
    }
    local = untilZero(local);
    if (!tableLocalToUtf8(local, utf8))
        utf8 = encode(decode(local, kCodePageGbk), kCodePageUtf8);
}

std::optional<std::string> utf8ToLocalExactly(std::string_view utf8)
{
    std::string local = utf8ToLocal(utf8);
    if (localToUtf8(local) != utf8)
        return std::nullopt;
    return local;
}

std::string big5ToLocal(std::string_view big5)
{
    // Malformed Big5 bytes decode to U+FFFD, which GBK lacks; as "?" they are replaced instead
    // of ending the text, and only a real character GBK lacks ends it.
    std::u16string units = decode(big5, kCodePageBig5);
    std::replace(units.begin(), units.end(), u'\uFFFD', u'?');
    return encode(units, kCodePageGbk, Unmappable::Stop);
}

std::string toSimplifiedChinese(std::string_view local)
{
    const SimplifiedTable& table = SimplifiedTable::instance();
    local = untilZero(local);
    std::string result(local);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto lead = static_cast<unsigned char>(result[i]);
        if (lead < 0x80 || i + 1 >= result.size())
            continue;
        if (const std::uint16_t code = table.simplified(lead, static_cast<unsigned char>(result[i + 1]))) {
            result[i] = static_cast<char>(code >> 8);
            result[i + 1] = static_cast<char>(code & 0xFF);
        }
        ++i;  // the trail byte belongs to this character
    }
    return result;
}

std::string big5ToLocalSimplified(std::string_view big5) { return toSimplifiedChinese(big5ToLocal(big5)); }

}  // namespace tb::text

#include "text/charset.h"

#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <memory>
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

ConverterHandle openConverter(int codePage, Unmappable unmappable)
{
    const char* name = converterName(codePage);
    if (!name)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ConverterHandle converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return nullptr;
    if (unmappable == Unmappable::Stop)
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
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

bool isAscii(std::string_view text)
{
    for (const char byte : text)
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    return true;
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
    ucnv_fromUnicode(converter, &target, bytes.data() + bytes.size(), &source, units.data() + units.size(),
                     nullptr, true, &status);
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
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(wide[i]) |
                                                (static_cast<unsigned char>(wide[i + 1]) << 8));
        if (unit == u'\0')
            break;
        storage.push_back(unit);
    }
    return storage;
}

// The traditional-to-simplified mapping as a table over the double-byte GBK codes: entry
// (lead << 8 | trail) holds the simplified character's GBK code, or 0 when the character
// stays. Only mappings that keep the two-byte length are taken, so the byte length of a text
// never changes. Built once from ICU's transliterator; read-only afterwards.
class SimplifiedTable {
public:
    SimplifiedTable() : m_codes(0x10000, 0) { build(); }
    std::uint16_t simplified(unsigned char lead, unsigned char trail) const { return m_codes[lead << 8 | trail]; }

private:
    void build()
    {
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<icu::Transliterator> transliterator(
            icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !transliterator)
            return;
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F)
                    addMapping(*transliterator, static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
    }

    void addMapping(const icu::Transliterator& transliterator, unsigned char lead, unsigned char trail)
    {
        const char original[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const std::u16string units = decode(std::string_view(original, 2), kCodePageGbk);
        if (units.size() != 1 || units[0] == u'\uFFFD')
            return;
        icu::UnicodeString character(units[0]);
        transliterator.transliterate(character);
        const std::u16string_view mapped(character.getBuffer(), static_cast<std::size_t>(character.length()));
        const std::string encoded = encode(mapped, kCodePageGbk, Unmappable::Stop);
        if (encoded.size() == 2 && mapped.size() == 1 && encoded != std::string_view(original, 2))
            m_codes[lead << 8 | trail] = static_cast<std::uint16_t>(
                static_cast<unsigned char>(encoded[0]) << 8 | static_cast<unsigned char>(encoded[1]));
    }

    std::vector<std::uint16_t> m_codes;
};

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

std::string utf8ToLocal(std::string_view utf8)
{
    utf8 = untilZero(utf8);
    if (isAscii(utf8))  // ASCII reads the same in both; skips the work for most of a page's tags
        return std::string(utf8);
    return encode(decode(utf8, kCodePageUtf8), kCodePageGbk);
}

std::string localToUtf8(std::string_view local)
{
    local = untilZero(local);
    if (isAscii(local))
        return std::string(local);
    return encode(decode(local, kCodePageGbk), kCodePageUtf8);
}

std::string big5ToLocal(std::string_view big5)
{
    return encode(decode(big5, kCodePageBig5), kCodePageGbk, Unmappable::Stop);
}

std::string toSimplifiedChinese(std::string_view local)
{
    static const SimplifiedTable table;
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

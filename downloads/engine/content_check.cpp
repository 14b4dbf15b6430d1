/*
 * Judges a received file by its Content-Type value and its leading bytes, with no shared state.
 * isHtmlType trims the value and tests its type, startsLikeAudio tests fixed container signatures,
 * and looksLikePage joins the two views: markup at the start, also after a UTF-16 byte order mark,
 * counts as a page whatever the type. Otherwise a text/html answer counts as a page only when its
 * bytes do not start like audio.
 */
#include "downloads/engine/content_check.h"

#include <array>
#include <string>

namespace tb::downloads {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::array<std::string_view, 5> kPageStarts = {"<!doctype", "<html", "<?xml", "<head", "<body"};

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so the prefix must already be lowercase: "<HTML>" matches "<html", but
// an uppercase prefix never matches.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (lowered(text[i]) != lowerPrefix[i])
            return false;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The ASCII characters of UTF-16 text; a character outside ASCII ends it, since only the
// markup at the start matters.
std::string asciiOfUtf16(std::string_view bytes, bool littleEndian)
{
    std::string ascii;
    // The bound i + 1 < size drops an odd trailing byte rather than reading past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char low = littleEndian ? bytes[i] : bytes[i + 1];
        const char high = littleEndian ? bytes[i + 1] : bytes[i];
        if (high != 0 || static_cast<unsigned char>(low) >= 0x80)
            break;
        ascii += low;
    }
    return ascii;
}

bool startsLikeMarkup(std::string_view text)
{
    // Blanks and UTF-8 byte order marks in any order, as editors and servers leave them.
    while (!text.empty()) {
        // Blanks and marks may alternate, so both are stripped in one loop until neither starts
        // the text.
        if (isBlank(text.front()))
            text.remove_prefix(1);
        else if (text.starts_with(kUtf8Bom))
            text.remove_prefix(kUtf8Bom.size());
        else
            break;
    }
    for (std::string_view start : kPageStarts)
        if (startsWithIgnoringCase(text, start))
            return true;
    return false;
}

}  // namespace

bool isHtmlType(std::string_view contentType)
{
    while (!contentType.empty() && isBlank(contentType.front()))
        contentType.remove_prefix(1);
    constexpr std::string_view kHtml = "text/html";
    if (!startsWithIgnoringCase(contentType, kHtml))
        return false;
    // A parameter or blank must follow the type: "text/html; charset=utf-8" passes, "text/htmlx"
    // does not.
    const std::string_view rest = contentType.substr(kHtml.size());
    return rest.empty() || rest.front() == ';' || isBlank(rest.front());
}

bool startsLikeAudio(std::string_view bytes)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp")
        return true;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WAVE")
        return true;
    if (bytes.starts_with("ID3") || bytes.starts_with("fLaC") || bytes.starts_with("OggS"))
        return true;
    // byteAt does no bounds check, so the size test must come first.
    return bytes.size() >= 2 && byteAt(0) == 0xFF && (byteAt(1) & 0xE0) == 0xE0;
}

bool looksLikePage(std::string_view firstBytes, bool servedAsHtml)
{
    if (startsLikeMarkup(firstBytes))
        return true;
    if (firstBytes.starts_with(kUtf16LeBom) || firstBytes.starts_with(kUtf16BeBom)) {
        const bool littleEndian = firstBytes.starts_with(kUtf16LeBom);
        if (startsLikeMarkup(asciiOfUtf16(firstBytes.substr(2), littleEndian)))
            return true;
    }
    // A page-typed answer that starts like audio is still taken as a song.
    return servedAsHtml && !startsLikeAudio(firstBytes);
}

}  // namespace tb::downloads

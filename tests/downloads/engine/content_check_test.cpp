// What a received file is judged to be from its first bytes and its Content-Type: a page sent
// in place of a song fails, anything else that is not plainly a page passes.

#include "downloads/engine/content_check.h"

#include <gtest/gtest.h>

#include <string>

namespace tb::downloads {
namespace {

using namespace std::string_literals;

// An ordinary error page; the table uses it both with and without a text/html type, so its markup
// alone has to mark it as a page.
const std::string kErrorPage = "<!DOCTYPE html><html><head><title>404</title></head><body>Not found</body></html>";

// Builds the UTF-16 form of an ASCII string behind its byte order mark: each character is followed
// by a zero byte when little-endian and preceded by one when big-endian.
std::string utf16(const std::string& ascii, bool littleEndian)
{
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii)
        bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
}

TEST(ContentCheck, PagesFailAndAudioOrUnknownBytesPassAsTheirTypeSays)
{
    // servedAsHtml stands for a text/html Content-Type; page is the result looksLikePage must
    // give.
    struct Case {
        const char* what;
        std::string bytes;
        bool servedAsHtml;
        bool page;
    };
    // The s suffix keeps the embedded zero bytes that a plain C string would end at; here ftyp
    // sits at offset 4, whereas in "ftyp too early" it sits at offset 0 and the file counts as a
    // page.
    const std::string mp4 = "\0\0\0\x20"s + "ftypM4A \0\0\0\0" + std::string(32, '\x01');
    const std::string wav = "RIFF\x24\x10\0\0WAVEfmt "s + std::string(24, '\0');
    const std::string binary = "\x00\x1f\x3e\x5d\x7c\x9b\xba\xd9"s + std::string(100, '\x07');
    // Markup counts as a page whatever the type, also after blanks or a byte order mark. Under
    // text/html, bytes count as a page unless they open with an audio signature. Under any other
    // type, bytes pass unless they begin with markup, so markup further in ("markup further in")
    // passes.
    const Case cases[] = {
        {"error page", kErrorPage, true, true},
        {"error page served as audio", kErrorPage, false, true},
        {"lower-case doctype", "<!doctype html><p>gone", false, true},
        {"html element", "<HTML><BODY>gone", false, true},
        {"xml document", "<?xml version=\"1.0\"?><Error/>", false, true},
        {"head first", "<head><title>x</title>", false, true},
        {"body first", "<Body>x", false, true},
        {"blanks first", " \t\r\n\r\n<html>", false, true},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF<!DOCTYPE html>", false, true},
        {"blanks and a byte order mark", "\r\n\xEF\xBB\xBF  <html>", false, true},
        {"UTF-16LE page", utf16("<html><body>x", true), false, true},
        {"UTF-16BE page", utf16("<!DOCTYPE html>", false), false, true},
        {"a page cut short of its first word", "<ht", true, true},
        {"text/html plain text", "Service Unavailable", true, true},
        {"text/html unknown binary", binary, true, true},
        {"text/html empty", "", true, true},
        {"text/html MP4", mp4, true, false},
        {"text/html ID3", "ID3\x04\0\0\0\0\0\0"s + binary, true, false},
        {"text/html MPEG frame", "\xFF\xFB\x90\x64"s + binary, true, false},
        {"text/html ADTS frame", "\xFF\xF1\x50\x80"s + binary, true, false},
        {"text/html FLAC", "fLaC\0\0\0\x22"s + binary, true, false},
        {"text/html Ogg", "OggS\0\x02"s + binary, true, false},
        {"text/html WAV", wav, true, false},
        {"other type, unknown binary", binary, false, false},
        {"other type, plain text", "Service Unavailable", false, false},
        {"other type, empty", "", false, false},
        {"markup further in", "ID3\x04 <html>", false, false},
        {"a RIFF that is no WAVE", "RIFF\x24\x10\0\0AVI LIST"s, true, true},
        {"ftyp too early", "ftyp\0\0\0\0"s, true, true},
    };
    for (const Case& c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(looksLikePage(c.bytes, c.servedAsHtml), c.page);
    }
}

TEST(ContentCheck, OnlyTextHtmlIsAnHtmlType)
{
    // Case and parameters after ';' are ignored, as is a leading blank; the second list shows that
    // the type must end at ';' or the string's end, so "text/htmlx" fails.
    for (const char* type : {"text/html", "TEXT/HTML", "text/html; charset=utf-8", "Text/Html;charset=gbk", " text/html"})
        EXPECT_TRUE(isHtmlType(type)) << type;
    for (const char* type : {"", "audio/mp4", "application/octet-stream", "text/plain", "text/htmlx", "application/xhtml+xml",
                             "text/html-ish", "x-text/html"})
        EXPECT_FALSE(isHtmlType(type)) << type;
}

}  // namespace
}  // namespace tb::downloads

#pragma once
// Text and byte operations all program logic is written on.
//
// A text is local text: GBK bytes in a std::string, never holding a zero byte; the absent
// and the empty text are the same value. Lengths and positions count bytes, positions
// start at 1, and a search that finds nothing gives -1. The character-aware operations
// take any byte >= 0x80 together with the next byte as one character.
// Bytes are a std::string that may hold zero bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tb::text {

using Text = std::string;
using Bytes = std::string;

int textLength(std::string_view text);
bool textEquals(std::string_view a, std::string_view b);
int compareText(std::string_view a, std::string_view b, bool caseSensitive);
Text leftText(std::string_view text, int n);
Text rightText(std::string_view text, int n);
Text midText(std::string_view text, int position, int n);
int findText(std::string_view text, std::string_view sought, std::optional<int> start = std::nullopt, bool ignoreCase = false);
int findTextReverse(std::string_view text, std::string_view sought, std::optional<int> start = std::nullopt,
                    bool ignoreCase = false);
Text replaceAt(std::string_view text, int position, int count, std::optional<std::string_view> replacement = std::nullopt);
// count: std::nullopt (or any negative value) replaces every occurrence.
Text replaceSubtext(std::string_view text, std::string_view sought, std::string_view replacement = {},
                    std::optional<int> start = std::nullopt, std::optional<int> count = std::nullopt, bool caseSensitive = false);
Text trimText(std::string_view text);
Text lowerText(std::string_view text);
Text blankText(int n);
Text charFromCode(int code);

template <typename... Parts>
Text joinText(const Parts&... parts)
{
    Text joined;
    (joined.append(std::string_view(parts)), ...);
    return joined;
}

int bytesLength(std::string_view bytes);
bool bytesEqual(std::string_view a, std::string_view b);
Bytes leftBytes(std::string_view bytes, int n);
Bytes blankBytes(int n);
// 1-based; an index below 1 or past the end is a fatal run-time error.
int byteAt(std::string_view bytes, int index);
template <typename... Parts>
Bytes joinBytes(const Parts&... parts)
{
    return joinText(parts...);
}

Bytes toBytes(std::string_view text);
Text toText(std::string_view bytes);  // up to the first zero byte
Text toText(const char* text);
Text toText(const std::string& bytes);
Text toText(int value);  // "%d"
Text toText(std::int64_t value);
Text toText(double value);  // "%.13g"
Text toText(bool value);    // "真" / "假"
double toNumber(std::string_view text);
double toNumber(int value);
std::int64_t toInteger(double value);  // truncation toward zero
double roundTo(double x, int digits = 0);
Text hexText(int value);  // "%X"

// Message-box styles and results as the program uses them.
inline constexpr int kStyleOk = 0;
inline constexpr int kStyleYesNo = 4;
inline constexpr int kStyleWarning = 48;
inline constexpr int kStyleInformation = 64;
inline constexpr int kResultYes = 5;
inline constexpr int kResultNo = 6;

// Shows a modal box; content and caption are local text. The caption defaults to "信息：".
int messageBox(std::string_view content, int style, std::optional<std::string_view> caption = std::nullopt);
// Without this a string literal would convert to bool, a better match than string_view.
int messageBox(const char* content, int style, std::optional<std::string_view> caption = std::nullopt);
int messageBox(int content, int style, std::optional<std::string_view> caption = std::nullopt);
int messageBox(bool content, int style, std::optional<std::string_view> caption = std::nullopt);
// Handles the window events pending now and returns; never waits.
void processEvents();

}  // namespace tb::text

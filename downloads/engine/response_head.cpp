/*
 * Reads the parts of a response head that the download acts on: the status number, the header
 * fields with their continuation lines, and the numbers carried by Content-Length, Content-Range,
 * a 416 answer's Content-Range and Retry-After. Every number goes through decimalNumber, so each
 * field is held to the same plain-digit rule and the same bound. A field that does not read
 * cleanly gives nothing rather than a partial value.
 */
#include "downloads/engine/response_head.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tb::downloads {
namespace {

std::string trimmed(const std::string& text)
{
    // Blank-only or empty text gives an empty string; once begin is found, end is found too, so
    // the substring length cannot underflow.
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

int statusOfLine(const std::string& statusLine)
{
    const auto space = statusLine.find(' ');
    if (space == std::string::npos)
        return 0;
    int status = 0;
    // For "HTTP/1.1 206 Partial Content" the digits after the first space give 206 and the loop
    // stops at the next blank; nothing but a blank after the space gives 0.
    for (std::size_t i = space + 1; i < statusLine.size() && std::isdigit(static_cast<unsigned char>(statusLine[i])); ++i) {
        status = status * 10 + (statusLine[i] - '0');
        if (status > 999)
            return 0;  // a status has three digits; a longer number is no status
    }
    return status;
}

void addFieldLine(ResponseHead& head, const std::string& line)
{
    if (line.empty())
        return;
    const auto colon = line.find(':');
    // A blank-led line with no field before it is read as an ordinary field line, or dropped when
    // it has no colon.
    if ((line[0] == ' ' || line[0] == '\t') && !head.fields.empty())
        head.fields.back().second += " " + trimmed(line);
    else if (colon != std::string::npos)
        head.fields.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
}

std::optional<std::int64_t> decimalNumber(const std::string& digits)
{
    // Eighteen nines stay below the int64 maximum of about 9.2e18, so value * 10 + digit can never
    // overflow.
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::int64_t> contentLength(const ResponseHead& head)
{
    const auto value = head.field("Content-Length");
    return value ? decimalNumber(*value) : std::nullopt;
}

std::optional<ContentRange> contentRange(const ResponseHead& head)
{
    const auto value = head.field("Content-Range");
    if (!value || value->size() < 6)
        return std::nullopt;
    // The unit is compared in lower case, so "Bytes " is read too. "bytes 100-199/1000" gives spec
    // "100-199/1000", dash 3, slash 7, first 100, last 199, total 1000.
    std::string unit = value->substr(0, 6);
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
    if (unit != "bytes ")
        return std::nullopt;
    const std::string spec = value->substr(6);
    const auto dash = spec.find('-');
    const auto slash = spec.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return std::nullopt;
    const auto first = decimalNumber(spec.substr(0, dash));
    const auto last = decimalNumber(spec.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    const std::string total = spec.substr(slash + 1);
    // A total that is neither "*" nor plain digits leaves the total unknown but still returns the
    // range.
    return ContentRange{*first, *last, total == "*" ? std::nullopt : decimalNumber(total)};
}

std::optional<std::int64_t> unsatisfiedRangeTotal(const ResponseHead& head)
{
    const auto value = head.field("Content-Range");
    if (!value || value->size() < 8)
        return std::nullopt;
    std::string unit = value->substr(0, 8);
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
    if (unit != "bytes */")
        return std::nullopt;
    return decimalNumber(value->substr(8));
}

std::optional<std::int64_t> retryAfterMs(const std::string& value, std::int64_t nowSeconds)
{
    const std::string text = trimmed(value);
    std::int64_t seconds = 0;
    if (const auto delay = decimalNumber(text)) {
        seconds = *delay;
    } else {
        std::tm date{};
        const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &date);
        if (!end || *end != '\0')
            return std::nullopt;
        // A date already past gives a negative wait, clamped below to 0; "900" seconds clamps to
        // 600, giving 600000 ms.
        seconds = static_cast<std::int64_t>(::timegm(&date)) - nowSeconds;
    }
    return std::clamp<std::int64_t>(seconds, 0, kMaxServerWaitMs / 1000) * 1000;
}

}  // namespace tb::downloads

/*
 * Parses list-cell text into sort values and builds collation keys. sizeInBytes and timeValue trim
 * blanks and tabs, then consume the text from the front with small take helpers that shrink a
 * string_view; any leftover or malformed part gives nothing rather than a partial value.
 * ChineseCollator creates its ICU collator once in the constructor and keeps it behind Rules, and
 * each sortKey call reuses it.
 */
#include "text/sort_keys.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>

namespace tb::text {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips only spaces and tabs; other whitespace such as newlines stays and makes the parsers fail.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only the first argument is folded, and only ASCII letters, so the second must already be lower
// case.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase)
{
    if (text.size() != lowerCase.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lowered(text[i]) != lowerCase[i])
            return false;
    return true;
}

// Reads the digits at the front of text into value: at least minDigits, at most maxDigits,
// and no digit after them.
bool takeNumber(std::string_view& text, int& value, std::size_t minDigits, std::size_t maxDigits)
{
    // The view advances past the digits read even when the result is false. For example, "2016-12"
    // with 4..4 digits gives 2016 and leaves "-12", while "20161-" fails because a fifth digit
    // follows the four taken.
    std::size_t length = 0;
    value = 0;
    while (length < text.size() && length < maxDigits && isDigit(text[length]))
        value = value * 10 + (text[length++] - '0');
    text.remove_prefix(length);
    return length >= minDigits && (text.empty() || !isDigit(text.front()));
}

bool takeChar(std::string_view& text, char expected)
{
    if (text.empty() || text.front() != expected)
        return false;
    text.remove_prefix(1);
    return true;
}

// "123", "9.5", "0.75": digits with at least one before or after an optional point.
std::optional<double> takeDecimal(std::string_view& text)
{
    // For "9.5 MB", the integer part gives 9 and the fraction adds 5 * 0.1, leaving " MB". A lone
    // "." sees no digit, so it returns nothing and leaves the text unchanged.
    double value = 0;
    std::size_t at = 0;
    bool sawDigit = false;
    for (; at < text.size() && isDigit(text[at]); ++at, sawDigit = true)
        value = value * 10 + (text[at] - '0');
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        for (++at; at < text.size() && isDigit(text[at]); ++at, scale /= 10, sawDigit = true)
            value += (text[at] - '0') * scale;
    }
    if (!sawDigit)
        return std::nullopt;
    text.remove_prefix(at);
    return value;
}

std::optional<double> unitFactor(std::string_view unit)
{
    constexpr double kKilo = 1024.0;
    struct Unit {
        std::string_view name;  // lower case
        double factor;
    };
    // The names are lower case because equalsIgnoringCase folds only the unit being looked up.
    static constexpr Unit kUnits[] = {
        {"b", 1.0},
        {"k", kKilo},
        {"kb", kKilo},
        {"kib", kKilo},
        {"m", kKilo * kKilo},
        {"mb", kKilo * kKilo},
        {"mib", kKilo * kKilo},
        {"g", kKilo * kKilo * kKilo},
        {"gb", kKilo * kKilo * kKilo},
        {"gib", kKilo * kKilo * kKilo},
    };
    for (const Unit& candidate : kUnits)
        if (equalsIgnoringCase(unit, candidate.name))
            return candidate.factor;
    return std::nullopt;
}

// H:MM or HH:MM with optional :SS; the seconds into the day.
std::optional<std::int64_t> takeTimeOfDay(std::string_view text)
{
    int hours = 0, minutes = 0, seconds = 0;
    // Hours take one or two digits, and minutes take exactly two, so "9:05" passes and "9:5"
    // fails.
    if (!takeNumber(text, hours, 1, 2) || !takeChar(text, ':') || !takeNumber(text, minutes, 2, 2))
        return std::nullopt;
    // A colon after the minutes commits to seconds, so "13:20:" fails.
    if (takeChar(text, ':') && !takeNumber(text, seconds, 2, 2))
        return std::nullopt;
    if (!text.empty() || hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    // For "13:20", this gives (13 * 60 + 20) * 60 = 48000.
    return (hours * 60 + minutes) * 60 + seconds;
}

}  // namespace

std::optional<double> sizeInBytes(std::string_view text)
{
    text = trimmed(text);
    const std::optional<double> number = takeDecimal(text);
    if (!number)
        return std::nullopt;
    // Trimming the rest allows blanks between the number and the unit. "9.5 MB" gives 9.5 *
    // 1048576 = 9961472. A bare "980" has an empty unit and gives nothing.
    const std::optional<double> factor = unitFactor(trimmed(text));
    if (!factor)
        return std::nullopt;
    return *number * *factor;
}

std::optional<std::int64_t> timeValue(std::string_view text)
{
    text = trimmed(text);
    int year = 0, month = 0, day = 0;
    // The year must be exactly four digits and be followed by something, so "2016" alone gives
    // nothing.
    if (!takeNumber(text, year, 4, 4) || text.empty())
        return std::nullopt;
    // The first separator read must be repeated, so "2016-12/05" fails.
    const char separator = text.front();
    if ((separator != '-' && separator != '/') || !takeChar(text, separator) || !takeNumber(text, month, 1, 2)
        || !takeChar(text, separator) || !takeNumber(text, day, 1, 2))
        return std::nullopt;
    namespace chrono = std::chrono;
    const chrono::year_month_day date{chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                                      chrono::day(static_cast<unsigned>(day))};
    // ok() rejects month 13, day 0 and dates such as 2016-02-30.
    if (!date.ok())
        return std::nullopt;
    // sys_days counts whole days since 1970-01-01 with no time zone applied.
    std::int64_t seconds = chrono::duration_cast<chrono::seconds>(chrono::sys_days(date).time_since_epoch()).count();
    if (text.empty())
        return seconds;
    // The time must follow at least one blank or tab, so "2016-12-05T13:20" gives nothing.
    if (!isBlank(text.front()))
        return std::nullopt;
    const std::optional<std::int64_t> timeOfDay = takeTimeOfDay(trimmed(text));
    if (!timeOfDay)
        return std::nullopt;
    return seconds + *timeOfDay;
}

struct ChineseCollator::Rules {
    std::unique_ptr<icu::Collator> collator;
};

ChineseCollator::ChineseCollator() : m_rules(std::make_unique<Rules>())
{
    UErrorCode status = U_ZERO_ERROR;
    m_rules->collator.reset(icu::Collator::createInstance(icu::Locale("zh"), status));
    // Numbers inside names go by their value, as in a file manager: "第2集" before "第10集".
    if (U_SUCCESS(status))
        m_rules->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Any failure, including one from setAttribute, leaves the collator null, so sortKey falls
    // back to the raw text.
    if (U_FAILURE(status))
        m_rules->collator.reset();
}

ChineseCollator::~ChineseCollator() = default;

std::string ChineseCollator::sortKey(std::string_view utf8) const
{
    if (!m_rules->collator)
        return std::string(utf8);
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // getSortKey returns the full length needed, including the trailing zero, even when the buffer
    // is too short. So a key longer than 64 bytes needs one resize and one retry: needed 100
    // resizes to 100, and the second call fits and is cut to 99. A result of 0 gives an empty key.
    std::string key(64, '\0');
    for (;;) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(key.data());
        const int32_t needed = m_rules->collator->getSortKey(text, bytes, static_cast<int32_t>(key.size()));
        if (needed <= static_cast<int32_t>(key.size())) {
            // The key ends with a zero byte, which plain byte order does not need.
            key.resize(needed > 0 ? static_cast<std::size_t>(needed - 1) : 0);
            return key;
        }
        key.resize(static_cast<std::size_t>(needed));
    }
}

}  // namespace tb::text

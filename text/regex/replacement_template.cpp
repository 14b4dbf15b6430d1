/*
 * Expands a replacement template into an output string for one match, using offset pairs into the
 * stored subject. append walks the template once and replaces each recognised "$" token. Numbered
 * groups are checked against the group count by groupDigits, and named groups against the name
 * list by appendNamed. Every value goes through appendRange, which skips unset or out-of-range
 * pairs.
 */
#include "text/regex/replacement_template.h"

#include <algorithm>

namespace tb::text {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t groupNumber(std::string_view digits)
{
    std::size_t number = 0;
    for (const char c : digits)
        number = number * 10 + static_cast<std::size_t>(c - '0');
    return number;
}

}  // namespace

void ReplacementTemplate::append(std::string& out, std::string_view replacement, const std::size_t* pairs) const
{
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        // A "$" that ends the template is copied as written.
        if (replacement[i] != '$' || i + 1 >= replacement.size()) {
            out += replacement[i];
            continue;
        }
        const char next = replacement[i + 1];
        if (next == '$') {
            out += '$';
        } else if (next == '&') {
            appendRange(out, pairs);
        } else if (next == '`') {
            out.append(m_subject.substr(0, pairs[0]));
        } else if (next == '\'') {
            // Clamped to the subject's size, so an end offset past the text appends nothing
            // instead of throwing.
            out.append(m_subject.substr(std::min<std::size_t>(pairs[1], m_subject.size())));
        } else if (const std::size_t digits = groupDigits(replacement, i + 1)) {
            appendRange(out, pairs + 2 * groupNumber(replacement.substr(i + 1, digits)));
            // The loop's own increment then steps past the last digit; continue skips the shared
            // step below.
            i += digits;
            continue;
        } else if (const std::size_t taken = next == '<' ? appendNamed(out, replacement, i + 1, pairs) : 0) {
            i += taken;
            continue;
        } else {
            // Only the "$" is emitted; the following character is handled on the next pass.
            out += '$';
            continue;
        }
        ++i;
    }
}

// How many digits at `at` name an existing group: 2, 1 or 0.
std::size_t ReplacementTemplate::groupDigits(std::string_view replacement, std::size_t at) const
{
    // at is always in range, since append checked that a character follows the "$".
    if (!isDigit(replacement[at]))
        return 0;
    if (at + 1 < replacement.size() && isDigit(replacement[at + 1])) {
        const std::size_t two = groupNumber(replacement.substr(at, 2));
        if (two >= 1 && two <= m_groups)
            return 2;
    }
    const std::size_t one = groupNumber(replacement.substr(at, 1));
    return one >= 1 && one <= m_groups ? 1 : 0;
}

void ReplacementTemplate::appendRange(std::string& out, const std::size_t* range) const
{
    if (range[0] <= range[1] && range[1] <= m_subject.size())
        out.append(m_subject.substr(range[0], range[1] - range[0]));
}

// "$<name>" stands for the named group's value (nothing for a name no group has), provided
// the pattern names any group and the ">" is there.
std::size_t ReplacementTemplate::appendNamed(std::string& out, std::string_view replacement, std::size_t at,
                                             const std::size_t* pairs) const
{
    const bool anyNamed = std::any_of(m_names.begin(), m_names.end(), [](const std::string& name) { return !name.empty(); });
    const std::size_t close = replacement.find('>', at);
    if (!anyNamed || close == std::string_view::npos)
        return 0;
    const std::string_view name = replacement.substr(at + 1, close - at - 1);
    // A name shared by several groups appends each of their values in turn.
    for (std::size_t group = 0; group < m_names.size(); ++group)
        if (m_names[group] == name)
            appendRange(out, pairs + 2 * (group + 1));
    // For "$<ab>", close is at + 3, so 4 is returned and the caller's index lands past ">".
    return close - at + 1;
}

}  // namespace tb::text

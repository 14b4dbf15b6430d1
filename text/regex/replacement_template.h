#pragma once
// The expansion of a replacement template for one match, by the script language's rules:
// $$, $&, $`, $', $n and $nn (two digits when that group exists, else one), and $<name> when
// the pattern names its groups; anything else after "$" stays as written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tb::text {

class ReplacementTemplate {
public:
    // `subject` is the text the offsets point into; `names` the group names by number - 1
    // (empty for an unnamed group), in the template's encoding.
    ReplacementTemplate(std::string_view subject, std::size_t groups, const std::vector<std::string>& names)
        : m_subject(subject), m_groups(groups), m_names(names)
    {
    }

    // Appends the template expanded for one match: `pairs` holds its (groups + 1) offset pairs,
    // an unset group's start being above its end.
    void append(std::string& out, std::string_view replacement, const std::size_t* pairs) const;

private:
    std::size_t groupDigits(std::string_view replacement, std::size_t at) const;
    void appendRange(std::string& out, const std::size_t* range) const;
    // How much of the template a "$<" at `at` takes: 0 when it stays as written.
    std::size_t appendNamed(std::string& out, std::string_view replacement, std::size_t at, const std::size_t* pairs) const;

    std::string_view m_subject;
    std::size_t m_groups;
    const std::vector<std::string>& m_names;
};

}  // namespace tb::text

#pragma once
// Runs one regular expression over one local text and gives its matches and groups by
// number from 1. Every failure yields 0 or the empty text, never an exception.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tb::text {

class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Options omitted: case ignored, multiline and global on. True when the pattern
    // compiled and ran (zero matches included).
    bool execute(std::string_view pattern, std::string_view subject,
                 std::optional<bool> caseSensitive = std::nullopt,
                 std::optional<bool> multiline = std::nullopt,
                 std::optional<bool> global = std::nullopt);
    std::string getPattern() const;
    std::string replace(std::string_view replacement) const;
    int matchCount() const;
    std::string matchText(int match, int* position = nullptr) const;
    std::string groupText(int match, int group, int* position = nullptr) const;
    int groupCount() const;

private:
    struct Run;
    std::unique_ptr<Run> m_run;  // the last execute's pattern, options, subject and matches
};

}  // namespace tb::text

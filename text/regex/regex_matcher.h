#pragma once
// Runs one regular expression over one local text and gives its matches and groups by
// number from 1. Every failure yields 0 or the empty text, never an exception.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/regex/time_limit.h"

namespace tb::text {

class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Options omitted: case ignored, multiline and global on. True when the pattern
    // compiled and ran (zero matches included).
    bool execute(std::string_view pattern, std::string_view subject, std::optional<bool> caseSensitive = std::nullopt,
                 std::optional<bool> multiline = std::nullopt, std::optional<bool> global = std::nullopt);
    std::string getPattern() const;
    std::string replace(std::string_view replacement) const;
    int matchCount() const;
    std::string matchText(int match, int* position = nullptr) const;
    std::string groupText(int match, int group, int* position = nullptr) const;
    // The text groupText gives, without a copy; valid until the next execute on this matcher.
    // Read once for every cell of a page, so the common case is answered here.
    std::string_view groupView(int match, int group) const
    {
        if (m_views.local && match >= 1 && static_cast<std::size_t>(match) <= m_views.matches && group >= 1
            && static_cast<std::size_t>(group) < m_views.pairsPerMatch) {
            const std::size_t* range =
                m_views.offsets + ((static_cast<std::size_t>(match) - 1) * m_views.pairsPerMatch + group) * 2;
            // A group that took no part has both offsets unset (the largest value).
            return range[0] <= range[1] && range[1] <= m_views.text.size() ? m_views.text.substr(range[0], range[1] - range[0])
                                                                           : std::string_view();
        }
        return convertedGroupView(match, group);
    }
    int groupCount() const;

    // A time by which later executes give up: the search stops, even inside one long try,
    // and the matches found before it stay readable. Nothing given: no limit.
    void setTimeLimit(std::optional<std::chrono::steady_clock::time_point> deadline);
    // The clock the time limit is read on: the steady clock unless one is given here. A test
    // gives a clock it moves itself, so that where a search stops never depends on how fast
    // the machine runs.
    void setClock(ClockReading clock);
    // Whether the last execute stopped because the time limit passed.
    bool timedOut() const;
    // Whether the last execute stopped before the end of its subject: the time limit passed,
    // or one try went past the engine's bounds on backtracking. Its matches are the ones
    // found before that point.
    bool stoppedEarly() const;

private:
    std::string_view convertedGroupView(int match, int group) const;

    // Where groupView finds the last execute's values when they are slices of the stored
    // local subject; `local` is false otherwise.
    struct Views {
        const std::size_t* offsets = nullptr;
        std::size_t matches = 0;
        std::size_t pairsPerMatch = 0;
        std::string_view text;
        bool local = false;
    };

    struct Run;
    std::unique_ptr<Run> m_run;  // the last execute's pattern, options, subject and matches
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    ClockReading m_clock;
    Views m_views;
};

}  // namespace tb::text

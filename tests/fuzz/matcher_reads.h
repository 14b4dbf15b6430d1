#pragma once
// Reads back everything one execute left in a matcher: every match and group with its
// position, out-of-range numbers, and a replacement template.

#include "fuzz_support.h"
#include "text/regex/regex_matcher.h"

#include <string_view>

inline void readEveryResult(const tb::text::RegexMatcher& matcher, std::string_view replacement)
{
    const int matches = matcher.matchCount();
    const int groups = matcher.groupCount();
    FUZZ_CHECK(matches >= 0 && groups >= 0);
    for (int match = 0; match <= matches + 1; ++match) {
        int position = 0;
        matcher.matchText(match, &position);
        FUZZ_CHECK(position >= -2);
        for (int group = -1; group <= groups + 1; ++group) {
            matcher.groupText(match, group, &position);
            FUZZ_CHECK(position >= -2);
        }
    }
    matcher.replace(replacement);
    matcher.getPattern();
}

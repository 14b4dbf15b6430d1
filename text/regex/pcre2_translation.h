#pragma once
// A parsed script-language pattern written out for PCRE2 (8-bit, UTF, newline ANYCRLF, no
// other options), so that PCRE2 finds what the script language finds over the matcher's
// subjects (text decoded from the local code page). Where PCRE2 has no construct of the same
// meaning the pattern is rewritten:
//  - "^" and "$" become look-arounds for the four line terminators (multiline) or the text's
//    ends; \s, \v, [^] and [] become explicit sets;
//  - with ignore-case, letters become sets of the units the language folds together, and
//    back references compare with PCRE2's folding (the same on every character of the local
//    code page, which a test checks);
//  - a repeat whose body can match the empty text, or holds groups that need not take part
//    in every pass, is written as a marked loop: an empty group records where each pass
//    began, a callout refuses a pass beyond the minimum that matched nothing, and the group
//    values are read as the language defines them (a group not set in the last pass of a
//    loop around it has no value). Back references to such groups choose their value the
//    same way through callouts.
// Known limits: a group inside a look-ahead inside such a loop, set exactly where the next
// pass begins, keeps its value where the language drops it; so does a group that only some
// branches of a look-behind in such a loop set.

#include "text/regex/ecma_syntax.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tb::text::ecma {

class Translation {
public:
    // The pattern for pcre2_compile; UTF-8.
    const std::string& pattern() const { return m_pattern; }
    int groups() const { return m_groups; }
    // Whether PCRE2's groups are the pattern's own, with nothing added or dropped, and no
    // callout: values need no mapping.
    bool direct() const { return m_direct; }
    bool hasCallouts() const { return !m_callouts.empty(); }

    // The pattern's (groups + 1) offset pairs from PCRE2's ovector after a match.
    void readGroups(const PCRE2_SIZE* ovector, std::size_t pairs, PCRE2_SIZE* out) const;
    // The callout function's answer for one callout: 0 to go on, 1 to fail here.
    int answerCallout(const pcre2_callout_block& block) const;

private:
    friend class Writer;

    // A PCRE2 group standing for one of the pattern's groups, inside a marked loop or not.
    struct Source {
        int group;
        int loop;  // index into m_loops, -1 outside any
        // The group whose start tells when the value was set: the group itself, or inside a
        // look-behind in a marked loop an empty group just before the look-behind (where
        // the match stood when the look-behind set it).
        int time;
    };
    // One marked loop as written: the passes up to the minimum, or the passes beyond it.
    struct Loop {
        int marker;     // PCRE2 group set at the start of each pass
        int enclosing;  // index of the marked loop around it, -1 for none
        int optional;   // for the passes up to the minimum: their passes beyond it, -1 for none
        int required;   // for the passes beyond the minimum: the passes up to it, -1 for none
    };
    struct Callout {
        bool emptyPass;  // refuse an empty pass of `loop`; else: is `source` of `group` its value
        int loop;
        int group;
        int source;
    };
    struct Offsets {
        const PCRE2_SIZE* ovector;
        std::size_t pairs;
        bool isSet(int group) const;
        PCRE2_SIZE start(int group) const { return ovector[2 * group]; }
    };

    bool inLastPass(const Offsets& offsets, PCRE2_SIZE at, int loop) const;
    bool loopRan(const Offsets& offsets, int loop) const;
    int currentSource(const Offsets& offsets, int group) const;

    std::string m_pattern;
    int m_groups = 0;
    bool m_direct = true;
    std::vector<std::vector<Source>> m_sources;  // by group number - 1
    std::vector<Loop> m_loops;
    std::vector<Callout> m_callouts;  // callout (?C{n}) is m_callouts[n]
};

// Nothing when the pattern holds a count PCRE2 cannot take (above 65535).
std::optional<Translation> translate(const Pattern& pattern, bool ignoreCase, bool multiline);

// Whether a repeat of the pattern needs a marked loop; such patterns are never matched over
// bytes.
bool needsMarkedLoops(const Node& node);

// The code units the language treats as the same letter as `unit` under ignore-case,
// `unit` included.
std::vector<char16_t> caseVariants(char16_t unit);

}  // namespace tb::text::ecma

#pragma once
// A matcher for patterns built like the page patterns, linear in the text where a
// backtracking engine is not. The shape: a literal prefix without line breaks, then a lazy
// run of "." (".*?", captured or not), then any sequence of literal characters (ASCII), single
// dots, further lazy runs and single characters repeated greedily (">*"), nothing else.
//
// It finds exactly what the script language finds, by the same backtracking order, with
// two shortcuts that change no result:
//  - a lazy run cannot pass a line break, so whether the rest of the pattern can follow a run
//    that starts at a position only gets harder further along the same line: once a run
//    failed from a position, it fails from every later one on that line (each run remembers);
//  - a try that failed at a prefix fails at every later prefix on the same line (the first
//    run could have swallowed the difference), so the search moves on to the next line.
// So every run scans each stretch of a line at most once, and a page of one endless line
// costs one pass instead of one pass per start.

#include "text/regex/ecma_syntax.h"
#include "text/regex/time_limit.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tb::text {

// An allocator whose vectors grow without writing the new elements: match offsets are
// written right after, and zeroing them first costs a pass of its own.
template <typename T>
struct UnwrittenGrowth : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnwrittenGrowth<U>;
    };
    UnwrittenGrowth() = default;
    template <typename U>
    UnwrittenGrowth(const UnwrittenGrowth<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* at, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }
};

// Byte offsets of matches: per match, (groups + 1) pairs.
using MatchOffsets = std::vector<std::size_t, UnwrittenGrowth<std::size_t>>;

class LinePattern {
public:
    // Nothing when the pattern does not have the shape.
    static std::optional<LinePattern> from(const ecma::Pattern& pattern, bool ignoreCase);

    enum class Encoding { Gbk, Utf8 };  // GBK text must hold only whole characters

    // Appends (groups + 1) byte-offset pairs per match (an unset group as two PCRE2-style
    // unset values, ~0), left to right, each search resuming where the last match ended; only
    // the first match unless `global`. False when the time limit passed first (the matches
    // found stay appended); no limit given: none.
    bool findAll(std::string_view text, Encoding encoding, bool global, MatchOffsets& offsets, const TimeLimit* limit) const;

    int groups() const { return m_groups; }

private:
    friend class LineSearch;

    struct Item {
        enum class Kind { Text, Dot, Star, Run } kind;
        std::string text;        // Text: the bytes, letters lower-cased when case is ignored, then
                                 // zero bytes up to sixteen
        std::string caseBits;    // Text: 0x20 where a letter's case is ignored, else 0; as long
        std::size_t length = 0;  // Text: the bytes before the padding
        unsigned char byte = 0;  // Star: the repeated byte
        int group = 0;           // Run: the group it fills, 0 for none
        // Run: what follows it, which decides where it may end. Text: where that text
        // stands; DotText: one character before a text; Any: anywhere; End: right away.
        enum class Follow { End, Text, DotText, Any } follow = Follow::Any;
        // Text and DotText: the first byte of that text and the one at `probe` (the third
        // when there is one, else the second; 0 when the text has one byte), each with its
        // case bit: where both stand, the text may.
        unsigned char first = 0, second = 0, firstCase = 0, secondCase = 0;
        std::size_t probe = 0;
    };

    void describeRunEnds();
    void padTexts();

    Item m_prefix;              // a Text item
    std::vector<Item> m_items;  // after the prefix; the first is a Run
    bool m_ignoreCase = false;
    int m_groups = 0;
};

}  // namespace tb::text

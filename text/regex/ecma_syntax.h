#pragma once
// The syntax of the script-language regular expressions the matcher's patterns are written
// in (the web browsers' dialect, without the unicode flag): a pattern parsed into a tree, or
// nothing when the language would reject it. Characters are UTF-16 code units, as the
// language counts them; the local code page holds only characters of the basic plane.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::text::ecma {

enum class NodeKind {
    Empty,
    Character,     // one code unit
    Class,         // a set of code units, possibly negated
    Dot,           // any code unit but a line terminator
    LineStart,     // ^
    LineEnd,       // $
    WordBoundary,  // \b, or \B when negated
    Group,         // (...) with a number, (?:...) with 0
    Look,          // (?=...) (?!...) (?<=...) (?<!...)
    Backreference,
    Alternation,
    Sequence,
    Repeat,
};

struct CodeRange {
    char16_t first;
    char16_t last;
    bool operator==(const CodeRange&) const = default;
};

inline constexpr int kUnbounded = -1;

struct Node {
    NodeKind kind = NodeKind::Empty;
    char16_t character = 0;         // Character
    std::vector<CodeRange> ranges;  // Class: sorted, disjoint, not adjacent
    bool negated = false;           // Class, WordBoundary (\B), Look (?! and (?<!
    bool behind = false;            // Look
    int group = 0;                  // Group (0: not capturing), Backreference
    int min = 0;                    // Repeat
    int max = 0;                    // Repeat, kUnbounded for no upper bound
    bool greedy = true;             // Repeat
    std::vector<Node> children;     // Group, Look, Repeat: one; Alternation, Sequence: any
};

struct Pattern {
    Node root;
    int groups = 0;                       // capturing groups
    std::vector<std::string> groupNames;  // UTF-8, by group number - 1; empty when unnamed
};

// Parses a pattern given as UTF-16 code units.
std::optional<Pattern> parse(std::u16string_view pattern);
// UTF-8 text (as the converters make it) as UTF-16 code units.
std::u16string unitsOfUtf8(std::string_view utf8);

// Code-unit sets shared by the translations.
std::vector<CodeRange> whitespaceRanges();  // \s
std::vector<CodeRange> wordRanges();        // \w
std::vector<CodeRange> digitRanges();       // \d
std::vector<CodeRange> complementOf(const std::vector<CodeRange>& ranges);
// Sorted, with overlapping and adjacent ranges joined.
std::vector<CodeRange> normalized(std::vector<CodeRange> ranges);
bool contains(const std::vector<CodeRange>& ranges, char16_t unit);

// Whether the node may match the empty text.
bool canMatchEmpty(const Node& node);

}  // namespace tb::text::ecma

/*
 * Parses pattern text given as UTF-16 code units into a tree of Node values, or nothing when the
 * text breaks the grammar. The work is done by a recursive-descent Parser in two passes.
 * scanGroups first counts capturing groups and records group names, so that \N and \k can be
 * decided before their group is reached. The parse then runs disjunction, alternative, term, atom
 * and quantified over a single cursor, and any failure is kept in a flag that makes run return
 * nullopt. The free functions supply the code-unit sets for \d, \s and \w, their complements,
 * sorting and merging of ranges, binary-search membership, a test for whether a node can match
 * empty text, and UTF-8 to UTF-16 conversion.
 */
#include "text/regex/ecma_syntax.h"

#include <algorithm>
#include <limits>

namespace tb::text::ecma {
namespace {

// Counts beyond this are kept at this value: a repeat that large cannot be told apart from
// an unbounded one on any text the program handles.
constexpr long kLargestCount = std::numeric_limits<int>::max() / 2;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isOctalDigit(char16_t c) { return c >= u'0' && c <= u'7'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Accepts either case and returns -1 for a non-hex unit, which hexEscape takes as the end of the
// digits.
int hexValue(char16_t c)
{
    if (isDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Every unit from 0x80 up counts as a name character, surrogates included.
bool isNameStart(char16_t c) { return isAsciiLetter(c) || c == u'_' || c == u'$' || c >= 0x80; }
bool isNamePart(char16_t c) { return isNameStart(c) || isDigit(c); }

// Each code unit is encoded on its own into one to three bytes, so a surrogate pair becomes two
// three-byte sequences. For example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
std::string toUtf8(std::u16string_view units)
{
    std::string out;
    for (const char16_t unit : units) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// Only the kind is set; every other field keeps Node's default.
Node leaf(NodeKind kind)
{
    Node node;
    node.kind = kind;
    return node;
}

Node characterNode(char16_t character)
{
    Node node = leaf(NodeKind::Character);
    node.character = character;
    return node;
}

// Normalizing here keeps Node's invariant for classes (sorted, disjoint, not adjacent), which
// contains needs for its binary search.
Node classNode(std::vector<CodeRange> ranges, bool negated)
{
    Node node = leaf(NodeKind::Class);
    node.ranges = normalized(std::move(ranges));
    node.negated = negated;
    return node;
}

// What one escape or class atom stands for: a single code unit or a set.
struct ClassAtom {
    bool isSet = false;
    char16_t unit = 0;
    std::vector<CodeRange> set;
};

// m_at is the one cursor over m_text. m_failed never resets, so each step checks it and returns
// early rather than throwing. A failed parse may leave partly built nodes, but run discards them.
class Parser {
public:
    explicit Parser(std::u16string_view pattern) : m_text(pattern) {}

    // scanGroups has to come first because atomEscape reads m_groupTotal and m_hasNames. Leftover
    // text also fails: for "a)", alternative stops at ")", leaving m_at at 1 while the size is 2.
    std::optional<Pattern> run()
    {
        scanGroups();
        if (m_failed)
            return std::nullopt;
        Pattern pattern;
        pattern.root = disjunction();
        if (m_failed || m_at != m_text.size())
            return std::nullopt;
        pattern.groups = m_groupTotal;
        for (const std::u16string& name : m_names)
            pattern.groupNames.push_back(toUtf8(name));
        return pattern;
    }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    // Past the end this returns 0, so a test for a particular character simply fails there. A real
    // zero unit in the pattern can be told apart from the end only by atEnd or has.
    char16_t peek(std::size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : 0; }
    bool has(std::size_t ahead) const { return m_at + ahead < m_text.size(); }
    void fail() { m_failed = true; }

    // A first pass for what the grammar needs to know ahead: how many capturing groups the
    // whole pattern has (a \N beyond that is an octal escape) and whether any is named (\k
    // is then a reference). Group names are checked for duplicates here too.
    void scanGroups()
    {
        bool inClass = false;
        for (std::size_t at = 0; at < m_text.size(); ++at) {
            const char16_t c = m_text[at];
            // A backslash skips the unit after it, so "\(" and "\[" neither open a group nor start
            // a class.
            if (c == u'\\') {
                ++at;
            } else if (inClass) {
                // Inside a class only "]" matters, so a "(" there is not counted as a group.
                inClass = c != u']';
            } else if (c == u'[') {
                inClass = true;
            } else if (c == u'(') {
                // Only "(?<" that is not followed by "=" or "!" is counted. The other "(?" forms,
                // non-capturing groups and look-arounds, take no number.
                if (at + 1 < m_text.size() && m_text[at + 1] == u'?') {
                    if (at + 2 < m_text.size() && m_text[at + 2] == u'<' && at + 3 < m_text.size() && m_text[at + 3] != u'='
                        && m_text[at + 3] != u'!') {
                        ++m_groupTotal;
                        std::size_t end = at + 3;
                        // The name runs to the next ">" or to the end of the text. Its characters
                        // are checked only in the second pass, by groupName.
                        while (end < m_text.size() && m_text[end] != u'>')
                            ++end;
                        const std::u16string name(m_text.substr(at + 3, end - at - 3));
                        // The name is checked against the names scanned so far, so it is the
                        // second of two equal names that fails.
                        if (groupNamed(name) != 0)
                            fail();
                        m_hasNames = true;
                        m_scannedNames.emplace_back(name, m_groupTotal);
                    }
                } else {
                    ++m_groupTotal;
                }
            }
        }
    }

    // The number of the group of that name; 0 when there is none.
    int groupNamed(const std::u16string& name) const
    {
        for (const auto& [scanned, number] : m_scannedNames)
            if (scanned == name)
                return number;
        return 0;
    }

    // A lone alternative comes back unwrapped. A trailing "|", as in "a|", adds an Empty child.
    // The ")" that ends a group is left for groupBody to consume.
    Node disjunction()
    {
        Node first = alternative();
        if (peek() != u'|' || m_failed)
            return first;
        Node node = leaf(NodeKind::Alternation);
        node.children.push_back(std::move(first));
        while (!m_failed && !atEnd() && peek() == u'|') {
            ++m_at;
            node.children.push_back(alternative());
        }
        return node;
    }

    // Stops at "|" or ")" without consuming it. A single term comes back on its own and no terms
    // give Empty, so "()" becomes a Group whose child is Empty.
    Node alternative()
    {
        Node node = leaf(NodeKind::Sequence);
        while (!m_failed && !atEnd() && peek() != u'|' && peek() != u')')
            node.children.push_back(term());
        if (node.children.size() == 1)
            return std::move(node.children.front());
        if (node.children.empty())
            return leaf(NodeKind::Empty);
        return node;
    }

    Node term()
    {
        // Assertions are returned from here without reaching quantified, so a quantifier after "^"
        // or "\b" is handed to atom, which fails on it.
        const char16_t c = peek();
        if (c == u'^' || c == u'$') {
            ++m_at;
            return leaf(c == u'^' ? NodeKind::LineStart : NodeKind::LineEnd);
        }
        if (c == u'\\' && (peek(1) == u'b' || peek(1) == u'B')) {
            Node node = leaf(NodeKind::WordBoundary);
            node.negated = peek(1) == u'B';
            m_at += 2;
            return node;
        }
        if (c == u'(' && peek(1) == u'?' && peek(2) == u'<' && (peek(3) == u'=' || peek(3) == u'!')) {
            // A look-behind takes no quantifier.
            m_at += 4;
            Node node = leaf(NodeKind::Look);
            node.behind = true;
            // The unit just consumed is the fourth one, either "=" or "!".
            node.negated = m_text[m_at - 1] == u'!';
            node.children.push_back(groupBody());
            return node;
        }
        // A look-ahead comes through atom and group and may therefore be quantified. A look-behind
        // never gets here.
        Node atom = this->atom();
        if (m_failed)
            return atom;
        return quantified(std::move(atom));
    }

    // Consumes the closing ")" as well. A missing one fails.
    Node groupBody()
    {
        Node body = disjunction();
        if (peek() != u')' || atEnd())
            fail();
        else
            ++m_at;
        return body;
    }

    Node atom()
    {
        const char16_t c = peek();
        switch (c) {
        case u'.': ++m_at; return leaf(NodeKind::Dot);
        case u'[': ++m_at; return characterClass();
        case u'(': ++m_at; return group();
        case u'\\': ++m_at; return atomEscape();
        case u'*':
        case u'+':
        case u'?':
        case u')': fail(); return {};
        case u'{':
            // A "{" that does not begin a full {n}, {n,} or {n,m} is an ordinary character, so
            // "a{" and "{x}" are matched literally while "{2}" at this point fails.
            if (bracedQuantifierAt(m_at)) {  // a quantifier with nothing to repeat
                fail();
                return {};
            }
            break;
        default: break;
        }
        ++m_at;
        return characterNode(c);
    }

    // Groups are numbered by their opening parenthesis, before the body is read. This is the same
    // order in which scanGroups counts them, so the numbers agree with m_scannedNames.
    Node group()
    {
        Node node = leaf(NodeKind::Group);
        if (atEnd()) {
            fail();
            return node;
        }
        if (peek() == u'?') {
            const char16_t kind = peek(1);
            if (kind == u':') {
                m_at += 2;
            } else if (kind == u'=' || kind == u'!') {
                m_at += 2;
                node.kind = NodeKind::Look;
                node.negated = kind == u'!';
            } else if (kind == u'<') {
                m_at += 2;
                node.group = ++m_groupsSeen;
                const std::u16string name = groupName();
                if (m_failed)
                    return node;
                // Because a group takes its number before its body, each number is one more than
                // the current size of m_names. The resize therefore adds exactly this group's
                // slot, and the slots of unnamed groups stay empty.
                m_names.resize(static_cast<std::size_t>(node.group));
                m_names.back() = name;
            } else {
                fail();
                return node;
            }
        } else {
            node.group = ++m_groupsSeen;
            m_names.resize(static_cast<std::size_t>(node.group));
        }
        node.children.push_back(groupBody());
        return node;
    }

    // A group name up to its closing ">": letters, digits, "_" and "$", not starting with a digit.
    std::u16string groupName()
    {
        std::u16string name;
        while (!atEnd() && peek() != u'>') {
            const char16_t c = peek();
            if (name.empty() ? !isNameStart(c) : !isNamePart(c)) {
                fail();
                return name;
            }
            name += c;
            ++m_at;
        }
        if (atEnd() || name.empty())
            fail();
        else
            ++m_at;
        return name;
    }

    // Whether the text at `at` is {n}, {n,} or {n,m}.
    bool bracedQuantifierAt(std::size_t at) const
    {
        if (at >= m_text.size() || m_text[at] != u'{')
            return false;
        std::size_t end = at + 1;
        const std::size_t digitsStart = end;
        while (end < m_text.size() && isDigit(m_text[end]))
            ++end;
        if (end == digitsStart)
            return false;
        if (end < m_text.size() && m_text[end] == u',') {
            ++end;
            while (end < m_text.size() && isDigit(m_text[end]))
                ++end;
        }
        return end < m_text.size() && m_text[end] == u'}';
    }

    long readNumber()
    {
        long value = 0;
        while (!atEnd() && isDigit(peek())) {
            // Each step is capped at kLargestCount, so a huge count becomes that bound.
            value = std::min(kLargestCount, value * 10 + (peek() - u'0'));
            ++m_at;
        }
        return value;
    }

    // For example, "a{2,5}?" gives a Repeat with min 2, max 5 and greedy false, and "{3,1}" fails.
    // A "{" that is not a quantifier leaves the atom as it is, and the "{" is then read as the
    // next atom.
    Node quantified(Node atom)
    {
        long min = 0;
        long max = 0;
        switch (peek()) {
        case u'*': min = 0, max = kUnbounded, ++m_at; break;
        case u'+': min = 1, max = kUnbounded, ++m_at; break;
        case u'?': min = 0, max = 1, ++m_at; break;
        case u'{':
            if (!bracedQuantifierAt(m_at))
                return atom;
            ++m_at;
            min = readNumber();
            max = min;
            if (peek() == u',') {
                ++m_at;
                max = isDigit(peek()) ? readNumber() : kUnbounded;
            }
            // bracedQuantifierAt has already shown that the "}" is here.
            ++m_at;  // the closing brace
            if (max != kUnbounded && max < min) {
                fail();
                return atom;
            }
            break;
        default: return atom;
        }
        if (atom.kind == NodeKind::Look && atom.behind) {
            fail();
            return atom;
        }
        Node node = leaf(NodeKind::Repeat);
        // Counts are at most kLargestCount, so they fit in an int. kUnbounded passes through
        // unchanged.
        node.min = static_cast<int>(min);
        node.max = static_cast<int>(max);
        if (peek() == u'?') {
            node.greedy = false;
            ++m_at;
        }
        node.children.push_back(std::move(atom));
        return node;
    }

    // After a backslash outside a class.
    Node atomEscape()
    {
        if (atEnd()) {
            fail();
            return {};
        }
        const char16_t c = peek();
        // The digits form a reference only when the number does not exceed the group count from
        // the first pass, so "\1(a)" is valid. With one group, "\12" rewinds and is read as an
        // octal escape: 1*8+2 = 10, which is a line feed.
        if (c >= u'1' && c <= u'9') {
            const std::size_t start = m_at;
            const long number = readNumber();
            if (number <= m_groupTotal) {
                Node node = leaf(NodeKind::Backreference);
                node.group = static_cast<int>(number);
                return node;
            }
            m_at = start;  // not a reference: an octal escape or the digit itself
        }
        // Without named groups, "\k" falls through to characterEscape and stands for the letter k.
        if (c == u'k' && m_hasNames) {
            ++m_at;
            if (peek() != u'<') {
                fail();
                return {};
            }
            ++m_at;
            const std::u16string name = groupName();
            Node node = leaf(NodeKind::Backreference);
            node.group = groupNamed(name);
            if (node.group == 0)
                fail();
            return node;
        }
        const ClassAtom escaped = characterEscape(false);
        if (m_failed)
            return {};
        if (escaped.isSet)
            return classNode(escaped.set, false);
        return characterNode(escaped.unit);
    }

    // After a backslash, an escape that stands for characters (inside a class when
    // `inClass`); the position is past the backslash.
    ClassAtom characterEscape(bool inClass)
    {
        ClassAtom atom;
        const char16_t c = peek();
        ++m_at;
        switch (c) {
        case u'd': atom.isSet = true, atom.set = digitRanges(); return atom;
        case u'D': atom.isSet = true, atom.set = complementOf(digitRanges()); return atom;
        case u's': atom.isSet = true, atom.set = whitespaceRanges(); return atom;
        case u'S': atom.isSet = true, atom.set = complementOf(whitespaceRanges()); return atom;
        case u'w': atom.isSet = true, atom.set = wordRanges(); return atom;
        case u'W': atom.isSet = true, atom.set = complementOf(wordRanges()); return atom;
        case u'f': atom.unit = u'\f'; return atom;
        case u'n': atom.unit = u'\n'; return atom;
        case u'r': atom.unit = u'\r'; return atom;
        case u't': atom.unit = u'\t'; return atom;
        case u'v': atom.unit = u'\v'; return atom;
        case u'c': {
            const char16_t letter = peek();
            if (!atEnd() && (isAsciiLetter(letter) || (inClass && (isDigit(letter) || letter == u'_')))) {
                ++m_at;
                // For example, "\cJ" is 74 % 32 = 10. Inside a class "\c1" is 49 % 32 = 17.
                atom.unit = static_cast<char16_t>(letter % 32);
            } else {
                // "\c" without a letter: the backslash stands for itself and the "c" is read
                // as what follows it.
                --m_at;
                atom.unit = u'\\';
            }
            return atom;
        }
        case u'x': return hexEscape(2, c);
        case u'u': return hexEscape(4, c);
        default: break;
        }
        if (isOctalDigit(c)) {
            // \0 and the legacy octal escapes: up to three digits, at most 0377.
            int value = c - u'0';
            if (isOctalDigit(peek())) {
                value = value * 8 + (peek() - u'0');
                ++m_at;
                // A third digit is taken only after a lead of 0 to 3, which keeps the value at or
                // below 0377. "\400" is therefore 4*8+0 = 32, followed by a literal "0".
                if (c <= u'3' && isOctalDigit(peek())) {
                    value = value * 8 + (peek() - u'0');
                    ++m_at;
                }
            }
            atom.unit = static_cast<char16_t>(value);
            return atom;
        }
        // Outside a class, term has already taken \b as a word boundary. Inside a class it is the
        // backspace character.
        if (inClass && c == u'b') {
            atom.unit = u'\b';
            return atom;
        }
        if (c == u'k' && m_hasNames && !inClass) {
            fail();
            return atom;
        }
        atom.unit = c;  // any other character stands for itself
        return atom;
    }

    // \xHH or \uHHHH; without the digits, the letter itself.
    ClassAtom hexEscape(std::size_t digits, char16_t letter)
    {
        ClassAtom atom;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const int digit = hexValue(peek(i));
            if (!has(i) || digit < 0) {
                atom.unit = letter;
                return atom;
            }
            value = value * 16 + digit;
        }
        m_at += digits;
        atom.unit = static_cast<char16_t>(value);
        return atom;
    }

    // A backslash goes to characterEscape in class mode, where \b is a backspace and \d, \s and \w
    // yield sets. Any other unit is taken literally.
    ClassAtom classAtom()
    {
        const char16_t c = peek();
        if (c == u'\\' && has(1)) {
            ++m_at;
            return characterEscape(true);
        }
        ++m_at;
        ClassAtom atom;
        atom.unit = c;
        return atom;
    }

    // After "[".
    Node characterClass()
    {
        const bool negated = peek() == u'^';
        if (negated)
            ++m_at;
        std::vector<CodeRange> ranges;
        while (!m_failed && !atEnd() && peek() != u']') {
            if (peek() == u'\\' && !has(1)) {
                fail();
                break;
            }
            const ClassAtom first = classAtom();
            if (m_failed)
                break;
            // A dash is literal when it comes just before "]" or at the end of the text, so "[a-]"
            // holds "a" and "-".
            if (peek() != u'-' || !has(1) || peek(1) == u']') {
                addAtom(ranges, first);
                continue;
            }
            ++m_at;  // the dash
            const ClassAtom last = classAtom();
            if (m_failed)
                break;
            // For example, "[\d-z]" holds the digits, "-" and "z".
            if (first.isSet || last.isSet) {
                // A range with a class escape at either end is both ends and the dash.
                addAtom(ranges, first);
                ranges.push_back({u'-', u'-'});
                addAtom(ranges, last);
                continue;
            }
            // A reversed range such as "[z-a]" fails.
            if (last.unit < first.unit) {
                fail();
                break;
            }
            ranges.push_back({first.unit, last.unit});
        }
        // An unterminated class fails. The node is still returned, but run discards it because
        // m_failed is set.
        if (atEnd())
            fail();
        else
            ++m_at;
        return classNode(std::move(ranges), negated);
    }

    // Ranges gathered here may overlap or come out of order. classNode normalizes them afterwards.
    static void addAtom(std::vector<CodeRange>& ranges, const ClassAtom& atom)
    {
        if (atom.isSet)
            ranges.insert(ranges.end(), atom.set.begin(), atom.set.end());
        else
            ranges.push_back({atom.unit, atom.unit});
    }

    std::u16string_view m_text;
    std::size_t m_at = 0;
    bool m_failed = false;
    // Set by the first pass. m_groupsSeen is the running count of the second pass.
    int m_groupTotal = 0;
    int m_groupsSeen = 0;
    bool m_hasNames = false;
    // Every group name with its number, from the first pass; references may come before
    // the group they name.
    std::vector<std::pair<std::u16string, int>> m_scannedNames;
    std::vector<std::u16string> m_names;  // by group number - 1, from the parse itself
};

}  // namespace

std::vector<CodeRange> whitespaceRanges()
{
    // The first range, tab to carriage return, covers tab, line feed, vertical tab, form feed and
    // carriage return.
    return {{u'\t', u'\r'},   {u' ', u' '},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
            {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
}

std::vector<CodeRange> wordRanges() { return {{u'0', u'9'}, {u'A', u'Z'}, {u'_', u'_'}, {u'a', u'z'}}; }

std::vector<CodeRange> digitRanges() { return {{u'0', u'9'}}; }

// next is a char32_t, so last + 1 after 0xFFFF does not wrap and the final gap is then skipped.
// For example, the digits {0x30, 0x39} give {0, 0x2F} and {0x3A, 0xFFFF}.
std::vector<CodeRange> complementOf(const std::vector<CodeRange>& ranges)
{
    std::vector<CodeRange> out;
    char32_t next = 0;
    for (const CodeRange range : normalized(ranges)) {
        if (range.first > next)
            out.push_back({static_cast<char16_t>(next), static_cast<char16_t>(range.first - 1)});
        next = static_cast<char32_t>(range.last) + 1;
    }
    if (next <= 0xFFFF)
        out.push_back({static_cast<char16_t>(next), 0xFFFF});
    return out;
}

std::vector<CodeRange> normalized(std::vector<CodeRange> ranges)
{
    // Sorting by first is enough, because overlaps are resolved by the merge below.
    std::sort(ranges.begin(), ranges.end(), [](CodeRange a, CodeRange b) { return a.first < b.first; });
    std::vector<CodeRange> out;
    for (const CodeRange range : ranges) {
        // The char16_t is promoted to int before the + 1, so 0xFFFF does not wrap. Ranges that
        // merely touch are joined as well, so {a, c} and {d, f} become {a, f}.
        if (!out.empty() && range.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, range.last);
        else
            out.push_back(range);
    }
    return out;
}

std::u16string unitsOfUtf8(std::string_view utf8)
{
    std::u16string units;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The sequence length comes from the lead byte alone, and the mask keeps the lead's
        // payload bits: 0x1F, 0x0F or 0x07. For "é" (C3 A9) this gives (0xC3 & 0x1F) << 6 | 0x29 =
        // 0xE9. A sequence cut off by the end of the text uses only the bytes present.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i)
            code = code << 6 | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
        // Code points above the basic plane become a surrogate pair. For U+1F600, 0xF600 >> 10 =
        // 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        at += length;
    }
    return units;
}

// The ranges must be normalized. upper_bound finds the first range starting above the unit, so the
// range before it is the only one that can hold the unit. With {0-9} and {A-Z}, "B" is found in
// {A-Z}, while ":" lands after {0-9} and is outside it.
bool contains(const std::vector<CodeRange>& ranges, char16_t unit)
{
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), unit, [](char16_t value, CodeRange range) { return value < range.first; });
    return after != ranges.begin() && std::prev(after)->last >= unit;
}

bool canMatchEmpty(const Node& node)
{
    switch (node.kind) {
    case NodeKind::Character:
    case NodeKind::Class:
    case NodeKind::Dot: return false;
    case NodeKind::Group: return canMatchEmpty(node.children.front());
    // A repeat with min 0 can match empty whatever its body is.
    case NodeKind::Repeat: return node.min == 0 || canMatchEmpty(node.children.front());
    case NodeKind::Alternation:
        return std::any_of(node.children.begin(), node.children.end(), [](const Node& child) { return canMatchEmpty(child); });
    case NodeKind::Sequence:
        return std::all_of(node.children.begin(), node.children.end(), [](const Node& child) { return canMatchEmpty(child); });
    // Backreferences are counted as possibly empty, since their group may have matched nothing.
    default: return true;  // empty, assertions, look-arounds, back references
    }
}

// The Parser holds only a view of the text, which needs to live only for the length of this call.
std::optional<Pattern> parse(std::u16string_view pattern)
{
    Parser parser(pattern);
    return parser.run();
}

}  // namespace tb::text::ecma

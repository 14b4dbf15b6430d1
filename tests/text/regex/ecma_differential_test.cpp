// The matcher against node's RegExp, the reference for the script language the patterns are
// written in: generated patterns (from a fixed seed) over generated subjects, and a table of
// cases where PCRE2's own rules part from the language's, each run down both of the
// matcher's paths and compared with node's matches, groups and replacements. node runs once,
// over all cases (tests/text/ecma_reference.js).
//
// Allowed differences, each a documented limit of the matcher: a look-behind whose branches
// have no fixed length (PCRE2 cannot run it; the matcher reports the pattern as failed), and
// a run that went past the bounds on backtracking (node has none), whose matches must be the
// first ones node finds.

#include "catalogue/page_patterns.h"
#include "text/charset.h"
#include "text/regex/ecma_syntax.h"
#include "text/regex/regex_matcher.h"
#include "text/regex/regex_matcher_internal.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tb::text {
namespace {

using internal::LimitMatchPath;
using internal::MatchPath;

// TB_ECMA_SEED and TB_ECMA_CASES change both for a longer hunt by hand.
constexpr unsigned kSeed = 20240614;
// Generated cases are counted on top of the fixed ones, and the loop keeps drawing until this many
// pass the code-page filter.
constexpr int kGeneratedCases = 5000;

unsigned long fromEnvironment(const char* name, unsigned long fallback)
{
    const char* value = std::getenv(name);
    // An unset or empty variable gives the fallback; strtoul reads leading digits and gives 0 when
    // there are none, so a non-numeric TB_ECMA_CASES asks for no generated cases.
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// Unset options stay nullopt and are passed to the matcher as they are; flagsOf reads nullopt as
// global, case-insensitive and multiline for node.
struct Case {
    std::string pattern;  // UTF-8
    std::string subject;  // UTF-8, every character in the local code page
    std::optional<bool> caseSensitive, multiline, global;
    // Replacement templates; each one adds a single hex word to the end of a result line.
    std::vector<std::string> replacements;
};

std::string flagsOf(const Case& c)
{
    std::string flags;
    // Example: caseSensitive true, multiline false and global nullopt give the flags "g".
    if (c.global.value_or(true))
        flags += 'g';
    if (!c.caseSensitive.value_or(false))
        flags += 'i';
    if (c.multiline.value_or(true))
        flags += 'm';
    return flags;
}

// Lowercase hex with two digits per byte, so a value never holds a space and a line splits cleanly
// into words; "é" gives c3a9. Empty text is ".", the same word comparable makes of node's "-".
std::string hexOf(const std::string& utf8)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (utf8.empty())
        return ".";
    std::string out;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

std::string json(const std::string& utf8)
{
    std::string out = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// For messages: the text with control characters and backslashes escaped.
std::string shown(const std::string& utf8)
{
    std::string out;
    for (const char c : utf8) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else
            out += c;
    }
    return out;
}

// node's answer for every case, one line each.
std::vector<std::string> referenceResults(const std::vector<Case>& cases)
{
    char path[] = "/tmp/tb-ecma-cases-XXXXXX";
    // mkstemp fills in the six X's with a unique name and creates the file; the descriptor is
    // closed at once and the file is reopened by name.
    const int descriptor = mkstemp(path);
    // With no file there are no lines, and the size check in the test reports it.
    if (descriptor < 0)
        return {};
    close(descriptor);
    {
        // The ofstream lives in its own block, so it is flushed and closed before node reads the
        // file.
        std::ofstream file(path, std::ios::binary);
        for (const Case& c : cases) {
            // One JSON object per line, in case order; node answers one line per case in the same
            // order.
            file << "{\"pattern\":" << json(c.pattern) << ",\"subject\":" << json(c.subject) << ",\"flags\":\"" << flagsOf(c)
                 << "\",\"replacements\":[";
            for (std::size_t i = 0; i < c.replacements.size(); ++i)
                file << (i ? "," : "") << json(c.replacements[i]);
            file << "]}\n";
        }
    }
    // The script path and the temporary name are quoted for the shell, and the cases reach node on
    // standard input.
    const std::string command = std::string("node '") + ECMA_REFERENCE_SCRIPT + "' < '" + path + "'";
    std::vector<std::string> lines;
    if (FILE* output = popen(command.c_str(), "r")) {
        std::string line;
        // Read byte by byte and split on newline; only text that ends in a newline becomes a line.
        for (int c = std::fgetc(output); c != EOF; c = std::fgetc(output)) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        pclose(output);
    }
    // The temporary file is removed whether or not node ran.
    std::remove(path);
    return lines;
}

// The same words as node's answer, from the matcher; match indexes, which the matcher does
// not give, are read from node's line (the replacements check them: every case's first
// template marks each match where it stands).
struct Outcome {
    std::string result;
    MatchPath path = MatchPath::Decoded;
    bool stoppedEarly = false;
};

// Runs the matcher with its path forced and builds a line in node's format: ok, the match count,
// the group count, then for each match its index, its text and each group in hex, then one hex
// word per replacement.
Outcome ourResult(const Case& c, MatchPath path, const std::string& reference)
{
    // Held until return, so the forced path covers both execute and the replace calls below.
    const LimitMatchPath limit(path);
    RegexMatcher matcher;
    // Pattern and subject go to the matcher in the local code page; its texts come back through
    // localToUtf8, so both sides compare UTF-8 bytes.
    const bool ran = matcher.execute(utf8ToLocal(c.pattern), utf8ToLocal(c.subject), c.caseSensitive, c.multiline, c.global);
    // lastMatchPath gives the path the run reports having taken; the test counts and prints that
    // one, not the one it asked for.
    Outcome outcome{"", internal::lastMatchPath(), matcher.stoppedEarly()};
    if (!ran) {
        outcome.result = "error";
        return outcome;
    }
    // Only the indexes are taken from node's line: after ok, the count and the group count, each
    // match is its index followed by groups + 1 values (match text and groups), which are skipped.
    std::istringstream words(reference);
    std::string word;
    std::vector<std::string> indexes;
    if (words >> word && word == "ok") {
        int count = 0, groups = 0;
        words >> count >> groups;
        for (int match = 0; match < count; ++match) {
            std::string index;
            words >> index;
            indexes.push_back(index);
            for (int value = 0; value <= groups; ++value)
                words >> word;
        }
    }
    std::string out = "ok " + std::to_string(matcher.matchCount()) + " " + std::to_string(matcher.groupCount());
    for (int match = 1; match <= matcher.matchCount(); ++match) {
        // A match beyond node's count gets "?", so a different count shows up as a mismatch
        // instead of a read past the list.
        out += " " + (static_cast<std::size_t>(match) <= indexes.size() ? indexes[match - 1] : std::string("?"));
        out += " " + hexOf(localToUtf8(matcher.matchText(match)));
        for (int group = 1; group <= matcher.groupCount(); ++group)
            out += " " + hexOf(localToUtf8(matcher.groupText(match, group)));
    }
    for (const std::string& replacement : c.replacements)
        out += " " + hexOf(localToUtf8(matcher.replace(utf8ToLocal(replacement))));
    outcome.result = out;
    return outcome;
}

// The matches of a result line, each as its words.
std::vector<std::string> matchesOf(const std::string& result)
{
    std::istringstream words(result);
    std::string word;
    int count = 0, groups = 0;
    // "error", or a line that does not start with ok and two numbers, gives no matches.
    if (!(words >> word) || word != "ok" || !(words >> count >> groups))
        return {};
    std::vector<std::string> matches;
    for (int match = 0; match < count; ++match) {
        std::string record;
        // Each record is groups + 2 words: the index, the match text and each group; "ok 2 1 0 61
        // . 3 62 62" gives "0 61 . " and "3 62 62 ". Words after the last record, the
        // replacements, are not read.
        for (int value = 0; value <= groups + 1 && words >> word; ++value)
            record += word + " ";
        matches.push_back(record);
    }
    return matches;
}

// A run that stopped at the bounds on backtracking found the first of node's matches.
bool isPrefixOfReference(const std::string& ours, const std::string& reference)
{
    const std::vector<std::string> found = matchesOf(ours);
    const std::vector<std::string> all = matchesOf(reference);
    // Each of our records must equal node's at the same place; the replacement words are not
    // compared, since a stopped run may have fewer matches to replace.
    return ours != "error" && found.size() <= all.size() && std::equal(found.begin(), found.end(), all.begin());
}

// node's line with groups that took no part read as empty, as the matcher gives them.
std::string comparable(const std::string& reference)
{
    std::istringstream words(reference);
    std::string out;
    // Runs of whitespace become single spaces and each "-" word becomes "."; "ok 1 1 0 61 -"
    // becomes "ok 1 1 0 61 .".
    for (std::string word; words >> word;)
        out += (out.empty() ? "" : " ") + (word == "-" ? std::string(".") : word);
    return out;
}

// --- documented differences ---------------------------------------------------------------

std::optional<int> fixedLength(const ecma::Node& node)
{
    using ecma::NodeKind;
    // The length in characters that a node always matches, or nullopt when it can vary; any kind
    // not listed counts as zero.
    switch (node.kind) {
    case NodeKind::Character:
    case NodeKind::Class:
    case NodeKind::Dot: return 1;
    // A backreference's length depends on what its group captured.
    case NodeKind::Backreference: return std::nullopt;
    // A group's length is that of its single child.
    case NodeKind::Group: return fixedLength(node.children.front());
    case NodeKind::Repeat: {
        const auto body = fixedLength(node.children.front());
        // Only an exact count is fixed: (?:ab){3} is 2 * 3 = 6, while a{1,2} and a* give nullopt.
        if (!body || node.min != node.max)
            return std::nullopt;
        return *body * node.min;
    }
    case NodeKind::Sequence: {
        int total = 0;
        for (const ecma::Node& child : node.children) {
            const auto length = fixedLength(child);
            if (!length)
                return std::nullopt;
            total += *length;
        }
        return total;
    }
    case NodeKind::Alternation: {
        std::optional<int> common;
        for (const ecma::Node& branch : node.children) {
            const auto length = fixedLength(branch);
            // All branches must share one length: ab|cd gives 2, ab|c gives nullopt, and an
            // alternation with no branches stays nullopt.
            if (!length || (common && *common != *length))
                return std::nullopt;
            common = length;
        }
        return common;
    }
    default: return 0;
    }
}

bool hasUnfixedLookBehind(const ecma::Node& node)
{
    if (node.kind == ecma::NodeKind::Look && node.behind) {
        const ecma::Node& body = node.children.front();
        // The top-level branches of the body are checked one by one, so (?<=ab|c) passes, each
        // branch being fixed on its own, while (?<=a+) does not.
        if (body.kind == ecma::NodeKind::Alternation) {
            for (const ecma::Node& branch : body.children)
                if (!fixedLength(branch))
                    return true;
        } else if (!fixedLength(body)) {
            return true;
        }
    }
    // Children are searched too, so a look-behind nested in a group or in another look-around
    // counts.
    for (const ecma::Node& child : node.children)
        if (hasUnfixedLookBehind(child))
            return true;
    return false;
}

bool isDocumentedDifference(const Case& c, const Outcome& ours, const std::string& reference)
{
    // A run stopped at the backtracking bounds is excused only when its matches begin node's list.
    if (ours.stoppedEarly)
        return isPrefixOfReference(ours.result, reference);
    // Only a matcher error against an ok from node can be excused as a look-behind; every other
    // mismatch is a failure.
    if (ours.result != "error" || reference.rfind("ok", 0) != 0)
        return false;
    // The pattern is parsed again from its UTF-8 through unitsOfUtf8; a pattern that does not
    // parse is not excused.
    const auto syntax = ecma::parse(ecma::unitsOfUtf8(c.pattern));
    return syntax && hasUnfixedLookBehind(syntax->root);
}

// --- generated cases ----------------------------------------------------------------------

class CaseMaker {
public:
    // The traps are found once, before any case is drawn; literalCharacter, characterClass and
    // both subject makers draw from them through oneOf, which needs at least one.
    explicit CaseMaker(unsigned seed) : m_random(seed) { findTrapCharacters(); }

    Case next()
    {
        Case c;
        // Reset for each case, so backreference numbers and the n1 name only refer to this
        // pattern's groups.
        m_groups = 0;
        m_named = false;
        // One in four patterns is built like the page patterns, for the line matcher; two in
        // five of the rest stay inside what the byte path rewrites.
        const bool linePattern = pick(0, 3) == 0;
        m_byteSubset = pick(0, 4) < 2;
        if (linePattern)
            c.pattern = lineShapedPattern();
        else
            c.pattern = pick(0, 30) == 0 ? malformedPattern() : disjunction(2);
        // Line patterns get subjects made from the same markup pieces, so they have a fair chance
        // to match.
        c.subject = linePattern ? lineShapedSubject() : subject();
        c.caseSensitive = flag();
        c.multiline = flag();
        c.global = flag();
        static const std::vector<std::string> kTemplates = {"<$1>", "$2$1", "$`|$'", "$$",   "$0$00", "$10$01", "$<n1>",
                                                            "x$",   "$<",   "-",     "$<n1", "$&$&",  "$3"};
        // The second template comes from forms whose meaning depends on how many groups the
        // pattern has and which names it uses, and on a lone $.
        c.replacements = {"[$&]", oneOf(kTemplates)};
        return c;
    }

private:
    // Inclusive at both ends: pick(0, 3) gives one of four values.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    template <typename Items>
    const typename Items::value_type& oneOf(const Items& items)
    {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }
    std::optional<bool> flag()
    {
        const int choice = pick(0, 2);
        // nullopt, false and true, one in three each.
        return choice == 2 ? std::nullopt : std::optional<bool>(choice == 1);
    }

    // Characters of the local code page whose second byte is an ASCII letter or markup: a
    // byte search could find them inside a character.
    void findTrapCharacters()
    {
        for (const int lead : {0x81, 0x8F, 0xAA, 0xB0, 0xD6, 0xFE})
            for (const char trail : std::string("abkKsSdDxX[]\\^_`{|}@")) {
                const std::string pair{static_cast<char>(lead), trail};
                const std::string utf8 = localToUtf8(pair);
                // A pair is kept only when it converts to a three-byte UTF-8 character and back to
                // the same two bytes, which leaves out pairs the converter cannot map.
                if (utf8.size() == 3 && utf8ToLocal(utf8) == pair)
                    m_traps.push_back(utf8);
            }
    }

    std::string literalCharacter()
    {
        static const std::vector<std::string> kAscii = {"a", "b", "a", "b", "a", "k", "K", "s",  "S", "x", "0", "1",
                                                        "_", " ", "-", ":", "/", "<", ">", "\"", "=", "#", "A", "B"};
        static const std::vector<std::string> kEscaped = {"\\.", "\\*",  "\\(", "\\)", "\\[", "\\]", "\\{", "\\}",
                                                          "\\|", "\\\\", "\\/", "\\-", "\\^", "\\$", "\\?", "\\+"};
        static const std::vector<std::string> kOther = {"稻", "香", "α", "Α", "ａ", "Ａ", "Ⅰ", "ⅰ", "　"};
        // Out of ten draws: six plain ASCII, two escaped metacharacters, two either a CR or LF
        // escape on the byte subset or a non-ASCII or trap character otherwise.
        const int kind = pick(0, 9);
        if (kind < 6)
            return oneOf(kAscii);
        if (kind < 8)
            return oneOf(kEscaped);
        if (m_byteSubset)
            return kind == 8 ? "\\r" : "\\n";
        return pick(0, 1) ? oneOf(kOther) : oneOf(m_traps);
    }

    std::string characterClass()
    {
        static const std::vector<std::string> kItems = {
            "a",   "b",   "k", "S",   "a-c", "A-Z", "0-9", "\\d", "\\s", "\\w",   "\\W", "\\D",     "\\S",
            "\\b", "\\-", "-", "α-ω", "稻",  "^",   "\\]", "\\n", "\\r", "ｂ-ｙ", "Ⅰ-Ⅻ", "\\u3000", "\\x41-\\x5a"};
        // One class in 13 is [] or [^]; in the language [] never matches and [^] matches any
        // character, newlines included.
        if (pick(0, 12) == 0)
            return pick(0, 1) ? "[]" : "[^]";
        std::string out = pick(0, 2) == 0 ? "[^" : "[";
        // One to three items, each a trap character one time in six.
        for (int items = pick(1, 3); items > 0; --items)
            out += pick(0, 5) == 0 ? oneOf(m_traps) : oneOf(kItems);
        return out + "]";
    }

    std::string escape()
    {
        static const std::vector<std::string> kEscapes = {"\\d",     "\\D",     "\\s",     "\\S",     "\\w",     "\\W",   "\\v",
                                                          "\\t",     "\\n",     "\\r",     "\\f",     "\\0",     "\\x41", "\\x0a",
                                                          "\\u7A3B", "\\u3000", "\\u212A", "\\u017F", "\\cJ",    "\\ca",  "\\c",
                                                          "\\k",     "\\8",     "\\07",    "\\101",   "\\u03C3", "\\xzz"};
        // Some of these are not escapes in the language's non-unicode mode but literal text, such
        // as \8 for "8" and \c for "\c", as the fixed cases show.
        return oneOf(kEscapes);
    }

    std::string quantifier()
    {
        static const std::vector<std::string> kCounts = {"*",     "+",     "?",    "{0}",  "{1}",  "{2}",
                                                         "{0,1}", "{1,2}", "{2,}", "{0,}", "{1,3}"};
        std::string out = oneOf(kCounts);
        // One quantifier in three is made lazy with a trailing ?.
        if (pick(0, 2) == 0)
            out += '?';
        return out;
    }

    // Every body has a fixed length, so generated look-behinds stay within what PCRE2 runs, even
    // where the branches differ in length, as in ab|c.
    std::string fixedLookBehindBody()
    {
        static const std::vector<std::string> kBodies = {"a",   "\\d", "ab|c", "[a-z]", "\\r",    "b.",
                                                         "(a)", "稻",  "\\s",  "k{2}",  "(?:a|b)"};
        return oneOf(kBodies);
    }

    std::string atom(int depth)
    {
        // On the byte subset only kinds 0 to 8 are drawn, so classes, escapes, backreferences,
        // look-arounds, named groups and odd text are left out.
        const int kind = m_byteSubset ? pick(0, 8) : pick(0, 16);
        switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3: return literalCharacter();
        case 4:
        case 5: return ".";
        case 6:
        case 7:
            if (depth > 0) {
                // Counted before the body is built, so groups are numbered by their opening
                // parentheses from left to right.
                ++m_groups;
                return "(" + disjunction(depth - 1) + ")";
            }
            // At depth 0 no group is opened, which bounds the nesting: disjunction(2) allows two
            // levels.
            return "a";
        case 8: return depth > 0 ? "(?:" + disjunction(depth - 1) + ")" : "b";
        case 9:
        case 10: return characterClass();
        case 11: return escape();
        case 12:
            if (m_groups > 0 || pick(0, 3) == 0)
                return "\\" + std::to_string(pick(1, m_groups + 1));
            return "\\b";
        case 13:
            if (depth > 0)
                return (pick(0, 1) ? "(?=" : "(?!") + disjunction(depth - 1) + ")";
            return "(?=a)";
        case 14: return (pick(0, 1) ? "(?<=" : "(?<!") + fixedLookBehindBody() + ")";
        case 15:
            // At most one (?<n1>...) per pattern, tracked by m_named, so $<n1> in a template has
            // one group to name.
            if (depth > 0 && !m_named) {
                m_named = true;
                ++m_groups;
                return "(?<n1>" + disjunction(depth - 1) + ")";
            }
            // Otherwise a bare \k, whose reading depends on whether the pattern has a named group.
            return "\\k";
        default: {
            // Stray brackets and braces, and brace text that is not a well-formed quantifier.
            static const std::vector<std::string> kOdd = {"]", "}", "{", "{,2}", "{a}", "x{2,1"};
            return oneOf(kOdd);
        }
        }
    }

    std::string term(int depth)
    {
        const int kind = pick(0, 12);
        if (kind == 0)
            return pick(0, 1) ? "^" : "$";
        if (kind == 1 && !m_byteSubset)
            return pick(0, 1) ? "\\b" : "\\B";
        std::string out = atom(depth);
        // A look-behind takes no quantifier, since (?<=a)* stands among the broken patterns.
        if (pick(0, 2) == 0 && out != "^" && out != "$" && out.rfind("(?<", 0) != 0)
            out += quantifier();
        return out;
    }

    std::string disjunction(int depth)
    {
        std::string out;
        // One disjunction in five has two or three branches.
        const int branches = pick(0, 4) == 0 ? pick(2, 3) : 1;
        for (int branch = 0; branch < branches; ++branch) {
            if (branch)
                out += '|';
            // The first branch has at least one term; later ones may be empty, as in a|.
            for (int terms = pick(branch ? 0 : 1, 3); terms > 0; --terms)
                out += term(depth);
        }
        return out;
    }

    // A literal prefix, a lazy run, then literals, dots, runs and starred characters.
    std::string lineShapedPattern()
    {
        static const std::vector<std::string> kPrefixes = {"<", "<a", "<td>", "\"", "=", "#x", "<a href=\"", "<A "};
        static const std::vector<std::string> kTexts = {"a",    "b", ">", "</a>", "\"",   "\r\n", "\n",
                                                        "<td>", "x", "k", "</A>", "html", "=",    "稻"};
        std::string out = oneOf(kPrefixes) + run();
        for (int parts = pick(1, 4); parts > 0; --parts) {
            switch (pick(0, 5)) {
            case 0: out += "."; break;
            case 1: out += run(); break;
            case 2: out += pick(0, 1) ? ">*" : "=*"; break;
            default: out += oneOf(kTexts); break;
            }
        }
        return out;
    }

    std::string run()
    {
        // One run in three does not capture; the others open a group, so $1 and $2 have something
        // to refer to.
        if (pick(0, 2) == 0)
            return ".*?";
        ++m_groups;
        return "(.*?)";
    }

    std::string lineShapedSubject()
    {
        static const std::vector<std::string> kPieces = {"<", "<a",   "<td>",  "\"",   "=",    "#x", "<a href=\"", "<A ", "a",
                                                         "b", ">",    ">>",    "</a>", "\r\n", "\n", "\r",         "x",   "k",
                                                         "K", "html", ".html", "稻",   "香",   "ab", "==",         " "};
        std::string out;
        // Up to 24 pieces, each a trap character one time in seven.
        for (int pieces = pick(0, 24); pieces > 0; --pieces)
            out += pick(0, 6) == 0 ? oneOf(m_traps) : oneOf(kPieces);
        return out;
    }

    std::string malformedPattern()
    {
        static const std::vector<std::string> kBroken = {
            "(a", "a)",      "*a", "a**", "{2}",     "[b-a]",   "(?<n>a)(?<n>b)", "\\k<x>(?<y>a)", "(?x)", "a{2}{3}",        "\\",
            "[a", "(?<=a)*", "^*", "a|*", "(?<1>a)", "[\\d-z]", "\\c1",           "[\\c1]",        "a{,}", "(?<a$>x)\\k<a$>"};
        return oneOf(kBroken);
    }

    std::string subject()
    {
        static const std::vector<std::string> kPieces = {
            "a",  "b",  "k",       "K", "s", "S", "x",  "0", "12", "_",  " ", "\t", "\r\n", "\r", "\n",   "\v",    "\f",
            "　", "稻", "香",      "α", "Α", "σ", "ς",  "Σ", "ａ", "Ａ", "Ⅰ", "ⅰ",  "aa",   "ab", "<td>", "</td>", ".",
            "-",  "\"", "ab\r\nc", "A", "}", "]", "\\", "{", "/",  ">",  "<", "=",  "é",    "ü",  "Ü",    "кК",    "稻香"};
        std::string out;
        static const std::vector<std::string> kCommon = {"a", "b", "ab", "aab", "ba", "k", "s"};
        for (int pieces = pick(0, 14); pieces > 0; --pieces) {
            const int kind = pick(0, 7);
            // Out of eight draws: one trap, three short common pieces and four from the wider
            // list, so the literals drawn for patterns often meet a match.
            out += kind == 0 ? oneOf(m_traps) : kind < 4 ? oneOf(kCommon) : oneOf(kPieces);
        }
        return out;
    }

    // mt19937's sequence is fixed by the standard, but how uniform_int_distribution maps it is
    // not, so a seed repeats its cases only with the same standard library.
    std::mt19937 m_random;
    std::vector<std::string> m_traps;
    // Capturing groups opened so far in the current pattern.
    int m_groups = 0;
    bool m_named = false;
    // Drawn anew by next for each case; atom, term and literalCharacter narrow their choices while
    // it is set.
    bool m_byteSubset = false;
};

Case caseOf(std::string pattern, std::string subject, std::optional<bool> caseSensitive = std::nullopt,
            std::optional<bool> multiline = std::nullopt, std::optional<bool> global = std::nullopt)
{
    // Fixed cases all use the same two templates: the whole match in brackets and the first two
    // groups, which shows groups that are empty or took no part.
    return {std::move(pattern), std::move(subject), caseSensitive, multiline, global, {"[$&]", "<$1|$2>"}};
}

// Where PCRE2's own rules part from the language's, and the page patterns.
std::vector<Case> fixedCases()
{
    std::vector<Case> cases = {
        // A CR LF is two line terminators: a match may start at its LF.
        caseOf("\\D.", "a\r\nb"),
        caseOf("^", "a\r\nb\n"),
        caseOf("$", "a\r\nb\n"),
        caseOf(".|^", "b\r\nc"),
        caseOf("^.", "\r\n\r\na"),
        caseOf("[^a]", "\r\n"),
        caseOf("\\n|\\r", "\r\n"),
        caseOf("^$", "\r\n\r\n"),
        caseOf("$", "ab\n", std::nullopt, false),
        caseOf("^a", "\na", std::nullopt, false),
        caseOf(".*?\\n", "ab\r\nc"),
        caseOf(".*", "ab\r\ncd"),
        caseOf("(.*)\\n", "x\r\ny\r\n"),
        // Empty passes of a repeated group.
        caseOf("(?:a?"
               "?)*",
               "aa"),
        caseOf("(a?){1,2}b", "ab"),
        caseOf("(a?){1,2}b", "b"),
        caseOf("(a*)*b", "aab"),
        caseOf("(a*)+", "b"),
        caseOf("(?:a|)*x", "aax"),
        caseOf("(?:(a)|\\1b)*", "ab"),
        caseOf("(|a)+", "aa"),
        caseOf("(a?)+?b", "ab"),
        caseOf("((a?)*)*", "a"),
        caseOf("(?=(a))*a", "a"),
        caseOf("(?=(a))+", "a"),
        // Groups inside a repeated group start each pass without a value.
        caseOf("(?:(a)|b)+", "ab"),
        caseOf("(?:(a)|(b))+", "ab"),
        caseOf("((a)|b)+", "ab"),
        caseOf("(?:(a)|b){2}", "ab"),
        caseOf("(?:\\1(a))+", "aaa"),
        caseOf("(?:(a)\\1)+", "aaaa"),
        caseOf("(?:(?:(a)|b)c)+", "acbc"),
        caseOf("(?:(a)|b)+\\1", "aba"),
        caseOf("(?:(a)|b){1,2}", "ab"),
        // Classes and escapes.
        caseOf("[^]", "a\nb"),
        caseOf("[]", "ab"),
        caseOf("a[]", "a"),
        caseOf("\\s", "a　b\tc"),
        caseOf("\\S+", "a　b"),
        caseOf("\\v", "\v\n\f"),
        caseOf("(a)|\\1+", "b"),
        caseOf("\\1(a)", "aa"),
        caseOf("[\\s\\S]", "　"),
        caseOf("\\u212A", "kK"),
        caseOf("\\u017F", "sS"),
        caseOf("[\\u212A]", "k"),
        caseOf("[^\\u017F]", "s"),
        caseOf("\\x41", "aA"),
        caseOf("\\101", "aA"),
        caseOf("\\8", "8"),
        caseOf("\\cJ", "\n"),
        caseOf("\\c", "\\c"),
        caseOf("[\\c_]", "\x1f"),
        caseOf("]{}", "]{}"),
        caseOf("σ", "Σσ"),
        caseOf("[α-γ]+", "ΑΒΓδ"),
        caseOf("ⅰ", "Ⅰⅰ"),
        caseOf("ａ", "Ａａ"),
        caseOf("(?<n1>a)\\k<n1>", "aa"),
        caseOf("\\k", "k"),
        caseOf("(?<=\\d)a", "1a"),
        caseOf("(?<!a)b", "ab b"),
        caseOf("\\bk", "k稻k"),
        caseOf("\\w+", "ab稻cd"),
        // Case only where asked.
        caseOf("td", "TD"),
        caseOf("td", "TD", true),
        caseOf("[a-z]+", "ABC", true),
    };
    // The page patterns are held in the local code page and are turned into UTF-8 like any other
    // case.
    std::string catalogue = localToUtf8(catalogue::cataloguePattern);
    std::string search = localToUtf8(catalogue::searchPattern);
    const std::string row =
        "<td class=\"mName\"><a target=\"h\" href=\"/up/k1.html\">稻香 (版)</a></td>\r\n"
        "<td class=\"mtime\">3.1 MB</td>\r\n<td><a target=\"t\" href=\"/up/k1.html\"><img src=\"/img/st.gif\"></a></td>\r\n"
        "<td>用户</td>\r\n<td class=\"mDate\">2016-05-01</td></tr>\r\n";
    // Three rows with a stray x before the third, so matching must resume after unrelated text.
    cases.push_back(caseOf(catalogue, row + row + "x" + row));
    // substr(18) drops the 18 bytes of the first row's opening <td class="mName"> in favour of an
    // upper-case copy, so only case-insensitive matching finds that row.
    cases.push_back(caseOf(catalogue, "<TD CLASS=\"MNAME\">" + row.substr(18) + row));
    cases.push_back(caseOf(search,
                           "<a target=\"t\" href=\"/p/k1.html\">周 <font color=#ff0000>稻香</font>XY</a></td>"
                           "<a target=\"t\" href=\"/p/k2\">纯 <font color=#ff0000>稻香</font>></a></td>"
                           "<a target=\"t\" href=\"/p/k3\">无</a></td>\r\n"));
    return cases;
}

TEST(EcmaDifferential, MatcherAgreesWithNodeOnBothPaths)
{
    std::vector<Case> cases = fixedCases();
    // fixed marks where the generated cases begin, for the failure messages and the summary.
    const std::size_t fixed = cases.size();
    // The seed is printed in the summary, so a failing generated run can be repeated by setting
    // TB_ECMA_SEED.
    const auto seed = static_cast<unsigned>(fromEnvironment("TB_ECMA_SEED", kSeed));
    CaseMaker maker(seed);
    // The limit is read again on each turn, and cases that fail the round trip are dropped and
    // replaced, so the loop runs until enough pass.
    while (cases.size() < fixed + fromEnvironment("TB_ECMA_CASES", kGeneratedCases)) {
        Case c = maker.next();
        // Every character must be one of the local code page's.
        if (localToUtf8(utf8ToLocal(c.subject)) == c.subject && localToUtf8(utf8ToLocal(c.pattern)) == c.pattern)
            cases.push_back(std::move(c));
    }
    const std::vector<std::string> references = referenceResults(cases);
    // node's lines are paired with cases by position, so a missing line would throw off every
    // comparison after it.
    ASSERT_EQ(references.size(), cases.size()) << "node did not answer every case (is node installed?)";

    int failures = 0;
    int allowed = 0;
    int byteRuns = 0;
    int lineRuns = 0;
    int rejected = 0;
    int matched = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string expected = comparable(references[i]);
        rejected += expected == "error" ? 1 : 0;
        // A line counts as matched unless it begins "ok 0 "; the replacement words always follow
        // the counts, so that prefix holds for every ok line with no match.
        matched += expected.rfind("ok 0 ", 0) != 0 && expected != "error" ? 1 : 0;
        // Every case runs once on each forced path; the counts below use the path that the run
        // reports.
        for (const MatchPath path : {MatchPath::Lines, MatchPath::Bytes, MatchPath::Decoded}) {
            const Outcome ours = ourResult(c, path, references[i]);
            const MatchPath taken = ours.path;
            byteRuns += taken == MatchPath::Bytes ? 1 : 0;
            lineRuns += taken == MatchPath::Lines ? 1 : 0;
            // expected is node's line through comparable, while ours is compared whole, including
            // the index words, which come from node's line.
            if (ours.result == expected)
                continue;
            // The check gets expected rather than the raw line, so its prefix test sees node's "-"
            // already turned into ".".
            if (isDocumentedDifference(c, ours, expected)) {
                ++allowed;
                continue;
            }
            // Only the first 25 mismatches are printed, but failures counts them all.
            if (++failures <= 25)
                ADD_FAILURE() << (i < fixed ? "fixed" : "generated") << " case " << i << " pattern /" << shown(c.pattern) << "/"
                              << flagsOf(c) << " subject \"" << shown(c.subject) << "\" path "
                              << (taken == MatchPath::Lines   ? "lines"
                                  : taken == MatchPath::Bytes ? "bytes"
                                                              : "decoded")
                              << "\n  node: " << expected << "\n  ours: " << ours.result
                              << (ours.stoppedEarly ? " (stopped early)" : "");
        }
    }
    EXPECT_EQ(failures, 0);
    // The byte path must see a fair share of the runs for the comparison to cover it.
    EXPECT_GT(byteRuns, static_cast<int>(cases.size()) / 5);
    // The summary shows how the cases split between node's rejections and matches, and how many
    // runs each path took.
    std::printf(
        "%zu cases (%zu fixed, seed %u): %d rejected by node, %d with matches; runs on the line matcher %d, "
        "on the byte path %d; %d documented differences\n",
        cases.size(), fixed, seed, rejected, matched, lineRuns, byteRuns, allowed);
}

}  // namespace
}  // namespace tb::text

#include "text/regex/pcre2_translation.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <unordered_map>

namespace tb::text::ecma {
namespace {

constexpr int kLargestPcreCount = 65535;
constexpr char16_t kFirstSurrogate = 0xD800;
constexpr char16_t kLastSurrogate = 0xDFFF;

// The language's case folding without the unicode flag: a unit stands for its upper case
// when that is one unit, unless that would take a non-ASCII unit to ASCII.
class CaseFolding {
public:
    static const CaseFolding& instance()
    {
        static const CaseFolding folding;
        return folding;
    }

    // All units with the same folded form, ascending, or just `unit`.
    std::vector<char16_t> variants(char16_t unit) const
    {
        const auto found = m_classes.find((*m_folded)[unit]);
        if (found == m_classes.end() || found->second.size() < 2)
            return {unit};
        return found->second;
    }
    // Units that share their folded form with another unit, ascending.
    const std::vector<char16_t>& cased() const { return m_cased; }

private:
    CaseFolding() : m_folded(std::make_unique<std::array<char16_t, 0x10000>>())
    {
        for (std::size_t unit = 0; unit <= 0xFFFF; ++unit) {
            const auto self = static_cast<char16_t>(unit);
            (*m_folded)[unit] = fold(self);
            m_classes[(*m_folded)[unit]].push_back(self);
        }
        for (const auto& [folded, members] : m_classes)
            if (members.size() > 1)
                m_cased.insert(m_cased.end(), members.begin(), members.end());
        std::sort(m_cased.begin(), m_cased.end());
    }

    static char16_t fold(char16_t unit)
    {
        if (unit >= kFirstSurrogate && unit <= kLastSurrogate)
            return unit;
        UChar upper[4];
        UErrorCode status = U_ZERO_ERROR;
        const UChar source = unit;
        const int32_t length = u_strToUpper(upper, 4, &source, 1, "", &status);
        if (U_FAILURE(status) || length != 1)
            return unit;
        if (unit >= 0x80 && upper[0] < 0x80)
            return unit;
        return upper[0];
    }

    std::unique_ptr<std::array<char16_t, 0x10000>> m_folded;
    std::unordered_map<char16_t, std::vector<char16_t>> m_classes;
    std::vector<char16_t> m_cased;
};

std::string hexUnit(char32_t unit)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[unit & 0xF]);
        unit >>= 4;
    } while (unit);
    return "\\x{" + digits + "}";
}

bool isAsciiAlphanumeric(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// One unit as a PCRE2 literal, outside a class.
std::string literal(char16_t unit)
{
    if (isAsciiAlphanumeric(unit))
        return std::string(1, static_cast<char>(unit));
    if (unit >= 0x20 && unit < 0x7F)
        return std::string("\\") + static_cast<char>(unit);
    return hexUnit(unit);
}

// A set of units as a PCRE2 class; surrogates, which no subject holds, left out.
std::string classOf(const std::vector<CodeRange>& ranges, bool negated)
{
    std::string items;
    for (const CodeRange range : ranges) {
        char32_t first = range.first;
        char32_t last = range.last;
        const auto add = [&items](char32_t from, char32_t to) {
            items += hexUnit(from);
            if (to != from)
                items += "-" + hexUnit(to);
        };
        if (first < kFirstSurrogate)
            add(first, std::min<char32_t>(last, kFirstSurrogate - 1));
        if (last > kLastSurrogate)
            add(std::max<char32_t>(first, kLastSurrogate + 1), last);
    }
    if (negated) {
        // Beyond the basic plane is beyond what a unit can be, but no subject holds such
        // characters either; "[^]" is any character.
        return items.empty() ? "[\\x{0}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]" : "[^" + items + "]";
    }
    return items.empty() ? "(?!)" : "[" + items + "]";
}

std::vector<CodeRange> withCaseVariants(const std::vector<CodeRange>& ranges)
{
    const CaseFolding& folding = CaseFolding::instance();
    std::vector<CodeRange> out = ranges;
    for (const char16_t unit : folding.cased())
        if (contains(ranges, unit))
            for (const char16_t variant : folding.variants(unit))
                out.push_back({variant, variant});
    return normalized(std::move(out));
}

void collectGroups(const Node& node, std::set<int>& groups)
{
    if (node.kind == NodeKind::Group && node.group > 0)
        groups.insert(node.group);
    for (const Node& child : node.children)
        collectGroups(child, groups);
}

// The groups every successful match of the node sets.
std::set<int> groupsAlwaysSet(const Node& node)
{
    std::set<int> groups;
    switch (node.kind) {
    case NodeKind::Group:
        groups = groupsAlwaysSet(node.children.front());
        if (node.group > 0)
            groups.insert(node.group);
        break;
    case NodeKind::Sequence:
        for (const Node& child : node.children) {
            const std::set<int> set = groupsAlwaysSet(child);
            groups.insert(set.begin(), set.end());
        }
        break;
    case NodeKind::Repeat:
        if (node.min > 0)
            groups = groupsAlwaysSet(node.children.front());
        break;
    case NodeKind::Look:
        if (!node.negated)
            groups = groupsAlwaysSet(node.children.front());
        break;
    case NodeKind::Alternation: {
        groups = groupsAlwaysSet(node.children.front());
        for (const Node& branch : node.children) {
            const std::set<int> set = groupsAlwaysSet(branch);
            std::set<int> both;
            std::set_intersection(groups.begin(), groups.end(), set.begin(), set.end(), std::inserter(both, both.end()));
            groups = both;
        }
        break;
    }
    default: break;
    }
    return groups;
}

bool refersInto(const Node& node, const std::set<int>& groups)
{
    if (node.kind == NodeKind::Backreference && groups.count(node.group))
        return true;
    return std::any_of(node.children.begin(), node.children.end(), [&](const Node& child) { return refersInto(child, groups); });
}

// Whether PCRE2's own repeat would differ from the language's for this repeat: a pass
// beyond the minimum may match the empty text, or a group inside may keep a value from an
// earlier pass.
bool needsMarkedLoop(const Node& repeat)
{
    const Node& body = repeat.children.front();
    if (body.kind == NodeKind::Look || repeat.max == 0)
        return false;  // written without a loop
    if (repeat.max != repeat.min && canMatchEmpty(body))
        return true;
    std::set<int> inside;
    collectGroups(body, inside);
    const std::set<int> always = groupsAlwaysSet(body);
    if (!std::includes(always.begin(), always.end(), inside.begin(), inside.end()))
        return true;
    return refersInto(body, inside);
}

}  // namespace

std::vector<char16_t> caseVariants(char16_t unit) { return CaseFolding::instance().variants(unit); }

bool needsMarkedLoops(const Node& node)
{
    if (node.kind == NodeKind::Repeat && needsMarkedLoop(node))
        return true;
    return std::any_of(node.children.begin(), node.children.end(), [](const Node& child) { return needsMarkedLoops(child); });
}

// Writes the pattern out in two passes: the first numbers the groups, so that the second
// can write back references to groups that come later in the pattern.
class Writer {
public:
    Writer(const Pattern& pattern, bool ignoreCase, bool multiline)
        : m_pattern(pattern), m_ignoreCase(ignoreCase), m_multiline(multiline)
    {
    }

    std::optional<Translation> run()
    {
        for (int pass = 0; pass < 2; ++pass) {
            Translation& out = m_out;
            out.m_pattern.clear();
            out.m_loops.clear();
            out.m_callouts.clear();
            m_firstPassSources = std::move(out.m_sources);
            out.m_sources.assign(static_cast<std::size_t>(m_pattern.groups), {});
            m_nextGroup = 0;
            m_loopStack.clear();
            m_timeStack.clear();
            write(m_pattern.root);
            if (m_failed)
                return std::nullopt;
        }
        m_out.m_groups = m_pattern.groups;
        // PCRE2 skips a line feed after a failed try at the carriage return before it, unless
        // the pattern names either character: this never-run group names them.
        m_out.m_pattern += "(?(DEFINE)\\r\\n)";
        m_out.m_direct = m_nextGroup == m_pattern.groups && m_out.m_callouts.empty() && m_out.m_loops.empty();
        for (int group = 0; group < m_pattern.groups && m_out.m_direct; ++group) {
            const auto& sources = m_out.m_sources[static_cast<std::size_t>(group)];
            m_out.m_direct = sources.size() == 1 && sources.front().group == group + 1;
        }
        return std::move(m_out);
    }

private:
    std::string& out() { return m_out.m_pattern; }

    void write(const Node& node)
    {
        switch (node.kind) {
        case NodeKind::Empty: break;
        case NodeKind::Character: writeCharacter(node.character); break;
        case NodeKind::Class: out() += classOf(m_ignoreCase ? withCaseVariants(node.ranges) : node.ranges, node.negated); break;
        case NodeKind::Dot: out() += '.'; break;  // newline ANYCRLF: not CR, not LF
        case NodeKind::LineStart: out() += m_multiline ? "(?<![^\\n\\r\\x{2028}\\x{2029}])" : "\\A"; break;
        case NodeKind::LineEnd: out() += m_multiline ? "(?![^\\n\\r\\x{2028}\\x{2029}])" : "\\z"; break;
        case NodeKind::WordBoundary: out() += node.negated ? "\\B" : "\\b"; break;
        case NodeKind::Group:
            if (node.group > 0) {
                const int group = ++m_nextGroup;
                out() += '(';
                write(node.children.front());
                out() += ')';
                m_out.m_sources[static_cast<std::size_t>(node.group - 1)].push_back(
                    {group, m_loopStack.empty() ? -1 : m_loopStack.back(), m_timeStack.empty() ? group : m_timeStack.back()});
            } else {
                writeWrapped(node.children.front());
            }
            break;
        case NodeKind::Look: {
            // A look-behind sets its groups before where the match stands: inside a marked
            // loop an empty group records where that was.
            const bool timed = node.behind && !node.negated && !m_loopStack.empty() && hasGroups(node);
            if (timed) {
                m_timeStack.push_back(++m_nextGroup);
                out() += "()";
            }
            out() += node.behind ? (node.negated ? "(?<!" : "(?<=") : (node.negated ? "(?!" : "(?=");
            // Branches written straight in: PCRE2 lets each top-level branch of a look-behind
            // have its own length.
            writeBranches(node.children.front());
            out() += ')';
            if (timed)
                m_timeStack.pop_back();
            break;
        }
        case NodeKind::Backreference: writeBackreference(node.group); break;
        case NodeKind::Alternation:
            out() += "(?:";
            writeBranches(node);
            out() += ')';
            break;
        case NodeKind::Sequence:
            for (const Node& child : node.children)
                write(child);
            break;
        case NodeKind::Repeat: writeRepeat(node); break;
        }
    }

    void writeBranches(const Node& node)
    {
        if (node.kind != NodeKind::Alternation) {
            write(node);
            return;
        }
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0)
                out() += '|';
            write(node.children[i]);
        }
    }

    static bool hasGroups(const Node& node)
    {
        std::set<int> groups;
        collectGroups(node, groups);
        return !groups.empty();
    }

    void writeWrapped(const Node& node)
    {
        out() += "(?:";
        write(node);
        out() += ')';
    }

    void writeCharacter(char16_t unit)
    {
        if (unit >= kFirstSurrogate && unit <= kLastSurrogate) {
            out() += "(?!)";
            return;
        }
        const std::vector<char16_t> variants = m_ignoreCase ? caseVariants(unit) : std::vector<char16_t>{unit};
        if (variants.size() == 1) {
            out() += literal(unit);
            return;
        }
        std::vector<CodeRange> ranges;
        for (const char16_t variant : variants)
            ranges.push_back({variant, variant});
        std::sort(ranges.begin(), ranges.end(), [](CodeRange a, CodeRange b) { return a.first < b.first; });
        out() += classOf(ranges, false);
    }

    static std::string count(int min, int max, bool greedy)
    {
        std::string text;
        if (min == 0 && max == kUnbounded)
            text = "*";
        else if (min == 1 && max == kUnbounded)
            text = "+";
        else if (min == 0 && max == 1)
            text = "?";
        else if (max == kUnbounded)
            text = "{" + std::to_string(min) + ",}";
        else if (max == min)
            text = "{" + std::to_string(min) + "}";
        else
            text = "{" + std::to_string(min) + "," + std::to_string(max) + "}";
        return greedy ? text : text + "?";
    }

    void writeRepeat(const Node& node)
    {
        const Node& body = node.children.front();
        if (node.min > kLargestPcreCount || node.max > kLargestPcreCount) {
            m_failed = true;
            return;
        }
        if (node.max == 0)
            return;  // never runs: its groups keep no value
        if (body.kind == NodeKind::Look) {
            // Every pass of a look-around is empty: the language runs it once when the
            // minimum asks for it and refuses the optional pass otherwise.
            if (node.min > 0)
                write(body);
            return;
        }
        if (!needsMarkedLoop(node)) {
            writeWrapped(body);
            out() += count(node.min, node.max, node.greedy);
            return;
        }
        // Passes up to the minimum, where an empty pass is allowed, then the passes beyond
        // it, each written with a marker group; the body is written twice when both exist.
        int required = -1;
        if (node.min > 0) {
            required = beginLoop(-1);
            write(body);
            endLoop();
            out() += "){" + std::to_string(node.min) + "}";
        }
        if (node.max != node.min) {
            const int optional = beginLoop(required);
            write(body);
            if (canMatchEmpty(body))
                out() += callout({true, optional, 0, 0});
            endLoop();
            out() += ")" + count(0, node.max == kUnbounded ? kUnbounded : node.max - node.min, node.greedy);
        }
    }

    // Opens one marked loop's pass: "(?:" and the marker group.
    int beginLoop(int required)
    {
        const int loop = static_cast<int>(m_out.m_loops.size());
        const int enclosing = m_loopStack.empty() ? -1 : m_loopStack.back();
        m_out.m_loops.push_back({++m_nextGroup, enclosing, -1, required});
        if (required >= 0)
            m_out.m_loops[static_cast<std::size_t>(required)].optional = loop;
        m_loopStack.push_back(loop);
        out() += "(?:()";
        return loop;
    }
    void endLoop() { m_loopStack.pop_back(); }

    std::string callout(const Translation::Callout& callout)
    {
        m_out.m_callouts.push_back(callout);
        return "(?C{" + std::to_string(m_out.m_callouts.size() - 1) + "})";
    }

    void writeBackreference(int group)
    {
        // The first pass has not seen every group yet; it writes a stand-in of no meaning.
        const auto& sources = m_firstPassSources.empty() ? m_out.m_sources[static_cast<std::size_t>(group - 1)]
                                                         : m_firstPassSources[static_cast<std::size_t>(group - 1)];
        const auto reference = [this](int pcreGroup) {
            const std::string text = "\\g{" + std::to_string(pcreGroup) + "}";
            return m_ignoreCase ? "(?i:" + text + ")" : text;
        };
        if (sources.empty())
            return;  // a group that never takes part: the reference matches the empty text
        if (sources.size() == 1 && sources.front().loop < 0) {
            out() += reference(sources.front().group);
            return;
        }
        // Each source in turn: the one holding the group's value right here is compared.
        std::string text;
        for (std::size_t source = 0; source < sources.size(); ++source)
            text +=
                "(?(?=" + callout({false, -1, group, static_cast<int>(source)}) + ")" + reference(sources[source].group) + "|";
        text += std::string(sources.size(), ')');
        out() += "(?:" + text + ")";
    }

    const Pattern& m_pattern;
    bool m_ignoreCase;
    bool m_multiline;
    Translation m_out;
    std::vector<std::vector<Translation::Source>> m_firstPassSources;
    int m_nextGroup = 0;
    std::vector<int> m_loopStack;
    std::vector<int> m_timeStack;  // the time groups of the look-behinds being written
    bool m_failed = false;
};

std::optional<Translation> translate(const Pattern& pattern, bool ignoreCase, bool multiline)
{
    return Writer(pattern, ignoreCase, multiline).run();
}

bool Translation::Offsets::isSet(int group) const
{
    return static_cast<std::size_t>(group) < pairs && ovector[2 * group] != PCRE2_UNSET;
}

// Whether a value set at `at` belongs to the last pass of `loop` and of every marked loop
// around it.
bool Translation::inLastPass(const Offsets& offsets, PCRE2_SIZE at, int loop) const
{
    while (loop >= 0) {
        const Loop& pass = m_loops[static_cast<std::size_t>(loop)];
        if (!offsets.isSet(pass.marker) || at < offsets.start(pass.marker))
            return false;
        // Passes beyond the minimum that ran after it drop what the required passes set.
        if (pass.optional >= 0 && loopRan(offsets, pass.optional))
            return false;
        at = offsets.start(pass.marker);
        loop = pass.enclosing;
    }
    return true;
}

// Whether passes beyond the minimum ran after the last of the required passes: a marker
// left from an earlier run of the whole repeat (inside a loop that is not marked) starts
// before that.
bool Translation::loopRan(const Offsets& offsets, int loop) const
{
    const Loop& pass = m_loops[static_cast<std::size_t>(loop)];
    if (!offsets.isSet(pass.marker))
        return false;
    if (pass.required >= 0) {
        const int requiredMarker = m_loops[static_cast<std::size_t>(pass.required)].marker;
        if (!offsets.isSet(requiredMarker) || offsets.start(pass.marker) < offsets.start(requiredMarker))
            return false;
    }
    return inLastPass(offsets, offsets.start(pass.marker), pass.enclosing);
}

// The source that holds the group's value, or -1 when it has none.
int Translation::currentSource(const Offsets& offsets, int group) const
{
    const auto& sources = m_sources[static_cast<std::size_t>(group - 1)];
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (offsets.isSet(sources[i].group) && offsets.isSet(sources[i].time)
            && inLastPass(offsets, offsets.start(sources[i].time), sources[i].loop))
            return static_cast<int>(i);
    return -1;
}

void Translation::readGroups(const PCRE2_SIZE* ovector, std::size_t pairs, PCRE2_SIZE* out) const
{
    out[0] = ovector[0];
    out[1] = ovector[1];
    const Offsets offsets{ovector, pairs};
    for (int group = 1; group <= m_groups; ++group) {
        const int source = currentSource(offsets, group);
        PCRE2_SIZE* pair = out + 2 * group;
        if (source < 0) {
            pair[0] = pair[1] = PCRE2_UNSET;
        } else {
            const int pcreGroup = m_sources[static_cast<std::size_t>(group - 1)][static_cast<std::size_t>(source)].group;
            pair[0] = ovector[2 * pcreGroup];
            pair[1] = ovector[2 * pcreGroup + 1];
        }
    }
}

int Translation::answerCallout(const pcre2_callout_block& block) const
{
    if (block.callout_string == nullptr)
        return 0;
    std::size_t index = 0;
    for (PCRE2_SIZE i = 0; i < block.callout_string_length; ++i)
        index = index * 10 + static_cast<std::size_t>(block.callout_string[i] - '0');
    if (index >= m_callouts.size())
        return 0;
    const Callout& callout = m_callouts[index];
    const Offsets offsets{block.offset_vector, block.capture_top};
    if (callout.emptyPass) {
        const int marker = m_loops[static_cast<std::size_t>(callout.loop)].marker;
        return offsets.isSet(marker) && offsets.start(marker) == block.current_position ? 1 : 0;
    }
    return currentSource(offsets, callout.group) == callout.source ? 0 : 1;
}

}  // namespace tb::text::ecma

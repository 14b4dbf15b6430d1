#include "text/line_pattern.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tb::text {
namespace {

constexpr std::size_t kUnset = ~std::size_t{0};
// The deadline is looked at once per this many tries.
constexpr unsigned kTriesPerClockLook = 256;

bool isLineBreak(unsigned char byte) { return byte == '\r' || byte == '\n'; }

unsigned char lowered(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

bool isLetter(unsigned char byte) { return lowered(byte) >= 'a' && lowered(byte) <= 'z'; }

bool isLazyDotRun(const ecma::Node& node)
{
    return node.kind == ecma::NodeKind::Repeat && node.min == 0 && node.max == ecma::kUnbounded && !node.greedy &&
           node.children.front().kind == ecma::NodeKind::Dot;
}

#if defined(__SSE2__)
// Bit i set where block byte i is `byte`, or its other case when `bothCases`.
int bytesEqual(__m128i block, unsigned char byte, bool bothCases)
{
    __m128i equal = _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte)));
    if (bothCases)
        equal = _mm_or_si128(equal, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte - ('a' - 'A')))));
    return _mm_movemask_epi8(equal);
}
#endif

}  // namespace

std::optional<LinePattern> LinePattern::from(const ecma::Pattern& pattern, bool ignoreCase)
{
    LinePattern line;
    line.m_ignoreCase = ignoreCase;
    const ecma::Node& root = pattern.root;
    const std::vector<ecma::Node> single{root};
    const std::vector<ecma::Node>& nodes = root.kind == ecma::NodeKind::Sequence ? root.children : single;
    std::vector<Item> items;
    int lastGroup = 0;
    for (const ecma::Node& node : nodes) {
        if (node.kind == ecma::NodeKind::Character && node.character < 0x80) {
            const auto byte = static_cast<unsigned char>(node.character);
            if (items.empty() || items.back().kind != Item::Kind::Text)
                items.push_back({Item::Kind::Text, {}});
            items.back().text += static_cast<char>(ignoreCase ? lowered(byte) : byte);
        } else if (node.kind == ecma::NodeKind::Dot) {
            items.push_back({Item::Kind::Dot, {}});
        } else if (isLazyDotRun(node)) {
            items.push_back({Item::Kind::Run, {}});
        } else if (node.kind == ecma::NodeKind::Group && isLazyDotRun(node.children.front())) {
            if (node.group > 0 && node.group != lastGroup + 1)
                return std::nullopt;
            lastGroup = std::max(lastGroup, node.group);
            items.push_back({Item::Kind::Run, {}, 0, node.group});
        } else if (node.kind == ecma::NodeKind::Repeat && node.min == 0 && node.max == ecma::kUnbounded && node.greedy &&
                   node.children.front().kind == ecma::NodeKind::Character &&
                   node.children.front().character < 0x80 && !isLineBreak(static_cast<unsigned char>(node.children.front().character)) &&
                   !(ignoreCase && isLetter(static_cast<unsigned char>(node.children.front().character)))) {
            items.push_back({Item::Kind::Star, {}, static_cast<unsigned char>(node.children.front().character)});
        } else {
            return std::nullopt;
        }
    }
    // A prefix without line breaks whose first byte is never the second of a GBK character,
    // then a run; and every group is a run.
    if (items.size() < 2 || items[0].kind != Item::Kind::Text || items[1].kind != Item::Kind::Run ||
        static_cast<unsigned char>(items[0].text[0]) >= 0x40 ||
        std::any_of(items[0].text.begin(), items[0].text.end(),
                    [](char c) { return isLineBreak(static_cast<unsigned char>(c)); }) ||
        lastGroup != pattern.groups)
        return std::nullopt;
    line.m_prefix = std::move(items[0].text);
    line.m_items.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
    line.m_groups = pattern.groups;
    return line;
}

// The state of one findAll: the text, what each run has learned, the line around the last
// position asked about, and the groups of the match being tried.
class LineSearch {
public:
    LineSearch(const LinePattern& pattern, std::string_view text, LinePattern::Encoding encoding)
        : m_pattern(pattern),
          m_items(pattern.m_items),
          m_text(reinterpret_cast<const unsigned char*>(text.data())),
          m_size(text.size()),
          m_gbk(encoding == LinePattern::Encoding::Gbk),
          m_failures(m_items.size()),
          m_walks(m_items.size()),
          m_groups(static_cast<std::size_t>(pattern.m_groups) + 1)
    {
    }

    bool findAll(bool global, std::vector<std::size_t>& offsets,
                 std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        unsigned tries = 0;
        for (std::size_t from = 0; from <= m_size;) {
            if (deadline && ++tries % kTriesPerClockLook == 0 && std::chrono::steady_clock::now() >= *deadline)
                return false;
            const std::size_t start = findPrefix(from);
            if (start == kUnset)
                break;
            std::size_t end = 0;
            const std::size_t afterPrefix = start + m_pattern.m_prefix.size();
            if (match(0, afterPrefix, end)) {
                offsets.push_back(start);
                offsets.push_back(end);
                for (std::size_t group = 1; group < m_groups.size(); ++group) {
                    offsets.push_back(m_groups[group].first);
                    offsets.push_back(m_groups[group].second);
                }
                if (!global)
                    break;
                from = end;
            } else {
                // No prefix later on this line can be followed by the rest either.
                from = lineEnd(afterPrefix);
            }
        }
        return true;
    }

private:
    struct Failure {  // a run failed from every position of [from, lineEnd]
        std::size_t from = kUnset;
        std::size_t lineEnd = kUnset;
    };
    struct Walk {  // character starts found from `from` on: `at`, and the one before it
        std::size_t from = kUnset;
        std::size_t at = 0;
        std::size_t previous = kUnset;
    };

    unsigned char folded(std::size_t at) const { return m_pattern.m_ignoreCase ? lowered(m_text[at]) : m_text[at]; }

    bool textAt(std::size_t at, const std::string& text) const
    {
        if (at + text.size() > m_size)
            return false;
        if (!m_pattern.m_ignoreCase)
            return std::memcmp(m_text + at, text.data(), text.size()) == 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (lowered(m_text[at + i]) != static_cast<unsigned char>(text[i]))
                return false;
        return true;
    }

    std::size_t characterLength(std::size_t at) const
    {
        const unsigned char lead = m_text[at];
        if (m_gbk)
            return lead >= 0x81 ? 2 : 1;
        return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }

    // The first CR or LF at or after `at`, or the size; remembered for the line, so that
    // asking again anywhere before it costs nothing.
    std::size_t lineEnd(std::size_t at)
    {
        if (m_lineFrom != kUnset && at >= m_lineFrom && at <= m_lineEnd)
            return m_lineEnd;
        if (m_lineFrom != kUnset && at < m_lineFrom && !anyLineBreak(at, m_lineFrom)) {
            m_lineFrom = at;
            return m_lineEnd;
        }
        std::size_t end = at;
        while (end < m_size && !isLineBreak(m_text[end]))
            ++end;
        m_lineFrom = at;
        m_lineEnd = end;
        return end;
    }

    bool anyLineBreak(std::size_t from, std::size_t to) const
    {
        for (std::size_t at = from; at < to; ++at)
            if (isLineBreak(m_text[at]))
                return true;
        return false;
    }

    // The first place at or after `from` where the prefix stands. Its first byte is below
    // 0x40, never a letter.
    std::size_t findPrefix(std::size_t from) const
    {
        const std::string& prefix = m_pattern.m_prefix;
        const std::size_t length = prefix.size();
        const auto first = static_cast<unsigned char>(prefix.front());
        const auto last = static_cast<unsigned char>(prefix.back());
        const bool lastBothCases = m_pattern.m_ignoreCase && isLetter(last);
        std::size_t at = from;
#if defined(__SSE2__)
        // Sixteen starts at a time: the first and the last byte of the prefix must both fit.
        for (; at + length - 1 + 16 <= m_size; at += 16) {
            const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text + at));
            const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text + at + length - 1));
            for (int candidates = bytesEqual(starts, first, false) & bytesEqual(ends, last, lastBothCases);
                 candidates != 0; candidates &= candidates - 1) {
                const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(candidates)));
                if (textAt(start, prefix))
                    return start;
            }
        }
#endif
        for (; at + length <= m_size; ++at)
            if (m_text[at] == first && textAt(at, prefix))
                return at;
        return kUnset;
    }

    // Matches items from `item` on at `at`; on success `end` is where the match ends and the
    // groups of the runs on the way hold their values.
    bool match(std::size_t item, std::size_t at, std::size_t& end)
    {
        for (; item < m_items.size(); ++item) {
            const LinePattern::Item& current = m_items[item];
            switch (current.kind) {
            case LinePattern::Item::Kind::Text:
                if (!textAt(at, current.text))
                    return false;
                at += current.text.size();
                break;
            case LinePattern::Item::Kind::Dot:
                if (at >= m_size || isLineBreak(m_text[at]))
                    return false;
                at += characterLength(at);
                break;
            case LinePattern::Item::Kind::Star: {
                std::size_t count = 0;
                while (at + count < m_size && m_text[at + count] == current.byte)
                    ++count;
                for (std::size_t taken = count + 1; taken-- > 0;)  // as many as possible first
                    if (match(item + 1, at + taken, end))
                        return true;
                return false;
            }
            case LinePattern::Item::Kind::Run: return run(item, at, end);
            }
        }
        end = at;
        return true;
    }

    // A lazy run at `item` from `from`: the rest of the pattern tried after each length, the
    // shortest first, up to the line end.
    bool run(std::size_t item, std::size_t from, std::size_t& end)
    {
        const std::size_t lineEndAt = lineEnd(from);
        Failure& failure = m_failures[item];
        const bool knownLine = failure.lineEnd == lineEndAt;
        if (knownLine && from >= failure.from)
            return false;
        // Ends at or after a known failure's start fail too.
        const std::size_t last = knownLine ? failure.from - 1 : lineEndAt;
        if (tryEnds(item, from, last, lineEndAt, end)) {
            const int group = m_items[item].group;
            if (group > 0)
                m_groups[static_cast<std::size_t>(group)] = {from, m_runEnd};
            return true;
        }
        failure = {from, lineEndAt};
        return false;
    }

    // Tries the rest after the run for run ends from `from` to `last` (within the line that
    // ends at `lineEndAt`), jumping between the places where the next item can start.
    bool tryEnds(std::size_t item, std::size_t from, std::size_t last, std::size_t lineEndAt, std::size_t& end)
    {
        const std::size_t next = item + 1;
        const auto attempt = [&](std::size_t runEnd) {
            std::size_t matchEnd = 0;
            if (!match(next, runEnd, matchEnd))
                return false;
            end = matchEnd;
            m_runEnd = runEnd;
            return true;
        };
        if (next == m_items.size())
            return attempt(from);
        const LinePattern::Item& following = m_items[next];
        if (following.kind == LinePattern::Item::Kind::Text) {
            // The run ends where the text's first byte stands.
            const auto byte = static_cast<unsigned char>(following.text[0]);
            return forEachByte(byte, from, std::min(last, lineEndAt), [&](std::size_t at) {
                return (!m_gbk || byte < 0x40 || isBoundary(item, from, at)) && attempt(at);
            });
        }
        if (following.kind == LinePattern::Item::Kind::Dot && next + 1 < m_items.size() &&
            m_items[next + 1].kind == LinePattern::Item::Kind::Text) {
            // The run ends one character before where the text's first byte stands.
            const auto byte = static_cast<unsigned char>(m_items[next + 1].text[0]);
            return forEachByte(byte, from + 1, std::min(last + 4, lineEndAt), [&](std::size_t at) {
                const std::size_t runEnd = characterBefore(item, from, at);
                return runEnd != kUnset && runEnd <= last && attempt(runEnd);
            });
        }
        // Any character boundary may be the run's end.
        for (std::size_t at = from; at <= last; at += characterLength(at)) {
            if (attempt(at))
                return true;
            if (at >= lineEndAt)
                break;
        }
        return false;
    }

    // Calls `visit` for every place of `byte` (either case of a letter when case is ignored)
    // from `from` to `to` inclusive, in order, until it returns true.
    template <typename Visit>
    bool forEachByte(unsigned char byte, std::size_t from, std::size_t to, Visit visit)
    {
        const bool bothCases = m_pattern.m_ignoreCase && isLetter(byte);
        std::size_t at = from;
        const std::size_t stop = std::min(to + 1, m_size);
#if defined(__SSE2__)
        for (; at + 16 <= stop; at += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text + at));
            for (int hits = bytesEqual(block, byte, bothCases); hits != 0; hits &= hits - 1)
                if (visit(at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)))))
                    return true;
        }
#endif
        for (; at < stop; ++at)
            if ((bothCases ? lowered(m_text[at]) : m_text[at]) == byte && visit(at))
                return true;
        return false;
    }

    // Whether `at` starts a character, walking from `from`, which does; in GBK text a byte
    // of 0x40 and above may be the second of a character. Each run keeps its own walk and
    // goes on from where its last call with the same `from` stopped.
    bool isBoundary(std::size_t item, std::size_t from, std::size_t at)
    {
        if (!m_gbk)
            return (m_text[at] & 0xC0) != 0x80;
        Walk& walk = m_walks[item];
        if (walk.from != from || walk.at > at)
            walk = {from, from, kUnset};
        while (walk.at < at) {
            walk.previous = walk.at;
            walk.at += characterLength(walk.at);
        }
        return walk.at == at;
    }

    // The start of the character that ends at `at`, not before `from`; kUnset when `at`
    // does not start a character or that character is a line break.
    std::size_t characterBefore(std::size_t item, std::size_t from, std::size_t at)
    {
        std::size_t start = kUnset;
        if (m_gbk) {
            if (!isBoundary(item, from, at) || m_walks[item].previous == kUnset)
                return kUnset;
            start = m_walks[item].previous;
        } else {
            if ((m_text[at] & 0xC0) == 0x80)
                return kUnset;
            start = at - 1;
            while (start > from && (m_text[start] & 0xC0) == 0x80)
                --start;
        }
        return isLineBreak(m_text[start]) ? kUnset : start;
    }

    const LinePattern& m_pattern;
    const std::vector<LinePattern::Item>& m_items;
    const unsigned char* m_text;
    std::size_t m_size;
    bool m_gbk;
    std::vector<Failure> m_failures;  // by item
    std::vector<Walk> m_walks;        // by item
    std::vector<std::pair<std::size_t, std::size_t>> m_groups;
    std::size_t m_runEnd = 0;
    std::size_t m_lineFrom = kUnset;
    std::size_t m_lineEnd = kUnset;
};

bool LinePattern::findAll(std::string_view text, Encoding encoding, bool global, std::vector<std::size_t>& offsets,
                          std::optional<std::chrono::steady_clock::time_point> deadline) const
{
    LineSearch search(*this, text, encoding);
    return search.findAll(global, offsets, deadline);
}

}  // namespace tb::text

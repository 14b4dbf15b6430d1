#include "text/regex/line_pattern.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tb::text {
namespace {

constexpr std::size_t kUnset = ~std::size_t{0};
// The time limit is looked at once per this many tries.
constexpr unsigned kTriesPerClockLook = 256;

bool isLineBreak(unsigned char byte) { return byte == '\r' || byte == '\n'; }

unsigned char lowered(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

bool isLetter(unsigned char byte) { return lowered(byte) >= 'a' && lowered(byte) <= 'z'; }

bool isLazyDotRun(const ecma::Node& node)
{
    return node.kind == ecma::NodeKind::Repeat && node.min == 0 && node.max == ecma::kUnbounded && !node.greedy
           && node.children.front().kind == ecma::NodeKind::Dot;
}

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
        const ecma::Node* body = node.children.empty() ? nullptr : &node.children.front();
        if (node.kind == ecma::NodeKind::Character && node.character < 0x80) {
            const auto byte = static_cast<unsigned char>(node.character);
            if (items.empty() || items.back().kind != Item::Kind::Text)
                items.push_back({Item::Kind::Text, {}, {}});
            const bool folds = ignoreCase && isLetter(byte);
            items.back().text += static_cast<char>(folds ? lowered(byte) : byte);
            items.back().caseBits += static_cast<char>(folds ? 0x20 : 0);
        } else if (node.kind == ecma::NodeKind::Dot) {
            items.push_back({Item::Kind::Dot, {}, {}});
        } else if (isLazyDotRun(node)) {
            items.push_back({Item::Kind::Run, {}, {}});
        } else if (node.kind == ecma::NodeKind::Group && isLazyDotRun(*body)) {
            if (node.group > 0 && node.group != lastGroup + 1)
                return std::nullopt;
            lastGroup = std::max(lastGroup, node.group);
            items.push_back({Item::Kind::Run, {}, {}, 0, 0, node.group});
        } else if (node.kind == ecma::NodeKind::Repeat && node.min == 0 && node.max == ecma::kUnbounded && node.greedy
                   && body->kind == ecma::NodeKind::Character && body->character < 0x80
                   && !isLineBreak(static_cast<unsigned char>(body->character))
                   && !(ignoreCase && isLetter(static_cast<unsigned char>(body->character)))) {
            items.push_back({Item::Kind::Star, {}, {}, 0, static_cast<unsigned char>(body->character)});
        } else {
            return std::nullopt;
        }
    }
    // A prefix without line breaks whose first byte is never the second of a GBK character
    // (nor a letter), then a run; and every group is a run.
    if (items.size() < 2 || items[0].kind != Item::Kind::Text || items[1].kind != Item::Kind::Run
        || static_cast<unsigned char>(items[0].text[0]) >= 0x40
        || std::any_of(items[0].text.begin(), items[0].text.end(),
                       [](char c) { return isLineBreak(static_cast<unsigned char>(c)); })
        || lastGroup != pattern.groups)
        return std::nullopt;
    line.m_prefix = std::move(items[0]);
    line.m_items.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
    line.m_groups = pattern.groups;
    line.describeRunEnds();
    line.padTexts();
    return line;
}

void LinePattern::padTexts()
{
    const auto pad = [](Item& item) {
        item.length = item.text.size();
        if (item.text.size() < 16) {
            item.text.resize(16, '\0');
            item.caseBits.resize(16, '\0');
        }
    };
    pad(m_prefix);
    for (Item& item : m_items)
        if (item.kind == Item::Kind::Text)
            pad(item);
}

void LinePattern::describeRunEnds()
{
    for (std::size_t at = 0; at < m_items.size(); ++at) {
        Item& run = m_items[at];
        if (run.kind != Item::Kind::Run)
            continue;
        const Item* text = nullptr;
        if (at + 1 == m_items.size()) {
            run.follow = Item::Follow::End;
        } else if (m_items[at + 1].kind == Item::Kind::Text) {
            run.follow = Item::Follow::Text;
            text = &m_items[at + 1];
        } else if (m_items[at + 1].kind == Item::Kind::Dot && at + 2 < m_items.size()
                   && m_items[at + 2].kind == Item::Kind::Text) {
            run.follow = Item::Follow::DotText;
            text = &m_items[at + 2];
        }
        if (text) {
            run.first = static_cast<unsigned char>(text->text[0]);
            run.firstCase = static_cast<unsigned char>(text->caseBits[0]);
            if (text->text.size() > 1) {  // before padding
                run.probe = text->text.size() > 2 ? 2 : 1;
                run.second = static_cast<unsigned char>(text->text[run.probe]);
                run.secondCase = static_cast<unsigned char>(text->caseBits[run.probe]);
            }
        }
    }
}

// The state of one findAll: the text, what each run has learned, and the groups of the match
// being tried.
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
          m_pairsPerMatch(static_cast<std::size_t>(pattern.m_groups) + 1)
    {
#if defined(__SSE2__)
        const LinePattern::Item& prefix = pattern.m_prefix;
        m_prefixFirst = _mm_set1_epi8(prefix.text[0]);
        m_prefixLast = _mm_set1_epi8(prefix.text[prefix.length - 1]);
        m_prefixLastCase = _mm_set1_epi8(prefix.caseBits[prefix.length - 1]);
        m_probes.resize(m_items.size());
        for (std::size_t item = 0; item < m_items.size(); ++item) {
            const LinePattern::Item& run = m_items[item];
            m_probes[item] = {_mm_set1_epi8(static_cast<char>(run.first)), _mm_set1_epi8(static_cast<char>(run.firstCase)),
                              _mm_set1_epi8(static_cast<char>(run.second)), _mm_set1_epi8(static_cast<char>(run.secondCase))};
        }
#endif
    }

    bool findAll(bool global, MatchOffsets& offsets, const TimeLimit* limit)
    {
        unsigned tries = 0;
        for (std::size_t from = 0; from <= m_size;) {
            if (limit && ++tries % kTriesPerClockLook == 0 && limit->passed())
                return false;
            const std::size_t start = findPrefix(from);
            if (start == kUnset)
                break;
            std::size_t end = 0;
            const std::size_t afterPrefix = start + m_pattern.m_prefix.length;
            // The runs write their groups straight into the room of one more match.
            const std::size_t base = offsets.size();
            offsets.resize(base + 2 * m_pairsPerMatch);
            m_pairs = offsets.data() + base;
            if (firstChoices(afterPrefix, end)) {
                m_pairs[0] = start;
                m_pairs[1] = end;
                if (!global)
                    break;
                from = end;
            } else {
                offsets.resize(base);
                // No prefix later on this line can be followed by the rest either; the first
                // run, which just failed, knows where the line ends.
                from = m_failures[0].lineEnd;
            }
        }
        return true;
    }

private:
    struct Failure {  // the run failed from every position of [from, lineEnd]
        std::size_t from = kUnset;
        std::size_t lineEnd = kUnset;
    };
#if defined(__SSE2__)
    struct Probe {  // a run's probe bytes, spread over a register
        __m128i first, firstCase, second, secondCase;
    };
    std::vector<Probe> m_probes;                            // by item
    __m128i m_prefixFirst, m_prefixLast, m_prefixLastCase;  // the prefix's first and last byte
#endif
    struct Walk {  // character starts found from `from` on: `at`, and the one before it
        std::size_t from = kUnset;
        std::size_t at = 0;
        std::size_t previous = kUnset;
    };

    // Whether a Text item stands at `at`: sixteen bytes at a time, case folded by or-ing 0x20
    // into the letters' places (which makes "A" and "a" alike and nothing else).
    bool textAt(std::size_t at, const LinePattern::Item& text) const
    {
        const std::size_t length = text.length;
        if (at + length > m_size)
            return false;
        const unsigned char* subject = m_text + at;
        const auto* wanted = reinterpret_cast<const unsigned char*>(text.text.data());
        const auto* bits = reinterpret_cast<const unsigned char*>(text.caseBits.data());
        std::size_t i = 0;
#if defined(__SSE2__)
        const auto sameSixteen = [&](std::size_t offset) {
            const __m128i folded = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(subject + offset)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + offset)));
            const __m128i expected = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wanted + offset));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(folded, expected)) == 0xFFFF;
        };
        if (length >= 16) {
            for (; i + 16 <= length; i += 16)
                if (!sameSixteen(i))
                    return false;
            return i == length || sameSixteen(length - 16);  // the tail, overlapping
        }
        if (at + 16 <= m_size) {
            // A short text in one comparison: its stored bytes are padded to sixteen.
            const __m128i folded = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(subject)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits)));
            const __m128i expected = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wanted));
            const unsigned wantedBits = (1u << length) - 1;
            return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, expected))) & wantedBits) == wantedBits;
        }
#endif
        for (; i < length; ++i)
            if ((subject[i] | bits[i]) != wanted[i])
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

    // The first place at or after `from` where the prefix stands. Its first byte is below
    // 0x40, never a letter.
    std::size_t findPrefix(std::size_t from) const
    {
        const LinePattern::Item& prefix = m_pattern.m_prefix;
        const std::size_t length = prefix.length;
        const auto first = static_cast<unsigned char>(prefix.text.front());
        std::size_t at = from;
#if defined(__SSE2__)
        // Sixteen starts at a time: the first and the last byte of the prefix must both fit.
        for (; at + length - 1 + 16 <= m_size; at += 16) {
            const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text + at));
            const __m128i ends =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text + at + length - 1)), m_prefixLastCase);
            for (int candidates = _mm_movemask_epi8(_mm_cmpeq_epi8(starts, m_prefixFirst))
                                  & _mm_movemask_epi8(_mm_cmpeq_epi8(ends, m_prefixLast));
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

    // The whole search for a match right after the prefix at `at`. It first follows the way
    // a backtracking search tries first: each run ends at its first possible end and each
    // starred character takes all it can, in a plain loop. When that way matches, it is the
    // match the search finds. When it does not, the search goes back to the choices on that
    // way, the last first, and searches everything from each in turn, as the backtracking
    // search would (what a run already failed at, it remembers). Groups hold their values on
    // success.
    bool firstChoices(std::size_t at, std::size_t& end)
    {
        m_choices.clear();  // (item, position) of each choice on the way
        const auto searchFromChoices = [&] {
            for (std::size_t choice = m_choices.size(); choice-- > 0;)
                if (match(m_choices[choice].first, m_choices[choice].second, end))
                    return true;
            return false;
        };
        for (std::size_t item = 0; item < m_items.size(); ++item) {
            const LinePattern::Item& current = m_items[item];
            switch (current.kind) {
            case LinePattern::Item::Kind::Text:
                if (!textAt(at, current))
                    return searchFromChoices();
                at += current.length;
                break;
            case LinePattern::Item::Kind::Dot:
                if (at >= m_size || isLineBreak(m_text[at]))
                    return searchFromChoices();
                at += characterLength(at);
                break;
            case LinePattern::Item::Kind::Star:
                m_choices.emplace_back(item, at);
                while (at < m_size && m_text[at] == current.byte)
                    ++at;
                break;
            case LinePattern::Item::Kind::Run: {
                m_choices.emplace_back(item, at);
                const std::size_t runEnd = firstRunEnd(item, at);
                if (runEnd == kUnset)
                    return searchFromChoices();
                if (current.group > 0)
                    setGroup(current.group, at, runEnd);
                at = runEnd;
                break;
            }
            }
        }
        end = at;
        return true;
    }

    // Where the run at `item` from `from` ends first; kUnset when that is not simple to tell
    // (the full search then looks).
    std::size_t firstRunEnd(std::size_t item, std::size_t from)
    {
        const LinePattern::Item& run = m_items[item];
        switch (run.follow) {
        case LinePattern::Item::Follow::End:
        case LinePattern::Item::Follow::Any: return from;
        case LinePattern::Item::Follow::Text: {
            const std::size_t at = nextHit(item, run, from);
            if (at >= m_size || (isLineBreak(m_text[at]) && (m_text[at] | run.firstCase) != run.first))
                return kUnset;
            return !m_gbk || run.first < 0x40 || isBoundary(item, from, at) ? at : kUnset;
        }
        case LinePattern::Item::Follow::DotText: {
            if (from >= m_size || isLineBreak(m_text[from]))
                return kUnset;
            const std::size_t at = nextHit(item, run, from + 1);
            if (at >= m_size || (isLineBreak(m_text[at]) && (m_text[at] | run.firstCase) != run.first))
                return kUnset;
            return characterBefore(item, from, at);
        }
        }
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
                if (!textAt(at, current))
                    return false;
                at += current.length;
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
    __attribute__((always_inline)) bool run(std::size_t item, std::size_t from, std::size_t& end)
    {
        Failure& failure = m_failures[item];
        if (failure.from != kUnset && failure.from <= from && from <= failure.lineEnd)
            return false;
        // Run ends from a known failure's start on fail too, if it is on the same line.
        const std::size_t known = failure.from != kUnset && from < failure.from ? failure.from : kUnset;
        std::size_t lineEnd = kUnset;
        if (tryEnds(item, from, known, lineEnd, end)) {
            const int group = m_items[item].group;
            if (group > 0)
                setGroup(group, from, m_runEnd);
            return true;
        }
        // Stopped at the known failure: the line is the one it ends.
        failure = {from, lineEnd == kUnset ? failure.lineEnd : lineEnd};
        return false;
    }

    // Tries the rest after the run for run ends from `from` on, up to the line end (stored
    // in `lineEnd`) or to `known`, where the rest is known to fail (then `lineEnd` stays
    // unset), jumping between the places where what follows the run can start.
    // Kept in one frame with match and run: the recursion goes one frame per run.
    __attribute__((always_inline)) bool tryEnds(std::size_t item, std::size_t from, std::size_t known, std::size_t& lineEnd,
                                                std::size_t& end)
    {
        const LinePattern::Item& run = m_items[item];
        switch (run.follow) {
        case LinePattern::Item::Follow::End: return attempt(item, from, end);
        case LinePattern::Item::Follow::Text:
            for (std::size_t at = from;; ++at) {
                at = nextHit(item, run, at);
                if (at >= known)
                    return false;
                if (at >= m_size) {
                    lineEnd = m_size;
                    return false;
                }
                if (isLineBreak(m_text[at])) {
                    lineEnd = at;
                    return (m_text[at] | run.firstCase) == run.first && attempt(item, at, end);
                }
                if ((!m_gbk || run.first < 0x40 || isBoundary(item, from, at)) && attempt(item, at, end))
                    return true;
            }
        case LinePattern::Item::Follow::DotText:
            if (from >= m_size || isLineBreak(m_text[from])) {
                lineEnd = std::min(from, m_size);
                return false;
            }
            for (std::size_t at = from + 1;; ++at) {
                at = nextHit(item, run, at);
                if (at >= m_size) {
                    lineEnd = m_size;
                    return false;
                }
                const std::size_t runEnd = characterBefore(item, from, at);
                if (runEnd != kUnset && runEnd >= known)
                    return false;
                if (isLineBreak(m_text[at])) {
                    lineEnd = at;
                    return runEnd != kUnset && (m_text[at] | run.firstCase) == run.first && attempt(item, runEnd, end);
                }
                if (runEnd != kUnset && attempt(item, runEnd, end))
                    return true;
            }
        case LinePattern::Item::Follow::Any: break;
        }
        for (std::size_t at = from;; at += characterLength(at)) {
            if (at >= known)
                return false;
            const bool lineBreak = at >= m_size || isLineBreak(m_text[at]);
            if (attempt(item, at, end))
                return true;
            if (lineBreak) {
                lineEnd = std::min(at, m_size);
                return false;
            }
        }
    }

    // The rest of the pattern after the run at `item`, the run ending at `runEnd`.
    __attribute__((always_inline)) bool attempt(std::size_t item, std::size_t runEnd, std::size_t& end)
    {
        if (!match(item + 1, runEnd, end))
            return false;
        m_runEnd = runEnd;
        return true;
    }

    // The first place at or after `at` where the text after the run may stand (its first two
    // bytes are there) or a line break is; the size when there is none.
    std::size_t nextHit(std::size_t item, const LinePattern::Item& run, std::size_t at) const
    {
#if defined(__SSE2__)
        // The probe bytes spread over registers once per search: SSE2 has no single
        // instruction for it, and runs are many and short.
        const Probe& probe = m_probes[item];
        const __m128i first = probe.first;
        const __m128i firstCase = probe.firstCase;
        const __m128i second = probe.second;
        const __m128i secondCase = probe.secondCase;
        const __m128i carriageReturn = _mm_set1_epi8('\r');
        const __m128i lineFeed = _mm_set1_epi8('\n');
        for (; at + run.probe + 16 <= m_size; at += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text + at));
            int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, firstCase), first));
            if (run.second) {
                const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text + at + run.probe));
                hits &= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(after, secondCase), second));
            }
            hits |= _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, carriageReturn), _mm_cmpeq_epi8(block, lineFeed)));
            if (hits)
                return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
#endif
        for (; at < m_size; ++at) {
            const unsigned char current = m_text[at];
            if (isLineBreak(current))
                return at;
            if ((current | run.firstCase) == run.first
                && (!run.second || (at + run.probe < m_size && (m_text[at + run.probe] | run.secondCase) == run.second)))
                return at;
        }
        return m_size;
    }

    void setGroup(int group, std::size_t from, std::size_t to)
    {
        m_pairs[2 * group] = from;
        m_pairs[2 * group + 1] = to;
    }

    // Whether no byte of [from, to) is 0x80 or above, eight at a time.
    bool onlySingleBytes(std::size_t from, std::size_t to) const
    {
        constexpr std::uint64_t kHighBits = 0x8080808080808080u;
        std::uint64_t high = 0;
        for (; from + 8 <= to; from += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, m_text + from, sizeof word);
            high |= word & kHighBits;
        }
        for (; from < to; ++from)
            high |= m_text[from] & 0x80;
        return high == 0;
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
        if (m_gbk && onlySingleBytes(from, at)) {
            start = at - 1;
        } else if (m_gbk) {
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
    std::vector<std::pair<std::size_t, std::size_t>> m_choices;
    std::size_t m_pairsPerMatch;
    std::size_t* m_pairs = nullptr;  // the offset pairs of the match being tried
    std::size_t m_runEnd = 0;
};

bool LinePattern::findAll(std::string_view text, Encoding encoding, bool global, MatchOffsets& offsets,
                          const TimeLimit* limit) const
{
    LineSearch search(*this, text, encoding);
    return search.findAll(global, offsets, limit);
}

}  // namespace tb::text

#include "text/gbk_subject.h"

#include "text/charset.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TB_AVX2_BLOCKS 1
#endif

namespace tb::text::gbk {
namespace {

// The offset of the first byte at or after `at` that is zero or 0x80 and above, or the size:
// pages are mostly markup, so the ASCII stretches are skipped eight bytes at a time.
std::size_t nextSpecialByte(std::string_view text, std::size_t at)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kHighBits = 0x8080808080808080u;
        constexpr std::uint64_t kLowBits = 0x0101010101010101u;
        for (std::uint64_t word = 0; at + sizeof word <= text.size(); at += sizeof word) {
            std::memcpy(&word, text.data() + at, sizeof word);
            // High bits of the bytes at or above 0x80, and of the zero bytes (the lowest one
            // exactly; a borrow may also mark a byte above it).
            const std::uint64_t special = (word | ((word - kLowBits) & ~word)) & kHighBits;
            if (special)
                return at + static_cast<std::size_t>(std::countr_zero(special)) / 8;
        }
    }
    while (at < text.size() && static_cast<unsigned char>(text[at] - 1) < 0x7F)
        ++at;
    return at;
}

// Lead 0x81-0xFE and trail 0x40-0x7E or 0x80-0xFE: the shape of a GBK double-byte character.
bool hasPairShape(unsigned lead, unsigned trail)
{
    return lead >= 0x81 && lead <= 0xFE && trail >= kLowestTrailByte && trail <= 0xFE && trail != 0x7F;
}

// The double-byte characters that decode to one character and encode back to themselves,
// by code (lead << 8 | trail). Built once from the conversions themselves, so that it agrees
// with the decoding path whatever the converter's tables hold.
class RoundTripPairs {
public:
    static const RoundTripPairs& instance()
    {
        static const RoundTripPairs pairs;
        return pairs;
    }

    bool holds(unsigned char lead, unsigned char trail) const { return m_codes[lead << 8 | trail]; }
    // Whether exactly the pairs of GBK's shape round-trip, so that checking shapes suffices.
    bool shapeDecides() const { return m_shapeDecides; }

private:
    RoundTripPairs()
    {
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = kLowestTrailByte; trail <= 0xFE; ++trail) {
                const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
                const std::string utf8 = localToUtf8(pair);
                std::size_t characters = 0;
                for (const char byte : utf8)
                    characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
                const bool holds = characters == 1 && utf8ToLocal(utf8) == pair;
                m_codes[lead << 8 | trail] = holds;
                m_shapeDecides = m_shapeDecides && holds == hasPairShape(lead, trail);
            }
    }

    std::bitset<0x10000> m_codes;
    bool m_shapeDecides = true;
};

// Checks text from `at`, a character start, one character at a time.
bool roundTripFrom(std::string_view text, std::size_t at, const RoundTripPairs& pairs)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (at = nextSpecialByte(text, at); at < text.size(); at = nextSpecialByte(text, at)) {
        // Chinese text comes in runs of characters: take the whole run before scanning on.
        bool holds = true;
        do {
            if (at + 1 >= text.size())
                return false;
            holds = holds && pairs.holds(bytes[at], bytes[at + 1]);  // a zero byte fails here too
            at += 2;
        } while (at < text.size() && bytes[at] >= 0x80);
        if (!holds)
            return false;
    }
    return true;
}

#if defined(__SSE2__)

// A 16-bit lane mask placed at its lane's bits of a 64-bit block mask.
std::uint64_t laneBits(int mask, int lane) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(mask)) << (lane * 16); }

// One 64-byte block, as four 16-byte lanes.
struct Block {
    __m128i lanes[4];

    // Bit i set when byte i is 0x80 or above.
    std::uint64_t highBytes() const
    {
        std::uint64_t high = 0;
        for (int lane = 0; lane < 4; ++lane)
            high |= laneBits(_mm_movemask_epi8(lanes[lane]), lane);
        return high;
    }

    // Whether the block holds a zero byte, 0x80 or 0xFF: bytes no round-trip text has outside
    // a trail (0x80 is a trail), and rare in any page.
    bool holdsRareBytes() const
    {
        const __m128i low = _mm_min_epu8(_mm_min_epu8(lanes[0], lanes[1]), _mm_min_epu8(lanes[2], lanes[3]));
        const __m128i high = _mm_max_epu8(_mm_max_epu8(lanes[0], lanes[1]), _mm_max_epu8(lanes[2], lanes[3]));
        const __m128i x80 = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i any80 = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lanes[0], x80), _mm_cmpeq_epi8(lanes[1], x80)),
                                           _mm_or_si128(_mm_cmpeq_epi8(lanes[2], x80), _mm_cmpeq_epi8(lanes[3], x80)));
        const __m128i rare = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(low, _mm_setzero_si128()), any80),
                                          _mm_cmpeq_epi8(high, _mm_set1_epi8(static_cast<char>(0xFF))));
        return _mm_movemask_epi8(rare) != 0;
    }

    // Bit i set when byte i cannot be a trail: below 0x40, 0x7F or 0xFF.
    std::uint64_t badTrails() const
    {
        std::uint64_t bad = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const __m128i bytes = lanes[lane];
            const __m128i atLeast40 = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x40)), bytes);
            const __m128i notTrail = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xFF))));
            const __m128i good = _mm_andnot_si128(notTrail, atLeast40);
            bad |= laneBits(~_mm_movemask_epi8(good), lane);
        }
        return bad;
    }

    // Bit i set when byte i is zero, 0x80 or 0xFF.
    std::uint64_t badLeadsAndZeros() const
    {
        std::uint64_t bad = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const __m128i bytes = lanes[lane];
            const __m128i flags = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80)))),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xFF))));
            bad |= laneBits(_mm_movemask_epi8(flags), lane);
        }
        return bad;
    }
};

Block loadBlock(const char* from, char* copy)
{
    Block block;
    for (int lane = 0; lane < 4; ++lane) {
        block.lanes[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + lane * 16));
        if (copy)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + lane * 16), block.lanes[lane]);
    }
    return block;
}

// The leads among the high bytes of a block. In a run of high bytes that follows a complete
// character, the first is a lead and leads and trails alternate, so the leads are the run's
// bytes at an even distance from its start. When trailFirst, byte 0 is the trail of the
// previous block's last byte.
std::uint64_t leadsOf(std::uint64_t high, bool trailFirst)
{
    constexpr std::uint64_t kEvenBits = 0x5555555555555555u;
    high &= ~static_cast<std::uint64_t>(trailFirst);
    const std::uint64_t runStarts = high & ~(high << 1);
    const std::uint64_t evenRuns = high & ~(high + (runStarts & kEvenBits));
    return (evenRuns & kEvenBits) | (high & ~evenRuns & ~kEvenBits);
}

// Checks whole 64-byte blocks of the text by shape alone, copying each to `copy` when given,
// and stops in front of the first block that holds a zero byte or does not hold. A run's
// last lead takes the next byte, whatever it is, as its trail; a trail of 0x80 and above is
// always good but for 0xFF, so only the rare blocks with a low trail, a zero, 0x80 or 0xFF
// need the exact byte tests. Returns the character start from which the rest is to be
// checked (and copied from the block start `copied`).
std::size_t checkBlocksByShape(std::string_view text, char* copy, std::size_t& copied)
{
    std::uint64_t trailFirst = 0;  // 1 when the block's first byte is the trail of the previous block's last
    std::size_t at = 0;
    for (; at + 64 <= text.size(); at += 64) {
        const Block block = loadBlock(text.data() + at, copy ? copy + at : nullptr);
        const std::uint64_t high = block.highBytes();
        const bool rare = block.holdsRareBytes();
        // Both readings are worked out and one picked, so that each block waits on the one
        // before for a single selection only.
        const std::uint64_t leads = trailFirst ? leadsOf(high, true) : leadsOf(high, false);
        const std::uint64_t trails = leads << 1 | trailFirst;
        if (rare || (trails & ~high)) {
            if ((trails & block.badTrails()) || (block.badLeadsAndZeros() & ~(trails & high)))
                break;
        }
        trailFirst = leads >> 63;
    }
    copied = at;
    return at - trailFirst;  // a lead left without its trail starts the rest
}

#if defined(TB_AVX2_BLOCKS)

// The same block check with 32-byte registers, on processors that have them.
__attribute__((target("avx2"))) std::uint64_t maskOf(__m256i low, __m256i high)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low))
           | static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Bytes that can be a trail: 0x40 and above but 0x7F and 0xFF.
__attribute__((target("avx2"))) __m256i goodTrails(__m256i bytes)
{
    const __m256i atLeast40 = _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, _mm256_set1_epi8(0x40)), bytes);
    const __m256i notTrail = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(0x7F)),
                                             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xFF))));
    return _mm256_andnot_si256(notTrail, atLeast40);
}

__attribute__((target("avx2"))) __m256i zerosAnd80AndFF(__m256i bytes)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()),
                                           _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x80)))),
                           _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xFF))));
}

__attribute__((target("avx2"))) std::size_t checkBlocksByShapeWide(std::string_view text, char* copy, std::size_t& copied)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i x80 = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i xFF = _mm256_set1_epi8(static_cast<char>(0xFF));
    std::uint64_t trailFirst = 0;
    std::size_t at = 0;
    for (; at + 64 <= text.size(); at += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at + 32));
        if (copy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + at), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + at + 32), high);
        }
        const std::uint64_t highBytes = maskOf(low, high);
        const __m256i smallest = _mm256_min_epu8(low, high);
        const __m256i largest = _mm256_max_epu8(low, high);
        const __m256i rare = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(smallest, zero), _mm256_cmpeq_epi8(largest, xFF)),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(low, x80), _mm256_cmpeq_epi8(high, x80)));
        const std::uint64_t leads = trailFirst ? leadsOf(highBytes, true) : leadsOf(highBytes, false);
        const std::uint64_t trails = leads << 1 | trailFirst;
        if (_mm256_movemask_epi8(rare) != 0 || (trails & ~highBytes)) {
            const std::uint64_t badTrails = ~maskOf(goodTrails(low), goodTrails(high));
            const std::uint64_t badLeadsAndZeros = maskOf(zerosAnd80AndFF(low), zerosAnd80AndFF(high));
            if ((trails & badTrails) || (badLeadsAndZeros & ~(trails & highBytes)))
                break;
        }
        trailFirst = leads >> 63;
    }
    copied = at;
    return at - trailFirst;
}

#endif

// The widest block check the processor runs.
std::size_t checkBlocks(std::string_view text, char* copy, std::size_t& copied)
{
#if defined(TB_AVX2_BLOCKS)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return checkBlocksByShapeWide(text, copy, copied);
#endif
    return checkBlocksByShape(text, copy, copied);
}

#endif

std::size_t characterLength(std::string_view text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]) >= 0x81 ? 2 : 1;
}

}  // namespace

bool isRoundTripText(std::string_view text)
{
    const RoundTripPairs& pairs = RoundTripPairs::instance();
    std::size_t at = 0;
#if defined(__SSE2__)
    std::size_t checked = 0;
    if (pairs.shapeDecides())
        at = checkBlocks(text, nullptr, checked);
#endif
    return roundTripFrom(text, at, pairs);
}

bool copyRoundTripText(std::string_view text, std::string& to)
{
    const RoundTripPairs& pairs = RoundTripPairs::instance();
    to.resize(text.size());
    std::size_t at = 0;
    std::size_t copied = 0;
#if defined(__SSE2__)
    if (pairs.shapeDecides())
        at = checkBlocks(text, to.data(), copied);
#endif
    const std::size_t end = std::min(text.find('\0', copied), text.size());
    std::memcpy(to.data() + copied, text.data() + copied, end - copied);
    to.resize(end);
    return roundTripFrom(to, at, pairs);
}

std::size_t nextCharacter(std::string_view text, std::size_t offset)
{
    return offset < text.size() ? offset + characterLength(text, offset) : offset + 1;
}

std::size_t characterCount(std::string_view text, std::size_t bytes)
{
    text = text.substr(0, bytes);
    std::size_t count = 0;
    std::size_t at = 0;
    for (std::size_t special = nextSpecialByte(text, 0); special < text.size(); special = nextSpecialByte(text, at)) {
        count += special - at + 1;
        at = special + characterLength(text, special);
    }
    return count + (text.size() > at ? text.size() - at : 0);
}

bool BoundaryWalk::isBoundary(std::size_t offset)
{
    if (offset < m_at)
        m_at = 0;
    while (m_at < offset) {
        const std::size_t special = nextSpecialByte(m_text.substr(0, offset), m_at);
        m_at = special < offset ? special + characterLength(m_text, special) : offset;
    }
    return m_at == offset;
}

}  // namespace tb::text::gbk

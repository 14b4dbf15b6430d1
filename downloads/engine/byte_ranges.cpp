/*
 * Records which bytes of a file are held as a sorted list of disjoint, non-touching ranges, and
 * finds the gaps left below a total. It also cuts work for connections, either evenly over a whole
 * file or by halving the largest gaps. Because add keeps the list sorted and merged, missing and
 * coveredBytes each need only one pass.
 */
#include "downloads/engine/byte_ranges.h"

#include <algorithm>

namespace tb::downloads {

void ByteRanges::add(std::int64_t begin, std::int64_t end)
{
    // Empty or reversed ranges are ignored.
    if (begin >= end)
        return;
    // The first range that ends at or after `begin` may touch the new one; merge forward.
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), begin,
                                  [](const ByteRange& range, std::int64_t at) { return range.end < at; });
    auto last = first;
    // The <= also merges touching ranges: with [0,10) and [20,30), add(10,20) leaves the single
    // range [0,30).
    while (last != m_ranges.end() && last->begin <= end) {
        begin = std::min(begin, last->begin);
        end = std::max(end, last->end);
        ++last;
    }
    first = m_ranges.erase(first, last);
    m_ranges.insert(first, ByteRange{begin, end});
}

std::int64_t ByteRanges::coveredBytes() const
{
    std::int64_t sum = 0;
    for (const auto& range : m_ranges)
        sum += range.size();
    return sum;
}

std::vector<ByteRange> ByteRanges::missing(std::int64_t total) const
{
    std::vector<ByteRange> gaps;
    std::int64_t at = 0;
    for (const auto& range : m_ranges) {
        // Ranges past total are ignored. With [0,10),[20,30) and a total of 40, the gaps are
        // [10,20) and [30,40).
        if (range.begin >= total)
            break;
        if (range.begin > at)
            gaps.push_back({at, range.begin});
        at = std::max(at, range.end);
    }
    if (at < total)
        gaps.push_back({at, total});
    return gaps;
}

std::vector<ByteRange> splitEvenly(std::int64_t total, int count)
{
    count = std::max(1, count);
    // The last part takes the remainder: 10 bytes in 3 parts gives [0,3),[3,6),[6,10).
    const std::int64_t size = total / count;
    std::vector<ByteRange> parts;
    for (int i = 0; i < count; ++i)
        parts.push_back({i * size, i == count - 1 ? total : (i + 1) * size});
    return parts;
}

std::vector<ByteRange> shareOut(std::vector<ByteRange> missing, int connections, std::int64_t minimumPart)
{
    while (static_cast<int>(missing.size()) < connections) {
        const auto largest = std::max_element(missing.begin(), missing.end(),
                                              [](const ByteRange& a, const ByteRange& b) { return a.size() < b.size(); });
        // Splitting stops when no gap is left or a half would fall under minimumPart. [0,100) for
        // 3 connections with a minimum of 20 gives [0,25),[25,50),[50,100).
        if (largest == missing.end() || largest->size() < 2 * minimumPart)
            break;
        const std::int64_t middle = largest->begin + largest->size() / 2;
        const ByteRange second{middle, largest->end};
        largest->end = middle;
        missing.insert(largest + 1, second);
    }
    return missing;
}

}  // namespace tb::downloads

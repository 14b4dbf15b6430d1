#pragma once
// Sets of byte positions of a file as sorted, disjoint, non-touching [begin, end) ranges:
// which bytes a partial file holds, which it still lacks, and how the missing ones are
// shared out between connections.

#include <cstdint>
#include <vector>

namespace tb::downloads {

struct ByteRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;  // one past the last byte
    std::int64_t size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

class ByteRanges {
public:
    ByteRanges() = default;
    // Adds [begin, end), merging it with the ranges it overlaps or touches; empty ranges
    // are ignored.
    void add(std::int64_t begin, std::int64_t end);
    void add(const ByteRange& range) { add(range.begin, range.end); }

    const std::vector<ByteRange>& ranges() const { return m_ranges; }
    std::int64_t coveredBytes() const;
    // The ranges of [0, total) that are not covered.
    std::vector<ByteRange> missing(std::int64_t total) const;
    bool operator==(const ByteRanges&) const = default;

private:
    std::vector<ByteRange> m_ranges;
};

// [0, total) cut into `count` parts of total / count bytes, the last one taking the remainder.
std::vector<ByteRange> splitEvenly(std::int64_t total, int count);

// The missing ranges made into at least `connections` parts where they are large enough: the
// largest part is halved while there are fewer parts than connections and it holds at least
// 2 × minimumPart bytes. Order by position is kept.
std::vector<ByteRange> shareOut(std::vector<ByteRange> missing, int connections, std::int64_t minimumPart);

}  // namespace tb::downloads

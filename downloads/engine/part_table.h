#pragma once
// The parts of one download and which connection holds each: handing them out, taking over a
// part whose holder waits to retry or halving the one that will take longest, and counting the
// bytes each holder brings. Not thread-safe: its owner keeps it under the lock that also orders
// the events these steps raise. The clock is passed in so the choices can be replayed in time.

#include "downloads/engine/byte_ranges.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tb::downloads {

class PartTable {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // A finished connection halves another's unfinished range only when each half gets at
    // least this much: below it a new request costs more than it saves.
    static constexpr std::int64_t kMinSplitHalf = 64 * 1024;
    // A holder's speed is measured over windows of this length; one that has sent nothing for
    // two of them counts as slow as its open window shows.
    static constexpr auto kSpeedWindow = std::chrono::milliseconds(500);

    struct Part {
        std::int64_t pos = 0;
        std::int64_t end = 0;
        int holder = 0;              // connection number, 0 when no connection holds it
        bool holderWaiting = false;  // the holder waits to retry: its part may be taken whole
        // The holder's recent speed: bytes in the window begun at windowStart, and the speed
        // of the windows before (bytes per second, below 0 while none has closed).
        Clock::time_point windowStart{};
        std::int64_t windowBytes = 0;
        double speed = -1;
        bool complete() const { return pos >= end; }
    };

    explicit PartTable(Now now = Clock::now) : m_now(std::move(now)) {}

    // Adds a part for each range, the first held by `firstHolder` (0: by none).
    void add(const std::vector<ByteRange>& ranges, int firstHolder);
    // Hands an unheld part to a connection about to start for it.
    void hold(std::size_t part, int connection);

    // The next part for a connection: `finished` (its own, done) is let go, then it takes the
    // first unheld unfinished part at or after `from`, else, when it may split, the range
    // expected to take longest: a waiting holder's part whole, else its second half.
    std::optional<std::size_t> takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from, bool maySplit);
    std::optional<std::size_t> takeUnheld(int connection, std::int64_t from);
    void release(int connection, std::optional<std::size_t> part);
    bool holds(int connection, std::size_t part) const { return m_parts[part].holder == connection; }
    void setWaiting(int connection, std::size_t part, bool waiting);
    // Counts up to `size` bytes at the part's position as this connection's (fewer when the
    // part ends sooner, none when it was taken away); the caller writes them there.
    std::int64_t claim(std::size_t part, std::int64_t size, int connection);

    const Part& operator[](std::size_t part) const { return m_parts[part]; }
    std::size_t size() const { return m_parts.size(); }
    // There are parts and every one is complete.
    bool allComplete() const;

private:
    std::optional<std::size_t> takeSlowest(int connection);
    double expectedSeconds(const Part& part, double typicalSpeed, Clock::time_point now) const;
    static void newHolder(Part& part, int connection, Clock::time_point now);

    Now m_now;
    std::vector<Part> m_parts;
};

}  // namespace tb::downloads

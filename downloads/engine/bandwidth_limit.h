#pragma once
// One limit on the bytes per second that all running download tasks of the process receive
// together, shared fairly between them: each task that wants more gets an equal part, and
// what a task leaves unused goes to the others. A task's own TaskParam::speedLimit applies
// besides.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tb::downloads {

// The process's limit in bytes per second, 0 for none (the default). A change reaches the
// transfers under way within a few hundredths of a second.
void setBandwidthLimit(std::int64_t bytesPerSecond);
std::int64_t bandwidthLimit();

// "300000", "500k", "2m", "1g": bytes per second, the letters (either case) 1024-based.
// Nothing for anything else, or a value past 2^53.
std::optional<std::int64_t> parseByteRate(std::string_view text);

// The most bytes a connection reads from the network at once under a limit: about 1/50 s of
// it, so that a limited transfer comes in small steps rather than bursts, and the reads the
// connections of a task take at once before any of them is counted stay small.
int limitedReadSize(std::int64_t bytesPerSecond);

// The shares of one limit. Each member (a running task) has a bucket of bytes it may still
// take: the limit's bytes flow into the buckets that are not full, in equal parts, a full
// bucket passing its part on to the others. A member may read while its bucket holds any
// byte; what the read brings is taken out afterwards, so a bucket can go below zero: those
// bytes are owed, and the member waits until the flow has paid them back.
class BandwidthPool {
public:
    using Clock = std::chrono::steady_clock;

    // A member's place in the pool, from join() until it goes. One made empty is in no pool
    // and never held back.
    class Share {
    public:
        Share() = default;
        ~Share();
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Whether the member's connections may read now.
        bool mayReceive(Clock::time_point now = Clock::now()) const;
        // Bytes a read brought.
        void received(std::int64_t bytes, Clock::time_point now = Clock::now());

    private:
        friend class BandwidthPool;
        Share(BandwidthPool* pool, std::uint64_t id) : m_pool(pool), m_id(id) {}
        BandwidthPool* m_pool = nullptr;
        std::uint64_t m_id = 0;
    };

    BandwidthPool() = default;
    BandwidthPool(const BandwidthPool&) = delete;
    BandwidthPool& operator=(const BandwidthPool&) = delete;

    Share join(Clock::time_point now = Clock::now());
    void setLimit(std::int64_t bytesPerSecond, Clock::time_point now = Clock::now());
    std::int64_t limit() const;

private:
    struct Member {
        std::uint64_t id = 0;
        double bytes = 0;  // may take these; below zero: owes them
    };

    bool mayReceive(std::uint64_t id, Clock::time_point now);
    void received(std::uint64_t id, std::int64_t bytes, Clock::time_point now);
    void leave(std::uint64_t id);
    // With the lock held: the flow since the last time, shared out.
    void refill(Clock::time_point now);
    double bucketSize() const;
    Member* find(std::uint64_t id);

    std::mutex m_mutex;
    std::atomic<std::int64_t> m_limit{0};  // read without the lock: no limit, no locking
    Clock::time_point m_lastRefill{};
    std::vector<Member> m_members;
    std::uint64_t m_lastId = 0;
};

// The pool of the process's limit, the one setBandwidthLimit sets.
BandwidthPool& processBandwidth();

}  // namespace tb::downloads

#include "downloads/engine/bandwidth_limit.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace tb::downloads {
namespace {

// All buckets together hold a tenth of a second of the limit: a member that waited finds
// enough for its next read, and one that idled cannot come back with a burst. Connections
// that are held back look again every 10 ms, well within it.
constexpr double kBucketSeconds = 0.1;
constexpr double kReadSeconds = 0.02;
constexpr int kSmallestRead = 1024;  // the smallest receive buffer libcurl takes
constexpr int kLargestRead = 128 * 1024;
constexpr double kNoBytes = 1e-6;  // what is left of a share-out after rounding
constexpr std::int64_t kLargestRate = std::int64_t{1} << 53;

}  // namespace

BandwidthPool::Share::~Share()
{
    if (m_pool)
        m_pool->leave(m_id);
}

BandwidthPool::Share::Share(Share&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

BandwidthPool::Share& BandwidthPool::Share::operator=(Share&& other) noexcept
{
    if (this != &other) {
        if (m_pool)
            m_pool->leave(m_id);
        m_pool = std::exchange(other.m_pool, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

bool BandwidthPool::Share::mayReceive(Clock::time_point now) const { return !m_pool || m_pool->mayReceive(m_id, now); }

void BandwidthPool::Share::received(std::int64_t bytes, Clock::time_point now)
{
    if (m_pool)
        m_pool->received(m_id, bytes, now);
}

BandwidthPool::Share BandwidthPool::join(Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    refill(now);  // what flowed before it joined is not its own
    m_members.push_back({++m_lastId, 0});
    return Share(this, m_lastId);
}

void BandwidthPool::leave(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_members, [id](const Member& member) { return member.id == id; });
}

void BandwidthPool::setLimit(std::int64_t bytesPerSecond, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const std::int64_t before = m_limit.load();
    refill(now);  // the time so far at the old limit
    m_limit = std::clamp<std::int64_t>(bytesPerSecond, 0, kLargestRate);
    m_lastRefill = now;
    const double size = bucketSize();
    for (Member& member : m_members) {
        // Bytes read while there was no limit were owed to nobody.
        if (before == 0)
            member.bytes = 0;
        member.bytes = std::min(member.bytes, size);
    }
}

std::int64_t BandwidthPool::limit() const { return m_limit.load(); }

bool BandwidthPool::mayReceive(std::uint64_t id, Clock::time_point now)
{
    if (m_limit.load() == 0)
        return true;
    std::lock_guard lock(m_mutex);
    if (m_limit.load() == 0)
        return true;
    refill(now);
    const Member* member = find(id);
    return !member || member->bytes > 0;
}

void BandwidthPool::received(std::uint64_t id, std::int64_t bytes, Clock::time_point now)
{
    if (m_limit.load() == 0)
        return;
    std::lock_guard lock(m_mutex);
    if (m_limit.load() == 0)
        return;
    refill(now);
    if (Member* member = find(id))
        member->bytes -= static_cast<double>(bytes);
}

double BandwidthPool::bucketSize() const
{
    return static_cast<double>(m_limit.load()) * kBucketSeconds / static_cast<double>(std::max<std::size_t>(1, m_members.size()));
}

// Shares out the bytes that flowed since the last time: equal parts to the buckets that are
// not full; what a bucket has no room for goes round again to the others. Bytes no bucket
// has room for are nobody's.
void BandwidthPool::refill(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - m_lastRefill).count();
    if (seconds <= 0)
        return;
    m_lastRefill = now;
    double flow = static_cast<double>(m_limit.load()) * seconds;
    const double size = bucketSize();
    while (flow > kNoBytes) {
        const auto wanting =
            std::count_if(m_members.begin(), m_members.end(), [size](const Member& m) { return m.bytes < size; });
        if (wanting == 0)
            return;
        const double part = flow / static_cast<double>(wanting);
        flow = 0;
        for (Member& member : m_members) {
            if (member.bytes >= size)
                continue;
            const double room = size - member.bytes;
            if (part < room) {
                member.bytes += part;
            } else {
                member.bytes = size;  // exactly: a sum could stay a hair below and come round for ever
                flow += part - room;
            }
        }
    }
}

BandwidthPool::Member* BandwidthPool::find(std::uint64_t id)
{
    const auto found = std::find_if(m_members.begin(), m_members.end(), [id](const Member& member) { return member.id == id; });
    return found == m_members.end() ? nullptr : &*found;
}

BandwidthPool& processBandwidth()
{
    // Never destroyed: a task whose Download stopped waiting for it at the program's end may
    // let go of its share after the static objects are gone.
    alignas(BandwidthPool) static std::byte storage[sizeof(BandwidthPool)];
    static BandwidthPool* const pool = std::construct_at(reinterpret_cast<BandwidthPool*>(storage));
    return *pool;
}

void setBandwidthLimit(std::int64_t bytesPerSecond) { processBandwidth().setLimit(bytesPerSecond); }

std::int64_t bandwidthLimit() { return processBandwidth().limit(); }

std::optional<std::int64_t> parseByteRate(std::string_view text)
{
    std::int64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k':
        case 'K': unit = std::int64_t{1} << 10; break;
        case 'm':
        case 'M': unit = std::int64_t{1} << 20; break;
        case 'g':
        case 'G': unit = std::int64_t{1} << 30; break;
        default: break;
        }
        if (unit != 1)
            text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::int64_t number = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        number = number * 10 + (digit - '0');
    }
    if (number > kLargestRate / unit)
        return std::nullopt;
    return number * unit;
}

int limitedReadSize(std::int64_t bytesPerSecond)
{
    const double read = static_cast<double>(bytesPerSecond) * kReadSeconds;
    return static_cast<int>(std::clamp(read, double{kSmallestRead}, double{kLargestRead}));
}

}  // namespace tb::downloads

// The task's parts: handing them out to its connections, splitting the slowest one for a
// connection that has finished its own, and counting the bytes each connection brings.

#include "downloads/engine/task.h"

#include <chrono>
#include <limits>

namespace tb::downloads {
namespace {

using Clock = std::chrono::steady_clock;

// A finished connection halves another's unfinished range only when each half gets at least
// this much: below it a new request costs more than it saves.
constexpr std::int64_t kMinSplitHalf = 64 * 1024;
// A holder's speed is measured over windows of this length; one that has sent nothing for
// longer counts as slow as its open window shows.
constexpr auto kSpeedWindow = std::chrono::milliseconds(500);

}  // namespace

// The first connection holds the first part; a further connection starts for each further
// part, as many as the task's connections allow. Parts left over are taken over later.
void Task::startParts(const std::vector<ByteRange>& ranges, int firstConnection)
{
    const std::size_t started = std::min(ranges.size(), static_cast<std::size_t>(std::max(1, m_settings.connections)));
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        Part part;
        part.pos = ranges[i].begin;
        part.end = ranges[i].end;
        part.newHolder(i == 0 ? firstConnection : 0, now);
        m_parts.push_back(part);
    }
    pushEvent({kEventReceiving, firstConnection, m_parts[0].pos, m_parts[0].end, {}});
    pushEvent({kEventSizeKnown, static_cast<std::int64_t>(handle()), m_total, 0, {}});
    for (std::size_t i = 1; i < started; ++i) {
        m_parts[i].newHolder(++m_lastConnection, now);
        m_startRequests.push_back({m_lastConnection, i, false});
        ++m_connectionsAlive;
    }
    m_wake.notify_all();
}

std::optional<std::size_t> Task::takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from, bool maySplit)
{
    std::lock_guard lock(m_mutex);
    if (finished && m_parts[*finished].holder == connection)
        m_parts[*finished].holder = 0;
    if (const auto unheld = takeUnheld(connection, from))
        return unheld;
    return maySplit ? takeSlowest(connection) : std::nullopt;
}

// With the lock held.
std::optional<std::size_t> Task::takeUnheld(int connection, std::int64_t from)
{
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        Part& part = m_parts[i];
        if (!part.complete() && part.holder == 0 && part.pos >= from) {
            part.newHolder(connection, Clock::now());
            pushEvent({kEventTakeOver, connection, part.pos, part.end, {}});
            return i;
        }
    }
    return std::nullopt;
}

// With the lock held. The unfinished range expected to take longest: a part whose holder waits
// to retry is taken whole, another is cut in two and its second half taken. The holder never
// counts a byte past its part's end, so no byte is fetched into the file twice.
std::optional<std::size_t> Task::takeSlowest(int connection)
{
    const auto now = Clock::now();
    double speedSum = 0;
    int measured = 0;
    for (const Part& part : m_parts) {
        if (!part.complete() && part.holder != 0 && part.speed >= 0) {
            speedSum += part.speed;
            ++measured;
        }
    }
    const double typicalSpeed = measured > 0 ? speedSum / measured : 1.0;
    std::optional<std::size_t> slowest;
    double longest = 0;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        const Part& part = m_parts[i];
        if (part.complete() || part.holder == 0 || part.holder == connection)
            continue;
        if (!part.holderWaiting && part.end - part.pos < 2 * kMinSplitHalf)
            continue;
        if (!part.holderWaiting && part.speed < 0 && part.windowBytes == 0 && now - part.windowStart < 2 * kSpeedWindow)
            continue;  // just handed out: no speed to judge it by yet
        const double seconds = expectedSeconds(part, typicalSpeed, now);
        if (!slowest || seconds > longest) {
            slowest = i;
            longest = seconds;
        }
    }
    if (!slowest)
        return std::nullopt;
    Part& victim = m_parts[*slowest];
    if (victim.holderWaiting) {
        victim.newHolder(connection, now);
        pushEvent({kEventTakeOver, connection, victim.pos, victim.end, {}});
        return slowest;
    }
    const std::int64_t middle = victim.pos + (victim.end - victim.pos) / 2;
    Part half;
    half.pos = middle;
    half.end = victim.end;
    half.newHolder(connection, now);
    victim.end = middle;
    m_parts.push_back(half);
    pushEvent({kEventTakeOver, connection, half.pos, half.end, {}});
    return m_parts.size() - 1;
}

// With the lock held: the seconds the part's holder still needs at its recent speed. A holder
// not yet measured is taken to go at the typical speed; one that waits to retry, never.
double Task::expectedSeconds(const Part& part, double typicalSpeed, Clock::time_point now) const
{
    if (part.holderWaiting)
        return std::numeric_limits<double>::infinity();
    double speed = part.speed >= 0 ? part.speed : typicalSpeed;
    const auto open = std::chrono::duration<double>(now - part.windowStart).count();
    if (open > 2 * std::chrono::duration<double>(kSpeedWindow).count())
        speed = std::min(speed, static_cast<double>(part.windowBytes) / open);  // stalling
    const double remaining = static_cast<double>(part.end - part.pos);
    return speed > 0 ? remaining / speed : std::numeric_limits<double>::infinity();
}

void Task::release(int connection, std::optional<std::size_t> part)
{
    if (!part)
        return;
    std::lock_guard lock(m_mutex);
    if (m_parts[*part].holder == connection)
        m_parts[*part].holder = 0;
}

bool Task::holds(int connection, std::size_t part) const
{
    std::lock_guard lock(m_mutex);
    return m_parts[part].holder == connection;
}

void Task::setWaiting(int connection, std::size_t part, bool waiting)
{
    std::lock_guard lock(m_mutex);
    if (m_parts[part].holder == connection)
        m_parts[part].holderWaiting = waiting;
}

std::int64_t Task::claimBytes(std::size_t index, std::int64_t size, bool withHead, int connection)
{
    std::int64_t bytes = 0;
    {
        std::lock_guard lock(m_mutex);
        Part& part = m_parts[index];
        if (part.holder != connection)
            return 0;
        bytes = std::min(size, part.end - part.pos);
        if (bytes <= 0)
            return 0;
        part.pos += bytes;
        part.windowBytes += bytes;
        const auto now = Clock::now();
        if (now - part.windowStart >= kSpeedWindow) {
            const double sample = static_cast<double>(part.windowBytes) / std::chrono::duration<double>(now - part.windowStart).count();
            part.speed = part.speed < 0 ? sample : (part.speed + sample) / 2;
            part.windowStart = now;
            part.windowBytes = 0;
        }
        pushEvent({kEventData, connection, bytes, 0, {}});
    }
    // Bytes that came with a response head count as done, not as speed.
    if (!withHead)
        m_speedCount.fetch_add(bytes);
    m_doneCount.fetch_add(bytes);
    return bytes;
}

Task::Part Task::partState(std::size_t part) const
{
    std::lock_guard lock(m_mutex);
    return m_parts[part];
}

}  // namespace tb::downloads

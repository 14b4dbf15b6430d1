/*
 * Keeps a download's byte ranges, each held by at most one connection (holder 0 is none). add
 * creates the parts, and takeOver gives a connection an unheld part or, failing that, a share of
 * the slowest one. claim advances a part as its holder writes and keeps its measured speed.
 * release and setWaiting act only for the current holder, and all times come from m_now.
 */
#include "downloads/engine/part_table.h"

#include <algorithm>
#include <limits>

namespace tb::downloads {

// Only the first range gets firstHolder; the rest start unheld for takeUnheld.
void PartTable::add(const std::vector<ByteRange>& ranges, int firstHolder)
{
    const auto now = m_now();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        Part part;
        part.pos = ranges[i].begin;
        part.end = ranges[i].end;
        newHolder(part, i == 0 ? firstHolder : 0, now);
        m_parts.push_back(part);
    }
}

void PartTable::hold(std::size_t part, int connection) { newHolder(m_parts[part], connection, m_now()); }

// The finished part is freed only if this connection still holds it, so a part taken over while
// its holder waited keeps its new holder. Parts starting before from are not handed out unheld.
std::optional<std::size_t> PartTable::takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from,
                                               bool maySplit)
{
    if (finished && m_parts[*finished].holder == connection)
        m_parts[*finished].holder = 0;
    if (const auto unheld = takeUnheld(connection, from))
        return unheld;
    return maySplit ? takeSlowest(connection) : std::nullopt;
}

std::optional<std::size_t> PartTable::takeUnheld(int connection, std::int64_t from)
{
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        Part& part = m_parts[i];
        if (!part.complete() && part.holder == 0 && part.pos >= from) {
            newHolder(part, connection, m_now());
            return i;
        }
    }
    return std::nullopt;
}

// The unfinished range expected to take longest: a part whose holder waits to retry is taken
// whole, another is cut in two and its second half taken. The holder never counts a byte past
// its part's end, so no byte is fetched into the file twice.
std::optional<std::size_t> PartTable::takeSlowest(int connection)
{
    const auto now = m_now();
    double speedSum = 0;
    int measured = 0;
    for (const Part& part : m_parts) {
        if (!part.complete() && part.holder != 0 && part.speed >= 0) {
            speedSum += part.speed;
            ++measured;
        }
    }
    // With no measured part the typical speed falls back to 1 byte a second, so unmeasured parts
    // rank by their remaining bytes.
    const double typicalSpeed = measured > 0 ? speedSum / measured : 1.0;
    std::optional<std::size_t> slowest;
    double longest = 0;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        const Part& part = m_parts[i];
        if (part.complete() || part.holder == 0 || part.holder == connection)
            continue;
        // A split needs at least 2 * kMinSplitHalf bytes left, so each half keeps at least
        // kMinSplitHalf.
        if (!part.holderWaiting && part.end - part.pos < 2 * kMinSplitHalf)
            continue;
        if (!part.holderWaiting && part.speed < 0 && part.windowBytes == 0 && now - part.windowStart < 2 * kSpeedWindow)
            continue;  // just handed out: no speed to judge it by yet
        const double seconds = expectedSeconds(part, typicalSpeed, now);
        // Waiting holders count as infinite, so the first waiting part wins; equal times keep the
        // lower index.
        if (!slowest || seconds > longest) {
            slowest = i;
            longest = seconds;
        }
    }
    if (!slowest)
        return std::nullopt;
    Part& victim = m_parts[*slowest];
    if (victim.holderWaiting) {
        newHolder(victim, connection, now);
        return slowest;
    }
    // Example: pos 1000 and end 5000 give middle 3000. The old holder keeps 1000-3000, and
    // 3000-5000 is appended and its index returned; claim stops counting the old holder at 3000.
    const std::int64_t middle = victim.pos + (victim.end - victim.pos) / 2;
    Part half;
    half.pos = middle;
    half.end = victim.end;
    newHolder(half, connection, now);
    victim.end = middle;
    m_parts.push_back(half);
    return m_parts.size() - 1;
}

// The seconds the part's holder still needs at its recent speed. A holder not yet measured is
// taken to go at the typical speed; one that waits to retry, never.
double PartTable::expectedSeconds(const Part& part, double typicalSpeed, Clock::time_point now) const
{
    if (part.holderWaiting)
        return std::numeric_limits<double>::infinity();
    double speed = part.speed >= 0 ? part.speed : typicalSpeed;
    const auto open = std::chrono::duration<double>(now - part.windowStart).count();
    // The window resets only at a claim after kSpeedWindow, so a long-open window means few bytes
    // came: a speed of 100000 bytes/s but 60000 bytes in 6 seconds gives 10000.
    if (open > 2 * std::chrono::duration<double>(kSpeedWindow).count())
        speed = std::min(speed, static_cast<double>(part.windowBytes) / open);  // stalling
    const double remaining = static_cast<double>(part.end - part.pos);
    return speed > 0 ? remaining / speed : std::numeric_limits<double>::infinity();
}

void PartTable::release(int connection, std::optional<std::size_t> part)
{
    if (part && m_parts[*part].holder == connection)
        m_parts[*part].holder = 0;
}

void PartTable::setWaiting(int connection, std::size_t part, bool waiting)
{
    if (m_parts[part].holder == connection)
        m_parts[part].holderWaiting = waiting;
}

// Returns how many of size bytes the caller may write: 0 unless it holds the part, and with pos
// 2900, end 3000 and size 500, 100. The speed is the mean of the old speed and each new window's
// sample.
std::int64_t PartTable::claim(std::size_t index, std::int64_t size, int connection)
{
    Part& part = m_parts[index];
    if (part.holder != connection)
        return 0;
    const std::int64_t bytes = std::min(size, part.end - part.pos);
    if (bytes <= 0)
        return 0;
    part.pos += bytes;
    part.windowBytes += bytes;
    const auto now = m_now();
    if (now - part.windowStart >= kSpeedWindow) {
        const double sample =
            static_cast<double>(part.windowBytes) / std::chrono::duration<double>(now - part.windowStart).count();
        part.speed = part.speed < 0 ? sample : (part.speed + sample) / 2;
        part.windowStart = now;
        part.windowBytes = 0;
    }
    return bytes;
}

bool PartTable::allComplete() const
{
    // An empty table counts as not complete.
    return !m_parts.empty() && std::all_of(m_parts.begin(), m_parts.end(), [](const Part& part) { return part.complete(); });
}

// A new holder starts unmeasured (speed -1) with a fresh window, so the previous holder's rate
// never carries over.
void PartTable::newHolder(Part& part, int connection, Clock::time_point now)
{
    part.holder = connection;
    part.holderWaiting = false;
    part.windowStart = now;
    part.windowBytes = 0;
    part.speed = -1;
}

}  // namespace tb::downloads

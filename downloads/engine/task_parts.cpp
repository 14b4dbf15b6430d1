// The task's side of its parts: the part table kept under the task's lock, with the events its
// steps raise queued in the same breath, so they come in the order the steps were taken.

#include "downloads/engine/task.h"

namespace tb::downloads {

// The first connection holds the first part; a further connection starts for each further
// part, as many as the task's connections allow. Parts left over are taken over later.
void Task::startParts(const std::vector<ByteRange>& ranges, int firstConnection)
{
    const std::size_t started = std::min(ranges.size(), static_cast<std::size_t>(std::max(1, m_settings.connections)));
    std::lock_guard lock(m_mutex);
    m_parts.add(ranges, firstConnection);
    pushEvent({kEventReceiving, firstConnection, m_parts[0].pos, m_parts[0].end, {}});
    pushEvent({kEventSizeKnown, static_cast<std::int64_t>(handle()), m_total, 0, {}});
    for (std::size_t i = 1; i < started; ++i) {
        m_parts.hold(i, ++m_lastConnection);
        m_startRequests.push_back({m_lastConnection, i, false});
        ++m_connectionsAlive;
    }
    m_wake.notify_all();
}

std::optional<std::size_t> Task::takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from, bool maySplit)
{
    std::lock_guard lock(m_mutex);
    const auto taken = m_parts.takeOver(connection, finished, from, maySplit);
    if (taken)
        pushEvent({kEventTakeOver, connection, m_parts[*taken].pos, m_parts[*taken].end, {}});
    return taken;
}

void Task::release(int connection, std::optional<std::size_t> part)
{
    if (!part)
        return;
    std::lock_guard lock(m_mutex);
    m_parts.release(connection, part);
}

bool Task::holds(int connection, std::size_t part) const
{
    std::lock_guard lock(m_mutex);
    return m_parts.holds(connection, part);
}

void Task::setWaiting(int connection, std::size_t part, bool waiting)
{
    std::lock_guard lock(m_mutex);
    m_parts.setWaiting(connection, part, waiting);
}

std::int64_t Task::claimBytes(std::size_t part, std::int64_t size, bool withHead, int connection)
{
    std::int64_t bytes = 0;
    {
        std::lock_guard lock(m_mutex);
        bytes = m_parts.claim(part, size, connection);
        if (bytes <= 0)
            return 0;
        pushEvent({kEventData, connection, bytes, 0, {}});
    }
    // Bytes that came with a response head count as done, not as speed.
    if (!withHead)
        m_speedCount.fetch_add(bytes);
    m_doneCount.fetch_add(bytes);
    return bytes;
}

PartTable::Part Task::partState(std::size_t part) const
{
    std::lock_guard lock(m_mutex);
    return m_parts[part];
}

}  // namespace tb::downloads

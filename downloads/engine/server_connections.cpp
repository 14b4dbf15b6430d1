/*
 * One process-wide table, under one mutex, counts the slots held for each server and keeps a short
 * list of idle clients. Slots come back through release, and each change to slots or idle clients
 * raises a change counter that wakes waitForChange.
 */
#include "downloads/engine/server_connections.h"

#include <algorithm>
#include <iterator>

namespace tb::downloads {

void ServerSlot::giveBack()
{
    // The exchange makes a second giveBack, or one on a moved-from slot, return nothing twice.
    if (std::exchange(m_held, false))
        ServerConnections::instance().release(m_server);
}

ServerConnections& ServerConnections::instance()
{
    static ServerConnections connections;
    return connections;
}

// The idle clients close at the process's end; their slots come back here while it still exists.
ServerConnections::~ServerConnections()
{
    // Swapped out first so the clients are destroyed without m_mutex held, since their slots come
    // back through release, which takes it again.
    std::vector<std::unique_ptr<HttpSession::Client>> idle;
    {
        std::lock_guard lock(m_mutex);
        idle.swap(m_idle);
    }
    idle.clear();
}

void ServerConnections::setLimit(int connections)
{
    {
        std::lock_guard lock(m_mutex);
        // A limit of 0 or below still allows one connection per server.
        m_limit = std::clamp(connections, 1, kMostHostConnections);
    }
    announceChange();  // a higher limit lets waiters go on
}

int ServerConnections::limit() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

std::optional<ServerSlot> ServerConnections::takeSlot(const std::string& server)
{
    std::lock_guard lock(m_mutex);
    int& held = m_held[server];
    // Lowering the limit takes no slot away; it only refuses new ones until enough are given back.
    if (held >= m_limit)
        return std::nullopt;
    ++held;
    return ServerSlot::heldFor(server);
}

void ServerConnections::release(const std::string& server)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_held.find(server);
        // The entry goes at zero, so the map names only servers with slots out; releasing an
        // unknown server only announces a change.
        if (it != m_held.end() && --it->second <= 0)
            m_held.erase(it);
    }
    announceChange();
}

std::unique_ptr<HttpSession::Client> ServerConnections::takeIdle(const std::string& server)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if ((*it)->origin == server) {
            auto client = std::move(*it);
            // next(it).base() is the forward iterator to the element it points at.
            m_idle.erase(std::next(it).base());
            return client;
        }
    }
    return nullptr;
}

void ServerConnections::giveBack(std::unique_ptr<HttpSession::Client> client)
{
    std::unique_ptr<HttpSession::Client> oldest;
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(client));
        if (m_idle.size() > kMostIdle) {
            oldest = std::move(m_idle.front());
            m_idle.erase(m_idle.begin());
        }
    }
    // Closed outside the lock: its slot comes back through it.
    oldest.reset();
    announceChange();
}

bool ServerConnections::closeIdle(const std::string& server)
{
    std::unique_ptr<HttpSession::Client> closing;
    {
        std::lock_guard lock(m_mutex);
        // Searched from the front, so the oldest idle client of that server closes.
        const auto it = std::find_if(m_idle.begin(), m_idle.end(), [&](const auto& client) { return client->origin == server; });
        if (it == m_idle.end())
            return false;
        closing = std::move(*it);
        m_idle.erase(it);
    }
    return true;  // `closing` goes here, and its slot with it
}

void ServerConnections::waitForChange(std::chrono::milliseconds most)
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t seen = m_changes;
    // Comparing the counter ignores spurious wakeups; a timeout returns just the same, with no
    // sign of which happened.
    m_changed.wait_for(lock, most, [&] { return m_changes != seen; });
}

void ServerConnections::announceChange()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_changes;
    }
    m_changed.notify_all();
}

}  // namespace tb::downloads

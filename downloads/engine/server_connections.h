#pragma once
// The TCP connections of the whole process to each server (scheme, host and port, and the
// proxy): a slot for each one that may be open, at most the host connection limit of them per
// server, and the idle clients that keep theirs open for the next session to the same server.

#include "downloads/engine/download_engine.h"
#include "downloads/engine/http_transfer.h"
#include "downloads/engine/server_slot.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tb::downloads {

class ServerConnections {
public:
    static ServerConnections& instance();
    ~ServerConnections();

    void setLimit(int connections);
    int limit() const;

    // A slot of the server when fewer than the limit are held.
    std::optional<ServerSlot> takeSlot(const std::string& server);

    // The newest idle client of the server, with its slot and open connection; none when
    // there is none.
    std::unique_ptr<HttpSession::Client> takeIdle(const std::string& server);
    void giveBack(std::unique_ptr<HttpSession::Client> client);
    // Closes the oldest idle client of the server, which frees its slot; false when there is none.
    bool closeIdle(const std::string& server);

    // Waits until a slot is given back or an idle client comes, at most `most`.
    void waitForChange(std::chrono::milliseconds most);

private:
    friend class ServerSlot;
    ServerConnections() = default;
    void release(const std::string& server);
    void announceChange();

    // A few idle clients are enough: a list or the queue goes to a handful of servers at a
    // time, and libcurl closes a connection that has idled for about two minutes when the
    // client is used again.
    static constexpr std::size_t kMostIdle = 16;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_changes = 0;
    int m_limit = kDefaultHostConnections;
    std::map<std::string, int> m_held;                         // slots held, by server
    std::vector<std::unique_ptr<HttpSession::Client>> m_idle;  // newest last
};

}  // namespace tb::downloads

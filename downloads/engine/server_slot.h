#pragma once
// A connection slot of one server: held while a TCP connection of this process to that server
// may be open, so that no more than the host connection limit are open to it at once.

#include <string>
#include <utility>

namespace tb::downloads {

class ServerSlot {
public:
    ServerSlot() = default;
    // Only ServerConnections hands out held slots.
    static ServerSlot heldFor(std::string server)
    {
        ServerSlot slot;
        slot.m_server = std::move(server);
        slot.m_held = true;
        return slot;
    }
    ~ServerSlot() { giveBack(); }
    ServerSlot(ServerSlot&& other) noexcept : m_server(std::move(other.m_server)), m_held(std::exchange(other.m_held, false)) {}
    ServerSlot& operator=(ServerSlot&& other) noexcept
    {
        if (this != &other) {
            giveBack();
            m_server = std::move(other.m_server);
            m_held = std::exchange(other.m_held, false);
        }
        return *this;
    }
    ServerSlot(const ServerSlot&) = delete;
    ServerSlot& operator=(const ServerSlot&) = delete;

    bool held() const { return m_held; }
    const std::string& server() const { return m_server; }
    void giveBack();

private:
    std::string m_server;
    bool m_held = false;
};

}  // namespace tb::downloads

/*
 * Runs a loopback TCP server on its own thread that takes connections one at a time, reads each
 * request up to the blank line ending its head, sends the current answer and closes. setAnswer and
 * serve share the answer under one mutex, so a new answer applies from the next connection. The
 * destructor sets the stop flag, then shuts the socket down so a blocked accept returns and the
 * thread can be joined.
 */
#include "answering_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void readRequestHead(int client)
{
    std::string head;
    char buffer[4096];
    // Ends once the head is complete or the peer closes or fails; anything read past the blank
    // line is dropped.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
        if (received <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(received));
    }
}

void sendAll(int client, const std::string& answer)
{
    for (std::size_t sent = 0; sent < answer.size();) {
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE.
        const ssize_t written = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (written <= 0)
            return;
        sent += static_cast<std::size_t>(written);
    }
}

}  // namespace

AnsweringServer::AnsweringServer()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zero port lets the kernel pick a free one, read back by getsockname; if any step fails,
    // m_port stays 0.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_socket, 16) == 0
        && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

AnsweringServer::~AnsweringServer()
{
    m_stopping = true;
    ::shutdown(m_socket, SHUT_RDWR);  // wakes the accept
    m_thread.join();
    ::close(m_socket);
}

void AnsweringServer::setAnswer(std::string answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
}

void AnsweringServer::serve()
{
    while (!m_stopping) {
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        // After shutdown, accept fails and the loop rechecks m_stopping.
        if (client < 0)
            continue;
        readRequestHead(client);
        std::string answer;
        {
            std::lock_guard lock(m_mutex);
            // The answer is copied under the lock so the send does not hold the mutex.
            answer = m_answer;
        }
        sendAll(client, answer);
        ::close(client);
    }
}

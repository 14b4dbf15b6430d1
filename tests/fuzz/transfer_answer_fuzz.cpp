// One download connection's transfer against a loopback server that answers with random
// bytes and closes: the HTTP client's parsing, the engine's head accumulation (interim
// answers, the head size limit, header lines) and the body steps handed to the sink.

#include "downloads/engine/http_transfer.h"
#include "fuzz_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

using namespace tb::downloads;

namespace {

constexpr int kReceiveBlock = 1024;

// Answers every connection with the current answer, after reading the request's head.
class AnsweringServer {
public:
    AnsweringServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_socket, 16) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~AnsweringServer()
    {
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);  // wakes the accept
        m_thread.join();
        ::close(m_socket);
    }

    int port() const { return m_port; }
    void setAnswer(std::string answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

private:
    void serve()
    {
        while (!m_stopping) {
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            readRequestHead(client);
            std::string answer;
            {
                std::lock_guard lock(m_mutex);
                answer = m_answer;
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t written = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (written <= 0)
                    break;
                sent += static_cast<std::size_t>(written);
            }
            ::close(client);
        }
    }

    static void readRequestHead(int client)
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
            if (received <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(received));
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::string m_answer;
    std::thread m_thread;
};

class CheckingSink final : public TransferSink {
public:
    Verdict onHead(const ResponseHead& head) override
    {
        ++m_heads;
        FUZZ_CHECK(head.status < 100 || head.status >= 200);  // interim answers are not handed over
        return head.status == 200 || head.status == 206 ? Verdict::Continue : Verdict::Fail;
    }

    Verdict onBody(const char*, std::size_t size, bool) override
    {
        FUZZ_CHECK(m_heads == 1 && size > 0 && size <= kReceiveBlock);
        return Verdict::Continue;
    }

    int heads() const { return m_heads; }

private:
    int m_heads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static AnsweringServer server;
    initialiseHttpClient();
    server.setAnswer(std::string(reinterpret_cast<const char*>(data), size));

    TransferRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/2016/a.m4a";
    request.hostPort = "127.0.0.1:" + std::to_string(server.port());
    request.rangeFrom = 0;
    request.connectTimeoutMs = 2000;
    request.receiveTimeoutMs = 2000;
    request.receiveBlock = kReceiveBlock;
    CheckingSink sink;
    const std::atomic<bool> stopping{false};
    const TransferEnd end = runTransfer(request, sink, stopping);
    FUZZ_CHECK(sink.heads() <= 1);
    FUZZ_CHECK(end != TransferEnd::Stopped);
    return 0;
}

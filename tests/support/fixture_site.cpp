/*
 * Starts the Python fixture site as a child process, learns its port from the first line it
 * prints, and talks to it with one-shot HTTP/1.1 exchanges over loopback sockets. readUntil waits
 * with poll against a deadline, both for the child's pipe and for a reply socket. The log and
 * fault controls are requests to special paths on the same port, and loggedRequests splits the log
 * by each request's Content-Length. The destructor signals and reaps the child.
 */
#include "support/fixture_site.h"

#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tb::test_support {
namespace {

using platform::UniqueFd;

using Clock = std::chrono::steady_clock;

// Clamped at 0 once the deadline has passed, so poll returns at once instead of waiting without
// end on a negative timeout.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the peer closes, the deadline passes or `enough` says the data is complete.
template <typename Enough>
std::string readUntil(int fd, Clock::time_point deadline, Enough enough)
{
    std::string data;
    char buffer[65536];
    while (!enough(data)) {
        pollfd waiting{fd, POLLIN, 0};
        // 0 means the deadline passed and a negative value means an error; either ends the read
        // with what has come so far.
        if (::poll(&waiting, 1, millisecondsLeft(deadline)) <= 0)
            break;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried and appends nothing.
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 means the peer closed.
        if (count <= 0)
            break;
        data.append(buffer, static_cast<size_t>(count));
    }
    return data;
}

// Content-Length of a request or response head, or 0.
size_t contentLength(const std::string& head)
{
    size_t at = 0;
    // Each line is checked after the CRLF before it, so the first line, the request or status
    // line, is never taken as a header.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        static const std::string name = "content-length:";
        // A line whose remaining bytes are shorter than the name cannot match, and no later line
        // can fit either.
        if (head.size() - at < name.size())
            break;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(head[at + i])) == name[i];
        if (same)
            return std::strtoul(head.c_str() + at + name.size(), nullptr, 10);
    }
    return 0;
}

}  // namespace

std::string percentEncodedEveryByte(const std::string& utf8)
{
    std::string encoded;
    for (const unsigned char byte : utf8) {
        char escape[4];
        // Every byte takes three characters plus the terminator, which fills escape exactly.
        // Letters are escaped too: "a" becomes "%61", and "é" (C3 A9) becomes "%C3%A9".
        std::snprintf(escape, sizeof escape, "%%%02X", byte);
        encoded += escape;
    }
    return encoded;
}

std::string sourceDir() { return TUNEBASKET_SOURCE_DIR; }

HttpReply httpRequest(int port, const std::string& method, const std::string& target, const std::string& body, int timeoutMs)
{
    // Connection: close makes the server end the connection, which is what sendRawRequest reads
    // until. Content-Length is sent even for an empty body, as 0.
    return sendRawRequest(port,
                          method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                              + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                          timeoutMs);
}

HttpReply sendRawRequest(int port, const std::string& request, int timeoutMs)
{
    HttpReply reply;
    UniqueFd socketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socketFd.get() < 0)
        return reply;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return reply;
    // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE. A partial send
    // counts as a failure.
    if (::send(socketFd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return reply;
    const std::string data =
        readUntil(socketFd.get(), Clock::now() + std::chrono::milliseconds(timeoutMs), [](const std::string&) { return false; });
    const size_t headEnd = data.find("\r\n\r\n");
    // A reply without a whole head, or one that does not begin with "HTTP/1.1 ", leaves status at
    // 0.
    if (headEnd == std::string::npos || data.compare(0, 9, "HTTP/1.1 ") != 0)
        return reply;
    reply.head = data.substr(0, headEnd + 4);
    reply.body = data.substr(headEnd + 4);
    // atoi stops at the space after the code: "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::atoi(data.c_str() + 9);
    return reply;
}

FixtureSite::FixtureSite(const std::vector<std::string>& extraArguments)
{
    std::vector<std::string> arguments = {"python3", sourceDir() + "/site/fixture_site.py", "--port", "0"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    // argv points into arguments' strings and is built before the fork, so the child only has to
    // exec it.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    // The parent's pid is taken before the fork, so the child can tell whether the parent died
    // before prctl took effect.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0)
        return;
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec. The site dies with the test.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent exited before the death signal was set, that signal would never come, so
        // the child quits rather than run on alone.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execvp("python3", argv.data());
        ::_exit(127);
    }
    // Closing the parent's write end means the pipe ends when the child exits before printing, so
    // the read does not wait out the full 20 seconds.
    writeEnd.reset();
    // The read stops at the first newline. atoi below also stops there, even if more output came
    // in the same read.
    const std::string line = readUntil(readEnd.get(), Clock::now() + std::chrono::seconds(20),
                                       [](const std::string& data) { return data.find('\n') != std::string::npos; });
    if (line.compare(0, 5, "PORT ") == 0)
        m_port = std::atoi(line.c_str() + 5);
    // On failure m_port stays 0, which started() reports. A forked child is still ended by the
    // destructor.
    if (m_port <= 0)
        std::fprintf(stderr, "fixture site did not start (output: %s)\n", line.c_str());
}

FixtureSite::~FixtureSite()
{
    // m_pid is -1 when the pipe or the fork failed, so there is nothing to stop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // waitpid reaps the child so no zombie stays behind, and it is retried when a signal
    // interrupts it.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string FixtureSite::baseUrl() const { return "http://" + hostPort(); }

std::string FixtureSite::hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

// A failed fetch gives an empty body, and so an empty log.
std::string FixtureSite::requestLog() const { return httpRequest(m_port, "GET", "/__log").body; }

std::vector<std::string> FixtureSite::loggedRequests() const
{
    const std::string log = requestLog();
    std::vector<std::string> requests;
    size_t at = 0;
    while (at < log.size()) {
        const size_t headEnd = log.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            requests.push_back(log.substr(at));
            break;
        }
        // A request ends after its head plus its Content-Length, capped at the log's end. For
        // example, an 80-byte head with Content-Length 10 at offset 0 ends at 90, where the next
        // request begins.
        const size_t end = std::min(log.size(), headEnd + 4 + contentLength(log.substr(at, headEnd + 4 - at)));
        requests.push_back(log.substr(at, end - at));
        at = end;
    }
    return requests;
}

void FixtureSite::clearLog() const { httpRequest(m_port, "POST", "/__log/clear"); }

bool FixtureSite::setFaults(const std::string& json) const
{
    // Only status 200 counts as accepted; a timeout gives status 0 and so false.
    return httpRequest(m_port, "POST", "/__faults", json).status == 200;
}

void FixtureSite::clearFaults() const { httpRequest(m_port, "POST", "/__faults/clear"); }

}  // namespace tb::test_support

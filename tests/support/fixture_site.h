#pragma once
// The fixture site (site/fixture_site.py) as a child process for one test or test suite:
// started on a free port of 127.0.0.1 when constructed, stopped and reaped when destroyed.
// Plain C++ without Qt, usable by every test executable.

#include <sys/types.h>
#include <string>
#include <vector>

namespace tb::test_support {

// The source tree's root, where site/ lives.
std::string sourceDir();

// Every byte of a UTF-8 text as "%XX", as song names are written into the site's file
// addresses.
std::string percentEncodedEveryByte(const std::string& utf8);

// One plain HTTP/1.1 exchange with a server on 127.0.0.1 over a raw socket (the fixture site
// closes every connection after its answer). status is 0 when nothing usable came back.
struct HttpReply {
    int status = 0;
    std::string head;  // status line and header lines, up to and including the blank line
    std::string body;
};
HttpReply httpRequest(int port, const std::string& method, const std::string& target, const std::string& body = {},
                      int timeoutMs = 10000);
// Sends `request` exactly as given (request line, headers, blank line, body).
HttpReply sendRawRequest(int port, const std::string& request, int timeoutMs = 10000);

class FixtureSite {
public:
    // Extra command-line arguments go after "--port 0".
    explicit FixtureSite(const std::vector<std::string>& extraArguments = {});
    ~FixtureSite();
    FixtureSite(const FixtureSite&) = delete;
    FixtureSite& operator=(const FixtureSite&) = delete;

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string baseUrl() const;   // "http://127.0.0.1:<port>"
    std::string hostPort() const;  // "127.0.0.1:<port>"

    // Every request received since the last clear, byte for byte (request line, header
    // lines, blank line, body), in the order received. Control requests are not logged.
    std::string requestLog() const;
    // The same log cut into single requests.
    std::vector<std::string> loggedRequests() const;
    void clearLog() const;
    // Replaces the fault set (a JSON object, see site/README.md); false when refused.
    bool setFaults(const std::string& json) const;
    void clearFaults() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace tb::test_support

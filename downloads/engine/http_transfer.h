#pragma once
// One HTTP GET of a download connection over libcurl: the engine's exact request lines, the
// response head handed over whole, the body handed over in receive steps, time-outs, the
// stop request and a pause for the speed limit.

#include "downloads/engine/server_slot.h"
#include "platform/curl_handles.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tb::downloads {

inline constexpr std::size_t kMaxHeadBytes = 4097;
inline constexpr int kReceiveBuffer = 20480;
// The client's receive buffer without a speed limit: fewer, larger reads and writes.
inline constexpr int kLargeNetworkBuffer = 128 * 1024;

struct TransferRequest {
    std::string url;       // scheme://host[:port]/path, spaces already %20
    std::string hostPort;  // the Host line's value
    std::string referer;
    std::optional<std::int64_t> rangeFrom;
    std::optional<std::int64_t> rangeTo;  // the last byte asked for; none: to the file's end
    std::string ifRange;                  // sent with the range when not empty
    std::string proxy;                    // host[:port], empty for none
    std::string caBundle;                 // extra certificate authorities, empty for the system's
    int connectTimeoutMs = 20000;
    int receiveTimeoutMs = 20000;
    int receiveBlock = kReceiveBuffer;   // the most bytes handed to the sink at a time
    int networkBuffer = kReceiveBuffer;  // the most bytes read from the network at a time
    bool keepConnection = false;         // no "Connection: close": the session may reuse it
};

// The header lines of a request, in the order they are sent after the request line. libcurl
// sends these and nothing of its own: a Host line given here replaces its own, and a bare
// "Accept:" removes its Accept line without sending one.
std::vector<std::string> requestHeaderLines(const TransferRequest& request);

struct ResponseHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields;  // name, value (trimmed)

    // The first field of that name, compared without regard to letter case.
    std::optional<std::string> field(const std::string& name) const;
};

enum class Verdict { Continue, Finish, Fail };

// What the connection does with the answer. Runs on the connection's own thread.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    // Continue receives the body; Fail ends the transfer.
    virtual Verdict onHead(const ResponseHead& head) = 0;
    // At most receiveBlock bytes per call; withHead marks bytes that arrived together with
    // the response head. Finish ends the transfer early (the part is complete).
    virtual Verdict onBody(const char* data, std::size_t size, bool withHead) = 0;
    // After the steps of one network read, also when one of them ended the transfer: the
    // bytes passed to onBody are not kept after this returns. False fails the transfer.
    virtual bool onDeliveryEnd() { return true; }
    // Asked before each receive step: true holds the data back (speed limit) until it
    // turns false again.
    virtual bool holdBack() { return false; }
    // The request waits for a connection slot of its server (the host connection limit):
    // called with true once as the wait begins, with false when it ends.
    virtual void slotWait(bool /*waiting*/) {}
    // Asked again and again while the request waits for a slot: false gives the request up
    // (TransferEnd::Withdrawn).
    virtual bool keepWaitingForSlot() { return true; }
};

enum class TransferEnd {
    BodyEnded,      // the server ended the body (it may still be short of the part)
    Finished,       // the sink finished early
    Rejected,       // the sink failed the head or the body
    HeadTooLong,    // the response head exceeded kMaxHeadBytes
    NetworkFailed,  // time-out or broken stream: worth a retry
    Unreachable,    // the host refused the connection or could not be found
    Refused,        // a failure that a retry cannot mend (bad certificate, bad address)
    Stopped,        // the task is being stopped
    Withdrawn,      // the sink gave the request up while it waited for a connection slot
};

// One connection's requests one after another. Its client handle keeps a connection that an
// answer left open (keepConnection), and the next request goes over it. When the session ends,
// a client that kept its connections goes to a pool of the process, and the next session to
// the same server takes it: the files of a list, one after another, or the songs of the queue,
// go over the TCP connections of the ones before. A request that needs a new connection first
// takes a slot of its server (see setHostConnectionLimit): a kept client holds its slot for as
// long as it lives, in the pool too; a request without keepConnection holds one while it runs.
class HttpSession {
public:
    HttpSession() = default;
    ~HttpSession();
    HttpSession(HttpSession&&) = default;
    HttpSession& operator=(HttpSession&&) = delete;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    TransferEnd run(const TransferRequest& request, TransferSink& sink, const std::atomic<bool>& stopping);

    // A client handle with the connections it keeps open, and the server they lead to.
    struct Client {
        ServerSlot slot;  // first, so it is given back after the handles have closed the connection
        platform::CurlEasy easy;
        platform::CurlMulti multi;
        std::string origin;
        bool keepsConnections = false;  // the last request left its connection open for reuse
    };

private:
    // Makes m_client a client of the request's server holding a slot; Stopped or Withdrawn
    // when the wait for a slot ends that way.
    std::optional<TransferEnd> reserve(const TransferRequest& request, TransferSink& sink, const std::atomic<bool>& stopping);
    TransferEnd transfer(const TransferRequest& request, TransferSink& sink, const std::atomic<bool>& stopping);
    // The session's client goes to the pool when it kept its connection, else it closes.
    void letGoOfClient();

    std::unique_ptr<Client> m_client;
};

// One request in a session of its own.
TransferEnd runTransfer(const TransferRequest& request, TransferSink& sink, const std::atomic<bool>& stopping);

// Sets libcurl up for many threads; call before the first transfer.
void initialiseHttpClient();

}  // namespace tb::downloads

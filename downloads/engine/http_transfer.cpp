#include "downloads/engine/http_transfer.h"

#include "downloads/engine/response_head.h"
#include "downloads/engine/server_connections.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace tb::downloads {
namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
// Waits are polled: the stop request and the silence limit are looked at every 10 ms.
constexpr int kPollMs = 10;

using HeaderList = platform::CurlHeaderList;

// The easy handle must leave the multi handle before either is cleaned up.
class MultiMembership {
public:
    MultiMembership(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy) { curl_multi_add_handle(multi, easy); }
    ~MultiMembership() { curl_multi_remove_handle(m_multi, m_easy); }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;

private:
    CURLM* m_multi;
    CURL* m_easy;
};

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer share with its loop.
struct TransferState {
    TransferState(TransferSink& sink, std::size_t receiveBlock) : sink(sink), receiveBlock(receiveBlock) {}

    TransferSink& sink;
    std::size_t receiveBlock;
    ResponseHead head;
    std::size_t headBytes = 0;
    bool headComplete = false;
    bool bodyStarted = false;
    std::uint64_t deliveries = 0;  // body callbacks so far
    bool connected = false;
    bool paused = false;
    std::optional<TransferEnd> ownEnd;  // set when a callback ended the transfer
    Clock::time_point lastActivity = Clock::now();
};

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Returns false when the transfer is to end.
bool takeHeadLine(TransferState& state, const std::string& raw)
{
    state.headBytes += raw.size();
    if (state.headBytes > kMaxHeadBytes) {
        state.ownEnd = TransferEnd::HeadTooLong;
        return false;
    }
    const std::string line = raw.substr(0, raw.find_first_of("\r\n"));
    if (line.rfind("HTTP/", 0) == 0) {
        state.head = ResponseHead{statusOfLine(line), {}};
        return true;
    }
    if (!line.empty()) {
        addFieldLine(state.head, line);
        return true;
    }
    if (state.head.status >= 100 && state.head.status < 200) {
        state.headBytes = 0;  // an interim answer; the real head follows
        return true;
    }
    state.headComplete = true;
    if (state.sink.onHead(state.head) != Verdict::Continue) {
        state.ownEnd = TransferEnd::Rejected;
        return false;
    }
    state.lastActivity = Clock::now();  // the sink may have waited for the user
    return true;
}

size_t onHeaderData(char* data, size_t size, size_t count, void* user)
{
    auto& state = *static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    state.lastActivity = Clock::now();
    if (state.headComplete)
        return bytes;  // trailers of a chunked body
    return takeHeadLine(state, std::string(data, bytes)) ? bytes : 0;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user)
{
    auto& state = *static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    if (!state.headComplete) {
        // The client took bytes for the body that follow no head the sink accepted (a
        // malformed answer it read past): none of them may reach the file, and asking
        // again would only get the same answer.
        state.ownEnd = TransferEnd::Refused;
        return 0;
    }
    if (state.sink.holdBack()) {
        state.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    state.lastActivity = Clock::now();
    ++state.deliveries;
    const bool withHead = !state.bodyStarted;
    state.bodyStarted = true;
    size_t taken = bytes;  // anything else ends the transfer
    for (size_t offset = 0; offset < bytes;) {
        const size_t step = std::min(bytes - offset, state.receiveBlock);
        const Verdict verdict = state.sink.onBody(data + offset, step, withHead);
        if (verdict != Verdict::Continue) {
            state.ownEnd = verdict == Verdict::Finish ? TransferEnd::Finished : TransferEnd::Rejected;
            taken = 0;
            break;
        }
        offset += step;
    }
    if (!state.sink.onDeliveryEnd()) {
        state.ownEnd = TransferEnd::Rejected;
        taken = 0;
    }
    return taken;
}

int onConnected(void* user, char*, char*, int, int)
{
    auto& state = *static_cast<TransferState*>(user);
    state.connected = true;
    state.lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

HeaderList headerListOf(const TransferRequest& request)
{
    HeaderList list;
    for (const auto& line : requestHeaderLines(request)) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (!extended)
            return {};
        (void)list.release();
        list.reset(extended);
    }
    return list;
}

std::string proxyAddress(const std::string& proxy)
{
    if (proxy.empty())
        return {};  // an empty proxy also keeps libcurl from taking one from the environment
    return "http://" + proxy + (proxy.find(':') == std::string::npos ? ":80" : "");
}

void configure(CURL* easy, const TransferRequest& request, curl_slist* headers, TransferState& state)
{
    const std::string proxy = proxyAddress(request.proxy);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, request.keepConnection ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, request.connectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp(request.networkBuffer, 1024, kLargeNetworkBuffer)));
    if (!request.caBundle.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, request.caBundle.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderData);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);
}

TransferEnd endOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return TransferEnd::BodyEnded;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return TransferEnd::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2: return TransferEnd::NetworkFailed;
    default: return TransferEnd::Refused;
    }
}

CURLcode resultOf(CURLM* multi)
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            return message->data.result;
    }
    return CURLE_RECV_ERROR;
}

// The server a client's connections lead to: scheme, host and port, and the proxy. Its slots
// and idle clients are counted under this name.
std::string originOf(const TransferRequest& request)
{
    const auto schemeEnd = request.url.find("://");
    const auto pathStart = schemeEnd == std::string::npos ? std::string::npos : request.url.find('/', schemeEnd + 3);
    return request.proxy + "|" + request.url.substr(0, pathStart);
}

}  // namespace

HttpSession::~HttpSession() { letGoOfClient(); }

void HttpSession::letGoOfClient()
{
    if (m_client && m_client->keepsConnections)
        ServerConnections::instance().giveBack(std::move(m_client));
    m_client.reset();
}

std::vector<std::string> requestHeaderLines(const TransferRequest& request)
{
    std::vector<std::string> lines;
    lines.push_back("Host: " + request.hostPort);
    if (request.proxy.empty()) {
        lines.push_back("Accept: */*");
        lines.push_back("Referer: " + request.referer);
    }
    lines.push_back(std::string("User-Agent: ") + kUserAgent);
    if (request.rangeFrom)
        lines.push_back("Range: bytes=" + std::to_string(*request.rangeFrom) + "-"
                        + (request.rangeTo ? std::to_string(*request.rangeTo) : std::string()));
    if (request.rangeFrom && !request.ifRange.empty())
        lines.push_back("If-Range: " + request.ifRange);
    if (request.proxy.empty()) {
        lines.push_back("Pragma: no-cache");
        lines.push_back("Cache-Control: no-cache");
        if (!request.keepConnection)
            lines.push_back("Connection: close");
    } else {
        lines.push_back("Proxy-Connection: Keep-Alive");
        lines.push_back("Accept:");  // removes libcurl's own Accept line; sends nothing
    }
    return lines;
}

std::optional<std::string> ResponseHead::field(const std::string& name) const
{
    for (const auto& [fieldName, value] : fields) {
        if (equalsIgnoringCase(fieldName, name))
            return value;
    }
    return std::nullopt;
}

void initialiseHttpClient()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TransferEnd runTransfer(const TransferRequest& request, TransferSink& sink, const std::atomic<bool>& stopping)
{
    HttpSession session;
    return session.run(request, sink, stopping);
}

TransferEnd HttpSession::run(const TransferRequest& request, TransferSink& sink, const std::atomic<bool>& stopping)
{
    initialiseHttpClient();
    const auto notReserved = reserve(request, sink, stopping);
    const TransferEnd end = notReserved ? *notReserved : transfer(request, sink, stopping);
    // Without keepConnection the connection has closed (or was never opened): the slot goes
    // with the client.
    if (!request.keepConnection)
        m_client.reset();
    return end;
}

// A kept client of the server first; else a free slot; else an idle client of the server is
// closed to free its slot; else the request waits for a slot to come back or a client to go
// idle. A request that keeps no connection takes no idle client: its own closes after it.
std::optional<TransferEnd> HttpSession::reserve(const TransferRequest& request, TransferSink& sink,
                                                const std::atomic<bool>& stopping)
{
    const std::string origin = originOf(request);
    if (m_client && m_client->origin == origin && m_client->slot.held())
        return std::nullopt;
    letGoOfClient();  // to another server
    auto& connections = ServerConnections::instance();
    bool waiting = false;
    std::optional<TransferEnd> end;
    while (!m_client && !end) {
        if (request.keepConnection)
            m_client = connections.takeIdle(origin);
        if (m_client)
            break;
        if (auto slot = connections.takeSlot(origin)) {
            m_client = std::make_unique<Client>();
            m_client->slot = std::move(*slot);
            m_client->easy.reset(curl_easy_init());
            m_client->multi.reset(curl_multi_init());
            m_client->origin = origin;
            break;
        }
        if (connections.closeIdle(origin))
            continue;
        if (!waiting) {
            waiting = true;
            sink.slotWait(true);
        }
        if (stopping.load())
            end = TransferEnd::Stopped;
        else if (!sink.keepWaitingForSlot())
            end = TransferEnd::Withdrawn;
        else
            connections.waitForChange(std::chrono::milliseconds(kPollMs));
    }
    // A connection that got its slot after its part was taken over has nothing to ask for.
    if (waiting && !end && !sink.keepWaitingForSlot())
        end = TransferEnd::Withdrawn;
    if (waiting)
        sink.slotWait(false);
    return end;
}

TransferEnd HttpSession::transfer(const TransferRequest& request, TransferSink& sink, const std::atomic<bool>& stopping)
{
    m_client->keepsConnections = request.keepConnection;
    HeaderList headers = headerListOf(request);
    if (!m_client->easy || !m_client->multi || !headers)
        return TransferEnd::Refused;
    CURL* easy = m_client->easy.get();
    CURLM* multi = m_client->multi.get();
    TransferState state(sink, static_cast<std::size_t>(std::clamp(request.receiveBlock, 1, kReceiveBuffer)));
    configure(easy, request, headers.get(), state);
    const MultiMembership membership(multi, easy);
    const auto silenceLimit = std::chrono::milliseconds(std::max(1, request.receiveTimeoutMs));

    int running = 1;
    while (true) {
        const std::uint64_t deliveredBefore = state.deliveries;
        curl_multi_perform(multi, &running);
        if (running == 0)
            break;
        if (stopping.load())
            return TransferEnd::Stopped;
        const auto now = Clock::now();
        if (state.paused && !sink.holdBack()) {
            state.paused = false;
            state.lastActivity = now;
            // The held data reaches the sink inside this call. When the sink ends the
            // transfer there (its part is complete), libcurl only reports it here and would
            // go on reading the answer into a sink that throws it away.
            if (curl_easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK || state.ownEnd)
                break;
            continue;
        }
        if (!state.paused && state.connected && now - state.lastActivity > silenceLimit)
            return TransferEnd::NetworkFailed;
        // While data flows, the next perform reads at once; wait only when nothing came.
        if (state.deliveries == deliveredBefore)
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    const CURLcode code = resultOf(multi);
    if (state.ownEnd)
        return *state.ownEnd;
    return endOf(code);
}

}  // namespace tb::downloads

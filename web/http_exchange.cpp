#include "web/http_exchange.h"

#include "platform/curl_handles.h"
#include "text/text_primitives.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <map>
#include <utility>

namespace tb::web {
namespace {

using text::findText;
using text::leftText;
using text::lowerText;
using text::replaceSubtext;
using text::toText;
using text::trimText;

constexpr std::size_t kHeaderBufferSize = 2048;
constexpr long kMaxRedirects = 10;
const std::string kTrueWord = "\xD5\xE6";                   // 真
const std::string kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";  // #引号
const std::string kSetCookie = "Set-Cookie: ";
const std::string kAcceptLine =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";

bool contains(std::string_view text, std::string_view sought) { return findText(text, sought, std::nullopt, true) > 0; }

// Calls `visit` with each line of a CR LF separated text (a last line without CR LF included)
// until it returns false; says whether every call returned true.
template <typename Visit>
bool forEachLine(std::string_view text, Visit visit)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find("\r\n", at), text.size());
        if (!visit(text.substr(at, end - at)))
            return false;
        at = end + 2;
    }
    return true;
}

// Calls `visit` with each line of a response's header block, a CR or an LF alone ending a
// line as well: servers send bare line ends, and a line break kept inside a stored cookie
// would go out as lines of the server's choosing in later requests.
template <typename Visit>
void forEachHeaderLine(std::string_view text, Visit visit)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        visit(text.substr(at, end - at));
        at = end + 1;
    }
}

// ---- cookie store -------------------------------------------------------------------------

class CookieStore {
public:
    void store(const std::string& host, const std::string& name, const std::string& data)
    {
        std::lock_guard lock(m_mutex);
        auto& cookies = m_byHost[host];
        for (auto& cookie : cookies)
            if (cookie.first == name) {
                cookie.second = data;
                return;
            }
        cookies.emplace_back(name, data);
    }

    std::string header(const std::string& host) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_byHost.find(host);
        if (found == m_byHost.end())
            return {};
        std::string header;
        for (const auto& [name, data] : found->second) {
            // The data holds the value and then the attributes (path, expiry): send the value.
            const int semicolon = findText(data, ";");
            const std::string value = trimText(semicolon > 0 ? leftText(data, semicolon - 1) : data);
            header += (header.empty() ? "" : "; ") + (name.empty() ? value : name + "=" + value);
        }
        return header;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_byHost.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_byHost;
};

CookieStore& cookieStore()
{
    static CookieStore store;
    return store;
}

// ---- libcurl ------------------------------------------------------------------------------

using platform::CurlEasy;
using HeaderList = platform::CurlHeaderList;

bool appendHeader(HeaderList& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        return false;
    list.release();
    list.reset(grown);
    return true;
}

// Where the body goes: memory for the whole of it is taken once its length is announced, and
// a body that would pass the size limit ends the transfer.
struct BodySink {
    std::string body;
    CURL* handle = nullptr;
    RequestFile* file = nullptr;
    bool reserved = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* sinkPointer)
{
    auto* sink = static_cast<BodySink*>(sinkPointer);
    const size_t bytes = size * count;
    if (bytes > kPageSizeLimit - sink->body.size()) {
        sink->file->markTooLarge();
        return CURL_WRITEFUNC_ERROR;
    }
    if (!sink->reserved) {
        sink->reserved = true;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
            sink->body.reserve(std::min(static_cast<size_t>(announced), kPageSizeLimit));
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Keeps the header block of the last response only: a status line starts a new block
// (redirects and interim 1xx answers come before the final one).
size_t captureHeaderLine(char* data, size_t size, size_t count, void* block)
{
    auto* headerBlock = static_cast<std::string*>(block);
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/")
        headerBlock->clear();
    headerBlock->append(line);
    return size * count;
}

int abortWhenCancelled(void* filePointer, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* file = static_cast<const RequestFile*>(filePointer);
    const bool pastDeadline = file->deadline() && RequestFile::Clock::now() >= *file->deadline();
    return file->cancelled() || pastDeadline ? 1 : 0;
}

// What is left until the deadline, for libcurl's own timer: rounded up, so that the timer
// never ends a transfer before the deadline, and at least 1 ms, as 0 means none.
long millisecondsLeft(const RequestFile& file)
{
    if (!file.deadline())
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*file.deadline() - RequestFile::Clock::now());
    return static_cast<long>(std::clamp<long long>(left.count(), 1, LONG_MAX));
}

bool isHostName(std::string_view host)
{
    if (host.empty())
        return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

// Bytes that may not stand in a request target as they are (controls, blanks, non-ASCII)
// are percent-encoded; everything else, "%" included, goes out as the caller wrote it.
std::string escapedPath(std::string_view path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string headerName(std::string_view line)
{
    const auto colon = line.find(':');
    return lowerText(trimText(line.substr(0, colon == std::string_view::npos ? line.size() : colon)));
}

// The completed header text as libcurl header lines, plus what keeps libcurl from adding
// lines of its own that the text does not have (Accept, Content-Type, Expect), plus the
// stored cookies unless the no-cookies flag is set.
bool buildHeaderList(HeaderList& list, const ExchangePlan& plan, std::string_view verb)
{
    bool hasAccept = false;
    bool hasContentType = false;
    const bool appended = forEachLine(plan.headerText, [&](std::string_view line) {
        if (line.empty())
            return true;
        hasAccept = hasAccept || headerName(line) == "accept";
        hasContentType = hasContentType || headerName(line) == "content-type";
        return appendHeader(list, std::string(line));
    });
    if (!appended)
        return false;
    if (!hasAccept && !appendHeader(list, "Accept:"))
        return false;
    if (verb == "POST" && !hasContentType && !appendHeader(list, "Content-Type:"))
        return false;
    if (!appendHeader(list, "Expect:"))
        return false;
    if (!(plan.flags & kFlagNoCookies)) {
        const std::string stored = cookieStore().header(plan.host);
        if (!stored.empty() && !appendHeader(list, "Cookie: " + stored))
            return false;
    }
    return true;
}

struct ExchangeOutcome {
    bool opened = false;  // false: no request went out (the session could not be set up)
    BodySink body;
    std::string headerBlock;  // the final response's head as received, or empty
};

// Sets up one easy handle for the plan. False when the handle cannot be set up; no request
// has gone out then.
bool configureHandle(CURL* handle, const ExchangePlan& plan, const RequestRecord& record, const HeaderList& headers,
                     ExchangeOutcome& outcome, RequestFile& file)
{
    const std::string& verb = record[1];
    const std::string url =
        (plan.isHttps ? "https://" : "http://") + plan.host + ":" + std::to_string(plan.port) + escapedPath(plan.path);
    // An http proxy serves http addresses only; an https address goes direct.
    const std::string proxy = record[2].empty() || plan.isHttps ? std::string() : toText(record[2]);
    const bool follow = !(plan.flags & kFlagNoAutoRedirect);
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // An empty proxy also keeps libcurl from taking one from the environment.
    ok = ok && curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_USERAGENT, plan.userAgent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    // http may be sent on to https; an https exchange is never taken back to plain http.
    ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, plan.isHttps ? "https" : "http,https") == CURLE_OK;
    outcome.body.handle = handle;
    outcome.body.file = &file;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &outcome.body) == CURLE_OK;
    // An announced length past the limit is refused before any of the body is read.
    ok = ok && curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kPageSizeLimit)) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millisecondsLeft(file)) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, captureHeaderLine) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &outcome.headerBlock) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &file) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (verb == "POST") {
        const std::string& postData = record[4];
        ok = ok && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postData.size())) == CURLE_OK;
        ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postData.data()) == CURLE_OK;
    } else if (verb != "GET") {
        ok = ok && curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb.c_str()) == CURLE_OK;
    }
    return ok;
}

ExchangeOutcome exchange(const ExchangePlan& plan, const RequestRecord& record, RequestFile& file)
{
    ExchangeOutcome outcome;
    if (!isHostName(plan.host))
        return outcome;
    HeaderList headers;  // declared first: it must outlive the handle that points at it
    CurlEasy handle(curl_easy_init());
    if (!handle || !buildHeaderList(headers, plan, record[1])
        || !configureHandle(handle.get(), plan, record, headers, outcome, file))
        return outcome;
    outcome.opened = true;
    // Failures are not examined: a refused or dropped connection leaves the body as far
    // as it came and the header block empty. A body past the size limit is dropped whole.
    const CURLcode result = curl_easy_perform(handle.get());
    if (result == CURLE_FILESIZE_EXCEEDED)
        file.markTooLarge();
    // Stopped at the deadline or by the caller: no part of it may count as an answer.
    if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_ABORTED_BY_CALLBACK)
        file.markTimedOut();
    if (file.tooLarge())
        std::string().swap(outcome.body.body);
    return outcome;
}

// The header block as the caller sees it: what the last response sent, or 2048 blanks when
// there was none or it does not fit the 2048-byte buffer with its terminating zero.
std::string headerBlockText(const std::string& received)
{
    if (received.empty() || received.size() + 1 > kHeaderBufferSize)
        return std::string(kHeaderBufferSize, ' ');
    return toText(received);
}

}  // namespace

void prepareExchanges()
{
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
    cookieStore();
}

// ---- RequestFile --------------------------------------------------------------------------

void RequestFile::writeRecord(RequestRecord record) { m_record = std::move(record); }

std::optional<RequestRecord> RequestFile::readRecord() const { return m_record; }

std::optional<RequestRecord> RequestFile::takeRecord() { return std::exchange(m_record, std::nullopt); }

void RequestFile::markFinished()
{
    std::lock_guard lock(m_noticeMutex);
    m_finished = true;
    if (m_endNotice)
        m_endNotice();
}

void RequestFile::setEndNotice(std::function<void()> notice)
{
    std::lock_guard lock(m_noticeMutex);
    m_endNotice = std::move(notice);
}

// ---- the exchange -------------------------------------------------------------------------

const std::string& defaultUserAgent()
{
    static const std::string agent =
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; "
        ".NET CLR 3.5.21022)";
    return agent;
}

std::string completeHeaderText(std::string_view extraHeaders, std::string_view address, std::string_view verb,
                               std::string_view postData, std::string_view cookieText)
{
    std::string headers = toText(extraHeaders);
    if (!contains(headers, "Accept"))
        headers += kAcceptLine;
    if (contains(headers, "RefererNo"))
        headers = replaceSubtext(headers, "RefererNo", "", std::nullopt, 1, true);
    else if (!contains(headers, "Referer"))
        headers += "Referer: " + toText(address) + "\r\n";
    if (!contains(headers, "Accept-Language"))
        headers += "Accept-Language: zh-cn\r\n";
    if (verb == "POST" && !postData.empty()) {
        if (!contains(headers, "Content-Type"))
            headers += "Content-Type: application/x-www-form-urlencoded\r\n";
        if (!contains(headers, "Content-Length"))
            headers += "Content-Length: " + std::to_string(postData.size()) + "\r\n";
    }
    const std::string cookie = toText(cookieText);
    if ((verb == "GET" || verb == "POST") && !cookie.empty())
        headers += "Cookie: " + cookie + "\r\n\r\n";
    return headers;
}

ExchangePlan planExchange(std::string_view address, std::string_view verb, std::string_view extraHeaders,
                          std::string_view postData, std::string_view cookieText, bool followRedirects)
{
    ExchangePlan plan;
    plan.isHttps = findText(lowerText(address), "https://") > 0;
    plan.host = hostOfUrl(address);
    plan.path = pathOfUrl(address);
    plan.port = plan.isHttps ? 443 : portOfUrl(address);
    plan.userAgent =
        contains(extraHeaders, "User-Agent:") ? trimText(textBetween(extraHeaders, "User-Agent:", "\r\n")) : defaultUserAgent();
    std::uint32_t httpFlags = kFlagReload | kFlagNeedFile | kFlagIgnoreRedirectToHttps;
    if (!trimText(cookieText).empty())
        httpFlags |= kFlagNoCookies;
    if (!followRedirects)
        httpFlags |= kFlagNoAutoRedirect;
    // https keeps the caller's cookie and redirect choices: the http word, made secure.
    plan.flags = plan.isHttps ? (httpFlags & ~kFlagIgnoreRedirectToHttps) | kFlagSecure : httpFlags;
    plan.headerText = completeHeaderText(extraHeaders, address, verb, postData, cookieText);
    return plan;
}

std::string gatherCookies(std::string_view headerText, std::string_view host)
{
    std::string cookies;
    if (!contains(headerText, kSetCookie))
        return cookies;
    const std::string hostKey(host);
    forEachHeaderLine(headerText, [&](std::string_view headerLine) {
        if (!contains(headerLine, kSetCookie))
            return;
        const std::string line(headerLine.substr(kSetCookie.size()));
        cookies += textLeftOf(line, ";") + ";";
        const int equals = findText(line, "=");
        const std::string name = equals > 0 ? leftText(line, equals - 1) : std::string();
        const std::string data = equals > 0 ? line.substr(static_cast<size_t>(equals)) : line;
        cookieStore().store(hostKey, name, data);
    });
    return cookies;
}

std::string storedCookieHeader(std::string_view host) { return cookieStore().header(std::string(host)); }

void clearCookieStore() { cookieStore().clear(); }

void requestWorker(const std::shared_ptr<RequestFile>& file)
{
    prepareExchanges();
    std::optional<RequestRecord> read = file->readRecord();
    if (!read)
        return;
    RequestRecord record = std::move(*read);
    record.resize(kRecordSlots);
    const std::string address = toText(record[0]);
    const ExchangePlan plan =
        planExchange(address, toText(record[1]), toText(record[3]), record[4], toText(record[5]), toText(record[6]) == kTrueWord);
    ExchangeOutcome outcome = exchange(plan, record, *file);
    // Given up by its caller or stopped at the deadline, the exchange leaves nothing behind:
    // no cookie stored, no page held by a worker nobody waits for.
    if (file->cancelled() || file->timedOut())
        return;
    record[0] = std::move(outcome.body.body);
    if (outcome.opened) {
        record[5] = headerBlockText(outcome.headerBlock);
        record[1] = gatherCookies(record[5], plan.host);
    } else {
        // Nothing went out: no cookies and no header block came back either.
        record[1].clear();
        record[5].clear();
    }
    file->writeRecord(std::move(record));
}

// ---- text routines ------------------------------------------------------------------

std::string textBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker, int startPosition,
                        bool caseSensitive)
{
    const std::string start = replaceSubtext(startMarker, kQuotePlaceholder, "\"", std::nullopt, std::nullopt, true);
    const std::string end = replaceSubtext(endMarker, kQuotePlaceholder, "\"", std::nullopt, std::nullopt, true);
    const std::string whole = toText(text);
    const int startAt = findText(whole, start, startPosition, !caseSensitive);
    if (startAt < 0)
        return {};
    const std::string rest = whole.substr(static_cast<size_t>(startAt - 1) + start.size());
    const int endAt = findText(rest, end, startPosition, !caseSensitive);
    return endAt < 0 ? std::string() : leftText(rest, endAt - 1);
}

std::string textLeftOf(std::string_view text, std::string_view marker, int startPosition, bool ignoreCase)
{
    const int at = findText(text, marker, std::max(startPosition, 1), ignoreCase);
    return at < 0 ? std::string() : leftText(text, at - 1);
}

}  // namespace tb::web

#pragma once
// One HTTP exchange for a RequestRecord, run on a worker thread, and the address and text
// routines it is built on. Texts are local (GBK) text; positions count bytes from 1.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/address.h"

namespace tb::web {

// Seven byte strings; slot n is element n - 1.
//   caller -> worker: 1 address, 2 method word, 3 proxy, 4 extra headers, 5 post data,
//                     6 cookie text, 7 follow redirects ("真" or "假")
//   worker -> caller: 1 response body, 2 cookie text gathered, 6 raw response header block
using RequestRecord = std::vector<std::string>;
inline constexpr std::size_t kRecordSlots = 7;

// The largest response body an exchange accepts (the site's pages are about 100 KB). A
// longer body ends the exchange as a failed one: slot 1 comes back empty.
inline constexpr std::size_t kPageSizeLimit = std::size_t{16} << 20;

// The in-memory file that carries one RequestRecord between fetchWebPage and requestWorker.
// It is shared (shared_ptr) so that a worker abandoned at a time-out keeps its own storage
// alive; while the worker runs, only the worker reads or writes the record.
class RequestFile {
public:
    using Clock = std::chrono::steady_clock;

    void writeRecord(RequestRecord record);
    std::optional<RequestRecord> readRecord() const;
    // The record itself, leaving the file empty: a page's body is not copied on its way out.
    std::optional<RequestRecord> takeRecord();

    // Asked by the caller at a time-out; the running exchange aborts at its next progress check.
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

    // The caller's deadline, set before the worker starts: the exchange ends by itself at it,
    // so a worker nobody is waiting for any more does not outlive its fetch.
    void setDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    std::optional<Clock::time_point> deadline() const { return m_deadline; }

    // Set by the worker when the body passed kPageSizeLimit, or when the transfer ran into
    // the deadline; read after it has finished.
    void markTooLarge() { m_tooLarge = true; }
    bool tooLarge() const { return m_tooLarge; }
    void markTimedOut() { m_timedOut = true; }
    bool timedOut() const { return m_timedOut; }

    // Called by the worker thread as its very last step; runs the end notice if one is set.
    void markFinished();
    bool finished() const { return m_finished; }
    // The notice the worker gives when it ends (it wakes the waiting window thread). Cleared
    // by the caller when it stops waiting, so an abandoned worker never reaches it.
    void setEndNotice(std::function<void()> notice);

private:
    std::optional<RequestRecord> m_record;
    std::optional<Clock::time_point> m_deadline;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_tooLarge{false};
    std::atomic<bool> m_timedOut{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_noticeMutex;
    std::function<void()> m_endNotice;
};

// Sets up what every exchange shares (libcurl, the cookie store). Whoever keeps workers
// alive until the end of the process calls it first, so that those outlive the workers.
void prepareExchanges();

// The worker thread's routine: reads the record, performs the exchange and writes the whole
// record back. On a failed exchange slot 1 comes back empty.
void requestWorker(const std::shared_ptr<RequestFile>& file);

const std::string& defaultUserAgent();

// Flag word bits, with the values of the platform this program first ran on.
inline constexpr std::uint32_t kFlagReload = 0x80000000;
inline constexpr std::uint32_t kFlagNeedFile = 0x00000010;
inline constexpr std::uint32_t kFlagNoCookies = 0x00080000;
inline constexpr std::uint32_t kFlagNoAutoRedirect = 0x00200000;
inline constexpr std::uint32_t kFlagIgnoreRedirectToHttps = 0x00004000;
inline constexpr std::uint32_t kFlagSecure = 0x00800000;

// Where and how one exchange goes, worked out from the record's inputs.
struct ExchangePlan {
    bool isHttps = false;
    std::string host;
    std::string path;
    int port = 80;
    std::string userAgent;
    std::uint32_t flags = 0;
    std::string headerText;  // the caller's extra headers completed with the fixed lines
};
ExchangePlan planExchange(std::string_view address, std::string_view verb, std::string_view extraHeaders,
                          std::string_view postData, std::string_view cookieText, bool followRedirects);

// The extra headers completed with Accept, Referer, Accept-Language, the POST lines and the
// Cookie line, each only where the text does not have it yet.
std::string completeHeaderText(std::string_view extraHeaders, std::string_view address, std::string_view verb,
                               std::string_view postData, std::string_view cookieText);

// The pairs of the header block's Set-Cookie lines, each followed by ";" (e.g. "a=1;b=2;"),
// storing every cookie in the process-wide cookie store under `host`.
std::string gatherCookies(std::string_view headerText, std::string_view host);

// The process-wide cookie store (keyed by host, all ports): what a request to `host` sends
// when it does not set the no-cookies flag, as a Cookie header value ("a=1; b=2"), or empty.
std::string storedCookieHeader(std::string_view host);
void clearCookieStore();

std::string textBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker, int startPosition = 1,
                        bool caseSensitive = false);
std::string textLeftOf(std::string_view text, std::string_view marker, int startPosition = 1, bool ignoreCase = false);

}  // namespace tb::web

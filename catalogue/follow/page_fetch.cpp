/*
 * Runs one GET synchronously and turns the exchange's record into a PageAnswer. The answer is
 * either too large, timed out (a cancel counts as timed out), or carries a status, an optional
 * Retry-After and a body in local text.
 */
#include "catalogue/follow/page_fetch.h"

#include "catalogue/follow/check_schedule.h"
#include "catalogue/follow/saturating_time.h"
#include "text/charset.h"
#include "web/http_exchange.h"

namespace tb::catalogue::follow {
namespace {

const std::string kTrueWord = "\xD5\xE6";  // 真: follow redirects, as every page fetch does

}  // namespace

PageAnswer fetchPage(const std::string& address, std::chrono::milliseconds timeLimit,
                     const std::function<void(std::shared_ptr<web::RequestFile>)>& started)
{
    auto file = std::make_shared<web::RequestFile>();
    file->writeRecord({address, "GET", {}, {}, {}, {}, kTrueWord});
    // Saturating, so an oversized time limit gives the latest deadline instead of one in the past.
    file->setDeadline(saturatingLater(std::chrono::steady_clock::now(), timeLimit));
    // Called before requestWorker, so another thread holds the file for cancelling before the
    // exchange starts.
    if (started)
        started(file);
    web::requestWorker(file);
    file->markFinished();

    PageAnswer answer;
    answer.tooLarge = file->tooLarge();
    answer.timedOut = file->timedOut() || file->cancelled();
    std::optional<web::RequestRecord> record = file->takeRecord();
    // A missing record, or one with the wrong slot count, leaves status 0, which reads as no
    // answer.
    if (answer.timedOut || !record || record->size() != web::kRecordSlots)
        return answer;
    const std::string& headers = (*record)[5];
    answer.status = statusOf(headers);
    if (const std::optional<std::string> retryAfter = headerValue(headers, "Retry-After"))
        answer.retryAfter = parseRetryAfter(*retryAfter, std::chrono::system_clock::now());
    const std::string& body = (*record)[0];
    // The body is cut at its first NUL, then converted from UTF-8 to local text.
    answer.body = text::utf8ToLocal(std::string_view(body).substr(0, body.find('\0')));
    return answer;
}

}  // namespace tb::catalogue::follow

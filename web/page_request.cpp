#include "web/page_request.h"

#include "platform/runtime.h"
#include "text/charset.h"
#include "text/text_primitives.h"
#include "web/http_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tb::web {
namespace {

using Clock = std::chrono::steady_clock;
using text::leftText;
using text::toText;

const std::string kTrueWord = "\xD5\xE6";   // 真
const std::string kFalseWord = "\xBC\xD9";  // 假
constexpr std::int64_t kDefaultLimitMs = 60000;

// Workers whose caller stopped waiting at a time-out. They were told to cancel, and their
// transfer had the same deadline anyway (libcurl checks both on every progress call); each
// owns its RequestFile, and all are joined here, at the latest when the process ends.
class AbandonedWorkers {
public:
    AbandonedWorkers()
    {
        // Constructed first, the shared exchange state is destroyed after this registry.
        prepareExchanges();
    }

    ~AbandonedWorkers()
    {
        for (Worker& worker : m_workers)
            worker.thread.join();
    }

    void adopt(std::thread thread, std::shared_ptr<RequestFile> file)
    {
        std::lock_guard lock(m_mutex);
        joinFinished();
        m_workers.push_back({std::move(thread), std::move(file)});
    }

    // Joins the workers that have ended since the last look.
    void reap()
    {
        std::lock_guard lock(m_mutex);
        joinFinished();
    }

    bool joinAll(std::chrono::milliseconds patience)
    {
        const auto giveUp = Clock::now() + patience;
        for (;;) {
            std::lock_guard lock(m_mutex);
            joinFinished();
            if (m_workers.empty())
                return true;
            if (Clock::now() >= giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<RequestFile> file;
    };

    void joinFinished()
    {
        std::erase_if(m_workers, [](Worker& worker) {
            if (!worker.file->finished())
                return false;
            worker.thread.join();  // its last step is done: the join returns at once
            return true;
        });
    }

    std::mutex m_mutex;
    std::vector<Worker> m_workers;
};

AbandonedWorkers& abandonedWorkers()
{
    static AbandonedWorkers workers;
    return workers;
}

std::string normalisedAddress(std::string_view address)
{
    const std::string given = toText(address);
    if (leftText(given, 7) == "http://" || leftText(given, 8) == "https://")
        return given;
    return "http://" + given;
}

std::thread startWorker(const std::shared_ptr<RequestFile>& file)
{
    try {
        return std::thread([file] {
            requestWorker(file);
            file->markFinished();
        });
    } catch (const std::system_error&) {
        return {};  // no worker: the wait runs to the time limit
    }
}

// The body read as text ends at its first zero byte; it is converted without a copy of it.
std::string convertedBody(std::string body, int conversion)
{
    const std::string_view text = std::string_view(body).substr(0, body.find('\0'));
    if (conversion == kConvertUtf8)
        return text::utf8ToLocal(text);
    if (conversion == kConvertBig5Simplified)
        return text::big5ToLocalSimplified(text);
    return body;
}

}  // namespace

const std::string& timeoutMessage()
{
    // 超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。
    static const std::string message =
        "\xB3\xAC\xCA\xB1\xB7\xB5\xBB\xD8\xA3\xAC\xD6\xB8\xB6\xA8\xCD\xF8\xD5\xBE\xB2\xBB\xC4\xDC\xB7\xC3\xCE\xCA"
        "\xA3\xAC\xBB\xF2\xD5\xDF\xC4\xE3\xB5\xC4\xCD\xF8\xC2\xE7\xB3\xF6\xCF\xD6\xCE\xCA\xCC\xE2\xA3\xAC\xC4\xE3"
        "\xBF\xC9\xD2\xD4\xB0\xD1\xB2\xCE\xCA\xFD\xD6\xD0\xB5\xC4\xA3\xA2\xB3\xAC\xCA\xB1\xB7\xB5\xBB\xD8\xA3\xA2"
        "\xB5\xC4\xD6\xB5\xC9\xE8\xD6\xC3\xB3\xA4\xD2\xBB\xD0\xA9\xA1\xA3";
    return message;
}

std::string fetchWebPage(std::string_view address, int method, std::string_view proxy, std::string_view extraHeaders,
                         std::string_view postData, std::string_view cookieText, std::optional<int> timeLimitSeconds,
                         std::string* responseHeaders, int conversion, std::string* cookies, bool followRedirects, FetchEnd* end)
{
    FetchEnd ignored = FetchEnd::Completed;
    FetchEnd& ending = end ? *end : ignored;
    ending = FetchEnd::Completed;
    if (text::trimText(address).empty())
        return {};
    AbandonedWorkers& abandoned = abandonedWorkers();
    abandoned.reap();

    auto file = std::make_shared<RequestFile>();
    file->writeRecord({normalisedAddress(address), method == 1 ? "POST" : "GET", toText(proxy), toText(extraHeaders),
                       std::string(postData), toText(cookieText), followRedirects ? kTrueWord : kFalseWord});
    file->setEndNotice([] { platform::wakeEventWaiter(); });

    // The limit is a deadline: the wait ends at it whether or not events arrive, and so does
    // the worker's transfer, even while this thread is held up elsewhere.
    const auto started = Clock::now();
    const std::chrono::milliseconds limit(
        timeLimitSeconds ? static_cast<std::int64_t>(static_cast<double>(*timeLimitSeconds) * 1000.0) : kDefaultLimitMs);
    file->setDeadline(started + limit);
    std::thread worker = startWorker(file);
    platform::waitDispatchingEvents([&file] { return file->finished(); }, started + limit);
    file->setEndNotice(nullptr);

    // A worker that ended at or after the limit counts as timed out, as does the time a
    // nested call kept this thread busy, and a transfer that its deadline ended.
    if (Clock::now() - started >= limit || !file->finished() || file->timedOut()) {
        file->cancel();
        if (worker.joinable())
            abandoned.adopt(std::move(worker), std::move(file));
        ending = FetchEnd::TimedOut;
        return timeoutMessage();
    }
    worker.join();
    if (file->tooLarge())
        ending = FetchEnd::TooLarge;

    std::optional<RequestRecord> record = file->takeRecord();
    if (!record || record->size() != kRecordSlots)
        return record && !record->empty() ? std::move(record->front()) : std::string();
    if (responseHeaders)
        *responseHeaders = toText((*record)[5]);
    if (cookies)
        *cookies = toText((*record)[1]);
    return convertedBody(std::move((*record)[0]), conversion);
}

bool joinAbandonedWorkers(std::chrono::milliseconds patience) { return abandonedWorkers().joinAll(patience); }

}  // namespace tb::web

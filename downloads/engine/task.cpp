#include "downloads/engine/task.h"

#include "downloads/engine/connection.h"
#include "downloads/engine/content_check.h"
#include "downloads/engine/http_transfer.h"
#include "downloads/engine/response_head.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

namespace tb::downloads {
namespace {

constexpr int kMaxNumberedNames = 99;
constexpr auto kQueueLook = std::chrono::milliseconds(100);
// Data events do not wake the task's thread one by one; it looks every 100 ms, sooner when
// this many have piled up.
constexpr std::size_t kWakeQueueLength = 1024;

bool pathTaken(const std::string& path) { return ::access(fileSystemPath(path).c_str(), F_OK) == 0 || errno != ENOENT; }

}  // namespace

Task::Task(const TaskParam& settings, Address address, EngineSettings engine)
    : m_settings(settings), m_address(std::move(address)), m_engine(std::move(engine))
{
}

Task::~Task() = default;

void Task::queueEvent(int code, std::int64_t first, std::int64_t second, std::int64_t third, std::string text)
{
    std::lock_guard lock(m_mutex);
    pushEvent({code, first, second, third, std::move(text)});
}

void Task::pushEvent(const QueuedEvent& event)
{
    m_queue.push_back(event);
    ++m_queuedCount;
    // The task's thread is woken once for the events that pile up until it runs again.
    const bool wasDue = m_urgent || m_queue.size() > kWakeQueueLength;
    m_urgent = m_urgent || event.code != kEventData;
    if (!wasDue && (m_urgent || m_queue.size() >= kWakeQueueLength))
        m_wake.notify_all();
}

void Task::waitForQueuedEvents()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_queuedCount;
    m_urgent = true;
    m_wake.notify_all();
    m_wake.wait(lock, [&] { return m_deliveredCount >= target || m_stopping.load(); });
}

void Task::noteFailure(TaskOutcome outcome)
{
    std::lock_guard lock(m_mutex);
    if (!m_failure)
        m_failure = outcome;
}

void Task::setTotal(std::int64_t total)
{
    std::lock_guard lock(m_mutex);
    m_total = total;
}

std::int64_t Task::total() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

void Task::setEffectiveUrl(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    m_effectiveUrl = url;
}

std::string Task::effectiveUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_effectiveUrl;
}

bool Task::prepareFile(const ResponseHead& head, std::int64_t total)
{
    std::string path = m_settings.localPath;
    if (!path.empty() && path.back() == '/') {
        std::string proposed = dispositionFileName(head.field("Content-Disposition").value_or(""));
        if (proposed.empty())
            proposed = lastAddressPart(m_settings.url);
        // Server and address names are UTF-8; the path stays local text like the rest of it.
        path += plainFileName(proposed);
    }
    const auto finalPath = freeFinalPath(std::move(path), total);
    if (!finalPath)
        return false;
    auto partial = createPartialFile(*finalPath, total);
    if (!partial) {
        noteFailure(kOutcomeFileError);
        return false;
    }
    auto keeper = keepsRecord() ? startRecord(*partial, *finalPath, head, total) : nullptr;
    std::lock_guard lock(m_mutex);
    m_file = std::move(*partial);
    m_finalPath = *finalPath;
    m_keeper = std::move(keeper);
    return true;
}

// The path the file is to have, event 18 obeyed; nothing (the failure noted) when the task
// gives up.
std::optional<std::string> Task::freeFinalPath(std::string path, std::int64_t total)
{
    if (const auto existing = path.size() <= kMaxLocalPath ? existingFileSize(path) : std::nullopt) {
        waitForQueuedEvents();  // event 18 comes after the events raised before it
        const int answer = deliverEvent(kEventFileExists, *existing, total, 0, {});
        m_fileExistsAnswer = answer;
        if (answer == 0) {
            int tries = 0;
            do {
                path = numberedPath(path);
            } while (!path.empty() && pathTaken(path) && ++tries < kMaxNumberedNames);
            if (path.empty() || pathTaken(path)) {
                noteFailure(kOutcomeGivenUp);
                return std::nullopt;
            }
        } else if (answer != 2) {
            noteFailure(kOutcomeGivenUp);
            return std::nullopt;
        } else if (pathTaken(path)) {
            noteFailure(kOutcomeFileError);  // the file is always created new
            return std::nullopt;
        }
    }
    if (path.size() > kMaxLocalPath) {
        noteFailure(kOutcomePathTooLong);
        return std::nullopt;
    }
    return path;
}

void Task::connectionEnded()
{
    std::lock_guard lock(m_mutex);
    --m_connectionsAlive;
    m_wake.notify_all();
}

int Task::runningConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_connectionsAlive;
}

bool Task::connectionsEnded() const { return runningConnections() == 0; }

void Task::requestStop()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
}

bool Task::waitUnlessStopping(int milliseconds)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)), [this] { return m_stopping.load(); });
    return !m_stopping.load();
}

void Task::noteRangesIgnored()
{
    std::lock_guard lock(m_mutex);
    m_rangesIgnored = true;
}

bool Task::rangesIgnored() const
{
    std::lock_guard lock(m_mutex);
    return m_rangesIgnored;
}

int Task::deliverEvent(int code, std::int64_t first, std::int64_t second, std::int64_t third, const std::string& text)
{
    if (!m_settings.eventCallback)
        return 0;
    return m_settings.eventCallback(EventArgs{code, first, second, third, text, handle()});
}

void Task::startConnection(const StartRequest& request)
{
    try {
        m_threads.emplace_back([self = shared_from_this(), request] {
            Connection connection(*self, request.number, request.part, request.wholeStream);
            connection.run();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the part stays for a connection that finishes its own.
        std::lock_guard lock(m_mutex);
        m_parts.release(request.number, request.part);
        --m_connectionsAlive;
        m_wake.notify_all();
    }
}

// A server that ignored the ranges of the further connections leaves their parts to one
// connection that takes the whole answer and keeps what the file still lacks.
bool Task::shouldStartWholeStream()
{
    std::lock_guard lock(m_mutex);
    if (!m_rangesIgnored || m_wholeStreamStarted || m_stopping.load() || m_failure)
        return false;
    const auto part = m_parts.takeUnheld(m_lastConnection + 1, 0);
    if (!part)
        return false;
    m_wholeStreamStarted = true;
    m_startRequests.push_back({++m_lastConnection, *part, true});
    ++m_connectionsAlive;
    return true;
}

void Task::run()
{
    m_bandwidth = processBandwidth().join();
    {
        std::lock_guard lock(m_mutex);
        m_lastConnection = 1;
        m_connectionsAlive = 1;
    }
    startConnection({1, std::nullopt, false});
    std::vector<QueuedEvent> batch;
    std::vector<StartRequest> starts;
    RecordKeeper* keeper = nullptr;  // set once, by the connection that creates the file
    while (true) {
        bool allEnded = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, kQueueLook, [this] {
                return m_urgent || m_queue.size() >= kWakeQueueLength || !m_startRequests.empty() || m_connectionsAlive == 0;
            });
            batch.swap(m_queue);
            m_urgent = false;
            starts.swap(m_startRequests);
            allEnded = m_connectionsAlive == 0;
            keeper = m_keeper.get();
        }
        if (keeper && !allEnded)
            keeper->keepUp();
        for (const auto& request : starts)
            startConnection(request);
        starts.clear();
        for (const auto& event : batch)
            deliverEvent(event.code, event.first, event.second, event.third,
                         event.code == kEventSizeKnown ? m_finalPath : event.text);
        if (!batch.empty()) {
            std::lock_guard lock(m_mutex);
            m_deliveredCount += batch.size();
            m_wake.notify_all();
        }
        batch.clear();
        if (allEnded && !shouldStartWholeStream())
            break;
    }
    m_threads.clear();  // joins the connections, which have all ended
    m_bandwidth = {};   // its part of the limit goes to the tasks still running
    const TaskOutcome outcome = conclude();
    const std::int64_t second = outcome == kOutcomeStopped ? m_doneCount.load() : m_total;
    deliverEvent(kEventTaskEnded, static_cast<std::int64_t>(handle()), second, outcome,
                 outcome == kOutcomeComplete ? m_finalPath : std::string());
}

// Runs on the task's thread after every connection has ended: no lock needed. A task that
// keeps a record keeps its partial file too, unless it is complete, or it failed where the
// server showed that nothing could continue the partial file: it ignored the ranges, answered
// one with bytes or a size that do not fit this file, or its answers kept ending short of what
// they announced. A server that merely stalled, went away or answered with an error may serve
// the missing bytes later, so a download that got no further than its first answer keeps what
// it has too. A file that arrived whole but is a web page is never complete: it goes, with its
// record, before anything is done to it under either name.
TaskOutcome Task::conclude()
{
    const bool written = m_file.fd.valid() && m_parts.allComplete();
    const bool page = written && !m_failure && receivedPage();
    if (page)
        m_failure = kOutcomeNotAudio;
    const bool stoppedOnRequest = m_stopping.load() && !m_failure;
    const bool nothingCouldContinue = m_rangesIgnored || m_answerMisfit.load() || m_undeliverable.load();
    const bool keepPartial = m_keeper && !page && (stoppedOnRequest || written || !nothingCouldContinue);
    if (m_keeper) {
        m_keeper->stop();
        if (keepPartial && (!written || m_failure))
            m_keeper->save();
    }
    const bool complete = m_file.fd.close() && written && !m_failure;
    if (complete && m_settings.beforePlacing)
        m_settings.beforePlacing(m_file.path);
    if (complete && placeUnderFreeName()) {
        if (m_keeper)
            m_keeper->removeRecord();
        return kOutcomeComplete;
    }
    if (m_keeper && !keepPartial)
        m_keeper->removeRecord();
    if (!m_file.path.empty() && !keepPartial)
        ::unlink(m_file.path.c_str());
    if (m_failure)
        return *m_failure;
    if (written)
        return kOutcomeFileError;
    return m_stopping.load() ? kOutcomeStopped : kOutcomeIncomplete;
}

// Judged from the file's first bytes, so that a file continued from an earlier run is judged
// by what it holds, not only by what this run was sent.
bool Task::receivedPage() const
{
    std::array<char, kContentCheckBytes> start{};
    ssize_t got = -1;
    do
        got = ::pread(m_file.fd.get(), start.data(), start.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;  // unreadable: the file is placed as it came
    return looksLikePage(std::string_view(start.data(), static_cast<std::size_t>(got)), m_htmlAnswer.load());
}

std::string Task::numberedPath(const std::string& path) const
{
    return m_settings.numberedPath ? m_settings.numberedPath(path) : nextNumberedPath(path);
}

// The name may have been taken while the data arrived: then the numbered-name rule picks the
// next free one, unless the user asked for exactly this name.
bool Task::placeUnderFreeName()
{
    std::string path = m_finalPath;
    for (int tries = 0; tries <= kMaxNumberedNames && !path.empty() && path.size() <= kMaxLocalPath; ++tries) {
        const PlaceResult result = placeFile(m_file.path, path);
        if (result == PlaceResult::Placed) {
            m_finalPath = path;
            m_file.path.clear();
            return true;
        }
        if (result == PlaceResult::Failed || m_fileExistsAnswer == 2)
            return false;
        path = numberedPath(path);
    }
    return false;
}

}  // namespace tb::downloads

#include "downloads/engine/task.h"

#include "downloads/engine/http_transfer.h"
#include "downloads/engine/response_head.h"
#include "text/charset.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace tb::downloads {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 20;
constexpr std::int64_t kSplitThreshold = 20480;
// A finished connection halves another's unfinished range only when each half gets at least
// this much: below it a new request costs more than it saves.
constexpr std::int64_t kMinSplitHalf = 64 * 1024;
// A holder's speed is measured over windows of this length; one that has sent nothing for
// longer counts as slow as its open window shows.
constexpr auto kSpeedWindow = std::chrono::milliseconds(500);
constexpr int kMaxNumberedNames = 99;
constexpr auto kQueueLook = std::chrono::milliseconds(100);
// Data events do not wake the task's thread one by one; it looks every 100 ms, sooner when
// this many have piled up.
constexpr std::size_t kWakeQueueLength = 1024;
constexpr auto kSpeedStep = std::chrono::milliseconds(1000);
constexpr std::size_t kWriteBatch = 65536;

bool pathTaken(const std::string& path)
{
    return ::access(fileSystemPath(path).c_str(), F_OK) == 0 || errno != ENOENT;
}

// How many parts a new download starts with: the window's rule, or parts of at least the
// minimum size, never more than the connections.
int firstPartCount(std::int64_t total, const TaskParam& settings)
{
    const int connections = std::max(1, settings.connections);
    if (settings.minPartSize <= 0)
        return total >= kSplitThreshold ? connections : 1;
    return static_cast<int>(std::clamp<std::int64_t>(total / settings.minPartSize, 1, connections));
}

bool writeAll(int fd, const char* data, std::size_t size, std::int64_t position)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, position);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
        position += written;
    }
    return true;
}

}  // namespace

// One connection of a task, on its own thread. The first connection asks for the whole file,
// learns its size, creates the local file and splits it into parts; every connection then
// receives parts, resuming from the part's position after a failure and taking over
// unfinished parts when its own is done.
class Connection final : public TransferSink {
public:
    Connection(Task& task, int number, std::optional<std::size_t> part, bool wholeStream)
        : m_task(task), m_number(number), m_part(part), m_mayStreamWhole(number == 1 || wholeStream)
    {
    }

    void run()
    {
        m_task.queueEvent(kEventConnectionStarted, m_number);
        bool ended = work();
        if (!flushPending()) {
            m_task.noteFailure(kOutcomeFileError);
            ended = false;
        }
        if (m_part)
            m_reached = m_task.partState(*m_part).pos;
        m_task.release(m_number, m_part);
        m_task.queueEvent(ended ? kEventConnectionDone : kEventConnectionFailed, m_number, m_reached);
        m_task.connectionEnded();
    }

    Verdict onHead(const ResponseHead& head) override { return m_part ? partHead(head) : firstHead(head); }
    Verdict onBody(const char* data, std::size_t size, bool withHead) override;
    bool holdBack() override;

private:
    bool work();
    TransferRequest requestFor(const std::string& url, std::optional<std::int64_t> rangeFrom) const;
    Verdict firstHead(const ResponseHead& head);
    Verdict continuedHead(const ResponseHead& head);
    Verdict partHead(const ResponseHead& head);
    Verdict fail(std::optional<TaskOutcome> outcome = std::nullopt);
    bool retryAfterWait();
    TaskOutcome hopelessOutcome() const;
    bool takeNextPart();
    bool partComplete() const { return m_task.partState(*m_part).complete(); }
    void takeOverFrom(std::int64_t streamPos);
    bool writeBuffered(const char* data, std::size_t size, std::int64_t position);
    bool flushPending();

    Task& m_task;
    const int m_number;
    std::optional<std::size_t> m_part;
    std::int64_t m_reached = 0;   // position reached in the last part held
    bool m_partsDone = false;     // the last part held is done or gone: look for another
    const bool m_mayStreamWhole;  // may take a whole-file answer and skip to its part
    std::string m_url;            // the first connection's address, moved on by redirects
    std::string m_redirectTo;
    bool m_askAfresh = false;     // the file changed since the record: ask for all of it
    int m_redirects = 0;
    int m_retries = 0;            // retries in a row without new bytes
    std::int64_t m_claimedBytes = 0;  // bytes this connection has counted as its own
    bool m_answered = false;      // the first connection had an answer with a size
    std::optional<std::int64_t> m_requestedFrom;
    bool m_wholeStream = false;   // the answer runs from byte 0 to the end of the file
    std::int64_t m_streamPos = 0; // file position of the next byte of the answer
    // Received bytes not yet written: one write per batch instead of one per receive step.
    std::vector<char> m_pending;
    std::int64_t m_pendingAt = 0;
    Clock::time_point m_stepStart{};
    std::int64_t m_stepBytes = 0;
};

bool Connection::work()
{
    const auto& settings = m_task.m_settings;
    if (!m_part) {
        if (settings.localPath.size() > kMaxLocalPath) {
            fail(kOutcomePathTooLong);
            return false;
        }
        if (!m_task.m_address.isHttp()) {
            fail(kOutcomeUnsupported);
            return false;
        }
        m_url = settings.url;
        if (!m_task.lookForPartial())
            return false;
    }
    while (!m_task.m_stopping.load()) {
        if (m_part && !m_task.holds(m_number, *m_part)) {
            m_part.reset();  // taken over whole while this connection waited to retry
            m_partsDone = true;
        }
        if ((m_partsDone || m_part) && (!m_part || partComplete()) && !takeNextPart())
            return true;
        if (m_part && m_task.rangesIgnored() && !m_mayStreamWhole)
            return false;  // a range request would only be ignored again
        std::optional<std::int64_t> rangeFrom;
        if (m_part && !(m_mayStreamWhole && m_task.rangesIgnored()))
            rangeFrom = m_task.partState(*m_part).pos;
        else if (!m_part)
            rangeFrom = m_task.continuingFrom();
        const std::string url = m_part ? m_task.effectiveUrl() : m_url;
        m_requestedFrom = rangeFrom;
        const std::int64_t claimedBefore = m_claimedBytes;
        const TransferEnd end = runTransfer(requestFor(url, rangeFrom), *this, m_task.m_stopping);
        if (m_claimedBytes > claimedBefore)
            m_retries = 0;
        if (!flushPending()) {
            fail(kOutcomeFileError);
            return false;
        }
        if (!m_redirectTo.empty()) {
            m_url = std::exchange(m_redirectTo, {});
            continue;
        }
        if (std::exchange(m_askAfresh, false))
            continue;
        switch (end) {
        case TransferEnd::Finished:
            continue;
        case TransferEnd::BodyEnded:
            if (m_part && partComplete())
                continue;
            [[fallthrough]];  // an answer that ended short of the part: the stream broke
        case TransferEnd::NetworkFailed:
            if (!retryAfterWait())
                return false;
            continue;
        case TransferEnd::HeadTooLong:
            fail(kOutcomeHttpError);
            return false;
        case TransferEnd::Unreachable:
            if (settings.failFast && !m_part) {
                fail(kOutcomeConnectFailed);  // the first request: no server to wait for
                return false;
            }
            if (!retryAfterWait())
                return false;
            continue;
        case TransferEnd::Refused:
            fail(hopelessOutcome());
            return false;
        case TransferEnd::Rejected:
        case TransferEnd::Stopped:
            return false;
        }
    }
    return false;
}

TransferRequest Connection::requestFor(const std::string& url, std::optional<std::int64_t> rangeFrom) const
{
    const auto& settings = m_task.m_settings;
    const auto address = parseAddress(url).value_or(m_task.m_address);
    TransferRequest request;
    request.url = wireUrl(address);
    request.hostPort = address.hostPort;
    request.referer = settings.referer.empty() ? defaultReferer(url) : settings.referer;
    request.rangeFrom = rangeFrom;
    if (rangeFrom && m_part && settings.boundedRanges)
        request.rangeTo = m_task.partState(*m_part).end - 1;
    if (rangeFrom)
        request.ifRange = m_task.ifRange();
    request.proxy = settings.proxy;
    request.caBundle = m_task.m_engine.caBundle;
    request.connectTimeoutMs = settings.connectTimeout;
    request.receiveTimeoutMs = settings.receiveTimeout;
    request.receiveBlock = settings.receiveBlock;
    return request;
}

Verdict Connection::fail(std::optional<TaskOutcome> outcome)
{
    if (outcome)
        m_task.noteFailure(*outcome);
    return Verdict::Fail;
}

TaskOutcome Connection::hopelessOutcome() const
{
    return m_answered || m_task.m_total > 0 ? kOutcomeIncomplete : kOutcomeConnectFailed;
}

// Waits before the next try, longer after each try in a row that brought nothing. While it
// waits, a connection that has finished may take its part.
bool Connection::retryAfterWait()
{
    const auto& settings = m_task.m_settings;
    if (++m_retries > settings.maxRetries) {
        fail(hopelessOutcome());
        return false;
    }
    int wait = m_task.m_engine.retryWaitMs.value_or(settings.retryWait);
    if (!m_task.m_engine.retryWaitMs) {
        for (int i = 1; i < m_retries && wait < settings.retryWaitMax; ++i)
            wait = std::min(wait * 2, settings.retryWaitMax);
    }
    if (m_part)
        m_task.setWaiting(m_number, *m_part, true);
    const bool go = m_task.waitUnlessStopping(wait);
    if (m_part)
        m_task.setWaiting(m_number, *m_part, false);
    return go;
}

// The next part for a connection whose own is done: one no connection holds, else half of the
// range that will take longest (not with a server that ignores ranges). False when none is left.
bool Connection::takeNextPart()
{
    const std::optional<std::size_t> finished = m_part;
    if (m_part)
        m_reached = m_task.partState(*m_part).pos;
    m_part = m_task.takeOver(m_number, finished, 0, !m_task.rangesIgnored());
    m_partsDone = !m_part;
    return m_part.has_value();
}

Verdict Connection::firstHead(const ResponseHead& head)
{
    if (head.status == 301 || head.status == 302) {
        const auto location = head.field("Location");
        if (!location || ++m_redirects > kMaxRedirects)
            return fail(kOutcomeHttpError);
        m_redirectTo = resolveLocation(wireUrl(parseAddress(m_url).value_or(m_task.m_address)), *location);
        return m_redirectTo.empty() ? fail(kOutcomeHttpError) : Verdict::Fail;
    }
    if (m_task.m_continuation)
        return continuedHead(head);
    if (head.status != 200 && head.status != 206)
        return fail(kOutcomeHttpError);  // ends the task: only the first request learns the file
    std::optional<std::int64_t> total = contentLength(head);
    if (head.status == 206) {
        const auto range = contentRange(head);
        if (!range || range->first != 0)
            return fail(kOutcomeHttpError);
        total = range->total;
    }
    if (!total) {
        m_task.setTotal(-1);
        return fail(kOutcomeNoLength);
    }
    m_task.setTotal(*total);
    m_answered = true;
    m_task.setEffectiveUrl(m_url);
    if (!m_task.prepareFile(head, *total))
        return Verdict::Fail;
    m_part = std::size_t{0};
    m_wholeStream = head.status == 200;
    m_streamPos = 0;
    m_task.startParts(splitEvenly(*total, firstPartCount(*total, m_task.m_settings)), m_number);
    return Verdict::Continue;
}

// The first answer when continuing: the kept bytes are used only while it shows the same file.
Verdict Connection::continuedHead(const ResponseHead& head)
{
    switch (m_task.judgeContinued(head, *m_requestedFrom)) {
    case ContinueJudgement::Fits:
        break;
    case ContinueJudgement::WholeNewFile:
        return firstHead(head);  // the record is dropped: this answer starts a new download
    case ContinueJudgement::AskAfresh:
        m_askAfresh = true;
        return Verdict::Fail;
    case ContinueJudgement::ErrorStatus:
    case ContinueJudgement::Refused:
        return fail(kOutcomeHttpError);
    }
    m_answered = true;
    m_task.setEffectiveUrl(m_url);
    if (!m_task.prepareContinuedFile(m_number))
        return Verdict::Fail;
    m_part = std::size_t{0};
    m_wholeStream = false;
    m_streamPos = *m_requestedFrom;
    return Verdict::Continue;
}

Verdict Connection::partHead(const ResponseHead& head)
{
    const std::int64_t total = m_task.m_total;
    const auto length = contentLength(head);
    if (!m_task.sameVersionAnswer(head))
        return fail();  // the file changed on the server: its bytes must not join the others
    if (head.status == 206 && m_requestedFrom) {
        const auto range = contentRange(head);
        // Bytes from anywhere but the asked position, or of another file, must never be
        // written into this one.
        if (!range || range->first != *m_requestedFrom || range->total != total || range->last >= total)
            return fail();
        m_wholeStream = false;
        m_streamPos = range->first;
    } else if (head.status == 200 && length == total) {
        if (m_requestedFrom)
            m_task.noteRangesIgnored();
        if (!m_mayStreamWhole)
            return fail();
        m_wholeStream = true;
        m_streamPos = 0;
    } else {
        return fail();
    }
    const auto part = m_task.partState(*m_part);
    m_task.queueEvent(kEventReceiving, m_number, part.pos, part.end);
    return Verdict::Continue;
}

bool Connection::writeBuffered(const char* data, std::size_t size, std::int64_t position)
{
    const bool follows = m_pendingAt + static_cast<std::int64_t>(m_pending.size()) == position;
    if ((!follows || m_pending.size() + size > kWriteBatch) && !flushPending())
        return false;
    if (m_pending.empty())
        m_pendingAt = position;
    m_pending.insert(m_pending.end(), data, data + size);
    return true;
}

bool Connection::flushPending()
{
    if (m_pending.empty())
        return true;
    const bool written = writeAll(m_task.fileDescriptor(), m_pending.data(), m_pending.size(), m_pendingAt);
    if (written)
        m_task.noteWritten(m_pendingAt, m_pendingAt + static_cast<std::int64_t>(m_pending.size()));
    m_pending.clear();
    return written;
}

void Connection::takeOverFrom(std::int64_t streamPos)
{
    m_reached = m_task.partState(*m_part).pos;
    m_part = m_task.takeOver(m_number, m_part, streamPos, false);
    m_partsDone = !m_part;
}

Verdict Connection::onBody(const char* data, std::size_t size, bool withHead)
{
    m_stepBytes += static_cast<std::int64_t>(size);
    while (size > 0 && m_part) {
        const auto part = m_task.partState(*m_part);
        if (m_streamPos < part.pos) {
            // A whole-file answer: skip what is already in the file.
            const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), part.pos - m_streamPos));
            data += skip;
            size -= skip;
            m_streamPos += static_cast<std::int64_t>(skip);
            continue;
        }
        // Only this connection moves its part's position; another may shorten its end.
        const auto count = static_cast<std::size_t>(m_task.claimBytes(*m_part, static_cast<std::int64_t>(size), withHead, m_number));
        if (count == 0) {
            if (!m_wholeStream || !m_task.holds(m_number, *m_part))
                return Verdict::Finish;
            takeOverFrom(m_streamPos);
            continue;
        }
        m_claimedBytes += static_cast<std::int64_t>(count);
        if (!writeBuffered(data, count, part.pos))
            return fail(kOutcomeFileError);
        data += count;
        size -= count;
        m_streamPos += static_cast<std::int64_t>(count);
    }
    if (m_part && partComplete()) {
        if (!m_wholeStream)
            return Verdict::Finish;  // never read past the end of the part
        takeOverFrom(m_streamPos);
    }
    return m_part ? Verdict::Continue : Verdict::Finish;
}

bool Connection::holdBack()
{
    const int limit = m_task.m_settings.speedLimit;
    if (limit <= 0)
        return false;
    // Each step takes at most this connection's share of the limit and lasts at least a second.
    const auto now = Clock::now();
    if (now - m_stepStart >= kSpeedStep) {
        m_stepStart = now;
        m_stepBytes = 0;
    }
    const std::int64_t share = std::max<std::int64_t>(1, limit / std::max(1, m_task.runningConnections()));
    return m_stepBytes >= share;
}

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
    m_urgent = m_urgent || event.code != kEventData;
    if (m_urgent || m_queue.size() >= kWakeQueueLength)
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
        path += plainFileName(text::utf8ToLocal(proposed));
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
                path = nextNumberedPath(path);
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

// The first connection holds the first part; a further connection starts for each further
// part, as many as the task's connections allow. Parts left over are taken over later.
void Task::startParts(const std::vector<ByteRange>& ranges, int firstConnection)
{
    const std::size_t started = std::min(ranges.size(), static_cast<std::size_t>(std::max(1, m_settings.connections)));
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        Part part;
        part.pos = ranges[i].begin;
        part.end = ranges[i].end;
        part.newHolder(i == 0 ? firstConnection : 0, now);
        m_parts.push_back(part);
    }
    pushEvent({kEventReceiving, firstConnection, m_parts[0].pos, m_parts[0].end, {}});
    pushEvent({kEventSizeKnown, static_cast<std::int64_t>(handle()), m_total, 0, {}});
    for (std::size_t i = 1; i < started; ++i) {
        m_parts[i].newHolder(++m_lastConnection, now);
        m_startRequests.push_back({m_lastConnection, i, false});
        ++m_connectionsAlive;
    }
    m_wake.notify_all();
}

std::optional<std::size_t> Task::takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from, bool maySplit)
{
    std::lock_guard lock(m_mutex);
    if (finished && m_parts[*finished].holder == connection)
        m_parts[*finished].holder = 0;
    if (const auto unheld = takeUnheld(connection, from))
        return unheld;
    return maySplit ? takeSlowest(connection) : std::nullopt;
}

// With the lock held.
std::optional<std::size_t> Task::takeUnheld(int connection, std::int64_t from)
{
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        Part& part = m_parts[i];
        if (!part.complete() && part.holder == 0 && part.pos >= from) {
            part.newHolder(connection, Clock::now());
            pushEvent({kEventTakeOver, connection, part.pos, part.end, {}});
            return i;
        }
    }
    return std::nullopt;
}

// With the lock held. The unfinished range expected to take longest: a part whose holder waits
// to retry is taken whole, another is cut in two and its second half taken. The holder never
// counts a byte past its part's end, so no byte is fetched into the file twice.
std::optional<std::size_t> Task::takeSlowest(int connection)
{
    const auto now = Clock::now();
    double speedSum = 0;
    int measured = 0;
    for (const Part& part : m_parts) {
        if (!part.complete() && part.holder != 0 && part.speed >= 0) {
            speedSum += part.speed;
            ++measured;
        }
    }
    const double typicalSpeed = measured > 0 ? speedSum / measured : 1.0;
    std::optional<std::size_t> slowest;
    double longest = 0;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        const Part& part = m_parts[i];
        if (part.complete() || part.holder == 0 || part.holder == connection)
            continue;
        if (!part.holderWaiting && part.end - part.pos < 2 * kMinSplitHalf)
            continue;
        if (!part.holderWaiting && part.speed < 0 && part.windowBytes == 0 && now - part.windowStart < 2 * kSpeedWindow)
            continue;  // just handed out: no speed to judge it by yet
        const double seconds = expectedSeconds(part, typicalSpeed, now);
        if (!slowest || seconds > longest) {
            slowest = i;
            longest = seconds;
        }
    }
    if (!slowest)
        return std::nullopt;
    Part& victim = m_parts[*slowest];
    if (victim.holderWaiting) {
        victim.newHolder(connection, now);
        pushEvent({kEventTakeOver, connection, victim.pos, victim.end, {}});
        return slowest;
    }
    const std::int64_t middle = victim.pos + (victim.end - victim.pos) / 2;
    Part half;
    half.pos = middle;
    half.end = victim.end;
    half.newHolder(connection, now);
    victim.end = middle;
    m_parts.push_back(half);
    pushEvent({kEventTakeOver, connection, half.pos, half.end, {}});
    return m_parts.size() - 1;
}

// With the lock held: the seconds the part's holder still needs at its recent speed. A holder
// not yet measured is taken to go at the typical speed; one that waits to retry, never.
double Task::expectedSeconds(const Part& part, double typicalSpeed, Clock::time_point now) const
{
    if (part.holderWaiting)
        return std::numeric_limits<double>::infinity();
    double speed = part.speed >= 0 ? part.speed : typicalSpeed;
    const auto open = std::chrono::duration<double>(now - part.windowStart).count();
    if (open > 2 * std::chrono::duration<double>(kSpeedWindow).count())
        speed = std::min(speed, static_cast<double>(part.windowBytes) / open);  // stalling
    const double remaining = static_cast<double>(part.end - part.pos);
    return speed > 0 ? remaining / speed : std::numeric_limits<double>::infinity();
}

void Task::release(int connection, std::optional<std::size_t> part)
{
    if (!part)
        return;
    std::lock_guard lock(m_mutex);
    if (m_parts[*part].holder == connection)
        m_parts[*part].holder = 0;
}

bool Task::holds(int connection, std::size_t part) const
{
    std::lock_guard lock(m_mutex);
    return m_parts[part].holder == connection;
}

void Task::setWaiting(int connection, std::size_t part, bool waiting)
{
    std::lock_guard lock(m_mutex);
    if (m_parts[part].holder == connection)
        m_parts[part].holderWaiting = waiting;
}

std::int64_t Task::claimBytes(std::size_t index, std::int64_t size, bool withHead, int connection)
{
    std::int64_t bytes = 0;
    {
        std::lock_guard lock(m_mutex);
        Part& part = m_parts[index];
        if (part.holder != connection)
            return 0;
        bytes = std::min(size, part.end - part.pos);
        if (bytes <= 0)
            return 0;
        part.pos += bytes;
        part.windowBytes += bytes;
        const auto now = Clock::now();
        if (now - part.windowStart >= kSpeedWindow) {
            const double sample = static_cast<double>(part.windowBytes) / std::chrono::duration<double>(now - part.windowStart).count();
            part.speed = part.speed < 0 ? sample : (part.speed + sample) / 2;
            part.windowStart = now;
            part.windowBytes = 0;
        }
        pushEvent({kEventData, connection, bytes, 0, {}});
    }
    // Bytes that came with a response head count as done, not as speed.
    if (!withHead)
        m_speedCount.fetch_add(bytes);
    m_doneCount.fetch_add(bytes);
    return bytes;
}

Task::Part Task::partState(std::size_t part) const
{
    std::lock_guard lock(m_mutex);
    return m_parts[part];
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
        if (request.part)
            m_parts[*request.part].holder = 0;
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
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (!m_parts[i].complete() && m_parts[i].holder == 0) {
            m_wholeStreamStarted = true;
            m_parts[i].newHolder(++m_lastConnection, Clock::now());
            m_startRequests.push_back({m_lastConnection, i, true});
            ++m_connectionsAlive;
            return true;
        }
    }
    return false;
}

void Task::run()
{
    {
        std::lock_guard lock(m_mutex);
        m_lastConnection = 1;
        m_connectionsAlive = 1;
    }
    startConnection({1, std::nullopt, false});
    std::vector<QueuedEvent> batch;
    std::vector<StartRequest> starts;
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
        }
        for (const auto& request : starts)
            startConnection(request);
        starts.clear();
        for (const auto& event : batch)
            deliverEvent(event.code, event.first, event.second, event.third, event.code == kEventSizeKnown ? m_finalPath : event.text);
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
    const TaskOutcome outcome = conclude();
    const std::int64_t second = outcome == kOutcomeStopped ? m_doneCount.load() : m_total;
    deliverEvent(kEventTaskEnded, static_cast<std::int64_t>(handle()), second, outcome,
                 outcome == kOutcomeComplete ? m_finalPath : std::string());
}

bool Task::allPartsComplete() const
{
    return !m_parts.empty() && std::all_of(m_parts.begin(), m_parts.end(), [](const Part& part) { return part.complete(); });
}

// Runs on the task's thread after every connection has ended: no lock needed. A task that
// keeps a record keeps its partial file too, unless it is complete.
TaskOutcome Task::conclude()
{
    const bool written = m_file.fd.valid() && allPartsComplete();
    if (m_keeper) {
        m_keeper->stop();
        if (!written || m_failure)
            m_keeper->save();
    }
    const bool complete = m_file.fd.close() && written && !m_failure;
    if (complete && placeUnderFreeName()) {
        if (m_keeper)
            m_keeper->removeRecord();
        return kOutcomeComplete;
    }
    if (!m_file.path.empty() && !m_keeper)
        ::unlink(m_file.path.c_str());
    if (m_failure)
        return *m_failure;
    if (written)
        return kOutcomeFileError;
    return m_stopping.load() ? kOutcomeStopped : kOutcomeIncomplete;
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
        path = nextNumberedPath(path);
    }
    return false;
}

}  // namespace tb::downloads

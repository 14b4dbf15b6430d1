#include "downloads/engine/connection.h"

#include "downloads/engine/bandwidth_limit.h"
#include "downloads/engine/content_check.h"
#include "downloads/engine/response_head.h"
#include "platform/unique_fd.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace tb::downloads {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 20;
constexpr std::int64_t kSplitThreshold = 20480;
constexpr auto kSpeedStep = std::chrono::milliseconds(1000);

// How many parts a new download starts with: the window's rule, or parts of at least the
// minimum size, never more than the connections.
int firstPartCount(std::int64_t total, const TaskParam& settings)
{
    const int connections = std::max(1, settings.connections);
    if (settings.minPartSize <= 0)
        return total >= kSplitThreshold ? connections : 1;
    return static_cast<int>(std::clamp<std::int64_t>(total / settings.minPartSize, 1, connections));
}

}  // namespace

bool Connection::work()
{
    const auto& settings = m_task.settings();
    if (!m_part) {
        if (settings.localPath.size() > kMaxLocalPath) {
            fail(kOutcomePathTooLong);
            return false;
        }
        if (!m_task.address().isHttp()) {
            fail(kOutcomeUnsupported);
            return false;
        }
        m_url = settings.url;
        if (!m_task.lookForPartial())
            return false;
    }
    while (!m_task.stopping().load()) {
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
        const TransferRequest request = requestFor(url, rangeFrom);
        m_requestedFrom = rangeFrom;
        m_requestedTo = request.rangeTo;
        const std::int64_t claimedBefore = m_claimedBytes;
        m_lastTryAnswered = false;
        const TransferEnd end = m_session.run(request, *this, m_task.stopping());
        m_lastTryBroughtBytes = m_claimedBytes > claimedBefore;
        if (m_lastTryBroughtBytes)
            m_retries = 0;
        if (!m_redirectTo.empty()) {
            m_url = std::exchange(m_redirectTo, {});
            continue;
        }
        if (const int status = std::exchange(m_busyStatus, 0)) {
            if (!busyServerWait(status))
                return false;
            continue;
        }
        if (std::exchange(m_askAfresh, false))
            continue;
        switch (end) {
        case TransferEnd::Finished: continue;
        case TransferEnd::BodyEnded:
            if ((m_part && partComplete()) || (!m_part && m_partsDone))
                continue;
            [[fallthrough]];  // an answer that ended short of the part: the stream broke
        case TransferEnd::NetworkFailed:
            if (!retryAfterWait())
                return false;
            continue;
        case TransferEnd::HeadTooLong: fail(kOutcomeHttpError); return false;
        case TransferEnd::Unreachable:
            if (settings.failFast && !m_part) {
                fail(kOutcomeConnectFailed);  // the first request: no server to wait for
                return false;
            }
            if (!retryAfterWait())
                return false;
            continue;
        case TransferEnd::Refused: fail(hopelessOutcome()); return false;
        case TransferEnd::Withdrawn: return true;  // another connection took the part over
        case TransferEnd::Rejected:
        case TransferEnd::Stopped: return false;
        }
    }
    return false;
}

TransferRequest Connection::requestFor(const std::string& url, std::optional<std::int64_t> rangeFrom) const
{
    const auto& settings = m_task.settings();
    const auto address = parseAddress(url).value_or(m_task.address());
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
    request.caBundle = m_task.engine().caBundle;
    request.connectTimeoutMs = settings.connectTimeout;
    request.receiveTimeoutMs = settings.receiveTimeout;
    request.receiveBlock = settings.receiveBlock;
    request.keepConnection = settings.keepConnections;
    // A speed limit is kept in steps of the client's buffer: keep those steps small then.
    request.networkBuffer = settings.speedLimit > 0 ? std::min(settings.receiveBlock, kReceiveBuffer) : kLargeNetworkBuffer;
    if (const std::int64_t shared = bandwidthLimit(); shared > 0)
        request.networkBuffer = std::min(request.networkBuffer, limitedReadSize(shared));
    return request;
}

Verdict Connection::fail(std::optional<TaskOutcome> outcome)
{
    if (outcome)
        m_task.noteFailure(*outcome);
    return Verdict::Fail;
}

Verdict Connection::misfit()
{
    m_task.noteAnswerMisfit();
    return fail();
}

TaskOutcome Connection::hopelessOutcome() const
{
    return m_answered || m_task.total() > 0 ? kOutcomeIncomplete : kOutcomeConnectFailed;
}

// Waits before the next try, longer after each try in a row that brought nothing. While it
// waits, a connection that has finished may take its part.
bool Connection::retryAfterWait()
{
    const auto& settings = m_task.settings();
    if (++m_retries > settings.maxRetries) {
        // A server that still answers, yet every answer falls short at the same byte, will
        // not send the rest later either.
        if (m_lastTryAnswered)
            m_task.noteUndeliverable();
        fail(hopelessOutcome());
        return false;
    }
    // A connection cut in the middle of bringing data finds the server there at once.
    if (settings.quickFirstRetry && m_lastTryBroughtBytes)
        return !m_task.stopping().load();
    if (m_part)
        m_task.setWaiting(m_number, *m_part, true);
    const bool go = m_task.waitUnlessStopping(backoffMs());
    if (m_part)
        m_task.setWaiting(m_number, *m_part, false);
    return go;
}

// The wait before the m_retries-th try in a row: retryWait, doubling up to retryWaitMax.
int Connection::backoffMs() const
{
    const auto& settings = m_task.settings();
    int wait = m_task.engine().retryWaitMs.value_or(settings.retryWait);
    if (!m_task.engine().retryWaitMs) {
        for (int i = 1; i < m_retries && wait < settings.retryWaitMax; ++i)
            wait = std::min(wait * 2, settings.retryWaitMax);
    }
    return wait;
}

// A server that answered 429 or 503 is given the time it asked for (or the backoff) before
// this connection asks again; each such answer counts as a retry without new bytes.
bool Connection::busyServerWait(int status)
{
    if (++m_retries > m_task.settings().maxRetries) {
        fail(kOutcomeServerBusy);
        return false;
    }
    const auto wait = static_cast<int>(std::exchange(m_serverWaitMs, std::nullopt).value_or(backoffMs()));
    m_task.queueEvent(kEventServerBusy, m_number, status, wait);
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

Verdict Connection::onHead(const ResponseHead& head)
{
    m_lastTryAnswered = true;
    if (m_task.settings().waitWhenBusy && (head.status == 429 || head.status == 503)) {
        m_busyStatus = head.status;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        const auto retryAfter = head.field("Retry-After");
        m_serverWaitMs = retryAfter ? retryAfterMs(*retryAfter, now.count()) : std::nullopt;
        return Verdict::Fail;
    }
    const Verdict verdict = m_part ? partHead(head) : firstHead(head);
    // This answer's bytes go into the file: what it called them counts when the file is judged.
    if (verdict == Verdict::Continue && isHtmlType(head.field("Content-Type").value_or("")))
        m_task.noteHtmlAnswer();
    return verdict;
}

Verdict Connection::firstHead(const ResponseHead& head)
{
    if (head.status == 301 || head.status == 302) {
        const auto location = head.field("Location");
        if (!location || ++m_redirects > kMaxRedirects)
            return fail(kOutcomeHttpError);
        m_redirectTo = resolveLocation(wireUrl(parseAddress(m_url).value_or(m_task.address())), *location);
        return m_redirectTo.empty() ? fail(kOutcomeHttpError) : Verdict::Fail;
    }
    if (m_task.continuing())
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
    m_task.startParts(splitEvenly(*total, firstPartCount(*total, m_task.settings())), m_number);
    return Verdict::Continue;
}

// The first answer when continuing: the kept bytes are used only while it shows the same file.
Verdict Connection::continuedHead(const ResponseHead& head)
{
    switch (m_task.judgeContinued(head, *m_requestedFrom)) {
    case ContinueJudgement::Fits: break;
    case ContinueJudgement::WholeNewFile: return firstHead(head);  // the record is dropped: this answer starts a new download
    case ContinueJudgement::AskAfresh: m_askAfresh = true; return Verdict::Fail;
    case ContinueJudgement::ErrorStatus:
    case ContinueJudgement::Refused: return fail(kOutcomeHttpError);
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
    const std::int64_t total = m_task.total();
    const auto length = contentLength(head);
    if (!m_task.sameVersionAnswer(head))
        return misfit();  // the file changed on the server: its bytes must not join the others
    if (head.status == 206 && m_requestedFrom) {
        const auto range = contentRange(head);
        // Bytes from anywhere but the asked position, or of another file, must never be
        // written into this one.
        if (!range || range->first != *m_requestedFrom || range->total != total || range->last >= total)
            return misfit();
        m_wholeStream = false;
        m_streamPos = range->first;
    } else if (head.status == 200 && length == total) {
        if (m_requestedFrom)
            m_task.noteRangesIgnored();
        if (!m_mayStreamWhole)
            return fail();
        m_wholeStream = true;
        m_streamPos = 0;
    } else if (head.status == 200 || head.status == 206 || head.status == 416) {
        return misfit();  // another length, or a range the server's file does not hold
    } else {
        return fail();  // an error status: the server may serve the rest later
    }
    const auto part = m_task.partState(*m_part);
    m_task.queueEvent(kEventReceiving, m_number, part.pos, part.end);
    return Verdict::Continue;
}

bool Connection::writeBuffered(const char* data, std::size_t size, std::int64_t position)
{
    const auto pendingEnd = m_pendingAt + static_cast<std::int64_t>(m_pendingSize);
    const bool follows = m_pendingSize > 0 && m_pendingData + m_pendingSize == data && pendingEnd == position;
    if (m_pendingSize > 0 && !follows && !flushPending())
        return false;
    if (m_pendingSize == 0) {
        m_pendingData = data;
        m_pendingAt = position;
    }
    m_pendingSize += size;
    return true;
}

bool Connection::flushPending()
{
    if (m_pendingSize == 0)
        return true;
    bool written = false;
    {
        std::lock_guard lock(m_task.writeLock());
        written = platform::writeAllAt(m_task.fileDescriptor(), std::string_view(m_pendingData, m_pendingSize),
                                       static_cast<std::uint64_t>(m_pendingAt));
    }
    if (written)
        m_task.noteWritten(m_pendingAt, m_pendingAt + static_cast<std::int64_t>(m_pendingSize));
    m_pendingData = nullptr;
    m_pendingSize = 0;
    return written;
}

// The client's buffer is reused after this: what it holds for the file is written now.
bool Connection::onDeliveryEnd()
{
    if (flushPending())
        return true;
    m_task.noteFailure(kOutcomeFileError);
    return false;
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
    m_task.bandwidthShare().received(static_cast<std::int64_t>(size));
    while (size > 0 && m_part) {
        const auto part = m_task.partState(*m_part);
        if (m_streamPos < part.pos) {
            // A whole-file answer: skip what is already in the file.
            const auto skip =
                static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), part.pos - m_streamPos));
            data += skip;
            size -= skip;
            m_streamPos += static_cast<std::int64_t>(skip);
            continue;
        }
        // Only this connection moves its part's position; another may shorten its end.
        const auto count =
            static_cast<std::size_t>(m_task.claimBytes(*m_part, static_cast<std::int64_t>(size), withHead, m_number));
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
        // An answer that ends with the part is read to its end, so that its connection can
        // carry the next request; another one is left here, never read past the part's end.
        if (!m_wholeStream)
            return m_requestedTo && m_streamPos == *m_requestedTo + 1 ? Verdict::Continue : Verdict::Finish;
        takeOverFrom(m_streamPos);
        // A whole-file answer at the file's end has nothing more to send: let it end on its
        // own, so that its connection stays open for the next file from this server.
        if (!m_part && m_streamPos == m_task.total())
            return Verdict::Continue;
    }
    return m_part ? Verdict::Continue : Verdict::Finish;
}

// While it waits for a slot, this connection's part may be taken whole by a connection that
// has one and has finished its own part: then this one has nothing left to do.
void Connection::slotWait(bool waiting)
{
    if (waiting)
        m_task.queueEvent(kEventWaitingForSlot, m_number, hostConnectionLimit());
    if (m_part)
        m_task.setWaiting(m_number, *m_part, waiting);
}

bool Connection::keepWaitingForSlot() { return !m_part || m_task.holds(m_number, *m_part); }

// Held back by the task's own limit or by the process's, whichever holds.
bool Connection::holdBack() { return overOwnLimit() || !m_task.bandwidthShare().mayReceive(); }

bool Connection::overOwnLimit()
{
    const int limit = m_task.settings().speedLimit;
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

}  // namespace tb::downloads

#pragma once
// One connection of a download task, on a thread of its own: its requests one after another,
// the answers' bytes written into the task's file.

#include "downloads/engine/connection_host.h"
#include "downloads/engine/http_transfer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tb::downloads {

// One connection of a task, on its own thread. The first connection asks for the whole file,
// learns its size, creates the local file and splits it into parts; every connection then
// receives parts, resuming from the part's position after a failure and taking over
// unfinished parts when its own is done.
class Connection final : public TransferSink {
public:
    Connection(ConnectionHost& task, int number, std::optional<std::size_t> part, bool wholeStream)
        : m_task(task), m_number(number), m_part(part), m_mayStreamWhole(number == 1 || wholeStream)
    {
    }

    void run()
    {
        m_task.queueEvent(kEventConnectionStarted, m_number);
        const bool ended = work();
        if (m_part)
            m_reached = m_task.partState(*m_part).pos;
        m_task.release(m_number, m_part);
        m_task.queueEvent(ended ? kEventConnectionDone : kEventConnectionFailed, m_number, m_reached);
        m_task.connectionEnded();
    }

    Verdict onHead(const ResponseHead& head) override;
    Verdict onBody(const char* data, std::size_t size, bool withHead) override;
    bool onDeliveryEnd() override;
    bool holdBack() override;
    void slotWait(bool waiting) override;
    bool keepWaitingForSlot() override;

private:
    bool work();
    TransferRequest requestFor(const std::string& url, std::optional<std::int64_t> rangeFrom) const;
    Verdict firstHead(const ResponseHead& head);
    Verdict continuedHead(const ResponseHead& head);
    Verdict partHead(const ResponseHead& head);
    Verdict fail(std::optional<TaskOutcome> outcome = std::nullopt);
    // Fails an answer that shows the partial file cannot be continued from this server.
    Verdict misfit();
    bool retryAfterWait();
    int backoffMs() const;
    bool busyServerWait(int status);
    TaskOutcome hopelessOutcome() const;
    bool takeNextPart();
    bool partComplete() const { return m_task.partState(*m_part).complete(); }
    void takeOverFrom(std::int64_t streamPos);
    bool overOwnLimit();
    bool writeBuffered(const char* data, std::size_t size, std::int64_t position);
    bool flushPending();

    ConnectionHost& m_task;
    const int m_number;
    std::optional<std::size_t> m_part;
    std::int64_t m_reached = 0;   // position reached in the last part held
    bool m_partsDone = false;     // the last part held is done or gone: look for another
    const bool m_mayStreamWhole;  // may take a whole-file answer and skip to its part
    std::string m_url;            // the first connection's address, moved on by redirects
    std::string m_redirectTo;
    int m_busyStatus = 0;                        // the last answer was 429 or 503 (waitWhenBusy)
    std::optional<std::int64_t> m_serverWaitMs;  // the wait its Retry-After asked for
    bool m_askAfresh = false;                    // the file changed since the record: ask for all of it
    int m_redirects = 0;
    int m_retries = 0;               // retries in a row without new bytes
    bool m_lastTryAnswered = false;  // the last request had an answer (which then fell short)
    bool m_lastTryBroughtBytes = false;
    std::int64_t m_claimedBytes = 0;  // bytes this connection has counted as its own
    bool m_answered = false;          // the first connection had an answer with a size
    std::optional<std::int64_t> m_requestedFrom;
    std::optional<std::int64_t> m_requestedTo;  // the last byte of a bounded range request
    bool m_wholeStream = false;                 // the answer runs from byte 0 to the end of the file
    std::int64_t m_streamPos = 0;               // file position of the next byte of the answer
    // Received bytes not yet written, still in the client's buffer: the receive steps of one
    // delivery that follow each other in the file go out in one write at the delivery's end.
    const char* m_pendingData = nullptr;
    std::size_t m_pendingSize = 0;
    std::int64_t m_pendingAt = 0;
    HttpSession m_session;  // every request of this connection, so a kept connection is reused
    std::chrono::steady_clock::time_point m_stepStart{};
    std::int64_t m_stepBytes = 0;
};

}  // namespace tb::downloads

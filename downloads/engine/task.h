#pragma once
// One running download task: its thread delivers the queued events and starts the
// connections; each connection runs on a thread of its own. The task's state is shared by
// those threads and lives until the last of them lets go of it.

#include "downloads/engine/address.h"
#include "downloads/engine/byte_ranges.h"
#include "downloads/engine/continuing.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/local_file.h"
#include "downloads/engine/record_keeper.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tb::downloads {

struct EngineSettings {
    std::optional<int> retryWaitMs;  // replaces the task's own waits when set
    std::string caBundle;
};

struct ResponseHead;

class Task : public std::enable_shared_from_this<Task> {
public:
    Task(const TaskParam& settings, Address address, EngineSettings engine);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // The task's own thread: runs until event 4's callback has returned.
    void run();

    void requestStop();
    bool connectionsEnded() const;
    int stopWait() const { return m_settings.stopWait; }

    std::int64_t takeSpeed() { return m_speedCount.exchange(0); }
    std::int64_t doneLength() const { return m_doneCount.load(); }

    TaskHandle handle() const { return reinterpret_cast<TaskHandle>(this); }

private:
    friend class Connection;

    using Clock = std::chrono::steady_clock;
    struct Part {
        std::int64_t pos = 0;
        std::int64_t end = 0;
        int holder = 0;  // connection number, 0 when no connection holds it
        bool holderWaiting = false;  // the holder waits to retry: its part may be taken whole
        // The holder's recent speed: bytes in the window begun at windowStart, and the speed
        // of the windows before (bytes per second, below 0 while none has closed).
        Clock::time_point windowStart{};
        std::int64_t windowBytes = 0;
        double speed = -1;
        bool complete() const { return pos >= end; }
        void newHolder(int connection, Clock::time_point now)
        {
            holder = connection;
            holderWaiting = false;
            windowStart = now;
            windowBytes = 0;
            speed = -1;
        }
    };
    struct QueuedEvent {
        int code = 0;
        std::int64_t first = 0;
        std::int64_t second = 0;
        std::int64_t third = 0;
        std::string text;
    };
    struct StartRequest {
        int number = 0;
        std::optional<std::size_t> part;
        bool wholeStream = false;
    };

    // Called by connections; each takes the task's lock.
    void queueEvent(int code, std::int64_t first, std::int64_t second = 0, std::int64_t third = 0, std::string text = {});
    void pushEvent(const QueuedEvent& event);  // with the lock held
    // Waits until the task's thread has delivered every event queued so far.
    void waitForQueuedEvents();
    void noteFailure(TaskOutcome outcome);
    void setTotal(std::int64_t total);
    void setEffectiveUrl(const std::string& url);
    std::string effectiveUrl() const;
    int fileDescriptor() const { return m_file.fd.get(); }
    // Held around each write into the file. The file system lets one write into a file at a
    // time and makes the others spin while they wait; waiting here sleeps instead.
    std::mutex& writeLock() { return m_writeLock; }
    bool prepareFile(const ResponseHead& head, std::int64_t total);
    std::optional<std::string> freeFinalPath(std::string path, std::int64_t total);
    void startParts(const std::vector<ByteRange>& ranges, int firstConnection);
    std::optional<std::size_t> takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from, bool maySplit);
    std::optional<std::size_t> takeUnheld(int connection, std::int64_t from);
    std::optional<std::size_t> takeSlowest(int connection);
    double expectedSeconds(const Part& part, double typicalSpeed, Clock::time_point now) const;
    void release(int connection, std::optional<std::size_t> part);
    bool holds(int connection, std::size_t part) const;
    void setWaiting(int connection, std::size_t part, bool waiting);
    // Counts up to `size` bytes at the part's position as this connection's (fewer when the
    // part ends sooner, none when it was taken away); the caller writes them there.
    std::int64_t claimBytes(std::size_t part, std::int64_t size, bool withHead, int connection);
    Part partState(std::size_t part) const;
    void connectionEnded();
    int runningConnections() const;
    bool waitUnlessStopping(int milliseconds);
    void noteRangesIgnored();
    bool rangesIgnored() const;
    // An answer to a range request that does not fit this file: bytes from another place,
    // another size, or another version of it. A later task could not continue the partial file.
    void noteAnswerMisfit() { m_answerMisfit = true; }
    // A connection gave up on answers that kept ending short: the rest cannot be had.
    void noteUndeliverable() { m_undeliverable = true; }

    // Continuing from a control record (TaskParam::continuePartial); the first four are the
    // first connection's alone. False from lookForPartial ends that connection.
    bool keepsRecord() const { return m_settings.continuePartial; }
    std::string numberedPath(const std::string& path) const;
    bool lookForPartial();
    std::optional<std::int64_t> continuingFrom() const;
    ContinueJudgement::Kind judgeContinued(const ResponseHead& head, std::int64_t requestedFrom);
    bool prepareContinuedFile(int firstConnection);
    std::unique_ptr<RecordKeeper> startRecord(const PartialFile& file, const std::string& finalPath, const ResponseHead& head,
                                              std::int64_t total);
    void dropContinuation();
    void removeAbandoned(const std::string& newRecordPath, const std::string& newPartialPath);
    std::string ifRange() const;
    bool sameVersionAnswer(const ResponseHead& head) const;
    void noteWritten(std::int64_t begin, std::int64_t end);

    int deliverEvent(int code, std::int64_t first, std::int64_t second, std::int64_t third, const std::string& text);
    void startConnection(const StartRequest& request);
    bool shouldStartWholeStream();
    TaskOutcome conclude();
    bool placeUnderFreeName();
    bool allPartsComplete() const;

    const TaskParam m_settings;
    const Address m_address;
    const EngineSettings m_engine;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_answerMisfit{false};
    std::atomic<bool> m_undeliverable{false};
    std::atomic<std::int64_t> m_speedCount{0};
    std::atomic<std::int64_t> m_doneCount{0};
    int m_fileExistsAnswer = 0;  // event 18's result, 0 when it was not raised

    mutable std::mutex m_mutex;
    std::mutex m_writeLock;
    std::condition_variable m_wake;
    std::vector<QueuedEvent> m_queue;
    bool m_urgent = false;  // the queue holds more than data events
    std::uint64_t m_queuedCount = 0;     // events queued so far
    std::uint64_t m_deliveredCount = 0;  // of those, delivered by the task's thread
    std::vector<StartRequest> m_startRequests;
    int m_connectionsAlive = 0;
    int m_lastConnection = 0;
    std::vector<Part> m_parts;
    std::int64_t m_total = 0;  // 0 before an answer, -1 after an answer without a size
    std::optional<TaskOutcome> m_failure;
    bool m_rangesIgnored = false;
    bool m_wholeStreamStarted = false;
    std::string m_effectiveUrl;  // the address the first connection ended at, after redirects
    std::string m_finalPath;
    PartialFile m_file;
    // Continuing: the record found at the start until its first answer is judged, a partial
    // file of ours that the new record replaces, the version being fetched (set before the
    // further connections start) and the record kept while the data arrives.
    std::optional<Continuation> m_continuation;
    // What an unusable record left beside the path (file system forms): it goes once the new
    // download's record is there.
    struct Abandoned {
        std::string recordPath;
        std::string partialPath;  // empty when there is none or the record does not say
        std::string sweepBeside;  // the final path whose unheld partial files all go, when the record does not say
    };
    Abandoned m_abandoned;
    Validators m_validators;
    std::unique_ptr<RecordKeeper> m_keeper;  // after m_file: ends before the file closes

    std::vector<std::jthread> m_threads;  // touched by the task's thread only
};

}  // namespace tb::downloads

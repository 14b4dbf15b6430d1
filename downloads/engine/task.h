#pragma once
// One running download task: its thread delivers the queued events and starts the
// connections; each connection runs on a thread of its own. The task's state is shared by
// those threads and lives until the last of them lets go of it.

#include "downloads/engine/address.h"
#include "downloads/engine/byte_ranges.h"
#include "downloads/engine/connection_host.h"
#include "downloads/engine/continuing.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/local_file.h"
#include "downloads/engine/part_table.h"
#include "downloads/engine/record_keeper.h"
#include "downloads/engine/worker_threads.h"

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

class Task final : public ConnectionHost, public std::enable_shared_from_this<Task> {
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

    // What the connections ask; see ConnectionHost.
    const TaskParam& settings() const override { return m_settings; }
    const EngineSettings& engine() const override { return m_engine; }
    const Address& address() const override { return m_address; }
    const std::atomic<bool>& stopping() const override { return m_stopping; }
    bool waitUnlessStopping(int milliseconds) override;
    void connectionEnded() override;
    int runningConnections() const override;
    void queueEvent(int code, std::int64_t first, std::int64_t second, std::int64_t third, std::string text) override;
    void noteFailure(TaskOutcome outcome) override;
    void noteAnswerMisfit() override { m_answerMisfit = true; }
    void noteUndeliverable() override { m_undeliverable = true; }
    void noteRangesIgnored() override;
    void noteHtmlAnswer() override { m_htmlAnswer = true; }
    bool rangesIgnored() const override;
    void setTotal(std::int64_t total) override;
    std::int64_t total() const override;
    void setEffectiveUrl(const std::string& url) override;
    std::string effectiveUrl() const override;
    bool prepareFile(const ResponseHead& head, std::int64_t total) override;
    bool lookForPartial() override;
    bool continuing() const override { return m_continuation.has_value(); }
    std::optional<std::int64_t> continuingFrom() const override;
    ContinueJudgement::Kind judgeContinued(const ResponseHead& head, std::int64_t requestedFrom) override;
    bool prepareContinuedFile(int firstConnection) override;
    std::string ifRange() const override;
    bool sameVersionAnswer(const ResponseHead& head) const override;
    void startParts(const std::vector<ByteRange>& ranges, int firstConnection) override;
    std::optional<std::size_t> takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from,
                                        bool maySplit) override;
    void release(int connection, std::optional<std::size_t> part) override;
    bool holds(int connection, std::size_t part) const override;
    void setWaiting(int connection, std::size_t part, bool waiting) override;
    std::int64_t claimBytes(std::size_t part, std::int64_t size, bool withHead, int connection) override;
    PartTable::Part partState(std::size_t part) const override;
    int fileDescriptor() const override { return m_file.fd.get(); }
    std::mutex& writeLock() override { return m_writeLock; }
    void noteWritten(std::int64_t begin, std::int64_t end) override;

    void pushEvent(const QueuedEvent& event);  // with the lock held
    // Waits until the task's thread has delivered every event queued so far.
    void waitForQueuedEvents();
    std::optional<std::string> freeFinalPath(std::string path, std::int64_t total);

    // Continuing from a control record (TaskParam::continuePartial).
    bool keepsRecord() const { return m_settings.continuePartial; }
    std::string numberedPath(const std::string& path) const;
    std::unique_ptr<RecordKeeper> startRecord(const PartialFile& file, const std::string& finalPath, const ResponseHead& head,
                                              std::int64_t total);
    void dropContinuation();
    void removeAbandoned(const std::string& newRecordPath, const std::string& newPartialPath);

    int deliverEvent(int code, std::int64_t first, std::int64_t second, std::int64_t third, const std::string& text);
    void startConnection(const StartRequest& request);
    bool shouldStartWholeStream();
    TaskOutcome conclude();
    bool receivedPage() const;
    bool placeUnderFreeName();

    const TaskParam m_settings;
    const Address m_address;
    const EngineSettings m_engine;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_answerMisfit{false};
    std::atomic<bool> m_undeliverable{false};
    std::atomic<bool> m_htmlAnswer{false};  // some of the file's bytes came in a text/html answer
    std::atomic<std::int64_t> m_speedCount{0};
    std::atomic<std::int64_t> m_doneCount{0};
    int m_fileExistsAnswer = 0;  // event 18's result, 0 when it was not raised

    mutable std::mutex m_mutex;
    std::mutex m_writeLock;
    std::condition_variable m_wake;
    std::vector<QueuedEvent> m_queue;
    bool m_urgent = false;               // the queue holds more than data events
    std::uint64_t m_queuedCount = 0;     // events queued so far
    std::uint64_t m_deliveredCount = 0;  // of those, delivered by the task's thread
    std::vector<StartRequest> m_startRequests;
    int m_connectionsAlive = 0;
    int m_lastConnection = 0;
    PartTable m_parts;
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
    bool m_earlierRecord = false;  // a record of an earlier run lay beside the path
    Validators m_validators;
    std::unique_ptr<RecordKeeper> m_keeper;  // after m_file: ends before the file closes

    std::vector<PooledThread> m_threads;  // touched by the task's thread only
};

}  // namespace tb::downloads

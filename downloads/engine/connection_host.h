#pragma once
// What a connection asks of the task it works for: the task's settings, its events, its file
// and its parts. Each call that touches shared state takes the task's lock.

#include "downloads/engine/address.h"
#include "downloads/engine/bandwidth_limit.h"
#include "downloads/engine/byte_ranges.h"
#include "downloads/engine/continuing.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/part_table.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tb::downloads {

struct EngineSettings {
    std::optional<int> retryWaitMs;  // replaces the task's own waits when set
    std::string caBundle;
};

struct ResponseHead;

class ConnectionHost {
public:
    virtual const TaskParam& settings() const = 0;
    virtual const EngineSettings& engine() const = 0;
    virtual const Address& address() const = 0;
    virtual const std::atomic<bool>& stopping() const = 0;
    // Sleeps for up to `milliseconds`; false when the task is stopping.
    virtual bool waitUnlessStopping(int milliseconds) = 0;
    virtual void connectionEnded() = 0;
    virtual int runningConnections() const = 0;
    // The task's part of the process's bandwidth limit, shared by its connections.
    virtual BandwidthPool::Share& bandwidthShare() = 0;

    virtual void queueEvent(int code, std::int64_t first, std::int64_t second = 0, std::int64_t third = 0,
                            std::string text = {}) = 0;
    virtual void noteFailure(TaskOutcome outcome) = 0;
    // An answer to a range request that does not fit this file: bytes from another place,
    // another size, or another version of it. A later task could not continue the partial file.
    virtual void noteAnswerMisfit() = 0;
    // A connection gave up on answers that kept ending short: the rest cannot be had.
    virtual void noteUndeliverable() = 0;
    virtual void noteRangesIgnored() = 0;
    // An answer whose bytes go into the file was served as text/html.
    virtual void noteHtmlAnswer() = 0;
    virtual bool rangesIgnored() const = 0;

    // The first connection's: what its first answer tells about the file.
    virtual void setTotal(std::int64_t total) = 0;
    virtual std::int64_t total() const = 0;  // 0 before an answer, -1 after an answer without a size
    virtual void setEffectiveUrl(const std::string& url) = 0;
    virtual std::string effectiveUrl() const = 0;
    virtual bool prepareFile(const ResponseHead& head, std::int64_t total) = 0;

    // Continuing from a control record; the first connection's alone. False from
    // lookForPartial ends that connection.
    virtual bool lookForPartial() = 0;
    virtual bool continuing() const = 0;  // a record was found and its first answer is not judged yet
    virtual std::optional<std::int64_t> continuingFrom() const = 0;
    virtual ContinueJudgement::Kind judgeContinued(const ResponseHead& head, std::int64_t requestedFrom) = 0;
    virtual bool prepareContinuedFile(int firstConnection) = 0;
    virtual std::string ifRange() const = 0;
    virtual bool sameVersionAnswer(const ResponseHead& head) const = 0;

    // The parts: see PartTable for what each step does.
    virtual void startParts(const std::vector<ByteRange>& ranges, int firstConnection) = 0;
    virtual std::optional<std::size_t> takeOver(int connection, std::optional<std::size_t> finished, std::int64_t from,
                                                bool maySplit) = 0;
    virtual void release(int connection, std::optional<std::size_t> part) = 0;
    virtual bool holds(int connection, std::size_t part) const = 0;
    virtual void setWaiting(int connection, std::size_t part, bool waiting) = 0;
    virtual std::int64_t claimBytes(std::size_t part, std::int64_t size, bool withHead, int connection) = 0;
    virtual PartTable::Part partState(std::size_t part) const = 0;

    // The file: claimed bytes are written at their place under the write lock, then noted.
    virtual int fileDescriptor() const = 0;
    // Held around each write into the file. The file system lets one write into a file at a
    // time and makes the others spin while they wait; waiting here sleeps instead.
    virtual std::mutex& writeLock() = 0;
    virtual void noteWritten(std::int64_t begin, std::int64_t end) = 0;

protected:
    ~ConnectionHost() = default;
};

}  // namespace tb::downloads

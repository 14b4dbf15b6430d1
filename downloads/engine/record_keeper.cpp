#include "downloads/engine/record_keeper.h"

#include <unistd.h>
#include <chrono>
#include <system_error>

namespace tb::downloads {
namespace {

constexpr auto kSaveInterval = std::chrono::milliseconds(250);
constexpr auto kFlushInterval = std::chrono::seconds(5);
// A record lists at most this many ranges; claiming fewer bytes than the file holds is safe.
ByteRanges boundedRanges(const ByteRanges& ranges)
{
    if (ranges.ranges().size() <= kMaxRecordRanges)
        return ranges;
    ByteRanges bounded;
    for (std::size_t i = 0; i < kMaxRecordRanges; ++i)
        bounded.add(ranges.ranges()[i]);
    return bounded;
}

}  // namespace

RecordKeeper::RecordKeeper(std::string recordPath, ControlRecord record, int fd)
    : m_recordPath(std::move(recordPath)), m_fd(fd), m_onDisk(record.complete)
{
    record.complete = trustedRanges(record);
    record.cached = {};
    m_record = std::move(record);
}

RecordKeeper::~RecordKeeper() { stop(); }

bool RecordKeeper::start()
{
    m_started = std::chrono::steady_clock::now();
    return saveRecord(false);
}

void RecordKeeper::keepUp()
{
    if (m_thread.joinable() || std::chrono::steady_clock::now() - m_started < kSaveInterval)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
    }
    try {
        m_thread = PooledThread([this] { keepSaving(); });
    } catch (const std::system_error&) {
        // No thread to be had: the record is saved when the task ends, as after a stop.
    }
}

void RecordKeeper::noteWritten(std::int64_t begin, std::int64_t end)
{
    std::lock_guard lock(m_mutex);
    m_record.complete.add(begin, end);
    m_changed = true;
}

void RecordKeeper::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void RecordKeeper::removeRecord()
{
    // Looking through the folder for temporaries costs as much as a small file's download.
    if (m_sweepTemporaries)
        removeRecordFiles(m_recordPath);
    else
        ::unlink(m_recordPath.c_str());
}

// A save starts every interval; one that took longer (a slow disk flushing the data) is
// followed by the next at once, so the record lags the file by little more than a flush.
void RecordKeeper::keepSaving()
{
    std::unique_lock lock(m_mutex);
    auto nextSave = std::chrono::steady_clock::now();  // the first save is due already
    auto nextFlush = m_started + kFlushInterval;
    while (!m_stopping) {
        m_wake.wait_until(lock, nextSave, [this] { return m_stopping; });
        if (m_stopping)
            break;
        const auto now = std::chrono::steady_clock::now();
        nextSave = now + kSaveInterval;
        if (!m_changed)
            continue;
        const bool flush = now >= nextFlush;
        if (flush)
            nextFlush = now + kFlushInterval;
        lock.unlock();
        saveRecord(flush);
        lock.lock();
    }
}

bool RecordKeeper::save() { return saveRecord(true); }

bool RecordKeeper::saveRecord(bool flush)
{
    std::lock_guard saving(m_saving);
    ControlRecord snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot = m_record;
        m_changed = false;
    }
    // The snapshot names only bytes whose pwrite had returned: in the file cache at least,
    // and on the disk once this flush is done.
    if (flush) {
        if (::fdatasync(m_fd) != 0)
            return false;
        m_onDisk = snapshot.complete;
    }
    snapshot.cached = boundedRanges(snapshot.complete);
    snapshot.complete = boundedRanges(m_onDisk);
    snapshot.bootId = currentBootId();
    return writeRecordFile(m_recordPath, snapshot, flush);
}

}  // namespace tb::downloads

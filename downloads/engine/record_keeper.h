#pragma once
// Keeps a running task's control record up to date: the connections report each range they
// have written to the partial file, and a thread of its own saves the record every quarter
// second while data comes in. That thread starts only when the first of those saves is due:
// a small file is complete before then and never needs it. Those saves list what was written as cached: it survives the
// program ending, not the machine stopping. Every few seconds, and at the end, a save first
// flushes the partial file's data to the disk and lists it as complete, so a record never
// claims as complete bytes that a crash of the machine could still take from the file,
// while the download does not wait for the disk several times a second.

#include "downloads/engine/control_record.h"

#include "downloads/engine/worker_threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace tb::downloads {

class RecordKeeper {
public:
    // `record` holds what the file has already (its complete ranges on the disk, its trusted
    // ones in all); fd is the partial file's, owned by the caller and open until stop() and
    // the last save() have returned.
    RecordKeeper(std::string recordPath, ControlRecord record, int fd);
    ~RecordKeeper();
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    // Saves the record as it is now; from then on it is saved every quarter second, once
    // keepUp() has found the first of those saves due.
    bool start();
    // Called now and then by the task (every 100 ms at least): starts the saving thread when
    // the first periodic save is due.
    void keepUp();
    // After pwrite has returned for these bytes.
    void noteWritten(std::int64_t begin, std::int64_t end);
    // Ends the thread. A save after the connections have ended makes the record claim
    // exactly what the file holds.
    void stop();
    // Flushes the file's data to the disk, then saves the record.
    bool save();
    // A complete file has been placed under its final name: the record has no use left.
    // Temporaries of the record that an earlier run left behind go too, after
    // sweepTemporariesOnRemoval(); this run's own never outlive a save.
    void removeRecord();
    // An earlier run kept a record here: it may also have left a temporary of one.
    void sweepTemporariesOnRemoval() { m_sweepTemporaries = true; }

private:
    void keepSaving();
    bool saveRecord(bool flush);

    const std::string m_recordPath;
    const int m_fd;
    bool m_sweepTemporaries = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;  // under m_mutex
    std::chrono::steady_clock::time_point m_started;
    ControlRecord m_record;  // under m_mutex; its complete ranges: all written so far
    ByteRanges m_onDisk;     // under m_saving: what the last flush put on the disk
    bool m_changed = false;  // under m_mutex: written since the last save
    std::mutex m_saving;     // one save at a time
    PooledThread m_thread;   // the saving thread, once started
};

}  // namespace tb::downloads

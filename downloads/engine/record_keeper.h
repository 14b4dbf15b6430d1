#pragma once
// Keeps a running task's control record up to date: the connections report each range they
// have written to the partial file, and a thread of its own saves the record every quarter
// second while data comes in. Those saves list what was written as cached: it survives the
// program ending, not the machine stopping. Every few seconds, and at the end, a save first
// flushes the partial file's data to the disk and lists it as complete, so a record never
// claims as complete bytes that a crash of the machine could still take from the file,
// while the download does not wait for the disk several times a second.

#include "downloads/engine/control_record.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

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

    // Saves the record as it is now and starts the thread that saves it from then on.
    bool start();
    // After pwrite has returned for these bytes.
    void noteWritten(std::int64_t begin, std::int64_t end);
    // Ends the thread. A save after the connections have ended makes the record claim
    // exactly what the file holds.
    void stop();
    // Flushes the file's data to the disk, then saves the record.
    bool save();
    // A complete file has been placed under its final name: the record has no use left.
    void removeRecord();

private:
    void keepSaving(std::stop_token stop);
    bool saveRecord(bool flush);

    const std::string m_recordPath;
    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    ControlRecord m_record;  // under m_mutex; its complete ranges: all written so far
    ByteRanges m_onDisk;     // under m_saving: what the last flush put on the disk
    bool m_changed = false;  // under m_mutex: written since the last save
    std::mutex m_saving;     // one save at a time
    std::jthread m_thread;
};

}  // namespace tb::downloads

#pragma once
// The multi-connection HTTP download engine: a Download object runs at most one task,
// described by a TaskParam record, and reports numbered events through a callback on
// its own threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tb::downloads {

using TaskHandle = std::uintptr_t;

// Event codes passed to the callback.
enum EventCode : int {
    kEventUploadRemoteExists = 2,
    kEventSizeKnown = 3,
    kEventTaskEnded = 4,
    kEventConnectionStarted = 5,
    kEventReceiving = 6,
    kEventTakeOver = 7,
    kEventConnectionDone = 8,
    kEventConnectionFailed = 9,
    kEventData = 16,
    kEventUploadData = 17,
    kEventFileExists = 18,
};

// How a task ended, in the third argument of event 4 (0: the file is complete under its
// final name).
enum TaskOutcome : int {
    kOutcomeComplete = 0,
    kOutcomeStopped = 1,           // a stop was requested (the object was destroyed)
    kOutcomeConnectFailed = 2,     // the host could not be reached, retries used up
    kOutcomeHttpError = 3,         // an error status, a bad redirect or an oversized head
    kOutcomeNoLength = 4,          // the answer had no length
    kOutcomeFileError = 5,         // the local file could not be created or written
    kOutcomeGivenUp = 6,           // event 18 answered "give up", or no free numbered name
    kOutcomeIncomplete = 7,        // a part could not be completed
    kOutcomePathTooLong = 8,       // the local path exceeds 259 bytes
    kOutcomeUnsupported = 9,       // an ftp, mms or rtsp address: only http and https are fetched
};

struct EventArgs {
    int code = 0;
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::int64_t third = 0;
    std::string text;  // event 3: the local path; event 4: the final local path when complete
    TaskHandle task = 0;
};

// Runs on the engine's threads; the result matters for event 18 only.
using EventCallback = std::function<int(const EventArgs&)>;
using MessageCallback = std::function<void(const std::string& text, int level)>;

struct TaskParam {
    int mode = 1;
    std::string url;
    std::string localPath;
    std::string ftpUser = "anonymous";
    std::string ftpPassword = "guest@example.org";  // 17 characters
    int connections = 1;
    int speedLimit = 0;
    int connectTimeout = 20000;
    int sendTimeout = 20000;
    int receiveTimeout = 20000;
    int stopWait = 1000;
    int receiveBlock = 20480;
    int sendBlock = 1024;
    MessageCallback messageCallback;
    EventCallback eventCallback;
    std::string uploadName;
    int ftpTransferType = 1;
    std::string binaryTypes = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";
    std::string proxy;
    std::string referer;
};

// Puts into the record the values a download start uses (the program's download window):
// mode 4096, 5 connections, stopWait 1000, time-outs 5000/5001/10000 and receiveBlock 10240.
// url, localPath and the callbacks are left to the caller.
void applyDownloadStartValues(TaskParam& settings);

class Download {
public:
    Download();
    ~Download();  // stops a running task, waiting up to its stopWait
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Wait between a connection's retries; 5 s unless a test shortens it.
    void setRetryWait(int milliseconds);
    // The certificate authorities (a PEM file) that https peers are checked against, in place
    // of the system's store; empty for the system's. For tests with an authority of their own.
    void setCaBundle(const std::string& path);

    bool addTask(const TaskParam& settings);
    std::int64_t takeSpeed();
    std::int64_t doneLength();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

inline bool addTask(Download& download, const TaskParam& settings) { return download.addTask(settings); }
inline std::int64_t takeSpeed(Download& download) { return download.takeSpeed(); }
inline std::int64_t doneLength(Download& download) { return download.doneLength(); }

}  // namespace tb::downloads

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
    // Tasks with continuePartial only, raised once by the first connection when a control
    // record was found beside the local path: how the task dealt with it. First: bytes of the
    // file kept from the earlier run (0 when it starts from byte 0); second: the total size
    // (0 when not known yet); third: a ContinueVerdict; text: one line for people saying why.
    kEventPartialChecked = 19,
    // Tasks with waitWhenBusy only: a 429 or 503 answer ended a connection's try. First: the
    // connection's number; second: the status; third: how long it waits before the next try,
    // in ms (the server's Retry-After, at most 10 minutes, else the retry backoff).
    kEventServerBusy = 20,
    // A connection needs a new TCP connection to its server, and the process already has as
    // many open to that server as the host connection limit allows (see
    // setHostConnectionLimit): it waits until one closes or goes idle. Raised once per wait,
    // before it. First: the connection's number; second: the limit. A connection that waits
    // holds no part another connection could take; while it waits, it is not a silence of the
    // connection nor a retry. A connection whose part another one took over meanwhile ends.
    kEventWaitingForSlot = 21,
};

// The third argument of event 19.
enum ContinueVerdict : int {
    kContinuedSameFile = 0,    // the server's ETag or Last-Modified and the size matched the record
    kContinuedSizeOnly = 1,    // the server gives no ETag or Last-Modified: only the size matched (a weak check)
    kStartedOverChanged = 2,   // the file on the server changed (validator, size, or a 200 answer): from byte 0
    kStartedOverUnusable = 3,  // the record was damaged, made for another address, or its partial file is gone: from byte 0
};

// How a task ended, in the third argument of event 4 (0: the file is complete under its
// final name).
enum TaskOutcome : int {
    kOutcomeComplete = 0,
    kOutcomeStopped = 1,        // a stop was requested (the object was destroyed)
    kOutcomeConnectFailed = 2,  // the host could not be reached, retries used up
    kOutcomeHttpError = 3,      // an error status, a bad redirect or an oversized head
    kOutcomeNoLength = 4,       // the answer had no length
    kOutcomeFileError = 5,      // the local file could not be created or written
    kOutcomeGivenUp = 6,        // event 18 answered "give up", or no free numbered name
    kOutcomeIncomplete = 7,     // a part could not be completed
    kOutcomePathTooLong = 8,    // the local path exceeds 259 bytes
    kOutcomeUnsupported = 9,    // an ftp, mms or rtsp address: only http and https are fetched
    kOutcomeNotAudio = 10,      // the server sent a web page (an error page, say) in place of the file
    kOutcomeServerBusy = 11,    // the server kept answering 429 or 503 (waitWhenBusy), retries used up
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

// The events a caller acts on, by meaning rather than by number. The methods run on the
// engine's threads, as the callback does; each does nothing unless overridden.
class EngineEventListener {
public:
    virtual ~EngineEventListener() = default;
    // Event 18: a file is already under the local path. True saves under a numbered name,
    // false gives the task up (it ends with kOutcomeGivenUp).
    virtual bool carryOnBesideExistingFile(std::int64_t existingBytes, std::int64_t totalBytes);
    // Event 3: the file's full size and the local path it is being saved to.
    virtual void sizeKnown(std::int64_t totalBytes, const std::string& localPath);
    // Event 16: bytes that have just arrived on one connection.
    virtual void received(std::int64_t bytes);
    // Event 19: how an earlier run's partial file was dealt with; `why` is one line for people.
    virtual void partialChecked(std::int64_t keptBytes, std::int64_t totalBytes, ContinueVerdict verdict, const std::string& why);
    // Event 4: the task's TaskOutcome; doneBytes: the bytes kept when stopped, otherwise the
    // file's size; finalPath: where a complete file went, empty otherwise.
    virtual void ended(int outcome, std::int64_t doneBytes, const std::string& finalPath);
};

// Hands one raw event to the listener's method for it and returns the callback's answer.
int dispatchEvent(const EventArgs& event, EngineEventListener& listener);
// A callback for TaskParam::eventCallback that keeps the listener alive while the task runs.
EventCallback callbackFor(std::shared_ptr<EngineEventListener> listener);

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
    // Continue from an earlier run's partial file. When true and a valid control record for
    // this same url lies beside localPath ("<localPath>.tbrecord"), the task fetches only the
    // missing byte ranges, every range request carrying If-Range; a server whose file changed
    // makes it start over from byte 0 (event 19 says which). When true and there is no usable
    // record, it downloads afresh. Either way it keeps a record while it runs, and a task that
    // does not complete (stopped, failed) keeps its partial file and record for a later task,
    // except one that failed where the server showed that nothing could continue it: it
    // ignores ranges, answers one with bytes, a size or a version that do not fit this file,
    // or its answers kept ending short of the length they announced. That one leaves nothing
    // behind. A server that stalls, goes away or answers with an error status does not show
    // that: the partial file stays, even when only the first answer's bytes arrived. A complete one removes the record. When
    // false (the download window): no record, and the partial file is removed when the task does not complete.
    bool continuePartial = false;

    // How hard the task tries. The defaults are the download window's: every connection waits
    // 5 s before each of up to 999 retries, a file of 20480 bytes or more is cut into
    // `connections` parts, and a range is asked for from its start to the file's end.
    int retryWait = 5000;     // the first wait before a retry, ms
    int retryWaitMax = 5000;  // each further wait doubles, up to this
    int maxRetries = 999;     // retries of a connection in a row without new bytes
    // A refused or unresolvable host, or an error status, before the first answer ends the
    // task at once with its reason instead of retrying.
    bool failFast = false;
    // Ask each part as "bytes=A-B" so the server sends no byte past it.
    bool boundedRanges = false;
    // Each part at first is at least this long, so a small file goes over one connection;
    // 0 keeps the window's rule.
    std::int64_t minPartSize = 0;
    // Leave out "Connection: close", so that a connection that has finished its range asks
    // for the next one over the same TCP connection.
    bool keepConnections = false;
    // A connection whose try brought new bytes before it broke tries again at once; the waits
    // apply to tries in a row that bring nothing.
    bool quickFirstRetry = false;
    // A 429 or 503 answer ends the try, and the connection waits for the server's Retry-After
    // (at most 10 minutes) or the retry backoff before the next one (event 20 says so); the
    // retries used up, the task ends with kOutcomeServerBusy. Unset, such an answer is an
    // error answer like any other.
    bool waitWhenBusy = false;
    // The next numbered form of a taken local path, when the task numbers a name (event 18
    // answered 0, or the name was taken while the data arrived); empty gives up. Unset: the
    // engine's own "name(1).ext" rule (nextNumberedPath).
    std::function<std::string(const std::string& localPath)> numberedPath;
    // Called on the task's thread with the complete file (its partial path, file system form)
    // before it takes its final name: what it changes in the file is never seen half done
    // under that name. Unset: the file is placed as the server sent it.
    std::function<void(const std::string& partialPath)> beforePlacing;
};

// The values the command line and the queue use: short backoff (0.2 s doubling to 5 s),
// 5 retries (the first at once after a try that brought bytes), fail fast, bounded ranges,
// parts of at least 1 MiB, connections kept.
void applyBriskValues(TaskParam& settings);

// What lies beside a local path from an earlier run (see TaskParam::continuePartial).
enum class PartialState {
    None,          // no control record
    Continuable,   // a valid record for this address, its partial file there at full size
    OtherAddress,  // a valid record made for another address: a task for this one starts afresh
    Unusable,      // a damaged or foreign record, or its partial file is gone: starts afresh
};
struct PartialDownload {
    PartialState state = PartialState::None;
    std::int64_t doneBytes = 0;  // Continuable: bytes of the file already in the partial file
    std::int64_t total = 0;      // Continuable, OtherAddress: the file's full size
    std::string recordPath;      // the control record's path (file system form), also when unusable
    std::string otherUrl;        // OtherAddress: the address the record was made for
};

// Looks at the control record beside localPath (a file path; a folder path ending in "/"
// is looked at under the name the address gives). Reads two small local things, no network.
PartialDownload findPartialDownload(const std::string& url, const std::string& localPath);
inline bool canContinueDownload(const std::string& url, const std::string& localPath)
{
    return findPartialDownload(url, localPath).state == PartialState::Continuable;
}
// Removes the control record beside localPath and the partial file a valid record names
// (a download the user drops). True when neither is left.
bool removePartialDownload(const std::string& localPath);

// Puts into the record the values a download start uses (the program's download window):
// mode 4096, 5 connections, stopWait 1000, time-outs 5000/5001/10000 and receiveBlock 10240.
// url, localPath and the callbacks are left to the caller.
void applyDownloadStartValues(TaskParam& settings);

// The most TCP connections the process opens to one server (scheme, host and port; through a
// proxy, per proxy and server) at once, across all its tasks: kDefaultHostConnections until
// set, clamped to 1..kMostHostConnections. A connection counts while it may be open: during
// each request of a task without keepConnections, for as long as its client lives with one
// (idle ones kept for the next task included). A task's connections beyond the limit wait
// (event 21); an idle kept connection to that server is closed first to make room. A lower
// limit applies to connections opened after it.
inline constexpr int kDefaultHostConnections = 8;
inline constexpr int kMostHostConnections = 64;
void setHostConnectionLimit(int connections);
int hostConnectionLimit();

class Download {
public:
    Download();
    ~Download();  // stops a running task, waiting up to its stopWait
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Wait between a connection's retries, every retry alike, in place of the tasks' own
    // retryWait and retryWaitMax (tests shorten it).
    void setRetryWait(int milliseconds);
    // The certificate authorities (a PEM file) that https peers are checked against, in place
    // of the system's store; empty for the system's. For tests with an authority of their own.
    void setCaBundle(const std::string& path);

    bool addTask(const TaskParam& settings);
    std::int64_t takeSpeed();
    std::int64_t doneLength();
    // Whether a task runs (from addTask until its end event has been answered): addTask
    // refuses another meanwhile.
    bool busy();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

inline bool addTask(Download& download, const TaskParam& settings) { return download.addTask(settings); }
inline std::int64_t takeSpeed(Download& download) { return download.takeSpeed(); }
inline std::int64_t doneLength(Download& download) { return download.doneLength(); }
inline bool busy(Download& download) { return download.busy(); }

}  // namespace tb::downloads

// tunebasket-fetch: one download task with the download window's settings, from the command
// line. Exits 0 only when the file is complete under its final name. While it runs it keeps a
// control record beside the partial file, so that a run stopped by Ctrl-C, a kill or a
// failure can be continued with -c.

#include "downloads/engine/bandwidth_limit.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/local_copy.h"
#include "downloads/engine/outcome_reason.h"
#include "text/charset.h"

#include <getopt.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using tb::downloads::EventArgs;
using tb::downloads::PartialState;

constexpr char kName[] = "tunebasket-fetch";
constexpr int kUsageError = 64;
constexpr int kRefused = 65;
constexpr int kPartialKept = 73;
constexpr auto kStopGrace = std::chrono::seconds(10);

constexpr char kHelp[] = R"(Usage: tunebasket-fetch [OPTION]... URL LOCAL_PATH
  or:  tunebasket-fetch [OPTION]... [-i LIST] [URL LOCAL_PATH]...
Download the file at URL (http or https) into LOCAL_PATH over several HTTP range
connections at once.

Several files (several URL LOCAL_PATH pairs, or -i) are fetched one after another, or
N at once with -j N, in one process: the next file from the same server goes over the
connections the ones before left open. Each file keeps its own control record; a
file that fails does not stop the others. At the end a line on standard error says
"N ok, M failed: ..." naming the failed ones, and the exit status is the highest of
the files' (0 when all are complete).

While it runs, a control record LOCAL_PATH.tbrecord beside the partial file says which
bytes have arrived. After Ctrl-C, a kill, a crash or a failure, the partial file and the
record stay, and --continue fetches only the bytes still missing. A complete download
removes its record, and so does a failed one that the server showed nothing could
continue: it ignores ranges, answers them with bytes or a size that do not fit the file,
or its answers kept ending short. A server that stalls, goes away or answers with an
error leaves the partial file and its record for --continue.

Options:
  -c, --continue        continue from the partial file and control record of an earlier
                        run for the same URL; every range request carries If-Range with
                        the server's ETag (or Last-Modified), and when the file on the
                        server has changed the download starts over from byte 0 (said on
                        standard error). Without any ETag or Last-Modified only the size
                        shows it is the same file, and standard error says the check is
                        weak. With no record there, downloads afresh, except
                        when a file is already under the final name: the
                        server is asked for the bytes after its length, and
                        when its file is exactly that long the command says
                        the file is already complete and exits 0 without
                        fetching anything; when its file is of another length
                        the local file is kept and the download is saved
                        under a numbered name, as without --continue.
  -n, --connections=N   use N connections at once (default 5)
      --limit=BYTES     limit each download to BYTES per second (default 0: none)
      --limit-rate=RATE limit all downloads together to RATE bytes per second: a
                        number, or one with k, m or g (1024-based) as in 500k or 2m
                        (default 0: none); the files fetched at once with -j share it
                        equally, and one that needs less leaves the rest to the others
      --retries=N       retry a connection N times in a row when it brings nothing new,
                        waiting 0.2 s, then twice as long each time up to 5 s (default 5);
                        a host that refuses the first connection, or an error answer to
                        the first request, ends the download at once; a 429 or 503
                        answer ("busy") ends only that try: the connection waits for the
                        server's Retry-After (seconds or a date, at most 10 minutes) or
                        the backoff, and asks again (event 20 with --events)
  -i, --input-file=LIST read the files from LIST ("-": standard input), one
                        "URL [LOCAL_PATH]" a line; without LOCAL_PATH the file goes into
                        the current folder under the server's name; blank lines and lines
                        starting with "#" are skipped; a line that is no address fails
                        (exit status 64) and is named by its number in the summary
  -j, --jobs=N          fetch N files at once (default 1)
      --host-connections=K
                        open at most K connections at once to one server (1..64,
                        default 8), shared by all the files being fetched; a connection
                        beyond them waits until one is free (event 21 with --events),
                        and an idle connection kept for the next file is closed first
                        to make room
      --events          print every engine event on standard output, one line each:
                        "event CODE FIRST SECOND THIRD" (event 3: "event 3 TASK SIZE PATH";
                        event 20: "event 20 CONNECTION STATUS WAIT_MS", a busy answer;
                        event 21: "event 21 CONNECTION K 0", a connection waits for one
                        of the K connections to its server)
  -h, --help            show this help and exit
  -V, --version         show the version and exit

A LOCAL_PATH ending in "/" names a folder: the file is named by the server's
Content-Disposition or the end of the address. An existing file is never replaced: the
download is saved under the next free numbered name ("song(1).m4a"). Files are named in
GBK, as the program's windows name them: a LOCAL_PATH with a character GBK cannot write
(an emoji, say) is refused.

Without --continue, a control record already beside LOCAL_PATH makes the command refuse
with a hint and touch nothing. A record made for another address is never used: the
command refuses it also with --continue.

On a terminal, standard error shows a progress line. SIGINT (Ctrl-C) or SIGTERM stops the
connections within about a second, keeps the partial file and its record, and prints how
many bytes had arrived.

Exit status:
  0     the file is complete under its final name (with --continue: also when it
        already was)
  2     the server could not be reached
  3     the server answered with an error (or a bad redirect)
  4     the server did not say how long the file is
  5     the local file could not be created or written (or is in use by another run)
  6     no free file name was left
  7     the file could not be received completely
  8     the local path is longer than 259 bytes
  9     the address is not http or https
  10    the server sent a web page (an error page, say) in place of the file
  11    the server kept answering 429 or 503 (busy) until the retries were used up
  64    wrong usage
  65    the address is not accepted
  73    a control record is already beside LOCAL_PATH (see --continue)
  130   stopped by SIGINT (partial file and record kept)
  143   stopped by SIGTERM (partial file and record kept)

Examples:
  tunebasket-fetch http://127.0.0.1:8080/song.m4a /tmp/song.m4a
  tunebasket-fetch -c http://127.0.0.1:8080/song.m4a /tmp/song.m4a
      (after the first run was stopped: fetches only the missing bytes)
  tunebasket-fetch -j 3 -i songs.txt
  tunebasket-fetch -c -j 3 -i songs.txt
      (after Ctrl-C: continues every partial file, skips the complete ones)
  tunebasket-fetch --limit-rate 500k -j 3 -i songs.txt
      (three files at once, at most 500 KiB/s all together)
)";

// One file to fetch.
struct Item {
    std::string url;
    std::string localPath;        // as given: UTF-8, for messages
    std::string engineLocalPath;  // the same in local text (GBK), for the engine
    int line = 0;                 // its line in the list, 0 when given on the command line
    std::string fault;            // a line that cannot be fetched: why (said once, counted as failed)
};

struct Options {
    int connections = 5;
    int speedLimit = 0;
    std::int64_t bandwidthLimit = 0;  // all tasks together
    int retries = 5;
    int jobs = 1;
    int hostConnections = tb::downloads::kDefaultHostConnections;
    bool events = false;
    bool continuing = false;
    bool several = false;  // -i or more than one URL: a summary at the end
    std::vector<Item> items;
};

void printUsageHint()
{
    std::fprintf(stderr,
                 "usage: %s [-c] [-n CONNECTIONS] [--limit BYTES_PER_SECOND] [--limit-rate RATE] [--retries N] [--events] "
                 "[-j N] [--host-connections K] [-i LIST] [URL LOCAL_PATH]...\n"
                 "Try '%s --help' for more.\n",
                 kName, kName);
}

// Reads a whole number from least up to 2^31 - 1 into target; false (target untouched) for
// anything else.
bool readNumber(const char* text, long least, int& target)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < least || value > 0x7fffffff)
        return false;
    target = static_cast<int>(value);
    return true;
}

// Options, or an exit status when the command ends here (help, version, wrong usage).
struct Parsed {
    std::optional<Options> options;
    int status = 0;
    bool saidWhy = false;  // the wrong usage has been explained: no usage hint
};

// The path in local text for the engine; an empty fault when it can be written.
Item itemFor(std::string url, std::string localPath, int line)
{
    Item item{std::move(url), std::move(localPath), {}, line, {}};
    // The engine names files in local text; a name it cannot write would be saved under
    // another one ("?" in place of the character), so it is refused here.
    if (auto local = tb::text::utf8ToLocalExactly(item.localPath))
        item.engineLocalPath = std::move(*local);
    else
        item.fault = item.localPath + " cannot be written in GBK, the text the engine names files in: choose a path "
                                      "without those characters";
    return item;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One "URL [LOCAL_PATH]" a line; blank lines and lines starting with "#" are skipped. Without
// a path the file goes into the current folder under the name the server gives.
bool readList(const char* path, std::vector<Item>& items)
{
    std::ifstream file;
    const bool fromStdin = std::string(path) == "-";
    if (!fromStdin) {
        file.open(path);
        if (!file) {
            std::fprintf(stderr, "%s: the list %s cannot be read\n", kName, path);
            return false;
        }
    }
    std::istream& in = fromStdin ? std::cin : file;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const auto gap = line.find_first_of(" \t");
        const std::string url = line.substr(0, gap);
        const std::string localPath = gap == std::string::npos ? "./" : trimmed(line.substr(gap));
        Item item = itemFor(url, localPath, number);
        if (url.find("://") == std::string::npos)
            item.fault = "\"" + url + "\" is not an address";
        items.push_back(std::move(item));
    }
    return true;
}

Parsed parseOptions(int argc, char** argv)
{
    enum { kLimit = 256, kLimitRate, kEvents, kRetries, kHostConnections };
    static const option kLong[] = {
        {"continue", no_argument, nullptr, 'c'},
        {"connections", required_argument, nullptr, 'n'},
        {"limit", required_argument, nullptr, kLimit},
        {"limit-rate", required_argument, nullptr, kLimitRate},
        {"events", no_argument, nullptr, kEvents},
        {"retries", required_argument, nullptr, kRetries},
        {"input-file", required_argument, nullptr, 'i'},
        {"jobs", required_argument, nullptr, 'j'},
        {"host-connections", required_argument, nullptr, kHostConnections},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int option = 0;
    std::vector<const char*> lists;
    while ((option = ::getopt_long(argc, argv, "cn:i:j:hV", kLong, nullptr)) != -1) {
        switch (option) {
        case 'c': options.continuing = true; break;
        case 'n':
            if (!readNumber(optarg, 1, options.connections))
                return {std::nullopt, kUsageError};
            break;
        case kLimit:
            if (!readNumber(optarg, 0, options.speedLimit))
                return {std::nullopt, kUsageError};
            break;
        case kLimitRate:
            if (const auto rate = tb::downloads::parseByteRate(optarg))
                options.bandwidthLimit = *rate;
            else
                return {std::nullopt, kUsageError};
            break;
        case kRetries:
            if (!readNumber(optarg, 0, options.retries))
                return {std::nullopt, kUsageError};
            break;
        case 'i': lists.push_back(optarg); break;
        case 'j':
            if (!readNumber(optarg, 1, options.jobs))
                return {std::nullopt, kUsageError};
            break;
        case kHostConnections:
            if (!readNumber(optarg, 1, options.hostConnections) || options.hostConnections > tb::downloads::kMostHostConnections)
                return {std::nullopt, kUsageError};
            break;
        case kEvents: options.events = true; break;
        case 'h': std::fputs(kHelp, stdout); return {std::nullopt, 0};
        case 'V': std::printf("%s (Tunebasket) %s\n", kName, TUNEBASKET_VERSION); return {std::nullopt, 0};
        default: return {std::nullopt, kUsageError};
        }
    }
    const int pairs = argc - optind;
    if (pairs % 2 != 0 || (pairs == 0 && lists.empty()))
        return {std::nullopt, kUsageError};
    for (int index = optind; index < argc; index += 2)
        options.items.push_back(itemFor(argv[index], argv[index + 1], 0));
    for (const char* list : lists) {
        if (!readList(list, options.items))
            return {std::nullopt, kUsageError, true};
    }
    options.several = !lists.empty() || options.items.size() > 1;
    if (!options.several && !options.items.front().fault.empty()) {
        std::fprintf(stderr, "%s: %s\n", kName, options.items.front().fault.c_str());
        return {std::nullopt, kUsageError, true};
    }
    return {options, 0};
}

std::string reasonOf(int outcome)
{
    const std::string_view reason = tb::downloads::outcomeReasonInEnglish(outcome);
    return reason.empty() ? "the download failed" : std::string(reason);
}

std::string sizeText(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string percentText(std::int64_t done, std::int64_t total)
{
    return total > 0 ? std::to_string(done * 100 / total) + "%" : "?%";
}

void showProgress(std::int64_t done, std::int64_t total, std::int64_t bytesPerSecond)
{
    std::fprintf(stderr, "\r\033[K%s of %s  %s/s  %s", sizeText(static_cast<double>(done)).c_str(),
                 total > 0 ? sizeText(static_cast<double>(total)).c_str() : "?",
                 sizeText(static_cast<double>(bytesPerSecond)).c_str(), percentText(done, total).c_str());
    std::fflush(stderr);
}

// What the engine's callbacks tell the main thread.
struct TaskState {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int outcome = 0;
    std::int64_t endValue = 0;  // event 4's second argument
    std::int64_t total = 0;     // from event 3
    std::string finalPath;
    pthread_t waiter = ::pthread_self();  // woken with kEndedSignal when the task ends
};

// Wakes the main thread's signal wait at once when the task ends (blocked like the stop signals).
constexpr int kEndedSignal = SIGUSR1;

void printEventLine(const EventArgs& event)
{
    if (event.code == tb::downloads::kEventSizeKnown)
        std::printf("event %d %lld %lld %s\n", event.code, static_cast<long long>(event.first),
                    static_cast<long long>(event.second), tb::text::localToUtf8(event.text).c_str());
    else
        std::printf("event %d %lld %lld %lld\n", event.code, static_cast<long long>(event.first),
                    static_cast<long long>(event.second), static_cast<long long>(event.third));
}

// What the engine's events tell the main thread and the terminal. A file already under the
// name is kept and the download saved under a numbered name (the listener's default).
class TaskListener : public tb::downloads::EngineEventListener {
public:
    // progress: a progress line on the terminal is cleared before a line of text.
    TaskListener(TaskState& state, bool progress) : m_state(state), m_progress(progress) {}

    void partialChecked(std::int64_t, std::int64_t, tb::downloads::ContinueVerdict, const std::string& why) override
    {
        std::fprintf(stderr, "%s%s: %s\n", m_progress ? "\r\033[K" : "", kName, why.c_str());
    }

    void sizeKnown(std::int64_t totalBytes, const std::string&) override
    {
        std::lock_guard lock(m_state.mutex);
        m_state.total = totalBytes;
    }

    void ended(int outcome, std::int64_t doneBytes, const std::string& finalPath) override
    {
        std::lock_guard lock(m_state.mutex);
        std::fflush(stdout);
        m_state.ended = true;
        m_state.outcome = outcome;
        m_state.endValue = doneBytes;
        m_state.finalPath = tb::text::localToUtf8(finalPath);
        m_state.changed.notify_all();
        ::pthread_kill(m_state.waiter, kEndedSignal);
    }

private:
    TaskState& m_state;
    const bool m_progress;
};

tb::downloads::EventCallback eventHandler(TaskState& state, bool printEvents, bool progress)
{
    return [listener = std::make_shared<TaskListener>(state, progress), printEvents](const EventArgs& event) {
        if (printEvents)
            printEventLine(event);
        return tb::downloads::dispatchEvent(event, *listener);
    };
}

// Without -c a record beside the path stops the command; with -c only a record made for
// another address does. Returns the exit status, or nothing to go on.
std::optional<int> refusalFor(const Item& item, bool continuing)
{
    const auto partial = tb::downloads::findPartialDownload(item.url, item.engineLocalPath);
    if (partial.state == PartialState::None || (continuing && partial.state != PartialState::OtherAddress))
        return std::nullopt;
    if (partial.state == PartialState::OtherAddress)
        std::fprintf(stderr, "%s: %s was made for another address (%s); it is not used: remove it or choose another path\n",
                     kName, partial.recordPath.c_str(), partial.otherUrl.c_str());
    else if (partial.state == PartialState::Continuable)
        std::fprintf(stderr, "%s: %s of %s bytes (%s) are already kept for this file (%s): add -c to continue\n", kName,
                     std::to_string(partial.doneBytes).c_str(), std::to_string(partial.total).c_str(),
                     percentText(partial.doneBytes, partial.total).c_str(), partial.recordPath.c_str());
    else
        std::fprintf(stderr, "%s: %s is left from an earlier run and cannot be continued: add -c to start over\n", kName,
                     partial.recordPath.c_str());
    return kPartialKept;
}

// -c with no record beside the path: a file already under the final name may be a download
// that completed (its record went with it). Its length against the server's decides. Returns
// the exit status when nothing is left to do.
std::optional<int> alreadyComplete(const Item& item, bool continuing, const tb::downloads::TaskParam& settings)
{
    using tb::downloads::LocalCopyState;
    if (!continuing || tb::downloads::findPartialDownload(item.url, item.engineLocalPath).state != PartialState::None)
        return std::nullopt;
    const auto copy =
        tb::downloads::checkLocalCopy(item.url, item.engineLocalPath, settings.connectTimeout, settings.receiveTimeout);
    const std::string path = tb::text::localToUtf8(copy.finalPath);
    if (copy.state == LocalCopyState::Complete) {
        std::fprintf(stderr, "%s: %s is already complete (%lld bytes, as long as the file on the server): nothing to fetch\n",
                     kName, path.c_str(), static_cast<long long>(copy.localSize));
        return 0;
    }
    if (copy.state == LocalCopyState::Different)
        std::fprintf(stderr,
                     "%s: %s holds %lld bytes and the file on the server %lld, with no record to continue from: "
                     "it is kept and the download is saved under a numbered name\n",
                     kName, path.c_str(), static_cast<long long>(copy.localSize), static_cast<long long>(copy.serverSize));
    return std::nullopt;
}

// One file being fetched: its task and what the task's events told.
struct Job {
    const Item* item = nullptr;
    std::size_t index = 0;  // in Options::items
    TaskState state;
    std::optional<tb::downloads::Download> download;

    bool ended()
    {
        std::lock_guard lock(state.mutex);
        return state.ended;
    }
};

// Waits until a running task ends or a stop signal comes; returns the signal, 0 for none.
int waitForEndOrSignal(std::list<Job>& jobs, const sigset_t& stopSignals, bool progress)
{
    auto nextProgress = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const timespec step{0, 100'000'000};
    sigset_t waitedSignals = stopSignals;
    sigaddset(&waitedSignals, kEndedSignal);
    while (true) {
        for (Job& job : jobs) {
            if (job.ended())
                return 0;
        }
        const int signal = ::sigtimedwait(&waitedSignals, nullptr, &step);
        if (signal > 0 && signal != kEndedSignal)
            return signal;
        if (progress && jobs.size() == 1 && std::chrono::steady_clock::now() >= nextProgress) {
            Job& job = jobs.front();
            nextProgress += std::chrono::seconds(1);
            std::int64_t total = 0;
            {
                std::lock_guard lock(job.state.mutex);
                total = job.state.total;
            }
            showProgress(job.download->doneLength(), total, job.download->takeSpeed());
        }
    }
}

void reportStop(TaskState& state, const Item& item)
{
    std::unique_lock lock(state.mutex);
    if (!state.changed.wait_for(lock, kStopGrace, [&] { return state.ended; }))
        std::fprintf(stderr, "%s: the connections did not end in time\n", kName);
    else if (state.outcome == tb::downloads::kOutcomeComplete)
        std::fprintf(stderr, "%s: the download had just completed: saved %s\n", kName, state.finalPath.c_str());
    else if (state.total > 0)
        std::fprintf(stderr,
                     "%s: stopped at %lld of %lld bytes (%s); the partial file and its record are kept: "
                     "%s -c '%s' '%s' continues\n",
                     kName, static_cast<long long>(state.endValue), static_cast<long long>(state.total),
                     percentText(state.endValue, state.total).c_str(), kName, item.url.c_str(), item.localPath.c_str());
    else
        std::fprintf(stderr, "%s: stopped before any data arrived\n", kName);
}

// The task's settings: the download window's values, brisk, and the command line's.
tb::downloads::TaskParam baseSettings(const Options& options)
{
    tb::downloads::TaskParam settings;
    tb::downloads::applyDownloadStartValues(settings);
    tb::downloads::applyBriskValues(settings);
    settings.maxRetries = options.retries;
    settings.connections = options.connections;
    settings.speedLimit = options.speedLimit;
    settings.continuePartial = true;  // also without -c: the record lets a stopped run be continued
    settings.waitWhenBusy = true;
    settings.messageCallback = [](const std::string& text, int) { std::fprintf(stderr, "%s: %s\n", kName, text.c_str()); };
    return settings;
}

// Where the file of a list line is: its line number, or its address on the command line.
std::string nameOf(const Item& item)
{
    return item.line > 0 ? "line " + std::to_string(item.line) + " (" + item.url + ")" : item.url;
}

// Starts the item's task, or returns its exit status when it ends before one is needed.
std::optional<int> start(const Item& item, std::size_t index, const Options& options, std::list<Job>& jobs, bool progress)
{
    if (!item.fault.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", kName, nameOf(item).c_str(), item.fault.c_str());
        return kUsageError;
    }
    if (const auto refusal = refusalFor(item, options.continuing))
        return *refusal;
    tb::downloads::TaskParam settings = baseSettings(options);
    if (const auto complete = alreadyComplete(item, options.continuing, settings))
        return *complete;
    Job& job = jobs.emplace_back();
    job.item = &item;
    job.index = index;
    settings.url = item.url;
    settings.localPath = item.engineLocalPath;
    settings.eventCallback = eventHandler(job.state, options.events, progress);
    job.download.emplace();
    if (!job.download->addTask(settings)) {
        jobs.pop_back();
        std::fprintf(stderr, "%s: the address is not accepted: %s\n", kName, nameOf(item).c_str());
        return kRefused;
    }
    return std::nullopt;
}

int finish(Job& job, bool progress)
{
    const Item& item = *job.item;
    job.download.reset();
    TaskState& state = job.state;
    if (state.outcome != tb::downloads::kOutcomeComplete) {
        std::fprintf(stderr, "%s: %s: %s\n", kName, reasonOf(state.outcome).c_str(), nameOf(item).c_str());
        if (tb::downloads::canContinueDownload(item.url, item.engineLocalPath))
            std::fprintf(stderr, "%s: the partial file and its record are kept: add -c to continue\n", kName);
        return state.outcome;
    }
    if (progress)
        std::fprintf(stderr, "saved %s (%s)\n", state.finalPath.c_str(), sizeText(static_cast<double>(state.endValue)).c_str());
    return 0;
}

// "N ok, M failed: ..." after a list or several addresses.
void printSummary(const Options& options, const std::vector<int>& statuses)
{
    std::string failed;
    std::size_t ok = 0;
    for (std::size_t index = 0; index < statuses.size(); ++index) {
        if (statuses[index] == 0)
            ++ok;
        else
            failed += (failed.empty() ? ": " : ", ") + nameOf(options.items[index]);
    }
    std::fprintf(stderr, "%s: %zu ok, %zu failed%s\n", kName, ok, statuses.size() - ok, failed.c_str());
}

// Runs the items, options.jobs at a time; returns the exit status: the highest of the items'
// (0 when all are complete), or 128 + the signal that stopped them.
int runAll(const Options& options, const sigset_t& stopSignals, bool progress)
{
    std::vector<int> statuses(options.items.size(), 0);
    std::list<Job> jobs;
    std::size_t next = 0;
    while (next < options.items.size() || !jobs.empty()) {
        while (jobs.size() < static_cast<std::size_t>(options.jobs) && next < options.items.size()) {
            if (const auto status = start(options.items[next], next, options, jobs, progress))
                statuses[next] = *status;
            ++next;
        }
        if (jobs.empty())
            continue;
        const int signal = waitForEndOrSignal(jobs, stopSignals, progress);
        if (progress)
            std::fprintf(stderr, "\r\033[K");
        if (signal != 0) {
            for (Job& job : jobs)
                job.download.reset();  // stops the connections, waiting up to a second for them
            for (Job& job : jobs)
                reportStop(job.state, *job.item);
            if (options.several)
                std::fprintf(stderr, "%s: stopped; the same command with -c continues the list\n", kName);
            return 128 + signal;
        }
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (!it->ended()) {
                ++it;
                continue;
            }
            statuses[it->index] = finish(*it, progress);
            it = jobs.erase(it);
        }
    }
    if (options.several)
        printSummary(options, statuses);
    return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace

int main(int argc, char** argv)
{
    const Parsed parsed = parseOptions(argc, argv);
    if (!parsed.options) {
        if (parsed.status != 0 && !parsed.saidWhy)
            printUsageHint();
        return parsed.status;
    }
    const Options& options = *parsed.options;
    if (options.items.empty()) {
        std::fprintf(stderr, "%s: the list names no file\n", kName);
        return 0;
    }

    // Blocked before any engine thread exists, so only the waits receive them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t blocked = stopSignals;
    sigaddset(&blocked, kEndedSignal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    if (options.events)
        std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each event line as it happens, also into a pipe
    const bool progress = isatty(STDERR_FILENO) && !options.events;
    tb::downloads::setHostConnectionLimit(options.hostConnections);
    tb::downloads::setBandwidthLimit(options.bandwidthLimit);
    return runAll(options, stopSignals, progress);
}

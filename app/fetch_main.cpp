// tunebasket-fetch: one download task with the download window's settings, from the command
// line. Exits 0 only when the file is complete under its final name. While it runs it keeps a
// control record beside the partial file, so that a run stopped by Ctrl-C, a kill or a
// failure can be continued with -c.

#include "downloads/engine/download_engine.h"
#include "downloads/engine/local_copy.h"
#include "downloads/engine/outcome_reason.h"
#include "text/charset.h"

#include <getopt.h>
#include <pthread.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace {

using tb::downloads::EventArgs;
using tb::downloads::PartialState;

constexpr char kName[] = "tunebasket-fetch";
constexpr int kUsageError = 64;
constexpr int kRefused = 65;
constexpr int kPartialKept = 73;
constexpr auto kStopGrace = std::chrono::seconds(10);

constexpr char kHelp[] = R"(Usage: tunebasket-fetch [OPTION]... URL LOCAL_PATH
Download the file at URL (http or https) into LOCAL_PATH over several HTTP range
connections at once.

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
      --limit=BYTES     limit the whole download to BYTES per second (default 0: none)
      --retries=N       retry a connection N times in a row when it brings nothing new,
                        waiting 0.2 s, then twice as long each time up to 5 s (default 5);
                        a host that refuses the first connection, or an error answer to
                        the first request, ends the download at once
      --events          print every engine event on standard output, one line each:
                        "event CODE FIRST SECOND THIRD" (event 3: "event 3 TASK SIZE PATH")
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
  64    wrong usage
  65    the address is not accepted
  73    a control record is already beside LOCAL_PATH (see --continue)
  130   stopped by SIGINT (partial file and record kept)
  143   stopped by SIGTERM (partial file and record kept)

Examples:
  tunebasket-fetch http://127.0.0.1:8080/song.m4a /tmp/song.m4a
  tunebasket-fetch -c http://127.0.0.1:8080/song.m4a /tmp/song.m4a
      (after the first run was stopped: fetches only the missing bytes)
)";

struct Options {
    int connections = 5;
    int speedLimit = 0;
    int retries = 5;
    bool events = false;
    bool continuing = false;
    std::string url;
    std::string localPath;        // as given: UTF-8, for messages
    std::string engineLocalPath;  // the same in local text (GBK), for the engine
};

void printUsageHint()
{
    std::fprintf(stderr,
                 "usage: %s [-c] [-n CONNECTIONS] [--limit BYTES_PER_SECOND] [--retries N] [--events] URL LOCAL_PATH\n"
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

Parsed parseOptions(int argc, char** argv)
{
    enum { kLimit = 256, kEvents, kRetries };
    static const option kLong[] = {
        {"continue", no_argument, nullptr, 'c'},
        {"connections", required_argument, nullptr, 'n'},
        {"limit", required_argument, nullptr, kLimit},
        {"events", no_argument, nullptr, kEvents},
        {"retries", required_argument, nullptr, kRetries},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int option = 0;
    while ((option = ::getopt_long(argc, argv, "cn:hV", kLong, nullptr)) != -1) {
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
        case kRetries:
            if (!readNumber(optarg, 0, options.retries))
                return {std::nullopt, kUsageError};
            break;
        case kEvents: options.events = true; break;
        case 'h': std::fputs(kHelp, stdout); return {std::nullopt, 0};
        case 'V': std::printf("%s (Tunebasket) %s\n", kName, TUNEBASKET_VERSION); return {std::nullopt, 0};
        default: return {std::nullopt, kUsageError};
        }
    }
    if (argc - optind != 2)
        return {std::nullopt, kUsageError};
    options.url = argv[optind];
    options.localPath = argv[optind + 1];
    // The engine names files in local text; a name it cannot write would be saved under
    // another one ("?" in place of the character), so it is refused here.
    auto local = tb::text::utf8ToLocalExactly(options.localPath);
    if (!local) {
        std::fprintf(stderr,
                     "%s: %s cannot be written in GBK, the text the engine names files in: choose a path "
                     "without those characters\n",
                     kName, options.localPath.c_str());
        return {std::nullopt, kUsageError, true};
    }
    options.engineLocalPath = std::move(*local);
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
std::optional<int> refusalFor(const Options& options)
{
    const auto partial = tb::downloads::findPartialDownload(options.url, options.engineLocalPath);
    if (partial.state == PartialState::None || (options.continuing && partial.state != PartialState::OtherAddress))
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
std::optional<int> alreadyComplete(const Options& options, const tb::downloads::TaskParam& settings)
{
    using tb::downloads::LocalCopyState;
    if (!options.continuing
        || tb::downloads::findPartialDownload(options.url, options.engineLocalPath).state != PartialState::None)
        return std::nullopt;
    const auto copy =
        tb::downloads::checkLocalCopy(options.url, options.engineLocalPath, settings.connectTimeout, settings.receiveTimeout);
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

// Waits for the task's end or a stop signal; returns the signal, 0 for none.
int waitForEndOrSignal(TaskState& state, const sigset_t& stopSignals, tb::downloads::Download& download, bool progress)
{
    auto nextProgress = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const timespec step{0, 100'000'000};
    sigset_t waitedSignals = stopSignals;
    sigaddset(&waitedSignals, kEndedSignal);
    while (true) {
        {
            std::lock_guard lock(state.mutex);
            if (state.ended)
                return 0;
        }
        const int signal = ::sigtimedwait(&waitedSignals, nullptr, &step);
        if (signal > 0 && signal != kEndedSignal)
            return signal;
        if (progress && std::chrono::steady_clock::now() >= nextProgress) {
            nextProgress += std::chrono::seconds(1);
            std::int64_t total = 0;
            {
                std::lock_guard lock(state.mutex);
                total = state.total;
            }
            showProgress(download.doneLength(), total, download.takeSpeed());
        }
    }
}

int reportStop(TaskState& state, int signal, const Options& options)
{
    std::unique_lock lock(state.mutex);
    if (!state.changed.wait_for(lock, kStopGrace, [&] { return state.ended; })) {
        std::fprintf(stderr, "%s: the connections did not end in time\n", kName);
        return 128 + signal;
    }
    if (state.outcome == tb::downloads::kOutcomeComplete)
        std::fprintf(stderr, "%s: the download had just completed: saved %s\n", kName, state.finalPath.c_str());
    else if (state.total > 0)
        std::fprintf(stderr,
                     "%s: stopped at %lld of %lld bytes (%s); the partial file and its record are kept: "
                     "%s -c '%s' '%s' continues\n",
                     kName, static_cast<long long>(state.endValue), static_cast<long long>(state.total),
                     percentText(state.endValue, state.total).c_str(), kName, options.url.c_str(), options.localPath.c_str());
    else
        std::fprintf(stderr, "%s: stopped before any data arrived\n", kName);
    return 128 + signal;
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
    if (const auto refusal = refusalFor(options))
        return *refusal;
    tb::downloads::TaskParam settings;
    tb::downloads::applyDownloadStartValues(settings);
    tb::downloads::applyBriskValues(settings);
    if (const auto complete = alreadyComplete(options, settings))
        return *complete;

    // Blocked before any engine thread exists, so only the wait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t blocked = stopSignals;
    sigaddset(&blocked, kEndedSignal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    TaskState state;
    settings.maxRetries = options.retries;
    settings.connections = options.connections;
    settings.speedLimit = options.speedLimit;
    settings.url = options.url;
    settings.localPath = options.engineLocalPath;
    settings.continuePartial = true;  // also without -c: the record lets a stopped run be continued
    if (options.events)
        std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each event line as it happens, also into a pipe
    const bool progress = isatty(STDERR_FILENO) && !options.events;
    settings.eventCallback = eventHandler(state, options.events, progress);
    settings.messageCallback = [](const std::string& text, int) { std::fprintf(stderr, "%s: %s\n", kName, text.c_str()); };

    std::optional<tb::downloads::Download> download(std::in_place);
    if (!download->addTask(settings)) {
        std::fprintf(stderr, "%s: the address is not accepted: %s\n", kName, options.url.c_str());
        return kRefused;
    }
    const int signal = waitForEndOrSignal(state, stopSignals, *download, progress);
    if (progress)
        std::fprintf(stderr, "\r\033[K");
    if (signal != 0) {
        download.reset();  // stops the connections, waiting up to a second for them
        return reportStop(state, signal, options);
    }
    if (state.outcome != tb::downloads::kOutcomeComplete) {
        std::fprintf(stderr, "%s: %s: %s\n", kName, reasonOf(state.outcome).c_str(), options.url.c_str());
        if (tb::downloads::canContinueDownload(options.url, options.engineLocalPath))
            std::fprintf(stderr, "%s: the partial file and its record are kept: add -c to continue\n", kName);
        return state.outcome;
    }
    if (progress)
        std::fprintf(stderr, "saved %s (%s)\n", state.finalPath.c_str(), sizeText(static_cast<double>(state.endValue)).c_str());
    return 0;
}

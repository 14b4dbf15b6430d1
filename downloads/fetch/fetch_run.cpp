#include "downloads/fetch/fetch_run.h"

#include "downloads/engine/download_engine.h"
#include "downloads/engine/local_copy.h"
#include "downloads/engine/local_file.h"
#include "downloads/engine/outcome_reason.h"
#include "downloads/fetch/fetch_names.h"
#include "text/charset.h"

#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tb::downloads::fetch {
namespace {

using tb::downloads::EventArgs;
using tb::downloads::PartialState;

constexpr auto kStopGrace = std::chrono::seconds(10);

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
    bool numbering = false;               // the task has asked for a numbered name
    std::optional<std::size_t> takenBy;   // the item of this run that had taken the name asked for
    std::string askedPath;                // that name (local text)
    pthread_t waiter = ::pthread_self();  // woken with kEndedSignal when the task ends
};

void printEventLine(const EventArgs& event)
{
    if (event.code == tb::downloads::kEventSizeKnown)
        std::printf("event %d %lld %lld %s\n", event.code, static_cast<long long>(event.first),
                    static_cast<long long>(event.second), tb::text::localToUtf8(event.text).c_str());
    else
        std::printf("event %d %lld %lld %lld\n", event.code, static_cast<long long>(event.first),
                    static_cast<long long>(event.second), static_cast<long long>(event.third));
}

// What the engine's events tell the main thread, the terminal and the run's names in use. A
// file already under the name is kept and the download saved under a numbered name (the
// listener's default).
class TaskListener : public tb::downloads::EngineEventListener {
public:
    // progress: a progress line on the terminal is cleared before a line of text.
    TaskListener(TaskState& state, std::shared_ptr<NamesInUse> names, std::size_t index, bool progress)
        : m_state(state), m_names(std::move(names)), m_index(index), m_progress(progress)
    {
    }

    void partialChecked(std::int64_t, std::int64_t, tb::downloads::ContinueVerdict, const std::string& why) override
    {
        std::fprintf(stderr, "%s%s: %s\n", m_progress ? "\r\033[K" : "", kName, why.c_str());
    }

    void sizeKnown(std::int64_t totalBytes, const std::string& localPath) override
    {
        m_names->claim(localPath, m_index);
        std::lock_guard lock(m_state.mutex);
        m_state.total = totalBytes;
    }

    void ended(int outcome, std::int64_t doneBytes, const std::string& finalPath) override
    {
        m_names->settle(m_index, outcome == tb::downloads::kOutcomeComplete ? finalPath : std::string());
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
    const std::shared_ptr<NamesInUse> m_names;
    const std::size_t m_index;
    const bool m_progress;
};

tb::downloads::EventCallback eventHandler(TaskState& state, std::shared_ptr<NamesInUse> names, std::size_t index,
                                          bool printEvents, bool progress)
{
    return [listener = std::make_shared<TaskListener>(state, std::move(names), index, progress),
            printEvents](const EventArgs& event) {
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

// How an item ended: its exit status, and for the summary a note when its file is not where
// its line asked.
struct Ended {
    Ended() = default;
    explicit Ended(int status, std::string note = {}, bool savedElsewhere = false)
        : status(status), note(std::move(note)), savedElsewhere(savedElsewhere)
    {
    }
    int status = 0;
    std::string note;
    bool savedElsewhere = false;  // complete, under a numbered name
};

// The engine's numbered-name rule, noting when the name was taken by another item of this run
// (the first name numbered is the one asked for). A numbered name too long for its side files
// gives up.
std::function<std::string(const std::string&)> numberingFor(TaskState& state, std::shared_ptr<NamesInUse> names,
                                                            std::size_t index)
{
    return [&state, names = std::move(names), index](const std::string& taken) {
        const auto other = names->claimant(taken, index);
        {
            std::lock_guard lock(state.mutex);
            if (!state.numbering && other) {
                state.takenBy = other;
                state.askedPath = taken;
            }
            state.numbering = true;
        }
        std::string next = tb::downloads::nextNumberedPath(taken);
        if (tb::text::localToUtf8(tb::downloads::pathFileName(next)).size() > tb::downloads::kMaxFinalNameBytes)
            return std::string();
        return next;
    };
}

// Starts the item's task, or returns how it ended when it ends before one is needed.
std::optional<Ended> start(const Item& item, std::size_t index, const Options& options, std::list<Job>& jobs,
                           const std::shared_ptr<NamesInUse>& names, bool progress)
{
    if (!item.fault.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", kName, nameOf(item).c_str(), item.fault.c_str());
        return Ended{item.faultStatus, item.faultStatus == kSameFileStatus ? item.fault : std::string()};
    }
    if (const auto refusal = refusalFor(item, options.continuing))
        return Ended{*refusal};
    tb::downloads::TaskParam settings = baseSettings(options);
    if (const auto complete = alreadyComplete(item, options.continuing, settings))
        return Ended{*complete};
    Job& job = jobs.emplace_back();
    job.item = &item;
    job.index = index;
    settings.url = item.url;
    settings.localPath = item.engineLocalPath;
    settings.eventCallback = eventHandler(job.state, names, index, options.events, progress);
    settings.numberedPath = numberingFor(job.state, names, index);
    job.download.emplace();
    if (!job.download->addTask(settings)) {
        jobs.pop_back();
        std::fprintf(stderr, "%s: the address is not accepted: %s\n", kName, nameOf(item).c_str());
        return Ended{kRefused};
    }
    return std::nullopt;
}

Ended finish(Job& job, const Options& options, bool progress)
{
    const Item& item = *job.item;
    job.download.reset();
    TaskState& state = job.state;
    if (state.outcome != tb::downloads::kOutcomeComplete) {
        std::fprintf(stderr, "%s: %s: %s\n", kName, reasonOf(state.outcome).c_str(), nameOf(item).c_str());
        if (tb::downloads::canContinueDownload(item.url, item.engineLocalPath))
            std::fprintf(stderr, "%s: the partial file and its record are kept: add -c to continue\n", kName);
        return Ended{state.outcome};
    }
    if (state.takenBy) {
        const std::string note = "saved as " + state.finalPath + " because " + whereIs(options.items[*state.takenBy]) + " took "
                                 + tb::text::localToUtf8(state.askedPath);
        std::fprintf(stderr, "%s: %s: %s\n", kName, nameOf(item).c_str(), note.c_str());
        return Ended{kSameFileStatus, note, true};
    }
    if (progress)
        std::fprintf(stderr, "saved %s (%s)\n", state.finalPath.c_str(), sizeText(static_cast<double>(state.endValue)).c_str());
    return {};
}

// "N ok, M failed[, K saved under another name]: ..." after a list or several addresses; an
// item not saved under the name it asked for says why.
void printSummary(const Options& options, const std::vector<Ended>& results)
{
    std::string named;
    std::size_t ok = 0;
    std::size_t elsewhere = 0;
    for (std::size_t index = 0; index < results.size(); ++index) {
        const Ended& result = results[index];
        if (result.status == 0) {
            ++ok;
            continue;
        }
        elsewhere += result.savedElsewhere ? 1 : 0;
        named += (named.empty() ? ": " : ", ") + nameOf(options.items[index]);
        if (!result.note.empty())
            named += " " + result.note;
    }
    const std::string elsewhereText = elsewhere > 0 ? ", " + std::to_string(elsewhere) + " saved under another name" : "";
    std::fprintf(stderr, "%s: %zu ok, %zu failed%s%s\n", kName, ok, results.size() - ok - elsewhere, elsewhereText.c_str(),
                 named.c_str());
}

}  // namespace

int runAll(const Options& options, const sigset_t& stopSignals, bool progress)
{
    std::vector<Ended> results(options.items.size());
    const auto names = std::make_shared<NamesInUse>();
    std::list<Job> jobs;
    std::size_t next = 0;
    while (next < options.items.size() || !jobs.empty()) {
        while (jobs.size() < static_cast<std::size_t>(options.jobs) && next < options.items.size()) {
            if (auto ended = start(options.items[next], next, options, jobs, names, progress))
                results[next] = std::move(*ended);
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
            results[it->index] = finish(*it, options, progress);
            it = jobs.erase(it);
        }
    }
    if (options.several)
        printSummary(options, results);
    return std::max_element(results.begin(), results.end(), [](const Ended& a, const Ended& b) { return a.status < b.status; })
        ->status;
}

}  // namespace tb::downloads::fetch

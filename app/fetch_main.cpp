// tunebasket-fetch: one download task with the download window's settings, from the command
// line. Exits 0 only when the file is complete under its final name.
//
//   tunebasket-fetch [-n CONNECTIONS] [--limit BYTES_PER_SECOND] [--events] URL LOCAL_PATH

#include "downloads/engine/download_engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using tb::downloads::EventArgs;
using tb::downloads::TaskOutcome;

constexpr int kUsageError = 64;
constexpr int kRefused = 65;

struct Options {
    int connections = 5;
    int speedLimit = 0;
    bool events = false;
    std::string url;
    std::string localPath;
};

void printUsage()
{
    std::fprintf(stderr, "usage: tunebasket-fetch [-n CONNECTIONS] [--limit BYTES_PER_SECOND] [--events] URL LOCAL_PATH\n");
}

std::optional<int> positiveNumber(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 0x7fffffff)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "-n" && hasValue) {
            const auto value = positiveNumber(argv[++i]);
            if (!value || *value < 1)
                return std::nullopt;
            options.connections = *value;
        } else if (argument == "--limit" && hasValue) {
            const auto value = positiveNumber(argv[++i]);
            if (!value)
                return std::nullopt;
            options.speedLimit = *value;
        } else if (argument == "--events") {
            options.events = true;
        } else if (positional == 0 && (argument.empty() || argument[0] != '-')) {
            options.url = argument;
            ++positional;
        } else if (positional == 1 && (argument.empty() || argument[0] != '-' || argument == "-")) {
            options.localPath = argument;
            ++positional;
        } else {
            return std::nullopt;
        }
    }
    if (positional != 2)
        return std::nullopt;
    return options;
}

const char* reasonOf(int outcome)
{
    switch (outcome) {
    case tb::downloads::kOutcomeStopped: return "the download was stopped";
    case tb::downloads::kOutcomeConnectFailed: return "the server could not be reached";
    case tb::downloads::kOutcomeHttpError: return "the server answered with an error";
    case tb::downloads::kOutcomeNoLength: return "the server did not say how long the file is";
    case tb::downloads::kOutcomeFileError: return "the local file could not be created or written";
    case tb::downloads::kOutcomeGivenUp: return "no free file name was left";
    case tb::downloads::kOutcomeIncomplete: return "the file could not be received completely";
    case tb::downloads::kOutcomePathTooLong: return "the local path is longer than 259 bytes";
    case tb::downloads::kOutcomeUnsupported: return "only http and https addresses can be fetched";
    default: return "the download failed";
    }
}

// What the event callback tells the main thread.
struct TaskEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int outcome = 0;
    std::int64_t total = 0;
    std::string finalPath;
};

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

void showProgress(std::int64_t done, std::int64_t total, std::int64_t bytesPerSecond)
{
    const std::string percent = total > 0 ? std::to_string(done * 100 / total) + "%" : "?%";
    std::fprintf(stderr, "\r\033[K%s of %s  %s/s  %s", sizeText(static_cast<double>(done)).c_str(),
                 total > 0 ? sizeText(static_cast<double>(total)).c_str() : "?",
                 sizeText(static_cast<double>(bytesPerSecond)).c_str(), percent.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options) {
        printUsage();
        return kUsageError;
    }
    TaskEnd end;
    std::int64_t total = 0;
    std::mutex totalMutex;

    tb::downloads::TaskParam settings;
    tb::downloads::applyDownloadStartValues(settings);
    settings.connections = options->connections;
    settings.speedLimit = options->speedLimit;
    settings.url = options->url;
    settings.localPath = options->localPath;
    const bool printEvents = options->events;
    if (printEvents)
        std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each event line as it happens, also into a pipe
    settings.eventCallback = [&](const EventArgs& event) {
        if (printEvents) {
            if (event.code == tb::downloads::kEventSizeKnown)
                std::printf("event %d %lld %lld %s\n", event.code, static_cast<long long>(event.first),
                            static_cast<long long>(event.second), event.text.c_str());
            else
                std::printf("event %d %lld %lld %lld\n", event.code, static_cast<long long>(event.first),
                            static_cast<long long>(event.second), static_cast<long long>(event.third));
        }
        if (event.code == tb::downloads::kEventSizeKnown) {
            std::lock_guard lock(totalMutex);
            total = event.second;
        }
        if (event.code == tb::downloads::kEventTaskEnded) {
            std::fflush(stdout);
            std::lock_guard lock(end.mutex);
            end.ended = true;
            end.outcome = static_cast<int>(event.third);
            end.total = event.second;
            end.finalPath = event.text;
            end.changed.notify_all();
        }
        return 0;  // a file already there: keep it and save under a numbered name
    };

    tb::downloads::Download download;
    if (!download.addTask(settings)) {
        std::fprintf(stderr, "tunebasket-fetch: the address is not accepted: %s\n", options->url.c_str());
        return kRefused;
    }
    const bool progress = isatty(STDERR_FILENO) && !printEvents;
    {
        std::unique_lock lock(end.mutex);
        while (!end.changed.wait_for(lock, std::chrono::seconds(1), [&] { return end.ended; })) {
            if (progress) {
                std::int64_t known = 0;
                {
                    std::lock_guard totalLock(totalMutex);
                    known = total;
                }
                showProgress(download.doneLength(), known, download.takeSpeed());
            }
        }
    }
    if (progress)
        std::fprintf(stderr, "\r\033[K");
    if (end.outcome != tb::downloads::kOutcomeComplete) {
        std::fprintf(stderr, "tunebasket-fetch: %s: %s\n", reasonOf(end.outcome), options->url.c_str());
        return end.outcome;
    }
    if (progress)
        std::fprintf(stderr, "saved %s (%s)\n", end.finalPath.c_str(), sizeText(static_cast<double>(end.total)).c_str());
    return 0;
}

#pragma once
// The program-wide state the windows share, created once at start-up by globalInitialiser
// and released once by exitCallback. Only reportedSize is touched off the window thread
// (by the download engine's event callback), so it alone is atomic.

#include <atomic>
#include <cstdint>
#include <string>

#include "downloads/engine/download_engine.h"
#include "text/regex/regex_matcher.h"

namespace tb::shell {

struct SharedState {
    std::int32_t currentPage = 0;
    std::string pageText;  // local text of the catalogue page last fetched
    text::RegexMatcher matcher;
    std::int32_t listMode = 0;  // 0 nothing listed, 1 newest uploads, 2 search results
    downloads::Download downloader;
    std::atomic<double> reportedSize{0.0};
    std::string savePath;  // folder, "/" and file name (local text)
    downloads::TaskParam taskSettings;
};

// Creates the shared state. Called once by the start-up sequence (and by tests).
void globalInitialiser();
// Releases the shared state in declaration order; runs at most once per initialisation.
void exitCallback();
// The live shared state; only valid between globalInitialiser and exitCallback.
SharedState& sharedState();

}  // namespace tb::shell

#pragma once
// tunebasket-fetch's downloads: the files of its command line one after another, or N at
// once, each its own engine task, with progress, stop signals and the summary.

#include "downloads/fetch/fetch_options.h"

#include <csignal>

namespace tb::downloads::fetch {

// Wakes the thread waiting in runAll at once when a task ends; block it, like the stop
// signals, before any engine thread exists.
inline constexpr int kEndedSignal = SIGUSR1;

// Runs the items, options.jobs at a time; stopSignals (blocked) stop them all. Returns the
// exit status: the highest of the items' (0 when all are complete), or 128 + the signal.
int runAll(const Options& options, const sigset_t& stopSignals, bool progress);

}  // namespace tb::downloads::fetch

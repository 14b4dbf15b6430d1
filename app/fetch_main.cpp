// tunebasket-fetch: download tasks with the download window's settings, from the command
// line. Exits 0 only when every file is complete under its final name. While it runs it keeps
// a control record beside each partial file, so that a run stopped by Ctrl-C, a kill or a
// failure can be continued with -c.

#include "downloads/engine/bandwidth_limit.h"
#include "downloads/engine/download_engine.h"
#include "downloads/fetch/fetch_options.h"
#include "downloads/fetch/fetch_run.h"

#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

using tb::downloads::fetch::kEndedSignal;
using tb::downloads::fetch::kName;
using tb::downloads::fetch::Options;
using tb::downloads::fetch::Parsed;

int main(int argc, char** argv)
{
    const Parsed parsed = tb::downloads::fetch::parseOptions(argc, argv);
    if (!parsed.options) {
        if (parsed.status != 0 && !parsed.saidWhy)
            tb::downloads::fetch::printUsageHint();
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
    return tb::downloads::fetch::runAll(options, stopSignals, progress);
}

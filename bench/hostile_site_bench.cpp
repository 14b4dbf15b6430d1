// The main window against one of the fixture site's hostile pages, driven through the window
// system (run it under tests/support/with-xvfb.sh; bench/run-hostile-bench.sh runs them all).
// Prints one line per case: how long the page action took, the longest time the window went
// without answering a click and a key, the rows listed, the message boxes, the peak resident
// size, and the threads and descriptors before, right after, and 3 s after the action.
//   hostile_site_bench CASE     CASE: normal unfinished-rows unfinished-links many-rows endless stall

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "catalogue/main_window.h"
#include "catalogue/matched_rows.h"
#include "platform/qt/runtime_hooks.h"
#include "shell/shared_state.h"
#include "support/fixture_site.h"
#include "support/process_counts.h"
#include "support/user_input.h"
#include "support/window_watch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tb;

struct Case {
    const char* faults;
    const char* button;  // 按钮2 获取 or 按钮6 搜索
    int extraClicks;     // further clicks on the button, 50 ms apart, while it works
};

const std::map<std::string, Case> kCases = {
    {"normal", {"{}", "按钮2", 0}},
    // The pages of the first probe: 20000 unfinished row starts on one line (about 880 KB),
    // 1000 unfinished result links.
    {"unfinished-rows", {R"({"hostile": {"page": "unfinished_rows", "count": 20000}})", "按钮2", 0}},
    {"unfinished-links", {R"({"hostile": {"page": "unfinished_links", "count": 1000}})", "按钮6", 0}},
    // 60000 valid rows, about 15.9 MB: just under the size limit.
    {"many-rows", {R"({"hostile": {"page": "many_rows", "count": 60000}})", "按钮2", 0}},
    {"endless", {R"({"hostile": {"page": "endless"}})", "按钮2", 0}},
    // A site that never answers, and 20 impatient clicks on 获取 (time limit shortened to 5 s).
    {"stall", {R"({"stall": {}})", "按钮2", 19}},
};

double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || !kCases.count(argv[1])) {
        std::fprintf(stderr, "usage: hostile_site_bench normal|unfinished-rows|unfinished-links|many-rows|endless|stall\n");
        return 2;
    }
    const std::string name = argv[1];
    const Case& c = kCases.at(name);
    QApplication application(argc, argv);
    platform::qt::installRuntimeHooks();
    shell::globalInitialiser();
    test_support::FixtureSite site;
    if (!site.started())
        return 1;
    ::setenv("TUNEBASKET_CATALOGUE_HOST", site.hostPort().c_str(), 1);
    if (name == "stall")
        catalogue::setPageTimeLimitForTests(5);

    int exitCode = 0;
    {
        catalogue::MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        // The first warning box opens the icon theme's cache once for the whole run; opened
        // here, it is not counted as a descriptor the case left behind.
        (void)QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        site.setFaults(c.faults);
        const std::size_t residentBefore = test_support::peakResidentBytes();
        const int threadsBefore = test_support::threadCount();
        const int descriptorsBefore = test_support::openDescriptorCount();
        auto* button = window.findChild<QPushButton*>(QString::fromUtf8(c.button));
        for (int click = 1; click <= c.extraClicks; ++click)
            QTimer::singleShot(50 * click, &window, [button] { test_support::clickThroughWindow(button); });
        test_support::BoxAnswerer boxes;
        const test_support::AnswerProbe probe(window.keywordBox(), std::chrono::milliseconds(50));

        const auto started = Clock::now();
        test_support::clickThroughWindow(button);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

        const int threadsAfter = test_support::threadCount();
        const int descriptorsAfter = test_support::openDescriptorCount();
        QTest::qWait(3000);
        std::string shown;
        for (const std::string& text : boxes.texts)
            shown += (shown.empty() ? "" : " | ") + text;
        std::printf(
            "%-16s took=%lldms longest_silence=%lldms typed=%d rows=%d requests=%zu peak_rss=%.1fMiB "
            "(+%.1f) threads=%d/%d/%d fds=%d/%d/%d boxes=[%s]\n",
            name.c_str(), static_cast<long long>(took.count()), static_cast<long long>(probe.longestSilence().count()),
            probe.typed(), window.songList()->topLevelItemCount(), site.loggedRequests().size(),
            mebibytes(test_support::peakResidentBytes()), mebibytes(test_support::peakResidentBytes() - residentBefore),
            threadsBefore, threadsAfter, test_support::threadCount(), descriptorsBefore, descriptorsAfter,
            test_support::openDescriptorCount(), shown.c_str());
        if (test_support::threadCount() != threadsBefore || test_support::openDescriptorCount() != descriptorsBefore)
            exitCode = 3;
    }
    shell::exitCallback();
    return exitCode;
}

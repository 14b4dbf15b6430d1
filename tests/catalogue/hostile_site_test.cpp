// The main window against a hostile or broken site (the fixture site's hostile pages): pages
// that would keep the matcher busy for minutes, pages past the size limit, a stalled site
// and impatient clicks, all input given through the window system. The window keeps
// answering, shows what it could, says what went wrong in real message boxes, and gives back
// every thread and descriptor a fetch took.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/matched_rows.h"
#include "catalogue_test_support.h"
#include "support/process_counts.h"
#include "support/user_input.h"
#include "support/window_watch.h"

namespace tb::catalogue {
namespace {

using std::chrono::milliseconds;
using test_support::AnswerProbe;
using test_support::BoxAnswerer;
using test_support::clickThroughWindow;
using Targets = std::vector<std::string>;

std::string page(int number) { return "/up/?u=&page=" + std::to_string(number); }

// The site's song keys count down from 172787, over 51 pages of 20 (see site/site_pages.py);
// a page of many rows starts again from the first song after the last.
std::string keyOfSong(int index) { return std::to_string(172787 - index % 1020); }

class HostileSite : public CatalogueWindowTest {
protected:
    void TearDown() override
    {
        setPageBudgetForTests(std::nullopt);
        setPageTimeLimitForTests(std::nullopt);
        m_watches.clear();
        CatalogueWindowTest::TearDown();
    }

    void press(const char* name) { clickThroughWindow(button(name)); }
    // Runs act once the site has received the request for target, from inside whatever the
    // window is doing then: with the answer held back by a delay, act falls while that page
    // is on its way, however fast or slow the machine.
    void whenRequested(const std::string& target, std::function<void()> act)
    {
        auto watch = std::make_unique<QTimer>();
        watch->setInterval(20);
        QObject::connect(watch.get(), &QTimer::timeout, [this, target, act = std::move(act), timer = watch.get()] {
            if (!wasRequested(target))
                return;
            timer->stop();
            act();
        });
        watch->start();
        m_watches.push_back(std::move(watch));
    }
    bool wasRequested(const std::string& target) const
    {
        for (const std::string& request : site().loggedRequests()) {
            if (request.starts_with("GET " + target + " "))
                return true;
        }
        return false;
    }
    // The key of the song in each row, top to bottom.
    std::vector<std::string> listedKeys() const
    {
        std::vector<std::string> keys;
        for (int row = 0; row < rowCount(); ++row)
            keys.push_back(cell(row, 7));
        return keys;
    }

private:
    std::vector<std::unique_ptr<QTimer>> m_watches;
};

struct SlowPageCase {
    const char* faults;
    const char* button;  // the button that loads the page
    int rows;            // the real rows in front of the hostile line
};

// A line of unfinished row starts (or result links) makes the row patterns try again from
// every start to the line's end: a matcher on the window thread froze the window for minutes.
// The page comes late, so a window that answers is seen answering while it loads.
TEST_F(HostileSite, TheWindowKeepsAnsweringWhileAPageThatWearsOutTheMatcherLoads)
{
    const SlowPageCase cases[] = {
        // 获取 loads page 0 and then page 1, the hostile one.
        {R"({"hostile": {"page": "unfinished_rows", "count": 5000, "rows_before": 5, "path": "/up/?u=&page=1"},
             "delay": {"ms": 500, "path": "/up/?u=&page=1"}})",
         "按钮2", 5},
        {R"({"hostile": {"page": "unfinished_links", "count": 1000, "keyword": "Love"},
             "delay": {"ms": 500, "path": "/inc/"}})",
         "按钮6", 40},
    };
    for (const SlowPageCase& c : cases) {
        SCOPED_TRACE(c.faults);
        SetUp();
        ASSERT_TRUE(site().setFaults(c.faults));
        BoxAnswerer boxes;
        const AnswerProbe probe(window().keywordBox());

        press(c.button);

        // The matcher gets through the whole line in one pass, well within its budget: every
        // row in front of it is listed and nothing is said.
        EXPECT_EQ(rowCount(), c.rows);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{});
        // The probe typed while the page was on its way, and every key reached the box.
        EXPECT_GT(probe.typed(), 0);
        EXPECT_EQ(window().keywordBox()->text().count(QLatin1Char('x')), probe.typed());
        // From the press to now, well under the budget of 3 s that a stuck matcher would take:
        // the window answered all along. (The figure it reaches unloaded, about 0.1 s, is in
        // bench/; this limit is twenty times that, so a loaded machine does not trip it.)
        EXPECT_LT(probe.longestSilence(), milliseconds(2000)) << probe.ticks() << " ticks";
        TearDown();
    }
}

// A page of thousands of valid rows: the list takes milliseconds a row, more the longer it is.
TEST_F(HostileSite, APageThatNeedsMoreThanItsBudgetShowsTheRowsListedAndSaysHowMany)
{
    ASSERT_TRUE(site().setFaults(R"({"hostile": {"page": "many_rows", "count": 30000, "path": "/up/?u=&page=1"}})"));
    setPageBudgetForTests(milliseconds(300));
    BoxAnswerer boxes;

    press("按钮2");

    // Page 0 is an ordinary one; page 1 ran out of its budget.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"页面内容异常，只显示了前 " + std::to_string(rowCount()) + " 首"});
    EXPECT_LT(rowCount(), 30000);
    const std::vector<std::string> keys = listedKeys();
    for (int row = 0; row < static_cast<int>(keys.size()); ++row)
        ASSERT_EQ(keys[row], keyOfSong(row)) << "row " << row;
    EXPECT_EQ(takeRequestedTargets(), (Targets{page(0), page(1)}));
}

TEST_F(HostileSite, APagePastTheSizeLimitEndsLikeAFailedOneWithAMessage)
{
    press("按钮2");
    ASSERT_EQ(rowCount(), 20);
    ASSERT_TRUE(site().setFaults(R"({"hostile": {"page": "endless"}})"));
    BoxAnswerer boxes;

    press("按钮3");

    EXPECT_EQ(boxes.texts, std::vector<std::string>{"页面太大（超过 16 MB），已停止接收"});
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(currentPage(), 2);
}

// Each click used to nest another fetch inside the one running: pages 0, 0, 1, 2, 3, ... and
// a thread and its sockets for each.
TEST_F(HostileSite, ClicksOnThePageButtonsWhileAPageLoadsAreIgnored)
{
    ASSERT_TRUE(site().setFaults(R"({"delay": {"ms": 1000, "path": "/up/"}})"));
    test_support::typeThroughWindow(window().keywordBox(), QStringLiteral("Love"));
    std::vector<std::string> pressed;
    const auto pressAll = [&](std::vector<const char*> names) {
        for (const char* name : names) {
            press(name);
            pressed.push_back(name);
        }
    };
    whenRequested(page(0), [&] { pressAll({"按钮2", "按钮2"}); });
    // While page 1 loads the paging buttons and the search are on show.
    whenRequested(page(1), [&] { pressAll({"按钮3", "按钮4", "按钮5", "按钮6", "按钮2"}); });

    press("按钮2");

    // Every click fell inside the action (the watches run only from its event loop).
    EXPECT_EQ(pressed, (std::vector<std::string>{"按钮2", "按钮2", "按钮3", "按钮4", "按钮5", "按钮6", "按钮2"}));
    EXPECT_EQ(takeRequestedTargets(), (Targets{page(0), page(1)}));
    EXPECT_EQ(currentPage(), 1);
    EXPECT_EQ(pageEntries(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(listMode(), 1);
    ASSERT_EQ(rowCount(), 20);
    EXPECT_EQ(cell(0, 7), keyOfSong(20));
}

TEST_F(HostileSite, AStalledSiteHoldsNoThreadOrDescriptorPastTheDeadline)
{
    ASSERT_TRUE(site().setFaults(R"({"stall": {"path": "/up/"}})"));
    setPageTimeLimitForTests(1);
    const int threads = test_support::threadCount();
    const int descriptors = test_support::openDescriptorCount();
    int clicks = 0;
    for (const std::string& target : {page(0), page(1)}) {
        whenRequested(target, [&] {
            for (int click = 0; click < 10; ++click, ++clicks)
                press("按钮2");
        });
    }

    press("按钮2");

    EXPECT_EQ(clicks, 20) << "the clicks fall while the stalled pages are awaited";

    EXPECT_EQ(takeRequestedTargets(), (Targets{page(0), page(1)}));
    EXPECT_TRUE(test_support::becomesTrue(
        [&] { return test_support::threadCount() == threads && test_support::openDescriptorCount() == descriptors; },
        milliseconds(15000)))
        << "threads " << test_support::threadCount() << " (" << threads << " before), descriptors "
        << test_support::openDescriptorCount() << " (" << descriptors << " before)";
}

}  // namespace
}  // namespace tb::catalogue

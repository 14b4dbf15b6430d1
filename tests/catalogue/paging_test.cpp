/*
 * Drives the catalogue's paging against the demo site: 获取, 上一页, 下一页, 跳转 and 刷新, each followed by
 * checks on the requested page targets, the current page, the page box entries and the rows
 * listed. takeRequestedTargets gives the targets asked for since its previous call, so a bare call
 * discards the earlier ones. Faults set on the site make page requests fail, stall or come back
 * empty. The last test clicks buttons while the list is still being filled.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "catalogue/matched_rows.h"
#include "catalogue_test_support.h"
#include "support/user_input.h"

namespace tb::catalogue {
namespace {

using Targets = std::vector<std::string>;

// Target of catalogue page number, e.g. page(2) is "/up/?u=&page=2".
std::string page(int number) { return "/up/?u=&page=" + std::to_string(number); }

// The site's song keys count down from 172787, twenty to a page.
std::string firstKeyOfPage(int number) { return std::to_string(172787 - 20 * number); }

using CataloguePaging = CatalogueWindowTest;

// The first 获取 asks for pages 0 and 1, shows page 1 in list mode 1, and puts the paging controls
// on show.
TEST_F(CataloguePaging, FirstFetchRequestsPagesZeroAndOneAndShowsPageOneWithThePagingControls)
{
    click("获取");

    EXPECT_EQ(takeRequestedTargets(), (Targets{page(0), page(1)}));
    EXPECT_EQ(currentPage(), 1);
    EXPECT_EQ(listMode(), 1);
    EXPECT_EQ(pageEntries(), QStringList{QStringLiteral("1")});
    for (const char* name : {"按钮3", "按钮4", "按钮5"})
        EXPECT_TRUE(button(name)->isVisible()) << name;
    EXPECT_TRUE(window().pageBox()->isVisible());

    // Page 1 holds its twenty rows, not the two that break the row layout.
    ASSERT_EQ(rowCount(), 20);
    // Page 1's first key is 172787 - 20 * 1 = 172767, and row 19 holds 172767 - 19 = 172748.
    EXPECT_EQ(cell(0, 7), "172767");
    EXPECT_EQ(cell(0, 2), "赵一鸣 - 夜空中的星");
    EXPECT_EQ(cell(0, 3), "5.40 MB");
    EXPECT_EQ(cell(0, 5), "音乐小站");
    EXPECT_EQ(cell(0, 6), "2016-12-26 20:40");
    for (int column : {0, 1, 4})
        EXPECT_EQ(cell(0, column), "") << column;
    EXPECT_EQ(cell(19, 7), "172748");

    // Each further 获取 asks for the current page and the next one, moves to the next, and adds it
    // to the page box.
    click("获取");
    EXPECT_EQ(takeRequestedTargets(), (Targets{page(1), page(2)}));
    EXPECT_EQ(currentPage(), 2);
    EXPECT_EQ(pageEntries(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(cell(0, 7), firstKeyOfPage(2));
}

TEST_F(CataloguePaging, PreviousPageAtPageOneHidesItsButtonAndLoadsPageOneAgain)
{
    click("获取");
    click("下一页");
    ASSERT_EQ(currentPage(), 2);
    takeRequestedTargets();

    // 上一页 from page 2 loads page 1 and keeps its button shown; pressed again at page 1, it reloads
    // page 1 and hides the button.
    click("上一页");
    EXPECT_EQ(takeRequestedTargets(), Targets{page(1)});
    EXPECT_EQ(currentPage(), 1);
    EXPECT_TRUE(button("按钮4")->isVisible());

    click("上一页");
    EXPECT_EQ(takeRequestedTargets(), Targets{page(1)});
    EXPECT_EQ(currentPage(), 1);
    EXPECT_FALSE(button("按钮4")->isVisible());
    EXPECT_EQ(cell(0, 7), firstKeyOfPage(1));
    EXPECT_EQ(pageEntries(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

struct JumpCase {
    const char* typed;
    int page;
};

TEST_F(CataloguePaging, JumpGoesToTheNumberTypedTruncatedOrReloadsWhenNothingIsTyped)
{
    // "3.9" is cut to 3, nothing typed reloads the current page 1, "abc" gives page 0, "-2" is
    // taken as it is and lists no rows, and the full-width digit gives 2.
    const JumpCase cases[] = {{"3.9", 3}, {"", 1}, {"abc", 0}, {"-2", -2}, {"２", 2}};
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case runs its own SetUp and TearDown so it starts from a fresh window and site.
        SetUp();
        click("获取");
        // Hiding 下一页 first means its visibility afterwards shows what the jump did.
        button("按钮3")->hide();  // shows that a jump makes "下一页" visible again
        takeRequestedTargets();

        window().pageBox()->setEditText(QString::fromUtf8(c.typed));
        click("跳转");

        EXPECT_EQ(takeRequestedTargets(), Targets{page(c.page)});
        EXPECT_EQ(currentPage(), c.page);
        EXPECT_EQ(button("按钮3")->isVisible(), *c.typed != '\0');
        // A jump adds no entry to the page box.
        EXPECT_EQ(pageEntries(), QStringList{QStringLiteral("1")});
        EXPECT_EQ(rowCount(), c.page >= 0 ? 20 : 0);
        TearDown();
    }
}

TEST_F(CataloguePaging, ClearEmptiesTheListOnlyAndNextPageGoesOnFromTheCurrentPage)
{
    click("获取");
    takeRequestedTargets();

    // 刷新 only empties the list: it asks for nothing and keeps the page and the mode.
    click("刷新");
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(takeRequestedTargets().empty());
    EXPECT_EQ(currentPage(), 1);
    EXPECT_EQ(listMode(), 1);

    click("下一页");
    // After 刷新, 下一页 asks only for page 2, not a pair of pages.
    EXPECT_EQ(takeRequestedTargets(), Targets{page(2)});
    EXPECT_EQ(rowCount(), 20);
    EXPECT_EQ(pageEntries(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

TEST_F(CataloguePaging, APageThatFailsOrHasNoRowsLeavesTheListEmpty)
{
    // Three faults on /up/: a 500 status, a connection closed after 0 bytes, and a page whose body
    // holds no rows.
    const char* faults[] = {
        R"({"error": {"status": 500, "path": "/up/"}})",
        R"({"close_after": {"bytes": 0, "path": "/up/"}})",
        R"({"body": {"text": "<html>nothing here</html>", "path": "/up/"}})",
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        SetUp();
        click("获取");
        ASSERT_EQ(rowCount(), 20);
        ASSERT_TRUE(site().setFaults(fault));

        click("下一页");
        EXPECT_EQ(rowCount(), 0);
        // The page number still moves on to 2 though nothing was listed.
        EXPECT_EQ(currentPage(), 2);
        TearDown();
    }
}

TEST_F(CataloguePaging, APageThatTimesOutLeavesTheListEmpty)
{
    click("获取");
    ASSERT_EQ(rowCount(), 20);
    ASSERT_TRUE(site().setFaults(R"({"stall": {"path": "/up/"}})"));
    // The page time limit is set to 1 for the stalled request and put back with std::nullopt
    // before the checks.
    setPageTimeLimitForTests(1);

    click("下一页");
    setPageTimeLimitForTests(std::nullopt);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(currentPage(), 2);
}

// The list is filled with window events handled after every row: a click on "刷新" handled
// there changes the list under the filling loop, which then appends to whatever the list
// holds; a click on another page button is ignored until the rows are all listed.
TEST_F(CataloguePaging, ActionsHandledWhileRowsAreAddedNeverBreakTheList)
{
    struct NestedCase {
        const char* clicked;
        // Page 0 lists 20 rows; the click is handled once 3 are in, leaving 17 to come.
        int rowsAfter;  // 17 rows of page 0 are still to come when the click is handled
    };
    const NestedCase cases[] = {
        {"按钮1", 17},  // 刷新
        {"按钮6", 20},  // 搜索
    };
    for (const NestedCase& c : cases) {
        SCOPED_TRACE(c.clicked);
        SetUp();
        click("获取");  // puts 跳转 on show
        test_support::typeThroughWindow(window().keywordBox(), QStringLiteral("love"));
        // Typing "0" makes 跳转 load page 0, and the keyword gives 搜索 something to search for.
        test_support::typeThroughWindow(window().pageBox(), QStringLiteral("0"));
        bool clicked = false;
        // When the third row is inserted, a zero-delay timer queues one click, so it is handled by
        // the event loop while the fill is still going on; the flag keeps it to a single click.
        QObject::connect(window().songList()->model(), &QAbstractItemModel::rowsInserted, [&] {
            if (!clicked && rowCount() == 3) {
                clicked = true;
                QTimer::singleShot(0, button(c.clicked), [&] { test_support::clickThroughWindow(button(c.clicked)); });
            }
        });

        click("跳转");

        EXPECT_TRUE(clicked);
        // 刷新 empties the 3 rows already listed and the fill appends the other 17; 搜索 is ignored,
        // leaving all 20.
        EXPECT_EQ(rowCount(), c.rowsAfter);
        TearDown();
    }
}

}  // namespace
}  // namespace tb::catalogue

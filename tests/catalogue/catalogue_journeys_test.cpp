// Paging and searching the way a user does it: clicks and typing delivered through the
// window system to the main window, the requests read back from the fixture site's log.

#include <QComboBox>
#include <QLineEdit>

#include "catalogue_journey.h"

namespace tb::catalogue {
namespace {

using namespace test_support;

TEST_F(CatalogueJourney, FetchNextAndJumpWithTheBoxUntouchedReloadsTheCurrentPage)
{
    click("获取");
    EXPECT_EQ(takeRequestedTargets(), (Targets{page(0), page(1)}));
    EXPECT_EQ(m_window->pageBox()->currentText(), QString()) << "adding an entry changed the box's text";
    EXPECT_EQ(m_window->pageBox()->count(), 1);

    click("下一页");
    EXPECT_EQ(takeRequestedTargets(), Targets{page(2)});
    EXPECT_EQ(m_window->pageBox()->currentText(), QString());

    click("跳转");
    EXPECT_EQ(takeRequestedTargets(), Targets{page(2)});
    EXPECT_EQ(firstKey(), firstKeyOfPage(2));
    EXPECT_EQ(shell::sharedState().currentPage, 2);
}

TEST_F(CatalogueJourney, JumpGoesToThePageTypedIntoTheBox)
{
    click("获取");
    takeRequestedTargets();
    struct Case {
        const char* typed;
        int page;
    };
    const Case cases[] = {{"3.9", 3}, {"abc", 0}, {"-2", -2}, {"12", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        typeThroughWindow(m_window->pageBox(), QString::fromUtf8(c.typed));
        EXPECT_EQ(m_window->pageBox()->currentText(), QString::fromUtf8(c.typed));
        click("跳转");
        EXPECT_EQ(takeRequestedTargets(), Targets{page(c.page)});
        EXPECT_EQ(shell::sharedState().currentPage, c.page);
    }
    // Emptied again, the box reloads the page the last jump reached.
    typeThroughWindow(m_window->pageBox(), QString());
    click("跳转");
    EXPECT_EQ(takeRequestedTargets(), Targets{page(12)});
    EXPECT_EQ(firstKey(), firstKeyOfPage(12));
    EXPECT_EQ(m_window->pageBox()->count(), 1) << "a jump adds no entry";
}

TEST_F(CatalogueJourney, ATypedKeywordIsSearchedAndItsSongsListed)
{
    typeThroughWindow(m_window->keywordBox(), QStringLiteral("晴天"));
    click("搜索");
    EXPECT_EQ(takeRequestedTargets(), Targets{"/inc/so.asp?k=%E6%99%B4%E5%A4%A9"});
    QTreeWidget* list = m_window->songList();
    ASSERT_EQ(list->topLevelItemCount(), 40);
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("晴天"));
    EXPECT_EQ(shell::sharedState().listMode, 2);
}

}  // namespace
}  // namespace tb::catalogue

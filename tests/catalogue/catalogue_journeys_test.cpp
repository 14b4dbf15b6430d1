// Paging and searching the way a user does it: clicks and typing delivered through the
// window system to the main window, the requests read back from the fixture site's log.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/main_window.h"
#include "shell/shared_state.h"
#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::catalogue {
namespace {

using namespace test_support;
using Targets = std::vector<std::string>;

std::string page(int number) { return "/up/?u=&page=" + std::to_string(number); }

class CatalogueJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        shell::exitCallback();
        shell::globalInitialiser();
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_site.clearLog();
    }

    // Clicks the button with this caption and waits until the site has answered and the
    // list has been filled again.
    void click(const char* caption)
    {
        for (QPushButton* button : m_window->findChildren<QPushButton*>()) {
            if (button->text() == QString::fromUtf8(caption)) {
                clickThroughWindow(button);
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption;
    }
    Targets takeRequestedTargets()
    {
        Targets targets;
        for (const std::string& request : m_site.loggedRequests()) {
            const auto start = request.find(' ') + 1;
            targets.push_back(request.substr(start, request.find(' ', start) - start));
        }
        m_site.clearLog();
        return targets;
    }
    QString firstKey() const
    {
        QTreeWidget* list = m_window->songList();
        return list->topLevelItemCount() ? list->topLevelItem(0)->text(7) : QString();
    }
    // The site's song keys count down from 172787, twenty to a page.
    static QString firstKeyOfPage(int number) { return QString::number(172787 - 20 * number); }

    FixtureSite m_site;
    std::unique_ptr<MainWindow> m_window;
};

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

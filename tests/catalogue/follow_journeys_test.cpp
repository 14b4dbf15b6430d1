// Following from the main window as a user does: 关注此用户 from the list's menu and 关注关键词…
// from the menu bar, both listed in the 关注 window; the 新 marks of rows never listed before
// after 获取, 下一页 and 上一页, kept through sorting; 立即检查 after the site said "come back
// later".

#include <QApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QSystemTrayIcon>
#include <QWindow>

#include "catalogue/follow/follow_service.h"

#include "catalogue/follow_window.h"
#include "catalogue/new_marks.h"
#include "catalogue_journey.h"
#include "support/fixture_site.h"

namespace tb::catalogue {
namespace {

using namespace test_support;

constexpr int kNameColumn = 2;
constexpr int kUploaderColumn = 5;
constexpr int kKeyColumn = 7;

// What a list or set held, for a failure's message.
template <typename Texts>
std::string describe(const Texts& texts)
{
    QStringList sorted(texts.begin(), texts.end());
    sorted.sort();
    return "[" + sorted.join(QStringLiteral(", ")).toStdString() + "]";
}

class FollowJourney : public CatalogueJourney {
protected:
    QTreeWidget* list() const { return m_window->songList(); }

    // The keys of the rows shown with the 新 mark.
    QSet<QString> markedKeys() const
    {
        QSet<QString> keys;
        for (int row = 0; row < list()->topLevelItemCount(); ++row)
            if (list()->topLevelItem(row)->data(kNameColumn, kNewSongRole).toBool())
                keys.insert(list()->topLevelItem(row)->text(kKeyColumn));
        return keys;
    }
    QSet<QString> listedKeys() const
    {
        QSet<QString> keys;
        for (int row = 0; row < list()->topLevelItemCount(); ++row)
            keys.insert(list()->topLevelItem(row)->text(kKeyColumn));
        return keys;
    }

    // A click on the menu bar's entry, then on the item of the menu that opens.
    void chooseFromMenuBar(const QString& entry, const QString& item)
    {
        QMenuBar* bar = m_window->menuBar();
        QMenu* menu = nullptr;
        for (QAction* action : bar->actions())
            if (action->text() == entry)
                menu = action->menu();
        ASSERT_NE(menu, nullptr) << entry.toStdString();
        clickThroughWindow(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible() && exposed(menu); }, 30000));
        for (QAction* action : menu->actions())
            if (action->text() == item) {
                clickThroughWindow(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        ADD_FAILURE() << "no item " << item.toStdString();
    }

    QStringList followedShown() const
    {
        QStringList shown;
        QTreeWidget* rules = m_window->followWindow()->ruleList();
        for (int row = 0; row < rules->topLevelItemCount(); ++row)
            shown << rules->topLevelItem(row)->text(0);
        return shown;
    }
};

TEST_F(FollowJourney, RowsNeverListedBeforeAreMarkedNewUntilListedAgain)
{
    click("获取");
    ASSERT_EQ(list()->topLevelItemCount(), 20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return markedKeys() == listedKeys(); }, 10000)) << describe(markedKeys());
    // The mark is drawn: the cell's text is still the song's name alone.
    EXPECT_FALSE(list()->topLevelItem(0)->text(kNameColumn).startsWith(QStringLiteral("新")));
    EXPECT_TRUE(list()->topLevelItem(0)->font(kNameColumn).bold());

    click("下一页");
    ASSERT_TRUE(QTest::qWaitFor([&] { return markedKeys() == listedKeys(); }, 10000)) << describe(markedKeys());
    const QSet<QString> page2 = markedKeys();
    // Sorting by the name moves the rows with their marks.
    QHeaderView* header = list()->header();
    clickThroughWindow(header->viewport(), Qt::LeftButton, {},
                       QPoint(header->sectionViewportPosition(kNameColumn) + 10, header->height() / 2));
    ASSERT_EQ(list()->sortColumn(), kNameColumn);
    EXPECT_EQ(markedKeys(), page2);

    // Two uploads push the last two songs of page 0 (never listed: 获取 shows page 1) onto
    // page 1; listed again, page 1 shows just those two as new.
    ASSERT_EQ(httpRequest(m_site.port(), "POST", "/__uploads",
                          R"({"songs":[{"title":"新上传一","user":"甲"},{"title":"新上传二","user":"乙"}]})")
                  .status,
              200);
    click("上一页");
    const QSet<QString> shiftedIn{QString::number(172787 - 18), QString::number(172787 - 19)};
    ASSERT_TRUE(QTest::qWaitFor([&] { return markedKeys() == shiftedIn; }, 10000)) << describe(markedKeys());
    for (int row = 0; row < list()->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list()->topLevelItem(row);
        EXPECT_EQ(item->font(kUploaderColumn).bold(), shiftedIn.contains(item->text(kKeyColumn))) << row;
    }
}

TEST_F(FollowJourney, UploadersFromTheListAndKeywordsFromTheMenuBarAreListedInTheFollowWindow)
{
    click("获取");
    const QString uploader = list()->topLevelItem(0)->text(kUploaderColumn);
    ASSERT_FALSE(uploader.isEmpty());
    chooseFromContextMenu(list(), 0, QStringLiteral("关注此用户"));

    chooseFromMenuBar(QStringLiteral("关注"), QStringLiteral("关注的用户和新歌…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->followWindow()->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return followedShown() == QStringList{QStringLiteral("用户：") + uploader}; }, 10000))
        << describe(followedShown());

    whenModalWindow<QInputDialog>([](QInputDialog& dialog) {
        QLineEdit* field = dialog.findChild<QLineEdit*>();
        typeThroughWindow(field, QStringLiteral("晴天"));
        pressKeyThroughWindow(field, Qt::Key_Return);
    });
    chooseFromMenuBar(QStringLiteral("关注"), QStringLiteral("关注关键词…"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return followedShown() == (QStringList{QStringLiteral("用户：") + uploader, QStringLiteral("关键词：晴天")});
        },
        10000))
        << describe(followedShown());

    // Delete on the uploader's rule ends following it. The window manager gives the keyboard
    // to the window clicked (Xvfb has none).
    QTreeWidget* rules = m_window->followWindow()->ruleList();
    rules->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rules->window()));
    const QRect uploaderRow = rules->visualItemRect(rules->topLevelItem(0));
    clickThroughWindow(rules->viewport(), Qt::LeftButton, {}, QPoint(uploaderRow.left() + 20, uploaderRow.center().y()));
    pressKeyThroughWindow(rules, Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return followedShown() == QStringList{QStringLiteral("关键词：晴天")}; }, 10000))
        << describe(followedShown());
}

// The site answers 429 or 503 with its Retry-After: the 关注 window says when 立即检查 can run
// again, and once that time has passed, 立即检查 reaches the site at once, however long the
// doubling back-off keeps the checks that come by themselves away.
TEST_F(FollowJourney, CheckNowRunsAsSoonAsTheSitesRetryAfterHasPassed)
{
    click("获取");
    chooseFromContextMenu(list(), 0, QStringLiteral("关注此用户"));
    chooseFromMenuBar(QStringLiteral("关注"), QStringLiteral("关注的用户和新歌…"));
    FollowWindow* window = m_window->followWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && exposed(window); }, 10000));
    QTreeWidget* rules = window->ruleList();
    const auto lastCheckShown = [&] { return rules->topLevelItemCount() ? rules->topLevelItem(0)->text(2) : QString(); };
    // The rule's first check, asked for by following it, is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastCheckShown().startsWith(QStringLiteral("20")); }, 30000))
        << lastCheckShown().toStdString();
    QPushButton* checkNow = nullptr;
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("立即检查(&C)"))
            checkNow = button;
    ASSERT_NE(checkNow, nullptr);
    QLabel* status = nullptr;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->accessibleName() == QStringLiteral("检查状态"))
            status = label;
    ASSERT_NE(status, nullptr);
    const auto requestTimes = [&] {
        const auto reply = httpRequest(m_site.port(), "GET", "/__log/times");
        QList<double> times;
        for (const QJsonValue entry : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).array())
            times << entry.toObject()[QStringLiteral("time")].toDouble();
        return times;
    };

    struct Refusal {
        int status;
        int retryAfterSeconds;
    };
    for (const Refusal refusal : {Refusal{429, 3}, Refusal{503, 2}}) {
        SCOPED_TRACE(refusal.status);
        ASSERT_TRUE(m_site.setFaults(R"({"error": {"status": )" + std::to_string(refusal.status)
                                     + R"(, "headers": {"Retry-After": ")" + std::to_string(refusal.retryAfterSeconds)
                                     + R"("}, "requests": 1, "path": "/up/"}})"));
        m_site.clearLog();
        ASSERT_TRUE(checkNow->isEnabled());
        clickThroughWindow(checkNow);
        ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().contains(QStringLiteral("立即检查将在")); }, 30000))
            << status->text().toStdString();
        EXPECT_TRUE(status->text().contains(QString::number(refusal.status))) << status->text().toStdString();
        EXPECT_FALSE(checkNow->isEnabled());
        const QList<double> refused = requestTimes();
        ASSERT_EQ(refused.size(), 1);

        // The site's time has passed: 立即检查 can run, and goes to the site at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return checkNow->isEnabled(); }, 30000)) << status->text().toStdString();
        EXPECT_FALSE(status->text().contains(QStringLiteral("立即检查将在"))) << status->text().toStdString();
        clickThroughWindow(checkNow);
        ASSERT_TRUE(QTest::qWaitFor([&] { return requestTimes().size() >= 2; }, 30000))
            << "立即检查 sent nothing: " << status->text().toStdString();
        EXPECT_GE(requestTimes()[1] - refused[0], refusal.retryAfterSeconds - 0.05);
        ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith(QStringLiteral("上次检查")); }, 30000))
            << status->text().toStdString();
    }
}

// No tray on this desktop (no session bus at all): following something changes nothing about
// closing, the last window closed ends the program as before.
TEST_F(FollowJourney, WithoutATrayClosingTheWindowStillEndsTheProgram)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    click("获取");
    chooseFromContextMenu(list(), 0, QStringLiteral("关注此用户"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->followService()->followsAnything(); }, 10000));

    m_window->windowHandle()->close();  // the window manager's close button
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->isVisible(); }, 10000));
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

}  // namespace
}  // namespace tb::catalogue

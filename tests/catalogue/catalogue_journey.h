#pragma once
// The main window against the fixture site, driven like a user: clicks and keys delivered
// through the window system, the requests read back from the site's log.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/main_window.h"
#include "shell/shared_state.h"
#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::catalogue {

using Targets = std::vector<std::string>;

inline std::string page(int number) { return "/up/?u=&page=" + std::to_string(number); }

class CatalogueJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        ::setenv("TUNEBASKET_FILE_HOST", m_site.hostPort().c_str(), 1);
        shell::exitCallback();
        shell::globalInitialiser();
        openWindow();
    }

    // The main window as the program makes it; a test that needs the skin the program
    // attaches gives the program's creation handler.
    void openWindow(const std::function<void()>& creationHandler = {})
    {
        m_window = std::make_unique<MainWindow>(creationHandler);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        activateMainWindow();
        m_site.clearLog();
    }
    // What a window manager does with a window that opens, or with the window under a
    // dialog that closed (Xvfb has none): the keyboard goes to it.
    void activateMainWindow()
    {
        m_window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Clicks the button with this caption; a page action returns once the list is filled.
    void click(const char* caption)
    {
        for (QPushButton* button : m_window->findChildren<QPushButton*>()) {
            if (button->text() == QString::fromUtf8(caption)) {
                test_support::clickThroughWindow(button);
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption;
    }
    // Opens the modal window that the list's menu item opens on row 0, runs inWindow in it,
    // then closes it as the title bar's button would (absent without a window manager; the
    // player's browser view keeps Escape for its page). False when no such window opened.
    template <typename Window>
    bool inModalWindow(const char* menuItem, const std::function<void(QWidget&)>& inWindow)
    {
        bool opened = false;
        test_support::whenModalWindow<Window>([&](Window& window) {
            opened = true;
            inWindow(window);
            window.close();
        });
        test_support::chooseFromContextMenu(m_window->songList(), 0, QString::fromUtf8(menuItem));
        return opened;
    }
    // 获取, and the first page listed.
    void fetchFirstPage()
    {
        click("获取");
        ASSERT_GT(m_window->songList()->topLevelItemCount(), 0) << "获取 listed no songs";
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

    test_support::FixtureSite m_site;
    std::unique_ptr<MainWindow> m_window;
};

}  // namespace tb::catalogue

/*
 * Fixture lifecycle for the catalogue window tests: one fixture site is started per test suite and
 * its host:port exported as TUNEBASKET_CATALOGUE_HOST, while each test gets freshly initialised
 * shared state, a new shown main window and a site with no faults and an empty log. Teardown
 * destroys the window before it calls the exit callback. The remaining helpers read what a user
 * would see: buttons, the song list's cells and header, the page box, and the page and list mode
 * held in the shared state.
 */
#include "catalogue_test_support.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>

#include "catalogue/song_list.h"
#include "shell/shared_state.h"
#include "support/user_input.h"
#include "text/charset.h"

namespace tb::catalogue {

std::unique_ptr<test_support::FixtureSite> CatalogueWindowTest::s_site;

void CatalogueWindowTest::SetUpTestSuite()
{
    s_site = std::make_unique<test_support::FixtureSite>();
    // An ASSERT here returns from the suite setup, so the variable is not set when the site failed
    // to start.
    ASSERT_TRUE(s_site->started());
    ::setenv("TUNEBASKET_CATALOGUE_HOST", s_site->hostPort().c_str(), 1);
}

void CatalogueWindowTest::TearDownTestSuite() { s_site.reset(); }

void CatalogueWindowTest::SetUp()
{
    shell::globalInitialiser();
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // The site is shared by every test, so faults and log entries left by an earlier test are
    // dropped here.
    site().clearFaults();
    site().clearLog();
}

void CatalogueWindowTest::TearDown()
{
    m_window.reset();
    shell::exitCallback();
}

QPushButton* CatalogueWindowTest::button(const char* name) const
{
    return m_window->findChild<QPushButton*>(QString::fromUtf8(name));
}

void CatalogueWindowTest::click(const char* caption)
{
    for (QPushButton* candidate : m_window->findChildren<QPushButton*>()) {
        if (candidate->text() != QString::fromUtf8(caption))
            continue;
        // A hidden button cannot be clicked by a user; a click there would land on whatever
        // lies under it, so say so rather than let the test go on from the wrong place.
        if (!candidate->isVisible()) {
            ADD_FAILURE() << "button " << caption << " is not on show";
            return;
        }
        test_support::clickThroughWindow(candidate);
        return;
    }
    ADD_FAILURE() << "no button " << caption;
}

std::vector<std::string> CatalogueWindowTest::takeRequestedTargets()
{
    std::vector<std::string> targets;
    for (const std::string& request : site().loggedRequests()) {
        // A logged request starts with its request line, and the target lies between the first and
        // second spaces; e.g. "GET /up/?u=&page=0 HTTP/1.1" gives start 4 and the target
        // "/up/?u=&page=0".
        const auto start = request.find(' ') + 1;
        targets.push_back(request.substr(start, request.find(' ', start) - start));
    }
    site().clearLog();
    return targets;
}

int CatalogueWindowTest::rowCount() const { return m_window->songList()->topLevelItemCount(); }

std::string CatalogueWindowTest::cell(int row, int column) const
{
    return text::localToUtf8(cellText(m_window->songList(), row, column));
}

QString CatalogueWindowTest::columnTitle(int column) const { return m_window->songList()->headerItem()->text(column); }

QStringList CatalogueWindowTest::pageEntries() const
{
    QStringList entries;
    for (int i = 0; i < m_window->pageBox()->count(); ++i)
        entries << m_window->pageBox()->itemText(i);
    return entries;
}

int CatalogueWindowTest::currentPage() const { return shell::sharedState().currentPage; }

int CatalogueWindowTest::listMode() const { return shell::sharedState().listMode; }

}  // namespace tb::catalogue

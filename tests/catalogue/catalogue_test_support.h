#pragma once
// A fresh main window and shared state for each test, pointed at one fixture site that all
// tests of the executable share.

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/main_window.h"
#include "support/fixture_site.h"

class QPushButton;

namespace tb::catalogue {

class CatalogueWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    MainWindow& window() { return *m_window; }
    static const test_support::FixtureSite& site() { return *s_site; }

    QPushButton* button(const char* name) const;  // by object name, UTF-8
    // A click through the window system on the button with that caption (UTF-8); a failure
    // when no such button is on show.
    void click(const char* caption);
    // The targets of the requests the site received since the last call, e.g. "/up/?u=&page=0".
    std::vector<std::string> takeRequestedTargets();
    int rowCount() const;
    // A cell as UTF-8, read back through the list's local text.
    std::string cell(int row, int column) const;
    QString columnTitle(int column) const;
    QStringList pageEntries() const;
    int currentPage() const;
    int listMode() const;

private:
    static std::unique_ptr<test_support::FixtureSite> s_site;
    std::unique_ptr<MainWindow> m_window;
};

}  // namespace tb::catalogue

// The player window with a real browser view (under Xvfb) against the fixture site.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/config.h"
#include "player/player_window.h"
#include "player/player_window_widget.h"
#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::player {
namespace {

using test_support::FixtureSite;

// Where QDesktopServices sends http addresses during a test, instead of a browser.
class AddressCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> addresses;
public slots:
    void open(const QUrl& address) { addresses.push_back(address); }
};

class PlayerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        site = std::make_unique<FixtureSite>();
        ASSERT_TRUE(site->started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", site->hostPort().c_str(), 1);
    }
    static void TearDownTestSuite() { site.reset(); }

    std::string page(const char* folder, const char* key) const { return "http://" + site->hostPort() + folder + key; }

    static inline std::unique_ptr<FixtureSite> site;
};

TEST_F(PlayerWindowTest, AddressFollowsTheListMode)
{
    const struct {
        const char* key;
        int listMode;
        const char* folder;
    } cases[] = {
        {"172787", 0, "/p/"},   // nothing listed yet
        {"172787", 1, "/up/"},  // newest uploads
        {"172787", 2, "/p/"},   // search results
        {"", 1, "/up/"},        // no row selected
        {"", 2, "/p/"},
    };
    for (const auto& c : cases) {
        PlayerWindow window(nullptr, c.key, c.listMode);
        EXPECT_EQ(window.address().toString().toStdString(), page(c.folder, c.key))
            << "key '" << c.key << "' listMode " << c.listMode;
        EXPECT_EQ(window.browser()->url(), window.address());
    }
}

// The colour of the song page's player box.
const QColor kPlayerBox(0x1E, 0x90, 0xFF);

TEST_F(PlayerWindowTest, ClippedViewShowsExactlyThePlayerArea)
{
    PlayerWindow window(nullptr, "172787", 1);
    QSignalSpy loaded(window.browser(), &QWebEngineView::loadFinished);
    window.show();
    ASSERT_TRUE(loaded.wait(20000));
    ASSERT_TRUE(loaded.first().at(0).toBool());

    // The page's player box is #1E90FF on a grey page: every corner of the frame shows the
    // box, so the frame sits exactly on it.
    QFrame* frame = window.clipFrame();
    EXPECT_EQ(frame->size(), QSize(368, 72));
    const auto corners = {QPoint(0, 0), QPoint(367, 0), QPoint(0, 71), QPoint(367, 71)};
    const bool painted = QTest::qWaitFor(
        [&] {
            const QImage image = frame->grab().toImage();
            return std::all_of(corners.begin(), corners.end(),
                               [&](QPoint corner) { return image.pixelColor(corner) == kPlayerBox; });
        },
        10000);
    EXPECT_TRUE(painted) << "corner colours: " << frame->grab().toImage().pixelColor(0, 0).name().toStdString() << " "
                         << frame->grab().toImage().pixelColor(367, 71).name().toStdString();
}

TEST_F(PlayerWindowTest, EveryOpeningIsModalAndBuiltAfresh)
{
    struct Opening {
        QPointer<PlayerWindow> window;
        QString address;
        bool modal = false;
    };
    std::vector<Opening> openings;
    const auto openAndClose = [&](const char* key, int listMode) {
        QTimer::singleShot(0, [&] {
            auto* window = qobject_cast<PlayerWindow*>(QApplication::activeModalWidget());
            openings.push_back({window, window ? window->address().toString() : QString(), window && window->isModal()});
            if (window)
                window->close();
        });
        openPlayerWindow(nullptr, key, listMode);
    };
    openAndClose("111", 1);
    openAndClose("222", 2);

    ASSERT_EQ(openings.size(), 2u);
    EXPECT_EQ(openings[0].address.toStdString(), page("/up/", "111"));
    EXPECT_EQ(openings[1].address.toStdString(), page("/p/", "222"));
    for (const Opening& opening : openings) {
        EXPECT_TRUE(opening.modal);
        EXPECT_TRUE(opening.window.isNull()) << "the window and its browser go when it closes";
    }
}

TEST_F(PlayerWindowTest, AuthorLinkOpensTheAuthorPage)
{
    AddressCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    PlayerWindow window(nullptr, "172787", 1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* link = window.findChild<QLabel*>(QStringLiteral("标签1"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text().toStdString(), platform::config::authorLabel());
    test_support::clickThroughWindow(link);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    ASSERT_EQ(catcher.addresses.size(), 1u);
    EXPECT_EQ(catcher.addresses[0].toString().toStdString(), platform::config::authorUrl());
}

// The value of a script run in the page, waited for from the event loop (invalid when the page
// gave none within the time).
QVariant evaluated(QWebEnginePage* page, const QString& script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, 10000);
    return result->value_or(QVariant());
}

// How a refused link shows that its click was dealt with, so the checks after it look at the
// outcome rather than at a clock.
enum class Refusal {
    None,       // followed: the view goes there
    Stopped,    // the view is asked to go there and stops the load at once
    NoWindow,   // a new window is asked for and none is made
    InThePage,  // the page's own engine refuses (a local file from a web page); the view never hears of it
};

// A page may link its player area anywhere. The view goes to http and https addresses only;
// another scheme opens neither inside it nor on the desktop, and no page gets a new window.
TEST_F(PlayerWindowTest, LinksToOtherSchemesOrNewWindowsGoNowhere)
{
    const char* desktopSchemes[] = {"tbprobe", "file", "ftp", "mailto"};
    AddressCatcher desktop;
    for (const char* scheme : desktopSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop, "open");
    const std::string followed = "http://" + site->hostPort() + "/author/";
    const struct {
        std::string target;
        const char* window;
        Refusal refusal;
    } cases[] = {
        {"tbprobe://song/172787", nullptr, Refusal::Stopped},
        {"file:///etc/hostname", nullptr, Refusal::InThePage},
        {"ftp://127.0.0.1:21/song.m4a", nullptr, Refusal::Stopped},
        {"mailto:someone@example.org", nullptr, Refusal::Stopped},
        {followed, "_blank", Refusal::NoWindow},
        {followed, nullptr, Refusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + (c.window ? " in a new window" : ""));
        const std::string window = c.window ? std::string(R"(, "window": ")") + c.window + "\"" : "";
        ASSERT_TRUE(site->setFaults(R"({"hostile": {"page": "scheme_links", "target": ")" + c.target + "\"" + window + "}}"));
        PlayerWindow player(nullptr, "172787", 1);
        QWebEnginePage* page = player.browser()->page();
        QSignalSpy loaded(player.browser(), &QWebEngineView::loadFinished);
        player.show();
        ASSERT_TRUE(loaded.wait(20000));
        const int windowsBefore = static_cast<int>(QApplication::topLevelWidgets().size());
        ASSERT_TRUE(evaluated(page, QStringLiteral("window.clicks = 0;"
                                                   "document.addEventListener('click', () => ++window.clicks, true); true"))
                        .toBool());
        QSignalSpy newWindowAsked(page, &QWebEnginePage::newWindowRequested);
        const QString targetScheme = QUrl(QString::fromStdString(c.target)).scheme();
        bool stopped = false;
        QObject::connect(page, &QWebEnginePage::loadingChanged, &player, [&](const QWebEngineLoadingInfo& info) {
            if (info.url().scheme() == targetScheme && (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus
                                                        || info.status() == QWebEngineLoadingInfo::LoadFailedStatus))
                stopped = true;
        });

        // The user moves to the player, the one part of the page on show, once it is
        // painted, and clicks it.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return player.clipFrame()->grab().toImage().pixelColor(184, 36) == kPlayerBox; }, 10000));
        QTest::mouseMove(player.windowHandle(), player.clipFrame()->geometry().center());
        test_support::clickThroughWindow(player.clipFrame());

        if (c.refusal == Refusal::None) {
            EXPECT_TRUE(loaded.wait(10000));
            EXPECT_EQ(player.browser()->url().toString().toStdString(), followed);
            continue;
        }
        // The click reached the page, and the refusal came back in its own form.
        EXPECT_TRUE(QTest::qWaitFor([&] { return evaluated(page, QStringLiteral("window.clicks")).toInt() == 1; }, 10000));
        if (c.refusal == Refusal::Stopped) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return stopped; }, 10000)) << "the view never heard of the link";
        }
        if (c.refusal == Refusal::NoWindow) {
            EXPECT_TRUE(newWindowAsked.count() > 0 || newWindowAsked.wait(10000)) << "no refused new window seen";
        }
        EXPECT_EQ(player.browser()->url(), player.address());
        EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), windowsBefore);
        EXPECT_TRUE(desktop.addresses.empty()) << desktop.addresses.front().toString().toStdString();
        desktop.addresses.clear();  // so a later case reports only what it opened
    }
    for (const char* scheme : desktopSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    site->clearFaults();
}

}  // namespace
}  // namespace tb::player

#include "player_window_test.moc"

#include "player/player_window.h"

#include <unistd.h>

#include <array>
#include <utility>

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "catalogue/site_addresses.h"
#include "platform/config.h"
#include "platform/qt/accessible_text.h"
#include "platform/qt/local_text.h"
#include "player/player_window_widget.h"

namespace tb::player {
namespace {

// The layout gives the outer rectangle 467 x 162 at 50, 50; the client area is that less
// the classic window frame (3 px borders and the caption bar).
constexpr QRect kWindowClient{50, 50, 461, 130};
// Only this rectangle of the browser shows: the area of the song page holding the player.
constexpr QRect kClipFrame{56, 24, 368, 72};
// The page is laid out in a 744 x 688 viewport and shifted so its player area lands in the frame.
constexpr QRect kBrowserInFrame{-286, -566, 744, 688};
constexpr QRect kAuthorLink{272, 107, 152, 16};

// The window's title is blank, so assistive technology needs the window's name as well.
constexpr std::array kAccessibleTexts{
    platform::qt::AccessibleText{"超文本浏览框1", "歌曲播放器", "网站上这首歌曲的播放器"},
    platform::qt::AccessibleText{"标签1", "作者主页", "在浏览器中打开作者的主页"},
};

// A label that acts as a link over its whole area, as the layout's link label does.
class LinkLabel : public QLabel {
public:
    LinkLabel(QWidget* parent, std::string target) : QLabel(parent), m_target(std::move(target))
    {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QString::fromStdString(m_target));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            platform::qt::openUrl(m_target);  // whatever the browser does, nothing is reported
        QLabel::mousePressEvent(event);
    }

private:
    std::string m_target;  // UTF-8
};

bool isWebAddress(const QUrl& address)
{
    const QString scheme = address.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The song's page as the view shows it: it goes only to http and https addresses. Any other
// scheme a page links to (file:, ftp:, an application's own) is not opened, neither inside
// the view nor on the desktop; windows a page asks for are not made (createWindow stays null).
class SongPage : public QWebEnginePage {
public:
    explicit SongPage(QObject* parent) : QWebEnginePage(parent)
    {
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    }

protected:
    bool acceptNavigationRequest(const QUrl& address, NavigationType, bool) override { return isWebAddress(address); }
};

}  // namespace

QUrl songPageAddress(const std::string& songKey, int listMode)
{
    return QUrl(platform::qt::fromLocal(catalogue::listedSongPageAddress(songKey, listMode)));
}

void prepareBrowserEnvironment()
{
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

PlayerWindow::PlayerWindow(QWidget* parent, const std::string& songKey, int listMode)
    : QDialog(parent), m_address(songPageAddress(songKey, listMode))
{
    prepareBrowserEnvironment();
    buildLayout();
    m_browser->setUrl(m_address);
}

void PlayerWindow::buildLayout()
{
    // The window has no title text; an empty title would make Qt show the program's name.
    setWindowTitle(QStringLiteral(" "));
    setGeometry(kWindowClient);
    setFixedSize(kWindowClient.size());

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("外形框1"));
    m_frame->setGeometry(kClipFrame);

    // A child widget is clipped to its parent, so the frame cuts the page down to the player.
    m_browser = new QWebEngineView(m_frame);
    m_browser->setPage(new SongPage(m_browser));
    m_browser->setObjectName(QStringLiteral("超文本浏览框1"));
    m_browser->setGeometry(kBrowserInFrame);

    m_authorLink = new LinkLabel(this, platform::config::authorUrl());
    m_authorLink->setObjectName(QStringLiteral("标签1"));
    m_authorLink->setGeometry(kAuthorLink);
    m_authorLink->setText(QString::fromStdString(platform::config::authorLabel()));

    setAccessibleName(QStringLiteral("播放歌曲"));
    setAccessibleDescription(QStringLiteral("播放列表中选中的歌曲"));
    platform::qt::describeControls(*this, kAccessibleTexts);
}

void openPlayerWindow(QWidget* parent, const std::string& songKey, int listMode)
{
    PlayerWindow window(parent, songKey, listMode);
    window.exec();
}

}  // namespace tb::player

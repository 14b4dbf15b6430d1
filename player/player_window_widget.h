#pragma once
// The player window's widget, reachable by tests: it shows the song's page from the
// catalogue host in a browser clipped by a small frame, so only the site's player shows.

#include <QDialog>
#include <QUrl>
#include <string>

class QFrame;
class QLabel;
class QWebEngineView;

namespace tb::player {

// "http://" + catalogue host + ("/up/" for listMode 1, "/p/" otherwise) + key; key is local text.
QUrl songPageAddress(const std::string& songKey, int listMode);

// Chromium's sandbox cannot start as root: switch it off then, and only then. Must run
// before the first browser view is created.
void prepareBrowserEnvironment();

class PlayerWindow : public QDialog {
    Q_OBJECT
public:
    PlayerWindow(QWidget* parent, const std::string& songKey, int listMode);

    // The address the browser was sent to when the window was built.
    QUrl address() const { return m_address; }
    QFrame* clipFrame() const { return m_frame; }
    QWebEngineView* browser() const { return m_browser; }

private:
    void buildLayout();

    QUrl m_address;
    QFrame* m_frame = nullptr;
    QWebEngineView* m_browser = nullptr;
    QLabel* m_authorLink = nullptr;
};

}  // namespace tb::player

#pragma once
// What the tools that photograph the program's windows set up before they run it: a private
// home folder (the queue's database and the settings), the fixture site's demo pages as the
// music site and its file host, and a fresh working folder.

#include <QDir>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "support/fixture_site.h"
#include "support/private_home.h"

namespace tb::test_support {

class DemoStage {
public:
    DemoStage() : m_site({"--demo"})
    {
        if (!m_site.started())
            return;
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        ::setenv("TUNEBASKET_FILE_HOST", m_site.hostPort().c_str(), 1);
        QDir::setCurrent(m_directory.path());
    }

    bool ready() const { return m_site.started(); }
    FixtureSite& site() { return m_site; }

private:
    const PrivateHome m_home;
    FixtureSite m_site;
    QTemporaryDir m_directory;
};

// The picture's path from the command line, made absolute before the stage moves the working
// folder; nothing, after saying how the tool is used, when none was given.
inline std::optional<QString> pictureArgument(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return std::nullopt;
    }
    return QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
}

// The window with its frame, as the screen shows it.
inline bool saveFramedPicture(QWidget* window, const QString& output)
{
    const QRect frame = window->frameGeometry();
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(output);
}

}  // namespace tb::test_support

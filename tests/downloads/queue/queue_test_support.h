#pragma once
// What the queue's window tests share beside tests/support/user_input.h.

#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <string>

#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::downloads::queue {

// The path a song's file is asked for under TUNEBASKET_FILE_SUFFIX=tunebasket.demo.m4a, written
// out here rather than taken from the program: the song folder, every UTF-8 byte of the name
// percent-encoded, the fixed tail. The fixture serves any path under the folder, so only a
// request line in its log with this path shows the name and its encoding were right.
inline std::string songRequestPath(const QString& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string path = "/2016/jy/ok1/XII/";
    for (const char byte : name.toUtf8()) {
        const auto value = static_cast<unsigned char>(byte);
        path += {'%', kHex[value >> 4], kHex[value & 15]};
    }
    return path + "tunebasket.demo.m4a";
}

// Song files come from the fixture site, and the queue starts with no stored queue.
inline void queueFromSiteAfresh(const test_support::FixtureSite& site)
{
    ::setenv("TUNEBASKET_FILE_HOST", site.hostPort().c_str(), 1);
    ::setenv("TUNEBASKET_FILE_SUFFIX", "tunebasket.demo.m4a", 1);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

// Once a modal message box is on screen, records its text and clicks its button of that
// kind through the window system. Arm before the action that opens the box.
inline void whenAskedAnswer(QMessageBox::StandardButton answer, QString* text = nullptr)
{
    test_support::whenFound([] { return test_support::exposed(qobject_cast<QMessageBox*>(test_support::activeModalWidget())); },
                            [answer, text](QWidget& widget) {
                                auto& box = static_cast<QMessageBox&>(widget);
                                if (text)
                                    *text = box.text();
                                test_support::clickThroughWindow(box.button(answer));
                            });
}

}  // namespace tb::downloads::queue

#pragma once
// What the queue's window tests share beside tests/support/user_input.h.

#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <string>

#include "song_request_path.h"
#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::downloads::queue {

// Song files come from the fixture site, and the queue starts with no stored queue.
inline void queueFromSiteAfresh(const test_support::FixtureSite& site)
{
    ::setenv("TUNEBASKET_FILE_HOST", site.hostPort().c_str(), 1);
    ::setenv("TUNEBASKET_FILE_SUFFIX", kSongFileSuffix, 1);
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

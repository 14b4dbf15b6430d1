#pragma once
// The queue's settings, kept with QSettings in the user's configuration folder, and where its
// database lives.

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace tb::downloads::queue {

inline constexpr int kDefaultMaxRunning = 3;
inline constexpr int kMostRunning = 10;
// The 限速 box's largest value, 999999 KB/秒.
inline constexpr qint64 kMostDownloadLimit = qint64{999999} * 1024;

// The folder songs are saved into: the one chosen last, else the music folder + "/Tunebasket".
// A stored folder that is relative (it would depend on where the program was started) or
// longer than kMostPathBytes is not used.
QString downloadFolder();
void setDownloadFolder(const QString& folder);

// How many tasks run at once (1..kMostRunning), kDefaultMaxRunning until changed or when the
// settings file holds anything else.
int maxRunning();
void setMaxRunning(int count);

// The most bytes per second all downloads together receive (限速), 0 for no limit until
// changed: the engine's process-wide limit (setBandwidthLimit). A stored value outside 0 to
// kMostDownloadLimit counts as no limit.
qint64 downloadLimit();
void setDownloadLimit(qint64 bytesPerSecond);

// Whether a finished song gets its title, artist, date, page and uploader written into the
// file (on until turned off, or when the settings file holds neither true nor false).
bool tagsOnCompletion();
void setTagsOnCompletion(bool on);

// The template that places queued songs in the folder (文件名格式, see name_template.h);
// kDefaultNameTemplate until changed. What the file holds comes back cut just past
// kMostTemplateBytes, so that a longer one is still seen as too long.
QString nameTemplate();
void setNameTemplate(const QString& nameTemplate);

// The queue window as the user left it, under "queueWindow/". Only values of the right kind
// come back (a position that is a point, widths that are numbers); whether they fit this
// table and the screens is the window's to judge (see queue_window_memory.h).
struct WindowLayout {
    std::optional<QPoint> position;  // the frame's top left corner
    std::optional<QSize> size;       // the inside, without the frame
    bool maximized = false;
    QList<int> columnWidths;  // by column; empty when none were stored or one is not a number
    QList<int> columnOrder;   // the columns as shown, left to right; empty likewise
};
WindowLayout queueWindowLayout();
// Leaves what the layout has not as it was: the place of a maximised window, the columns of
// a table whose model has gone.
void setQueueWindowLayout(const WindowLayout& layout);

// The queue's SQLite file under the application's data folder.
QString queueDatabasePath();

}  // namespace tb::downloads::queue

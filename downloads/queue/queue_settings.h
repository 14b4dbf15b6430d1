#pragma once
// The queue's settings, kept with QSettings in the user's configuration folder, and where its
// database lives.

#include <QString>

namespace tb::downloads::queue {

inline constexpr int kDefaultMaxRunning = 3;
inline constexpr int kMostRunning = 10;

// The folder songs are saved into: the one chosen last, else the music folder + "/Tunebasket".
QString downloadFolder();
void setDownloadFolder(const QString& folder);

// How many tasks run at once (1..kMostRunning), kDefaultMaxRunning until changed.
int maxRunning();
void setMaxRunning(int count);

// Whether a finished song gets its title, artist, date, page and uploader written into the
// file (on until turned off).
bool tagsOnCompletion();
void setTagsOnCompletion(bool on);

// The template that places queued songs in the folder (文件名格式, see name_template.h);
// kDefaultNameTemplate until changed.
QString nameTemplate();
void setNameTemplate(const QString& nameTemplate);

// The queue's SQLite file under the application's data folder.
QString queueDatabasePath();

}  // namespace tb::downloads::queue

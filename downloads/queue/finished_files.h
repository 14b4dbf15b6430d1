#pragma once
// Songs the queue finished in an earlier run without the database hearing of it: the program
// was killed between the engine placing the file and the "finished" save, or the disk under
// the database was full. At the next start such a task must count as finished, or it would
// be fetched again into a numbered copy. Disk thread only.

#include <QString>
#include <optional>

#include "downloads/queue/queue_task.h"

namespace tb::downloads::queue {

// Inode, size and modification time of the regular file at path; unknown when there is none.
FileIdentity identityOf(const QString& path);

// The file under the unfinished task's final name when it is this task's complete song:
// - the identity stored when the task finished matches it, or, with none stored,
// - no partial file lies beside it (a record whose partial file is gone is what a kill right
//   after the placing leaves), and its size is the total stored for the task; with no total
//   stored (every save since the start failed) nothing of the engine's may lie beside it.
// The name was free when the queue chose it and nothing but this task's engine writes a file
// under it, so a file there that passes is the song.
std::optional<FileIdentity> finishedOnDisk(const QueueTask& task);

}  // namespace tb::downloads::queue

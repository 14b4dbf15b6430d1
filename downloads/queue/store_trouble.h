#pragma once
// Why the queue's database could not be used just now, told apart by SQLite's result codes:
// a database another program holds is busy, not damaged, and a full disk is neither.

#include <QString>

class QSqlError;

namespace tb::downloads::queue {

enum class StoreTrouble {
    None,
    Busy,      // another program holds the database (SQLITE_BUSY, SQLITE_LOCKED)
    DiskFull,  // the disk is full or would not write (SQLITE_FULL, SQLITE_IOERR)
    Damaged,   // SQLITE_CORRUPT, SQLITE_NOTADB: only a check of the whole file decides
    Failed,    // anything else
};

StoreTrouble troubleOf(const QSqlError& error);

// The box shown the first time the queue cannot be saved: what happened and what the program
// does about it. detail: the database's own words.
QString troubleMessage(StoreTrouble trouble, const QString& detail);
// The queue window's status line while saves fail; empty when all is saved.
QString troubleStatus(StoreTrouble trouble);

}  // namespace tb::downloads::queue

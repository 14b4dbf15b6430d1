#pragma once
// The tasks' states as a queue database holds them, read the way another program would: a
// read-only connection of its own that waits at most busyTimeoutMs for a writer.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <vector>

#include "downloads/queue/queue_task.h"

namespace tb::downloads::queue {

inline std::vector<TaskState> storedStates(const QString& databasePath, int busyTimeoutMs)
{
    const QString connection = QStringLiteral("outside");
    std::vector<TaskState> states;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT state FROM tasks ORDER BY position"));
            while (query.next())
                states.push_back(static_cast<TaskState>(query.value(0).toInt()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return states;
}

}  // namespace tb::downloads::queue

#pragma once
// Reading a program's SQLite database from outside it, as another program would: a
// connection of its own, opened and closed around one statement.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace tb::test_support {

// The first column of the statement's first row; invalid when the file cannot be read or the
// statement gives no row.
inline QVariant valueOutside(const QString& databasePath, const QString& statement)
{
    const QString connection = QStringLiteral("outside");
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next())
                value = query.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return value;
}

}  // namespace tb::test_support

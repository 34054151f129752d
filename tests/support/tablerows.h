#pragma once

#include "db/dbconnection.h"

#include <QList>
#include <QStringList>

// A statement's result as another program (a backup, the statistics) reads a
// database file: rows of cell texts, NULL as empty text.
inline QList<QStringList> tableRows(const QString& path, const QString& sql)
{
    DbConnection db(path);
    db.exec(sql);
    QList<QStringList> rows;
    for (int r = 0; r < db.rows(); ++r) {
        QStringList row;
        for (int c = 0; c < db.columns(); ++c)
            row << db.cell(r, c);
        rows << row;
    }
    return rows;
}

// The same of data.db in the working directory, where the console keeps it.
inline QList<QStringList> rowsOf(const QString& sql)
{
    return tableRows(QStringLiteral("data.db"), sql);
}

#pragma once

#include "db/dbconnection.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// One page of an index overwritten, as a worn card or a torn write leaves it.
// The file must not be open elsewhere. False when the index is not there.
inline bool damageIndexPage(const QString& path, const char* index)
{
    int page = 0;
    int pageSize = 0;
    {
        DbConnection db(path);
        db.exec(QStringLiteral("PRAGMA page_size"));
        pageSize = db.cell(0, 0).toInt();
        db.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?1"), {QString::fromLatin1(index)});
        page = db.cell(0, 0).toInt();
    }
    QFile file(path);
    if (page <= 1 || pageSize <= 0 || !file.open(QIODevice::ReadWrite) || !file.seek(qint64(page - 1) * pageSize))
        return false;
    return file.write(QByteArray(pageSize, char(0xA5))) == pageSize;
}

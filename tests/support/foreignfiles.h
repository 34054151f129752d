#pragma once

#include "device/m42datapacket.h"
#include "recipes/receiptfile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <memory>

// What other programs do with the console's files: SQLite's defaults,
// triggers, journals and all.

// Runs sql (any number of statements) on the file at path as another program
// would; false, with SQLite's message as a warning, when it fails.
inline bool foreignExec(const QString& path, const QString& sql)
{
    sqlite3* raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    const int opened = sqlite3_open(name.constData(), &raw);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    const bool ok = opened == SQLITE_OK
                    && sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        qWarning("%s", sqlite3_errmsg(db.get()));
    return ok;
}

// The file's bytes, hashed as they are read (a file may be tens of MB);
// empty when it cannot be read.
inline QByteArray fingerprint(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result();
}

// Everything beside the recipe that SQLite or a rewrite would have made
// (journals, logs, a new file not yet renamed).
inline QStringList companions(const QString& path)
{
    QStringList found;
    for (const char* suffix : { "-journal", "-wal", "-shm", ReceiptFile::NewSuffix }) {
        if (QFile::exists(path + QLatin1String(suffix)))
            found << QLatin1String(suffix);
    }
    return found;
}

using ForeignDb = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// The file opened by another program to make one change: only the change
// itself runs, as a trigger in the file may loop. Null when it cannot be.
inline ForeignDb openWithoutTriggers(const QString& path)
{
    sqlite3* raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    const int opened = sqlite3_open(name.constData(), &raw);
    ForeignDb db(raw, &sqlite3_close);
    if (opened != SQLITE_OK || sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) != SQLITE_OK)
        return ForeignDb(nullptr, &sqlite3_close);
    return db;
}

// Leaves beside path the journal a crash in the middle of change would leave:
// made on a copy of path (first changed by before, when given) and copied in
// as path + "-journal". Another program opening path rolls it in: path then
// holds the copy's pages as they were before change.
inline bool placeHotJournal(const QString& path, const QString& before, const QString& change)
{
    const QString copy = path + QStringLiteral(".copy");
    const QString journal = copy + QStringLiteral("-journal");
    QFile::remove(copy);
    QFile::remove(journal);
    if (!QFile::copy(path, copy) || (!before.isEmpty() && !foreignExec(copy, before)))
        return false;
    ForeignDb db = openWithoutTriggers(copy);
    bool ok = db != nullptr;
    const QByteArray sql = QByteArrayLiteral("PRAGMA synchronous=OFF; BEGIN; ") + change.toUtf8();
    ok = ok && sqlite3_exec(db.get(), sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const QString beside = path + QStringLiteral("-journal");
    QFile::remove(beside);
    ok = ok && QFile::copy(journal, beside);
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    db.reset();
    QFile::remove(copy);
    return ok;
}

// Leaves beside path the write-ahead log of a copy of path switched to one and
// changed by change, as a program that still had it open leaves it: another
// program opening path reads the log's pages in place of the file's.
inline bool placeLog(const QString& path, const QString& change)
{
    const QString copy = path + QStringLiteral(".copy");
    QFile::remove(copy);
    if (!QFile::copy(path, copy))
        return false;
    ForeignDb db = openWithoutTriggers(copy);
    bool ok = db != nullptr;
    const QByteArray sql = QByteArrayLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; ")
                           + change.toUtf8();
    ok = ok && sqlite3_exec(db.get(), sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const QString beside = path + QStringLiteral("-wal");
    QFile::remove(beside);
    ok = ok && QFile::copy(copy + QStringLiteral("-wal"), beside);
    db.reset();
    QFile::remove(copy);
    return ok;
}

// A tolerance frame as a recipe stores it, made by the console's own encoder.
inline ReceiptFile::Frame toleranceFrame(quint8 doser, quint8 code, double value, quint8 decimals)
{
    M42DataPacket packet;
    packet.deviceId = doser;
    packet.code = code;
    packet.setValue(value, decimals);
    ReceiptFile::Frame frame{};
    packet.toWire(frame.data());
    return frame;
}

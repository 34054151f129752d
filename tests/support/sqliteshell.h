#pragma once

#include <QProcess>
#include <QString>
#include <QtTest>

// What someone with a sqlite3 shell does to a file behind the console.
namespace SqliteShell {

inline void run(const QString& file, const QString& sql)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {file, sql});
    QVERIFY(sqlite.waitForFinished());
    QCOMPARE(sqlite.exitCode(), 0);
}

} // namespace SqliteShell

#pragma once

#include "mosquittoserver.h"
#include "postgresserver.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The plant's side of a line: a broker set up as docs/several-lines.md says,
// PostgreSQL, and the built m42collect between them, each stopped and started
// as the test says.
class PlantSide
{
public:
    // keepLog: the collector's log is kept for output(); else it goes to the test's stderr.
    PlantSide(const QString& site, const QString& line, bool keepLog = false);
    ~PlantSide();
    PlantSide(const PlantSide&) = delete;
    PlantSide& operator=(const PlantSide&) = delete;

    bool start();
    bool startCollector();
    void killCollector();
    // One column of a query, rows joined by '\n'.
    QString sql(const QString& query) const;
    // What the collector has logged so far (keepLog only).
    QString output();

    MosquittoServer broker;
    PostgresServer database;

private:
    QString configPath() const;

    const QString siteName;
    const bool keepLog;
    QTemporaryDir dir;
    QProcess collector;
    QString log;
};

#pragma once

#include <QDateTime>
#include <QString>

// The date and time the batch record's rows carry, from one reading of the
// clock: read apart, a row written at midnight would carry the old date and
// the new time.
struct RecordStamp
{
    QString date;
    QString time;

    static RecordStamp now()
    {
        const QDateTime read = QDateTime::currentDateTime();
        return {read.toString(QStringLiteral("dd.MM.yyyy")), read.toString(QStringLiteral("hh:mm"))};
    }
};

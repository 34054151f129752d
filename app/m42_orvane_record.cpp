// The batch record when data.db refuses writes (a full disk, a read-only file
// or directory, another program holding it). The counting goes on in memory
// and every write waits to be made later; the operator is told at once, and
// again when the record is complete, since a console that quietly stops
// recording production would report a failure as success.
#include "m42_orvane.h"

#include "core/trace.h"
#include "input/messageboxes.h"

#include <QMessageBox>
#include <QPushButton>

#include <sqlite3.h>

QString M42_Orvane::recordFailureText(int code)
{
    switch (code & 0xFF) {
    case SQLITE_FULL:
        return QStringLiteral("диск заполнен");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("база занята другой программой");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return QStringLiteral("нет права записи в файл или папку");
    default:
        return QStringLiteral("ошибка записи на диск");
    }
}

void M42_Orvane::showRecordBox(const QString& text)
{
    if (!recordBox)
        recordBox = MessageBoxes::notice(this, messageTitle());
    recordBox->setText(text);
    recordBox->show();
    recordBox->raise();
}

void M42_Orvane::recordFailed(int code, const QString& message)
{
    trace(QStringLiteral("\nbatch record is not written to data.db: %1\n").arg(message));
    showRecordBox(QStringLiteral("Данные задания не записываются в базу data.db: %1.\n"
                                 "Вес продолжает учитываться и будет записан, как только запись станет возможна. "
                                 "Не закрывайте программу.")
                      .arg(recordFailureText(code)));
}

void M42_Orvane::recordCaughtUp()
{
    trace("\nbatch record written to data.db again\n");
    showRecordBox(QStringLiteral("Запись в базу data.db восстановлена, все данные задания записаны."));
}

// Leaving now loses what only memory holds: one last try, then the operator decides.
bool M42_Orvane::mayCloseWithUnwrittenRecord()
{
    if (record->retry())
        return true;
    return ask(QStringLiteral("Данные задания не записаны в базу data.db: %1.\n"
                              "При выходе они будут потеряны. Выйти?")
                   .arg(recordFailureText(record->lastFailure())));
}

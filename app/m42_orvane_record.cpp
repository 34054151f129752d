// The batch record when data.db refuses writes (a full disk, a read-only file
// or directory, another program holding it). The counting goes on in memory
// and every write waits to be made later; the operator is told at once, and
// again when the record is complete, since a console that quietly stops
// recording production would report a failure as success.
#include "m42_orvane.h"

#include "core/trace.h"
#include "db/failuretext.h"
#include "input/messageboxes.h"

#include <QMessageBox>
#include <QPushButton>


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
    recordWaitingSince.start();
    trace(QStringLiteral("\nbatch record is not written to data.db: %1\n").arg(message));
    journalRecordFailure(QStringLiteral("Запись в базу data.db задержана: %1").arg(FailureText::reason(code)));
    showRecordBox(QStringLiteral("Данные задания не записываются в базу data.db: %1.\n"
                                 "Вес продолжает учитываться и будет записан, как только запись станет возможна. "
                                 "Не закрывайте программу.")
                      .arg(FailureText::reason(code)));
}

// Told by the record in the middle of a write: journaled once that write is
// settled, after it, and made when the file takes writes again.
void M42_Orvane::journalRecordFailure(const QString& text)
{
    QTimer::singleShot(0, this, [this, text] { journal(ProductionRecords::EventKind::RecordFailed, 0, text); });
}

void M42_Orvane::recordCaughtUp()
{
    recordWaitingSince.invalidate();
    trace("\nbatch record written to data.db again\n");
    showRecordBox(QStringLiteral("Запись в базу data.db восстановлена, все данные задания записаны."));
}

void M42_Orvane::recordLost(int code, const QString& message)
{
    trace(QStringLiteral("\nbatch record write refused by data.db: %1\n").arg(message));
    journalRecordFailure(QStringLiteral("Запись в базу data.db не выполнена: %1").arg(FailureText::reason(code)));
    showRecordBox(QStringLiteral("Запись в базу data.db не выполнена: %1.\n"
                                 "Вес учтён на экране, но в базе его нет. Сообщите наладчику, "
                                 "не начинайте новое задание до проверки базы.")
                      .arg(FailureText::reason(code)));
}

// Waiting writes are safe only while the side file holds them; without it, or
// after a long spell, no new dose is begun until the operator decides.
bool M42_Orvane::mustHoldForRecord() const
{
    return !record->isDurable() || (recordWaitingSince.isValid() && recordWaitingSince.elapsed() >= RecordHoldMs);
}

void M42_Orvane::holdForRecord()
{
    if (!workStarted && !workContinued)
        return;
    trace("\nbatch held: its record cannot be written\n");
    // The doses in the hoppers are finished and counted; no new one is begun.
    haltButch(true);
    showRecordBox(QStringLiteral("Данные задания долго не записываются в базу data.db: %1.\n"
                                 "Задание приостановлено, учтённый вес сохранён в памяти программы. "
                                 "Устраните причину (место на диске, доступ к файлу), затем нажмите «Продолжить». "
                                 "Не закрывайте программу.")
                      .arg(FailureText::reason(record->lastFailure())));
}

// A unit, number format or capacity the doser reports mid-part that differs
// from what the part started with: the record keeps the part's own, the
// batch stops.
void M42_Orvane::formatRefused(int number, const QString& what, const QString& before, const QString& now)
{
    trace(QStringLiteral("device %1 format report refused during a batch: %2 %3, was %4\n")
              .arg(number)
              .arg(what, now, before));
    if (workStarted || workContinued)
        stopButtonActions();
    showRecordBox(QStringLiteral("Дозатор %1 сообщил другой формат веса, чем в начале задания (%2: %3, было %4).\n"
                                 "Задание остановлено, учтённый вес не изменён. Проверьте настройку дозатора "
                                 "и нажмите «Продолжить».")
                      .arg(number)
                      .arg(what, now, before));
}

// The net weight stays implausible: the discharge cannot be counted yet.
void M42_Orvane::dischargeUnclear(int number)
{
    trace(QStringLiteral("device %1 net weight implausible: discharge not resolved\n").arg(number));
    if (workStarted || workContinued)
        stopButtonActions();
    showRecordBox(QStringLiteral("Дозатор %1 сообщает неправдоподобный вес, разгрузку не удаётся учесть.\n"
                                 "Задание остановлено. Проверьте дозатор и связь с ним, затем нажмите «Продолжить».")
                      .arg(number));
}

// Leaving now loses what only memory holds: one last try, then the operator decides.
bool M42_Orvane::mayCloseWithUnwrittenRecord()
{
    if (record->retry())
        return true;
    return ask(QStringLiteral("Данные задания не записаны в базу data.db: %1.\n"
                              "При выходе они будут потеряны. Выйти?")
                   .arg(FailureText::reason(record->lastFailure())));
}

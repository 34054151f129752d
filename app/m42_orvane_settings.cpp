// Audited changes made at the window: the settings file's values, the
// dialogs' changes of recipes, products and doser parameters.
#include "app/m42_orvane.h"

#include "line/auditedsettings.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "ui_m42_orvane.h"
#include "windows/m42settings.h"
#include "windows/product.h"
#include "windows/rs232settings.h"

// Callers read a missing value as a stop and an empty string as a change that needs no reason, so
// the two must stay distinct.
std::optional<QString> M42_Orvane::askedReason(AuditAction action, const QString& what)
{
    // With nobody to sign in the console works as it always has.
    if (!people->isRequired())
        return QString();
    return reason(action, what);
}

bool M42_Orvane::changeSetting(const QString& key, const QString& value, const QString& what)
{
    // An unchanged value leaves before the rights check, so nobody is asked for a reason and
    // nothing is written.
    if (settingsTrail->value(key) == value)
        return true;
    // A key that AuditedSettings does not list still needs a right: it is checked as
    // SettingOutside.
    const std::optional<AuditedSettings::Setting> setting = AuditedSettings::find(key);
    const AuditAction action = setting ? setting->action : AuditAction::SettingOutside;
    if (!mayDo(action))
        return false;
    const std::optional<QString> why = askedReason(action, QStringLiteral("%1: %2").arg(what, value));
    if (!why)
        return false;
    if (settingsTrail->change(key, value, *why) == AuditedSettings::Outcome::Failed) {
        refusal(QStringLiteral("Настройка «%1» не сохранена: запись в data.db или в %2 не удалась.")
                    .arg(what, ConsoleSettings::fileName()));
        return false;
    }
    return true;
}

// Rights come first, then the reason, then the row, so nobody is asked to explain a change they
// may not make. The row is only built here; recording it is left to the caller.
std::optional<AuditEntry> M42_Orvane::auditRow(const AuditedChange& change)
{
    if (!mayDo(change.action))
        return std::nullopt;
    QString why;
    // The need for a reason can depend on a batch running. Where none is needed, the row is made
    // with an empty one.
    if (AuditActions::needsReason(change.action, batch->isRunning())) {
        const QString what = change.field.isEmpty() ? change.object
                                                    : QStringLiteral("%1, %2").arg(change.object, change.field);
        const std::optional<QString> given = askedReason(change.action, what);
        if (!given)
            return std::nullopt;
        why = *given;
    }
    AuditEntry row = people->entry(change.action, change.object, change.field, change.oldValue, change.newValue, why);
    // The authorisation is for this one change, made or refused by the file.
    people->endAuthorisation();
    return row;
}

bool M42_Orvane::auditedChange(const AuditedChange& change)
{
    const std::optional<AuditEntry> row = auditRow(change);
    if (!row)
        return false;
    // The row goes to the record before the change is allowed, so a Failed outcome stops the
    // change itself. Any other outcome lets it go ahead.
    if (record->audit(*row) == RecordQueue::Outcome::Failed) {
        refusal(QStringLiteral("Изменение не сделано: data.db не принимает запись журнала изменений."));
        return false;
    }
    return true;
}

void M42_Orvane::connectAuditGates()
{
    rs232->setChoiceGate([this](rs232Settings::Choice choice, const QString& value) {
        return choice == rs232Settings::Choice::Port
                   ? changeSetting(QStringLiteral("line/port"), value, QStringLiteral("Порт"))
                   : changeSetting(QStringLiteral("line/rate"), value, QStringLiteral("Скорость"));
    });
    const AuditGate outside = [this](const AuditedChange& change) { return auditedChange(change); };
    m42->setChangeGate(outside);
    ui->receiptButton->receiptDialog()->setChangeGate(outside);
    // Unlike the gates above, this one returns the row unrecorded, so the product window receives
    // the entry itself.
    productWindow->setChangeGate([this](const AuditedChange& change) { return auditRow(change); });
}

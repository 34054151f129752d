// The settings file's audited values changed at the window.
#include "app/m42_orvane.h"

#include "line/auditedsettings.h"
#include "line/signinsession.h"

std::optional<QString> M42_Orvane::askedReason(AuditAction action, const QString& what)
{
    // With nobody to sign in the console works as it always has.
    if (!people->isRequired())
        return QString();
    return reason(action, what);
}

bool M42_Orvane::changeSetting(const QString& key, const QString& value, const QString& what)
{
    if (settingsTrail->value(key) == value)
        return true;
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

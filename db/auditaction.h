#pragma once

#include "db/role.h"

#include <QString>
#include <QStringList>

#include <optional>

// Everything the audit trail records, with the least role that may do it.
// The keys are stored in data.db and sent to the plant: never rename one.
enum class AuditAction {
    // Anyone, and the console itself
    SignIn, SignOut, SignInFailed, LockedOut, AutoSignOut, PinChanged, SettingOutside,
    // Оператор
    SwitchDoser, BatchStart, BatchStop, BatchPause, BatchContinue, PrepareDosers, LoadRecipe, EnterLots,
    AcknowledgeAlarm, AcknowledgeNotice, ViewRecords, PrintReport,
    // Технолог
    TaskWeight, Tolerance, SaveRecipe, RenameRecipe, DeleteRecipe, RecipeDescription, ProductAdd, ProductDelete,
    // Мастер
    CloseUnfinished, DoserParameters, SignReport, Authorise, DosingSettings,
    // Администратор
    UserAdd, UserChange, PortSettings, PaceSettings, PlantSettings, BackupSettings, RecordSettings,
};

namespace AuditActions {

QString key(AuditAction action);
std::optional<AuditAction> fromKey(const QString& key);
// For people: "Пуск задания", "Вход", ...
QString title(AuditAction action);
// The title of a stored key; the key itself when no action has it.
QString titleOfKey(const QString& key);
// The least role that may do it.
Role neededRole(AuditAction action);
// Whether the change must say why. duringBatch: a batch is under way.
bool needsReason(AuditAction action, bool duringBatch);
// Every action, in the order above: for the trail's filter.
QList<AuditAction> all();

// The short list a reason is chosen from; free text may follow.
QStringList reasons();
// The meanings a report is signed with, in the order they come.
QStringList signatureMeanings();

} // namespace AuditActions

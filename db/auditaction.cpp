/*
 * Holds what the program knows about each audited action: a text key, a Russian title and the role
 * it needs. One table feeds the lookups in both directions, from action to key, title or role and
 * from key back to action, and also the list of all actions. Whether a reason is needed is decided
 * apart from the table, in needsReason(). Nothing here checks a user or writes a record; the
 * functions only answer questions.
 */
#include "db/auditaction.h"

#include <iterator>

namespace {

// The texts are plain char pointers to literals, so the table owns nothing. They are decoded on
// the way out: key as Latin-1, title as UTF-8, because the titles are Cyrillic.
struct ActionInfo
{
    AuditAction action;
    const char* key;
    const char* title;
    Role role;
};

// The order of the rows matters twice: all() returns the actions in it, and the first row is what
// info() falls back on. Keys must be unique, since fromKey() stops at the first match. After a key
// is changed here, text holding the old one is no longer recognised.
const ActionInfo Actions[] = {
    {AuditAction::SignIn, "signIn", "Вход", Role::Operator},
    {AuditAction::SignOut, "signOut", "Выход", Role::Operator},
    {AuditAction::SignInFailed, "signInFailed", "Неудачный вход", Role::Operator},
    {AuditAction::LockedOut, "lockedOut", "Вход заблокирован", Role::Operator},
    {AuditAction::AutoSignOut, "autoSignOut", "Автоматический выход", Role::Operator},
    {AuditAction::PinChanged, "pinChanged", "Смена PIN", Role::Operator},
    {AuditAction::SettingOutside, "settingOutside", "Изменено вне программы", Role::Operator},
    {AuditAction::SwitchDoser, "switchDoser", "Включение дозатора", Role::Operator},
    {AuditAction::BatchStart, "batchStart", "Пуск задания", Role::Operator},
    {AuditAction::BatchStop, "batchStop", "Стоп задания", Role::Operator},
    {AuditAction::BatchPause, "batchPause", "Пауза", Role::Operator},
    {AuditAction::BatchContinue, "batchContinue", "Продолжение", Role::Operator},
    {AuditAction::PrepareDosers, "prepareDosers", "Подготовка дозаторов", Role::Operator},
    {AuditAction::LoadRecipe, "loadRecipe", "Загрузка рецепта", Role::Operator},
    {AuditAction::EnterLots, "enterLots", "Ввод партий", Role::Operator},
    {AuditAction::AcknowledgeAlarm, "acknowledgeAlarm", "Квитирование аварии", Role::Operator},
    {AuditAction::AcknowledgeNotice, "acknowledgeNotice", "Квитирование сообщения", Role::Operator},
    {AuditAction::ViewRecords, "viewRecords", "Просмотр записей", Role::Operator},
    {AuditAction::PrintReport, "printReport", "Печать отчёта", Role::Operator},
    {AuditAction::TaskWeight, "taskWeight", "Вес задания", Role::Technologist},
    {AuditAction::Tolerance, "tolerance", "Допуск", Role::Technologist},
    {AuditAction::SaveRecipe, "saveRecipe", "Сохранение рецепта", Role::Technologist},
    {AuditAction::RenameRecipe, "renameRecipe", "Переименование рецепта", Role::Technologist},
    {AuditAction::DeleteRecipe, "deleteRecipe", "Удаление рецепта", Role::Technologist},
    {AuditAction::RecipeDescription, "recipeDescription", "Описание рецепта", Role::Technologist},
    {AuditAction::ProductAdd, "productAdd", "Добавление продукта", Role::Technologist},
    {AuditAction::ProductDelete, "productDelete", "Удаление продукта", Role::Technologist},
    {AuditAction::CloseUnfinished, "closeUnfinished", "Закрытие незавершённого задания", Role::Supervisor},
    {AuditAction::DoserParameters, "doserParameters", "Параметры дозатора", Role::Supervisor},
    {AuditAction::SignReport, "signReport", "Подпись отчёта", Role::Supervisor},
    {AuditAction::Authorise, "authorise", "Разрешение мастера", Role::Supervisor},
    {AuditAction::DosingSettings, "dosingSettings", "Поправка доз", Role::Supervisor},
    {AuditAction::UserAdd, "userAdd", "Новый пользователь", Role::Administrator},
    {AuditAction::UserChange, "userChange", "Изменение пользователя", Role::Administrator},
    {AuditAction::PortSettings, "portSettings", "Порт и скорость", Role::Administrator},
    {AuditAction::PaceSettings, "paceSettings", "Темп опроса", Role::Administrator},
    {AuditAction::PlantSettings, "plantSettings", "Настройки завода", Role::Administrator},
    {AuditAction::BackupSettings, "backupSettings", "Настройки копий", Role::Administrator},
    {AuditAction::RecordSettings, "recordSettings", "Настройки записей", Role::Administrator},
};

const ActionInfo& info(AuditAction action)
{
    for (const ActionInfo& i : Actions) {
        if (i.action == action)
            return i;
    }
    // Reached only by an action with no row, which then gets the key, title and Operator role of
    // SignIn. A new action therefore needs its row together with its enumerator, above all when it
    // calls for a higher role.
    return Actions[0];
}

} // namespace

namespace AuditActions {

QString key(AuditAction action)
{
    return QString::fromLatin1(info(action).key);
}

std::optional<AuditAction> fromKey(const QString& key)
{
    for (const ActionInfo& i : Actions) {
        // The comparison is exact and minds the case: "signIn" is found, "signin" gives nullopt.
        if (key == QLatin1String(i.key))
            return i.action;
    }
    return std::nullopt;
}

QString title(AuditAction action)
{
    return QString::fromUtf8(info(action).title);
}

QString titleOfKey(const QString& key)
{
    const std::optional<AuditAction> action = fromKey(key);
    // An unknown key is shown as it is, so an entry whose action is not in the table still reads
    // as something.
    return action ? title(*action) : key;
}

Role neededRole(AuditAction action)
{
    // Only names the role; comparing it with the user's is left to the caller.
    return info(action).role;
}

bool needsReason(AuditAction action, bool duringBatch)
{
    // Weight and tolerance need a reason only while a batch runs; the actions in the second group
    // need one at any time. The role doesn't decide it: SignReport and Authorise are for a
    // supervisor, yet fall to the default.
    switch (action) {
    case AuditAction::TaskWeight:
    case AuditAction::Tolerance:
        return duringBatch;
    case AuditAction::CloseUnfinished:
    case AuditAction::DoserParameters:
    case AuditAction::DosingSettings:
    case AuditAction::UserAdd:
    case AuditAction::UserChange:
    case AuditAction::PortSettings:
    case AuditAction::PaceSettings:
    case AuditAction::PlantSettings:
    case AuditAction::BackupSettings:
    case AuditAction::RecordSettings:
        return true;
    // A new action lands here and asks for no reason until it is given a case above; the default
    // also keeps the compiler from pointing out the omission.
    default:
        return false;
    }
}

QList<AuditAction> all()
{
    QList<AuditAction> out;
    for (const ActionInfo& i : Actions)
        out.append(i.action);
    return out;
}

QStringList reasons()
{
    // Ready wordings in Russian, with the catch-all "Другое" (other) last. They are plain text
    // without keys, so changing one changes the text callers get.
    return {QStringLiteral("Ошибка ввода"), QStringLiteral("Наладка"), QStringLiteral("Смена продукта"),
            QStringLiteral("Указание мастера"), QStringLiteral("Другое")};
}

QStringList signatureMeanings()
{
    // What a signature can stand for, in rising order: performed, checked, approved.
    return {QStringLiteral("Выполнил"), QStringLiteral("Проверил"), QStringLiteral("Утвердил")};
}

} // namespace AuditActions

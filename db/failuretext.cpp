/*
 * Maps an SQLite result code to a short Russian phrase for the operator, keeping no state. The
 * code is cut to its primary part first, so callers may pass either a plain or an extended one.
 */
#include "failuretext.h"

#include <sqlite3.h>

namespace FailureText {

namespace {

// Extended codes (SQLITE_BUSY_SNAPSHOT, SQLITE_READONLY_DBMOVED, ...) carry
// their primary code in the low byte.
constexpr int PrimaryCodeMask = 0xFF;

} // namespace

QString reason(int sqliteCode)
{
    // SQLITE_BUSY_SNAPSHOT is 517; masked it gives 5, SQLITE_BUSY.
    switch (sqliteCode & PrimaryCodeMask) {
    case SQLITE_FULL:
        return QStringLiteral("диск заполнен");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("база занята другой программой");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return QStringLiteral("нет права записи в файл или папку");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("база data.db повреждена");
    case SQLITE_NOMEM:
        return QStringLiteral("не хватает памяти");
    case SQLITE_TOOBIG:
        return QStringLiteral("запись слишком велика");
    case SQLITE_INTERRUPT:
        return QStringLiteral("чтение или запись длились дольше допустимого и были прерваны");
    // SQLITE_IOERR lands here, but so does SQLITE_OK: ask only after a failure.
    default:
        return QStringLiteral("ошибка записи на диск");
    }
}

} // namespace FailureText

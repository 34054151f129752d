#pragma once

// People and the audit trail in data.db: who may sign in, every change made
// and by whom, and the signatures on batch reports. The audit rows are only
// ever inserted; each holds the hash of the row before it and its own, so a
// row changed, deleted or inserted behind the console's back is found
// (AuditTrail::verify). auditHead keeps the last row's number and hash, so
// the last row cannot go unnoticed either.
namespace AuditStatements {

inline constexpr char createUsers[] =
    "CREATE TABLE IF NOT EXISTS consoleUser (login TEXT PRIMARY KEY, fullName TEXT NOT NULL, "
    "role INTEGER NOT NULL, secretHash TEXT NOT NULL, badgeKey TEXT NOT NULL DEFAULT '', "
    "mustChange INTEGER NOT NULL DEFAULT 1, disabled INTEGER NOT NULL DEFAULT 0, "
    "failedTries INTEGER NOT NULL DEFAULT 0, lockedUntilUtc TEXT NOT NULL DEFAULT '', createdUtc TEXT NOT NULL);";
inline constexpr char createBadgeSalt[] = "CREATE TABLE IF NOT EXISTS badgeSalt (salt TEXT NOT NULL);";
inline constexpr char createAuditTrail[] =
    "CREATE TABLE IF NOT EXISTS auditTrail (seq INTEGER PRIMARY KEY, utcTime TEXT NOT NULL, localTime TEXT NOT NULL, "
    "login TEXT NOT NULL, fullName TEXT NOT NULL, authLogin TEXT NOT NULL, authName TEXT NOT NULL, "
    "line TEXT NOT NULL, action TEXT NOT NULL, object TEXT NOT NULL, field TEXT NOT NULL, "
    "oldValue TEXT NOT NULL, newValue TEXT NOT NULL, reason TEXT NOT NULL, idButch INTEGER NOT NULL, "
    "prevHash TEXT NOT NULL, hash TEXT NOT NULL);";
inline constexpr char createAuditByButch[] =
    "CREATE INDEX IF NOT EXISTS auditByButch ON auditTrail (idButch, seq);";
// The trail window reads newest first by time, a page at a time.
inline constexpr char createAuditByTime[] =
    "CREATE INDEX IF NOT EXISTS auditByTime ON auditTrail (utcTime, seq);";
inline constexpr char createAuditHead[] =
    "CREATE TABLE IF NOT EXISTS auditHead (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL, "
    "hash TEXT NOT NULL);";
// position: 1, 2, ... in the order the report was signed.
inline constexpr char createSignatures[] =
    "CREATE TABLE IF NOT EXISTS reportSignature (idButch INTEGER NOT NULL, position INTEGER NOT NULL, "
    "login TEXT NOT NULL, fullName TEXT NOT NULL, meaning TEXT NOT NULL, utcTime TEXT NOT NULL, "
    "localTime TEXT NOT NULL, auditSeq INTEGER NOT NULL, PRIMARY KEY (idButch, position));";

// The row's number and the previous hash come from the file in the statement
// itself: rows made by another program on the same file (m42console
// --add-user beside a working console) chain on, never fork.
// ?1 utc, ?2 local, ?3 login, ?4 full name, ?5 authorising login, ?6 its name, ?7 line, ?8 action,
// ?9 object, ?10 field, ?11 old value, ?12 new value, ?13 reason, ?14 idButch
inline constexpr char insertAudit[] =
    "INSERT INTO auditTrail (seq, utcTime, localTime, login, fullName, authLogin, authName, line, action, object, "
    "field, oldValue, newValue, reason, idButch, prevHash, hash) "
    "SELECT h.seq, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, h.prev, "
    "m42AuditHash(h.prev, h.seq, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
    "FROM (SELECT ifnull(max(seq), 0) + 1 AS seq, "
    "ifnull((SELECT hash FROM auditTrail ORDER BY seq DESC LIMIT 1), '') AS prev FROM auditTrail) AS h;";
inline constexpr char updateAuditHead[] =
    "INSERT OR REPLACE INTO auditHead (id, seq, hash) SELECT 1, seq, hash FROM auditTrail ORDER BY seq DESC LIMIT 1;";
inline constexpr char selectAuditHead[] = "SELECT seq, hash FROM auditHead WHERE id = 1;";
inline constexpr char selectAuditRows[] =
    "SELECT seq, utcTime, localTime, login, fullName, authLogin, authName, line, action, object, field, oldValue, "
    "newValue, reason, idButch, prevHash, hash FROM auditTrail ORDER BY seq;";
inline constexpr char countAuditRows[] = "SELECT count(*) FROM auditTrail;";
// ?1 idButch
inline constexpr char selectButchAudit[] =
    "SELECT seq, utcTime, localTime, login, fullName, authLogin, authName, line, action, object, field, oldValue, "
    "newValue, reason, idButch FROM auditTrail WHERE idButch = ?1 ORDER BY seq;";

// ?1 idButch, ?2 login, ?3 full name, ?4 meaning, ?5 utc, ?6 local: the
// audit row written just before in the same group is the signature's.
inline constexpr char insertSignature[] =
    "INSERT INTO reportSignature (idButch, position, login, fullName, meaning, utcTime, localTime, auditSeq) "
    "SELECT ?1, ifnull((SELECT max(position) FROM reportSignature WHERE idButch = ?1), 0) + 1, ?2, ?3, ?4, ?5, ?6, "
    "(SELECT max(seq) FROM auditTrail);";
// ?1 idButch
inline constexpr char selectSignatures[] =
    "SELECT position, login, fullName, meaning, utcTime, localTime, auditSeq FROM reportSignature "
    "WHERE idButch = ?1 ORDER BY position;";
// Each signature against the audit row it was written with.
inline constexpr char selectSignatureChecks[] =
    "SELECT s.idButch, s.position, s.auditSeq, ifnull(a.action, ''), ifnull(a.idButch, -1), ifnull(a.login, ''), "
    "ifnull(a.newValue, ''), ifnull(a.utcTime, ''), s.login, s.meaning, s.utcTime FROM reportSignature s "
    "LEFT JOIN auditTrail a ON a.seq = s.auditSeq ORDER BY s.idButch, s.position;";

inline constexpr char selectBadgeSalt[] = "SELECT salt FROM badgeSalt LIMIT 1;";
// ?1 the salt, hex: kept only when the file has none.
inline constexpr char insertBadgeSalt[] =
    "INSERT INTO badgeSalt (salt) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM badgeSalt);";

inline constexpr char selectUsers[] =
    "SELECT login, fullName, role, mustChange, disabled, failedTries, lockedUntilUtc, createdUtc, "
    "badgeKey != '' FROM consoleUser ORDER BY fullName, login;";
// ?1 login
inline constexpr char selectUser[] =
    "SELECT login, fullName, role, mustChange, disabled, failedTries, lockedUntilUtc, createdUtc, "
    "badgeKey != '' FROM consoleUser WHERE login = ?1;";
// ?1 badge key
inline constexpr char selectUserByBadge[] =
    "SELECT login FROM consoleUser WHERE badgeKey = ?1 AND badgeKey != '' AND disabled = 0;";
// ?1 login
inline constexpr char selectSecretHash[] = "SELECT secretHash FROM consoleUser WHERE login = ?1;";
inline constexpr char countUsers[] = "SELECT count(*) FROM consoleUser;";
inline constexpr char countActiveAdmins[] = "SELECT count(*) FROM consoleUser WHERE role = 4 AND disabled = 0;";
// ?1 login, ?2 full name, ?3 role, ?4 secret hash, ?5 badge key, ?6 must change, ?7 created utc
inline constexpr char insertUser[] =
    "INSERT INTO consoleUser (login, fullName, role, secretHash, badgeKey, mustChange, createdUtc) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);";
// ?1 secret hash, ?2 must change, ?3 login
inline constexpr char updateSecret[] =
    "UPDATE consoleUser SET secretHash = ?1, mustChange = ?2, failedTries = 0, lockedUntilUtc = '' WHERE login = ?3;";
// ?1 badge key, ?2 login
inline constexpr char updateBadge[] = "UPDATE consoleUser SET badgeKey = ?1 WHERE login = ?2;";
// ?1 role, ?2 login
inline constexpr char updateRole[] = "UPDATE consoleUser SET role = ?1 WHERE login = ?2;";
// ?1 full name, ?2 login
inline constexpr char updateFullName[] = "UPDATE consoleUser SET fullName = ?1 WHERE login = ?2;";
// ?1 disabled (0 or 1), ?2 login
inline constexpr char updateDisabled[] = "UPDATE consoleUser SET disabled = ?1 WHERE login = ?2;";
// ?1 failed tries, ?2 locked until (utc, or empty), ?3 login
inline constexpr char updateTries[] = "UPDATE consoleUser SET failedTries = ?1, lockedUntilUtc = ?2 WHERE login = ?3;";

} // namespace AuditStatements

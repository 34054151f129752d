/*
 * Writes audit rows as a hash chain and checks that chain again. append() queues two statements,
 * the row and then the head; the row's number, previous hash and own hash are worked out inside
 * the INSERT, which calls back into rowHash() through the SQL function that install() registers.
 * verify() streams the rows through ChainWalk, which recomputes the hashes with the same
 * rowHash(), and then compares the head and the signatures with the result. Writing and checking
 * agree only while both feed it the same bytes in the same order.
 */
#include "db/audittrail.h"

#include "db/auditaction.h"
#include "db/auditstatements.h"
#include "db/dbconnection.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <sqlite3.h>

#include <cstdlib>

namespace {

// Columns of selectAuditRows: seq, 14 fields, prevHash, hash.
constexpr int FieldColumns = 15;
// Cells 0 to 14 are the hashed content. prevHash is kept out of that list because rowHash() takes
// it as a separate argument.
constexpr int PrevColumn = 15;
constexpr int HashColumn = 16;
constexpr int RowColumns = 17;

QByteArray canonical(const QList<QByteArray>& seqAndFields)
{
    // Length before each value: no two different rows read the same.
    QByteArray out;
    // ("ab", "c") becomes "2:ab", "1:c" while ("a", "bc") becomes "1:a", "2:bc", each closed by a
    // newline. The size counts bytes, not letters. A change to this form would make rows already
    // stored fail verify().
    for (const QByteArray& value : seqAndFields) {
        out += QByteArray::number(value.size());
        out += ':';
        out += value;
        out += '\n';
    }
    return out;
}

QString rowText(qint64 seq, const QString& why)
{
    return QStringLiteral("запись %1: %2").arg(seq).arg(why);
}

// Checks the trail cell by cell, holding one row at a time. lastHash and expected carry the state
// left by the last row that passed; they start as an empty hash and number 1, which is what
// insertAudit gives the first row of an empty table.
struct ChainWalk
{
    AuditTrail::Verdict verdict;
    QList<QByteArray> row;
    QByteArray lastHash;
    qint64 expected = 1;

    void fail(qint64 seq, const QString& why)
    {
        // Everything after a break would look wrong as well, so the first failure stays and later
        // ones are dropped.
        if (verdict.firstBad == 0) {
            verdict.firstBad = seq;
            verdict.why = why;
        }
    }

    void take(QByteArrayView cell)
    {
        row.append(cell.toByteArray());
        if (row.size() < RowColumns)
            return;
        check();
        row.clear();
    }

    void check()
    {
        // Counted before the early return, so the total includes the rows after a failure, which
        // are no longer checked.
        ++verdict.count;
        if (verdict.firstBad != 0)
            return;
        bool ok = false;
        const qint64 seq = row[0].toLongLong(&ok);
        if (!ok || seq != expected) {
            // With rows 1, 2, 4 the walk meets 4 while expecting 3: 3 is reported as the bad
            // number and the text names 4 as the row after the gap. A seq that is not a number is
            // reported by its position instead.
            fail(ok ? expected : verdict.count,
                 ok && seq > expected ? QStringLiteral("пропущена (удалена) запись перед номером %1").arg(seq)
                                      : QStringLiteral("номер записи нарушен"));
            return;
        }
        if (row[PrevColumn] != lastHash) {
            fail(seq, QStringLiteral("ссылка на предыдущую запись не совпадает (вставка или удаление)"));
            return;
        }
        // Recomputed from the stored cells, so an edited value shows here even when the link to
        // the row before still holds.
        const QByteArray hash = AuditTrail::rowHash(row[PrevColumn], row.mid(0, FieldColumns));
        if (hash != row[HashColumn]) {
            fail(seq, QStringLiteral("содержимое записи изменено"));
            return;
        }
        lastHash = hash;
        ++expected;
    }
};

void checkHead(DbConnection& file, ChainWalk& walk)
{
    if (walk.verdict.firstBad != 0)
        return;
    if (file.exec(QString::fromUtf8(AuditStatements::selectAuditHead)) != SQLITE_OK) {
        walk.fail(walk.verdict.count, QStringLiteral("не читается последняя запись цепочки"));
        return;
    }
    // The whole chain has passed by now, so expected is one beyond the last row. 0 means an empty
    // trail, the one case where a missing head is right.
    const qint64 last = walk.expected - 1;
    if (file.rows() == 0) {
        if (last != 0)
            walk.fail(last, QStringLiteral("нет отметки последней записи"));
        return;
    }
    if (file.cell(0, 0).toLongLong() != last || file.cell(0, 1).toUtf8() != walk.lastHash) {
        const qint64 marked = file.cell(0, 0).toLongLong();
        // If the rows end at 8 and the head says 10, this gives 9, the first row gone. If the head
        // says 8 and the rows go on to 10, it is also 9, the first row the head does not cover.
        walk.fail(std::min(marked, last) + 1,
                  marked > last ? QStringLiteral("последние записи удалены (отмечено %1)").arg(marked)
                                : QStringLiteral("последняя запись не совпадает с отметкой"));
    }
}

void checkSignatures(DbConnection& file, ChainWalk& walk)
{
    if (walk.verdict.firstBad != 0)
        return;
    if (file.exec(QString::fromUtf8(AuditStatements::selectSignatureChecks)) != SQLITE_OK) {
        walk.fail(walk.verdict.count, QStringLiteral("подписи не читаются"));
        return;
    }
    for (int r = 0; r < file.rows(); ++r) {
        // The audit row has already passed the chain check, so the signature is measured against
        // it: action, batch, login, meaning and UTC time. If that row is gone, the LEFT JOIN
        // yields an empty action and the match fails.
        const bool matches = file.cell(r, 3) == AuditActions::key(AuditAction::SignReport)
            && file.cell(r, 4) == file.cell(r, 0) && file.cell(r, 5) == file.cell(r, 8)
            && file.cell(r, 6) == file.cell(r, 9) && file.cell(r, 7) == file.cell(r, 10);
        if (!matches) {
            walk.fail(file.cell(r, 2).toLongLong(),
                      QStringLiteral("подпись %1 задания %2 не совпадает со своей записью")
                          .arg(file.cell(r, 1), file.cell(r, 0)));
            return;
        }
    }
}

} // namespace

QString AuditTrail::Verdict::text() const
{
    if (sound)
        return QStringLiteral("%1 записей, цепочка не нарушена").arg(count);
    // Not sound yet without a bad row, as when the trail could not be read: there is no number to
    // name.
    if (firstBad == 0)
        return why;
    return rowText(firstBad, why);
}

bool AuditTrail::createTables(DbConnection& file)
{
    // The indexes must come after the table they are built on. Each statement has IF NOT EXISTS,
    // so a repeated call adds only what is missing.
    for (const char* sql :
         {AuditStatements::createUsers, AuditStatements::createBadgeSalt, AuditStatements::createAuditTrail,
          AuditStatements::createAuditByButch, AuditStatements::createAuditByTime,
          AuditStatements::createAuditHead, AuditStatements::createSignatures}) {
        if (file.exec(QString::fromUtf8(sql)) != SQLITE_OK)
            return false;
    }
    return true;
}

bool AuditTrail::install(DbConnection& file)
{
    // The 16 arguments are the previous hash, seq and ?1 to ?14 of insertAudit. On a connection
    // without this function SQLite refuses that INSERT.
    return file.addFunction(HashFunction, HashArguments, [](const QList<QByteArray>& arguments) {
        return rowHash(arguments.first(), arguments.mid(1));
    });
}

RecordQueue::Group AuditTrail::rows(const AuditEntry& entry)
{
    RecordQueue::Group group;
    append(group, entry);
    return group;
}

void AuditTrail::append(RecordQueue::Group& group, const AuditEntry& entry)
{
    const QDateTime when = entry.when.isValid() ? entry.when : QDateTime::currentDateTime();
    group.append({QString::fromUtf8(AuditStatements::insertAudit),
                  {utcText(when), localText(when), entry.login, entry.fullName, entry.authLogin, entry.authName,
                   entry.line, entry.action, entry.object, entry.field, entry.oldValue, entry.newValue, entry.reason,
                   entry.idButch}});
    // Must stay after the insert: it copies the last row of the table, so run earlier it would
    // leave the head one row behind.
    group.append({QString::fromUtf8(AuditStatements::updateAuditHead), {}});
}

AuditTrail::Verdict AuditTrail::verify(DbConnection& file)
{
    ChainWalk walk;
    // A million rows take seconds: longer than the GUI thread's statements may.
    file.setStatementLimitMs(VerifyLimitMs);
    const int code = file.exec(QString::fromUtf8(AuditStatements::selectAuditRows), {},
                               [&walk](QByteArrayView cell) { walk.take(cell); });
    file.setStatementLimitMs(DbConnection::StatementLimitMs);
    if (code != SQLITE_OK) {
        walk.verdict.why = QStringLiteral("журнал изменений не читается (код SQLite %1)").arg(code);
        return walk.verdict;
    }
    checkHead(file, walk);
    checkSignatures(file, walk);
    // Set nowhere else, so the early return above leaves an unreadable trail unsound.
    walk.verdict.sound = walk.verdict.firstBad == 0;
    return walk.verdict;
}

QByteArray AuditTrail::rowHash(const QByteArray& previous, const QList<QByteArray>& seqAndFields)
{
    // The result is hex text because hash and prevHash are stored and compared as text.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    sha.addData(previous);
    sha.addData(QByteArrayView("\n"));
    sha.addData(canonical(seqAndFields));
    return sha.result().toHex();
}

QString AuditTrail::utcText(const QDateTime& when)
{
    // Fixed width and in UTC, so string order is time order; AuditQuery's day range and page
    // cursor depend on that.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString AuditTrail::localText(const QDateTime& when)
{
    // Always with a numeric offset, "+00:00" too: a reader never has to guess the zone.
    const QDateTime local = when.toLocalTime();
    const int offset = local.offsetFromUtc();
    // An offset of -12600 seconds gives 210 minutes and so "-03:30". The sign is handled apart,
    // since dividing a negative number would leave a minus on both parts.
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

/*
 * Turns a filter over the audit trail into one bound SELECT, and its rows into pages or CSV lines.
 * page() and writeCsv() share that statement, params() and rowOf(): a page takes its cells from
 * the connection's buffer and ends with the cursor for the next page, while the CSV receives the
 * cells one by one and passes on each row as it completes. Both ask hasTrail() before the SELECT
 * and use the result code it leaves to tell a file without a trail from one that cannot be read.
 */
#include "db/auditquery.h"

#include "db/auditaction.h"
#include "db/audittrail.h"
#include "db/csvstream.h"
#include "db/csvtext.h"
#include "db/dbconnection.h"

#include <QIODevice>
#include <QTime>

#include <limits>

namespace {

// Positions within one row of SelectPage, so the two lists must keep the same order. Columns comes
// last and so equals the 16 selected columns; page() and writeCsv() cut the flat run of cells into
// rows by it.
enum Column { Seq, Utc, Local, Login, FullName, AuthLogin, AuthName, Line, Action, Object, Field, OldValue,
              NewValue, Reason, IdButch, Hash, Columns };

// Newest first by time, then by number: the index on (utcTime, seq) hands the
// rows over in this order, so a page never sorts the whole trail.
// ?1 utc from, ?2 utc end, ?3/?4 the cursor (utc, seq), ?5 login, ?6 action,
// ?7 part of the object, ?8 rows
constexpr char SelectPage[] =
    "SELECT seq, utcTime, localTime, login, fullName, authLogin, authName, line, action, object, field, "
    "oldValue, newValue, reason, idButch, hash FROM auditTrail "
    "WHERE utcTime >= ?1 AND utcTime < ?2 AND (utcTime, seq) < (?3, ?4) "
    "AND (?5 = '' OR login = ?5 OR authLogin = ?5) AND (?6 = '' OR action = ?6) "
    "AND (?7 = '' OR instr(object, ?7) > 0) "
    "ORDER BY utcTime DESC, seq DESC LIMIT ?8;";
constexpr char HasTrail[] = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'auditTrail';";

// Beyond any stored time: the first page starts at the newest row.
const QString PastEveryTime = QStringLiteral("9999");
const QString DayFormat = QStringLiteral("yyyy-MM-dd");
const QString AllText = QStringLiteral("Все");
// "2027-01-03T14:05:09" is 19 characters; the rest of a stored local time is like ".123+03:00".
constexpr int ShownTimeChars = 19;

QString personText(const QString& name, const QString& login)
{
    if (login.isEmpty())
        return name;
    return name.isEmpty() ? login : QStringLiteral("%1 (%2)").arg(name, login);
}

QString filterText(const QString& value)
{
    return value.isEmpty() ? AllText : value;
}

QList<DbValue> params(const AuditQuery::Filter& filter, const AuditQuery::Cursor& after, qint64 rows)
{
    // As text, "9999" sorts after a stored "2027-...", so the cursor test lets the newest row
    // through. Stored numbers start at 1, which leaves a cursor seq of 0 free to mean the start.
    const QString cursorUtc = after.atStart() ? PastEveryTime : after.utc;
    const qint64 cursorSeq = after.atStart() ? std::numeric_limits<qint64>::max() : after.seq;
    // In the order of ?1 to ?8. The end is the midnight after the last day and is itself excluded,
    // so a filter from 3 January to 3 January covers that whole day.
    return {AuditQuery::utcStart(filter.from), AuditQuery::utcStart(filter.to.addDays(1)), cursorUtc, cursorSeq,
            filter.login, filter.action, filter.object, rows};
}

AuditQuery::Row rowOf(const QList<QByteArray>& cells)
{
    const auto text = [&cells](int column) { return QString::fromUtf8(cells.at(column)); };
    AuditQuery::Row row;
    row.seq = cells.at(Seq).toLongLong();
    row.utc = text(Utc);
    row.local = text(Local);
    row.login = text(Login);
    row.fullName = text(FullName);
    row.authLogin = text(AuthLogin);
    row.authName = text(AuthName);
    row.line = text(Line);
    row.action = text(Action);
    row.object = text(Object);
    row.field = text(Field);
    row.oldValue = text(OldValue);
    row.newValue = text(NewValue);
    row.reason = text(Reason);
    row.idButch = cells.at(IdButch).toLongLong();
    row.hash = text(Hash);
    return row;
}

} // namespace

QString AuditQuery::Row::shownTime() const
{
    const QDateTime when = QDateTime::fromString(local.left(ShownTimeChars), Qt::ISODate);
    return when.isValid() ? when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : local;
}

QString AuditQuery::Row::who() const
{
    const QString person = personText(fullName, login);
    if (authLogin.isEmpty())
        return person;
    return QStringLiteral("%1; разрешил %2").arg(person, personText(authName, authLogin));
}

QString AuditQuery::Row::actionTitle() const
{
    return AuditActions::titleOfKey(action);
}

AuditQuery::AuditQuery(DbConnection& file)
    : file(file)
{
}

QString AuditQuery::utcStart(const QDate& day)
{
    // Must give the same text format as the stored utcTime, because SQLite compares the two as
    // strings. At UTC+3, 3 January 2027 starts at "2027-01-02T21:00:00.000Z".
    return AuditTrail::utcText(QDateTime(day, QTime(0, 0)));
}

bool AuditQuery::hasTrail()
{
    return file.exec(QString::fromUtf8(HasTrail)) == 0 && file.cell(0, 0) == QLatin1String("1");
}

AuditQuery::Page AuditQuery::page(const Filter& filter, const Cursor& after, int rows)
{
    Page out;
    if (!filter.from.isValid() || !filter.to.isValid() || filter.from > filter.to)
        return out;
    if (!hasTrail()) {
        // hasTrail() is false in two cases: with result 0 the table is not there, which makes an
        // empty but readable page; another code means the query itself failed.
        out.read = file.resultCode() == 0;
        return out;
    }
    // One row more than asked tells whether another page follows.
    if (file.exec(QString::fromUtf8(SelectPage), params(filter, after, qint64(rows) + 1)) != 0) {
        out.read = false;
        return out;
    }
    // One flat list for the whole result: with 16 columns, row 2 starts at cell 32.
    const QList<QByteArray>& cells = file.values();
    const int found = file.rows();
    for (int r = 0; r < found && r < rows; ++r)
        out.rows.append(rowOf(cells.mid(qsizetype(r) * Columns, Columns)));
    // With 100 rows asked for, up to 101 are fetched. The 101st only sets more; it is not
    // returned, and comes again as the first row of the next page.
    out.more = found > rows;
    // An empty page leaves next at the start, which would read from the newest row again, so more
    // decides whether to go on.
    if (!out.rows.isEmpty())
        out.next = Cursor{out.rows.last().utc, out.rows.last().seq};
    return out;
}

QString AuditQuery::csvHeader(const Filter& filter)
{
    const QChar s = CsvText::Separator;
    const QString action = filter.action.isEmpty() ? AllText : AuditActions::titleOfKey(filter.action);
    return QStringLiteral("С;") + CsvText::textField(filter.from.toString(DayFormat)) + QStringLiteral(";По;")
           + CsvText::textField(filter.to.toString(DayFormat)) + QStringLiteral(";\nПользователь;")
           + CsvText::textField(filterText(filter.login)) + QStringLiteral(";Действие;") + CsvText::textField(action)
           + QStringLiteral(";Объект;") + CsvText::textField(filterText(filter.object)) + s
           + QStringLiteral("\n\nНомер;Время UTC;Местное время;Логин;Пользователь;Разрешил (логин);Разрешил;"
                            "Линия;Действие;Код действия;Объект;Поле;Было;Стало;Причина;Замес;Хэш записи;\n");
}

// Writes 17 cells in the order of csvHeader()'s last line: the 16 columns, plus the action's title
// before its stored key. A cell added here needs its heading there.
QString AuditQuery::csvLine(const Row& row)
{
    const QChar s = CsvText::Separator;
    QString line = CsvText::quoted(QString::number(row.seq));
    for (const QString& text : {row.utc, row.local, row.login, row.fullName, row.authLogin, row.authName, row.line,
                                row.actionTitle(), row.action, row.object, row.field, row.oldValue, row.newValue,
                                row.reason})
        line += s + CsvText::textField(text);
    // 0 means no batch and is written as an empty cell.
    line += s + CsvText::quoted(row.idButch ? QString::number(row.idButch) : QString());
    line += s + CsvText::textField(row.hash) + QStringLiteral(";\n");
    return line;
}

AuditQuery::CsvOutcome AuditQuery::writeCsv(const Filter& filter, QIODevice& out)
{
    CsvStream csv(out, csvHeader(filter));
    int code = 0;
    if (filter.from.isValid() && filter.to.isValid() && filter.from <= filter.to && hasTrail()) {
        QList<QByteArray> cells;
        // The limit belongs to the connection, not to this statement, so it is put back right
        // after exec(), whether that succeeded or not.
        file.setStatementLimitMs(CsvStatementLimitMs);
        code = file.exec(QString::fromUtf8(SelectPage), params(filter, Cursor(), std::numeric_limits<qint64>::max()),
                         [&](QByteArrayView cell) {
                             // The 16th cell completes a row, which goes to the stream at once, so
                             // no more than one row is gathered here however long the trail is.
                             cells.append(cell.toByteArray());
                             if (cells.size() < Columns)
                                 return;
                             csv.add(csvLine(rowOf(cells)));
                             cells.clear();
                         });
        file.setStatementLimitMs(DbConnection::StatementLimitMs);
    } else {
        code = file.resultCode();
    }
    // Called after a failed read too. The read error is then the one reported, though rows read
    // before it have already gone to the stream.
    const bool written = csv.finish();
    if (code != 0)
        return CsvOutcome::Unreadable;
    return written ? CsvOutcome::Written : CsvOutcome::Unwritable;
}

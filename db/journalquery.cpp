#include "db/journalquery.h"

#include "db/csvstream.h"
#include "db/csvtext.h"
#include "db/dbconnection.h"

#include <QIODevice>

#include <functional>

namespace {

using ProductionRecords::EventKind;

enum EventColumn { LocalColumn, ButchColumn, DoserColumn, KindColumn, TextColumn, EventColumns };

// Each alone, so that SQLite reads one end of the index for it.
constexpr char SelectFirstEvent[] = "SELECT min(local) FROM eventRecord";
constexpr char SelectLastEvent[] = "SELECT max(local) FROM eventRecord";

constexpr char SelectTable[] = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1";

// ?1 GLOB pattern, ?2 most rows. A batch that kept no task for the doser
// still shows: the lot went into it. A lot lasts many batches: each distinct
// lot is matched once, read off its index, and its batches are then found
// through it. LIMIT -1 keeps SQLite from moving the match back into the scan
// of every row.
constexpr char SelectLotUses[] =
    "SELECT r.idButch, b.uuid, b.startLocal, r.deviceId, r.lot, t.productName, t.haveDoneWeight, t.weightScale"
    " FROM taskRecord AS r LEFT JOIN butchRecord AS b ON b.idButch = r.idButch"
    " LEFT JOIN task AS t ON t.idButch = r.idButch AND t.deviceId = r.deviceId"
    " WHERE r.lot IN (SELECT lot FROM (SELECT DISTINCT lot FROM taskRecord LIMIT -1) WHERE lot GLOB ?1)"
    " ORDER BY r.idButch, r.deviceId LIMIT ?2";
enum LotColumn {
    LotButchColumn, UuidColumn, StartColumn, LotDoserColumn, LotTextColumn, ProductColumn, DispensedColumn,
    UnitColumn, LotColumns
};

constexpr int NoLimit = -1;
// SQLITE_LIMIT_LIKE_PATTERN_LENGTH of every connection (dbconnection.cpp).
constexpr int PatternMaxBytes = 256;
const QString DayFormat = QStringLiteral("yyyy-MM-dd");
constexpr int DayLength = 10;

const QString AllText = QStringLiteral("Все");

QList<DbValue> eventParams(const JournalQuery::Filter& filter, int limit)
{
    const QString kind = filter.kind ? ProductionRecords::eventKindCode(*filter.kind) : QString();
    return {filter.from.toString(DayFormat), filter.to.addDays(1).toString(DayFormat), filter.doser, kind, limit};
}

bool filterIsEmpty(const JournalQuery::Filter& filter)
{
    return !filter.from.isValid() || !filter.to.isValid() || filter.from > filter.to;
}

QString text(QByteArrayView cell)
{
    return QString::fromUtf8(cell);
}

QString numberOrEmpty(qint64 number)
{
    return number ? QString::number(number) : QString();
}

// Every event the statement finds, in its order, one at a time.
using EventTaker = std::function<void(const JournalQuery::Event&)>;

int eachEvent(DbConnection& file, const QList<DbValue>& params, const EventTaker& take)
{
    JournalQuery::Event row;
    int column = LocalColumn;
    return file.exec(QString::fromUtf8(JournalQuery::SelectEvents), params, [&](QByteArrayView cell) {
        switch (column) {
        case LocalColumn:
            row.local = text(cell);
            break;
        case ButchColumn:
            row.idButch = text(cell).toLongLong();
            break;
        case DoserColumn:
            row.doser = text(cell).toInt();
            break;
        case KindColumn:
            row.kindCode = text(cell);
            break;
        case TextColumn:
            row.text = text(cell);
            take(row);
            break;
        }
        column = (column + 1) % EventColumns;
    });
}

// What GLOB takes literally only inside a class of its own.
bool isGlobSpecial(char32_t c)
{
    return c == U'*' || c == U'?' || c == U'[';
}

QString classOf(const QList<char32_t>& members)
{
    QString set = QStringLiteral("[");
    for (char32_t c : members)
        set += QString::fromUcs4(&c, 1);
    return set + QLatin1Char(']');
}

// One character of the search: itself, and its other cases as a class.
QString patternPiece(char32_t c)
{
    QList<char32_t> members{c};
    for (char32_t other : {QChar::toLower(c), QChar::toUpper(c)}) {
        if (!members.contains(other))
            members.append(other);
    }
    if (members.size() > 1 || isGlobSpecial(c))
        return classOf(members);
    return QString::fromUcs4(&c, 1);
}

} // namespace

QString JournalQuery::Event::kindName() const
{
    const std::optional<EventKind> kind = ProductionRecords::eventKindFromCode(kindCode);
    return kind ? ProductionRecords::eventKindName(*kind) : kindCode;
}

JournalQuery::JournalQuery(DbConnection& file)
    : file(file)
{
}

bool JournalQuery::hasTable(const char* name)
{
    return file.exec(QString::fromUtf8(SelectTable), {name}) == 0 && file.rows() == 1;
}

bool JournalQuery::hasJournal()
{
    return hasTable("eventRecord");
}

bool JournalQuery::hasLots()
{
    return hasTable("taskRecord") && hasTable("butchRecord") && hasTable("task");
}

QDate JournalQuery::dayOf(const char* sql)
{
    if (!hasJournal() || file.exec(QString::fromUtf8(sql)) != 0)
        return QDate();
    return QDate::fromString(file.cell(0, 0).left(DayLength), DayFormat);
}

QDate JournalQuery::firstDay()
{
    return dayOf(SelectFirstEvent);
}

QDate JournalQuery::lastDay()
{
    return dayOf(SelectLastEvent);
}

JournalQuery::Events JournalQuery::events(const Filter& filter, int limit)
{
    Events found;
    if (filterIsEmpty(filter) || limit <= 0)
        return found;
    if (!hasJournal()) {
        // An older console's file, or one that cannot be read at all.
        found.read = file.resultCode() == 0;
        return found;
    }
    // One row past the limit tells that there are more.
    const int code =
        eachEvent(file, eventParams(filter, limit + 1), [&found](const Event& row) { found.rows.append(row); });
    if (code != 0)
        return {{}, false, false}; // part of a range would pass for all of it
    found.more = found.rows.size() > limit;
    if (found.more)
        found.rows.resize(limit);
    return found;
}

QString JournalQuery::lotText(const QString& typed)
{
    QString kept;
    for (const QChar c : typed) {
        // A scanner's group separators and the like are no part of the lot.
        if (c.category() != QChar::Other_Control)
            kept += c;
    }
    return kept.trimmed().left(LotMaxLength);
}

QString JournalQuery::lotPattern(const QString& text)
{
    const QString any = QStringLiteral("*");
    QString pattern = any;
    int bytes = int(any.toUtf8().size()) * 2;
    for (char32_t c : text.toUcs4()) {
        const QString piece = patternPiece(c);
        const int pieceBytes = int(piece.toUtf8().size());
        // Past SQLite's limit the search would fail: a shorter text finds
        // every batch the whole one does, and some more.
        if (bytes + pieceBytes > PatternMaxBytes)
            break;
        pattern += piece;
        bytes += pieceBytes;
    }
    return pattern + any;
}

JournalQuery::LotUses JournalQuery::lotUses(const QString& typed, int limit)
{
    LotUses found;
    const QString lot = lotText(typed);
    if (lot.isEmpty() || limit <= 0)
        return found;
    if (!hasLots()) {
        found.read = file.resultCode() == 0;
        return found;
    }
    LotUse row;
    int column = LotButchColumn;
    const QList<DbValue> params = {lotPattern(lot), limit + 1};
    const int code = file.exec(QString::fromUtf8(SelectLotUses), params, [&](QByteArrayView cell) {
        switch (column) {
        case LotButchColumn:
            row.idButch = text(cell).toLongLong();
            break;
        case UuidColumn:
            row.uuid = text(cell);
            break;
        case StartColumn:
            row.start = text(cell);
            break;
        case LotDoserColumn:
            row.doser = text(cell).toInt();
            break;
        case LotTextColumn:
            row.lot = text(cell);
            break;
        case ProductColumn:
            row.product = text(cell);
            break;
        case DispensedColumn:
            row.dispensed = text(cell);
            break;
        case UnitColumn:
            row.unit = text(cell);
            found.rows.append(row);
            break;
        }
        column = (column + 1) % LotColumns;
    });
    if (code != 0)
        return {{}, false, false};
    found.more = found.rows.size() > limit;
    if (found.more)
        found.rows.resize(limit);
    return found;
}

QString JournalQuery::csvHead(const Filter& filter)
{
    const QString doser = filter.doser == AllDosers ? AllText : QStringLiteral("Дозатор %1").arg(filter.doser);
    const QString kind = filter.kind ? ProductionRecords::eventKindName(*filter.kind) : AllText;
    return QStringLiteral("С;") + CsvText::textField(filter.from.toString(DayFormat)) + QStringLiteral(";По;")
           + CsvText::textField(filter.to.toString(DayFormat)) + QStringLiteral(";\nДозатор;")
           + CsvText::textField(doser) + QStringLiteral(";Вид;") + CsvText::textField(kind)
           + QStringLiteral(";\n\nВремя;Замес;Дозатор;Вид;Текст;\n");
}

QString JournalQuery::csvLine(const Event& event)
{
    const QChar separator = CsvText::Separator;
    return CsvText::textField(event.local) + separator + CsvText::quoted(numberOrEmpty(event.idButch)) + separator
           + CsvText::quoted(numberOrEmpty(event.doser)) + separator + CsvText::textField(event.kindName())
           + separator + CsvText::textField(event.text) + QStringLiteral(";\n");
}

JournalQuery::CsvOutcome JournalQuery::writeCsv(const Filter& filter, QIODevice& out)
{
    CsvStream csv(out, csvHead(filter));
    int code = 0;
    if (!filterIsEmpty(filter)) {
        if (hasJournal()) {
            code = eachEvent(file, eventParams(filter, NoLimit), [&](const Event& row) { csv.add(csvLine(row)); });
        } else {
            code = file.resultCode();
        }
    }
    const bool written = csv.finish();
    if (code != 0)
        return CsvOutcome::Unreadable;
    return written ? CsvOutcome::Written : CsvOutcome::Unwritable;
}

#pragma once

#include <QDate>
#include <QList>
#include <QString>

class DbConnection;
class QIODevice;

// The audit trail as people read it: newest first, by days, user, action and
// object, a page at a time so that a million rows open as fast as ten. Reads
// only; every value typed into a filter is bound, never part of the text.
class AuditQuery
{
public:
    static constexpr int PageRows = 100;
    // Every row of a choice, for the CSV: longer than one page may take.
    static constexpr int CsvStatementLimitMs = 120000;

    struct Filter
    {
        QDate from;       // local days, both inclusive
        QDate to;
        QString login;    // the user's or the authorising Мастер's; empty: anyone
        QString action;   // a stored key; empty: any
        QString object;   // a part of the object's name; empty: any
    };

    struct Row
    {
        qint64 seq = 0;
        QString utc;
        QString local;
        QString login;
        QString fullName;
        QString authLogin;
        QString authName;
        QString line;
        QString action;
        QString object;
        QString field;
        QString oldValue;
        QString newValue;
        QString reason;
        qint64 idButch = 0;
        QString hash;
        // "03.01.2027 14:05:09": the local time without its fraction and offset.
        QString shownTime() const;
        // "Иванов И. (ivanov)", with "; разрешил Петров П. (petrov)".
        QString who() const;
        QString actionTitle() const;
    };

    // Where the next page begins: after the last row read.
    struct Cursor
    {
        QString utc;
        qint64 seq = 0;
        bool atStart() const { return seq == 0; }
    };

    struct Page
    {
        QList<Row> rows;
        bool more = false;   // rows beyond this page exist
        bool read = true;    // false: the file refused
        Cursor next;
    };

    enum class CsvOutcome { Written, Unreadable, Unwritable };

    explicit AuditQuery(DbConnection& file);

    // The rows after cursor (from the newest when at the start).
    Page page(const Filter& filter, const Cursor& after, int rows = PageRows);
    Page firstPage(const Filter& filter) { return page(filter, Cursor()); }
    // Every row of the filter, newest first.
    CsvOutcome writeCsv(const Filter& filter, QIODevice& out);
    // The file has the trail at all: an older data.db has none.
    bool hasTrail();

    static QString csvHeader(const Filter& filter);
    static QString csvLine(const Row& row);
    // The UTC bounds of the filter's local days: [first, end).
    static QString utcStart(const QDate& day);

private:
    DbConnection& file;
};

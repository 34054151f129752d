#pragma once

#include "db/productionrecords.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

class DbConnection;
class QIODevice;

// What the console journalled and where a raw-material lot went, read from
// data.db's production record; nothing is ever written. A file kept by an
// older console has no such tables: it reads as an empty journal.
class JournalQuery
{
public:
    // A busy month (seventy batches a working day, four events each) fits
    // whole; more than that is narrowed down rather than scrolled.
    static constexpr int DisplayLimit = 10000;
    static constexpr int LotLimit = 1000;
    // Typed or scanned lot text is cut to this: a lot number is short, and
    // each letter costs six bytes of the search pattern, whose limit is 256.
    static constexpr int LotMaxLength = 40;
    static constexpr int AllDosers = 0;
    static constexpr int LastDoser = 5;

    // An event's day range is [?1, ?2): local times sort as they read, so the
    // index on eventRecord(local) finds a day's first event and stops after its
    // last, in the order shown. ?3 doser (0: all), ?4 kind code ('': all),
    // ?5 most rows (-1: all).
    static constexpr char SelectEvents[] =
        "SELECT local, idButch, deviceId, kind, text FROM eventRecord"
        " WHERE local >= ?1 AND local < ?2 AND (?3 = 0 OR deviceId = ?3) AND (?4 = '' OR kind = ?4)"
        " ORDER BY local, idEvent LIMIT ?5";

    struct Filter
    {
        QDate from;                                     // first day, inclusive
        QDate to;                                       // last day, inclusive
        int doser = AllDosers;                          // 1..5, or every doser
        std::optional<ProductionRecords::EventKind> kind; // none: every kind
    };

    struct Event
    {
        QString local;     // "yyyy-MM-dd hh:mm:ss"
        qint64 idButch = 0; // 0: no batch
        int doser = 0;     // 0: no doser
        QString kindCode;
        QString text;

        // The operator's word for the kind; a code this console does not know
        // (a newer console wrote it) as it is.
        QString kindName() const;
    };

    struct Events
    {
        QList<Event> rows; // oldest first
        bool more = false; // the limit cut the list short
        bool read = true;  // false: data.db could not be read (locked, damaged)
    };

    struct LotUse
    {
        qint64 idButch = 0;
        QString uuid;
        QString start;     // the batch's local start
        int doser = 0;
        QString lot;       // as recorded
        QString product;   // empty when the batch kept no task for the doser
        QString dispensed; // in the doser's decimals
        QString unit;
    };

    struct LotUses
    {
        QList<LotUse> rows; // in the order the batches were made
        bool more = false;
        bool read = true;
    };

    explicit JournalQuery(DbConnection& file);

    // The file has the journal's tables (an older console's has not).
    bool hasJournal();
    bool hasLots();
    // The first and last day with an event; invalid dates when there is none.
    QDate firstDay();
    QDate lastDay();

    // Events of the filter's days, oldest first, at most limit of them. Oldest
    // first, because it reads like a paper log and the CSV reads the same way.
    Events events(const Filter& filter, int limit = DisplayLimit);

    // The batches whose lot contains the typed text, in either case for Latin
    // and Cyrillic letters; blanks around it (a scanner's) do not count.
    // Nothing for an empty text.
    LotUses lotUses(const QString& typed, int limit = LotLimit);
    // What lotUses() looks for once typed text is trimmed and cut.
    static QString lotText(const QString& typed);

    // The CSV head (the filter) and the header line.
    static QString csvHead(const Filter& filter);
    static QString csvLine(const Event& event);
    enum class CsvOutcome { Written, Unreadable, Unwritable };
    // Every event of the filter (no display limit) as the console's CSV,
    // written in pieces so that years of events are never held at once.
    CsvOutcome writeCsv(const Filter& filter, QIODevice& out);

private:
    // The GLOB pattern that finds text anywhere in a lot, in either case,
    // every other character taken literally.
    static QString lotPattern(const QString& text);
    bool hasTable(const char* name);
    QDate dayOf(const char* sql);

    DbConnection& file;
};

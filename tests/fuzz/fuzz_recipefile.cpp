// The console's reading of arbitrary recipe files.
//
// An input that starts with the SQLite header is the recipe file itself;
// anything else is a program for a generator that writes one: per table
// (devicesettings, workweight, receiptdescription) a control byte, then rows.
//
//   control: bits 0-2 == 0  table missing
//            bit 3          column count from the next byte (1 to 16), else the
//                           console's own
//            bit 4          column types from the next bytes (odd ones too)
//            bit 5          a view of that name instead: rows from a recursive
//                           query, bounded by the rows byte, or endless at 0xFF
//   rows:    bit 7 set      (rows & 0x7F) * 4 rows made by SQLite itself
//            else           rows % 8 rows, every cell from the next bytes:
//                           NULL, integers, reals, text, blobs, huge text
//                           (now and then), numbers written as text
//
// After the tables, the bytes 0xA5 0x5A open the hostile part (an input
// without them writes the same file as before it existed): a flags byte, then
// for each flag set, in this order, its spec byte(s). "table" in a spec is
// bits 0-1: devicesettings, workweight, receiptdescription, 3 all three.
//
//   bit 1  generated column   spec: bits 0-1 table, bit 2 STORED (cheap
//          expressions only) else VIRTUAL, bits 3-5 expression: a column's
//          text, zeroblob(1e9), nesting within the console's expression depth,
//          nesting beyond it, a 100 MB printf, randomblob(1e8), json, a
//          constant; bit 6 it takes the place (and name) of the last column
//   bit 2  index              spec: bits 0-1 table, bits 2-3 plain, on an
//          expression, unique, partial
//   bit 3  other objects      spec: bits 0-2 a table of another program with
//          rows, sqlite_stat1 (ANALYZE), sqlite_sequence (AUTOINCREMENT), a view
//          of another name, twenty tables, a WITHOUT ROWID table, a table named
//          like a recipe table in upper case plus a letter, an empty table
//   bit 4  virtual table      spec: bits 0-1 fts4, fts5, rtree, fts3 (where
//          this SQLite has them); bits 2-3 named devicesettings, workweight,
//          receiptdescription (in place of the table) or "other"; bit 4 its
//          schema text rewritten by hand ("create  virtual  table"); bit 5 its
//          shadow tables struck from the schema by hand
//   bit 5  huge               spec: bits 0-1 frame rows in devicesettings,
//          weight rows, rows of a wide table of its own, one description;
//          bits 2-4 k: (k + 1) * 8192 rows, or a description of 900 kB +
//          k * 50 kB; bit 5 the description's bytes random (no UTF-8)
//   bit 0  triggers           count byte (1 to 4), then per trigger a spec:
//          bits 0-1 table, bits 2-3 INSERT, UPDATE, DELETE, UPDATE OF its first
//          column, bit 4 BEFORE else AFTER, bits 5-7 body: writes the other
//          tables, inserts into its own table (a loop with recursive
//          triggers), a cubic self-join, RAISE(ABORT), RAISE(IGNORE), deletes
//          its own rows, writes a table that does not exist, an update of its
//          own table
//   bit 6  write-ahead log header: the file is left in WAL mode
//   bit 7  beside the file    spec: bits 0-1 the change a crash interrupted
//          (weights, description, frames, weight rows deleted), bit 2 a
//          write-ahead log (-wal) of it instead of a hot journal (-journal),
//          bit 3 a stale recipe.db.new, bit 4 a stale -shm
//
// Triggers come last, so that none fires while the file is written; the
// journal is made on a copy with triggers off.
//
// The file is put in a recipe store and read as the console reads it:
// ReceiptFile::read (selecting in the manager, loading),
// ReceiptStore::readDescription, and ReceiptStore::updateDescription on a
// refused file. Each of these aborts when it changes a byte of any file in
// the store, creates or removes one, or takes more than a second of CPU. A
// valid read must hold at most 10 frames, each a recipe frame, at most 5
// weight rows for dosers 1 to 5 with sane product names; written with writeTo
// under another name it must read back equal.
//
// With M42_FUZZ_RECIPE_SEED=<file> in the environment it only writes a recipe
// file the console's way (seed corpus) and exits.
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "recipes/receiptfile.h"
#include "recipes/receiptstore.h"
#include "tests/support/foreignfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char SqliteHeader[] = "SQLite format 3";
constexpr std::uint8_t HostileMarker[] = { 0xA5, 0x5A };
constexpr double CpuLimitSeconds = 1.0;
constexpr int HugeRowsStep = 8192;
constexpr int HugeTextBase = 900 * 1000;
constexpr int HugeTextStep = 50 * 1000;
constexpr int ManyTables = 20;

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data(data)
        , size(size)
    {
    }

    quint8 byte() { return at < size ? data[at++] : 0; }

    quint64 word()
    {
        quint64 w = 0;
        for (int i = 0; i < 8; ++i)
            w |= quint64(byte()) << (8 * i);
        return w;
    }

    std::string bytes(std::size_t n)
    {
        n = std::min(n, size - at);
        std::string s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return s;
    }

    // Consumes prefix when the input goes on with it.
    bool startsWith(const std::uint8_t* prefix, std::size_t n)
    {
        if (size - at < n || std::memcmp(data + at, prefix, n) != 0)
            return false;
        at += n;
        return true;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

struct Table
{
    const char* name;
    std::vector<const char*> columns;
    const char* type;
};

const std::array<Table, 3> Tables = { {
    { "devicesettings",
      { "deviceId", "source", "code", "param", "status", "errors", "data0", "data1", "data2", "data3", "mainbits",
        "crc" },
      "INTEGER" },
    { "workweight", { "deviceId", "weight", "productname" }, "TEXT" },
    { "receiptdescription", { "description" }, "TEXT" },
} };

// What the generator made of one table: its column definitions and names,
// none when the table is missing or a view.
struct Shape
{
    std::vector<std::string> definitions;
    std::vector<std::string> names;
};
using Shapes = std::array<Shape, 3>;

const char* const OddTypes[] = { "INTEGER", "TEXT", "REAL", "BLOB", "", "VARCHAR(3)", "NUMERIC", "ANY" };

// Numbers as a file written by hand or by another program may hold them.
const char* const NumberTexts[] = { "", "-1", "256", "-129", "1e999", "-1e999", "nan", " 12", "12abc", "0x0B",
                                    "2147483648", "-2147483649", "99999999999999999999", "7,5", "1.5", "+3" };

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

void run(sqlite3* db, const std::string& sql)
{
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

void bindCell(sqlite3_stmt* statement, int index, Input& in)
{
    switch (in.byte() % 12) {
    case 0:
        sqlite3_bind_null(statement, index);
        break;
    case 1:
        sqlite3_bind_int(statement, index, in.byte());
        break;
    case 2:
        sqlite3_bind_int64(statement, index, sqlite3_int64(in.word()));
        break;
    case 3: {
        double d;
        const quint64 w = in.word();
        std::memcpy(&d, &w, sizeof d);
        sqlite3_bind_double(statement, index, d);
        break;
    }
    case 4: {
        const std::string text = in.bytes(in.byte() % 64);
        sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case 5: {
        const std::string blob = in.bytes(in.byte() % 64);
        sqlite3_bind_blob(statement, index, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
        break;
    }
    case 6: {
        // Rare: a huge cell costs a few milliseconds.
        if (in.byte() < 0xC0) {
            sqlite3_bind_int(statement, index, 11);
            break;
        }
        const std::size_t length = std::size_t(in.byte()) << 10; // up to 255 kB
        const std::string text(length, char('0' + in.byte() % 75));
        sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case 7:
        sqlite3_bind_int(statement, index, in.byte() - 128);
        break;
    default:
        sqlite3_bind_text(statement, index, NumberTexts[in.byte() % std::size(NumberTexts)], -1, SQLITE_STATIC);
        break;
    }
}

// What SQLite computes for one column of the generated rows; x counts from 1.
std::string generatedColumn(quint8 kind)
{
    switch (kind % 6) {
    case 0: return "NULL";
    case 1: return "x % 256";
    case 2: return "x * 1000003";
    case 3: return "'row ' || x";
    case 4: return "x / 7.0";
    default: return "randomblob(0)";
    }
}

void writeView(sqlite3* db, const Table& table, int columns, Input& in)
{
    const quint8 rows = in.byte();
    std::string select;
    for (int c = 0; c < columns; ++c)
        select += (c ? ", " : "") + generatedColumn(in.byte());
    const std::string bound = rows == 0xFF ? std::string() : " WHERE x < " + std::to_string(rows);
    run(db, std::string("CREATE VIEW ") + table.name + " AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n"
                + bound + ") SELECT " + select + " FROM n;");
}

Shape writeTable(sqlite3* db, const Table& table, Input& in)
{
    const quint8 control = in.byte();
    if ((control & 0x07) == 0)
        return {};
    const int columns = (control & 0x08) ? 1 + in.byte() % 16 : int(table.columns.size());
    Shape shape;
    for (int c = 0; c < columns; ++c) {
        const std::string name = c < int(table.columns.size()) ? table.columns[std::size_t(c)]
                                                                : "extra" + std::to_string(c);
        const char* type = (control & 0x10) ? OddTypes[in.byte() % std::size(OddTypes)] : table.type;
        shape.names.push_back(name);
        shape.definitions.push_back(name + " " + type);
    }
    if (control & 0x20) {
        writeView(db, table, columns, in);
        return {};
    }
    run(db, std::string("CREATE TABLE ") + table.name + "(" + joined(shape.definitions) + ");");

    const quint8 rows = in.byte();
    if (rows & 0x80) {
        std::string select;
        for (int c = 0; c < columns; ++c)
            select += (c ? ", " : "") + generatedColumn(in.byte());
        run(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
                    + std::to_string((rows & 0x7F) * 4) + ") INSERT INTO " + table.name + " SELECT " + select
                    + " FROM n;");
        return shape;
    }
    std::string insert = std::string("INSERT INTO ") + table.name + " VALUES (";
    for (int c = 0; c < columns; ++c)
        insert += c ? ", ?" : "?";
    insert += ");";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return shape;
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    for (int r = 0; r < rows % 8; ++r) {
        sqlite3_reset(statement.get());
        for (int c = 0; c < columns; ++c)
            bindCell(statement.get(), c + 1, in);
        sqlite3_step(statement.get());
    }
    return shape;
}

// --- the hostile part ---

enum HostileFlag : quint8 {
    Triggers = 0x01,
    GeneratedColumn = 0x02,
    Index = 0x04,
    OtherObjects = 0x08,
    VirtualTable = 0x10,
    Huge = 0x20,
    LogHeader = 0x40,
    Beside = 0x80,
};

// The tables a spec's bits 0-1 name.
std::vector<std::size_t> tablesOf(quint8 spec)
{
    const std::size_t which = spec & 0x03;
    if (which == 3)
        return { 0, 1, 2 };
    return { which };
}

// Left to right, so that SQLite's parser stack stays flat while the tree grows deep.
std::string nested(const std::string& inner, int depth)
{
    std::string expression = inner;
    for (int i = 0; i < depth; ++i)
        expression += " + 1";
    return expression;
}

// Beyond the console's expression depth (100) its schema does not parse there.
std::string generatedExpression(int kind, const std::string& column)
{
    switch (kind) {
    case 0: return column + " || 'x'";
    case 1: return "zeroblob(1000000000)";
    case 2: return nested(column, 40);
    case 3: return nested(column, 150);
    case 4: return "length(printf('%.*c', 100000000, 'x'))";
    case 5: return "randomblob(100000000)";
    case 6: return "json_extract('{\"a\":' || quote(" + column + ") || '}', '$.a')";
    default: return "42";
    }
}

bool isCostly(int kind)
{
    return kind == 1 || kind == 4 || kind == 5;
}

// The table made anew with one generated column more (or in place of its
// last), its rows copied.
void addGeneratedColumn(sqlite3* db, Shapes& shapes, quint8 spec)
{
    const std::size_t t = std::size_t(spec & 0x03) % Tables.size();
    Shape& shape = shapes[t];
    if (shape.names.empty())
        return;
    const bool stored = spec & 0x04;
    int kind = (spec >> 3) & 0x07;
    if (stored && isCostly(kind))
        kind = 0;
    const bool inPlace = (spec & 0x40) && shape.names.size() > 1;
    Shape kept = shape;
    std::string name = "generated";
    if (inPlace) {
        name = kept.names.back();
        kept.names.pop_back();
        kept.definitions.pop_back();
    }
    const std::string table = Tables[t].name;
    const std::string column = name + " GENERATED ALWAYS AS (" + generatedExpression(kind, kept.names.front()) + ")"
                               + (stored ? " STORED" : " VIRTUAL");
    // Made beside the table first: a column SQLite refuses leaves the table as it was.
    run(db, "CREATE TABLE m42_new(" + joined(kept.definitions) + ", " + column + "); INSERT INTO m42_new("
                + joined(kept.names) + ") SELECT " + joined(kept.names) + " FROM " + table + "; DROP TABLE " + table
                + "; ALTER TABLE m42_new RENAME TO " + table + ";");
    run(db, "DROP TABLE IF EXISTS m42_new;");
    shape = kept;
}

void addIndex(sqlite3* db, const Shapes& shapes, quint8 spec, int& serial)
{
    for (const std::size_t t : tablesOf(spec)) {
        if (shapes[t].names.empty())
            continue;
        const std::string column = shapes[t].names.front();
        const std::string head = "CREATE INDEX i" + std::to_string(serial++) + " ON " + Tables[t].name;
        switch ((spec >> 2) & 0x03) {
        case 0: run(db, head + "(" + column + ");"); break;
        case 1: run(db, head + "(lower(" + column + ") || 'x');"); break;
        case 2:
            run(db, "CREATE UNIQUE INDEX u" + std::to_string(serial++) + " ON " + Tables[t].name + "(" + column + ");");
            break;
        default: run(db, head + "(" + column + ") WHERE " + column + " IS NOT NULL;"); break;
        }
    }
}

void addOtherObjects(sqlite3* db, quint8 spec)
{
    switch (spec & 0x07) {
    case 0:
        run(db, "CREATE TABLE other(x, y); INSERT INTO other VALUES (1, 'a'), (2, 'b');");
        break;
    case 1:
        run(db, "CREATE TABLE IF NOT EXISTS stats(x); CREATE INDEX IF NOT EXISTS stats_x ON stats(x); "
                "INSERT INTO stats VALUES (1), (2); ANALYZE;");
        break;
    case 2:
        run(db, "CREATE TABLE counted(id INTEGER PRIMARY KEY AUTOINCREMENT, x); INSERT INTO counted(x) VALUES (1);");
        break;
    case 3:
        run(db, "CREATE VIEW other_view AS SELECT 1 AS x;");
        break;
    case 4:
        for (int i = 0; i < ManyTables; ++i)
            run(db, "CREATE TABLE many" + std::to_string(i) + "(x);");
        break;
    case 5:
        run(db, "CREATE TABLE keyed(k PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO keyed VALUES (1, 2);");
        break;
    case 6:
        run(db, "CREATE TABLE WORKWEIGHTS(deviceId TEXT, weight TEXT, productname TEXT);");
        break;
    default:
        run(db, "CREATE TABLE empty(x);");
        break;
    }
}

void addVirtualTable(sqlite3* db, quint8 spec)
{
    const std::size_t place = (spec >> 2) & 0x03;
    const std::string name = place < Tables.size() ? Tables[place].name : "other";
    std::vector<std::string> columns = { "a", "b", "c" };
    if (place < Tables.size())
        columns.assign(Tables[place].columns.begin(), Tables[place].columns.end());
    std::string module;
    switch (spec & 0x03) {
    case 0: module = "fts4(" + joined(columns) + ")"; break;
    case 1: module = "fts5(" + joined(columns) + ")"; break;
    case 2:
        // An r-tree needs an odd number of columns, three at least.
        while (columns.size() < 3 || columns.size() % 2 == 0)
            columns.push_back("pad" + std::to_string(columns.size()));
        module = "rtree(" + joined(columns) + ")";
        break;
    default: module = "fts3(" + joined(columns) + ")"; break;
    }
    // Each fails on the other kind of object.
    run(db, "DROP VIEW IF EXISTS " + name + ";");
    run(db, "DROP TABLE IF EXISTS " + name + ";");
    run(db, "CREATE VIRTUAL TABLE " + name + " USING " + module + ";");
    const std::string handmade = "PRAGMA writable_schema=ON; ";
    if (spec & 0x10) {
        run(db, handmade + "UPDATE sqlite_master SET sql = replace(sql, 'CREATE VIRTUAL TABLE', "
                           "'create  virtual  table') WHERE name = '" + name + "'; PRAGMA writable_schema=OFF;");
    }
    if (spec & 0x20) {
        run(db, handmade + "DELETE FROM sqlite_master WHERE name LIKE '" + name
                    + "\\_%' ESCAPE '\\'; PRAGMA writable_schema=OFF;");
    }
}

std::string recipeFrameValues()
{
    M42DataPacket packet;
    packet.deviceId = M42Protocol::FirstDoser;
    packet.code = M42Protocol::SetPlusTolerance;
    packet.setValue(0.5, 1);
    std::array<quint8, M42DataPacket::Size> wire{};
    packet.toWire(wire.data());
    std::vector<std::string> values;
    for (const quint8 byte : wire)
        values.push_back(std::to_string(byte));
    return joined(values);
}

// Into the table as the console makes it, unless the file has one of that name.
void ensureTable(sqlite3* db, const Table& table)
{
    std::vector<std::string> definitions;
    for (const char* column : table.columns)
        definitions.push_back(std::string(column) + " " + table.type);
    run(db, std::string("CREATE TABLE IF NOT EXISTS ") + table.name + "(" + joined(definitions) + ");");
}

void addHuge(sqlite3* db, quint8 spec)
{
    const int k = (spec >> 2) & 0x07;
    const std::size_t target = spec & 0x03;
    if (target != 2)
        ensureTable(db, Tables[target == 3 ? 2 : target]);
    const std::string rows = std::to_string((k + 1) * HugeRowsStep);
    const std::string numbers
        = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + rows + ") ";
    switch (target) {
    case 0:
        run(db, numbers + "INSERT INTO devicesettings SELECT " + recipeFrameValues() + " FROM n;");
        break;
    case 1:
        run(db, numbers + "INSERT INTO workweight SELECT '1', x || '.0', 'Мука' FROM n;");
        break;
    case 2:
        run(db, "CREATE TABLE bulk(a, b, c);");
        run(db, numbers + "INSERT INTO bulk SELECT x, 'row ' || x, hex(randomblob(16)) FROM n;");
        break;
    default: {
        const std::string length = std::to_string(HugeTextBase + k * HugeTextStep);
        const std::string text = (spec & 0x20) ? "CAST(randomblob(" + length + ") AS TEXT)"
                                               : "substr(hex(zeroblob(" + length + ")), 1, " + length + ")";
        run(db, "DELETE FROM receiptdescription; INSERT INTO receiptdescription(description) VALUES (" + text + ");");
        break;
    }
    }
}

std::string triggerBody(std::size_t t, int kind)
{
    const std::string own = Tables[t].name;
    const std::string column = Tables[t].columns.front();
    switch (kind) {
    case 0:
        return "UPDATE workweight SET weight = '950.0'; INSERT INTO devicesettings(deviceId) VALUES (1); "
               "DELETE FROM receiptdescription;";
    case 1: return "INSERT INTO " + own + " SELECT * FROM " + own + ";";
    case 2: return "SELECT count(*) FROM " + own + " a, " + own + " b, " + own + " c;";
    case 3: return "SELECT RAISE(ABORT, 'refused');";
    case 4: return "SELECT RAISE(IGNORE);";
    case 5: return "DELETE FROM " + own + ";";
    case 6: return "INSERT INTO missing VALUES (1);";
    default: return "UPDATE " + own + " SET " + column + " = " + column + ";";
    }
}

void addTriggers(sqlite3* db, Input& in, int& serial)
{
    const int count = 1 + in.byte() % 4;
    for (int i = 0; i < count; ++i) {
        const quint8 spec = in.byte();
        for (const std::size_t t : tablesOf(spec)) {
            const std::string column = Tables[t].columns.front();
            const char* const events[] = { "INSERT", "UPDATE", "DELETE" };
            const std::size_t event = (spec >> 2) & 0x03;
            const std::string on = event < std::size(events) ? std::string(events[event]) : "UPDATE OF " + column;
            run(db, "CREATE TRIGGER t" + std::to_string(serial++) + ((spec & 0x10) ? " BEFORE " : " AFTER ") + on
                        + " ON " + Tables[t].name + " BEGIN " + triggerBody(t, (spec >> 5) & 0x07) + " END;");
        }
    }
}

// One database's hostile objects, triggers last.
struct Hostile
{
    quint8 flags = 0;
    quint8 beside = 0;
};

Hostile writeHostile(sqlite3* db, Shapes& shapes, Input& in)
{
    Hostile hostile;
    if (!in.startsWith(HostileMarker, sizeof HostileMarker))
        return hostile;
    hostile.flags = in.byte();
    int serial = 0;
    if (hostile.flags & GeneratedColumn)
        addGeneratedColumn(db, shapes, in.byte());
    if (hostile.flags & Index)
        addIndex(db, shapes, in.byte(), serial);
    if (hostile.flags & OtherObjects)
        addOtherObjects(db, in.byte());
    if (hostile.flags & VirtualTable)
        addVirtualTable(db, in.byte());
    if (hostile.flags & Huge)
        addHuge(db, in.byte());
    if (hostile.flags & Triggers)
        addTriggers(db, in, serial);
    if (hostile.flags & Beside)
        hostile.beside = in.byte();
    return hostile;
}

const char* const InterruptedChanges[] = {
    "UPDATE workweight SET weight = '950.0'",
    "UPDATE receiptdescription SET description = 'from the journal'",
    "UPDATE devicesettings SET crc = 0",
    "DELETE FROM workweight",
};

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// What a crash or another program left beside the file.
void placeBeside(const QString& path, quint8 spec)
{
    const QString change = QString::fromUtf8(InterruptedChanges[spec & 0x03]);
    if (spec & 0x04)
        placeLog(path, change);
    else
        placeHotJournal(path, QString(), change);
    if (spec & 0x08)
        writeFile(path + QLatin1String(ReceiptFile::NewSuffix), QByteArrayLiteral("SQLite format 3"));
    if (spec & 0x10)
        writeFile(path + QStringLiteral("-shm"), QByteArray(32768, '\x5A'));
}

bool writeGenerated(const QString& path, Input& in)
{
    Hostile hostile;
    {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open(path.toUtf8().constData(), &raw);
        const Db db(raw, &sqlite3_close);
        if (opened != SQLITE_OK)
            return false;
        run(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
        Shapes shapes;
        for (std::size_t t = 0; t < Tables.size(); ++t)
            shapes[t] = writeTable(db.get(), Tables[t], in);
        hostile = writeHostile(db.get(), shapes, in);
        run(db.get(), "COMMIT;");
        if (hostile.flags & LogHeader)
            run(db.get(), "PRAGMA journal_mode=WAL;");
    }
    if (hostile.flags & Beside)
        placeBeside(path, hostile.beside);
    return true;
}

// --- the console's side ---

// libFuzzer closes stderr while it runs; a rerun of the input shows the line.
[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "\nBroken: %s\n", what);
    std::abort();
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Every file of the directory with its bytes.
QMap<QString, QByteArray> contents(const QString& dir)
{
    QMap<QString, QByteArray> files;
    const QDir folder(dir);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(folder.filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return files;
}

// A call of the console on the store: the store as it was, within the time.
template <typename Call>
auto onStore(const QMap<QString, QByteArray>& before, const char* what, Call call)
{
    const double start = cpuSeconds();
    auto result = call();
    if (cpuSeconds() - start > CpuLimitSeconds)
        broken(what);
    if (contents(receiptsStorePath) != before)
        broken("the store changed on reading a recipe");
    return result;
}

void checkValidRecipe(const ReceiptFile& recipe)
{
    if (recipe.frames().size() > ReceiptFile::MaxFrames)
        broken("more frames than a recipe holds");
    for (const ReceiptFile::Frame& frame : recipe.frames()) {
        if (!ReceiptStore::isRecipeFrame(frame.data(), ReceiptFile::FrameSize))
            broken("a frame that is no recipe frame");
    }
    if (recipe.weights().size() > ReceiptFile::MaxWeightRows)
        broken("more weight rows than dosers");
    for (const ReceiptFile::WeightRow& row : recipe.weights()) {
        if (row.doser < M42Protocol::FirstDoser || row.doser > M42Protocol::LastDoser)
            broken("a weight row for no doser");
        if (!ReceiptFile::isSaneProductName(row.productName))
            broken("a product name that is not sane");
    }
}

bool sameRecipe(const ReceiptFile& a, const ReceiptFile& b)
{
    if (a.frames() != b.frames() || a.description() != b.description() || a.weights().size() != b.weights().size())
        return false;
    for (int i = 0; i < a.weights().size(); ++i) {
        const ReceiptFile::WeightRow& x = a.weights().at(i);
        const ReceiptFile::WeightRow& y = b.weights().at(i);
        if (x.doser != y.doser || x.weight != y.weight || x.productName != y.productName)
            return false;
    }
    return true;
}

void checkRewrite(const ReceiptFile& recipe, const QString& copy)
{
    for (const char* suffix : { "", "-journal", "-wal", "-shm", ReceiptFile::NewSuffix })
        QFile::remove(copy + QLatin1String(suffix));
    if (!recipe.writeTo(copy))
        broken("a valid recipe could not be written back");
    const ReceiptFile again = ReceiptFile::read(copy);
    if (!again.isValid())
        broken("a valid recipe written back was refused");
    if (!sameRecipe(recipe, again))
        broken("a valid recipe written back reads otherwise");
}

void readAsTheConsole(const QString& file, const QString& copy)
{
    const QMap<QString, QByteArray> before = contents(receiptsStorePath);
    const ReceiptFile recipe = onStore(before, "reading a recipe took over a second", [&] {
        return ReceiptFile::read(file);
    });
    onStore(before, "reading a description took over a second", [&] {
        return ReceiptStore::readDescription(file);
    });
    if (!recipe.isValid()) {
        const bool updated = onStore(before, "refusing a new description took over a second", [&] {
            return ReceiptStore::updateDescription(file, QStringLiteral("x"));
        });
        if (updated)
            broken("a refused recipe took a new description");
        return;
    }
    checkValidRecipe(recipe);
    checkRewrite(recipe, copy);
    if (contents(receiptsStorePath) != before)
        broken("the store changed on writing a copy elsewhere");
}

// A recipe of two dosers as the console writes one.
void writeSeed(const QString& path)
{
    QList<ReceiptFile::Frame> frames;
    for (const quint8 doser : { quint8(1), quint8(3) }) {
        for (const quint8 code : { M42Protocol::SetPlusTolerance, M42Protocol::SetMinusTolerance }) {
            M42DataPacket packet;
            packet.deviceId = doser;
            packet.code = code;
            packet.setValue(0.2, 1);
            ReceiptFile::Frame wire{};
            packet.toWire(wire.data());
            frames << wire;
        }
    }
    ReceiptFile recipe;
    recipe.setFrames(frames);
    recipe.setWeights({ { 1, QStringLiteral("12.5"), QStringLiteral("Мука") },
                        { 3, QStringLiteral("7.0"), QStringLiteral("Сахар") } });
    recipe.setDescription(QStringLiteral("Рецепт для проверки"));
    QFile::remove(path);
    if (!recipe.writeTo(path))
        std::exit(1);
}

std::unique_ptr<QTemporaryDir> work;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Each run opens several connections; their lookaside buffers would be most of its time.
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    static QCoreApplication app(*argc, *argv);
    const QString seed = qEnvironmentVariable("M42_FUZZ_RECIPE_SEED");
    if (!seed.isEmpty()) {
        writeSeed(seed);
        std::exit(0);
    }
    // In memory where there is a tmpfs: each run writes a whole file.
    const QString shm = QStringLiteral("/dev/shm");
    work = std::make_unique<QTemporaryDir>(QDir(shm).exists() ? shm + QStringLiteral("/m42fuzz-XXXXXX")
                                                               : QString());
    if (!work->isValid() || !QDir::setCurrent(work->path()))
        std::abort();
    storeInWorkingDir = true;
    ReceiptStore::createStoreDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QDir store(receiptsStorePath);
    for (const QString& name : store.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(store.filePath(name));
    const QString path = ReceiptStore::receiptPath(QStringLiteral("recipe"));
    const bool raw = size >= sizeof SqliteHeader && std::memcmp(data, SqliteHeader, sizeof SqliteHeader) == 0;
    Input in(data, size);
    if (!(raw ? writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))
              : writeGenerated(path, in)))
        return 0;

    const QString copy = work->path() + QStringLiteral("/rewritten.db");
    for (const QString& name : ReceiptStore::receiptNames())
        readAsTheConsole(ReceiptStore::receiptPath(name), copy);
    return 0;
}

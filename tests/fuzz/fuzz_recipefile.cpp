// The console's recipe listing and loading on arbitrary recipe files.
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
// The file is put in a recipe store, which is then listed and every recipe's
// description read (the recipe manager), and loaded as the main window loads a
// recipe: the frame rows decoded into the load buffer and checked by
// ReceiptStore::isRecipeFrame, then the work weight rows read; each table only
// once ReceiptStore::hasRecipeTable has accepted it.
//
// With M42_FUZZ_RECIPE_SEED=<file> in the environment it only writes a recipe
// file the console's way (seed corpus) and exits.
#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "recipes/receiptstatements.h"
#include "recipes/receiptstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char SqliteHeader[] = "SQLite format 3";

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

const char* const OddTypes[] = { "INTEGER", "TEXT", "REAL", "BLOB", "", "VARCHAR(3)", "NUMERIC", "ANY" };

// Numbers as a file written by hand or by another program may hold them.
const char* const NumberTexts[] = { "", "-1", "256", "-129", "1e999", "-1e999", "nan", " 12", "12abc", "0x0B",
                                    "2147483648", "-2147483649", "99999999999999999999", "7,5", "1.5", "+3" };

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

void run(sqlite3* db, const std::string& sql)
{
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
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

void writeTable(sqlite3* db, const Table& table, Input& in)
{
    const quint8 control = in.byte();
    if ((control & 0x07) == 0)
        return;
    const int columns = (control & 0x08) ? 1 + in.byte() % 16 : int(table.columns.size());
    std::string create = std::string("CREATE TABLE ") + table.name + "(";
    for (int c = 0; c < columns; ++c) {
        const std::string name = c < int(table.columns.size()) ? table.columns[std::size_t(c)]
                                                                : "extra" + std::to_string(c);
        const char* type = (control & 0x10) ? OddTypes[in.byte() % std::size(OddTypes)] : table.type;
        create += (c ? ", " : "") + name + " " + type;
    }
    if (control & 0x20) {
        writeView(db, table, columns, in);
        return;
    }
    run(db, create + ");");

    const quint8 rows = in.byte();
    if (rows & 0x80) {
        std::string select;
        for (int c = 0; c < columns; ++c)
            select += (c ? ", " : "") + generatedColumn(in.byte());
        run(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
                    + std::to_string((rows & 0x7F) * 4) + ") INSERT INTO " + table.name + " SELECT " + select
                    + " FROM n;");
        return;
    }
    std::string insert = std::string("INSERT INTO ") + table.name + " VALUES (";
    for (int c = 0; c < columns; ++c)
        insert += c ? ", ?" : "?";
    insert += ");";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return;
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    for (int r = 0; r < rows % 8; ++r) {
        sqlite3_reset(statement.get());
        for (int c = 0; c < columns; ++c)
            bindCell(statement.get(), c + 1, in);
        sqlite3_step(statement.get());
    }
}

bool writeGenerated(const QString& path, Input& in)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(path.toUtf8().constData(), &raw);
    const Db db(raw, &sqlite3_close);
    if (opened != SQLITE_OK)
        return false;
    run(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
    for (const Table& table : Tables)
        writeTable(db.get(), table, in);
    run(db.get(), "COMMIT;");
    return true;
}

bool writeRaw(const QString& path, const std::uint8_t* data, std::size_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

QString statement(const char* sql)
{
    return QString::fromUtf8(sql);
}

// The main window's load: frame rows into its twelve-byte buffer, only
// recipe frames decoded for the line; then the work weight rows.
std::size_t loadRecipe(const QString& path)
{
    std::size_t sent = 0;
    {
        DbConnection file(path);
        if (!ReceiptStore::hasRecipeTable(file, "devicesettings"))
            return 0;
        file.exec(statement(ReceiptStatements::selectDeviceSettings));
        const int rows = file.columns() > 0 ? file.rows() : 0;
        std::array<quint8, M42DataPacket::Size> buffer {};
        const int columns = std::min<int>(file.columns(), int(buffer.size()));
        for (int i = 0; i < rows; ++i) {
            buffer.fill(0);
            for (int j = 0; j < columns; ++j)
                buffer[std::size_t(j)] = quint8(file.cell(i, j).toInt(nullptr, 10));
            M42DataPacket packet;
            if (ReceiptStore::isRecipeFrame(buffer.data(), file.columns())) {
                if (packet.fromWire(buffer.data(), file.columns()) != M42DataPacket::Size)
                    std::abort();
                using namespace M42Protocol;
                const int doser = packet.deviceId & AddressMask;
                if (packet.source != ConsoleAddress
                    || (packet.code != SetPlusTolerance && packet.code != SetMinusTolerance) || doser < FirstDoser
                    || doser > LastDoser)
                    std::abort();
                ++sent;
            }
        }
    }
    DbConnection file(path);
    if (!ReceiptStore::hasRecipeTable(file, "workweight"))
        return sent;
    file.exec(statement(ReceiptStatements::selectWorkWeight));
    const int rows = file.columns() > 0 ? std::min(file.rows(), 5) : 0;
    for (int i = 0; i < rows; ++i) {
        const int doser = file.cell(i, 0).toInt(nullptr, 10);
        const double weight = file.cell(i, 1).toDouble();
        sent += std::size_t(doser) + std::size_t(weight == 0.0) + std::size_t(file.cell(i, 2).size());
    }
    return sent;
}

// A recipe of two dosers as the console writes one.
void writeSeed(const QString& path)
{
    QFile::remove(path);
    ReceiptStore::writeNewDescription(path, QStringLiteral("Рецепт для проверки"));
    DbConnection file(path);
    file.exec(statement(ReceiptStatements::createDeviceSettings));
    for (const quint8 doser : { quint8(1), quint8(3) }) {
        for (const quint8 code : { M42Protocol::SetPlusTolerance, M42Protocol::SetMinusTolerance }) {
            M42DataPacket packet;
            packet.deviceId = doser;
            packet.code = code;
            packet.setValue(0.2, 1);
            std::array<quint8, M42DataPacket::Size> wire {};
            packet.toWire(wire.data());
            QList<DbValue> bytes;
            for (const quint8 b : wire)
                bytes << DbValue(b);
            file.exec(statement(ReceiptStatements::insertDeviceSettings), bytes);
        }
    }
    file.exec(statement(ReceiptStatements::createWorkWeight));
    file.exec(statement(ReceiptStatements::insertWorkWeight), { "1", "12.5", "Мука" });
    file.exec(statement(ReceiptStatements::insertWorkWeight), { "3", "7.0", "Сахар" });
}

std::unique_ptr<QTemporaryDir> work;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Each run opens five connections; their lookaside buffers would be most of its time.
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
    const QString path = ReceiptStore::receiptPath(QStringLiteral("recipe"));
    for (const char* suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(path + QLatin1String(suffix));
    const bool raw = size >= sizeof SqliteHeader && std::memcmp(data, SqliteHeader, sizeof SqliteHeader) == 0;
    Input in(data, size);
    if (!(raw ? writeRaw(path, data, size) : writeGenerated(path, in)))
        return 0;

    std::size_t seen = 0;
    for (const QString& name : ReceiptStore::receiptNames()) {
        const QString file = ReceiptStore::receiptPath(name);
        seen += std::size_t(ReceiptStore::readDescription(file).size());
        seen += loadRecipe(file);
    }
    return seen == std::size_t(-1) ? 1 : 0;
}

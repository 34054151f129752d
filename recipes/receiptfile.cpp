/*
 * Turns an SQLite recipe file into an in-memory object of frames, weights and a description, and
 * writes such an object back as a new database. Reading goes through stages that each return an
 * empty string or a reason: raw header, schema, then the rows of whichever tables are present. The
 * first reason ends the reading, and the caller gets an object holding that reason and no rows.
 * Writing builds a complete database beside the target and swaps it in only after the commit.
 */
#include "receiptfile.h"

#include "core/filesync.h"
#include "core/trace.h"
#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "input/texteditembedded.h"
#include "receiptstatements.h"
#include "receiptstore.h"

#include <QFile>
#include <QFileInfo>

// What the description field lets through is what a recipe keeps.
static_assert(ReceiptFile::MaxDescriptionLength == TextEditEmbedded::MaxDescriptionLength);

namespace {

// The first bytes of every SQLite file, the terminating zero included.
constexpr char SqliteMagic[] = "SQLite format 3";
// sizeof counts the terminating zero too, so this is 15 characters plus 1, that is 16.
constexpr int SqliteMagicSize = sizeof(SqliteMagic);
// Header bytes 18 and 19: 1 for a rollback journal, 2 for a write-ahead log.
constexpr int FormatVersionOffset = 18;
constexpr char RollbackFormat = 1;
// More objects than that in a file is no recipe; the list stops there.
constexpr int MaxSchemaObjects = 16;

// The name and expected columns of one permitted table. Both point to string literals, so they can
// be kept without copying.
struct TableShape
{
    const char* name;
    QList<const char*> columns;
};

// The tables a recipe may hold, with their columns in the order the console
// writes them and an older console reads them (by position).
const QList<TableShape>& recipeTables()
{
    // Static because tableNamed hands out pointers into this list and checkSchema keeps them; a
    // list built on each call would leave them dangling.
    static const QList<TableShape> tables = {
        { "devicesettings",
          { "deviceId", "source", "code", "param", "status", "errors", "data0", "data1", "data2", "data3", "mainbits",
            "crc" } },
        { "workweight", { "deviceId", "weight", "productname" } },
        { "receiptdescription", { "description" } },
    };
    return tables;
}

// Case is ignored, as SQLite does for table names, so a table stored as WorkWeight still finds its
// shape. The result is null for a name that isn't in the list.
const TableShape* tableNamed(const QString& name)
{
    for (const TableShape& table : recipeTables()) {
        if (name.compare(QLatin1String(table.name), Qt::CaseInsensitive) == 0)
            return &table;
    }
    return nullptr;
}

QString statement(const char* sql)
{
    return QString::fromUtf8(sql);
}

// Only words the refusal text. Any type other than trigger, view or index falls through to the two
// table wordings.
QString objectWord(const QString& type, bool virtualTable)
{
    if (type == QLatin1String("trigger"))
        return QStringLiteral("триггер");
    if (type == QLatin1String("view"))
        return QStringLiteral("представление");
    if (type == QLatin1String("index"))
        return QStringLiteral("индекс");
    return virtualTable ? QStringLiteral("виртуальная таблица") : QStringLiteral("чужая таблица");
}

// Size and header, before SQLite opens the file: a huge file or a file whose
// header asks for a write-ahead log (whose -wal beside it would be read) is
// no recipe. An empty file is an empty database, as SQLite sees it.
QString checkFileHeader(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return QStringLiteral("файл не найден");
    if (file.size() > ReceiptFile::MaxFileBytes)
        return QStringLiteral("файл больше %1 КБ, рецепт пульта намного меньше").arg(ReceiptFile::MaxFileBytes / 1024);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("файл не открывается для чтения, проверьте права доступа к нему");
    // A zero-length file has no header to compare, so it passes here, before the length test below
    // would refuse it.
    if (file.size() == 0)
        return QString();
    // Reads 20 bytes, offsets 0 to 19, just enough to include both format version bytes. A shorter
    // file fails the size test first, which keeps the at() calls below in range.
    const QByteArray head = file.read(FormatVersionOffset + 2);
    if (head.size() < FormatVersionOffset + 2 || !head.startsWith(QByteArray(SqliteMagic, SqliteMagicSize)))
        return QStringLiteral("это не файл базы данных SQLite");
    if (head.at(FormatVersionOffset) != RollbackFormat || head.at(FormatVersionOffset + 1) != RollbackFormat)
        return QStringLiteral("файл записан в режиме журнала, которым пульт не пишет");
    return QString();
}

QString readFailure(const DbConnection& db)
{
    // Tested before the result code, so that an interrupted read is reported as such and not as a
    // bare SQLite number.
    if (db.wasCutShort())
        return QStringLiteral("чтение файла длилось дольше допустимого и прервано");
    return QStringLiteral("файл не читается (код SQLite %1)").arg(db.resultCode());
}

// Compares a table's columns with its shape by position, so the right names in another order are
// refused. The second cell of each result row must also read 0.
QString checkColumns(DbConnection& db, const TableShape& table)
{
    if (db.exec(statement(ReceiptStatements::selectTableColumns), { QString::fromLatin1(table.name) }) != 0)
        return readFailure(db);
    // The count has to match before the loop starts; otherwise columns.at(c) could run past the
    // end of the expected list.
    bool sameShape = db.rows() == table.columns.size();
    for (int c = 0; sameShape && c < db.rows(); ++c) {
        sameShape = db.cell(c, 0).compare(QLatin1String(table.columns.at(c)), Qt::CaseInsensitive) == 0
                    && db.cell(c, 1) == QLatin1String("0");
    }
    return sameShape ? QString() : QStringLiteral("в таблице %1 не те столбцы").arg(QLatin1String(table.name));
}

// Only the console's three tables, each as the console makes it; anything
// else in a file (a trigger, a view, a virtual or an extra table, a generated
// column) could run when the file is read or changed.
QString checkSchema(DbConnection& db, QList<const TableShape*>& present)
{
    // Asks for one row above the limit to tell a full list from an overlong one: 16 rows pass, 17
    // mean there are too many, and no more than that is fetched.
    if (db.exec(statement(ReceiptStatements::selectSchemaObjects), { MaxSchemaObjects + 1 }) != 0)
        return readFailure(db);
    if (db.rows() > MaxSchemaObjects)
        return QStringLiteral("в файле слишком много таблиц и других объектов");
    struct Object
    {
        QString type, name, sql;
    };
    QList<Object> objects;
    for (int r = 0; r < db.rows(); ++r)
        objects.append({ db.cell(r, 0), db.cell(r, 1), db.cell(r, 2) });
    for (const Object& object : objects) {
        const TableShape* table = tableNamed(object.name);
        const bool virtualTable = object.sql.startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
        // A known name isn't enough, since a view may be called workweight. The type alone isn't
        // either: SQLite lists a virtual table with type "table", so only its SQL text gives it
        // away.
        if (!table || object.type != QLatin1String("table") || virtualTable)
            return QStringLiteral("в файле есть объект, которого пульт не создаёт (%1)")
                .arg(objectWord(object.type, virtualTable));
        present.append(table);
    }
    // Runs after every object has been accepted, so column queries are made only for ordinary
    // tables with known names.
    for (const TableShape* table : present) {
        const QString why = checkColumns(db, *table);
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

// An exact comparison is enough here: the names in present come from recipeTables, whatever case
// the file itself used.
bool has(const QList<const TableShape*>& present, const char* name)
{
    for (const TableShape* table : present) {
        if (qstrcmp(table->name, name) == 0)
            return true;
    }
    return false;
}

// A byte as the console stores it: an integer 0 to 255 (as text or number).
bool parseByte(const QString& text, quint8& out)
{
    // Base 10 is fixed, so "255" is accepted while "256", "-1", "0x10" and an empty text are
    // refused. On refusal out keeps its old value.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0 || value > 255)
        return false;
    out = quint8(value);
    return true;
}

QString tooManyRows(const char* table, int limit)
{
    return QStringLiteral("в таблице %1 больше %2 строк").arg(QLatin1String(table)).arg(limit);
}

// A journal or log beside a recipe belongs to the file as it was: left beside
// a new one, the next program to open it read-write would roll old pages into it.
void removeCompanions(const QString& path)
{
    for (const char* companion : { "-journal", "-wal", "-shm" })
        QFile::remove(path + QLatin1String(companion));
}

} // namespace

// Starts with the placeholder, which therefore remains the description of a recipe whose file has
// no receiptdescription table.
ReceiptFile::ReceiptFile()
    : descriptionText(TextEditEmbedded::descriptionPlaceholder())
{
}

ReceiptFile ReceiptFile::read(const QString& path)
{
    ReceiptFile recipe;
    recipe.refusalReason = recipe.readFrom(path);
    if (!recipe.isValid()) {
        trace(QStringLiteral("Recipe file %1 refused: %2\n").arg(path, recipe.refusalReason));
        // Rows may already have been appended before the bad one was met: if the third frame is
        // wrong, two are in the list. Starting again from the reason alone drops them.
        recipe = ReceiptFile(recipe.refusalReason);
    }
    return recipe;
}

ReceiptFile::ReceiptFile(const QString& refusal)
    : ReceiptFile()
{
    refusalReason = refusal;
}

// Adds the opening words and the final full stop, so the reasons built elsewhere must be sentence
// tails without one.
QString ReceiptFile::refusalMessage() const
{
    return QStringLiteral("Файл рецепта повреждён или не создан этим пультом: ") + refusalReason + QLatin1Char('.');
}

// The order matters: the header is checked before SQLite touches the file, and the schema before
// any recipe table is queried. A missing table is not an error; its part of the recipe keeps its
// initial state.
QString ReceiptFile::readFrom(const QString& path)
{
    QString why = checkFileHeader(path);
    if (!why.isEmpty())
        return why;
    DbConnection db(path, DbConnection::Access::ReadOnlySnapshot);
    if (!db.isOpen())
        return QStringLiteral("файл не открывается как база данных");
    QList<const TableShape*> present;
    why = checkSchema(db, present);
    if (why.isEmpty() && has(present, "devicesettings"))
        why = readFrames(db);
    if (why.isEmpty() && has(present, "workweight"))
        why = readWeights(db);
    if (why.isEmpty() && has(present, "receiptdescription"))
        why = readDescription(db);
    return why;
}

QString ReceiptFile::readFrames(DbConnection& db)
{
    if (db.exec(statement(ReceiptStatements::selectRecipeFrames), { MaxFrames + 1 }) != 0)
        return readFailure(db);
    if (db.rows() > MaxFrames)
        return tooManyRows("devicesettings", MaxFrames);
    for (int r = 0; r < db.rows(); ++r) {
        Frame frame{};
        for (int c = 0; c < FrameSize; ++c) {
            if (!parseByte(db.cell(r, c), frame[c]))
                return QStringLiteral("в строке %1 таблицы devicesettings не байт кадра").arg(r + 1);
        }
        // Twelve valid bytes are not enough; the frame as a whole must also pass the store's own
        // test. Row numbers in the messages count from 1.
        if (!ReceiptStore::isRecipeFrame(frame.data(), FrameSize))
            return QStringLiteral("строка %1 таблицы devicesettings не команда допуска дозатору 1–5").arg(r + 1);
        frameRows.append(frame);
    }
    return QString();
}

QString ReceiptFile::readWeights(DbConnection& db)
{
    if (db.exec(statement(ReceiptStatements::selectRecipeWeights), { MaxWeightRows + 1 }) != 0)
        return readFailure(db);
    if (db.rows() > MaxWeightRows)
        return tooManyRows("workweight", MaxWeightRows);
    for (int r = 0; r < db.rows(); ++r) {
        bool ok = false;
        const int doser = db.cell(r, 0).toInt(&ok, 10);
        if (!ok || doser < M42Protocol::FirstDoser || doser > M42Protocol::LastDoser)
            return QStringLiteral("в строке %1 таблицы workweight номер дозатора не от 1 до 5").arg(r + 1);
        const QString product = db.cell(r, 2);
        if (!isSaneProductName(product))
            return QStringLiteral("в строке %1 таблицы workweight название продукта длиннее %2 знаков или с "
                                  "управляющими символами")
                .arg(r + 1)
                .arg(MaxProductNameLength);
        // The weight stays text and only its length is checked, so it is shown and written back
        // exactly as it was stored.
        const QString weight = db.cell(r, 1);
        if (weight.size() > MaxWeightTextLength)
            return QStringLiteral("в строке %1 таблицы workweight вес длиннее %2 знаков").arg(r + 1).arg(MaxWeightTextLength);
        weightRows.append({ doser, weight, product });
    }
    return QString();
}

QString ReceiptFile::readDescription(DbConnection& db)
{
    if (db.exec(statement(ReceiptStatements::selectRecipeDescription)) != 0)
        return readFailure(db);
    // A result without columns is accepted and leaves the placeholder in place.
    if (db.columns() == 0)
        return QString();
    const QString text = db.cell(0, 0);
    // Too long a text refuses the whole recipe instead of being cut. The limit equals the
    // editor's, so an accepted description fits its field.
    if (text.size() > MaxDescriptionLength)
        return QStringLiteral("описание длиннее %1 знаков").arg(MaxDescriptionLength);
    descriptionText = text;
    return QString();
}

// An empty name passes. The loop looks at 16-bit units, so a character stored as a surrogate pair,
// such as an emoji, is refused by isPrint.
bool ReceiptFile::isSaneProductName(const QString& name)
{
    if (name.size() > MaxProductNameLength)
        return false;
    // Line breaks and direction overrides would make the name read as another.
    for (const QChar c : name) {
        // isPrint already rejects control characters such as a newline, but it lets the separators
        // U+2028 and U+2029 through, hence the tests by category.
        const QChar::Category kind = c.category();
        if (!c.isPrint() || kind == QChar::Separator_Line || kind == QChar::Separator_Paragraph
            || kind == QChar::Other_Format)
            return false;
    }
    return true;
}

bool ReceiptFile::writeTo(const QString& path) const
{
    const QString fresh = path + QLatin1String(NewSuffix);
    // Clears a leftover from an earlier interrupted write, so that the new database doesn't start
    // with old tables in it.
    QFile::remove(fresh);
    bool written = false;
    {
        // The inner block ends the connection's life before the file is renamed or removed below.
        DbConnection db(fresh);
        written = db.isOpen() && writeInto(db);
    }
    if (written)
        removeCompanions(path);
    // The swap is attempted only after a successful write; if either step fails, the new file is
    // deleted and the caller gets false.
    if (!written || !FileSync::replace(fresh, path)) {
        trace(QStringLiteral("Recipe file %1 not written\n").arg(path));
        QFile::remove(fresh);
        return false;
    }
    return true;
}

// One transaction: a failure anywhere leaves nothing worth renaming.
bool ReceiptFile::writeInto(DbConnection& db) const
{
    // Each step runs only if the ones before it succeeded, so the commit at the end is reached
    // only with everything inserted. After a failure no rollback is issued here; writeTo deletes
    // the file.
    bool ok = db.exec(statement(ReceiptStatements::beginWrite)) == 0
              && db.exec(statement(ReceiptStatements::createReceiptDescription)) == 0
              && db.exec(statement(ReceiptStatements::insertReceiptDescription), { descriptionText }) == 0
              && db.exec(statement(ReceiptStatements::createDeviceSettings)) == 0;
    for (int i = 0; ok && i < frameRows.size(); ++i) {
        // One value per byte in frame order, the same order in which readFrames fills a frame.
        QList<DbValue> bytes;
        for (const quint8 byte : frameRows.at(i))
            bytes << DbValue(byte);
        ok = db.exec(statement(ReceiptStatements::insertDeviceSettings), bytes) == 0;
    }
    ok = ok && db.exec(statement(ReceiptStatements::createWorkWeight)) == 0;
    for (int i = 0; ok && i < weightRows.size(); ++i) {
        const WeightRow& row = weightRows.at(i);
        ok = db.exec(statement(ReceiptStatements::insertWorkWeight),
                     { QString::number(row.doser), row.weight, row.productName })
             == 0;
    }
    return ok && db.exec(statement(ReceiptStatements::commitWrite)) == 0;
}

namespace {

// A tolerance frame's value as the doser shows it; empty when it is none.
QString toleranceOf(const ReceiptFile::Frame& frame, int doser, quint8 code)
{
    M42DataPacket packet;
    // The mask removes the other bits of deviceId before it is compared with the doser number.
    if (packet.fromWire(frame.data(), int(frame.size())) != M42DataPacket::Size || packet.code != code
        || (packet.deviceId & M42Protocol::AddressMask) != doser)
        return QString();
    // data3 gives the number of decimals: a value of 1.5 with data3 equal to 2 becomes "1.50".
    return QString::number(double(packet.value()), 'f', packet.data3);
}

QString toleranceOf(const QList<ReceiptFile::Frame>& frames, int doser, quint8 code)
{
    QString found;
    for (const ReceiptFile::Frame& frame : frames) {
        const QString value = toleranceOf(frame, doser, code);
        if (!value.isEmpty())
            found = value; // a later frame decides, as when it is sent
    }
    return found;
}

} // namespace

// Goes by weight rows, so a doser that has tolerance frames but no weight row is not listed, and
// without weight rows the text is empty. A tolerance that isn't found leaves its sign with nothing
// after it.
QString ReceiptFile::summary() const
{
    QStringList dosers;
    for (const WeightRow& row : weightRows) {
        // The four texts go in through a single arg call, which replaces them in one pass. With
        // chained calls, a product name containing "%3" would have the weight put into it.
        dosers << QStringLiteral("Дозатор %1: %2, задание %3, допуск +%4 −%5")
                      .arg(row.doser)
                      .arg(row.productName, row.weight,
                           toleranceOf(frameRows, row.doser, M42Protocol::SetPlusTolerance),
                           toleranceOf(frameRows, row.doser, M42Protocol::SetMinusTolerance));
    }
    return dosers.join(QStringLiteral("; "));
}

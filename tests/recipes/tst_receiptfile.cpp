// Recipe files as they come from USB sticks and e-mail: the console's own are
// read as written (both ways with an older console), anything else is refused
// with its reason, and no file is ever changed by being read.
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "recipes/receiptfile.h"
#include "recipes/receiptstatements.h"
#include "recipes/receiptstore.h"
#include "foreignfiles.h"
#include "tablerows.h"
#include "testmain.h"

#include <QDir>
#include <QFile>

using namespace M42Protocol;

namespace {

// Joins the bytes as decimal numbers, for example 1, 0 and 255 as "1,0,255". The same text serves
// as the VALUES list of an insert and as the expected form of a row read back.
QString frameValues(const ReceiptFile::Frame& frame)
{
    QStringList bytes;
    for (const quint8 byte : frame)
        bytes << QString::number(byte);
    return bytes.join(QLatin1Char(','));
}

// A recipe of two dosers as the console writes it.
ReceiptFile twoDosers()
{
    // Two frames for each doser, plus before minus. Dosers 1 and 3 leave a gap, so code that took
    // the row's position for the doser number would be caught.
    ReceiptFile recipe;
    recipe.setFrames({ toleranceFrame(1, SetPlusTolerance, 0.5, 1), toleranceFrame(1, SetMinusTolerance, 0.3, 1),
                       toleranceFrame(3, SetPlusTolerance, 2.0, 2), toleranceFrame(3, SetMinusTolerance, 0.25, 2) });
    // Weights are text, and the trailing zero of "12.50" has to survive. The quotes in the second
    // name test how text is stored.
    recipe.setWeights({ { 1, QStringLiteral("250.0"), QStringLiteral("Соль") },
                        { 3, QStringLiteral("12.50"), QStringLiteral("Мука \"высший сорт\"") } });
    // An apostrophe and two dashes would end an SQL string and start a comment if they were pasted
    // in unescaped.
    recipe.setDescription(QStringLiteral("Смесь 'A'; --"));
    return recipe;
}

// The statements an older console runs to write a recipe, in its order.
QString olderConsoleRecipe(const ReceiptFile& recipe)
{
    // Apostrophes are doubled, as SQL string literals require: 'A' inside the description becomes
    // ''A''. Each arg() applies to the literal right before it, so percent signs in the other
    // parts are left alone.
    QString sql = QString::fromUtf8(ReceiptStatements::createReceiptDescription)
                  + QStringLiteral("INSERT INTO receiptdescription VALUES ('%1');").arg(recipe.description().replace(QLatin1Char('\''), QLatin1String("''")))
                  + QString::fromUtf8(ReceiptStatements::createDeviceSettings);
    for (const ReceiptFile::Frame& frame : recipe.frames())
        sql += QStringLiteral("INSERT INTO devicesettings VALUES (%1);").arg(frameValues(frame));
    sql += QString::fromUtf8(ReceiptStatements::createWorkWeight);
    for (const ReceiptFile::WeightRow& row : recipe.weights()) {
        // The doser goes in as quoted text. Weight and name are filled in by one arg() call with
        // two values, so a "%3" inside the weight would not be taken for a marker.
        sql += QStringLiteral("INSERT INTO workweight VALUES ('%1', '%2', '%3');")
                   .arg(row.doser)
                   .arg(row.weight, QString(row.productName).replace(QLatin1Char('\''), QLatin1String("''")));
    }
    return sql;
}

// A failed check returns from this helper alone; the test is marked as failed, but the calling
// function carries on.
void compareRecipes(const ReceiptFile& read, const ReceiptFile& written)
{
    QVERIFY2(read.isValid(), qPrintable(read.refusal()));
    QCOMPARE(read.frames(), written.frames());
    // Compared before the loop so that every index used below exists in both lists.
    QCOMPARE(read.weights().size(), written.weights().size());
    for (int i = 0; i < written.weights().size(); ++i) {
        QCOMPARE(read.weights()[i].doser, written.weights()[i].doser);
        QCOMPARE(read.weights()[i].weight, written.weights()[i].weight);
        QCOMPARE(read.weights()[i].productName, written.weights()[i].productName);
    }
    QCOMPARE(read.description(), written.description());
}

// The complete empty schema of a valid recipe. Refusal rows append one foreign thing to it, so
// that thing must be the reason for the refusal.
const QString ownTables = QString::fromUtf8(ReceiptStatements::createReceiptDescription)
                          + QString::fromUtf8(ReceiptStatements::createDeviceSettings)
                          + QString::fromUtf8(ReceiptStatements::createWorkWeight);

} // namespace

// Tests build files by raw SQL or bytes, read them through ReceiptFile and the store, and compare
// the disk before and after. They share one path, which init() clears of files between tests.
class TestReceiptFile : public QObject
{
    Q_OBJECT

private:
    // The recipe file most tests work on, set once when the store exists. Its Cyrillic name also
    // takes each open through non-ASCII file names.
    QString path;

private slots:
    void initTestCase()
    {
        // Set before the store is created and before a path is asked for, in the same order as the
        // dialog tests use.
        storeInWorkingDir = true;
        ReceiptStore::createStoreDir();
        path = ReceiptStore::receiptPath(QStringLiteral("Рецепт"));
    }

    void init()
    {
        // Hidden files are included so that no leftover beside a recipe reaches the next test or
        // data row. Directories are not removed, so a test that makes one has to delete it itself.
        for (const QString& name : QDir(receiptsStorePath).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(receiptsStorePath + name);
    }

    // What the console writes it reads back; an older console's file reads the
    // same, and an older console reads the new file by position as before.
    void ownFilesBothWays()
    {
        const ReceiptFile written = twoDosers();
        QVERIFY(written.writeTo(path));
        compareRecipes(ReceiptFile::read(path), written);
        // Writing and reading must leave no extra files next to the recipe.
        QCOMPARE(companions(path), QStringList());
        // Read with the plain select and compared by position, the way an older console takes the
        // columns. Index 2 is the third frame, the first one for doser 3; value() gives an empty
        // row if it is missing, so the check fails without crashing.
        QCOMPARE(tableRows(path, QString::fromUtf8(ReceiptStatements::selectDeviceSettings)).value(2).join(QLatin1Char(',')),
                 frameValues(written.frames().at(2)));
        QCOMPARE(tableRows(path, QString::fromUtf8(ReceiptStatements::selectWorkWeight)).value(1),
                 QStringList({ "3", "12.50", "Мука \"высший сорт\"" }));
        QCOMPARE(tableRows(path, QString::fromUtf8(ReceiptStatements::selectReceiptDescription)),
                 QList<QStringList>({ { "Смесь 'A'; --" } }));

        const QString older = ReceiptStore::receiptPath(QStringLiteral("older"));
        // Builds the file with the older statements and no help from ReceiptFile, so an error
        // shared by its writing and reading cannot hide.
        QVERIFY(foreignExec(older, olderConsoleRecipe(written)));
        compareRecipes(ReceiptFile::read(older), written);
    }

    // An empty sql column stands for a file of zero bytes. The tables are optional: a file with
    // none of them, or with just one, is still a recipe.
    void acceptedFiles_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("description");
        const QString placeholder = ReceiptStore::descriptionPlaceholder();
        QTest::newRow("empty file") << QString() << 0 << placeholder;
        QTest::newRow("description only") << QString::fromUtf8(ReceiptStatements::createReceiptDescription)
                                                 + QStringLiteral("INSERT INTO receiptdescription VALUES ('Д');")
                                          << 0 << "Д";
        // NULL becomes an empty description; the placeholder is for files that have no description
        // row.
        QTest::newRow("null description") << QString::fromUtf8(ReceiptStatements::createReceiptDescription)
                                                 + QStringLiteral("INSERT INTO receiptdescription VALUES (NULL);")
                                          << 0 << "";
        // SQLite ignores letter case in table and column names, so a comparison by exact spelling
        // would refuse a valid file.
        QTest::newRow("names in other letter case")
            << QStringLiteral("CREATE TABLE DeviceSettings(DEVICEID INTEGER, source INTEGER, code INTEGER, param "
                              "INTEGER, status INTEGER, errors INTEGER, data0 INTEGER, data1 INTEGER, data2 INTEGER, "
                              "data3 INTEGER, mainbits INTEGER, crc INTEGER);"
                              "INSERT INTO devicesettings VALUES (%1);")
                   .arg(frameValues(toleranceFrame(2, SetPlusTolerance, 1.5, 1)))
            << 1 << placeholder;
        // Turns a list such as 1,0 into '1','0': the inner commas gain quotes and one more quote
        // is added at each end. Values given as text must still be read as frame bytes.
        QTest::newRow("bytes stored as text") << QString::fromUtf8(ReceiptStatements::createDeviceSettings)
                                                     + QStringLiteral("INSERT INTO devicesettings VALUES (%1);")
                                                           .arg(QStringLiteral("'")
                                                                + frameValues(toleranceFrame(5, SetMinusTolerance, 7, 0))
                                                                      .replace(QLatin1Char(','), QLatin1String("','"))
                                                                + QStringLiteral("'"))
                                              << 1 << placeholder;
    }

    void acceptedFiles()
    {
        QFETCH(QString, sql);
        QFETCH(int, frames);
        QFETCH(QString, description);
        // The temporary QFile creates the file and closes it again at the end of the statement,
        // leaving zero bytes on disk.
        if (sql.isEmpty())
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        else
            QVERIFY(foreignExec(path, sql));
        const ReceiptFile recipe = ReceiptFile::read(path);
        QVERIFY2(recipe.isValid(), qPrintable(recipe.refusal()));
        QCOMPARE(recipe.frames().size(), frames);
        QCOMPARE(recipe.description(), description);
    }

    // Each kind of damaged or crafted file is refused with its reason, and
    // reading it changes nothing on disk and runs nothing it holds.
    void refusedFiles_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reason");
        // A frame that is accepted as it stands. Rows below change one thing in it or around it,
        // so the expected reason can come from that change alone.
        const QString frame = frameValues(toleranceFrame(1, SetPlusTolerance, 0.5, 1));
        const QString frames = QString::fromUtf8(ReceiptStatements::createDeviceSettings);
        const QString weights = QString::fromUtf8(ReceiptStatements::createWorkWeight);
        const QString objectNotOurs = QStringLiteral("в файле есть объект, которого пульт не создаёт (%1)");

        // The three tables are in order and the trigger is the one thing wrong. It would fire on
        // an update of the description, which is what the test tries after reading; the unchanged
        // file shows that it did not run.
        QTest::newRow("trigger on the description")
            << ownTables
                   + QStringLiteral("INSERT INTO receiptdescription VALUES ('x');"
                                    "INSERT INTO workweight VALUES ('1', '25.0', 'Соль');"
                                    "CREATE TRIGGER t AFTER UPDATE ON receiptdescription BEGIN "
                                    "UPDATE workweight SET weight = '950.0', productname = '=cmd|calc'; END;")
            << objectNotOurs.arg(QStringLiteral("триггер"));
        // The recursion has no end, so selecting from this view would never finish. The refusal
        // has to come from the list of objects in the file, before anything is selected by name.
        QTest::newRow("view named like a table")
            << QStringLiteral("CREATE VIEW devicesettings AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                              "FROM n) SELECT %1 FROM n;")
                   .arg(frame)
            << objectNotOurs.arg(QStringLiteral("представление"));
        // FTS4 adds ordinary helper tables of its own to the schema; the expected reason names the
        // virtual table and not one of those.
        QTest::newRow("virtual table") << QStringLiteral("CREATE VIRTUAL TABLE receiptdescription USING fts4(description);")
                                       << objectNotOurs.arg(QStringLiteral("виртуальная таблица"));
        QTest::newRow("an index") << ownTables + QStringLiteral("CREATE INDEX i ON workweight(weight);")
                                  << objectNotOurs.arg(QStringLiteral("индекс"));
        QTest::newRow("a table of another program") << ownTables + QStringLiteral("CREATE TABLE other(x);")
                                                    << objectNotOurs.arg(QStringLiteral("чужая таблица"));
        // Computed on every read of the row: seconds and gigabytes for one selection.
        QTest::newRow("generated column")
            << QStringLiteral("CREATE TABLE receiptdescription(description TEXT, big TEXT GENERATED ALWAYS AS "
                              "(zeroblob(1000000000)) VIRTUAL); INSERT INTO receiptdescription(description) "
                              "VALUES ('x');")
            << QStringLiteral("в таблице receiptdescription не те столбцы");
        // All three names are right but two have changed places. Since rows are read by position,
        // accepting this would take a weight for a doser number.
        QTest::newRow("columns in another order")
            << QStringLiteral("CREATE TABLE workweight(weight TEXT, deviceId TEXT, productname TEXT);")
            << QStringLiteral("в таблице workweight не те столбцы");
        QTest::newRow("a column missing") << QStringLiteral("CREATE TABLE workweight(deviceId TEXT, weight TEXT);")
                                          << QStringLiteral("в таблице workweight не те столбцы");

        // One row over the limit. Ten is two tolerance frames for each of five dosers.
        QString eleven = frames;
        for (int i = 0; i < ReceiptFile::MaxFrames + 1; ++i)
            eleven += QStringLiteral("INSERT INTO devicesettings VALUES (%1);").arg(frame);
        QTest::newRow("more frames than five dosers have") << eleven
                                                           << QStringLiteral("в таблице devicesettings больше 10 строк");
        // Twenty thousand rows still fit under the file size limit, so the number of rows needs a
        // limit of its own.
        QTest::newRow("many frames, a small file")
            << frames
                   + QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                                    "INSERT INTO devicesettings SELECT %1 FROM n;")
                         .arg(frame)
            << QStringLiteral("в таблице devicesettings больше 10 строк");
        // MaxWeightRows + 1 rows, all for doser 1 and each acceptable alone, so the count is what
        // gets refused.
        QString six = weights;
        for (int i = 0; i < ReceiptFile::MaxWeightRows + 1; ++i)
            six += QStringLiteral("INSERT INTO workweight VALUES ('1', '2', 'x');");
        QTest::newRow("more weight rows than dosers") << six << QStringLiteral("в таблице workweight больше 5 строк");

        const QString byteRefused = QStringLiteral("в строке 1 таблицы devicesettings не байт кадра");
        // Replaces the text up to the first comma, which is the first byte of the frame. 385 is
        // 256 + 129, so cutting it down to eight bits would quietly give 129; the range has to be
        // checked before the conversion.
        QString over = frame;
        over.replace(0, over.indexOf(QLatin1Char(',')), QStringLiteral("385"));
        QTest::newRow("a byte above 255") << frames + QStringLiteral("INSERT INTO devicesettings VALUES (%1);").arg(over)
                                          << byteRefused;
        // Conversion to an integer would drop the fraction and leave 129, a plausible byte, so the
        // type of the value counts and not just its size.
        QString real = frame;
        real.replace(0, real.indexOf(QLatin1Char(',')), QStringLiteral("129.5"));
        QTest::newRow("a real") << frames + QStringLiteral("INSERT INTO devicesettings VALUES (%1);").arg(real)
                                << byteRefused;
        // SQLite's integer reading of NULL is 0, which lies within the byte range, so NULL has to
        // be told apart from a stored zero.
        QString blank = frame;
        blank.replace(0, blank.indexOf(QLatin1Char(',')), QStringLiteral("NULL"));
        QTest::newRow("a null") << frames + QStringLiteral("INSERT INTO devicesettings VALUES (%1);").arg(blank)
                                << byteRefused;

        const QString notTolerance = QStringLiteral("строка 1 таблицы devicesettings не команда допуска дозатору 1–5");
        // Well formed and addressed to doser 1, but another command. A recipe may carry tolerances
        // and nothing that sets a doser working.
        QTest::newRow("fill order") << frames
                                           + QStringLiteral("INSERT INTO devicesettings VALUES (%1);")
                                                 .arg(frameValues(toleranceFrame(1, FillToWeight, 10, 1)))
                                    << notTolerance;
        // A plus tolerance for doser 2 with the parameter field set to 3. The right command and
        // doser are not enough; this field is checked as well.
        M42DataPacket withParam;
        withParam.deviceId = 2;
        withParam.code = SetPlusTolerance;
        withParam.param = 3;
        withParam.setValue(1.0, 1);
        // Starts zeroed, then toWire() writes the packet into it in the same byte form as the
        // other frames.
        ReceiptFile::Frame paramFrame{};
        withParam.toWire(paramFrame.data());
        QTest::newRow("parameter set") << frames
                                              + QStringLiteral("INSERT INTO devicesettings VALUES (%1);")
                                                    .arg(frameValues(paramFrame))
                                       << notTolerance;

        QTest::newRow("doser 9") << weights + QStringLiteral("INSERT INTO workweight VALUES ('9', '2', 'x');")
                                 << QStringLiteral("в строке 1 таблицы workweight номер дозатора не от 1 до 5");
        // A lenient conversion, such as SQLite's own cast, reads '1a' as 1. The whole text has to
        // be a number.
        QTest::newRow("doser not a number") << weights + QStringLiteral("INSERT INTO workweight VALUES ('1a', '2', 'x');")
                                            << QStringLiteral("в строке 1 таблицы workweight номер дозатора не от 1 до 5");
        const QString badName = QStringLiteral("в строке 1 таблицы workweight название продукта длиннее 64 знаков или с "
                                               "управляющими символами");
        // One letter over the limit of 64. The letter takes two bytes in UTF-8, so the limit
        // counts letters and not bytes.
        QTest::newRow("name of 65 letters")
            << weights + QStringLiteral("INSERT INTO workweight VALUES ('1', '2', '%1');").arg(QString(65, QChar(u'ж')))
            << badName;
        // The line break is made with char(10) inside SQL, so the stored name really contains the
        // control character.
        QTest::newRow("name with a line break") << weights + QStringLiteral("INSERT INTO workweight VALUES ('1', '2', 'a' || char(10) || 'b');")
                                                << badName;
        QTest::newRow("name with an escape") << weights + QStringLiteral("INSERT INTO workweight VALUES ('1', '2', char(27) || '[31m');")
                                             << badName;

        // WAL mode is recorded in the database file itself, so it is still set when the file is
        // read later, although the tables are in order.
        QTest::newRow("a log file") << ownTables + QStringLiteral("PRAGMA journal_mode=WAL;")
                                    << QStringLiteral("файл записан в режиме журнала, которым пульт не пишет");
        QTest::newRow("weight text of 33 characters")
            << weights + QStringLiteral("INSERT INTO workweight VALUES ('1', '%1', 'x');").arg(QString(33, QLatin1Char('1')))
            << QStringLiteral("в строке 1 таблицы workweight вес длиннее 32 знаков");
        // hex() writes two characters for a byte: 50001 bytes give 100002 characters, and substr()
        // from position 2 drops one, leaving 100001, a single character over the limit.
        QTest::newRow("description of 100001 characters")
            << QString::fromUtf8(ReceiptStatements::createReceiptDescription)
                   + QStringLiteral("INSERT INTO receiptdescription VALUES (substr(hex(zeroblob(50001)), 2));")
            << QStringLiteral("описание длиннее 100000 знаков");
        // 600000 bytes become 1200000 characters, above the 1048576 bytes of 1024 KB. The
        // description is too long as well, so the expected reason also shows that the size is
        // checked first.
        QTest::newRow("too large") << ownTables
                                          + QStringLiteral("INSERT INTO receiptdescription VALUES (hex(zeroblob(600000)));")
                                   << QStringLiteral("файл больше 1024 КБ, рецепт пульта намного меньше");
    }

    void refusedFiles()
    {
        QFETCH(QString, sql);
        QFETCH(QString, reason);
        QVERIFY(foreignExec(path, sql));
        // Taken after the file is built and before the first read, so any write by the calls below
        // would show.
        const QByteArray before = fingerprint(path);
        // The files already beside the recipe are recorded, since building it may leave some; the
        // test asks that the set stays the same, not that it is empty.
        const QStringList beside = companions(path);

        const ReceiptFile recipe = ReceiptFile::read(path);
        QVERIFY(!recipe.isValid());
        QCOMPARE(recipe.refusal(), reason);
        QCOMPARE(recipe.refusalMessage(),
                 QStringLiteral("Файл рецепта повреждён или не создан этим пультом: ") + reason + QLatin1Char('.'));
        // A refusal discards everything: no frames or weights read before the fault may reach the
        // caller.
        QVERIFY(recipe.frames().isEmpty());
        QVERIFY(recipe.weights().isEmpty());
        QCOMPARE(recipe.description(), ReceiptStore::descriptionPlaceholder());

        // The manager's reading and its change of the description.
        QCOMPARE(ReceiptStore::readDescription(path), ReceiptStore::descriptionPlaceholder());
        // Changing the description must refuse such a file too, because carrying on would rewrite
        // something that could not be read.
        QVERIFY(!ReceiptStore::updateDescription(path, QStringLiteral("новое")));
        QCOMPARE(fingerprint(path), before);
        QCOMPARE(companions(path), beside);
    }

    void notARecipe_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text") << QByteArray("this is not SQLite at all, just some text\n")
                              << QStringLiteral("это не файл базы данных SQLite");
        // The length is passed because the text contains zero bytes and would otherwise end at the
        // first one: 16 bytes of signature and four more make 20. The signature passes the first
        // check, and opening is what fails.
        QTest::newRow("a header alone") << QByteArray("SQLite format 3\0\x10\0\1\1", 20)
                                        << QStringLiteral("файл не открывается как база данных");
        // Empty content means that no file is created at all, unlike the zero-byte file accepted
        // above.
        QTest::newRow("missing") << QByteArray() << QStringLiteral("файл не найден");
    }

    void notARecipe()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        // The file object ends with this block, so the bytes are written out before the recipe is
        // read.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QCOMPARE(ReceiptFile::read(path).refusal(), reason);
        // SQLite can create a missing file when it opens one; reading a recipe must not do that.
        QCOMPARE(QFile::exists(path), !content.isEmpty());
    }

    // A journal left beside a recipe (by a crash, or placed there) would be
    // rolled into it by a read-write open: browsing a folder changed a weight.
    void journalBesideIsNeverRolledIn()
    {
        ReceiptFile written = twoDosers();
        QVERIFY(written.writeTo(path));
        // The journal of a copy holds the copy's page before its change: the
        // page with the other weight, whose rollback would land in the original.
        QVERIFY(placeHotJournal(path, QStringLiteral("UPDATE workweight SET weight = '950.0' WHERE deviceId = '1'"),
                                QStringLiteral("UPDATE workweight SET weight = '1.0'")));
        // Taken with the journal already in place, so it covers the state a reader really meets.
        const QByteArray before = fingerprint(path);

        // The weight must still be the 250.0 in the file itself, not the 950.0 waiting in the
        // journal.
        compareRecipes(ReceiptFile::read(path), written);
        QCOMPARE(ReceiptStore::readDescription(path), written.description());
        QCOMPARE(fingerprint(path), before);
        // The journal must be neither used nor removed by reading. The comparison after this has
        // to stay last, because its ordinary open changes the recipe.
        QVERIFY(QFile::exists(path + QStringLiteral("-journal")));
        // What another program makes of the same folder: the journal is rolled in.
        QCOMPARE(tableRows(path, QStringLiteral("SELECT weight FROM workweight WHERE deviceId = '1'")),
                 QList<QStringList>({ { "950.0" } }));
    }

    // A change of the description writes a new file and renames it over the
    // old one: a failure leaves the old one as it was.
    void descriptionChangeReplacesTheFile()
    {
        const ReceiptFile written = twoDosers();
        QVERIFY(written.writeTo(path));
        QVERIFY(ReceiptStore::updateDescription(path, QStringLiteral("Новое")));
        // The same recipe with just the description replaced: frames and weights have to be
        // carried over into the new file.
        ReceiptFile changed = twoDosers();
        changed.setDescription(QStringLiteral("Новое"));
        compareRecipes(ReceiptFile::read(path), changed);
        QCOMPARE(companions(path), QStringList());

        const QByteArray before = fingerprint(path);
        // A directory under the name meant for the new file makes writing it fail, which forces
        // the failure path without special rights or a full disk.
        QVERIFY(QDir().mkdir(path + QLatin1String(ReceiptFile::NewSuffix)));
        QVERIFY(!ReceiptStore::updateDescription(path, QStringLiteral("Не записано")));
        // The old file must be untouched byte for byte, not merely still readable.
        QCOMPARE(fingerprint(path), before);
        // Needed because init() removes files but no directories. rmdir() also fails on a
        // directory that is not empty, so this checks that nothing was left inside.
        QVERIFY(QDir().rmdir(path + QLatin1String(ReceiptFile::NewSuffix)));
    }

    // The two lengths mark the limit from both sides, 64 accepted and 65 refused. Quotes and a
    // slash are fine here, although a recipe name may not contain them, and an empty name is
    // allowed too.
    void productNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sane");
        QTest::newRow("plain") << QStringLiteral("Мука \"высший сорт\" 1/2") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("64 letters") << QString(64, QChar(u'ё')) << true;
        QTest::newRow("65 letters") << QString(65, QChar(u'ё')) << false;
        QTest::newRow("tab") << QStringLiteral("a\tb") << false;
        QTest::newRow("delete") << QStringLiteral("a\x7f") << false;
        // U+009B lies in the second block of control characters, above 0x7F, so a check for codes
        // below 32 would miss it.
        QTest::newRow("C1 control") << QStringLiteral("a") + QChar(0x9b) << false;
        // Not a control character by its code, yet it breaks a line when shown.
        QTest::newRow("line separator") << QStringLiteral("a") + QChar(0x2028) << false;
        // An invisible formatting character that makes the text after it display backwards, so the
        // name on screen would differ from the one stored.
        QTest::newRow("right-to-left override") << QStringLiteral("a") + QChar(0x202E) + QStringLiteral("b") << false;
    }

    void productNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, sane);
        QCOMPARE(ReceiptFile::isSaneProductName(name), sane);
    }
};

M42_TEST_MAIN(TestReceiptFile)
#include "tst_receiptfile.moc"

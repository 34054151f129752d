/*
 * Checks how recipes are kept on disk: which names are allowed, which files count as recipes, how
 * the SQLite tables are laid out, and which stored frames may be loaded. Storage cases go through
 * ReceiptStore or run the ReceiptStatements SQL on a DbConnection, then read the file back and
 * compare. Frames are built as M42DataPacket wire images, widened to integers and bound one per
 * column, so a table row is the packet byte for byte. The cases share one store directory, which
 * has to be pointed below the working directory before the first case and is emptied before each
 * one.
 */
#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "recipes/receiptstatements.h"
#include "recipes/receiptstore.h"
#include "testmain.h"

#include <QFile>

using namespace M42Protocol;

namespace {

// Creates an empty file, which is enough for cases that look only at names. A failed QVERIFY here
// returns from this helper alone; the calling test is marked as failed but keeps running.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// SQLite keeps the text of each CREATE statement in sqlite_master, so comparing it pins column
// names, types, order and even spacing.
QString tableSql(DbConnection& db, const char* table)
{
    db.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?1"), { table });
    return db.cell(0, 0);
}

// The frame a recipe stores for one tolerance field.
enum class Field { None, Param, Status, Errors, SignBit };

// Returns the 12 bytes of a packet in wire order, checksum last. The set argument spoils one
// chosen field before toWire runs, so the checksum is worked out over the spoiled packet and a
// refusal can't be put down to a bad CRC.
QList<int> frame(quint8 doser, quint8 code, double value, quint8 decimals, quint8 source = ConsoleAddress,
                 Field set = Field::None)
{
    M42DataPacket packet;
    packet.deviceId = doser;
    packet.source = source;
    packet.code = code;
    packet.setValue(value, decimals);
    packet.param = set == Field::Param ? 1 : 0;
    packet.status = set == Field::Status ? 1 : 0;
    packet.errors = set == Field::Errors ? 1 : 0;
    // This has to follow setValue, which fills the data bytes. Bit 7 of data2 is bit 23 of the
    // three-byte value, the one bit that the largest value 0x7FFFFF leaves clear.
    if (set == Field::SignBit)
        packet.data2 |= 0x80;
    quint8 wire[M42DataPacket::Size] = {};
    packet.toWire(wire);
    return QList<int>(wire, wire + M42DataPacket::Size);
}

// Keeps the byte order, so the first byte becomes parameter 1 of the insert and the checksum
// parameter 12.
QList<DbValue> bound(const QList<int>& bytes)
{
    QList<DbValue> values;
    for (int byte : bytes)
        values << DbValue(byte);
    return values;
}

} // namespace

// Qt Test calls initTestCase once, and init before each test function and again before each row of
// a data-driven one. A slot ending in _data supplies the rows for its namesake.
class TestReceiptStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must be set before anything touches the store: init deletes the whole directory that
        // receiptsStorePath names.
        storeInWorkingDir = true;
        ReceiptStore::createStoreDir();
    }

    void init()
    {
        // Every case starts on an empty store.
        QDir(receiptsStorePath).removeRecursively();
        // The directory itself went with its contents, and neither QFile nor SQLite creates
        // missing parent directories.
        ReceiptStore::createStoreDir();
    }

    void storeIsProgramsBelowWorkingDir()
    {
        QCOMPARE(receiptsStorePath, QDir::currentPath() + QStringLiteral("/programs/"));
        QVERIFY(QFileInfo(receiptsStorePath).isDir());
        // Compared as QDir objects because absolutePath has no trailing slash while
        // receiptsStorePath ends in one.
        QCOMPARE(QDir(receiptsStoreDir.absolutePath()), QDir(receiptsStorePath));
        QVERIFY(ReceiptStore::receiptNames().isEmpty());
        // The spaces at both ends must survive: a name is used as typed, not trimmed.
        QCOMPARE(ReceiptStore::receiptPath(QStringLiteral(" Смесь 1 ")),
                 receiptsStorePath + QStringLiteral(" Смесь 1 .db"));
    }

    void namingRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("refusal");

        const QString forbidden = QStringLiteral("Символы \\ / : * ? \" > | в названии рецепта не допустимы");
        QTest::newRow("empty") << QString() << false << QStringLiteral("Название рецепта не должно быть пустым");
        // Rows that break two rules at once pin the order of the checks: empty first, then taken,
        // then forbidden characters.
        QTest::newRow("empty wins over taken")
            << QString() << true << QStringLiteral("Название рецепта не должно быть пустым");
        QTest::newRow("taken") << QStringLiteral("Mix") << true
                               << QStringLiteral("Рецепт с названием \"Mix\" существует");
        QTest::newRow("taken wins over forbidden")
            << QStringLiteral("a|b") << true << QStringLiteral("Рецепт с названием \"a|b\" существует");
        const QStringList chars = { "\\", "/", ":", "*", "?", "<", ">", "|", "\"" };
        for (const QString& c : chars)
            QTest::newRow(qPrintable(QStringLiteral("forbidden %1").arg(c)))
                << QStringLiteral("Смесь%1 2").arg(c) << false << forbidden;
        QTest::newRow("forbidden at start") << QStringLiteral("<x") << false << forbidden;
        QTest::newRow("cyrillic, spaces, dots") << QStringLiteral(" Смесь №2. (зима) ") << false << QString();
        // Harmless as a name because the suffix makes it the file "..db", not a reference to the
        // directory.
        QTest::newRow("dot only") << QStringLiteral(".") << false << QString();
        QTest::newRow("markup-like but allowed") << QStringLiteral("a&b'c;d") << false << QString();
    }

    void namingRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QFETCH(QString, refusal);
        QCOMPARE(ReceiptStore::nameRefusal(name, taken), refusal);
        // Only when the name is neither taken nor empty does a refusal have to come from its
        // characters. For the taken "a|b" the refusal speaks of the existing recipe and says
        // nothing about the bar.
        if (!taken && !name.isEmpty())
            QCOMPARE(ReceiptStore::hasForbiddenCharacters(name), !refusal.isEmpty());
    }

    void listingRule()
    {
        // Six of these nine are recipes. "notes.txt" and "beta.db.bak" end differently, and "db"
        // lacks the dot; ".db" does count and gives the empty name.
        for (const char* file :
             { "beta.db", "Alpha.db", "X.DB", "Mix.Db", ".hidden.db", ".db", "notes.txt", "beta.db.bak", "db" })
            touch(receiptsStorePath + QLatin1String(file));
        QVERIFY(QDir(receiptsStorePath).mkdir(QStringLiteral("folder.db")));
        // The target exists and is listed itself, so "link" is left out for being a link; the next
        // one points at nothing.
        QVERIFY(
            QFile::link(receiptsStorePath + QStringLiteral("beta.db"), receiptsStorePath + QStringLiteral("link.db")));
        QVERIFY(QFile::link(receiptsStorePath + QStringLiteral("gone.db"),
                            receiptsStorePath + QStringLiteral("dangling.db")));

        // Sorted by name (case-sensitive), a name is the file name less ".db" in any case.
        const QStringList expected = { "", ".hidden", "Alpha", "Mix", "X", "beta" };
        QCOMPARE(ReceiptStore::receiptNames(), expected);
    }

    void statementsLayTheTablesOut()
    {
        DbConnection db(ReceiptStore::receiptPath(QStringLiteral("layout")));
        QVERIFY(db.isOpen());
        // On a fresh file the two drops fail, harmlessly.
        QVERIFY(db.exec(QString::fromUtf8(ReceiptStatements::dropDeviceSettings)) != 0);
        QCOMPARE(db.exec(QString::fromUtf8(ReceiptStatements::createDeviceSettings)), 0);
        QVERIFY(db.exec(QString::fromUtf8(ReceiptStatements::dropWorkWeight)) != 0);
        QCOMPARE(db.exec(QString::fromUtf8(ReceiptStatements::createWorkWeight)), 0);
        QCOMPARE(db.exec(QString::fromUtf8(ReceiptStatements::createReceiptDescription)), 0);

        QCOMPARE(tableSql(db, "devicesettings"),
                 QStringLiteral("CREATE TABLE devicesettings(deviceId INTEGER, source INTEGER, code INTEGER, "
                                "param INTEGER, status INTEGER, errors INTEGER, data0 INTEGER, data1 INTEGER, "
                                "data2 INTEGER, data3 INTEGER, mainbits INTEGER, crc INTEGER)"));
        QCOMPARE(tableSql(db, "workweight"),
                 QStringLiteral("CREATE TABLE workweight(deviceId TEXT, weight TEXT, productname TEXT)"));
        QCOMPARE(tableSql(db, "receiptdescription"),
                 QStringLiteral("CREATE TABLE receiptdescription (description TEXT)"));
        // Three entries in all means the failed drops left nothing behind and no statement creates
        // an extra index or table.
        db.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        QCOMPARE(db.cell(0, 0), QStringLiteral("3"));
    }

    void workedExampleRoundTrips()
    {
        const QString path = ReceiptStore::receiptPath(QStringLiteral("Пример"));
        const QList<QList<int>> frames = { frame(129, SetPlusTolerance, 0.5, 1), frame(129, SetMinusTolerance, 0.3, 1),
                                           frame(131, SetPlusTolerance, 2.0, 2) };
        // 0.5 with one decimal is sent as 5 in data0, with the decimal count 1 in data3.
        QCOMPARE(frames.at(0), (QList<int>{ 129, 0, 11, 0, 0, 0, 5, 0, 0, 1, 0, 3 }));
        QCOMPARE(frames.at(1), (QList<int>{ 129, 0, 13, 0, 0, 0, 3, 0, 0, 1, 0, 38 }));
        // 2.00 is sent as 200, which doesn't fit in seven bits: data0 keeps 200 - 128 = 72 and the
        // bit taken out shows up as 8 in mainbits.
        QCOMPARE(frames.at(2), (QList<int>{ 131, 0, 11, 0, 0, 0, 72, 0, 0, 2, 8, 126 }));
        // Quotes and SQL in a product name must come back unchanged, which holds only while the
        // name is bound as a parameter and not pasted into the statement.
        const QString product = QStringLiteral("Мука \"высший\"); DROP TABLE workweight; --");

        // Written twice, as a save and then a rewrite with fewer dosers do.
        for (int pass = 0; pass < 2; ++pass) {
            DbConnection db(path);
            db.exec(QString::fromUtf8(ReceiptStatements::dropDeviceSettings));
            db.exec(QString::fromUtf8(ReceiptStatements::createDeviceSettings));
            // Three frames in the first pass, two in the second. If the drop did not clear the
            // table, the row count read below would be five instead of two.
            for (int i = 0; i < (pass == 0 ? 3 : 2); ++i)
                QCOMPARE(db.exec(QString::fromUtf8(ReceiptStatements::insertDeviceSettings), bound(frames.at(i))), 0);
            db.exec(QString::fromUtf8(ReceiptStatements::dropWorkWeight));
            db.exec(QString::fromUtf8(ReceiptStatements::createWorkWeight));
            QCOMPARE(db.exec(QString::fromUtf8(ReceiptStatements::insertWorkWeight), { "1", "250.0", product }), 0);
            if (pass == 0)
                db.exec(QString::fromUtf8(ReceiptStatements::insertWorkWeight), { "3", "7.25", "" });
        }

        {
            // A new connection, so the rows come from the file and not from the state of the one
            // that wrote them.
            DbConnection db(path);
            db.exec(QString::fromUtf8(ReceiptStatements::selectDeviceSettings));
            QCOMPARE(db.rows(), 2);
            QCOMPARE(db.columns(), 12);
            for (int row = 0; row < 2; ++row)
                for (int column = 0; column < 12; ++column)
                    QCOMPARE(db.cell(row, column).toInt(), frames.at(row).at(column));
        }
        DbConnection db(path);
        db.exec(QString::fromUtf8(ReceiptStatements::selectWorkWeight));
        QCOMPARE(db.rows(), 1);
        QCOMPARE(db.columns(), 3);
        QCOMPARE(db.cell(0, 0), QStringLiteral("1"));
        // The weight column is TEXT, so the trailing zero is kept; a numeric column would turn it
        // into a number.
        QCOMPARE(db.cell(0, 1), QStringLiteral("250.0"));
        QCOMPARE(db.cell(0, 2), product);
    }

    void descriptionRoundTrips()
    {
        const QString path = ReceiptStore::receiptPath(QStringLiteral("descr"));
        const QString typed = QStringLiteral("Строка 1\nСтрока \"2\"\"); --");
        ReceiptStore::writeNewDescription(path, typed);
        QCOMPARE(ReceiptStore::readDescription(path), typed);
        ReceiptStore::updateDescription(path, QStringLiteral("<b>new</b>"));
        QCOMPARE(ReceiptStore::readDescription(path), QStringLiteral("<b>new</b>"));
        DbConnection db(path);
        db.exec(QString::fromUtf8(ReceiptStatements::selectReceiptDescription));
        // Still one row after the update, so the new text replaced the old one instead of being
        // added beside it.
        QCOMPARE(db.rows(), 1);
    }

    void onlyToleranceFramesMayBeLoaded_data()
    {
        QTest::addColumn<QList<int>>("bytes");
        QTest::addColumn<bool>("loadable");
        QTest::newRow("plus, doser 1") << frame(1, SetPlusTolerance, 0.5, 1) << true;
        QTest::newRow("minus, doser 5") << frame(5, SetMinusTolerance, 12.25, 2) << true;
        QTest::newRow("worked example row") << QList<int>{131, 0, 11, 0, 0, 0, 72, 0, 0, 2, 8, 126} << true;
        // Dosers 1 to 5 are the valid range, so 0 and 6 sit just outside it. The worked example
        // row above carries 131, which is 128 + 3, and must load.
        QTest::newRow("doser 0") << frame(0, SetPlusTolerance, 1, 0) << false;
        QTest::newRow("doser 6") << frame(6, SetPlusTolerance, 1, 0) << false;
        QTest::newRow("other command") << frame(2, ReadVersion, 1, 0) << false;
        QTest::newRow("not from the console") << frame(2, SetPlusTolerance, 1, 0, 2) << false;
        QList<int> damaged = frame(2, SetPlusTolerance, 1, 0);
        // Turns data0 from 1 into 0 while the checksum still belongs to the old value.
        damaged[6] ^= 1;
        QTest::newRow("bad crc") << damaged << false;
        // 11 and 13 bytes: a row must have exactly the packet's size, even when its first 12 bytes
        // form a good frame.
        QTest::newRow("short row") << frame(2, SetPlusTolerance, 1, 0).mid(0, 11) << false;
        QTest::newRow("extra column") << frame(2, SetPlusTolerance, 1, 0) + QList<int>{0} << false;
        // Fields a tolerance never sets: a doser may read them as something else.
        QTest::newRow("param set") << frame(2, SetPlusTolerance, 1, 0, ConsoleAddress, Field::Param) << false;
        QTest::newRow("status set") << frame(2, SetPlusTolerance, 1, 0, ConsoleAddress, Field::Status) << false;
        QTest::newRow("error set") << frame(2, SetPlusTolerance, 1, 0, ConsoleAddress, Field::Errors) << false;
        QTest::newRow("negative value") << frame(2, SetMinusTolerance, 1, 0, ConsoleAddress, Field::SignBit) << false;
        QTest::newRow("largest value") << frame(2, SetMinusTolerance, 0x7FFFFF, 0) << true;
    }

    void onlyToleranceFramesMayBeLoaded()
    {
        QFETCH(QList<int>, bytes);
        QFETCH(bool, loadable);
        QList<quint8> image;
        for (int byte : bytes)
            image << quint8(byte);
        QCOMPARE(ReceiptStore::isRecipeFrame(image.constData(), int(image.size())), loadable);
    }

    void unreadableDescriptionIsThePlaceholder_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("database");
        QTest::newRow("no table") << QByteArray("CREATE TABLE other (x TEXT);") << true;
        QTest::newRow("empty table") << QByteArray("CREATE TABLE receiptdescription (description TEXT);") << true;
        QTest::newRow("not a database") << QByteArray("this is not SQLite at all, just some text\n") << false;
        // SQLite takes a zero-length file for a valid database with no tables, so this ends up
        // like the missing table, not like the text file.
        QTest::newRow("empty file") << QByteArray() << false;
    }

    void unreadableDescriptionIsThePlaceholder()
    {
        QFETCH(QByteArray, setup);
        QFETCH(bool, database);
        const QString path = ReceiptStore::receiptPath(QStringLiteral("odd"));
        // The setup bytes are run as SQL or written raw, depending on the flag. Either way the
        // file is closed at the end of its block, before readDescription opens it.
        if (database) {
            DbConnection db(path);
            db.exec(QString::fromUtf8(setup));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(setup);
        }
        QCOMPARE(ReceiptStore::readDescription(path), ReceiptStore::descriptionPlaceholder());
        QCOMPARE(ReceiptStore::descriptionPlaceholder(),
                 QStringLiteral("Описание рецепта отсутствует. Для добавления описания нажмите на это поле."));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included here, after
// the class.
M42_TEST_MAIN(TestReceiptStore)
#include "tst_receiptstore.moc"

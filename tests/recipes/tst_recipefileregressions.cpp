// Recipe files a fuzzer's generator made that the recipe code mishandled.
#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "foreignfiles.h"
#include "recipes/receiptfile.h"
#include "recipes/receiptstatements.h"
#include "recipes/receiptstore.h"
#include "tablerows.h"
#include "testmain.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// A recipe holding only a description, stored as the bytes given (checked by
// no one) in a file of the given text encoding.
bool descriptionFile(const QString& path, const char* encoding, const QByteArray& description)
{
    QFile::remove(path);
    const QString pragma = QStringLiteral("PRAGMA encoding = '%1';").arg(QLatin1String(encoding));
    if (!foreignExec(path, pragma + QStringLiteral("CREATE TABLE receiptdescription (description TEXT);")))
        return false;
    sqlite3* raw = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &raw) == SQLITE_OK;
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    ok = ok
         && sqlite3_prepare_v2(db.get(), "INSERT INTO receiptdescription VALUES (?1)", -1, &statement, nullptr)
                == SQLITE_OK;
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> insert(statement, &sqlite3_finalize);
    ok = ok
         && sqlite3_bind_text(insert.get(), 1, description.constData(), int(description.size()), SQLITE_STATIC)
                == SQLITE_OK;
    return ok && sqlite3_step(insert.get()) == SQLITE_DONE;
}

// A recipe file holding only what schema creates.
QString recipeFile(const QString& name, const QString& schema)
{
    const QString path = ReceiptStore::receiptPath(name);
    QFile::remove(path);
    DbConnection file(path);
    if (file.exec(schema) != 0)
        return QString();
    return path;
}

} // namespace

class TestRecipeFileRegressions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        storeInWorkingDir = true;
        ReceiptStore::createStoreDir();
    }

    void recipeTables_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the console's own table") << QString::fromUtf8(ReceiptStatements::createWorkWeight) << true;
        QTest::newRow("name in other letter case, as SELECT finds it")
            << "CREATE TABLE WorkWeight(deviceId TEXT, weight TEXT, productname TEXT)" << true;
        QTest::newRow("view") << "CREATE VIEW workweight AS SELECT 1, '5', 'x'" << false;
        QTest::newRow("endless view")
            << "CREATE VIEW devicesettings AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
               "SELECT x FROM n"
            << false;
        QTest::newRow("virtual table") << "CREATE VIRTUAL TABLE receiptdescription USING fts4(description)" << false;
    }

    // Only an ordinary table may be read, and the check never reads the rows:
    // an endless view hung the manager.
    void recipeTables()
    {
        QFETCH(QString, schema);
        QFETCH(bool, accepted);
        const QString path = recipeFile(QStringLiteral("tables"), schema);
        QVERIFY(!path.isEmpty());
        QCOMPARE(ReceiptFile::read(path).isValid(), accepted);
    }

    // An endless view hung the recipe manager on selecting the recipe; a bounded
    // one shows what the fault did: its rows were read as the description.
    void viewIsNoDescription()
    {
        const QString path = recipeFile(
            QStringLiteral("view"),
            QStringLiteral("CREATE VIEW receiptdescription AS WITH RECURSIVE n(x) AS "
                           "(SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) SELECT 'from a view' FROM n"));
        QVERIFY(!path.isEmpty());
        QCOMPARE(ReceiptStore::readDescription(path), ReceiptStore::descriptionPlaceholder());

        const QString plain = recipeFile(QStringLiteral("plain"),
                                         QStringLiteral("CREATE TABLE receiptdescription (description TEXT)"));
        QVERIFY(!plain.isEmpty());
        DbConnection(plain).exec(QStringLiteral("INSERT INTO receiptdescription VALUES ('kept')"));
        QCOMPARE(ReceiptStore::readDescription(plain), QStringLiteral("kept"));
    }

    // A file the console accepts it writes back whole (a new description, an
    // overwrite keeping the description) and reads the same again. A stored
    // text longer once written as UTF-8 was accepted, but its copy was either
    // not written (longer than a value may be) or refused as too large.
    void acceptedFileWritesBack_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("description");
        // At the longest a description may be; a longer one is refused on reading.
        const int longest = ReceiptFile::MaxDescriptionLength;
        QTest::newRow("bytes that are no UTF-8, three times as long as written")
            << QByteArray("UTF-8") << QByteArray(longest, char(0xFF));
        QTest::newRow("a UTF-16 file, half as long again in UTF-8")
            << QByteArray("UTF-16le") << QString(longest, QChar(0x6C49)).toUtf8();
    }

    void acceptedFileWritesBack()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, description);
        const QString path = ReceiptStore::receiptPath(QStringLiteral("stored"));
        QVERIFY(descriptionFile(path, encoding.constData(), description));
        const ReceiptFile read = ReceiptFile::read(path);
        QVERIFY2(read.isValid(), qPrintable(read.refusal()));

        const QString copy = ReceiptStore::receiptPath(QStringLiteral("copy"));
        QVERIFY(read.writeTo(copy));
        const ReceiptFile again = ReceiptFile::read(copy);
        QVERIFY2(again.isValid(), qPrintable(again.refusal()));
        QCOMPARE(again.description(), read.description());
    }

    // A journal or log left beside a recipe belongs to the file as it was; a
    // new file renamed over it must not inherit it. It did: another program
    // (an older console loads by opening the file read-write) rolled the old
    // file's pages into the new one and read other weights than were written.
    void rewriteLeavesNothingToRollIn_data()
    {
        QTest::addColumn<bool>("log");
        QTest::newRow("a journal beside") << false;
        QTest::newRow("a log beside") << true;
    }

    void rewriteLeavesNothingToRollIn()
    {
        QFETCH(bool, log);
        const QString path = ReceiptStore::receiptPath(QStringLiteral("beside"));
        ReceiptFile recipe;
        recipe.setFrames({ toleranceFrame(1, M42Protocol::SetPlusTolerance, 0.5, 1),
                           toleranceFrame(1, M42Protocol::SetMinusTolerance, 0.3, 1) });
        recipe.setWeights({ { 1, QStringLiteral("250.0"), QStringLiteral("Соль") } });
        QVERIFY(recipe.writeTo(path));
        const QString change = QStringLiteral("UPDATE workweight SET weight = '950.0'");
        QVERIFY(log ? placeLog(path, change) : placeHotJournal(path, change, QStringLiteral("DELETE FROM workweight")));

        QVERIFY(ReceiptStore::updateDescription(path, QStringLiteral("Новое")));
        QCOMPARE(tableRows(path, QStringLiteral("SELECT deviceId, weight, productname FROM workweight")),
                 QList<QStringList>({ { "1", "250.0", "Соль" } }));
        QCOMPARE(tableRows(path, QStringLiteral("SELECT description FROM receiptdescription")),
                 QList<QStringList>({ { "Новое" } }));
    }
};

M42_TEST_MAIN(TestRecipeFileRegressions)
#include "tst_recipefileregressions.moc"

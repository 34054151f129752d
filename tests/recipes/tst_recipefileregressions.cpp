// Recipe files a fuzzer's generator made that the recipe code mishandled.
#include "db/dbconnection.h"
#include "recipes/receiptstore.h"
#include "testmain.h"

#include <QFile>

namespace {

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
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the console's own table")
            << "CREATE TABLE devicesettings(deviceId INTEGER, source INTEGER)" << "devicesettings" << true;
        QTest::newRow("name in other letter case, as SELECT finds it")
            << "CREATE TABLE DeviceSettings(a)" << "devicesettings" << true;
        QTest::newRow("missing") << "CREATE TABLE workweight(a)" << "devicesettings" << false;
        QTest::newRow("view") << "CREATE VIEW workweight AS SELECT 1, '5', 'x'" << "workweight" << false;
        QTest::newRow("endless view")
            << "CREATE VIEW devicesettings AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
               "SELECT x FROM n"
            << "devicesettings" << false;
        QTest::newRow("virtual table") << "CREATE VIRTUAL TABLE receiptdescription USING fts4(description)"
                                       << "receiptdescription" << false;
    }

    // Only an ordinary table may be read: the check itself never reads the rows.
    void recipeTables()
    {
        QFETCH(QString, schema);
        QFETCH(QString, table);
        QFETCH(bool, accepted);
        const QString path = recipeFile(QStringLiteral("tables"), schema);
        QVERIFY(!path.isEmpty());
        DbConnection file(path);
        QCOMPARE(ReceiptStore::hasRecipeTable(file, table.toUtf8().constData()), accepted);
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
};

M42_TEST_MAIN(TestRecipeFileRegressions)
#include "tst_recipefileregressions.moc"

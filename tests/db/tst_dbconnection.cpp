#include "db/dbconnection.h"
#include "db/statements.h"
#include "db/weighttext.h"
#include "foreignlock.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

class TestDbConnection : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(QStringLiteral("data.db"));
    }

    void weightFormat_data()
    {
        QTest::addColumn<double>("weight");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("two decimals") << 12.5 << 2 << "12.50";
        QTest::newRow("no decimals") << 7.0 << 0 << "7";
        QTest::newRow("rounds half up") << 0.25 << 1 << "0.3";
        QTest::newRow("no grouping") << 12345.678 << 3 << "12345.678";
        QTest::newRow("negative") << -1.5 << 1 << "-1.5";
    }
    void weightFormat()
    {
        QFETCH(double, weight);
        QFETCH(int, scale);
        QTEST(WeightText::format(weight, quint8(scale)), "text");
    }

    void resultTableAndTrace()
    {
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        db.exec(QString::fromUtf8(Statements::createProduct));
        StderrCapture capture;
        db.exec(QString::fromUtf8(Statements::selectProducts));
        QCOMPARE(capture.text(), QByteArray("\n0 columns, 0 rows, not an error"));
        QCOMPARE(db.columns(), 0); // no columns for no rows

        db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Сахар")});
        db.exec(QString::fromUtf8(Statements::insertProduct), {QString()});
        QCOMPARE(db.exec(QString::fromUtf8(Statements::selectProducts)), 0);
        QCOMPARE(db.rows(), 2);
        QCOMPARE(db.columns(), 2);
        QCOMPARE(db.values(), (QList<QByteArray>{"Сахар", "1", "", "2"}));
        QCOMPARE(db.cell(0, 0), QStringLiteral("Сахар"));
        QCOMPARE(db.cell(1, 0), QString()); // NULL reads as empty text
    }

    void textValuesStoredAsTyped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("double quote") << "Мука \"Экстра\"";
        QTest::newRow("statement breaker") << "x\"); DROP TABLE product; --";
        QTest::newRow("semicolon and quote") << "a;b'c";
        QTest::newRow("cyrillic") << "Крахмал картофельный";
    }
    void textValuesStoredAsTyped()
    {
        QFETCH(QString, name);
        DbConnection db(QStringLiteral("data.db"));
        db.exec(QString::fromUtf8(Statements::createProduct));
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {name}), 0);
        db.exec(QString::fromUtf8(Statements::selectProductNames));
        QCOMPARE(db.rows(), 1);
        QCOMPARE(db.cell(0, 0), name);
    }

    void failedStatementGivesEmptyResult()
    {
        DbConnection db(QStringLiteral("data.db"));
        StderrCapture capture;
        QVERIFY(db.exec(QStringLiteral("SELECT * FROM missing")) != 0);
        QCOMPARE(db.rows(), 0);
        QCOMPARE(db.columns(), 0);
        QVERIFY(db.values().isEmpty());
        QCOMPARE(capture.text(), QByteArray("\n0 columns, 0 rows, no such table: missing"));
    }

    void unopenableFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("directory") << 0;
        QTest::newRow("not a database") << 1;
        QTest::newRow("no permission") << 2;
    }
    void unopenableFile()
    {
        QFETCH(int, kind);
        if (kind == 2 && geteuid() == 0)
            QSKIP("root reads every file");
        const QString name = QStringLiteral("bad%1.db").arg(kind);
        if (kind == 0) {
            QVERIFY(QDir().mkdir(name));
        } else {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
            file.close();
            if (kind == 2)
                file.setPermissions(QFileDevice::Permissions());
        }
        StderrCapture capture;
        DbConnection db(name);
        QVERIFY(!db.isOpen());
        QVERIFY(capture.text().startsWith("\nCan't open database: "));
        QVERIFY(db.exec(QString::fromUtf8(Statements::selectProducts)) != 0);
        QCOMPARE(db.rows(), 0);
        QVERIFY(db.values().isEmpty());
    }

    // A short lock by another process is waited out, not taken for a bad file.
    void shortForeignLockIsWaitedOut()
    {
        const ForeignLock lock(QStringLiteral("data.db"), 1000);
        QVERIFY(lock.isHeld());
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), 0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Мука")}), 0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::selectProductNames)), 0);
        QCOMPARE(db.cell(0, 0), QStringLiteral("Мука"));
    }

    // A lock longer than the wait fails the statements it holds up, and only
    // those: the connection stays open and works once the lock is gone.
    void longForeignLockFailsOnlyItsStatements()
    {
        ForeignLock lock(QStringLiteral("data.db"), 6000);
        QVERIFY(lock.isHeld());
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        QVERIFY(lock.stillHeld());
        StderrCapture capture;
        QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), 5); // SQLITE_BUSY
        QCOMPARE(capture.text(), QByteArray("\n0 columns, 0 rows, database is locked"));
        QVERIFY(lock.waitReleased());
        QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), 0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Соль")}), 0);
    }
};

M42_TEST_MAIN(TestDbConnection)
#include "tst_dbconnection.moc"

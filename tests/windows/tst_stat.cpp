#include "db/dbconnection.h"
#include "db/statements.h"
#include "windows/stat.h"
#include "testmain.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <memory>

namespace {

template <typename T>
T* child(const QWidget& window, const char* name)
{
    T* widget = window.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return widget;
}

// A fresh data.db in the working directory, filled the way the main window fills it.
class WorkDb
{
public:
    WorkDb()
    {
        QDir().rmdir(QStringLiteral("data.db"));
        QFile::remove(QStringLiteral("data.db"));
        db = std::make_unique<DbConnection>(QStringLiteral("data.db"));
        for (const char* statement : {Statements::createButch, Statements::createTask})
            db->exec(QString::fromUtf8(statement));
    }

    int addButch(const QString& date)
    {
        db->exec(QString::fromUtf8(Statements::insertButch), {date, "10:00:00", "11:00:00", date});
        db->exec(QStringLiteral("SELECT last_insert_rowid()"));
        return db->cell(0, 0).toInt();
    }

    void addTask(int idButch, const QString& product, const QString& unit, const QString& done)
    {
        db->exec(QString::fromUtf8(Statements::insertTask),
                 {idButch, 1, "10:00:00", "11:00:00", done, done, "0", product, unit, "01.01.26", "01.01.26"});
        QCOMPARE(db->resultCode(), 0);
    }

private:
    std::unique_ptr<DbConnection> db;
};

// Stands in for the file dialog, which a test must never open.
class SavingStat : public Stat
{
public:
    QString answer;
    int asked = 0;

protected:
    QString askFileName() override
    {
        ++asked;
        return answer;
    }
};

QStringList dates(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The table as "product=weight" rows joined by "|".
QString tableText(const Stat& stat)
{
    const auto* table = child<QTableWidget>(stat, "statTable");
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* product = table->item(row, 0);
        const QTableWidgetItem* weight = table->item(row, 1);
        rows << (product ? product->text() : QStringLiteral("<none>")) + QLatin1Char('=')
                    + (weight ? weight->text() : QStringLiteral("<none>"));
    }
    return rows.join(QLatin1Char('|'));
}

void pick(Stat& stat, const QString& from, const QString& to)
{
    auto* fromBox = child<QComboBox>(stat, "fromComboBox");
    auto* toBox = child<QComboBox>(stat, "toComboBox");
    fromBox->setCurrentIndex(fromBox->findText(from));
    toBox->setCurrentIndex(toBox->findText(to));
}

QByteArray readFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Batches 1, 2 on 10.01.26, 3, 4 on 11.01.26, 5 on 12.01.26 and 6 (no task) on
// 13.01.26; product P weighs 1, 2, 4, 8, 16 kg in them, so a sum tells which
// batches a range took. Q is only in batch 5.
void fillRanges(WorkDb& db)
{
    const QStringList days = {"10.01.26", "10.01.26", "11.01.26", "11.01.26", "12.01.26"};
    int weight = 1;
    for (const QString& day : days) {
        const int id = db.addButch(day);
        db.addTask(id, "P", "кг", QString::number(weight));
        weight *= 2;
        if (day == QLatin1String("12.01.26"))
            db.addTask(id, "Q", "кг", "32");
    }
    db.addButch("13.01.26");
}

} // namespace

class tst_Stat : public QObject
{
    Q_OBJECT

private slots:
    void datesInOrderOfFirstBatch();
    void startDateShowsItsDayAtOnce();
    void ranges_data();
    void ranges();
    void rangeWithoutTasksKeepsTable();
    void rangeProductsAsGrouped_data();
    void rangeProductsAsGrouped();
    void sums_data();
    void sums();
    void csvBytes();
    void cancelledDialogWritesNothing();
    void unwritablePathWritesNothing_data();
    void unwritablePathWritesNothing();
    void unopenableDatabaseLeavesWindowUsable();
    void closeHidesAndSignals();
};

void tst_Stat::datesInOrderOfFirstBatch()
{
    WorkDb db;
    {
        Stat empty;
        empty.loadDates();
        QVERIFY(dates(child<QComboBox>(empty, "fromComboBox")).isEmpty());
        QCOMPARE(child<QTableWidget>(empty, "statTable")->rowCount(), 0);
    }
    // Dates are not in text order, and one comes back after another date.
    for (const char* day : {"02.02.26", "01.02.26", "02.02.26", "31.01.26"})
        db.addButch(day);
    Stat stat;
    stat.loadDates();
    auto* from = child<QComboBox>(stat, "fromComboBox");
    QCOMPARE(dates(from), QStringList({"02.02.26", "01.02.26", "31.01.26"}));
    QCOMPARE(from->currentIndex(), -1);
    QVERIFY(dates(child<QComboBox>(stat, "toComboBox")).isEmpty());

    // Reloading replaces the list, and leaves the end dates alone.
    from->setCurrentIndex(1);
    db.addButch("05.02.26");
    stat.loadDates();
    QCOMPARE(dates(from), QStringList({"02.02.26", "01.02.26", "31.01.26", "05.02.26"}));
    QCOMPARE(from->currentIndex(), -1);
    QCOMPARE(dates(child<QComboBox>(stat, "toComboBox")), QStringList({"01.02.26", "31.01.26"}));
}

void tst_Stat::startDateShowsItsDayAtOnce()
{
    WorkDb db;
    fillRanges(db);
    Stat stat;
    stat.loadDates();
    child<QComboBox>(stat, "fromComboBox")->setCurrentIndex(1);
    auto* to = child<QComboBox>(stat, "toComboBox");
    QCOMPARE(dates(to), QStringList({"11.01.26", "12.01.26", "13.01.26"}));
    QCOMPARE(to->currentText(), QStringLiteral("11.01.26"));
    QCOMPARE(tableText(stat), QStringLiteral("P=12.00"));
}

void tst_Stat::ranges_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("table");
    QTest::newRow("one day of two batches") << "10.01.26" << "10.01.26" << "P=3.00";
    QTest::newRow("first batch of start to last of end") << "10.01.26" << "11.01.26" << "P=15.00";
    QTest::newRow("products sorted by name") << "11.01.26" << "12.01.26" << "P=28.00|Q=32.00";
    QTest::newRow("to a day without tasks") << "12.01.26" << "13.01.26" << "P=16.00|Q=32.00";
}

void tst_Stat::ranges()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, table);
    WorkDb db;
    fillRanges(db);
    Stat stat;
    stat.loadDates();
    pick(stat, from, to);
    QCOMPARE(child<QComboBox>(stat, "toComboBox")->currentText(), to);
    QCOMPARE(tableText(stat), table);
}

void tst_Stat::rangeWithoutTasksKeepsTable()
{
    WorkDb db;
    fillRanges(db);
    db.addButch("14.01.26");
    Stat stat;
    stat.loadDates();
    pick(stat, "12.01.26", "12.01.26");
    QCOMPARE(tableText(stat), QStringLiteral("P=16.00|Q=32.00"));
    pick(stat, "13.01.26", "14.01.26");
    QCOMPARE(child<QComboBox>(stat, "toComboBox")->currentText(), QStringLiteral("14.01.26"));
    QCOMPARE(tableText(stat), QStringLiteral("P=16.00|Q=32.00"));
}

// The products of a range come from a walk over the product index; they must
// be exactly what grouping the range's rows gives, odd names included.
void tst_Stat::rangeProductsAsGrouped_data()
{
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::newRow("everything") << 1 << 40;
    QTest::newRow("one batch") << 7 << 7;
    QTest::newRow("middle") << 6 << 17;
    QTest::newRow("without the NULL name") << 1 << 4;
    QTest::newRow("past the last batch") << 41 << 60;
    QTest::newRow("reversed") << 17 << 6;
}

void tst_Stat::rangeProductsAsGrouped()
{
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFile::remove(QStringLiteral("data.db"));
    DbConnection db(QStringLiteral("data.db"));
    for (const char* statement : {Statements::createTask, Statements::createTaskProductIndex})
        db.exec(QString::fromUtf8(statement));
    const QStringList names = {"Сахар", "Мука", "мука", "", "A\"b", "x;y", "10", "9", "Z", "Мука "};
    for (int id = 1; id <= 40; ++id) {
        const QString name = names.at((id * 7) % names.size());
        db.exec(QStringLiteral("INSERT INTO task (idButch, productName, weightScale) VALUES (?1, ?2, 'кг')"),
                {id, name});
    }
    db.exec(QStringLiteral("INSERT INTO task (idButch, productName) VALUES (5, NULL), (30, NULL), (12, 42)"));
    db.exec(QStringLiteral("INSERT INTO task (idButch, productName) VALUES (8, x'4d'), (9, 'M')"));

    // As the window reads them: NULL comes out as an empty text, so the order
    // and the count show whether the NULL group is there.
    const auto rowsOf = [&db](const char* sql, int from, int to) {
        db.exec(QString::fromUtf8(sql), {from, to});
        QStringList cells;
        for (int r = 0; r < db.rows(); ++r)
            cells << db.cell(r, 0);
        return cells;
    };
    const char* grouped = "SELECT productName FROM task WHERE idButch >= ?1 AND idButch <= ?2 GROUP BY productName";
    QCOMPARE(rowsOf(Statements::selectRangeProducts, lower, upper), rowsOf(grouped, lower, upper));
}

void tst_Stat::sums_data()
{
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QStringList>("weights");
    QTest::addColumn<QString>("shown");
    QTest::newRow("grams, kilograms and tonnes") << QStringList{"г", "кг", "т"}
                                                 << QStringList{"500", "2", "0.001"} << "3.50";
    QTest::newRow("unknown units") << QStringList{"kg", "", "тонн"} << QStringList{"5", "6", "7"} << "0.00";
    QTest::newRow("a text that is no number adds 0") << QStringList{"кг", "кг", "кг"}
                                                     << QStringList{"abc", "1.25", ""} << "1.25";
    QTest::newRow("spaces and exponents as toDouble reads them")
        << QStringList{"кг", "кг", "кг", "кг"} << QStringList{" 2.5 ", "1e3", "2,5", QStringLiteral("\u00a01")}
        << "1003.50";
    QTest::newRow("two decimals") << QStringList{"г", "т"} << QStringList{"1234", "0.0000051"} << "1.24";
}

void tst_Stat::sums()
{
    QFETCH(QStringList, units);
    QFETCH(QStringList, weights);
    QFETCH(QString, shown);
    WorkDb db;
    const int first = db.addButch("01.03.26");
    const int second = db.addButch("01.03.26");
    for (int i = 0; i < units.size(); ++i)
        db.addTask(i % 2 ? second : first, "Мука", units.at(i), weights.at(i));
    Stat stat;
    stat.loadDates();
    pick(stat, "01.03.26", "01.03.26");
    QCOMPARE(tableText(stat), QStringLiteral("Мука=") + shown);
}

void tst_Stat::csvBytes()
{
    WorkDb db;
    const int first = db.addButch("10.01.26");
    const int second = db.addButch("11.01.26");
    const QString tricky = QStringLiteral("Say \"hi\"; it's");
    db.addTask(first, "Мука", "г", "2500");
    db.addTask(first, tricky, "кг", "1");
    db.addTask(second, tricky, "кг", "0.5");
    db.addTask(second, "Мука", "т", "0.001");
    SavingStat stat;
    stat.answer = QDir::current().absoluteFilePath(QStringLiteral("stat.csv"));
    stat.loadDates();
    pick(stat, "10.01.26", "11.01.26");
    QCOMPARE(tableText(stat), tricky + QStringLiteral("=1.50|Мука=3.50"));

    QFile::remove(stat.answer);
    child<QPushButton>(stat, "saveButton")->click();
    QCOMPARE(stat.asked, 1);
    const QByteArray expected = "\xd1;\"10.01.26\";\xcf\xee;\"11.01.26\";\n"
                                "\n"
                                "\xcf\xf0\xee\xe4\xf3\xea\xf2;\xc2\xe5\xf1, \xea\xe3;\n"
                                "\"Say \"\"hi\"\"; it's\";\"1,50\";\n"
                                "\"\xcc\xf3\xea\xe0\";\"3,50\";\n";
    QCOMPARE(readFile(stat.answer), expected);

    // Saving again replaces the file instead of appending to it.
    child<QPushButton>(stat, "saveButton")->click();
    QCOMPARE(readFile(stat.answer), expected);
}

void tst_Stat::cancelledDialogWritesNothing()
{
    WorkDb db;
    db.addTask(db.addButch("10.01.26"), "Мука", "кг", "1");
    SavingStat stat;
    stat.loadDates();
    pick(stat, "10.01.26", "10.01.26");
    const QStringList before = QDir::current().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    stat.saveProduct();
    QCOMPARE(stat.asked, 1);
    QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), before);
}

void tst_Stat::unwritablePathWritesNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing directory") << "missing/stat.csv";
    QTest::newRow("a directory") << "folder";
}

void tst_Stat::unwritablePathWritesNothing()
{
    QFETCH(QString, path);
    WorkDb db;
    db.addTask(db.addButch("10.01.26"), "Мука", "кг", "1");
    QVERIFY(QDir().mkpath(QStringLiteral("folder")));
    SavingStat stat;
    stat.answer = path;
    stat.loadDates();
    pick(stat, "10.01.26", "10.01.26");
    stat.saveProduct();
    QVERIFY(!QFileInfo(QStringLiteral("missing")).exists());
    QVERIFY(QDir(QStringLiteral("folder")).isEmpty());
    QCOMPARE(tableText(stat), QStringLiteral("Мука=1.00"));
    QVERIFY(QDir().rmdir(QStringLiteral("folder")));
}

void tst_Stat::unopenableDatabaseLeavesWindowUsable()
{
    QFile::remove(QStringLiteral("data.db"));
    QVERIFY(QDir().mkdir(QStringLiteral("data.db")));
    SavingStat stat;
    stat.loadDates();
    QVERIFY(dates(child<QComboBox>(stat, "fromComboBox")).isEmpty());
    stat.getStat();
    const auto* table = child<QTableWidget>(stat, "statTable");
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Вес, кг"));

    stat.answer = QStringLiteral("empty.csv");
    stat.saveProduct();
    QCOMPARE(readFile(stat.answer), QByteArray("\xd1;\"\";\xcf\xee;\"\";\n\n"
                                               "\xcf\xf0\xee\xe4\xf3\xea\xf2;\xc2\xe5\xf1, \xea\xe3;\n"));
    QFile::remove(stat.answer);
    QVERIFY(QDir().rmdir(QStringLiteral("data.db")));
}

void tst_Stat::closeHidesAndSignals()
{
    WorkDb db;
    Stat stat;
    QCOMPARE(stat.windowTitle(), QStringLiteral("Статистика"));
    QCOMPARE(stat.size(), QSize(593, 193));
    QVERIFY(stat.isModal());
    QSignalSpy closed(&stat, &Stat::closeClicked);
    QSignalSpy hided(&stat, &Stat::windowHided);
    stat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stat));
    child<QPushButton>(stat, "closeButton")->click();
    QVERIFY(stat.isHidden());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(hided.count(), 1);
}

M42_TEST_MAIN(tst_Stat)
#include "tst_stat.moc"

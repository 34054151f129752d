#include "db/dbconnection.h"
#include "device/m42protocol.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptstatements.h"
#include "recipes/savereceiptdialog.h"
#include "tests/recipes/boxanswer.h"
#include "consoleonline.h"
#include "formchild.h"
#include "modalclicker.h"
#include "shownnotice.h"
#include "stderrcapture.h"
#include "tablerows.h"
#include "testmain.h"

#include <QDir>
#include <QProgressBar>
#include <QSignalSpy>

using namespace M42Protocol;

namespace {

QStringList frame(const char* bytes)
{
    return QString::fromLatin1(bytes).split(QLatin1Char(' '));
}

// A recipe file written by hand, as one copied from another console might be.
QString writeRecipe(const QString& name, const QList<QList<int>>& frames, const QList<QStringList>& weights)
{
    QDir().mkpath(QStringLiteral("programs"));
    const QString path = QDir::currentPath() + QStringLiteral("/programs/") + name + QStringLiteral(".db");
    QFile::remove(path);
    DbConnection db(path);
    db.exec(QString::fromUtf8(ReceiptStatements::createDeviceSettings));
    for (const QList<int>& f : frames) {
        QList<DbValue> bytes;
        for (int b : f)
            bytes << DbValue(b);
        db.exec(QString::fromUtf8(ReceiptStatements::insertDeviceSettings), bytes);
    }
    db.exec(QString::fromUtf8(ReceiptStatements::createWorkWeight));
    for (const QStringList& w : weights)
        db.exec(QString::fromUtf8(ReceiptStatements::insertWorkWeight), { w[0], w[1], w[2] });
    return path;
}

QString newRecipePath(const QString& name)
{
    QDir().mkpath(QStringLiteral("programs"));
    const QString path = QDir::currentPath() + QStringLiteral("/programs/") + name + QStringLiteral(".db");
    QFile::remove(path);
    return path;
}

// A line whose doser 3 weighs to two decimals, the others to one.
DoserSimulator::Options doser3InHundredths()
{
    DoserSimulator::Options options;
    SimDoser::Config hundredths = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
    hundredths.decimals = 2;
    options.configs.insert(3, hundredths);
    return options;
}

// Tolerance frames as a recipe stores them (made by hand from the frame description).
const QList<int> plusHalfDoser3 = { 131, 0, 11, 0, 0, 0, 5, 0, 0, 1, 0, 55 };
const QList<int> plusHalfDoser1 = { 129, 0, 11, 0, 0, 0, 5, 0, 0, 1, 0, 3 };

} // namespace

// The main window's recipe work on a simulated line: snapshots of the panels
// written to recipe files, and recipe files replayed into dosers and panels.
class TestRecipes : public QObject
{
    Q_OBJECT

private:
    static ReceiptButton* button(ConsoleOnLine& line)
    {
        return line.window().findChild<ReceiptButton*>(QStringLiteral("receiptButton"));
    }
    static bool call(ConsoleOnLine& line, const char* slot, const QString& path)
    {
        return QMetaObject::invokeMethod(&line.window(), slot, Q_ARG(QString, path));
    }
    static bool setUp(ConsoleOnLine& line, int number, const char* task, const char* plus, const char* minus,
                      const char* product)
    {
        if (!line.switchOn(number))
            return false;
        line.setProduct(number, QString::fromUtf8(product));
        line.enter(number, 1, QString::fromUtf8(task));
        line.enter(number, 2, QString::fromUtf8(plus));
        line.enter(number, 3, QString::fromUtf8(minus));
        return QTest::qWaitFor([&] { return line.field(number, 2)->text() == QString::fromUtf8(plus)
                                            && line.field(number, 3)->text() == QString::fromUtf8(minus); }, 5000);
    }

private slots:
    // Each case starts without batches: an unfinished one left by another case
    // would be offered for restoring whenever a doser answers again.
    void init() { QFile::remove(QStringLiteral("data.db")); }

    // The worked examples: doser 1 at one decimal, doser 3 at two.
    void savedFramesAsLaidOut()
    {
        ConsoleOnLine line(doser3InHundredths());
        QVERIFY(setUp(line, 1, "250", "0.5", "0.3", "Соль"));
        QVERIFY(setUp(line, 3, "12.5", "2.00", "0.25", "Мука \"высший сорт\""));
        const QString path = newRecipePath(QStringLiteral("Пример"));
        call(line, "doReceiptSave", path);
        QCOMPARE(tableRows(path, ReceiptStatements::selectDeviceSettings),
                 QList<QStringList>({ frame("129 0 11 0 0 0 5 0 0 1 0 3"), frame("129 0 13 0 0 0 3 0 0 1 0 38"),
                                      frame("131 0 11 0 0 0 72 0 0 2 8 126"),
                                      frame("131 0 13 0 0 0 25 0 0 2 0 19") }));
        QCOMPARE(tableRows(path, ReceiptStatements::selectWorkWeight),
                 QList<QStringList>({ { "1", "250.0", "Соль" }, { "3", "12.50", "Мука \"высший сорт\"" } }));
    }

    // Dosers 2 and 4 give four frames and two weight rows; the progress bar
    // runs over both; a rewrite after doser 4 is off keeps only doser 2.
    void saveAndRewrite()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, "30", "0.2", "0.1", "Сахар"));
        QVERIFY(setUp(line, 4, "15", "0.1", "0.1", "Соль"));
        const QString path = newRecipePath(QStringLiteral("Два"));
        {
            DbConnection db(path);
            db.exec(QString::fromUtf8(ReceiptStatements::createReceiptDescription));
            db.exec(QString::fromUtf8(ReceiptStatements::insertReceiptDescription), { QStringLiteral("Смесь 'A'") });
        }
        QProgressBar* progress = button(line)->receiptDialog()->saveReceiptDialog()->progressBar();
        QList<int> values;
        QObject::connect(progress, &QProgressBar::valueChanged, progress, [&values](int v) { values << v; });
        call(line, "doReceiptSave", path);
        QCOMPARE(progress->maximum(), 5);
        QVERIFY(values.contains(5));
        QVERIFY(!progress->isVisible());
        const auto frames = tableRows(path, ReceiptStatements::selectDeviceSettings);
        QCOMPARE(frames.size(), 4);
        QCOMPARE(frames[0].mid(0, 3), QStringList({ "130", "0", "11" }));
        QCOMPARE(frames[1].mid(0, 3), QStringList({ "130", "0", "13" }));
        QCOMPARE(frames[2].mid(0, 3), QStringList({ "132", "0", "11" }));
        QCOMPARE(frames[3].mid(0, 3), QStringList({ "132", "0", "13" }));
        QCOMPARE(tableRows(path, ReceiptStatements::selectWorkWeight),
                 QList<QStringList>({ { "2", "30.0", "Сахар" }, { "4", "15.0", "Соль" } }));
        QCOMPARE(rowsOf("SELECT kind, text FROM eventRecord WHERE kind LIKE 'recipe%'"),
                 QList<QStringList>({ { "recipeSaved", "Рецепт «Два» сохранён" } }));

        line.tick(4, false);
        call(line, "doReceiptRewrite", path);
        QCOMPARE(tableRows(path, ReceiptStatements::selectDeviceSettings).size(), 2);
        QCOMPARE(tableRows(path, ReceiptStatements::selectWorkWeight), QList<QStringList>({ { "2", "30.0", "Сахар" } }));
        QCOMPARE(tableRows(path, ReceiptStatements::selectReceiptDescription), QList<QStringList>({ { "Смесь 'A'" } }));
    }

    // Loading a doser-3 recipe switches doser 3 alone on; its tolerances come
    // back from the doser's echoes of the replayed frames.
    void loadSwitchesThePanels()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, "10", "0.1", "0.1", "Соль"));
        QVERIFY(setUp(line, 2, "10", "0.1", "0.1", "Мука"));
        const QString path = writeRecipe(QStringLiteral("Третий"),
                                         { plusHalfDoser3, { 131, 0, 13, 0, 0, 0, 3, 0, 0, 1, 0, 18 } },
                                         { { "3", "42.0", "Крахмал" } });
        call(line, "doReceiptLoad", path);
        QVERIFY(!line.device(1).isDeviceActive());
        QVERIFY(!line.device(2).isDeviceActive());
        QVERIFY(line.device(1).productName().isEmpty());
        QVERIFY(line.device(3).isDeviceActive());
        QVERIFY(line.panel(3)->isChecked());
        QCOMPARE(line.panel(3)->title(), QStringLiteral("Дозатор 3 - Крахмал"));
        QCOMPARE(line.field(3, 1)->text(), QStringLiteral("42.0"));
        // In the doser's format, as its task.
        QCOMPARE(line.label(3, 5)->text(), QStringLiteral("0.0"));
        QCOMPARE(line.taskWeight(3), 42.0);
        QTRY_COMPARE(line.sim().commandCount(3, SetPlusTolerance), 1);
        QTRY_COMPARE(line.field(3, 2)->text(), QStringLiteral("0.5"));
        QTRY_COMPARE(line.field(3, 3)->text(), QStringLiteral("0.3"));
        QCOMPARE(line.sim().state(3).plusTolerance, 0.5);
        QVERIFY(line.button("startButton")->isEnabled());
        QCOMPARE(rowsOf("SELECT kind, text FROM eventRecord WHERE kind LIKE 'recipe%'"),
                 QList<QStringList>({ { "recipeLoaded", "Рецепт «Третий» загружен" } }));
    }

    // A file holding anything a recipe never holds is refused whole before
    // anything changes: nothing reaches the line, the panels stay as they were,
    // and the operator reads why. Loaded, the tolerance frame went out and the
    // fill order was skipped, so half a foreign recipe ran.
    void hostileRecipeIsRefusedWhole()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, "10", "0.1", "0.1", "Соль"));
        const QList<int> fillDoser1 = { 129, 0, 14, 0, 0, 0, 100, 0, 0, 1, 0, 49 }; // fill 10.0
        const QString path = writeRecipe(QStringLiteral("Чужой"), { plusHalfDoser3, fillDoser1 },
                                         { { "3", "5", "x" } });
        QSignalSpy loaded(button(line)->receiptDialog(), &ReceiptDialog::receiptLoaded);
        call(line, "doReceiptLoad", path);
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(shownNotice(line.window()),
                 QStringLiteral("Файл рецепта повреждён или не создан этим пультом: строка 2 таблицы devicesettings "
                                "не команда допуска дозатору 1–5.<br>Рецепт не загружен: выберите другой рецепт "
                                "или создайте его заново."));
        QTest::qWait(200);
        for (int n : { 1, 3 }) {
            for (int code : { SetPlusTolerance, SetMinusTolerance, FillToWeight, FillToDoseWeight, Discharge })
                QCOMPARE(line.sim().commandCount(n, code), 0);
        }
        QVERIFY(line.device(2).isDeviceActive());
        QVERIFY(!line.device(3).isDeviceActive());
        QCOMPARE(line.field(2, 1)->text(), QStringLiteral("10.0"));
        QVERIFY(!button(line)->receiptDialog()->progressBar()->isVisible());
    }

    // A tolerance written in another number format than the doser's would set
    // it ten times off: it is not sent, the operator is told, and the rest of
    // the recipe is applied.
    void toleranceInAnotherFormatIsNotSent()
    {
        ConsoleOnLine line(doser3InHundredths());
        const QString path = writeRecipe(QStringLiteral("Формат"), { plusHalfDoser1, plusHalfDoser3 },
                                         { { "1", "12.5", "Соль" }, { "3", "5", "Мука" } });
        QSignalSpy loaded(button(line)->receiptDialog(), &ReceiptDialog::receiptLoaded);
        call(line, "doReceiptLoad", path);
        QCOMPARE(loaded.count(), 1);
        QTRY_COMPARE(line.sim().commandCount(1, SetPlusTolerance), 1);
        QTRY_COMPARE(line.field(1, 2)->text(), QStringLiteral("0.5"));
        QCOMPARE(line.sim().commandCount(3, SetPlusTolerance), 0);
        QCOMPARE(line.taskWeight(3), 5.0);
        QCOMPARE(shownNotice(line.window()),
                 QStringLiteral("Рецепт загружен, но допуски переданы не всем дозаторам:<br>Дозатор 3: допуск не "
                                "передан, в рецепте знаков после запятой: 1, у дозатора: 2.<br>Проверьте допуски на "
                                "панели дозатора."));
    }

    void loadOfNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty settings table") << "empty";
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("no such file") << "missing";
        // A few bytes of recursive view yield rows without end: read, it hung the window.
        QTest::newRow("settings an endless view") << "endless";
    }

    // A recipe without frames is not loaded; the panels stay as they were.
    void loadOfNothing()
    {
        QFETCH(QString, kind);
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, "10", "0.1", "0.1", "Соль"));
        QString path = newRecipePath(QStringLiteral("Пусто"));
        if (kind == QLatin1String("empty")) {
            path = writeRecipe(QStringLiteral("Пусто"), {}, { { "2", "99", "z" } });
        } else if (kind == QLatin1String("garbage")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(2048, 'x'));
        } else if (kind == QLatin1String("endless")) {
            DbConnection db(path);
            db.exec(QStringLiteral("CREATE VIEW devicesettings AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                   "SELECT i + 1 FROM n) SELECT 3, 0, 11, 0, 0, 0, 5, 0, 0, 1, 0, 55 FROM n"));
            db.exec(QString::fromUtf8(ReceiptStatements::createWorkWeight));
        }
        QSignalSpy loaded(button(line)->receiptDialog(), &ReceiptDialog::receiptLoaded);
        call(line, "doReceiptLoad", path);
        QCOMPARE(loaded.count(), 0);
        QVERIFY(line.device(2).isDeviceActive());
        QCOMPARE(line.field(2, 1)->text(), QStringLiteral("10.0"));
    }

    // Frames without weight rows: the panels are reset and the load ends as
    // loaded with no doser on, so the manager is usable again.
    void framesWithoutWeightsEndTheLoad()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, "10", "0.1", "0.1", "Соль"));
        const QString path = writeRecipe(QStringLiteral("Без весов"), { plusHalfDoser3 }, {});
        QSignalSpy loaded(button(line)->receiptDialog(), &ReceiptDialog::receiptLoaded);
        call(line, "doReceiptLoad", path);
        QCOMPARE(loaded.count(), 1);
        QVERIFY(!line.device(2).isDeviceActive());
        QVERIFY(!button(line)->receiptDialog()->progressBar()->isVisible());
        // A doser the recipe does not switch on has told no number format.
        QCOMPARE(line.sim().commandCount(3, SetPlusTolerance), 0);
        QCOMPARE(shownNotice(line.window()),
                 QStringLiteral("Рецепт загружен, но допуски переданы не всем дозаторам:<br>Дозатор 3: допуск не "
                                "передан, дозатор не включён рецептом или не отвечает.<br>Проверьте допуски на панели "
                                "дозатора."));
    }

    // However the recipe dialogs are left, the window keeps watching the line:
    // a doser silenced afterwards is shown without connection, and one that
    // answers again is taken back. Closing the manager other than by its own
    // button, or cancelling a new recipe, once left both polls stopped.
    void supervisionAfterTheDialogs_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("manager: its close button") << "close button";
        QTest::newRow("manager: Escape") << "escape";
        QTest::newRow("manager: the window's close") << "close";
        QTest::newRow("manager: rejected") << "reject";
        QTest::newRow("new recipe: cancelled") << "creation cancel";
        QTest::newRow("new recipe: Escape") << "creation escape";
        QTest::newRow("new recipe: saved") << "creation save";
        QTest::newRow("recipe loaded") << "load";
    }

    void supervisionAfterTheDialogs()
    {
        QFETCH(QString, way);
        ConsoleOnLine line;
        QVERIFY(line.switchOn(1));
        QVERIFY(line.switchOn(2));
        // The manager selects the first recipe of the store: this one.
        QDir(QStringLiteral("programs")).removeRecursively();
        writeRecipe(QStringLiteral("Смесь"), { plusHalfDoser1 }, { { "1", "10", "Соль" }, { "2", "10", "Мука" } });
        ReceiptDialog* manager = button(line)->receiptDialog();
        SaveReceiptDialog* creation = manager->saveReceiptDialog();
        button(line)->findChild<QPushButton*>(QStringLiteral("receiptEditorButton"))->click();
        QVERIFY(manager->isVisible());
        if (way == QLatin1String("close button")) {
            manager->closeButton()->click();
        } else if (way == QLatin1String("escape")) {
            QTest::keyClick(manager, Qt::Key_Escape);
        } else if (way == QLatin1String("close")) {
            manager->close();
        } else if (way == QLatin1String("reject")) {
            manager->reject();
        } else if (way == QLatin1String("load")) {
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*manager, "loadReceiptButton")->click();
            QVERIFY(yes.seen());
        } else {
            manager->createReceiptButton()->click();
            QVERIFY(creation->isVisible());
            if (way == QLatin1String("creation cancel")) {
                child<QPushButton>(*creation, "cancelButton")->click();
            } else if (way == QLatin1String("creation escape")) {
                QTest::keyClick(creation, Qt::Key_Escape);
            } else {
                creation->findChild<LineEditEmbedded*>(QStringLiteral("receiptNamelineEdit"))
                    ->enterText(QStringLiteral("Новая"));
                child<QPushButton>(*creation, "saveButton")->click();
            }
        }
        QVERIFY(!manager->isVisible());
        QVERIFY(!creation->isVisible());
        QTRY_COMPARE(line.state(1), QStringLiteral("ОСТАНОВ"));

        line.sim().setSilent(1, true);
        QTRY_COMPARE(line.state(1), QStringLiteral("НЕТ СВЯЗИ"));
        QCOMPARE(line.lost(), QList<int>({ 0 }));
        line.sim().answerNormally(1);
        QTRY_COMPARE(line.state(1), QStringLiteral("ОСТАНОВ"));
        QCOMPARE(line.lost(), QList<int>());
        QCOMPARE(line.state(2), QStringLiteral("ОСТАНОВ"));
    }

    // A recipe's weight becomes a doser's task only when it is a number above 0
    // and at most a thousand of the doser's largest doses (10.0 кг here). Any
    // other leaves that doser without a task, and the operator is told which
    // doser and why once the recipe is loaded; the other dosers take theirs.
    void recipeTasksChecked_data()
    {
        QTest::addColumn<QString>("weight");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("shown"); // empty: no task
        QTest::addColumn<QString>("reason");
        const QString range = QStringLiteral("Дозатор 3: вес в рецепте не подходит, нужен вес больше 0 и не больше "
                                             "10000.0 кг.");
        QTest::newRow("a weight") << "12.34" << false << "12.3" << "";
        QTest::newRow("the largest") << "10000" << false << "10000.0" << "";
        QTest::newRow("nan") << "nan" << false << "" << range;
        QTest::newRow("infinite") << "inf" << false << "" << range;
        QTest::newRow("far above") << "1e9" << false << "" << range;
        QTest::newRow("just above") << "10000.1" << false << "" << range;
        QTest::newRow("negative") << "-5" << false << "" << range;
        QTest::newRow("zero") << "0" << false << "" << range;
        QTest::newRow("zero on the doser's grid") << "0.04" << false << "" << range;
        QTest::newRow("empty") << "" << false << "" << range;
        QTest::newRow("not a number") << "12 кг" << false << "" << range;
        QTest::newRow("capacity unknown: no answer") << "5" << true << ""
                                                     << "Дозатор 3: нет связи, наибольшая доза дозатора неизвестна.";
    }

    void recipeTasksChecked()
    {
        QFETCH(QString, weight);
        QFETCH(bool, silent);
        QFETCH(QString, shown);
        QFETCH(QString, reason);
        ConsoleOnLine line;
        line.sim().setSilent(3, silent);
        const QString path = writeRecipe(QStringLiteral("Веса"), { plusHalfDoser1 },
                                         { { "1", "12.5", "Соль" }, { "3", weight, "Крахмал" } });
        QSignalSpy loaded(button(line)->receiptDialog(), &ReceiptDialog::receiptLoaded);
        call(line, "doReceiptLoad", path);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(line.taskWeight(1), 12.5);
        QCOMPARE(line.field(1, 1)->text(), QStringLiteral("12.5"));
        QVERIFY(line.device(3).isDeviceActive());
        QCOMPARE(line.panel(3)->title(), QStringLiteral("Дозатор 3 - Крахмал"));
        QCOMPARE(line.field(3, 1)->text(), shown);
        QCOMPARE(line.taskWeight(3), shown.isEmpty() ? 0.0 : shown.toDouble());
        if (reason.isEmpty())
            QVERIFY(shownNotice(line.window()).isEmpty());
        else
            QCOMPARE(shownNotice(line.window()),
                     QStringLiteral("Рецепт загружен, но вес задания задан не всем дозаторам:<br>") + reason
                         + QStringLiteral("<br>Введите вес задания на панели дозатора."));
    }

    // No recipe can be made without answering dosers.
    void creationNeedsAnsweringDosers()
    {
        ConsoleOnLine line;
        ModalClicker::clickLater(QStringLiteral("Ok"));
        QVERIFY(QMetaObject::invokeMethod(&line.window(), "createReceiptButtonClicked"));
        QCOMPARE(ModalClicker::lastText(),
                 QStringLiteral("Отсутствует связь со всеми выбранными дозаторами, либо не выбран ни один дозатор."));
        QVERIFY(!button(line)->receiptDialog()->saveReceiptDialog()->isVisible());
        QVERIFY(!button(line)->receiptDialog()->isVisible());
    }
};

M42_TEST_MAIN(TestRecipes)
#include "tst_recipes.moc"

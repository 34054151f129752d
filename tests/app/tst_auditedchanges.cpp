/*
 * Makes audited changes at a real console window on a simulated doser line and reads the result
 * back from the trail in data.db. changeOf() turns a kind's name into a Change: steps that prepare
 * the ground, make the change and check it, plus the trail row it should leave. roleDecides() runs
 * those steps in that order, adding and signing in users between the first two, then compares the
 * newest trail row before and after. A second test edits the ini file between two starts of the
 * console. Both tests work on files in the working directory, so they depend on init() clearing it
 * first.
 */
#include "core/consolesettings.h"
#include "db/audittrail.h"
#include "db/dbconnection.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptfile.h"
#include "recipes/receiptstore.h"
#include "windows/product.h"
#include "consoleonline.h"
#include "modalclicker.h"
#include "recipefiles.h"
#include "shownnotice.h"
#include "signedinuser.h"
#include "tablerows.h"
#include "testmain.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>

#include <functional>
#include <optional>

namespace {

const QString Ini = QStringLiteral("m42console.ini");
const QString Yes = QStringLiteral("Да");
// Yields at most one row, the newest by seq. The actions in the NOT IN list are passed over, so
// rows about users, sign-ins and outside settings can't be taken for the change under test.
const QString LastChange = QStringLiteral(
    "SELECT action, object, field, oldValue, newValue, login FROM auditTrail "
    "WHERE action NOT IN ('signIn', 'signOut', 'pinChanged', 'userAdd', 'settingOutside') ORDER BY seq DESC LIMIT 1");

// Searched among the application's top-level widgets, so a console must already exist. Callers use
// the result without checking it for null.
Product* productWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* product = qobject_cast<Product*>(w))
            return product;
    }
    return nullptr;
}

// Looked up afresh by each step, so that no pointer has to be carried in a Change.
ReceiptDialog* recipeManager(ConsoleOnLine& line)
{
    return line.window().findChild<ReceiptButton*>(QStringLiteral("receiptButton"))->receiptDialog();
}

// Matches both the object name and the type at any depth below the parent, and gives null when
// either differs. Renaming a widget in the window therefore breaks the steps that use it.
template <typename Child>
Child* childOf(QWidget* parent, const char* name)
{
    return parent->findChild<Child*>(QString::fromLatin1(name));
}

// A recipe in the store with doser 1's task and tolerances.
void storeRecipe(const QString& name)
{
    // In the working directory, as the window keeps it once the manager is open.
    storeInWorkingDir = true;
    // The directory must exist before writeTo() puts the file in it.
    ReceiptStore::createStoreDir();
    ReceiptFile recipe;
    recipe.setDescription(QStringLiteral("Старое описание"));
    // Only the doser, task and product are filled in. With no tolerance figures given, the trail
    // rows expected below end in "допуск + −" with nothing after the signs.
    recipe.setWeights({{1, QStringLiteral("20.0"), QStringLiteral("Соль")}});
    recipe.writeTo(ReceiptStore::receiptPath(name));
}

bool recipeExists(const QString& name)
{
    return QFile::exists(ReceiptStore::receiptPath(name));
}

// One audited change made at the window as the operator makes it, and what
// shows that it was made.
struct Change
{
    // Runs before any user is added, so no role stands in its way. It may write trail rows of its
    // own.
    std::function<void(ConsoleOnLine&)> prepare;
    // Can block in a modal dialog until that is answered, so the answers are queued before the
    // call that opens it.
    std::function<void(ConsoleOnLine&)> make;
    // Must be false after a refusal as well as true after success: the test compares it with both
    // outcomes.
    std::function<bool(ConsoleOnLine&)> made;
    // The first entry also gives the test its AuditAction. An entry between asterisks needs only
    // to be contained in the actual value; see rowMatches().
    QStringList row;  // action, object, field, old, new (the login follows)
};

// The names must match those in roleDecides_data(): a kind not recognised falls through to the
// product delete at the end. The lambdas capture nothing, so the Change stays usable after this
// returns.
Change changeOf(const QString& kind)
{
    if (kind == QLatin1String("speed")) {
        // Nothing to prepare: init() has deleted the ini file, so no rate is stored and the row's
        // old value is empty.
        return {[](ConsoleOnLine&) {},
                [](ConsoleOnLine& line) {
                    QTest::keyClick(childOf<QComboBox>(&line.serialSettings(), "comPortRatecomboBox"), Qt::Key_Up);
                },
                [](ConsoleOnLine& line) {
                    // Both the list on screen and the ini file must have the new rate; either
                    // alone is not enough.
                    return line.serialSettings().getCurrentCOMPortRate() == QLatin1String("19200")
                        && ConsoleSettings(Ini).text(QStringLiteral("line/rate")) == QLatin1String("19200");
                },
                {"portSettings", "m42console.ini", "line/rate", "", "19200"}};
    }
    if (kind == QLatin1String("doser product")) {
        return {[](ConsoleOnLine& line) {
                    line.doserSettings().addProductType(QStringLiteral("Соль"));
                    line.doserSettings().addProductType(QStringLiteral("Сахар"));
                    // Counted from 0, while setProduct() below counts from 1: both mean doser 1,
                    // the "Дозатор 1" of the expected row.
                    line.doserSettings().selectDevice(0);
                    line.doserSettings().selectProductType(QStringLiteral("Соль"));
                    // The list has to be enabled, or the key press in the next step would do
                    // nothing.
                    line.doserSettings().disableProductType(false);
                    // Gives the doser itself the product Соль, which the row must show as the old
                    // value.
                    line.setProduct(1, QStringLiteral("Соль"));
                },
                [](ConsoleOnLine& line) {
                    QTest::keyClick(childOf<QComboBox>(&line.doserSettings(), "productType"), Qt::Key_Down);
                },
                [](ConsoleOnLine& line) { return line.device(1).productName() == QStringLiteral("Сахар"); },
                {"doserParameters", "Дозатор 1", "Тип продукта", "Соль", "Сахар"}};
    }
    if (kind == QLatin1String("recipe rename")) {
        return {[](ConsoleOnLine& line) {
                    storeRecipe(QStringLiteral("Старый"));
                    recipeManager(line)->selectCurrentReceipt(QStringLiteral("Старый"));
                },
                [](ConsoleOnLine& line) {
                    ModalClicker::clickLater(Yes);
                    // Called by name through the meta-object. A misspelt name is only a runtime
                    // warning, after which the check that the change was made fails.
                    QMetaObject::invokeMethod(recipeManager(line), "renameReceipt", Q_ARG(QString, "Новый"));
                },
                [](ConsoleOnLine&) { return recipeExists(QStringLiteral("Новый")) && !recipeExists(QStringLiteral("Старый")); },
                {"renameRecipe", "Старый", "Имя", "Старый", "Новый"}};
    }
    if (kind == QLatin1String("recipe delete")) {
        return {[](ConsoleOnLine& line) {
                    // The recipe's whole content is expected as the old value, so the trail still
                    // tells what was in it once the file is gone.
                    storeRecipe(QStringLiteral("Лишний"));
                    recipeManager(line)->selectCurrentReceipt(QStringLiteral("Лишний"));
                },
                [](ConsoleOnLine& line) {
                    ModalClicker::clickLater(Yes);
                    QMetaObject::invokeMethod(recipeManager(line), "deleteReceipt");
                },
                [](ConsoleOnLine&) { return !recipeExists(QStringLiteral("Лишний")); },
                {"deleteRecipe", "Лишний", "Содержание", "Дозатор 1: Соль, задание 20.0, допуск + −", ""}};
    }
    if (kind == QLatin1String("recipe description")) {
        return {[](ConsoleOnLine& line) {
                    storeRecipe(QStringLiteral("Смесь"));
                    recipeManager(line)->selectCurrentReceipt(QStringLiteral("Смесь"));
                },
                [](ConsoleOnLine& line) {
                    QMetaObject::invokeMethod(recipeManager(line), "saveReceiptDescription",
                                              Q_ARG(QString, "Новое описание"));
                },
                [](ConsoleOnLine&) {
                    // Read back from the file, not from the dialog, so a description changed only
                    // on screen doesn't pass.
                    return ReceiptStore::readDescription(ReceiptStore::receiptPath(QStringLiteral("Смесь")))
                        == QStringLiteral("Новое описание");
                },
                {"recipeDescription", "Смесь", "Описание", "Старое описание", "Новое описание"}};
    }
    if (kind == QLatin1String("recipe save")) {
        return {[](ConsoleOnLine& line) {
                    storeRecipe(QStringLiteral("Смесь"));
                    // A failure here leaves only this lambda; the test is marked failed but
                    // roleDecides() goes on.
                    QVERIFY(line.switchOn(2));
                    line.setProduct(2, QStringLiteral("Сахар"));
                    // Field 1 is the task weight. The text 30 appears as 30.0 in the expected row,
                    // which leaves the rest of the content open with asterisks.
                    line.enter(2, 1, QStringLiteral("30"));
                },
                [](ConsoleOnLine& line) {
                    QMetaObject::invokeMethod(&line.window(), "doReceiptRewrite",
                                              Q_ARG(QString, ReceiptStore::receiptPath(QStringLiteral("Смесь"))));
                },
                [](ConsoleOnLine&) {
                    const ReceiptFile recipe = ReceiptFile::read(ReceiptStore::receiptPath(QStringLiteral("Смесь")));
                    // The stored recipe had doser 1 only and doser 2 alone is switched on. One
                    // weight, for doser 2, shows that saving replaced the content and did not add
                    // to it.
                    return recipe.weights().size() == 1 && recipe.weights().first().doser == 2;
                },
                {"saveRecipe", "Смесь", "Содержание", "Дозатор 1: Соль, задание 20.0, допуск + −", "*Дозатор 2: Сахар, задание 30.0*"}};
    }
    if (kind == QLatin1String("product add")) {
        return {[](ConsoleOnLine&) {},
                [](ConsoleOnLine&) {
                    childOf<QLineEdit>(productWindow(), "newProductName")->setText(QStringLiteral("Крахмал"));
                    productWindow()->addProduct();
                },
                [](ConsoleOnLine&) {
                    return rowsOf("SELECT productName FROM product") == QList<QStringList>({{"Крахмал"}});
                },
                {"productAdd", "Крахмал", "Вид продукта", "", "Крахмал"}};
    }
    // product delete
    return {[](ConsoleOnLine& line) {
                // Inserted by statement, past the product window, so the window must refresh
                // before its table shows the product. The database started empty, so the product
                // is in row 0.
                line.addProduct(QStringLiteral("Мел"));
                productWindow()->refreshProducts();
                auto* table = childOf<QTableWidget>(productWindow(), "productTable");
                productWindow()->productTableClicked(table->item(0, 0));
            },
            [](ConsoleOnLine&) {
                ModalClicker::clickLater(Yes);
                productWindow()->deleteProduct();
            },
            [](ConsoleOnLine&) { return rowsOf("SELECT productName FROM product").isEmpty(); },
            {"productDelete", "Мел", "Вид продукта", "Мел", ""}};
}

// Sizes must agree: five entries of the Change plus the login. Cells compare exactly unless the
// wanted text has an asterisk at both ends; "*Дозатор 2: Сахар, задание 30.0*" loses both and is
// then searched for within the cell.
bool rowMatches(const QStringList& row, const QStringList& expected)
{
    if (row.size() != expected.size())
        return false;
    for (int i = 0; i < row.size(); ++i) {
        const QString& want = expected[i];
        const bool wildcard = want.startsWith(QLatin1Char('*')) && want.endsWith(QLatin1Char('*'));
        if (wildcard ? !row[i].contains(want.mid(1, want.size() - 2)) : row[i] != want)
            return false;
    }
    return true;
}

} // namespace

// Each change the console lets a role make is made only by that role or a
// higher one, and writes its row with the values before and after; a lower
// role is told which role it needs, and nothing changes.
class TestAuditedChanges : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, not just once per test. The empty old values and
    // single-row tables expected above rely on it.
    void init()
    {
        for (const QString& name : {QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), Ini})
            QFile::remove(name);
        QDir(QStringLiteral("programs")).removeRecursively();
    }

    void roleDecides_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("role");      // 0: nobody defined, nobody signs in
        QTest::addColumn<bool>("allowed");
        const QList<std::pair<const char*, Role>> kinds = {
            {"speed", Role::Administrator},          {"doser product", Role::Supervisor},
            {"recipe rename", Role::Technologist},   {"recipe delete", Role::Technologist},
            {"recipe description", Role::Technologist}, {"recipe save", Role::Technologist},
            {"product add", Role::Technologist},     {"product delete", Role::Technologist},
        };
        // Three rows for each of the eight kinds, 24 in all: the lowest role allowed, the role
        // just below it, and nobody defined.
        for (const auto& [kind, least] : kinds) {
            // Relies on the roles being numbered consecutively upwards. The least role must also
            // be above 1, since 0 stands for nobody here.
            const Role below = Role(int(least) - 1);
            QTest::addRow("%s by %s", kind, qPrintable(Roles::key(least))) << kind << int(least) << true;
            QTest::addRow("%s by %s, refused", kind, qPrintable(Roles::key(below))) << kind << int(below) << false;
            QTest::addRow("%s, nobody defined", kind) << kind << 0 << true;
        }
    }
    void roleDecides()
    {
        QFETCH(QString, kind);
        QFETCH(int, role);
        QFETCH(bool, allowed);
        ConsoleOnLine line;
        QVERIFY(line.isValid());
        // Made while nobody needs to sign in: typing a recipe's tasks is a Технолог's.
        const Change change = changeOf(kind);
        change.prepare(line);
        if (role != 0) {
            // An administrator is added whatever role is tested; a lower role gets a second user,
            // who is the one signed in.
            QVERIFY(SignedInUser::add(line.batchRecord(), QStringLiteral("admin"), QStringLiteral("Админ"),
                                      Role::Administrator));
            if (Role(role) != Role::Administrator)
                QVERIFY(SignedInUser::add(line.batchRecord(), QStringLiteral("worker"), QStringLiteral("Рабочий"),
                                          Role(role)));
            QVERIFY(SignedInUser::signIn(line.people(), Role(role) == Role::Administrator ? QStringLiteral("admin")
                                                                                          : QStringLiteral("worker")));
        }
        // Taken after the preparation, which may have written rows itself. A refusal is therefore
        // judged by no difference from this, not by an empty trail.
        const QList<QStringList> before = rowsOf(LastChange);
        // The key must be one that AuditActions knows, as the result is dereferenced directly.
        const AuditAction action = *AuditActions::fromKey(change.row[0]);
        // A signed-in user too low for it is refused in a dialog that names the role
        // it needs; one allowed gives the reason the change needs.
        QString refusal;
        if (role != 0 && !allowed) {
            // Watched from whichever event loop runs: another dialog may be open under it.
            auto* watch = new QTimer(&line.window());
            QObject::connect(watch, &QTimer::timeout, watch, [watch, &refusal] {
                QWidget* dialog = QApplication::activeModalWidget();
                // Other modal dialogs are left alone; the timer looks again 20 ms later.
                if (!dialog || dialog->objectName() != QLatin1String("permissionDialog"))
                    return;
                // Read before the click below closes the dialog. The timer is released with
                // deleteLater() because this code runs inside its own signal.
                refusal = dialog->findChild<QLabel*>(QStringLiteral("permissionText"))->text();
                watch->deleteLater();
                ModalClicker::clickNow(QStringLiteral("Отмена"));
            });
            watch->start(20);
        } else if (role != 0 && AuditActions::needsReason(action, false)) {
            // Queued before make() runs, since the reason is asked for while make() is still
            // waiting: first the reason is picked, then confirmed.
            ModalClicker::clickLater(QStringLiteral("Наладка"));
            ModalClicker::clickLater(QStringLiteral("Ok"));
        }
        change.make(line);

        QCOMPARE(change.made(line), allowed);
        const QList<QStringList> after = rowsOf(LastChange);
        if (!allowed) {
            QCOMPARE(after, before);
            const QString needed = Roles::title(AuditActions::neededRole(action));
            // Waits with the event loop running, so the timer can still find a dialog that appears
            // after make() has returned.
            QTRY_VERIFY2(refusal.contains(needed), qPrintable(refusal));
        } else {
            QCOMPARE(after.size(), 1);
            QStringList expected = change.row;
            // With nobody defined the change is allowed and its row carries an empty login.
            expected << (role == 0 ? QString() : Role(role) == Role::Administrator ? QStringLiteral("admin")
                                                                                    : QStringLiteral("worker"));
            QVERIFY2(rowMatches(after.first(), expected), qPrintable(after.first().join(" | ")));
        }
        // A separate connection, opened while the console still has the file in use, checks the
        // trail as it was stored.
        DbConnection file(QStringLiteral("data.db"));
        QVERIFY2(AuditTrail::verify(file).sound, qPrintable(AuditTrail::verify(file).text()));
        // Nothing of a PIN in the files the change wrote.
        for (const QString& name : {QStringLiteral("data.db"), QStringLiteral("data.db-wal"), Ini}) {
            QFile written(name);
            // A file that isn't there is passed over. The -wal file is SQLite's write-ahead log,
            // which can hold data not yet moved into data.db.
            if (!written.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = written.readAll();
            QVERIFY(!bytes.contains(SignedInUser::InitialPin) && !bytes.contains(SignedInUser::OwnPin));
        }
    }

    // A hand edit of m42console.ini between two starts of the console is in
    // the trail after the second, once.
    void handEditSeenAtTheStart()
    {
        const QString outside = QStringLiteral(
            "SELECT field, oldValue, newValue FROM auditTrail WHERE action = 'settingOutside' ORDER BY seq");
        ConsoleOnLine line;
        QVERIFY(line.isValid());
        // The first start may record rows of its own, so later results are measured against this
        // and not against an empty list.
        const QList<QStringList> atFirst = rowsOf(outside);
        {
            // The inner scope ends the QSettings object, which writes the value to disk before the
            // console starts again.
            QSettings ini(Ini, QSettings::IniFormat);
            ini.setValue(QStringLiteral("records/lots"), QStringLiteral("true"));
        }
        line.restartWindow();
        // Exactly one row more, with an empty old value because the key was not in the file
        // before.
        QCOMPARE(rowsOf(outside), atFirst + QList<QStringList>({{"records/lots", "", "true"}}));
        line.restartWindow();
        // Nothing was edited between these two starts, so "true" now counts as known and the
        // number of rows stays at one more than at first.
        QCOMPARE(rowsOf(outside).size(), atFirst.size() + 1);
        DbConnection file(QStringLiteral("data.db"));
        QVERIFY(AuditTrail::verify(file).sound);
    }
};

M42_TEST_MAIN(TestAuditedChanges)
#include "tst_auditedchanges.moc"

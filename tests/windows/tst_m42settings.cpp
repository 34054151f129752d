/*
 * Drives the M42 settings dialog as an operator and a main window would: child widgets found by
 * name get keys and clicks, the dialog's methods are called, and signal spies record what it
 * reports. A test that needs lists fills the doser numbers first and the products next, then
 * attaches its spies, because filling makes the first entry current and so emits signals itself;
 * doserNumbers alone attaches its spy earlier, to count that emission. Table rows come from the
 * function of the same name ending in _data, and productChangeReports finds its action by text in
 * operations().
 */
#include "windows/m42settings.h"
#include "formchild.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>

#include <functional>
#include <memory>

namespace {

// Each emission of m42ProductChanged as "doser index:product".
QStringList productEmissions(const QSignalSpy& spy)
{
    // A cleared selection is reported with an empty product, so doser index 2 gives "2:" with
    // nothing after the colon. The tables below spell it that way.
    QStringList result;
    for (const QList<QVariant>& args : spy)
        result << QStringLiteral("%1:%2").arg(args.at(0).toInt()).arg(args.at(1).toString());
    return result;
}

// Widgets whose text is narrower than it needs to be.
QStringList clippedTexts(const QWidget& dialog)
{
    // Call this on a shown dialog: isVisible() is false for every child of a hidden window, and
    // the result would then be empty whatever the sizes are.
    QStringList clipped;
    const auto widgets = dialog.findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        // Labels and push buttons have size hints that follow their text. A line edit's hint does
        // not, so comparing it would tell nothing about clipping.
        const bool hasText = qobject_cast<const QLabel*>(w) || qobject_cast<const QPushButton*>(w);
        if (hasText && w->isVisible()
            && (w->width() < w->sizeHint().width() || w->height() < w->sizeHint().height()))
            clipped << w->objectName();
    }
    return clipped;
}

// Minimum and maximum both equal to the present size leave no room for resizing, so this also
// fails when the limits lag behind a layout that has changed the size.
bool isFixedAtCurrentSize(const QWidget& w)
{
    return w.minimumSize() == w.size() && w.maximumSize() == w.size();
}

using Operation = std::function<void(m42Settings&)>;

// The keys are the texts in the "operation" column of productChangeReports_data, so a row and its
// entry here must be renamed together. The table is built on the first call and shared by the rows
// after it; the lambdas keep no state and work on the dialog they are given.
const QHash<QString, Operation>& operations()
{
    static const QHash<QString, Operation> table{
        {"add Сахар", [](m42Settings& d) { d.addProductType(QStringLiteral("Сахар")); }},
        {"select Соль", [](m42Settings& d) { d.selectProductType(QStringLiteral("Соль")); }},
        {"select соль", [](m42Settings& d) { d.selectProductType(QStringLiteral("соль")); }},
        {"select Мука", [](m42Settings& d) { d.selectProductType(QStringLiteral("Мука")); }},
        {"setStartIndex", [](m42Settings& d) { d.setStartIndex(); }},
        {"dellAllProductTypes", [](m42Settings& d) { d.dellAllProductTypes(); }},
        {"operator presses Down", [](m42Settings& d) {
             // Down on a closed combo box moves the current index by one, which is a change made
             // by the user and not by a method of the dialog.
             QTest::keyClick(child<QComboBox>(d, "productType"), Qt::Key_Down);
         }},
        {"operator picks doser 4", [](m42Settings& d) {
             // productChangeReports puts the list on index 2 beforehand, so one step down lands on
             // index 3, shown as doser 4.
             QTest::keyClick(child<QComboBox>(d, "m42Id"), Qt::Key_Down);
         }},
    };
    return table;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a _data slot to fill the
// table of the test it is named after. Tests share no members, so the order does not matter to
// them.
class TestM42Settings : public QObject
{
    Q_OBJECT

private slots:
    // One row for each named child: its object name, exact class, initial text and whether it
    // accepts keyboard focus. The empty text of a line edit is a real expectation, a new dialog
    // shows blank fields, while for the two lists and the text browser the column is not compared.
    void formWidgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("takesFocus");

        QTest::newRow("doser label") << "label_28" << "QLabel" << "Номер дозатора:" << false;
        QTest::newRow("doser list") << "m42Id" << "QComboBox" << "" << true;
        QTest::newRow("product label") << "label_26" << "QLabel" << "Тип продукта:" << false;
        QTest::newRow("product list") << "productType" << "QComboBox" << "" << true;
        QTest::newRow("unit label") << "label_24" << "QLabel" << "Единица веса:" << false;
        QTest::newRow("unit") << "weightScale" << "QLineEdit" << "" << false;
        QTest::newRow("limit label") << "label_27" << "QLabel" << "НПВ:" << false;
        QTest::newRow("limit") << "weightNPV" << "QLineEdit" << "" << false;
        QTest::newRow("format label") << "label_25" << "QLabel" << "Формат числа:" << false;
        QTest::newRow("format") << "digitScale" << "QLineEdit" << "" << false;
        QTest::newRow("version label") << "label_17" << "QLabel" << "Версия ПО:" << false;
        QTest::newRow("version") << "poVersion" << "QLineEdit" << "" << false;
        QTest::newRow("info label") << "label" << "QLabel" << "Служебная информация" << false;
        QTest::newRow("info") << "m42Info" << "QTextBrowser" << "" << false;
        // The line break is part of the expected text, so the caption has to stay split over two
        // lines.
        QTest::newRow("close") << "closeButton" << "QPushButton" << "Закрыть\nменю" << false;
        QTest::newRow("normal mode") << "stopTestMode" << "QPushButton" << "Обычный\nрежим" << false;
        QTest::newRow("test mode") << "startTestMode" << "QPushButton" << "Тестовый\nрежим" << false;
    }

    // Checks what is common to all rows first, then casts the widget to label, line edit and
    // button in turn, so that a row gets the further checks of its own class and skips the others.
    void formWidgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(bool, takesFocus);

        const m42Settings dialog;
        QWidget* widget = dialog.findChild<QWidget*>(name);
        QVERIFY(widget);
        // Compares the exact class name. A qobject_cast would also accept a subclass.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
        // The parent must be the dialog itself: findChild searches recursively and would also find
        // a widget nested in a container.
        QCOMPARE(widget->parentWidget(), static_cast<const QWidget*>(&dialog));
        // These two classes have no "text" property; the combo box offers currentText and the
        // browser plainText instead.
        if (className != QLatin1String("QComboBox") && className != QLatin1String("QTextBrowser"))
            QCOMPARE(widget->property("text").toString(), text);
        // In the table just the two lists take focus, so a click on a button does not pull the
        // keyboard focus away from them.
        QCOMPARE(widget->focusPolicy() != Qt::NoFocus, takesFocus);

        // The heading above the message area, named "label", is left out and may be aligned in its
        // own way.
        if (auto* label = qobject_cast<QLabel*>(widget); label && name != QLatin1String("label"))
            QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            QVERIFY(field->isEnabled());
            QVERIFY(field->isReadOnly());
            QVERIFY(!field->hasFrame());
            QCOMPARE(field->alignment(), Qt::AlignRight | Qt::AlignVCenter);
            // The field's background has to match the dialog's in every colour group, or it would
            // stand out as an input box once the window loses focus or is disabled.
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                QCOMPARE(field->palette().color(group, QPalette::Base),
                         field->palette().color(group, QPalette::Window));
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            const bool isClose = name == QLatin1String("closeButton");
            // The two mode buttons are checkable and auto-exclusive, so pressing one releases the
            // other. The close button must stay out of that group and is the one button with an
            // icon.
            QCOMPARE(button->isCheckable(), !isClose);
            QCOMPARE(button->autoExclusive(), !isClose);
            QCOMPARE(button->icon().isNull(), !isClose);
            if (isClose)
                QCOMPARE(button->iconSize(), QSize(32, 32));
        }
    }

    // Follows one dialog from construction through two closings: size limits and window flags
    // first, then modality while it is shown, then proof that it outlives being closed.
    void parentlessFixedModalDialog()
    {
        m42Settings dialog;
        QVERIFY(!dialog.parentWidget());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Параметры M42"));
        QVERIFY(!dialog.windowIcon().isNull());
        QVERIFY(dialog.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
        QCOMPARE(dialog.windowType(), Qt::Dialog);
        QCOMPARE(dialog.contextMenuPolicy(), Qt::NoContextMenu);
        // Tested before the first show and again after it, since showing activates the layout and
        // could change the size or its limits.
        QVERIFY(isFixedAtCurrentSize(dialog));

        // The guard turns null when the dialog is destroyed, which lets the last line tell hidden
        // from deleted without touching the object.
        QPointer<m42Settings> guard(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The test calls show(), not exec(), so the dialog has to carry its modality itself.
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(&dialog));
        QVERIFY(isFixedAtCurrentSize(dialog));

        // Closing only hides: the main window shows the same dialog again later.
        QTest::mouseClick(child<QPushButton>(dialog, "closeButton"), Qt::LeftButton);
        QVERIFY(dialog.isHidden());
        QVERIFY(!QApplication::activeModalWidget());
        dialog.show();
        QVERIFY(dialog.close());
        // A dialog set to delete itself on close would only post a deferred delete, which waits
        // for the event loop. Delivering such events here makes the guard check below meaningful.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard);
    }

    // Pins the dialog's own meta-methods by signature and position. The meta-object lists signals
    // before slots, each group in declaration order, so moving a declaration in the header breaks
    // this as surely as renaming it.
    void methodsInDeclaredOrder()
    {
        const QMetaObject& meta = m42Settings::staticMetaObject;
        QStringList methods;
        // Starting at methodOffset() skips what is inherited from QDialog and its bases.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            methods << QString::fromLatin1(meta.method(i).methodSignature());
        // Signatures are normalised: a const QString& parameter reads QString and spaces are gone.
        // fillDeviceNumbers and selectDevice are absent, so turning either into a slot would fail
        // here.
        QCOMPARE(methods, QStringList({"m42ProductChanged(int,QString)", "m42IdChanged(int)",
                                       "stopTestModeClicked()", "startTestModeClicked()",
                                       "setErrorMessage(QString)", "addProductType(QString)",
                                       "dellAllProductTypes()", "setStartIndex()",
                                       "disableProductType(bool)", "productTypeChanged(QString)"}));
    }

    // Separates the doser's index from its shown number: index 0 is shown as "1", and the signal
    // and currentDeviceIndex() both speak in indices.
    void doserNumbers()
    {
        m42Settings dialog;
        // The spy has to exist before the list is filled, or the change made by adding the first
        // number would go uncounted.
        QSignalSpy spy(&dialog, &m42Settings::m42IdChanged);
        dialog.fillDeviceNumbers(5);

        auto* ids = child<QComboBox>(dialog, "m42Id");
        QStringList items;
        for (int i = 0; i < ids->count(); ++i)
            items << ids->itemText(i);
        QCOMPARE(items, QStringList({"1", "2", "3", "4", "5"}));
        // The first number becomes current as it is added; that is a change too.
        QCOMPARE(spy.count(), 1);
        // takeFirst() also removes the entry, so the next count starts again from zero.
        QCOMPARE(spy.takeFirst().at(0).toInt(), 0);

        // Two steps down from index 0 give two reports, the last with index 2, while the list
        // shows "3".
        QTest::keyClick(ids, Qt::Key_Down);
        QTest::keyClick(ids, Qt::Key_Down);
        QCOMPARE(ids->currentText(), QStringLiteral("3"));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).toInt(), 2);
        QCOMPARE(dialog.currentDeviceIndex(), 2);
    }

    // The main window opens the dialog on the doser last touched: what the
    // operator's pick would report, and nothing for a doser not in the list.
    void selectDeviceActsAsAPick_data()
    {
        // The columns are the number of dosers filled in, the index asked for, the index current
        // afterwards and the indices reported on the way.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("current");
        QTest::addColumn<QList<int>>("reported");

        QTest::newRow("another doser") << 5 << 3 << 3 << QList<int>{3};
        QTest::newRow("the last doser") << 5 << 4 << 4 << QList<int>{4};
        // Index 0 is already current once the list is filled, so asking for it changes nothing and
        // reports nothing.
        QTest::newRow("the shown doser") << 5 << 0 << 0 << QList<int>{};
        QTest::newRow("one past the list") << 5 << 5 << 0 << QList<int>{};
        QTest::newRow("negative") << 5 << -1 << 0 << QList<int>{};
        // Two dosers leave 0 and 1 as valid indices, so 3 is ignored and the first doser stays
        // current.
        QTest::newRow("fewer dosers on the line") << 2 << 3 << 0 << QList<int>{};
        // In an empty list even index 0 is out of range, and the current index stays at -1.
        QTest::newRow("empty list") << 0 << 0 << -1 << QList<int>{};
    }

    void selectDeviceActsAsAPick()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(int, current);
        QFETCH(QList<int>, reported);

        m42Settings dialog;
        dialog.fillDeviceNumbers(count);
        dialog.addProductType(QStringLiteral("Мука"));
        // Both spies come after the filling, because the first doser and the first product added
        // each become current and would be counted.
        QSignalSpy dosers(&dialog, &m42Settings::m42IdChanged);
        QSignalSpy products(&dialog, &m42Settings::m42ProductChanged);

        dialog.selectDevice(index);
        QList<int> seen;
        for (const QList<QVariant>& args : dosers)
            seen << args.at(0).toInt();
        QCOMPARE(seen, reported);
        QCOMPARE(dialog.currentDeviceIndex(), current);
        QCOMPARE(child<QComboBox>(dialog, "m42Id")->currentIndex(), current);
        // Changing the doser must not look like a change of product, even with a product selected.
        QCOMPARE(products.count(), 0);

        // The operator's own pick afterwards starts from the doser shown.
        if (current >= 0 && current + 1 < count) {
            // Proves that the combo box itself moved and not just a stored index: from 3 of 5 the
            // key leads to 4. Rows that end on the last doser or on an empty list skip this, as
            // there is nothing further down.
            QTest::keyClick(child<QComboBox>(dialog, "m42Id"), Qt::Key_Down);
            QCOMPARE(dialog.currentDeviceIndex(), current + 1);
            QCOMPARE(dosers.last().at(0).toInt(), current + 1);
        }
    }

    // Every change of the current product is reported exactly once, with the doser
    // chosen at that moment; no change, no report.
    void productChangeReports_data()
    {
        // The columns are the products in the list, the one selected before the action (empty for
        // none), the action's key in operations(), the expected reports and the product current
        // afterwards (empty for none).
        QTest::addColumn<QStringList>("products");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("emissions");
        QTest::addColumn<QString>("current");

        const QStringList two{"Мука", "Соль"};
        // The first entry of an empty list becomes current by being added, so this addition is a
        // change and is reported. In the next two rows the list already has entries, and adding
        // one leaves the selection alone.
        QTest::newRow("first product added to an empty list")
            << QStringList() << "" << "add Сахар" << QStringList{"2:Сахар"} << "Сахар";
        QTest::newRow("product added to a list with a selection")
            << two << "Мука" << "add Сахар" << QStringList() << "Мука";
        QTest::newRow("product added to a list without selection")
            << two << "" << "add Сахар" << QStringList() << "";
        QTest::newRow("another product selected")
            << two << "Мука" << "select Соль" << QStringList{"2:Соль"} << "Соль";
        QTest::newRow("current product selected again")
            << two << "Соль" << "select Соль" << QStringList() << "Соль";
        // Names are matched with letter case, so "соль" is not found. An unknown name clears the
        // selection, and that is reported as a change to an empty product.
        QTest::newRow("name differing in letter case")
            << two << "Мука" << "select соль" << QStringList{"2:"} << "";
        QTest::newRow("selection from none")
            << two << "" << "select Мука" << QStringList{"2:Мука"} << "Мука";
        // The same unknown name has nothing to clear here, so there is no report.
        QTest::newRow("unknown name when nothing is selected")
            << two << "" << "select соль" << QStringList() << "";
        QTest::newRow("selection cleared")
            << two << "Соль" << "setStartIndex" << QStringList{"2:"} << "";
        QTest::newRow("selection cleared when there is none")
            << two << "" << "setStartIndex" << QStringList() << "";
        // Emptying the list takes the selection away once, so one empty report is due, however
        // many entries are removed.
        QTest::newRow("list emptied")
            << two << "Мука" << "dellAllProductTypes" << QStringList{"2:"} << "";
        QTest::newRow("list without selection emptied")
            << two << "" << "dellAllProductTypes" << QStringList() << "";
        QTest::newRow("empty list emptied")
            << QStringList() << "" << "dellAllProductTypes" << QStringList() << "";
        QTest::newRow("operator picks the next product")
            << two << "Мука" << "operator presses Down" << QStringList{"2:Соль"} << "Соль";
        // The index goes from 0 to 1 while the text stays the same. A dialog that compared names
        // instead of positions would miss this change.
        QTest::newRow("operator picks a product of the same name")
            << QStringList{"Мука", "Мука"} << "Мука" << "operator presses Down"
            << QStringList{"2:Мука"} << "Мука";
        // The doser index moves from 2 to 3, yet the product is untouched and no product report
        // may follow.
        QTest::newRow("another doser keeps its product")
            << two << "Соль" << "operator picks doser 4" << QStringList() << "Соль";
    }

    // Brings the dialog to the row's starting state, attaches the spy, runs one action and
    // compares both the reports and the selection left behind.
    void productChangeReports()
    {
        QFETCH(QStringList, products);
        QFETCH(QString, selected);
        QFETCH(QString, operation);
        QFETCH(QStringList, emissions);
        QFETCH(QString, current);

        m42Settings dialog;
        dialog.fillDeviceNumbers(5);
        // Doser index 2 is the number in front of the colon in the expected reports of the table.
        child<QComboBox>(dialog, "m42Id")->setCurrentIndex(2);
        for (const QString& name : products)
            dialog.addProductType(name);
        // An empty column needs an explicit reset, because the first product added has made itself
        // current.
        if (selected.isEmpty())
            dialog.setStartIndex();
        else
            dialog.selectProductType(selected);

        // An unknown key would make value() return an empty std::function, and calling that
        // throws. This turns a misspelt row into an ordinary failure.
        QVERIFY(operations().contains(operation));
        QSignalSpy spy(&dialog, &m42Settings::m42ProductChanged);
        operations().value(operation)(dialog);

        QCOMPARE(productEmissions(spy), emissions);
        auto* productType = child<QComboBox>(dialog, "productType");
        QCOMPARE(productType->currentText(), current);
        // The index is checked as well as the text, since "nothing selected" has to mean -1 and
        // not an entry whose text is blank.
        QCOMPARE(productType->currentIndex() == -1, current.isEmpty());
    }

    void productReportCarriesChosenDoser()
    {
        m42Settings dialog;
        dialog.fillDeviceNumbers(5);
        dialog.addProductType(QStringLiteral("Мука"));
        dialog.addProductType(QStringLiteral("Соль"));
        QSignalSpy spy(&dialog, &m42Settings::m42ProductChanged);

        // End jumps to the last of five dosers, index 4. The report that follows must carry 4 and
        // not the index that was current when the products were added.
        QTest::keyClick(child<QComboBox>(dialog, "m42Id"), Qt::Key_End);
        dialog.selectProductType(QStringLiteral("Соль"));
        QCOMPARE(productEmissions(spy), QStringList{"4:Соль"});
    }

    // Locks the product list, shows that keys no longer move it while the doser list still works,
    // then unlocks it and sees the change reported for the doser picked meanwhile.
    void productListLockedDuringBatch()
    {
        m42Settings dialog;
        dialog.fillDeviceNumbers(5);
        dialog.addProductType(QStringLiteral("Мука"));
        dialog.addProductType(QStringLiteral("Соль"));
        auto* productType = child<QComboBox>(dialog, "productType");
        auto* ids = child<QComboBox>(dialog, "m42Id");
        QSignalSpy products(&dialog, &m42Settings::m42ProductChanged);
        QSignalSpy dosers(&dialog, &m42Settings::m42IdChanged);

        dialog.disableProductType(true);
        QVERIFY(!productType->isEnabled());
        // The key goes straight to the disabled widget, which ignores it, so neither the product
        // nor the count of reports may change.
        QTest::keyClick(productType, Qt::Key_Down);
        QCOMPARE(productType->currentText(), QStringLiteral("Мука"));
        QCOMPARE(products.count(), 0);
        QVERIFY(ids->isEnabled());
        // This step moves the doser from index 0 to 1, which is why the report after unlocking
        // reads "1:Соль".
        QTest::keyClick(ids, Qt::Key_Down);
        QCOMPARE(dosers.count(), 1);

        dialog.disableProductType(false);
        QVERIFY(productType->isEnabled());
        QTest::keyClick(productType, Qt::Key_Down);
        QCOMPARE(productEmissions(products), QStringList{"1:Соль"});
    }

    void testModeButtons()
    {
        m42Settings dialog;
        auto* stop = child<QPushButton>(dialog, "stopTestMode");
        auto* start = child<QPushButton>(dialog, "startTestMode");
        QSignalSpy stops(&dialog, &m42Settings::stopTestModeClicked);
        QSignalSpy starts(&dialog, &m42Settings::startTestModeClicked);
        dialog.show();

        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(starts.count(), 1);
        QCOMPARE(stops.count(), 0);
        QVERIFY(start->isChecked());

        // Pressing one button releases the other through auto-exclusion. The release is not a
        // click, so the count of starts stays at 1.
        QTest::mouseClick(stop, Qt::LeftButton);
        QCOMPARE(stops.count(), 1);
        QCOMPARE(starts.count(), 1);
        QVERIFY(stop->isChecked());
        QVERIFY(!start->isChecked());
    }

    void hidingTestModeButtonsShrinksDialog()
    {
        m42Settings dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Size and button height are taken while the buttons are still laid out; once hidden they
        // no longer give a useful measure.
        const QSize before = dialog.size();
        const int buttonHeight = child<QPushButton>(dialog, "startTestMode")->height();

        dialog.hideTestModeButtons();
        QVERIFY(child<QPushButton>(dialog, "stopTestMode")->isHidden());
        QVERIFY(child<QPushButton>(dialog, "startTestMode")->isHidden());
        QVERIFY(dialog.width() <= before.width());
        // The height must fall by at least one button: from 400 with a button of 50, at most 350
        // may remain. The spacing around the button can make the drop larger.
        QVERIFY2(dialog.height() <= before.height() - buttonHeight,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before.height()).arg(dialog.height())));
        QVERIFY(isFixedAtCurrentSize(dialog));
        QVERIFY(child<QPushButton>(dialog, "closeButton")->isVisible());

        // Hidden before the first show, as the main window does it.
        m42Settings hiddenFirst;
        // Hiding before the first show has to lead to the same size as hiding in a visible dialog,
        // so the result must not depend on which comes first.
        hiddenFirst.hideTestModeButtons();
        hiddenFirst.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hiddenFirst));
        QCOMPARE(hiddenFirst.size(), dialog.size());
    }

    // The console installs its 8-point font after the dialogs exist.
    void textsFitAfterFontChange_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("console font") << 8;
        QTest::newRow("large font") << 16;
    }

    // The dialog is built under the old font, and the new one is set before it is shown, so its
    // fixed size has to be worked out again instead of being kept from construction.
    void textsFitAfterFontChange()
    {
        QFETCH(int, pointSize);
        const QFont original = QApplication::font();
        m42Settings dialog;
        dialog.fillDeviceNumbers(5);
        dialog.setWeightScaleText(QStringLiteral("кг"));

        QFont font = original;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Lets pending font and layout events run, so that the sizes measured next are the final
        // ones.
        QCoreApplication::processEvents();
        // Results are kept in locals and checked after the old font is back, because a failed
        // QVERIFY returns at once and would leave the changed font to later tests.
        const QStringList clipped = clippedTexts(dialog);
        const bool fixed = isFixedAtCurrentSize(dialog);
        QApplication::setFont(original);

        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char(' '))));
        QVERIFY(fixed);
    }

    void doserValuesAndMessages()
    {
        m42Settings dialog;
        auto* info = child<QTextBrowser>(dialog, "m42Info");
        dialog.setWeightScaleText(QStringLiteral("кг"));
        dialog.setWeightNPVText(QStringLiteral("50.000"));
        dialog.setDigitScaleText(QStringLiteral("0.000"));
        dialog.setPOVersionText(QStringLiteral("1.07"));
        QCOMPARE(child<QLineEdit>(dialog, "weightScale")->text(), QStringLiteral("кг"));
        QCOMPARE(child<QLineEdit>(dialog, "weightNPV")->text(), QStringLiteral("50.000"));
        QCOMPARE(child<QLineEdit>(dialog, "digitScale")->text(), QStringLiteral("0.000"));
        QCOMPARE(child<QLineEdit>(dialog, "poVersion")->text(), QStringLiteral("1.07"));

        dialog.setErrorMessage(QStringLiteral("Первое"));
        // The second message must replace the first and appear literally. Read as HTML, "<весов>"
        // would be taken for a tag and vanish from the plain text.
        dialog.setErrorMessage(QStringLiteral("Перегрузка <весов> & \"датчика\""));
        QCOMPARE(info->toPlainText(), QStringLiteral("Перегрузка <весов> & \"датчика\""));
        // Clears the message alone; the version field below has to keep its value. clearInfo()
        // further down empties the four fields and the message together.
        dialog.clearErrorMessage();
        QCOMPARE(info->toPlainText(), QString());
        QCOMPARE(child<QLineEdit>(dialog, "poVersion")->text(), QStringLiteral("1.07"));

        dialog.setErrorMessage(QStringLiteral("Нет связи"));
        dialog.clearInfo();
        for (const char* name : {"weightScale", "weightNPV", "digitScale", "poVersion"})
            QVERIFY2(child<QLineEdit>(dialog, name)->text().isEmpty(), name);
        QCOMPARE(info->toPlainText(), QString());
    }

    void destructorTrace()
    {
        // Held by a pointer so the moment of destruction can be chosen, and built before the
        // capture starts so that output of the constructor stays out of the comparison.
        auto dialog = std::make_unique<m42Settings>();
        StderrCapture capture;
        dialog.reset();
        QCOMPARE(capture.text(), QByteArray("~m42Settings()\n"));
    }
};

// The class is declared in a source file, so the .moc file included below has to supply its
// meta-object code.
M42_TEST_MAIN(TestM42Settings)
#include "tst_m42settings.moc"

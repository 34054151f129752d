/*
 * Checks the main window against a table that restates its design, widget by widget, and then in
 * the other direction, so that neither side holds a name the other lacks. The table is built by
 * formRow, button and addPanel, gathered by formTable, and read by both widgetAsDesigned and
 * noWidgetBeyondDesign. One window is created in initTestCase, shown, and shared by the tests
 * until cleanupTestCase, so a test has to leave it as it found it. Widgets that stand outside the
 * table have their places checked by hand against the designed ones.
 */
#include "app/m42_orvane.h"
#include "modalclicker.h"
#include "ptypair.h"
#include "windows/userswindow.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTableWidget>

#include <memory>
#include <vector>

namespace {

// Object name of the window itself. Rows that sit directly on the form give it as their parent,
// and windowNameAndIcon holds the window to it.
const QString formName = QStringLiteral("M42_OrvaneClass");
// Parent of the job buttons in the table and the expected parent of the recipe button.
const QString recipeGroup = QStringLiteral("groupBox");

// The main form's table restates the designed form on purpose: the form is an
// interface the operators and the tests of the panels rely on.
// One widget of the main form as designed. The whole form uses 8-point text.
struct FormRow
{
    // Object name, by which findChild looks the widget up. It also serves as the data tag, so a
    // failure names the widget.
    QString name;
    // Compared with the exact class in the meta-object, so a subclass that has its own Q_OBJECT
    // does not pass for its base.
    QByteArray className;
    QString parent; // object name of the parent widget
    QPoint pos;
    // A default QSize is -1 by -1, which isValid() rejects. That is how formRow's default argument
    // turns the size check off.
    QSize size; // invalid where only the position is designed
    QString text; // group box title, label or button text
    QString icon; // resource image, empty for none
    QSize iconSize;
    // The defaults from here on describe a plain, enabled, visible widget, so a row states just
    // where it differs.
    bool bold = false;
    bool enabled = true;
    bool visible = true;
    bool checkable = false;
    // Checked when true; false leaves the focus policy unchecked instead of demanding one.
    bool noFocus = false;
    // Empty is a demand too: such a widget must have no accessible name.
    QString accessibleName;
    Qt::Alignment alignment; // horizontal part; empty where the design leaves it open
    // Expected value of the "Description" property. A widget without that property reads as an
    // empty string, which matches the default.
    QString description;
};

FormRow formRow(const QString& name, const char* className, const QString& parent, QPoint pos, QSize size = {})
{
    FormRow row;
    row.name = name;
    row.className = className;
    row.parent = parent;
    row.pos = pos;
    row.size = size;
    return row;
}

// Splits the rectangle into the position and size that the checks compare separately, and makes
// the icon size a square of iconSide.
FormRow button(const QString& name, const QString& parent, const QRect& geometry, const QString& text,
               const QString& icon, int iconSide)
{
    FormRow row = formRow(name, "QPushButton", parent, geometry.topLeft(), geometry.size());
    row.text = text;
    row.icon = icon;
    row.iconSize = QSize(iconSide, iconSide);
    return row;
}

// Panel n repeats panel 1 with the suffix nn and accessible names n0 to n7.
void addPanel(std::vector<FormRow>& rows, int doser)
{
    // Indexed by doser - 1, so doser must be 1 to 5. Two columns lie 300 apart and the rows 140
    // apart; the sixth place, 300, 290, is the recipe group's.
    static const QPoint origins[] = {{0, 10}, {300, 10}, {0, 150}, {300, 150}, {0, 290}};
    // Doubles the digit: doser 3 gives 33 and the panel containerM42_33. This holds for one-digit
    // numbers.
    const QString suffix = QString::number(doser * 11);
    const QString panel = QStringLiteral("containerM42_") + suffix;
    // Accessible name of a panel widget: the doser's digit, then the kind's. Doser 3 with kind 1
    // gives "31".
    const auto kind = [doser](int k) { return QString::number(doser * 10 + k); };

    // The fifth panel is 10 pixels taller than the other four.
    FormRow box = formRow(panel, "QGroupBox", formName, origins[doser - 1], QSize(291, doser == 5 ? 141 : 131));
    box.text = QStringLiteral("Дозатор %1 - ").arg(doser);
    box.bold = true;
    box.checkable = true;
    box.noFocus = true;
    box.accessibleName = kind(0);
    box.alignment = Qt::AlignLeft;
    rows.push_back(box);

    // Takes the row by value and sets parent and noFocus itself, so the rows added this way need
    // not state them.
    const auto add = [&rows, &panel](FormRow row) {
        row.parent = panel;
        row.noFocus = true;
        rows.push_back(row);
    };

    struct Field
    {
        // Prefix only; the panel's suffix is appended to make the object name.
        const char* name;
        int kind;
        QRect geometry;
        const char* description;
        Qt::Alignment alignment;
    };
    // Geometry is x, y, width, height inside the panel, not on the form. The two tolerance fields
    // leave their alignment open.
    const Field fields[] = {
        {"productWeightM42_", 1, {100, 20, 151, 20}, "Вес дозы", Qt::AlignRight},
        {"doseFaultPlusM42_", 2, {110, 50, 51, 20}, "Погрешность", {}},
        {"doseFaultMinusM42_", 3, {200, 50, 51, 20}, "Погрешность", {}},
    };
    for (const Field& f : fields) {
        FormRow row = formRow(f.name + suffix, "LineEditEmbedded", panel, f.geometry.topLeft(), f.geometry.size());
        row.enabled = false;
        row.accessibleName = kind(f.kind);
        row.description = QString::fromUtf8(f.description);
        row.alignment = f.alignment;
        add(row);
    }

    // A QLabel despite its name. The digits in use go from 3 to 5: no row here has kind 4.
    FormRow done = formRow(QStringLiteral("progressBar_") + suffix, "QLabel", panel, {100, 80}, {151, 21});
    done.accessibleName = kind(5);
    done.alignment = Qt::AlignRight;
    add(done);
    FormRow state = formRow(QStringLiteral("stateM42_") + suffix, "QLabel", panel, {100, 110}, {181, 16});
    state.accessibleName = kind(6);
    state.alignment = Qt::AlignRight;
    add(state);

    // After the task weight, the two tolerances and the dispensed weight.
    const QPoint units[] = {{260, 20}, {260, 50}, {170, 50}, {260, 80}};
    // The four labels share one accessible name, such as "27" for doser 2, and are told apart by
    // object name, unitM42_22_1 to unitM42_22_4. Their text stays empty in the row, so they must
    // show nothing at the start.
    for (int i = 0; i < 4; ++i) {
        FormRow unit = formRow(QStringLiteral("unitM42_%1_%2").arg(suffix).arg(i + 1), "QLabel", panel, units[i],
                               {21, 21});
        unit.accessibleName = kind(7);
        add(unit);
    }

    const std::pair<const char*, QPoint> captions[] = {
        {"Вес дозы:", {10, 20}}, {"Погрешность:", {10, 50}}, {"+", {100, 50}},
        {"-", {190, 50}},        {"Выполнено:", {9, 80}},    {"Состояние:", {10, 110}},
    };
    // No size is passed, so just the position of a caption is checked. The bound must match the
    // length of captions, and the order there decides the number in the object name.
    for (int i = 0; i < 6; ++i) {
        FormRow caption =
            formRow(QStringLiteral("captionM42_%1_%2").arg(suffix).arg(i + 1), "QLabel", panel, captions[i].second);
        caption.text = QString::fromUtf8(captions[i].first);
        add(caption);
    }
}

// Every widget of the form except the recipe button, which has a test of its own.
std::vector<FormRow> formTable()
{
    // A panel gives 16 rows: the box, 3 fields, 2 labels, 4 units and 6 captions. Five panels make
    // 80, and the recipe group with ten buttons brings the table to 91.
    std::vector<FormRow> rows;
    for (int doser = 1; doser <= 5; ++doser)
        addPanel(rows, doser);

    FormRow recipe = formRow(recipeGroup, "QGroupBox", formName, {300, 290}, {291, 181});
    recipe.text = QStringLiteral("Рецепт");
    recipe.bold = true;
    recipe.alignment = Qt::AlignHCenter;
    rows.push_back(recipe);

    const QString stopIcon = QStringLiteral(":/images/stop.png");
    rows.push_back(button(QStringLiteral("startButton"), recipeGroup, {10, 20, 101, 31},
                          QStringLiteral("Пуск задания"), QStringLiteral(":/images/start.png"), 16));
    // The seven trailing spaces belong to the designed text and are compared as well.
    FormRow stop = button(QStringLiteral("stopButton"), recipeGroup, {10, 60, 101, 31},
                          QStringLiteral("Останов") + QString(7, QLatin1Char(' ')), stopIcon, 16);
    stop.enabled = false;
    rows.push_back(stop);
    // Disabled and hidden at once. noWidgetBeyondDesign relies on it being hidden, because the
    // journal button lies on the same place.
    FormRow pause = button(QStringLiteral("pauseButton"), recipeGroup, {10, 100, 101, 31},
                           QStringLiteral("Пауза") + QString(11, QLatin1Char(' ')), stopIcon, 16);
    pause.enabled = false;
    pause.visible = false;
    rows.push_back(pause);
    FormRow resume = button(QStringLiteral("continueButton"), recipeGroup, {10, 140, 101, 31},
                            QStringLiteral("Продолжить"), QStringLiteral(":/images/start1.png"), 16);
    resume.enabled = false;
    rows.push_back(resume);
    rows.push_back(button(QStringLiteral("prepareButton"), recipeGroup, {120, 120, 161, 51},
                          QStringLiteral("Подготовить\nдозаторы"), QStringLiteral(":/images/reload.png"), 24));

    const QString statIcon = QStringLiteral(":/images/statistics.png");
    rows.push_back(button(QStringLiteral("statButton"), formName, {0, 440, 131, 31}, QStringLiteral("Продукт"),
                          statIcon, 24));
    rows.push_back(button(QStringLiteral("statButton_2"), formName, {140, 440, 151, 31},
                          QStringLiteral("Статистика"), statIcon, 24));
    rows.push_back(button(QStringLiteral("m42SettingsButton"), formName, {0, 480, 131, 31},
                          QStringLiteral("Параметры M42"), QStringLiteral(":/images/m42_on_new.png"), 24));
    rows.push_back(button(QStringLiteral("rs232SettingsButton"), formName, {140, 480, 151, 31},
                          QStringLiteral("Параметры RS-232"), QStringLiteral(":/images/rs232_new.png"), 24));
    // Position and size of this row are not compared in widgetAsDesigned. The same rectangle
    // returns as exitPlace in noWidgetBeyondDesign, where the buttons that share it are measured.
    rows.push_back(button(QStringLiteral("exitButton"), formName, {300, 480, 291, 31}, QStringLiteral("Выход"),
                          QStringLiteral(":/images/exit_1.png"), 24));
    return rows;
}

// The text a widget shows, by whichever class it derives from. Other classes give a null string,
// which compares equal to the empty text of their rows.
QString shownText(const QWidget* w)
{
    if (const auto* box = qobject_cast<const QGroupBox*>(w))
        return box->title();
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text();
    return {};
}

// The pixels an icon shows at the given size, so that two icons compare by look.
QImage iconImage(const QIcon& icon, const QSize& size)
{
    // Both sides are brought to one pixel format, because images of different formats may compare
    // unequal although they look the same.
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A QSet has no fixed order; sorting keeps the failure message the same from run to run.
QStringList sorted(const QSet<QString>& names)
{
    QStringList list = names.values();
    list.sort();
    return list;
}

} // namespace

// Lets a FormRow travel in a QVariant, which addColumn and QFETCH need. It has to stand at global
// scope, after the type is complete.
Q_DECLARE_METATYPE(FormRow)

class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As the entry routine does; the buttons below the panels inherit it.
        QFont font = QApplication::font();
        font.setPointSize(8);
        QApplication::setFont(font);
        // A line that opens, so no panel is marked as without connection: the
        // state labels stay as designed, whatever ports this machine has.
        qputenv("M42_PORTS", line.slavePath().toLocal8Bit());
        // Built after the font and M42_PORTS are set. It must also be shown, since isVisible() is
        // false for the children of a hidden window.
        window = std::make_unique<M42_Orvane>(nullptr);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Destroys the window while the application object still exists, as widgets require, and ahead
    // of the line it was given.
    void cleanupTestCase()
    {
        window.reset();
    }

    void widgetAsDesigned_data()
    {
        QTest::addColumn<FormRow>("row");
        for (const FormRow& row : formTable())
            QTest::newRow(qPrintable(row.name)) << row;
    }
    void widgetAsDesigned()
    {
        QFETCH(FormRow, row);
        // The search is recursive, so the parent is compared separately below to show that the
        // widget sits in the right box.
        auto* w = window->findChild<QWidget*>(row.name);
        QVERIFY2(w, qPrintable(QStringLiteral("no widget named ") + row.name));
        QCOMPARE(w->metaObject()->className(), row.className.constData());
        QVERIFY(w->parentWidget());
        QCOMPARE(w->parentWidget()->objectName(), row.parent);

        // The exit button shares its place with "Пользователи" (noWidgetBeyondDesign).
        if (row.name != QLatin1String("exitButton")) {
            QCOMPARE(w->pos(), row.pos);
            if (row.size.isValid())
                QCOMPARE(w->size(), row.size);
        }
        QCOMPARE(shownText(w), row.text);

        QCOMPARE(w->font().pointSize(), 8);
        QCOMPARE(w->font().weight(), row.bold ? QFont::Bold : QFont::Normal);

        // An unticked panel greys all its children; the form sets each one's own state.
        QCOMPARE(w->isEnabledTo(w->parentWidget()), row.enabled);
        QCOMPARE(w->isVisible(), row.visible);
        // A property the class does not have reads as an invalid variant and so as false, which
        // lets labels and edits pass through the same two lines as boxes and buttons.
        QCOMPARE(w->property("checkable").toBool(), row.checkable);
        QVERIFY(!w->property("checked").toBool());
        if (row.noFocus)
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
        // The console finds panel widgets by this name, so a stray one misleads it.
        QCOMPARE(w->accessibleName(), row.accessibleName);
        // The vertical part is masked out, so AlignRight with AlignVCenter matches a row that says
        // AlignRight.
        if (row.alignment)
            QCOMPARE(w->property("alignment").value<Qt::Alignment>() & Qt::AlignHorizontal_Mask, row.alignment);
        QCOMPARE(w->property("Description").toString(), row.description);

        if (row.icon.isEmpty())
            return;
        auto* b = qobject_cast<QAbstractButton*>(w);
        QVERIFY(b);
        QCOMPARE(b->iconSize(), row.iconSize);
        // Checked first because an image that does not load gives an empty pixmap, and two empty
        // pixmaps would compare equal below.
        QVERIFY2(!QImage(row.icon).isNull(), qPrintable(row.icon));
        QVERIFY(!b->icon().isNull());
        QVERIFY2(iconImage(b->icon(), row.iconSize) == iconImage(QIcon(row.icon), row.iconSize),
                 qPrintable(QStringLiteral("the icon does not look like ") + row.icon));
    }

    // With nobody defined anyone may open "Пользователи", to add the first administrator.
    void usersWindowOpensFromTheForm()
    {
        // Queued before the click, so the press is already pending when the window opens. The
        // checks below expect the window hidden again.
        ModalClicker::clickLater(QStringLiteral("Закрыть"));
        window->findChild<QPushButton*>(QStringLiteral("usersButton"))->click();
        UsersWindow* users = nullptr;
        // The window is top-level and outlives its closing, so it is looked for among the
        // application's windows, hidden ones included.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<UsersWindow*>(top))
                users = found;
        }
        QVERIFY(users);
        QVERIFY(!users->isVisible());
        QVERIFY(users->users().isEmpty());
        QCOMPARE(users->findChild<QTableWidget*>(QStringLiteral("userTable"))->rowCount(), 0);
    }

    // Nothing sits on the form or in its group boxes that the design leaves out.
    void noWidgetBeyondDesign()
    {
        // Only direct children of the form and of its group boxes are listed. Parts inside a
        // composite widget are therefore not taken for widgets of the form.
        QList<QWidget*> holders{window.get()};
        for (QGroupBox* box : window->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly))
            holders << box;
        QSet<QString> present;
        for (const QWidget* holder : holders) {
            for (const QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                // Dialogs may have the form as parent without lying on it.
                if (child->isWindow())
                    continue;
                const QString name = child->objectName();
                // A nameless widget is entered under its class, so it turns up as an extra one
                // instead of slipping through.
                present << (name.isEmpty() ? QStringLiteral("unnamed ") + child->metaObject()->className() : name);
            }
        }
        QSet<QString> designed;
        for (const FormRow& row : formTable())
            designed << row.name;
        // It is checked in recipeButtonPlace. Removing a name that is not in the set does nothing,
        // so this holds with or without the button.
        present.remove(QStringLiteral("receiptButton"));
        // Added beside the form, which they leave where it was: the line's
        // status under it, each panel's net weight.
        present.remove(QStringLiteral("lineStatusStrip"));
        // arg() replaces both markers at once: 3 gives netWeightM42_33.
        for (int n = 1; n <= 5; ++n)
            present.remove(QStringLiteral("netWeightM42_%1%1").arg(n));
        // The journal, in the place the hidden pause button leaves.
        present.remove(QStringLiteral("journalButton"));
        const auto* journal = window->findChild<QPushButton*>(QStringLiteral("journalButton"));
        const auto* pause = window->findChild<QPushButton*>(QStringLiteral("pauseButton"));
        QVERIFY(journal && pause);
        // Geometry is relative to the parent, so equal rectangles mean the same place only
        // together with the equal parents checked next.
        QCOMPARE(journal->geometry(), pause->geometry());
        QCOMPARE(journal->parentWidget(), pause->parentWidget());
        QVERIFY(pause->isHidden());
        // "Пользователи" on the left of the exit button's place, the exit on the right.
        present.remove(QStringLiteral("usersButton"));
        const auto* users = window->findChild<QPushButton*>(QStringLiteral("usersButton"));
        const auto* exit = window->findChild<QPushButton*>(QStringLiteral("exitButton"));
        QVERIFY(users && exit);
        // QRect counts its right edge inclusively: 300 + 291 - 1 = 590 is where the exit button
        // must end.
        const QRect exitPlace(300, 480, 291, 31);
        QCOMPARE(users->geometry().topLeft(), exitPlace.topLeft());
        QCOMPARE(exit->geometry().topRight(), exitPlace.topRight());
        QCOMPARE(users->height(), exitPlace.height());
        QCOMPARE(exit->height(), exitPlace.height());
        QVERIFY(users->geometry().right() < exit->x());
        QCOMPARE(users->width(), exit->width());
        // "Качество" between them, as wide.
        present.remove(QStringLiteral("qualityButton"));
        const auto* quality = window->findChild<QPushButton*>(QStringLiteral("qualityButton"));
        QVERIFY(quality);
        QVERIFY(users->geometry().right() < quality->x() && quality->geometry().right() < exit->x());
        QCOMPARE(quality->y(), exitPlace.y());
        QCOMPARE(quality->height(), exitPlace.height());
        // A difference of two pixels is allowed: 97 against 99 passes, 97 against 100 does not.
        QVERIFY(std::abs(quality->width() - users->width()) <= 2);
        // The two differences are reported apart: names on the form that the table lacks, then
        // names in the table that the form lacks.
        const QStringList extra = sorted(present - designed);
        QVERIFY2(extra.isEmpty(), qPrintable(QStringLiteral("not in the design: ") + extra.join(QStringLiteral(", "))));
        const QStringList missing = sorted(designed - present);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing: ") + missing.join(QStringLiteral(", "))));
    }

    void windowNameAndIcon()
    {
        QCOMPARE(window->objectName(), formName);
        const QString ventra = QStringLiteral(":/images/ventra.png");
        QVERIFY(!QImage(ventra).isNull());
        QVERIFY2(iconImage(window->windowIcon(), QSize(32, 32)) == iconImage(QIcon(ventra), QSize(32, 32)),
                 "the window icon does not look like ventra.png");
    }

    void recipeButtonPlace()
    {
        const QWidget* recipe = window->findChild<QWidget*>(QStringLiteral("receiptButton"));
        // QSKIP leaves the function and reports a skip, so the lines below can use the pointer.
        if (!recipe)
            QSKIP("the recipe button is not on the form yet");
        QCOMPARE(recipe->metaObject()->className(), "ReceiptButton");
        QCOMPARE(recipe->parentWidget()->objectName(), recipeGroup);
        QCOMPARE(recipe->geometry(), QRect(120, 20, 161, 91));
    }

private:
    // Declared before the window, so that it is destroyed after it.
    PtyPair line;
    std::unique_ptr<M42_Orvane> window;
};

M42_TEST_MAIN(TestMainForm)
#include "tst_mainform.moc"

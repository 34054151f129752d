/*
 * Measures real widgets after ConsoleLook::apply and checks that translateQt turns Qt's built-in
 * texts Russian. The size tests apply the look first, show a window or menu, then compare heights
 * and widths with TouchSize::Least. The geometry test builds its form first, so that the same
 * widgets can be compared before and after. The style is shared by the whole application, so it is
 * set back after each test.
 */
#include "app/consolelook.h"
#include "app/m42_orvane.h"
#include "input/touchsize.h"
#include "testmain.h"

#include <QComboBox>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

// The console's look: controls a layout sizes are touch-sized, forms keep
// their designed geometry, and Qt's own texts are Russian.
class TestConsoleLook : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, so none starts under a style the one before it set.
    // QApplication takes ownership of the new style and deletes the old one.
    void cleanup() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void laidOutControlsAreTouchSized()
    {
        ConsoleLook::apply();
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* combo = new QComboBox;
        combo->addItems({ QStringLiteral("Мука"), QStringLiteral("Сахар") });
        auto* list = new QListWidget;
        list->addItems({ QStringLiteral("Смесь 1"), QStringLiteral("Смесь 2") });
        auto* table = new QTableWidget(3, 2);
        auto* button = new QPushButton(QStringLiteral("Ok"));
        for (QWidget* widget : std::initializer_list<QWidget*>{ combo, list, table, button })
            layout->addWidget(widget);
        window.show();
        // The layout gives the widgets their sizes when the window is shown; heights read earlier
        // would say nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(combo->height() >= TouchSize::Least);
        QVERIFY(button->height() >= TouchSize::Least);
        QVERIFY(list->sizeHintForRow(0) >= TouchSize::Least);
        QVERIFY(list->visualItemRect(list->item(1)).height() >= TouchSize::Least);
        QVERIFY(table->rowHeight(0) >= TouchSize::Least);
        // Two rows may need no scroll bar, and a hidden one has no laid-out width, so its hint is
        // measured. The combo's popup is never opened either, hence the hint for its row.
        QVERIFY(list->verticalScrollBar()->sizeHint().width() >= TouchSize::Least);
        QVERIFY(combo->view()->sizeHintForRow(0) >= TouchSize::Least);
    }

    // A context menu's rows are touch-sized; its separators stay thin.
    void menuRowsAreTouchSized()
    {
        ConsoleLook::apply();
        QMenu menu;
        QAction* copy = menu.addAction(QStringLiteral("Копировать"));
        QAction* line = menu.addSeparator();
        // An entry after the separator keeps it drawn: QMenu hides a trailing separator, and its
        // height check would then prove nothing.
        menu.addAction(QStringLiteral("Вставить"));
        menu.popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QVERIFY(menu.actionGeometry(copy).height() >= TouchSize::Least);
        QVERIFY(menu.actionGeometry(line).height() < TouchSize::Least);
    }

    // The forms are placed by coordinates: the style changes none of them.
    void formKeepsItsGeometry()
    {
        const M42_Orvane window(nullptr);
        const auto children = window.findChildren<QWidget*>();
        QList<QRect> before;
        for (const QWidget* child : children)
            before << child->geometry();
        const QSize size = window.size();
        ConsoleLook::apply();
        // A style change can post layout requests. They are delivered before the comparison, or a
        // late move would go unnoticed.
        QCoreApplication::processEvents();
        QCOMPARE(window.size(), size);
        for (qsizetype i = 0; i < children.size(); ++i)
            QVERIFY2(children.at(i)->geometry() == before.at(i), qPrintable(children.at(i)->objectName()));
    }

    void qtSpeaksRussian()
    {
        const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(directory + QStringLiteral("/qtbase_ru.qm")))
            QSKIP("qtbase_ru.qm is not installed (Debian package qt6-translations-l10n)");
        QVERIFY(ConsoleLook::translateQt());
        QLineEdit field;
        // The caller must delete this menu, though the field is its parent. Declared after the
        // field, it goes first and so is deleted only once.
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
        QVERIFY2(texts.contains(QStringLiteral("&Копировать")), qPrintable(texts.join(QLatin1Char('|'))));
    }
};

M42_TEST_MAIN(TestConsoleLook)
#include "tst_consolelook.moc"

/*
 * Drives the save dialog through its own widgets and checks both what the user sees and what ends
 * up in the recipe directory. init() empties that directory and puts Mix.db back before each test,
 * and each test builds its own Creation, so nothing carries over. Saving is a handshake: the
 * dialog writes the description file, emits receiptCanBeSaved with its path, and reports
 * receiptSaved once receiptWasSaved() is called. The saving test plays the main window's part in
 * it.
 */
#include "input/lineeditembedded.h"
#include "input/texteditembedded.h"
#include "recipes/receiptstore.h"
#include "recipes/savereceiptdialog.h"
#include "boxanswer.h"
#include "formchild.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// The dialog has to stay the first member: members are initialised in declaration order, and the
// pointers below are looked up inside it. They must not be used after the Creation is gone.
struct Creation
{
    SaveReceiptDialog dialog;
    LineEditEmbedded* name = child<LineEditEmbedded>(dialog, "receiptNamelineEdit");
    TextEditEmbedded* description = child<TextEditEmbedded>(dialog, "descriptionTextEdit");
    QPushButton* save = child<QPushButton>(dialog, "saveButton");
    QPushButton* cancel = child<QPushButton>(dialog, "cancelButton");
    QPushButton* upDescr = child<QPushButton>(dialog, "upDescrButton");
    QPushButton* downDescr = child<QPushButton>(dialog, "downDescrButton");

    void open() { dialog.show(); }
};

// Hidden files are listed too, so a stray dot-file also fails the comparisons with Mix.db alone.
QStringList storeFiles()
{
    return QDir(receiptsStorePath).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class TestSaveReceiptDialog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        storeInWorkingDir = true;
        ReceiptStore::createStoreDir();
        // Removing the directory itself clears what an earlier test or an aborted run left, so it
        // has to be created again before Mix can be written.
        QDir(receiptsStorePath).removeRecursively();
        ReceiptStore::createStoreDir();
        // Mix serves twice: as the name already taken, and as the witness that a refused save did
        // not overwrite a recipe.
        ReceiptStore::writeNewDescription(ReceiptStore::receiptPath(QStringLiteral("Mix")), QStringLiteral("m"));
    }

    void builtAsDesigned()
    {
        Creation c;
        QVERIFY(!c.dialog.isVisible());
        QCOMPARE(c.dialog.size(), QSize(397, 318));
        // boundedTo() takes the smaller width and the smaller height, so equality means the
        // layout's minimum fits both ways. A minimum of 400x300 would be cut to 397x300 and fail.
        QVERIFY(c.dialog.layout()->minimumSize().boundedTo(c.dialog.size()) == c.dialog.layout()->minimumSize());
        QCOMPARE(c.dialog.windowTitle(), QStringLiteral("Создание рецепта"));
        QVERIFY(c.dialog.isModal());
        // The placeholder is real text in the editor, since toPlainText() returns it. That is why
        // a recipe saved without a description stores it.
        QCOMPARE(c.description->toPlainText(), ReceiptStore::descriptionPlaceholder());
        QCOMPARE(c.save->text(), QStringLiteral("Сохранить\nрецепт"));
        QCOMPARE(c.cancel->text(), QStringLiteral("Закрыть\nменю"));
        QCOMPARE(c.name->keyboardType(), Keyboard::FullsizeKeyboard);
        QCOMPARE(c.name->description(), QStringLiteral("Название рецепта"));
        QCOMPARE(c.description->description(), QStringLiteral("Описание рецепта"));
        QCOMPARE(c.dialog.progressBar()->geometry(), QRect(123, 146, 150, 26));
        QVERIFY(!c.dialog.progressBar()->isVisible());
        QVERIFY(!c.upDescr->isEnabled());
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("warning");
        const QString forbidden = QStringLiteral("Символы \\ / : * ? \" > | в названии рецепта не допустимы");
        QTest::newRow("empty") << QString() << QStringLiteral("Название рецепта не должно быть пустым");
        QTest::newRow("taken") << QStringLiteral("Mix") << QStringLiteral("Рецепт с названием \"Mix\" существует");
        QTest::newRow("less-than") << QStringLiteral("a<b") << forbidden;
        QTest::newRow("quote") << QStringLiteral("a\"b") << forbidden;
        QTest::newRow("slash") << QStringLiteral("sub/dir") << forbidden;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << forbidden;
    }

    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, warning);
        Creation c;
        c.open();
        QSignalSpy requests(&c.dialog, &SaveReceiptDialog::receiptCanBeSaved);
        c.name->enterText(name);
        // Proves the field accepted the characters as typed, so the refusal comes from the save
        // and not from input filtering.
        QCOMPARE(c.name->text(), name);
        // Set up before the click, because the box comes and goes during it and seen() is read
        // straight after.
        BoxAnswer ok(QStringLiteral("Ok"));
        c.save->click();
        QVERIFY(ok.seen());
        QCOMPARE(ok.title(), QStringLiteral("Рецепт"));
        QCOMPARE(ok.text(), warning);
        QCOMPARE(requests.count(), 0);
        QCOMPARE(storeFiles(), QStringList{ "Mix.db" });
        QVERIFY(c.dialog.isVisible());
        // The refused name stays in the field, so the user can correct it instead of typing it
        // again.
        QCOMPARE(c.name->text(), name);
        QVERIFY(c.save->isEnabled());
        QVERIFY(c.cancel->isEnabled());
        QCOMPARE(ReceiptStore::readDescription(ReceiptStore::receiptPath(QStringLiteral("Mix"))), QStringLiteral("m"));
    }

    void savingCreatesTheFileThenAsksForTheSettings_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no description") << QString() << ReceiptStore::descriptionPlaceholder();
        // The quotes, bracket and semicolon would break an SQL statement that had the text pasted
        // into it; they must come back unchanged.
        QTest::newRow("description") << QStringLiteral("Зима, \"мягкая\" вода'); DROP TABLE x; --")
                                     << QStringLiteral("Зима, \"мягкая\" вода'); DROP TABLE x; --");
    }

    void savingCreatesTheFileThenAsksForTheSettings()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Creation c;
        c.open();
        // The spaces at both ends are deliberate: they must survive in the file name, the signal
        // and the list of names.
        c.name->enterText(QStringLiteral(" Смесь 2 "));
        if (!typed.isEmpty())
            c.description->enterText(typed);
        QSignalSpy saved(&c.dialog, &SaveReceiptDialog::receiptSaved);
        const QString path = receiptsStorePath + QStringLiteral(" Смесь 2 .db");

        // The main window writes the settings within the emission, then reports.
        QString descriptionSeen;
        QList<bool> buttonsSeen;
        // The lambda runs inside the click, so it sees the dialog halfway through saving. A failed
        // check in it leaves only the lambda, and receiptWasSaved() is then not called.
        connect(&c.dialog, &SaveReceiptDialog::receiptCanBeSaved, this, [&](const QString& requested) {
            QCOMPARE(requested, path);
            descriptionSeen = ReceiptStore::readDescription(requested);
            buttonsSeen = { c.save->isEnabled(), c.cancel->isEnabled() };
            QVERIFY(saved.isEmpty());
            c.dialog.receiptWasSaved();
        });
        c.save->click();
        QCOMPARE(descriptionSeen, stored);
        // Also fails if the signal never came, since the list would then be empty.
        QCOMPARE(buttonsSeen, (QList<bool>{ false, false }));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), QStringLiteral(" Смесь 2 "));
        QVERIFY(!c.dialog.isVisible());
        QVERIFY(c.name->text().isEmpty());
        QCOMPARE(c.description->toPlainText(), ReceiptStore::descriptionPlaceholder());
        QVERIFY(c.save->isEnabled());
        QVERIFY(c.cancel->isEnabled());
        QCOMPARE(ReceiptStore::receiptNames(), (QStringList{ " Смесь 2 ", "Mix" }));
    }

    void cancellingWritesNothing()
    {
        Creation c;
        c.open();
        QSignalSpy requests(&c.dialog, &SaveReceiptDialog::receiptCanBeSaved);
        c.name->enterText(QStringLiteral("New"));
        c.description->enterText(QStringLiteral("Текст"));
        c.cancel->click();
        QVERIFY(!c.dialog.isVisible());
        QCOMPARE(requests.count(), 0);
        QCOMPARE(storeFiles(), QStringList{ "Mix.db" });
        QVERIFY(c.name->text().isEmpty());
        QCOMPARE(c.description->toPlainText(), ReceiptStore::descriptionPlaceholder());
    }

    void holdingScrollsTheDescription()
    {
        Creation c;
        c.open();
        QStringList lines;
        for (int i = 0; i < 30; ++i)
            lines << QStringLiteral("Строка %1").arg(i);
        c.description->enterText(lines.join(QLatin1Char('\n')));
        QTRY_VERIFY(c.downDescr->isEnabled());
        QVERIFY(!c.upDescr->isEnabled());
        QScrollBar* bar = c.description->verticalScrollBar();
        const int maximum = bar->maximum();
        QVERIFY(maximum > 100);

        QElapsedTimer clock;
        clock.start();
        // The press returns only when scrolling has ended, so the clock measures the whole run.
        // For a maximum of 200 the limits below are 980 and 1900 ms.
        QTest::mousePress(c.downDescr, Qt::LeftButton);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(bar->value(), maximum);
        QVERIFY(!c.downDescr->isEnabled());
        QVERIFY(c.upDescr->isEnabled());
        // One pixel every 5 ms; twice that would be too slow.
        QVERIFY2(elapsed >= maximum * 5 - 20 && elapsed < maximum * 9.5,
                 qPrintable(QStringLiteral("%1 ms for %2 px").arg(elapsed).arg(maximum)));

        // The release is scheduled first because the press below blocks until the button is let go
        // or the top is reached.
        QTimer::singleShot(200, c.upDescr, [&] { QTest::mouseRelease(c.upDescr, Qt::LeftButton); });
        QTest::mousePress(c.upDescr, Qt::LeftButton);
        const int moved = maximum - bar->value();
        // 200 ms at 5 ms a pixel is 40, plus one for a step at the edge. The lower limit of 26
        // tolerates steps of about 7.7 ms on a busy machine.
        QVERIFY2(moved >= 26 && moved <= 41, qPrintable(QString::number(moved)));
        QVERIFY(c.downDescr->isEnabled());
    }
};

M42_TEST_MAIN(TestSaveReceiptDialog)
#include "tst_savereceiptdialog.moc"

/*
 * Tests a dialog that picks a folder and a file name for saving but never writes the file. Each
 * test builds a fresh set of temporary folders posing as home and media roots, shows the dialog
 * over them, types or taps, and then reads back the chosen path, the result and any message box.
 * Boxes are answered by a watcher that must exist before the click that raises them. The chosen
 * path is expected to stay empty until a save is accepted. Many tests rely on KINGSTON being the
 * first medium, and so the place chosen at the start.
 */
#include "input/lineeditembedded.h"
#include "input/touchsize.h"
#include "tests/input/keyboardprobe.h"
#include "tests/input/questionwatcher.h"
#include "windows/csvsavedialog.h"
#include "formchild.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

const QString suggestion = QStringLiteral("статистика_2026-01-10_2026-01-11.csv");

// Creates the missing parent folders first, so one call lays out a whole branch. A failed QVERIFY
// here returns only from this helper: the failure is recorded, but the calling test runs on.
void makeFile(const QString& path, const QByteArray& bytes = "x")
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The marker keeps a file that can't be opened apart from an empty one, so a comparison with the
// expected bytes fails visibly.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A home folder and two fake media roots: /media with a stick of its own and a
// user's folder, /run/media with a user's disk; folders of media not there
// (empty) and hidden ones are no places.
struct Places
{
    // Members are built in this order and destroyed in reverse. The dialog therefore goes before
    // the folders it lists, and the widget pointers below can be looked up because the dialog
    // already exists.
    QTemporaryDir home;
    QTemporaryDir media;
    QTemporaryDir runMedia;
    CsvSaveDialog dialog;
    QListWidget* list = child<QListWidget>(dialog, "placeList");
    LineEditEmbedded* name = child<LineEditEmbedded>(dialog, "fileNameEdit");
    QPushButton* save = child<QPushButton>(dialog, "saveButton");
    QPushButton* cancel = child<QPushButton>(dialog, "cancelButton");

    // Lays out both what must be offered and what must not: usb0 and operator/usb1 are empty,
    // .hidden has a file but a dotted name. The folders have to be filled before the dialog is
    // given its roots.
    Places()
    {
        makeFile(media.filePath(QStringLiteral("KINGSTON/old.txt")));
        QDir().mkpath(media.filePath(QStringLiteral("usb0")));
        makeFile(media.filePath(QStringLiteral("operator/ОТЧЁТЫ/a.csv")));
        QDir().mkpath(media.filePath(QStringLiteral("operator/usb1")));
        makeFile(media.filePath(QStringLiteral(".hidden/a.csv")));
        makeFile(runMedia.filePath(QStringLiteral("op/DISK/data/a.csv")));
        // The last root does not exist, so every test also covers a media root that is absent on
        // the machine.
        dialog.setRoots(home.path(), {media.path(), runMedia.path(), media.filePath(QStringLiteral("missing"))});
        dialog.prepare(suggestion);
        dialog.show();
    }

    QString kingston() const { return media.filePath(QStringLiteral("KINGSTON")); }

    QStringList rowTexts() const
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    }

    // Relies on the list rows and placePaths() having the same order, since the path's index is
    // used as the row. The click goes to the viewport because item views take mouse events there
    // and visualItemRect() is in its coordinates.
    void choose(const QString& path)
    {
        const int row = int(dialog.placePaths().indexOf(path));
        QVERIFY2(row >= 0, qPrintable(path));
        QListWidgetItem* item = list->item(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QCOMPARE(list->currentRow(), row);
    }
};

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. A new data-driven test needs both slots declared here.
class TestCsvSaveDialog : public QObject
{
    Q_OBJECT

private slots:
    void offersHomeAndMedia();
    void touchEditsTheNameOnTheKeyboard();
    void fileNames_data();
    void fileNames();
    void otherExtension_data();
    void otherExtension();
    void existingFileIsReplacedOnlyWhenAgreed_data();
    void existingFileIsReplacedOnlyWhenAgreed();
    void folderOrLinkOfThatNameIsRefused();
    void pulledStickIsRefused();
    void chosenPlaceStaysChosen();
    void cancelChoosesNothing();
};

// The expected order is home first, then media root by root. Labels carry only the last folder
// name, so operator/ОТЧЁТЫ appears as «ОТЧЁТЫ», and the tooltip gives the full path.
void TestCsvSaveDialog::offersHomeAndMedia()
{
    Places p;
    QCOMPARE(p.dialog.placePaths(),
             (QStringList{QDir(p.home.path()).absolutePath(), p.kingston(),
                          p.media.filePath(QStringLiteral("operator/ОТЧЁТЫ")),
                          p.runMedia.filePath(QStringLiteral("op/DISK"))}));
    QCOMPARE(p.rowTexts(), (QStringList{QStringLiteral("Домашняя папка"), QStringLiteral("Съёмный носитель «KINGSTON»"),
                                        QStringLiteral("Съёмный носитель «ОТЧЁТЫ»"),
                                        QStringLiteral("Съёмный носитель «DISK»")}));
    // A file is carried away on a medium: the first one is chosen.
    QCOMPARE(p.list->currentRow(), 1);
    QCOMPARE(p.list->item(1)->toolTip(), p.kingston());
    QCOMPARE(p.name->text(), suggestion);
    QCOMPARE(p.dialog.windowTitle(), QStringLiteral("Сохранение файла"));
    QVERIFY(p.dialog.isModal());
    // Equal minimum and maximum sizes mean the dialog cannot be resized, so the rows have to fit
    // as they are.
    QCOMPARE(p.dialog.minimumSize(), p.dialog.maximumSize());

    // Rows, field and buttons for a finger; every row shown whole.
    for (int row = 0; row < p.list->count(); ++row) {
        const QRect rect = p.list->visualItemRect(p.list->item(row));
        QVERIFY(rect.height() >= TouchSize::Least);
        QVERIFY(p.list->viewport()->rect().contains(rect));
        QVERIFY(rect.width() >= p.list->fontMetrics().horizontalAdvance(p.list->item(row)->text()));
    }
    QVERIFY(p.name->height() >= TouchSize::Least);
    QVERIFY(p.save->height() >= TouchSize::Least && p.cancel->height() >= TouchSize::Least);
    QCOMPARE(p.save->text(), QStringLiteral("Сохранить"));
    QCOMPARE(p.cancel->text(), QStringLiteral("Отмена"));

    // A stick put in later shows once the list is read again.
    makeFile(p.media.filePath(QStringLiteral("usb0/b.txt")));
    // usb0 was left out at the start because it was empty; the file just put in it makes it a
    // place. Reading the list again must not move the choice from row 1.
    QTest::mouseClick(child<QPushButton>(p.dialog, "refreshButton"), Qt::LeftButton);
    QVERIFY(p.dialog.placePaths().contains(p.media.filePath(QStringLiteral("usb0"))));
    QCOMPARE(p.list->currentRow(), 1);
}

void TestCsvSaveDialog::touchEditsTheNameOnTheKeyboard()
{
    Places p;
    QTest::mouseClick(p.name, Qt::LeftButton);
    Keyboard* keyboard = p.name->currentKeyboard();
    QVERIFY(keyboard);
    // The keyboard may appear only after events are processed, so its visibility is waited for
    // rather than checked once.
    QTRY_VERIFY(keyboard->isVisible());
    QCOMPARE(p.name->keyboardType(), Keyboard::FullsizeKeyboard);
    QCOMPARE(keyboard->windowTitle(), QStringLiteral("Имя файла"));
    const KeyboardProbe probe(keyboard);
    QCOMPARE(probe.text(), suggestion);
    // The caret after the name: its ".csv" goes first, a second file's number comes after.
    QVERIFY(probe.tapAll(QStringLiteral("<- <- <- <- 2 Enter")));
    // Four backspaces remove ".csv" and then 2 is typed, so the name ends in "2026-01-112". Saving
    // adds the extension back, which gives "2026-01-112.csv" at the end of the path.
    const QString named = suggestion.chopped(4) + QLatin1Char('2');
    QCOMPARE(p.name->text(), named);

    p.save->click();
    QCOMPARE(p.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(p.dialog.path(), p.kingston() + QLatin1Char('/') + named + QStringLiteral(".csv"));
}

// The file stays in the chosen place, whatever is typed.
void TestCsvSaveDialog::fileNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("file");    // in the chosen place, when taken
    QTest::addColumn<QString>("refusal"); // otherwise

    const QString empty = QStringLiteral("Введите имя файла.");
    const QString forbidden
        = QStringLiteral("Символы \\ / : * ? \" < > | и управляющие символы в имени файла не допустимы.");
    const QString dots
        = QStringLiteral("Имя файла не может начинаться с точки или дефиса и содержать две точки подряд.");
    QTest::newRow("suggested") << suggestion << suggestion << QString();
    QTest::newRow("no extension") << "отчёт" << "отчёт.csv" << QString();
    // The extension is recognised in either case and left as typed, not doubled to
    // "Отчёт.CSV.csv".
    QTest::newRow("capital extension") << "Отчёт.CSV" << "Отчёт.CSV" << QString();
    // A foreign extension counts as part of the name: it is kept and ".csv" is added after it.
    QTest::newRow("other extension") << "отчёт.txt" << "отчёт.txt.csv" << QString();
    QTest::newRow("blanks around") << "  отчёт 1  " << "отчёт 1.csv" << QString();
    QTest::newRow("dot inside") << "отчёт.2026" << "отчёт.2026.csv" << QString();
    QTest::newRow("empty") << "" << QString() << empty;
    QTest::newRow("blanks only") << "   " << QString() << empty;
    QTest::newRow("up a folder") << "../отчёт" << QString() << forbidden;
    QTest::newRow("absolute") << "/etc/passwd" << QString() << forbidden;
    QTest::newRow("into a folder") << "папка/отчёт" << QString() << forbidden;
    // This name breaks two rules, a leading dot and a backslash. The expected text shows that
    // forbidden characters are reported before dots.
    QTest::newRow("backslash") << "..\\отчёт" << QString() << forbidden;
    QTest::newRow("colon") << "10:00" << QString() << forbidden;
    QTest::newRow("line break") << "отчёт\nвторой" << QString() << forbidden;
    QTest::newRow("two dots") << ".." << QString() << dots;
    QTest::newRow("two dots inside") << "отчёт..csv" << QString() << dots;
    QTest::newRow("hidden") << ".отчёт" << QString() << dots;
    // The name already ends in ".csv", so nothing would be added and a hidden file would result.
    // The leading dot refuses it.
    QTest::newRow("only the extension") << ".csv" << QString() << dots;
    QTest::newRow("option-like") << "-rf" << QString() << dots;
    // Only 130 characters, but each takes two bytes in UTF-8, 260 in all, which is over the 255
    // bytes common Linux file systems allow for a name.
    QTest::newRow("too long") << QString(130, QChar(0x0436)) << QString()
                              << QStringLiteral("Имя файла слишком длинное. Сократите его.");
}

void TestCsvSaveDialog::fileNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, file);
    QFETCH(QString, refusal);
    Places p;
    // setText() cuts its text to the maximum length, so a lower limit would shorten the 130-letter
    // row before the dialog could refuse it.
    p.name->setMaxLength(32767); // what the keyboard could hand over, unchecked
    p.name->setText(typed);
    // Set up before the click, because a modal box keeps click() from returning until someone
    // presses its button.
    QuestionWatcher box(QStringLiteral("Ok"));
    p.save->click();
    if (refusal.isEmpty()) {
        QCOMPARE(box.asked, 0);
        QCOMPARE(p.dialog.result(), int(QDialog::Accepted));
        QCOMPARE(p.dialog.path(), p.kingston() + QLatin1Char('/') + file);
        // Checks the folder by itself: a separator let through in the name would move the file out
        // of the chosen place.
        QCOMPARE(QFileInfo(p.dialog.path()).absolutePath(), p.kingston());
    } else {
        QCOMPARE(box.asked, 1);
        // The refusal for forbidden characters itself contains < and >, so the box must show it
        // escaped or they could be read as markup.
        QCOMPARE(box.text, refusal.toHtmlEscaped());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(p.dialog.isVisible());
        QCOMPARE(p.dialog.path(), QString());
        QCOMPARE(p.name->text(), typed);
    }
    // The dialog only chooses: nothing is written by it.
    QCOMPARE(QDir(p.kingston()).entryList(QDir::Files), QStringList{QStringLiteral("old.txt")});
    QCOMPARE(CsvSaveDialog::fileNameRefusal(typed), refusal);
}

// The same chooser for a PDF: names are completed with its extension, and the
// replace question is asked for the file of that name.
void TestCsvSaveDialog::otherExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("file");
    QTest::newRow("no extension") << "отчёт" << "отчёт.pdf";
    QTest::newRow("capital extension") << "Отчёт.PDF" << "Отчёт.PDF";
    // With ".pdf" set, ".csv" has no special meaning and stays inside the name.
    QTest::newRow("a CSV name") << "отчёт.csv" << "отчёт.csv.pdf";
    QTest::newRow("an existing file") << "old" << "old.pdf";
}

void TestCsvSaveDialog::otherExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, file);
    Places p;
    // The file is there for every row, so the question has to depend on the completed name: "old"
    // becomes "old.pdf" and asks, the others do not.
    makeFile(p.kingston() + QStringLiteral("/old.pdf"));
    p.dialog.setExtension(QStringLiteral(".pdf"));
    p.name->setText(typed);
    QuestionWatcher box(QStringLiteral("Да"));
    p.save->click();
    QCOMPARE(box.asked, file == QLatin1String("old.pdf") ? 1 : 0);
    QCOMPARE(p.dialog.path(), p.kingston() + QLatin1Char('/') + file);
    QCOMPARE(CsvSaveDialog::completedFileName(typed, QStringLiteral(".pdf")), file);
    QCOMPARE(CsvSaveDialog::fileNameRefusal(QStringLiteral(".pdf"), QStringLiteral(".pdf")),
             QStringLiteral("Имя файла не может начинаться с точки или дефиса и содержать две точки подряд."));
}

void TestCsvSaveDialog::existingFileIsReplacedOnlyWhenAgreed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("yes") << "Да";
    QTest::newRow("no") << "Нет";
}

void TestCsvSaveDialog::existingFileIsReplacedOnlyWhenAgreed()
{
    QFETCH(QString, answer);
    Places p;
    // The ampersand tests escaping: the box text must hold "R&amp;D.csv", while the path keeps the
    // plain name.
    const QString existing = p.kingston() + QStringLiteral("/R&D.csv");
    makeFile(existing, "older");
    p.name->setText(QStringLiteral("R&D"));
    QuestionWatcher box(answer);
    p.save->click();
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.icon, QMessageBox::Question);
    // With «Нет» as the default, a stray Enter does not agree to replacing a file.
    QCOMPARE(box.defaultButton, QStringLiteral("Нет"));
    QCOMPARE(box.text, QStringLiteral("Файл «R&amp;D.csv» уже есть в выбранном месте. Заменить его?"));
    const bool replace = answer == QStringLiteral("Да");
    QCOMPARE(p.dialog.path(), replace ? existing : QString());
    QCOMPARE(p.dialog.isVisible(), !replace);
    // The old bytes remain even after «Да»: agreeing only sets the path, and replacing the file is
    // left to the caller.
    QCOMPARE(contents(existing), QByteArray("older"));
}

void TestCsvSaveDialog::folderOrLinkOfThatNameIsRefused()
{
    Places p;
    QVERIFY(QDir().mkpath(p.kingston() + QStringLiteral("/папка.csv")));
    const QString outside = p.home.filePath(QStringLiteral("outside.csv"));
    makeFile(outside, "home");
    // Writing to this name would follow the link and change the file in the home folder, outside
    // the chosen place.
    QVERIFY(QFile::link(outside, p.kingston() + QStringLiteral("/ссылка.csv")));
    // A link to nothing: Qt's exists() follows links and returns false here, so an existence check
    // alone would take the name for free.
    QVERIFY(QFile::link(p.home.filePath(QStringLiteral("none")), p.kingston() + QStringLiteral("/пустая.csv")));
    for (const QString& name : {QStringLiteral("папка"), QStringLiteral("ссылка"), QStringLiteral("пустая")}) {
        p.name->setText(name);
        QuestionWatcher box(QStringLiteral("Ok"));
        p.save->click();
        QCOMPARE(box.asked, 1);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, QStringLiteral("В выбранном месте уже есть папка или ссылка с именем «%1.csv». "
                                          "Введите другое имя файла.")
                               .arg(name));
        QVERIFY(p.dialog.isVisible());
        QCOMPARE(p.dialog.path(), QString());
    }
    QCOMPARE(contents(outside), QByteArray("home"));
}

void TestCsvSaveDialog::pulledStickIsRefused()
{
    Places p;
    QCOMPARE(p.list->currentRow(), 1);
    // Deleting the folder stands in for pulling the stick while its row is still listed and
    // chosen.
    QVERIFY(QDir(p.kingston()).removeRecursively());
    QuestionWatcher box(QStringLiteral("Ok"));
    p.save->click();
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, QStringLiteral("Место «KINGSTON» недоступно: носитель извлечён или отключён. Вставьте носитель "
                                      "снова или выберите другое место и нажмите «Сохранить» ещё раз."));
    QVERIFY(p.dialog.isVisible());
    QCOMPARE(p.dialog.path(), QString());
    QVERIFY(!p.dialog.placePaths().contains(p.kingston()));
    // The dialog must not recreate the missing folder, or the file would land on the machine's own
    // disk under the mount point.
    QVERIFY(!QFileInfo::exists(p.kingston()));

    // The next medium is offered in its place and takes the file.
    p.save->click();
    // The same watcher is still counting, so 1 means that the second save raised no box.
    QCOMPARE(box.asked, 1);
    QCOMPARE(p.dialog.path(), p.media.filePath(QStringLiteral("operator/ОТЧЁТЫ/")) + suggestion);
}

void TestCsvSaveDialog::chosenPlaceStaysChosen()
{
    Places p;
    const QString home = QDir(p.home.path()).absolutePath();
    // Home is row 0 while a medium is chosen by default, so finding row 0 after prepare() proves
    // that the choice was remembered.
    p.choose(home);
    p.name->setText(QStringLiteral("первый"));
    p.save->click();
    QCOMPARE(p.dialog.path(), home + QStringLiteral("/первый.csv"));

    // Opened again: the same place, the new suggestion, no old answer.
    p.dialog.prepare(QStringLiteral("второй.csv"));
    QCOMPARE(p.dialog.path(), QString());
    QCOMPARE(p.list->currentRow(), 0);
    QCOMPARE(p.name->text(), QStringLiteral("второй.csv"));
}

void TestCsvSaveDialog::cancelChoosesNothing()
{
    Places p;
    QTest::mouseClick(p.cancel, Qt::LeftButton);
    QVERIFY(!p.dialog.isVisible());
    // Rejected is 0, which is also the result of a QDialog nobody has answered. The check that the
    // dialog is hidden is what shows that the button worked.
    QCOMPARE(p.dialog.result(), int(QDialog::Rejected));
    QCOMPARE(p.dialog.path(), QString());
}

M42_TEST_MAIN(TestCsvSaveDialog)
#include "tst_csvsavedialog.moc"

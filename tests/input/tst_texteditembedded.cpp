/*
 * Checks a multi-line description field: the text its keyboard opens with, and how an entered text
 * is compared, confirmed, cut and announced. Most rules are tested by calling applyText()
 * directly, with a watcher answering the question box; the last test takes the whole way from a
 * touch through the keyboard to the signal. The placeholder stands for an empty description in
 * both directions: it opens as empty text, and an emptied description turns back into it.
 */
#include "input/texteditembedded.h"
#include "keyboardprobe.h"
#include "questionwatcher.h"
#include "testmain.h"

#include <memory>

// A description field: what a touch opens, and how an entered text is applied.
class TextEditEmbeddedTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaults();
    void touchOpensKeyboard_data();
    void touchOpensKeyboard();
    void applyText_data();
    void applyText();
    void questionBox();
    void enterAndEscThroughKeyboard();

private:
    std::unique_ptr<QWidget> window;
    // Owned by the window, so it is valid only between init and cleanup.
    TextEditEmbedded* field = nullptr;
};

void TextEditEmbeddedTest::init()
{
    window = std::make_unique<QWidget>();
    field = new TextEditEmbedded(window.get());
    field->setDescription(QStringLiteral("Описание рецепта"));
    field->resize(300, 100);
    window->show();
}

void TextEditEmbeddedTest::cleanup()
{
    // The keyboard is reached through the field, so this has to come before the window, and the
    // field with it, is destroyed.
    field->currentKeyboard()->done(QDialog::Rejected);
    window.reset();
}

void TextEditEmbeddedTest::defaults()
{
    TextEditEmbedded first(QStringLiteral("текст"), nullptr);
    TextEditEmbedded second;
    QCOMPARE(first.toPlainText(), QStringLiteral("текст"));
    QCOMPARE(second.description(), QStringLiteral("Ввод"));
    QCOMPARE(second.property("Description").toString(), QStringLiteral("Ввод"));
    QVERIFY(first.currentKeyboard());
    // Fields without a common parent still get the same keyboard, and the Russian letter key
    // checked next shows that it is the one with letters.
    QCOMPARE(first.currentKeyboard(), second.currentKeyboard());
    QVERIFY(KeyboardProbe(first.currentKeyboard()).key(QStringLiteral("й")));
}

void TextEditEmbeddedTest::touchOpensKeyboard_data()
{
    QTest::addColumn<QString>("shows");
    QTest::addColumn<QString>("initial");
    const QString placeholder = TextEditEmbedded::descriptionPlaceholder();
    QTest::newRow("placeholder") << placeholder << "";
    // The placeholder is recognised whatever its case, so this text opens as empty too.
    QTest::newRow("placeholder in other case") << placeholder.toUpper() << "";
    QTest::newRow("description") << "Мука высшего сорта" << "Мука высшего сорта";
}

void TextEditEmbeddedTest::touchOpensKeyboard()
{
    QFETCH(QString, shows);
    QFETCH(QString, initial);
    field->setPlainText(shows);
    // A QTextEdit receives mouse events through its viewport, so the click goes there and not to
    // the field itself.
    QTest::mouseClick(field->viewport(), Qt::LeftButton);
    Keyboard* kb = field->currentKeyboard();
    QVERIFY(kb->isVisible());
    QCOMPARE(kb->windowTitle(), QStringLiteral("Описание рецепта"));
    QCOMPARE(KeyboardProbe(kb).text(), initial);
}

void TextEditEmbeddedTest::applyText_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("entered");
    // The button the watcher presses in the question box; empty where no question is expected.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("emits");

    const QString placeholder = TextEditEmbedded::descriptionPlaceholder();
    QTest::newRow("first description, no question") << placeholder << "Новое" << "" << false << "Новое" << true;
    QTest::newRow("change confirmed") << "Старое" << "Новое" << "Да" << true << "Новое" << true;
    QTest::newRow("change declined") << "Старое" << "Новое" << "Нет" << true << "Старое" << false;
    // Clearing a description puts the placeholder back, and the signal carries the placeholder,
    // not an empty string.
    QTest::newRow("emptied, confirmed") << "Старое" << "" << "Да" << true << placeholder << true;
    QTest::newRow("emptied, declined") << "Старое" << "" << "Нет" << true << "Старое" << false;
    QTest::newRow("same text") << "Старое" << "Старое" << "" << false << "Старое" << false;
    // Texts differing only in case count as the same: nothing is asked or announced, and the old
    // spelling stays.
    QTest::newRow("same text, other case") << "Старое" << "СТАРОЕ" << "" << false << "Старое" << false;
    // Empty text and the placeholder mean the same thing, so this is no change at all.
    QTest::newRow("empty over placeholder") << placeholder << "" << "" << false << placeholder << false;
    // Longer than a recipe may keep: cut, so that the recipe written stays readable.
    const QString longest(TextEditEmbedded::MaxDescriptionLength, QLatin1Char('a'));
    // The entered text is one character over the limit. The result has only the "a" characters, so
    // the cut falls at the end and takes the "b".
    QTest::newRow("longer than a recipe keeps") << placeholder << longest + QStringLiteral("b") << "" << false
                                                << longest << true;
    // Had the text been set as HTML, the tags would be gone from toPlainText() and the entity
    // handling could alter the ampersand.
    QTest::newRow("markup kept as typed") << placeholder << "<b>жирный</b> & \"x\"" << "" << false
                                          << "<b>жирный</b> & \"x\"" << true;
}

void TextEditEmbeddedTest::applyText()
{
    QFETCH(QString, current);
    QFETCH(QString, entered);
    QFETCH(QString, answer);
    QFETCH(bool, asks);
    QFETCH(QString, result);
    QFETCH(bool, emits);
    field->setPlainText(current);
    QSignalSpy changed(field, &TextEditEmbedded::descriptionChanged);
    // The watcher has to exist before applyText(), since the result is checked right after that
    // call and the question must be answered within it. Where no question is expected it is set to
    // decline, so an unexpected one would also leave the old text in place.
    const QuestionWatcher watcher(answer.isEmpty() ? QStringLiteral("Нет") : answer);

    field->applyText(entered);

    QCOMPARE(watcher.asked > 0, asks);
    if (asks)
        QCOMPARE(watcher.text, QStringLiteral("Изменить описание рецепта"));
    QCOMPARE(field->toPlainText(), result);
    // One signal at most for each applied text, and none when the change is declined or there is
    // nothing to change.
    QCOMPARE(changed.size(), emits ? 1 : 0);
    if (emits)
        QCOMPARE(changed.at(0).at(0).toString(), result);
}

void TextEditEmbeddedTest::questionBox()
{
    QFont font = field->font();
    font.setPointSize(13);
    field->setFont(font);
    field->setPlainText(QStringLiteral("Старое"));
    const QuestionWatcher watcher(QStringLiteral("Нет"));
    field->applyText(QStringLiteral("Новое"));
    QCOMPARE(watcher.asked, 1);
    QCOMPARE(watcher.title, QStringLiteral("Описание рецепта"));
    QCOMPARE(watcher.icon, QMessageBox::Question);
    // The default button is the declining one, so pressing Enter in the box without choosing keeps
    // the old description.
    QCOMPARE(watcher.defaultButton, QStringLiteral("Нет"));
    QVERIFY(watcher.richText);
    QCOMPARE(watcher.parent, field);
}

void TextEditEmbeddedTest::enterAndEscThroughKeyboard()
{
    field->setPlainText(QStringLiteral("сорт"));
    QSignalSpy changed(field, &TextEditEmbedded::descriptionChanged);
    const QuestionWatcher watcher(QStringLiteral("Да"));
    // The probe can be made before the first touch, because the field has its keyboard whether or
    // not it is open.
    const KeyboardProbe probe(field->currentKeyboard());

    QTest::mouseClick(field->viewport(), Qt::LeftButton);
    // Esc drops what was typed: the field is unchanged and no question is asked.
    QVERIFY(probe.tapAll(QStringLiteral("1 Space Esc")));
    QCOMPARE(field->toPlainText(), QStringLiteral("сорт"));
    QCOMPARE(watcher.asked, 0);

    QTest::mouseClick(field->viewport(), Qt::LeftButton);
    // The second opening starts from "сорт" again, so Space and 2 give "сорт 2". Had the "1"
    // tapped before Esc survived, it would show up in this result.
    QVERIFY(probe.tapAll(QStringLiteral("Space 2 Enter")));
    // Counts both openings together, so the only question came from Enter.
    QCOMPARE(watcher.asked, 1);
    QCOMPARE(field->toPlainText(), QStringLiteral("сорт 2"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("сорт 2"));
}

M42_TEST_MAIN(TextEditEmbeddedTest)
#include "tst_texteditembedded.moc"

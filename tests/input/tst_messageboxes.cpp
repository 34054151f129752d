/*
 * Checks message boxes in two ways. One data-driven test builds a box of a given kind and compares
 * its icon, buttons, text format, parent and font with the row, then shows it to measure its
 * buttons. The other asks through the box's own event loop, so it first starts a polling timer
 * that presses a button or Escape from inside that loop, and then compares the returned answer. A
 * fresh parent window with an unusual font is made before each row, and the boxes that take a
 * parent are built on it.
 */
#include "input/messageboxes.h"
#include "input/touchsize.h"
#include "testmain.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

// The boxes every floor asks the operator with: what each kind is built as,
// and what an answer reads as.
class MessageBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void kinds_data();
    void kinds();
    void answers_data();
    void answers();

private:
    std::unique_ptr<QWidget> window;
};

namespace {

enum Kind { RichQuestion, AutoTextQuestion, Warning, Notice, Critical };

// Gives the tests one way to reach a box whoever owns it. Use box for access in either case;
// unowned is filled only for the kind built without a parent, and deletes that box when the Built
// goes out of scope.
struct Built
{
    QMessageBox* box;
    std::unique_ptr<QMessageBox> unowned;
};

Built build(Kind kind, QWidget* parent)
{
    switch (kind) {
    case RichQuestion:
        return { MessageBoxes::question(parent), nullptr };
    case AutoTextQuestion:
        return { MessageBoxes::question(parent, Qt::AutoText), nullptr };
    case Warning:
        return { MessageBoxes::warning(parent), nullptr };
    case Notice:
        return { MessageBoxes::notice(parent, QStringLiteral("Сообщение")), nullptr };
    case Critical:
        // Critical leaves the switch instead of returning inside it, so the code after the switch
        // gives the function a result on this path too.
        break;
    }
    auto box = MessageBoxes::critical(QStringLiteral("Пульт"), QStringLiteral("Текст"));
    // The raw pointer is taken before the move, because a moved-from unique_ptr is null and the
    // box could no longer be reached through it.
    QMessageBox* shown = box.get();
    return { shown, std::move(box) };
}

// "text:role" of every button, in a fixed order.
QStringList buttonsOf(const QMessageBox* box)
{
    // With YesRole being 5 and NoRole 6, a yes/no box gives "Да:5" and "Нет:6". Sorting makes the
    // result independent of the order in which the box returns its buttons, so an expected list
    // has to be written already sorted.
    QStringList buttons;
    for (QAbstractButton* button : box->buttons())
        buttons << button->text() + QLatin1Char(':') + QString::number(box->buttonRole(button));
    buttons.sort();
    return buttons;
}

// Writes an expected entry in the same "text:role" form as buttonsOf(), so the two lists can be
// compared as strings. The text is read as UTF-8 because the captions are Cyrillic.
QString role(const char* text, QMessageBox::ButtonRole role)
{
    return QString::fromUtf8(text) + QLatin1Char(':') + QString::number(role);
}

// Once the box runs its own loop, acts on it as the operator would.
void whenShown(const std::function<void(QMessageBox*)>& act)
{
    // The timer is on the heap because it has to outlive this call: it fires later, from the loop
    // the box runs. Start it before the call that blocks in the box.
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal widget, or one that is not a message box, gives null here, and the next tick
        // tries again.
        if (!box || !box->isVisible())
            return;
        // Stopped before acting, so that events handled while the box is being answered cannot
        // fire it a second time. It is deleted later rather than at once because this lambda
        // belongs to the timer's connection and is still running.
        poll->stop();
        poll->deleteLater();
        act(box);
    });
    poll->start();
}

} // namespace

void MessageBoxesTest::init()
{
    // Qt Test calls this before each data row, so the assignment also deletes the previous row's
    // window together with whatever is still parented to it.
    window = std::make_unique<QWidget>();
    // A font no box gets by itself, so a box that did not take its parent's shows.
    QFont font = window->font();
    font.setPointSize(13);
    window->setFont(font);
}

void MessageBoxesTest::kinds_data()
{
    // The kind and the text format travel as int; kinds() casts the kind back and compares the
    // format as a number.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QString>("yesButton");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("parentFont");

    // Listed in sorted order, since only the actual list is sorted: "Д" comes before "Н".
    const QStringList yesNo{ role("Да", QMessageBox::YesRole), role("Нет", QMessageBox::NoRole) };
    QTest::newRow("question") << int(RichQuestion) << QMessageBox::Question << yesNo << "Нет" << "Да"
                              << int(Qt::RichText) << true;
    QTest::newRow("question, auto text") << int(AutoTextQuestion) << QMessageBox::Question << yesNo << "Нет"
                                         << "Да" << int(Qt::AutoText) << true;
    // The single "Ok" has the yes role, so yesButton() must find it although there is nothing to
    // decline. The notice below has "OK" with the accept role and therefore no yes button; the
    // comparison is case-sensitive, so the two spellings are distinct expectations.
    QTest::newRow("warning") << int(Warning) << QMessageBox::Warning
                             << QStringList{ role("Ok", QMessageBox::YesRole) } << QString() << "Ok"
                             << int(Qt::RichText) << true;
    QTest::newRow("notice") << int(Notice) << QMessageBox::Warning
                            << QStringList{ role("OK", QMessageBox::AcceptRole) } << QString() << QString()
                            << int(Qt::AutoText) << true;
    // The one kind built without a parent, hence false in the last column: no parent widget and no
    // font taken from the window.
    QTest::newRow("critical") << int(Critical) << QMessageBox::Critical
                              << QStringList{ role("Ok", QMessageBox::AcceptRole) } << QString() << QString()
                              << int(Qt::AutoText) << false;
}

void MessageBoxesTest::kinds()
{
    QFETCH(int, kind);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(QString, yesButton);
    QFETCH(int, format);
    QFETCH(bool, parentFont);

    const Built built = build(Kind(kind), window.get());
    const QMessageBox* box = built.box;
    QCOMPARE(box->icon(), icon);
    QCOMPARE(buttonsOf(box), buttons);
    // A missing button is turned into an empty string, which is what the rows hold when they
    // expect none. It also keeps the comparison from dereferencing null.
    QCOMPARE(box->defaultButton() ? box->defaultButton()->text() : QString(), defaultButton);
    QCOMPARE(MessageBoxes::yesButton(box) ? MessageBoxes::yesButton(box)->text() : QString(), yesButton);
    QCOMPARE(int(box->textFormat()), format);
    QCOMPARE(box->parentWidget(), parentFont ? window.get() : nullptr);
    // A box is a window of its own, and Qt does not pass a parent's font on to child windows by
    // default. Equal fonts therefore mean the font was handed over on purpose, and WA_SetFont
    // confirms that it was set on the box itself.
    QCOMPARE(box->font() == window->font(), parentFont);
    QCOMPARE(box->testAttribute(Qt::WA_SetFont), parentFont);
    if (kind == Notice) {
        QCOMPARE(box->windowTitle(), QStringLiteral("Сообщение"));
        QCOMPARE(box->windowModality(), Qt::NonModal);
    }
    if (kind == Critical) {
        QCOMPARE(box->windowTitle(), QStringLiteral("Пульт"));
        QCOMPARE(box->text(), QStringLiteral("Текст"));
    }
    // Sized for a gloved finger also without the console's style.
    built.box->show();
    // Buttons get their final size when the layout runs on showing, so measuring waits until the
    // window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(built.box));
    for (const QAbstractButton* button : box->buttons()) {
        // On failure the message names the button and its measured size, as in "Ok: 40x20",
        // instead of just the failed condition.
        QVERIFY2(button->width() >= TouchSize::LeastButtonWidth && button->height() >= TouchSize::Least,
                 qPrintable(QStringLiteral("%1: %2x%3").arg(button->text()).arg(button->width()).arg(button->height())));
    }
    built.box->hide();
}

void MessageBoxesTest::answers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("press"); // a button's text, or "Escape"
    QTest::addColumn<bool>("yes");

    // Escape must read as no on a question but as yes on a warning: QMessageBox takes a lone
    // button as its escape button, and the warning's lone button has the yes role.
    QTest::newRow("Да") << int(RichQuestion) << "Да" << true;
    QTest::newRow("Нет") << int(RichQuestion) << "Нет" << false;
    QTest::newRow("Escape on a question") << int(RichQuestion) << "Escape" << false;
    QTest::newRow("Ok") << int(Warning) << "Ok" << true;
    QTest::newRow("Escape on a warning") << int(Warning) << "Escape" << true;
}

void MessageBoxesTest::answers()
{
    QFETCH(int, kind);
    QFETCH(QString, press);
    QFETCH(bool, yes);

    window->show();
    const Built built = build(Kind(kind), window.get());
    QString title;
    QString text;
    // Must come before ask(), which does not return until the box is answered. The locals captured
    // by reference stay alive because ask() is called from this same function. Title and text are
    // copied while the box is open, so the checks afterwards do not depend on its later state.
    whenShown([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        if (press == QLatin1String("Escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
            // Escape has answered the box already, so no button is looked for.
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == press)
                button->click();
        }
    });
    // The question contains markup to show that text() gives back the string as passed, tags
    // included, and not its rendered form.
    QCOMPARE(MessageBoxes::ask(built.box, QStringLiteral("Заголовок"), QStringLiteral("Вопрос <b>?</b>")), yes);
    QCOMPARE(title, QStringLiteral("Заголовок"));
    QCOMPARE(text, QStringLiteral("Вопрос <b>?</b>"));
}

M42_TEST_MAIN(MessageBoxesTest)
#include "tst_messageboxes.moc"

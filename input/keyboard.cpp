/*
 * Builds an on-screen keyboard dialog, full-size or numeric, and hands the typed text back to
 * whoever opened it. createKeyboard() lays out the keys, fixes the dialog's size and records that
 * design; showForEdit() or showForWidget() then sets the target, fills in the starting text, fits
 * the dialog to the screen and shows it. Key presses edit the text area, or maskedText while
 * masked. accept() delivers the text to the target and through textEntered, while reject() leaves
 * the target alone. The mode, a sum of Shift, Caps and Russian bits, picks the character each key
 * shows.
 */
#include "keyboard.h"

#include "core/trace.h"
#include "embeddededitinterface.h"
#include "fixedsizedialog.h"
#include "keyboardbutton.h"
#include "touchsize.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>

#include <algorithm>

namespace {

// The bits add up to the index into a key's eight characters: Russian with Shift is 4 + 1 = 5.
constexpr int shiftBit = 1;
constexpr int capsBit = 2;
constexpr int russianBit = 4;

// Full-size rows, four characters a key: En, EnShift, Ru, RuShift.
const char* const fullsizeRows[] = {
    "`~ёЁ" "1!1!" "2@2\"" "3#3№" "4$4;" "5%5%" "6^6:" "7&7?" "8*8*" "9(9(" "0)0)" "-_-_" "=+=+" "\\|\\/",
    "qQйЙ" "wWцЦ" "eEуУ" "rRкК" "tTеЕ" "yYнН" "uUгГ" "iIшШ" "oOщЩ" "pPзЗ" "[{хХ" "]}ъЪ",
    "aAфФ" "sSыЫ" "dDвВ" "fFаА" "gGпП" "hHрР" "jJоО" "kKлЛ" "lLдД" ";:жЖ" "'\"эЭ",
    "zZяЯ" "xXчЧ" "cCсС" "vVмМ" "bBиИ" "nNтТ" "mMьЬ" ",<бБ" ".>юЮ" "/?.,",
};

// One half (unshifted, shifted) becomes its four modes: Caps Lock acts on letters only.
QString halfWithCaps(QChar plain, QChar shifted)
{
    // In the order plain, Shift, Caps, Caps with Shift: "qQ" becomes "qQQq", so both together give
    // the small letter again, while "1!" becomes "1!1!". Each half is judged alone: on the key
    // "[{хХ" Caps acts only in Russian.
    const QChar caps[] = {plain, shifted, shifted, plain};
    const QChar other[] = {plain, shifted, plain, shifted};
    return plain.isLetter() ? QString(caps, 4) : QString(other, 4);
}

// The eight characters of a key, indexed by Keyboard::Mode.
QString eightModes(QStringView en, QStringView ru)
{
    return halfWithCaps(en.at(0), en.at(1)) + halfWithCaps(ru.at(0), ru.at(1));
}

// For keys that no mode changes, such as the space bar and the digits of the numeric keyboard.
QString sameInAllModes(QChar c)
{
    return QString(8, c);
}

QFont keyFont()
{
    QFont font = QApplication::font();
    font.setPointSize(16);
    return font;
}

// The 16-pt labels were sized for a narrower face than DejaVu Sans: "Caps Lock"
// overflowed its key. Fontconfig picks the family's condensed face where one is
// installed; without one, Qt narrows the regular face to the same width.
QFont specialKeyFont()
{
    QFont font = keyFont();
    font.setStretch(QFont::SemiCondensed);
    return font;
}

// Big enough to see under a finger on a 52-px key.
constexpr QSize caretIconSize(32, 32);

// The unit is in pixels, the rest in units. With 13, 4, 4 and 1 a key is 52 pixels square, the gap
// is 13, and neighbouring keys start 65 pixels apart.
struct KeyGrid
{
    int unit;
    int keyWidth;
    int keyHeight;
    int gap;
};

// Column, row and keyWidth are in grid units; the height comes from the grid. The space bar, 27
// units wide at 13 pixels, is 351 pixels. The key must be a child of the dialog, since setMode()
// and keepDesign() look for it there.
void addKey(Keyboard* keyboard, const QString& characters, const KeyGrid& grid, int column, int row, int keyWidth)
{
    auto* key = new KeyboardButton(keyboard, characters);
    key->setFont(keyFont());
    key->setGeometry(grid.unit * column, grid.unit * row, keyWidth * grid.unit, grid.keyHeight * grid.unit);
}

void addKeyRow(Keyboard* keyboard, const QStringList& keys, const KeyGrid& grid, int startColumn, int row)
{
    for (int i = 0; i < keys.size(); ++i)
        addKey(keyboard, keys.at(i), grid, startColumn + i * (grid.keyWidth + grid.gap), row, grid.keyWidth);
}

QStringList fullsizeRow(const char* row)
{
    // Decoded before it is cut up: a Cyrillic letter takes two bytes in UTF-8, so four characters
    // are not four bytes.
    const QString text = QString::fromUtf8(row);
    QStringList keys;
    // Characters i and i + 1 are the English pair, the next two the Russian one. A tail shorter
    // than four characters makes no key.
    for (int i = 0; i + 4 <= text.size(); i += 4)
        keys << eightModes(QStringView(text).mid(i, 2), QStringView(text).mid(i + 2, 2));
    return keys;
}

QStringList numericRow(const QString& digits)
{
    QStringList keys;
    for (const QChar c : digits)
        keys << sameInAllModes(c);
    return keys;
}

// Knows buttons, labels and line edits; another kind of object, or null, gives an empty text.
// setTextOf() covers the same kinds and leaves others unchanged.
QString textOf(const QObject* target)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(target))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(target))
        return label->text();
    if (const auto* lineEdit = qobject_cast<const QLineEdit*>(target))
        return lineEdit->text();
    return QString();
}

void setTextOf(QObject* target, const QString& text)
{
    if (auto* button = qobject_cast<QAbstractButton*>(target))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(target))
        label->setText(text);
    else if (auto* lineEdit = qobject_cast<QLineEdit*>(target))
        lineEdit->setText(text);
}

// A button shows "&" only when it is doubled; a single one would mark a mnemonic.
QString keyLabel(QChar c)
{
    return c == QLatin1Char('&') ? QStringLiteral("&&") : QString(c);
}

} // namespace

Keyboard::Keyboard()
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
{
    hide();
    setWindowTitle(QStringLiteral("Keyboard"));

    enterButton = makeButton(QStringLiteral("Enter"), QStringLiteral("enterButton"));
    escButton = makeButton(QStringLiteral("Esc"), QStringLiteral("escButton"));
    backspaceButton = makeButton(QStringLiteral("<-"), QStringLiteral("backspaceButton"));
    leftShiftButton = makeButton(QStringLiteral("Shift"), QStringLiteral("leftShiftButton"));
    rightShiftButton = makeButton(QStringLiteral("Shift"), QStringLiteral("rightShiftButton"));
    capsButton = makeButton(QStringLiteral("Caps Lock"), QStringLiteral("capsButton"));
    languageButton = makeButton(QStringLiteral("En-Ru"), QStringLiteral("languageButton"));

    textArea = new QTextEdit(this);
    textArea->setObjectName(QStringLiteral("textArea"));
    textArea->setFont(keyFont());
    textArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textArea->setAcceptRichText(false);
    textArea->setFocus();

    caretUpButton = makeButton(QString(), QStringLiteral("caretUpButton"));
    caretDownButton = makeButton(QString(), QStringLiteral("caretDownButton"));
    caretLeftButton = makeButton(QString(), QStringLiteral("caretLeftButton"));
    caretRightButton = makeButton(QString(), QStringLiteral("caretRightButton"));
    caretUpButton->setIcon(QIcon(QStringLiteral(":/images/up.png")));
    caretDownButton->setIcon(QIcon(QStringLiteral(":/images/down.png")));
    caretLeftButton->setIcon(QIcon(QStringLiteral(":/images/left.png")));
    caretRightButton->setIcon(QIcon(QStringLiteral(":/images/right.png")));
    for (QPushButton* caretKey : {caretUpButton, caretDownButton, caretLeftButton, caretRightButton})
        caretKey->setIconSize(caretIconSize);

    // A click toggles only the key that was hit; setMode() then sets the checks from the mode,
    // which keeps the two Shift keys alike.
    leftShiftButton->setCheckable(true);
    rightShiftButton->setCheckable(true);
    capsButton->setCheckable(true);

    connectButtons();
    // There are no character keys yet, so this sets only the mode and the checks. It comes after
    // all buttons are made because setMode() uses them.
    setMode(Ru);
}

Keyboard::~Keyboard()
{
    trace("~Keyboard()\n");
}

QPushButton* Keyboard::makeButton(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setFont(specialKeyFont());
    // The text area keeps the focus, so its caret stays visible.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void Keyboard::connectButtons()
{
    connect(enterButton, &QPushButton::clicked, this, &Keyboard::accept);
    connect(escButton, &QPushButton::clicked, this, &Keyboard::reject);
    connect(backspaceButton, &QPushButton::clicked, this, &Keyboard::backspacePressed);
    connect(leftShiftButton, &QPushButton::clicked, this, &Keyboard::shiftPressed);
    connect(rightShiftButton, &QPushButton::clicked, this, &Keyboard::shiftPressed);
    connect(capsButton, &QPushButton::clicked, this, &Keyboard::capsPressed);
    connect(languageButton, &QPushButton::clicked, this, &Keyboard::languagePressed);
    // The caret keys use pressed and released instead of clicked, because holding one down repeats
    // the step.
    connect(caretUpButton, &QPushButton::pressed, this, &Keyboard::upListButtonPressed);
    connect(caretUpButton, &QPushButton::released, this, &Keyboard::upListButtonReleased);
    connect(caretDownButton, &QPushButton::pressed, this, &Keyboard::downListButtonPressed);
    connect(caretDownButton, &QPushButton::released, this, &Keyboard::downListButtonReleased);
    connect(caretLeftButton, &QPushButton::pressed, this, &Keyboard::leftListButtonPressed);
    connect(caretLeftButton, &QPushButton::released, this, &Keyboard::leftListButtonReleased);
    connect(caretRightButton, &QPushButton::pressed, this, &Keyboard::rightListButtonPressed);
    connect(caretRightButton, &QPushButton::released, this, &Keyboard::rightListButtonReleased);
}

// The dialog has no parent, so the caller owns it. A type other than FullsizeKeyboard gives the
// numeric layout.
std::unique_ptr<Keyboard> Keyboard::createKeyboard(Type type)
{
    auto keyboard = std::make_unique<Keyboard>();
    if (type == FullsizeKeyboard)
        keyboard->buildFullsize();
    else
        keyboard->buildNumeric();
    // Now that the character keys exist, they get their labels.
    keyboard->setMode(Ru);
    // The size that encloses the keys, fixed: the operator cannot resize it.
    FixedSizeDialog::settle(keyboard.get());
    // After settle(), because the size recorded here is the one that later scaling starts from.
    keyboard->keepDesign();
    return keyboard;
}

void Keyboard::keepDesign()
{
    designedSize = size();
    // Direct children only: their geometry is in the dialog's own coordinates, which scaleKeys()
    // multiplies.
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        designed.push_back({ child, child->geometry(), child->font().pointSizeF() });
}

// Works from the recorded design, not the present geometry, so repeated fitting does not pile up
// rounding errors. At 0.75 a key from 65 to 117 goes from 49 to 88, and its neighbour at 130
// starts at 98.
void Keyboard::scaleKeys(qreal factor)
{
    // Edges scaled, not sizes, so that neighbouring keys keep their gaps.
    const auto scaled = [factor](int at) { return qRound(at * factor); };
    for (const Designed& child : designed) {
        if (!child.widget)
            continue;
        const QRect& was = child.geometry;
        // QRect built from two points includes the second one, hence the - 1 on the right and
        // bottom edges.
        child.widget->setGeometry(QRect(QPoint(scaled(was.left()), scaled(was.top())),
                                        QPoint(scaled(was.left() + was.width()) - 1, scaled(was.top() + was.height()) - 1)));
        QFont font = child.widget->font();
        font.setPointSizeF(child.points * factor);
        child.widget->setFont(font);
    }
    for (QPushButton* caretKey : {caretUpButton, caretDownButton, caretLeftButton, caretRightButton})
        caretKey->setIconSize(caretIconSize * factor);
    setFixedSize(scaled(designedSize.width()), scaled(designedSize.height()));
}

void Keyboard::fitInto(const QRect& area)
{
    const QMargins frame = TouchSize::FrameAllowance;
    if (area != fittedArea) {
        const QSize room = area.size().shrunkBy(frame);
        // The tighter direction decides, and 1 is the ceiling, so a large screen does not enlarge
        // the keys. A design 960 wide with room for 720 gives 0.75, unless the height asks for
        // less.
        const qreal factor = std::min({ qreal(1), qreal(room.width()) / designedSize.width(),
                                        qreal(room.height()) / designedSize.height() });
        scaleKeys(factor);
        // Opening again on the same area skips the scaling and only centres the dialog.
        fittedArea = area;
    }
    const QSize framed = size().grownBy(frame);
    // Centred with the frame counted in; when the framed dialog is larger than the area, it starts
    // at the area's top left corner.
    move(area.x() + qMax(0, (area.width() - framed.width()) / 2), area.y() + qMax(0, (area.height() - framed.height()) / 2));
}

void Keyboard::fitToScreen()
{
    const QWidget* active = QApplication::activeWindow();
    // The keyboard opens on the screen of the window in use. It must not take itself for that
    // window, and without one the primary screen serves.
    const QScreen* screen = active && active != this ? active->screen() : QGuiApplication::primaryScreen();
    if (screen)
        fitInto(screen->availableGeometry());
}

void Keyboard::buildFullsize()
{
    const KeyGrid grid{13, 4, 4, 1};
    // Fourteen keys, 5 units apart: the last starts at 65 * 13 = 845 and ends at 897, which leaves
    // one 13-pixel gap before Backspace at 910.
    addKeyRow(this, fullsizeRow(fullsizeRows[0]), grid, 0, 8);
    addKeyRow(this, fullsizeRow(fullsizeRows[1]), grid, 8, 13);
    addKeyRow(this, fullsizeRow(fullsizeRows[2]), grid, 9, 18);
    addKeyRow(this, fullsizeRow(fullsizeRows[3]), grid, 12, 23);
    addKey(this, sameInAllModes(QLatin1Char(' ')), grid, 21, 28, 27);

    // These are pixels, but multiples of the 13-pixel unit, so they line up with the grid: row 8
    // is y = 104. A change of the unit must be carried over by hand.
    escButton->setGeometry(0, 13, 52, 52);
    textArea->setGeometry(104, 13, 598, 52);
    caretLeftButton->setGeometry(715, 13, 52, 52);
    caretRightButton->setGeometry(780, 13, 52, 52);
    caretUpButton->setGeometry(845, 13, 52, 52);
    caretDownButton->setGeometry(910, 13, 52, 52);
    backspaceButton->setGeometry(910, 104, 52, 52);
    languageButton->setGeometry(0, 169, 91, 52);
    // 117 pixels high, two keys and the gap between them, so Enter spans the second and third
    // character rows.
    enterButton->setGeometry(884, 169, 78, 117);
    capsButton->setGeometry(0, 234, 104, 52);
    leftShiftButton->setGeometry(0, 299, 143, 52);
    rightShiftButton->setGeometry(806, 299, 156, 52);
}

void Keyboard::buildNumeric()
{
    const KeyGrid grid{15, 4, 4, 1};
    addKeyRow(this, numericRow(QStringLiteral("789")), grid, 0, 6);
    addKeyRow(this, numericRow(QStringLiteral("456")), grid, 0, 11);
    addKeyRow(this, numericRow(QStringLiteral("123")), grid, 0, 16);
    // Nine units are two keys and their gap, 135 pixels; the point then starts at column 10, under
    // the third digit column.
    addKey(this, sameInAllModes(QLatin1Char('0')), grid, 0, 21, 9);
    addKey(this, sameInAllModes(QLatin1Char('.')), grid, 10, 21, grid.keyWidth);

    escButton->setGeometry(0, 15, 60, 60);
    textArea->setGeometry(75, 15, 210, 60);
    backspaceButton->setGeometry(225, 90, 60, 60);
    enterButton->setGeometry(225, 240, 60, 135);

    // Hidden, not deleted: setMode(), setMasked() and scaleKeys() still use them in this layout.
    for (QPushButton* unused : {leftShiftButton, rightShiftButton, capsButton, languageButton,
                                caretUpButton, caretDownButton, caretLeftButton, caretRightButton})
        unused->hide();
}

void Keyboard::showForEdit(EmbeddedEditInterface* edit, const QString& title, const QString& text)
{
    clearTargets();
    targetEdit = edit;
    // A field that is also a QObject can be watched, so accept() notices when it has been deleted.
    // One that is not cannot, and must outlive the keyboard's use of it.
    targetEditObject = dynamic_cast<QObject*>(edit);
    targetEditGuarded = !targetEditObject.isNull();
    setWindowTitle(title);
    // Plain: a name like "<b>x" must reach the text area as typed.
    present(text);
    fitToScreen();
    show();
}

// To be called before the keyboard is shown for a target: switching either way empties the stored
// text and the text area, including a text already presented.
void Keyboard::setMasked(bool on)
{
    masked = on;
    // Masked text changes only at its end, through the keys, so typing into the area and moving
    // the caret are turned off.
    textArea->setReadOnly(on);
    for (QPushButton* caretKey : {caretUpButton, caretDownButton, caretLeftButton, caretRightButton})
        caretKey->setEnabled(!on);
    maskedText.clear();
    showMasked();
}

void Keyboard::showMasked()
{
    // One dot for each stored character; the text itself stays in maskedText.
    textArea->setPlainText(QString(maskedText.size(), QChar(0x25CF)));
    textArea->moveCursor(QTextCursor::End);
}

void Keyboard::present(const QString& text)
{
    if (masked) {
        maskedText = text;
        showMasked();
        return;
    }
    textArea->setPlainText(text);
    // A suggested name or lot is added to, not typed in front of.
    textArea->moveCursor(QTextCursor::End);
}

void Keyboard::showForWidget(QObject* target, const QString& title)
{
    clearTargets();
    targetWidget = target;
    setWindowTitle(title);
    present(textOf(target));
    fitToScreen();
    show();
}

void Keyboard::characterPressed(QChar c)
{
    if (c.isNull())
        return;
    if (masked) {
        maskedText.append(c);
        showMasked();
        // Shift lasts for one character, while Caps stays until pressed again.
        if (mode & shiftBit)
            shiftPressed();
        return;
    }
    // Unmasked text takes one point: after "1.5" another is ignored, and a pressed Shift stays on.
    // Masked text has returned above and is not limited.
    if (c == QLatin1Char('.') && textArea->toPlainText().contains(QLatin1Char('.')))
        return;
    textArea->insertPlainText(QString(c));
    if (mode & shiftBit)
        shiftPressed();
}

// The one place where the mode changes, so labels, visible keys and checks follow it together. A
// key with no character in this mode is hidden.
void Keyboard::setMode(int newMode)
{
    mode = newMode;
    const auto keys = findChildren<KeyboardButton*>();
    for (KeyboardButton* key : keys) {
        const QChar c = key->character(mode);
        if (c.isNull()) {
            key->hide();
        } else {
            key->setText(keyLabel(c));
            key->show();
        }
    }
    const bool shift = mode & shiftBit;
    leftShiftButton->setChecked(shift);
    rightShiftButton->setChecked(shift);
    capsButton->setChecked(mode & capsBit);
}

void Keyboard::shiftPressed()
{
    // The exclusive or flips one bit and keeps the others: from Russian, 4, Shift leads to 5 and a
    // second press back to 4.
    setMode(mode ^ shiftBit);
}

void Keyboard::capsPressed()
{
    setMode(mode ^ capsBit);
}

void Keyboard::languagePressed()
{
    setMode(mode ^ russianBit);
}

void Keyboard::backspacePressed()
{
    if (masked) {
        // On an empty text this does nothing.
        maskedText.chop(1);
        showMasked();
        return;
    }
    const QString before = textArea->toPlainText();
    textArea->cut();
    // Cutting changes the text only when something was selected, and then the selection was all
    // there was to delete. Otherwise the character before the caret goes.
    if (textArea->toPlainText() != before)
        return;
    QTextCursor cursor = textArea->cursorForPosition(textArea->cursorRect().center());
    cursor.deletePreviousChar();
}

void Keyboard::moveCaret(QTextCursor::MoveOperation op)
{
    QTextCursor cursor = textArea->textCursor();
    cursor.movePosition(op, QTextCursor::MoveAnchor);
    // textCursor() returns a copy, so the move shows only once the cursor is set back.
    textArea->setTextCursor(cursor);
}

// Called on press, and returns only when the key is released or the keyboard is hidden. A short
// press moves nothing here: stepPending stays set and releaseCaretKey() makes the single step.
// After repeatDelay the caret moves every repeatInterval instead.
void Keyboard::holdCaretKey(QTextCursor::MoveOperation op)
{
    stepPending = true;
    listButtonHeld = true;
    QElapsedTimer held;
    held.start();
    // The release arrives through the event processing inside these loops.
    while (listButtonHeld && isVisible()) {
        if (held.elapsed() >= repeatDelay) {
            // The repeats have begun, so the release must not add one more step.
            stepPending = false;
            while (listButtonHeld && isVisible()) {
                moveCaret(op);
                QThread::msleep(repeatInterval);
                QCoreApplication::processEvents();
            }
            return;
        }
        QCoreApplication::processEvents();
        // A short sleep keeps the wait from taking a whole processor core.
        QThread::msleep(1);
    }
}

void Keyboard::releaseCaretKey(QTextCursor::MoveOperation op)
{
    listButtonHeld = false;
    if (stepPending) {
        stepPending = false;
        moveCaret(op);
    }
}

void Keyboard::upListButtonPressed() { holdCaretKey(QTextCursor::Up); }
void Keyboard::upListButtonReleased() { releaseCaretKey(QTextCursor::Up); }
void Keyboard::downListButtonPressed() { holdCaretKey(QTextCursor::Down); }
void Keyboard::downListButtonReleased() { releaseCaretKey(QTextCursor::Down); }
void Keyboard::leftListButtonPressed() { holdCaretKey(QTextCursor::PreviousCharacter); }
void Keyboard::leftListButtonReleased() { releaseCaretKey(QTextCursor::PreviousCharacter); }
void Keyboard::rightListButtonPressed() { holdCaretKey(QTextCursor::NextCharacter); }
void Keyboard::rightListButtonReleased() { releaseCaretKey(QTextCursor::NextCharacter); }

void Keyboard::clearTargets()
{
    targetWidget = nullptr;
    targetEdit = nullptr;
    targetEditObject = nullptr;
    targetEditGuarded = false;
}

void Keyboard::accept()
{
    // Taken before the masked text is wiped below and before the targets are forgotten.
    const QString text = masked ? maskedText : textArea->toPlainText();
    if (masked) {
        maskedText.clear();
        showMasked();
    }
    // Hidden first, so the target and the listeners of textEntered run with the keyboard off the
    // screen.
    hide();
    if (targetWidget)
        setTextOf(targetWidget, text);
    // A field deleted while the keyboard was open is skipped.
    if (targetEdit && (targetEditObject || !targetEditGuarded))
        targetEdit->enterText(text);
    emit textEntered(text);
    clearTargets();
    // QDialog::accept() goes on to done(), overridden below, which hides and clears once more
    // without effect.
    QDialog::accept();
}

void Keyboard::reject()
{
    if (masked) {
        maskedText.clear();
        showMasked();
    }
    hide();
    // Listeners hear of the cancelling as an empty string; the field or widget keeps the text it
    // had.
    emit textEntered(QString());
    clearTargets();
    QDialog::reject();
}

// Also serves a direct call with a result code: the targets are dropped, and neither they nor
// textEntered get a text.
void Keyboard::done(int r)
{
    hide();
    clearTargets();
    QDialog::done(r);
}

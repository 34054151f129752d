/*
 * Turns a tap into text: the hit test Qt runs during a press looks up the key's character for the
 * keyboard's current mode and passes it to Keyboard::characterPressed.
 */
#include "keyboardbutton.h"

#include "keyboard.h"

bool KeyboardButton::keyHandled = false;

KeyboardButton::KeyboardButton(Keyboard* keyboard, const QString& characters)
    : QPushButton(keyboard)
    , keyboard(keyboard)
{
    for (int m = 0; m < modeCount; ++m)
        this->characters[m] = m < characters.size() ? characters.at(m) : QChar();
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(1, 1);
}

QChar KeyboardButton::character(int mode) const
{
    if (mode < 0 || mode >= modeCount)
        return QChar();
    return characters[mode];
}

bool KeyboardButton::hitButton(const QPoint& pos) const
{
    const bool hit = QPushButton::hitButton(pos);
    // Qt asks on press (still up), on release and on moves while down.
    if (isDown()) {
        // Cleared by the test on press and set by the first one while down, so further moves and
        // the release add nothing.
        if (!keyHandled) {
            keyHandled = true;
            keyboard->characterPressed(character(keyboard->currentMode()));
        }
    } else {
        keyHandled = false;
    }
    return hit;
}

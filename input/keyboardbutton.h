#pragma once

#include <QPushButton>

#include <array>

class Keyboard;

// One character key. It types through its hit test, so a tap types once, on
// release, without any connection.
class KeyboardButton : public QPushButton
{
    Q_OBJECT

public:
    // characters: one per keyboard mode, indexed by Keyboard::Mode.
    KeyboardButton(Keyboard* keyboard, const QString& characters);

    // The null character for a mode the key has no character for.
    QChar character(int mode) const;

protected:
    bool hitButton(const QPoint& pos) const override;

private:
    static constexpr int modeCount = 8;
    // Shared by every key of every keyboard: one character per press.
    static bool keyHandled;

    std::array<QChar, modeCount> characters;
    Keyboard* keyboard;
};

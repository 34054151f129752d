#pragma once

#include "input/keyboard.h"

#include <QWidget>

// General-purpose opener: made the focus proxy of buttons, labels or line edits,
// it opens its keyboard for whichever of them takes the focus.
class KeyboardSwitchWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(Keyboard::Type type READ type WRITE setType)

public:
    explicit KeyboardSwitchWidget(QWidget* parent = nullptr);

    Keyboard::Type type() const { return keyboardType; }
    void setType(Keyboard::Type type);
    Keyboard* currentKeyboard() const { return keyboard; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    static Keyboard* sharedKeyboard(Keyboard::Type type);

    Keyboard::Type keyboardType = Keyboard::NumericKeyboard;
    Keyboard* keyboard = nullptr;
};

/*
 * Opens a shared keyboard for widgets that use this one as their focus proxy. Setting the type
 * picks one of two keyboards common to all instances; a focus-in then searches the parent's
 * descendants for the widget behind it and hands that to showForWidget().
 */
#include "keyboardswitchwidget.h"

KeyboardSwitchWidget::KeyboardSwitchWidget(QWidget* parent)
    : QWidget(parent)
{
    setType(Keyboard::NumericKeyboard);
}

Keyboard* KeyboardSwitchWidget::sharedKeyboard(Keyboard::Type type)
{
    // This class's own pair, both built together and kept to the end of the process.
    static Keyboard* const numeric = Keyboard::createKeyboard(Keyboard::NumericKeyboard).release();
    static Keyboard* const fullsize = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard).release();
    switch (type) {
    case Keyboard::NumericKeyboard:
        return numeric;
    case Keyboard::FullsizeKeyboard:
        return fullsize;
    }
    return nullptr;
}

void KeyboardSwitchWidget::setType(Keyboard::Type type)
{
    keyboardType = type;
    if (Keyboard* selected = sharedKeyboard(type))
        keyboard = selected;
}

void KeyboardSwitchWidget::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    QWidget* root = parentWidget();
    if (!root || !keyboard)
        return;
    const auto widgets = root->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // hasFocus() follows the focus proxy, so the tapped widget reports true while this one
        // holds the focus.
        if (widget == this || !widget->hasFocus())
            continue;
        // Focus must leave this widget, or the next tap would raise no focus-in.
        if (QWidget* parent = widget->parentWidget())
            parent->setFocus(Qt::OtherFocusReason);
        keyboard->showForWidget(widget, QStringLiteral("Title"));
    }
}

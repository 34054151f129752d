#pragma once

#include "input/keyboard.h"
#include "input/keyboardbutton.h"

#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>

// Finds a keyboard's widgets the way an operator does, by what they show, and
// taps them with real mouse events.
class KeyboardProbe
{
public:
    explicit KeyboardProbe(Keyboard* keyboard)
        : keyboard(keyboard)
    {
    }

    QTextEdit* textArea() const { return keyboard->findChild<QTextEdit*>(); }
    QString text() const { return textArea()->toPlainText(); }

    QPushButton* button(const char* objectName) const
    {
        return keyboard->findChild<QPushButton*>(QLatin1String(objectName));
    }

    // The visible character key labelled c, or null.
    KeyboardButton* key(const QString& label) const
    {
        const QString shown = label == QLatin1String("&") ? QStringLiteral("&&") : label;
        const auto keys = keyboard->findChildren<KeyboardButton*>();
        for (KeyboardButton* k : keys) {
            if (!k->isHidden() && k->text() == shown)
                return k;
        }
        return nullptr;
    }

    // Taps the special key or character key named by token: "Shift", "Caps",
    // "EnRu", "<-", "Enter", "Esc", "Space", or a key's label.
    bool tap(const QString& token) const
    {
        QAbstractButton* target = special(token);
        if (!target)
            target = key(token == QLatin1String("Space") ? QStringLiteral(" ") : token);
        if (!target)
            return false;
        QTest::mouseClick(target, Qt::LeftButton);
        return true;
    }

    // Taps space-separated tokens in order; false at the first one not found.
    bool tapAll(const QString& tokens) const
    {
        const auto list = tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& token : list) {
            if (!tap(token))
                return false;
        }
        return true;
    }

    // Holds a caret key for about ms milliseconds; beforeRelease runs just before the
    // key is let go. The press slot only returns on release, so the release is sent
    // from the event loop it runs. A precise timer: a coarse one may fire 5 % early.
    void holdCaretKey(const char* objectName, int ms, const std::function<void()>& beforeRelease = {}) const
    {
        QPushButton* caret = button(objectName);
        QTimer::singleShot(ms, Qt::PreciseTimer, caret, [caret, beforeRelease] {
            if (beforeRelease)
                beforeRelease();
            QTest::mouseRelease(caret, Qt::LeftButton);
        });
        QTest::mousePress(caret, Qt::LeftButton);
    }

private:
    QAbstractButton* special(const QString& token) const
    {
        if (token == QLatin1String("Shift"))
            return button("leftShiftButton");
        if (token == QLatin1String("Caps"))
            return button("capsButton");
        if (token == QLatin1String("EnRu"))
            return button("languageButton");
        if (token == QLatin1String("<-"))
            return button("backspaceButton");
        if (token == QLatin1String("Enter"))
            return button("enterButton");
        if (token == QLatin1String("Esc"))
            return button("escButton");
        return nullptr;
    }

    Keyboard* keyboard;
};

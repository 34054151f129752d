#include "lineeditembedded.h"

#include "core/trace.h"

LineEditEmbedded::LineEditEmbedded(const QString& contents, QWidget* parent)
    : QLineEdit(contents, parent)
    , descriptionText(QStringLiteral("Ввод"))
{
    setKeyboardType(Keyboard::NumericKeyboard);
}

LineEditEmbedded::LineEditEmbedded(QWidget* parent)
    : LineEditEmbedded(QString(), parent)
{
}

LineEditEmbedded::~LineEditEmbedded()
{
    trace("~LineEditEmbedded()\n");
}

Keyboard* LineEditEmbedded::sharedKeyboard(Keyboard::Type type)
{
    // Shared by every line field and kept to the end of the process, never deleted.
    static Keyboard* numeric = nullptr;
    static Keyboard* fullsize = nullptr;
    switch (type) {
    case Keyboard::NumericKeyboard:
        if (!numeric)
            numeric = Keyboard::createKeyboard(type).release();
        return numeric;
    case Keyboard::FullsizeKeyboard:
        if (!fullsize)
            fullsize = Keyboard::createKeyboard(type).release();
        return fullsize;
    }
    return nullptr;
}

void LineEditEmbedded::setKeyboardType(Keyboard::Type type)
{
    this->type = type;
    keyboard = sharedKeyboard(type);
}

void LineEditEmbedded::setDescription(const QString& description)
{
    descriptionText = description;
}

void LineEditEmbedded::mousePressEvent(QMouseEvent*)
{
    // Not passed on: the field keeps neither focus nor a moved caret.
    if (QWidget* parent = parentWidget())
        parent->setFocus(Qt::OtherFocusReason);
    if (!keyboard)
        return;
    // A field that hides its text (a PIN, a password) hides it on the keyboard
    // too; the keyboards are shared, so each field sets it anew.
    const bool secret = echoMode() != QLineEdit::Normal;
    keyboard->setMasked(secret);
    // A number is typed anew; a name is edited in place.
    const QString initial = type == Keyboard::FullsizeKeyboard && !secret ? text() : QString();
    keyboard->showForEdit(this, keyboardTitle.isEmpty() ? descriptionText : keyboardTitle, initial);
}

void LineEditEmbedded::enterText(QString text)
{
    emit textEdited(text);
    emit textHasEntered(text, accessibleName());
}

/*
 * Carries a recipe description from the field to the keyboard and back. A touch hands the current
 * text to showForEdit(); a text given to enterText() goes out as a signal that the constructor
 * connects to applyText(), which asks before replacing a real description, stores the text and
 * emits descriptionChanged. The placeholder is ordinary text in the field, so a missing
 * description is recognised by comparing with it.
 */
#include "texteditembedded.h"

#include "core/trace.h"
#include "input/keyboard.h"
#include "input/messageboxes.h"

#include <QMessageBox>

#include <memory>

TextEditEmbedded::TextEditEmbedded(QWidget* parent)
    : TextEditEmbedded(QString(), parent)
{
}

TextEditEmbedded::TextEditEmbedded(const QString& text, QWidget* parent)
    : QTextEdit(text, parent)
    , keyboard(sharedKeyboard())
    , descriptionText(QStringLiteral("Ввод"))
{
    connect(this, &TextEditEmbedded::textEntered, this, &TextEditEmbedded::applyText);
}

TextEditEmbedded::~TextEditEmbedded()
{
    trace("~TextEditEmbedded()\n");
}

QString TextEditEmbedded::descriptionPlaceholder()
{
    return QStringLiteral("Описание рецепта отсутствует. Для добавления описания нажмите на это поле.");
}

Keyboard* TextEditEmbedded::sharedKeyboard()
{
    // Shared by every text field, apart from the line fields' keyboards; never deleted.
    static Keyboard* fullsize = nullptr;
    if (!fullsize)
        fullsize = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard).release();
    return fullsize;
}

void TextEditEmbedded::setDescription(const QString& description)
{
    descriptionText = description;
}

bool TextEditEmbedded::showsPlaceholder() const
{
    return toPlainText().compare(descriptionPlaceholder(), Qt::CaseInsensitive) == 0;
}

void TextEditEmbedded::mousePressEvent(QMouseEvent*)
{
    if (QWidget* parent = parentWidget())
        parent->setFocus(Qt::OtherFocusReason);
    if (!keyboard || locked)
        return;
    // The placeholder opens as an empty text, or it would be edited as if it were a description.
    keyboard->showForEdit(this, descriptionText, showsPlaceholder() ? QString() : toPlainText());
}

void TextEditEmbedded::enterText(QString text)
{
    emit textEntered(text);
}

bool TextEditEmbedded::confirmChange()
{
    // Made for the one question: a box kept by every field would cost each form
    // a hidden window.
    const std::unique_ptr<QMessageBox> box(MessageBoxes::question(this));
    return MessageBoxes::ask(box.get(), QStringLiteral("Описание рецепта"),
                             QStringLiteral("Изменить описание рецепта"));
}

void TextEditEmbedded::applyText(QString text)
{
    if (text.isEmpty())
        text = descriptionPlaceholder();
    // Cut before the comparison, so that what is compared is what would be stored: of 100005
    // UTF-16 units the last 5 go.
    text.truncate(MaxDescriptionLength);
    if (text.compare(toPlainText(), Qt::CaseInsensitive) == 0)
        return;
    // Filling in a missing description asks nothing; clearing or replacing a real one does.
    if (!showsPlaceholder() && !confirmChange())
        return;
    // Plain: the description is shown exactly as typed, markup included.
    setPlainText(text);
    // After clearing, this carries the placeholder, not an empty string.
    emit descriptionChanged(text);
}

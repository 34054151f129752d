#include "texteditembedded.h"

#include "input/keyboard.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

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
    std::fputs("~TextEditEmbedded()\n", stderr);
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
    if (!keyboard)
        return;
    keyboard->showForEdit(this, descriptionText, showsPlaceholder() ? QString() : toPlainText());
}

void TextEditEmbedded::enterText(QString text)
{
    emit textEntered(text);
}

bool TextEditEmbedded::confirmChange()
{
    QMessageBox box(this);
    box.setFont(font());
    box.setTextFormat(Qt::RichText);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Описание рецепта"));
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    box.setDefaultButton(no);
    box.setText(QStringLiteral("Изменить описание рецепта"));
    box.exec();
    return box.clickedButton() == yes;
}

void TextEditEmbedded::applyText(QString text)
{
    if (text.isEmpty())
        text = descriptionPlaceholder();
    if (text.compare(toPlainText(), Qt::CaseInsensitive) == 0)
        return;
    if (!showsPlaceholder() && !confirmChange())
        return;
    // Plain: the description is shown exactly as typed, markup included.
    setPlainText(text);
    emit descriptionChanged(text);
}

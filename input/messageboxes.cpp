/*
 * Builds message boxes and reads their answers. The builders set font, icon and buttons, some
 * through boxOf(), and finish with touchSized(). ask() fills in the texts, blocks until the box
 * closes and compares the clicked button with the one yesButton() finds, so a button's role, not
 * its text, decides the result.
 */
#include "messageboxes.h"

#include "touchsize.h"

#include <QMessageBox>
#include <QPushButton>

namespace MessageBoxes {

namespace {

const QString& yesText()
{
    static const QString text = QStringLiteral("Да");
    return text;
}

const QString& noText()
{
    static const QString text = QStringLiteral("Нет");
    return text;
}

const QString& okText()
{
    static const QString text = QStringLiteral("Ok");
    return text;
}

QMessageBox* boxOf(QWidget* parent, QMessageBox::Icon icon, Qt::TextFormat format)
{
    // The parent is dereferenced below, so it must not be null.
    auto* box = new QMessageBox(parent);
    box->setFont(parent->font());
    box->setTextFormat(format);
    box->setIcon(icon);
    return box;
}

// Sized for a gloved finger whatever the style asks.
QMessageBox* touchSized(QMessageBox* box)
{
    // Reaches only the buttons added so far, so builders call this last.
    const QList<QAbstractButton*> buttons = box->buttons();
    for (QAbstractButton* button : buttons)
        button->setMinimumSize(TouchSize::LeastButtonWidth, TouchSize::Least);
    return box;
}

} // namespace

QMessageBox* question(QWidget* parent, Qt::TextFormat format)
{
    QMessageBox* box = boxOf(parent, QMessageBox::Question, format);
    // With no RejectRole button present, Qt takes the sole NoRole button for Escape.
    box->setDefaultButton(box->addButton(noText(), QMessageBox::NoRole));
    box->addButton(yesText(), QMessageBox::YesRole);
    return touchSized(box);
}

QMessageBox* warning(QWidget* parent)
{
    QMessageBox* box = boxOf(parent, QMessageBox::Warning, Qt::RichText);
    // YesRole lets yesButton() find it, so ask() returns true for it.
    box->addButton(okText(), QMessageBox::YesRole);
    return touchSized(box);
}

QMessageBox* notice(QWidget* parent, const QString& title)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent);
    box->setFont(parent->font());
    box->setWindowModality(Qt::NonModal);
    return touchSized(box);
}

std::unique_ptr<QMessageBox> critical(const QString& title, const QString& text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, title, text);
    box->addButton(okText(), QMessageBox::AcceptRole);
    touchSized(box.get());
    return box;
}

QPushButton* yesButton(const QMessageBox* box)
{
    const QList<QAbstractButton*> buttons = box->buttons();
    for (QAbstractButton* button : buttons) {
        // A box from notice() or critical() has only an AcceptRole button, which gives null here.
        if (box->buttonRole(button) == QMessageBox::YesRole)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

bool ask(QMessageBox* box, const QString& title, const QString& text)
{
    box->setWindowTitle(title);
    box->setText(text);
    box->exec();
    const QAbstractButton* answer = box->clickedButton();
    // Without a yes button the result is false, whichever button closed the box.
    return answer && answer == yesButton(box);
}

void tell(QMessageBox* box, const QString& title, const QString& text)
{
    ask(box, title, text);
}

} // namespace MessageBoxes

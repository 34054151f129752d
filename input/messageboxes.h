#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QPushButton;
class QWidget;

// The console's message boxes, built one way wherever they are shown. The
// operator (and every test) answers them by their button texts: "Да" / "Нет"
// and "Ok".
namespace MessageBoxes {

// "Нет" (NoRole, the default, so a stray Enter changes nothing) and "Да"
// (YesRole); Question icon, the parent's font, owned by the parent. Texts that
// quote names escape them for rich text; texts with line breaks take AutoText.
QMessageBox* question(QWidget* parent, Qt::TextFormat format = Qt::RichText);

// One "Ok" (YesRole); Warning icon, rich text, the parent's font, owned by the parent.
QMessageBox* warning(QWidget* parent);

// Not modal, for news the work must not wait for: Warning icon, the title
// given, a standard Ok button, the parent's font, owned by the parent.
QMessageBox* notice(QWidget* parent, const QString& title);

// Before any window exists: Critical icon, one "Ok" (AcceptRole), no parent,
// so it takes the application's font at the time it is shown.
std::unique_ptr<QMessageBox> critical(const QString& title, const QString& text);

// The button that says yes: "Да" of a question, "Ok" of a warning.
QPushButton* yesButton(const QMessageBox* box);

// Shows the box modally with this title and text; true when its yes button
// answered it. Escape answers a question with "Нет", a warning with its "Ok".
bool ask(QMessageBox* box, const QString& title, const QString& text);
// The same for a box whose answer does not matter.
void tell(QMessageBox* box, const QString& title, const QString& text);

} // namespace MessageBoxes

#pragma once

#include <QSize>
#include <QString>

class QComboBox;
class QPushButton;
class QWidget;

// The one way a window builds the controls a finger taps: at least the given
// size, never taking the keyboard focus (there is no keyboard at the panel),
// and a button is never the dialog's default, so no Enter presses it unseen.
namespace TouchControls {

QPushButton* button(const QString& text, QSize minimum, QWidget* parent, const QString& name = QString());
QComboBox* comboBox(const QString& name, int minimumWidth, QWidget* parent);

} // namespace TouchControls

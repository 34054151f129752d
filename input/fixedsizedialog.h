#pragma once

class QDialog;
class QSize;

// What the console's dialogs share once their form is built: modal, held at
// one size, no context menu, kept on close.
namespace FixedSizeDialog {

// Held at their contents' size: a laid-out form also when the application font
// changes after construction or widgets are hidden; a form without a layout
// at the size that encloses its children now.
void settle(QDialog* dialog);
// Held at the size the form was designed for, whatever its contents ask.
void settle(QDialog* dialog, const QSize& designed);

} // namespace FixedSizeDialog

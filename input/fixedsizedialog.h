#pragma once

class QDialog;

// What the auxiliary dialogs share once their form is built: modal, held at
// their contents' size (also when the application font changes after
// construction or widgets are hidden), no context menu, kept on close.
namespace FixedSizeDialog {

void settle(QDialog* dialog);

} // namespace FixedSizeDialog

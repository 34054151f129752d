/*
 * Gives a dialog its shared window behaviour and pins its size, either to its contents or to a
 * given design size.
 */
#include "fixedsizedialog.h"

#include <QDialog>
#include <QLayout>

namespace FixedSizeDialog {

namespace {

void settleBehaviour(QDialog* dialog)
{
    dialog->setModal(true);
    dialog->setContextMenuPolicy(Qt::NoContextMenu);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
}

} // namespace

void settle(QDialog* dialog)
{
    settleBehaviour(dialog);
    dialog->adjustSize();
    if (QLayout* layout = dialog->layout()) {
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // Applies the constraint now instead of at the next layout event.
        layout->activate();
    } else {
        dialog->setFixedSize(dialog->size());
    }
}

void settle(QDialog* dialog, const QSize& designed)
{
    dialog->setFixedSize(designed);
    settleBehaviour(dialog);
}

} // namespace FixedSizeDialog

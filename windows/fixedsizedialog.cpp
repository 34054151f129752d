/*
 * Makes a dialog modal, sized by its layout and reusable after closing; the layout must exist
 * beforehand.
 */
#include "fixedsizedialog.h"

#include <QDialog>
#include <QLayout>

void FixedSizeDialog::settle(QDialog* dialog)
{
    dialog->setModal(true);
    dialog->adjustSize();
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    dialog->layout()->activate();
    dialog->setContextMenuPolicy(Qt::NoContextMenu);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
}

#include "fixedsizedialog.h"

#include <QDialog>
#include <QLayout>

namespace FixedSizeDialog {

void settle(QDialog* dialog)
{
    dialog->setModal(true);
    dialog->adjustSize();
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    dialog->layout()->activate();
    dialog->setContextMenuPolicy(Qt::NoContextMenu);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
}

} // namespace FixedSizeDialog

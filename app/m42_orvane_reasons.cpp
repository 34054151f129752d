// Why a change is made: asked of the operator for its audit row.
#include "app/m42_orvane.h"

#include "windows/reasondialog.h"

std::optional<QString> M42_Orvane::reason(AuditAction, const QString& what)
{
    ReasonDialog dialog(this);
    dialog.setObjectName(QStringLiteral("reasonDialog"));
    dialog.prepare(what);
    centreOnWindow(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.reason();
}

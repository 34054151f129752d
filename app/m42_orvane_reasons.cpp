// Why a change is made: asked of the operator for its audit row.
#include "app/m42_orvane.h"

std::optional<QString> M42_Orvane::reason(AuditAction, const QString&)
{
    return QString();
}

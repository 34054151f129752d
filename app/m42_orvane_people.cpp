// The people at the panel: the gate of audited actions and the permission
// the line's core asks for.
#include "app/m42_orvane.h"

#include "db/role.h"
#include "line/signinsession.h"

bool M42_Orvane::mayDo(AuditAction action)
{
    people->touch();
    return people->permits(action) || permit(action);
}

bool M42_Orvane::permit(AuditAction action)
{
    refusal(QStringLiteral("Для действия «%1» нужна роль «%2».")
                .arg(AuditActions::title(action), Roles::title(AuditActions::neededRole(action))));
    return false;
}

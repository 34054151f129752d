#pragma once

#include "db/auditaction.h"
#include "db/auditentry.h"

#include <QString>

#include <functional>
#include <optional>

// A change a dialog is about to make, as its audit row will name it.
struct AuditedChange
{
    AuditAction action;
    QString object;
    QString field;
    QString oldValue;
    QString newValue;
};

// Asked by a dialog before an audited change outside data.db: the role, the
// reason and the row. False: the change is not to be made (the gate has told
// the operator why, or the operator cancelled).
using AuditGate = std::function<bool(const AuditedChange& change)>;

// The same for a change in data.db: the row to write in the change's own
// transaction; none when the change is not to be made.
using AuditRowGate = std::function<std::optional<AuditEntry>(const AuditedChange& change)>;

#pragma once

#include "core/consolesettings.h"
#include "db/auditaction.h"

#include <QList>
#include <QString>

#include <optional>

class BatchRecord;
class SignInSession;

// The values of the console's settings file whose every change is in the audit
// trail: port and speed, the pace, the plant, the copies, the records and the
// dose correction. A
// change is recorded before the file is written (the row is durable once the
// record queue takes it), and at the start any value the file holds that is not
// the trail's last one (a hand edit, a kill between the row and the write) is
// recorded as changed outside the console: nothing changes unseen.
class AuditedSettings
{
public:
    // The object every settings row names.
    static const char* const Object;

    struct Setting
    {
        const char* key;      // "group/key" in the file; the row's field
        AuditAction action;
    };
    // Every audited value. The MQTT password is not among them: a secret is
    // never in a row.
    static const QList<Setting>& all();
    // The setting of a key, when it is audited.
    static std::optional<Setting> find(const QString& key);

    enum class Outcome {
        Changed,
        Unchanged,   // the file holds the value already: no row
        FileRefused, // the row is written, the file not (traced): the next start records what it holds
        Failed       // data.db refused the row: the file is as it was
    };

    AuditedSettings(SignInSession& people, BatchRecord& record, const QString& file = ConsoleSettings::fileName());

    QString value(const QString& key) const;
    // The row naming the signed-in user, then the file.
    Outcome change(const QString& key, const QString& value, const QString& reason);
    // The value of the trail's last row on that key; none when never recorded.
    std::optional<QString> lastRecorded(const QString& key) const;
    // At the start: one "changed outside" row for each value that differs from
    // the trail's (a value never recorded counts from empty). Returns how many.
    int reconcile();

private:
    bool writeRow(AuditAction action, const QString& key, const QString& oldValue, const QString& newValue,
                  const QString& reason);

    SignInSession& people;
    BatchRecord& record;
    ConsoleSettings settings;
};

/*
 * Changes settings and keeps an audit trail for a fixed list of them. A change writes its row
 * first and the settings file second, while reconcile works backwards, comparing the file with
 * each listed key's newest row and recording what differs. Both go through writeRow, and both
 * queries take the highest seq as the newest row.
 */
#include "line/auditedsettings.h"

#include "core/trace.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"

#include <QHash>

namespace {

constexpr char LastRecorded[] =
    "SELECT newValue FROM auditTrail WHERE object = ?1 AND field = ?2 ORDER BY seq DESC LIMIT 1";
// Every field's last row in one pass over the trail: the start reads them all.
constexpr char AllLastRecorded[] =
    "SELECT field, newValue FROM auditTrail WHERE seq IN "
    "(SELECT max(seq) FROM auditTrail WHERE object = ?1 GROUP BY field)";

} // namespace

// Stored in each row written here and matched by both queries. With another string the earlier
// rows would no longer be found, and reconcile would record every non-empty listed setting again.
const char* const AuditedSettings::Object = "m42console.ini";

const QList<AuditedSettings::Setting>& AuditedSettings::all()
{
    static const QList<Setting> settings = {
        {"line/port", AuditAction::PortSettings},       {"line/rate", AuditAction::PortSettings},
        {"line/pace", AuditAction::PaceSettings},       {"mqtt/host", AuditAction::PlantSettings},
        {"mqtt/port", AuditAction::PlantSettings},      {"mqtt/site", AuditAction::PlantSettings},
        {"mqtt/line", AuditAction::PlantSettings},      {"mqtt/user", AuditAction::PlantSettings},
        {"mqtt/cafile", AuditAction::PlantSettings},    {"backup/dir", AuditAction::BackupSettings},
        {"backup/maxMB", AuditAction::BackupSettings},  {"records/line", AuditAction::RecordSettings},
        {"records/lots", AuditAction::RecordSettings},
        // What is dosed: the correction learnt per doser and product.
        {"dosing/correction", AuditAction::DosingSettings}, {"dosing/gain", AuditAction::DosingSettings},
        {"dosing/window", AuditAction::DosingSettings},     {"dosing/deadBand", AuditAction::DosingSettings},
        {"dosing/largestStepPercent", AuditAction::DosingSettings},
    };
    return settings;
}

std::optional<AuditedSettings::Setting> AuditedSettings::find(const QString& key)
{
    for (const Setting& s : all()) {
        if (key == QLatin1String(s.key))
            return s;
    }
    return std::nullopt;
}

AuditedSettings::AuditedSettings(SignInSession& people, BatchRecord& record, const QString& file)
    : people(people)
    , record(record)
    , settings(file)
{
}

QString AuditedSettings::value(const QString& key) const
{
    return settings.text(key);
}

AuditedSettings::Outcome AuditedSettings::change(const QString& key, const QString& value, const QString& reason)
{
    const std::optional<Setting> setting = find(key);
    const QString old = this->value(key);
    if (old == value)
        return Outcome::Unchanged;
    // If the row fails, the file stays as it was. A key outside the list skips this step and is
    // stored without a row.
    if (setting && !writeRow(setting->action, key, old, value, reason))
        return Outcome::Failed;
    // A refusal here leaves the row behind: with 5 to 7 recorded and the file still giving 5, the
    // next reconcile adds a row from 7 to 5.
    return settings.remember(key, value) ? Outcome::Changed : Outcome::FileRefused;
}

std::optional<QString> AuditedSettings::lastRecorded(const QString& key) const
{
    const BatchRecord::Rows rows = record.read(LastRecorded, {QString::fromLatin1(Object), key});
    // No row and a failed read look the same to the caller; a recorded empty value comes back as
    // an empty string instead.
    if (!rows.done() || rows.rows == 0)
        return std::nullopt;
    return rows.cell(0, 0);
}

int AuditedSettings::reconcile()
{
    const BatchRecord::Rows rows = record.read(AllLastRecorded, {QString::fromLatin1(Object)});
    QHash<QString, QString> last;
    for (int r = 0; r < rows.rows; ++r)
        last.insert(rows.cell(r, 0), rows.cell(r, 1));
    int written = 0;
    for (const Setting& s : all()) {
        const QString key = QLatin1String(s.key);
        const QString now = value(key);
        // A key with no row gives a null string, which QString compares equal to an empty one, so
        // an empty setting never recorded adds no row.
        const QString recorded = last.value(key);
        if (now == recorded)
            continue;
        trace(QStringLiteral("%1 in %2 was changed outside the console\n").arg(key, settings.file()));
        if (writeRow(AuditAction::SettingOutside, key, recorded, now, QString()))
            ++written;
    }
    return written;
}

bool AuditedSettings::writeRow(AuditAction action, const QString& key, const QString& oldValue,
                               const QString& newValue, const QString& reason)
{
    AuditEntry row = people.entry(action, QString::fromLatin1(Object), key, oldValue, newValue, reason);
    const RecordQueue::Outcome outcome = record.audit(row);
    // An authorisation ends after one row, even a failed one; rows from reconcile leave it
    // untouched.
    if (action != AuditAction::SettingOutside)
        people.endAuthorisation();
    return outcome != RecordQueue::Outcome::Failed;
}

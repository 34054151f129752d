/*
 * Turns a role into its title or key, and a key or stored number back into a role, by scanning one
 * table.
 */
#include "db/role.h"

namespace {

constexpr int ShortPin = 4;
constexpr int LongPin = 6;

struct RoleName
{
    Role role;
    const char* key;
    const char* title;
};

// A role without a row here would get empty names, and its key and number would be refused as
// unknown.
const RoleName Names[] = {
    {Role::Operator, "operator", "Оператор"},
    {Role::Technologist, "technologist", "Технолог"},
    {Role::Supervisor, "supervisor", "Мастер"},
    {Role::Administrator, "admin", "Администратор"},
};

} // namespace

namespace Roles {

QString title(Role role)
{
    for (const RoleName& name : Names) {
        if (name.role == role)
            return QString::fromUtf8(name.title);
    }
    return QString();
}

QString key(Role role)
{
    for (const RoleName& name : Names) {
        if (name.role == role)
            return QString::fromLatin1(name.key);
    }
    return QString();
}

std::optional<Role> fromKey(const QString& key)
{
    for (const RoleName& name : Names) {
        if (key == QLatin1String(name.key))
            return name.role;
    }
    return std::nullopt;
}

std::optional<Role> fromNumber(qint64 number)
{
    for (const RoleName& name : Names) {
        if (number == qint64(name.role))
            return name.role;
    }
    return std::nullopt;
}

int shortestPin(Role role)
{
    // Relies on the order of the enum's numbers: Technologist (2) is below Supervisor (3) and gets
    // 4, Administrator (4) is above it and gets 6.
    return role >= Role::Supervisor ? LongPin : ShortPin;
}

} // namespace Roles

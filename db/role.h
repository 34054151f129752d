#pragma once

#include <QString>

#include <optional>

// Who may do what at the panel, from least to most: each role may do what the
// one below it may, and more. The numbers are stored in data.db: never renumber.
enum class Role { Operator = 1, Technologist = 2, Supervisor = 3, Administrator = 4 };

namespace Roles {

// The role's name for people: "Оператор", "Технолог", "Мастер", "Администратор".
QString title(Role role);
// The command line's name: operator, technologist, supervisor, admin.
QString key(Role role);
std::optional<Role> fromKey(const QString& key);
// As stored; nullopt for a number no role has.
std::optional<Role> fromNumber(qint64 number);
// Mastery and the administration are trusted with more: longer PINs.
int shortestPin(Role role);

} // namespace Roles

#pragma once

#include <QString>

// Why a write to data.db failed, in words an operator can act on. One helper
// for every window that writes, so the same fault reads the same everywhere.
namespace FailureText {

// The reason for an SQLite result code (primary or extended) as a short
// lower-case phrase, to be placed after a colon in a sentence.
QString reason(int sqliteCode);

} // namespace FailureText

#pragma once

#include <QString>

// A file that must survive a power cut whole: synced, then put in place by one
// rename, and the rename itself synced through its directory.
namespace FileSync {

// fsync of the file's data.
bool syncFile(const QString& path);
// fsync of the directory that holds path, so that a new name in it lasts.
bool syncDirectoryOf(const QString& path);
// Syncs from, renames it over to and syncs the directory: to is then either
// its old self or the whole of from, never a mix.
bool replace(const QString& from, const QString& to);

} // namespace FileSync

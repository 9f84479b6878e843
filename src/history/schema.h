// The history file's tables and their migrations. The file's
// `user_version` is the number of migrations applied; opening a file runs
// the ones it lacks, each in a transaction of its own. Private to the
// history component.
#pragma once

#include "base/error.h"
#include "history/sqlite.h"

namespace zarvo::history {

// The schema version this program writes.
inline constexpr int kSchemaVersion = 2;

// The file's schema is newer than this program knows (a later zarvo wrote
// it): it is left alone.
inline const ErrorKind ErrNewerSchema{"history file written by a newer zarvo"};

// Brings the file to version `target` (at most kSchemaVersion): applies the
// missing migrations in order. Errors: ErrNewerSchema, SQLite's.
Status migrate(const Db& db, int target = kSchemaVersion);

}  // namespace zarvo::history

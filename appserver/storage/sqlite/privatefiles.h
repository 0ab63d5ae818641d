#pragma once
// A SQLite database is one file and its -wal and -shm files beside it: they,
// and the folders made for them, are for their owner only.

#include <QString>

namespace tavrel {

// A database file that does not exist yet is created here, for its owner only,
// before SQLite opens it: an empty file is an empty database, and SQLite gives
// the -wal and -shm files beside it the database file's mode. Created with the
// mode at once, so the file is never readable by others, not even for a moment;
// an existing file is left as it is (NewOnly), also when another connection
// created it just now.
void CreatePrivateFile(const QString& path);

// Creates "folder" and the folders above it that are missing, each for its
// owner only: the database inside is no one else's to read. Folders that exist
// are left as their owner made them. False when "folder" is not there after.
bool MakePrivatePath(const QString& folder);

}  // namespace tavrel

#pragma once
// Reading an SQLite file behind the program's back, as an older or a newer
// program would find it.

#include <sqlite3.h>

#include <string>

// The file's PRAGMA user_version (the layout the program wrote), or -1 when
// the file cannot be read.
inline int SqliteUserVersion(const std::string& path) {
    sqlite3* db = nullptr;
    int version = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            version = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return version;
}

/*
 * Wraps one prepared statement: the constructor prepares it, the bind methods and Step or Run
 * drive it, and the destructor finalises it. Step leaves the statement where it stopped, so a
 * caller reading rows resets it itself.
 */
#include "base/sqlite_statement.h"

#include <sqlite3.h>

namespace quillmere::base {

CSqliteStatement::CSqliteStatement(sqlite3* db, std::string_view sql) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    // On failure the handle is finalised and set to null, so Prepared() reports false and the
    // destructor has nothing left to release.
    if (rc_ != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

CSqliteStatement::~CSqliteStatement() { sqlite3_finalize(stmt_); }

void CSqliteStatement::Text(int index, std::string_view text) { BindText(stmt_, index, text); }

void CSqliteStatement::Blob(int index, std::string_view bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

void CSqliteStatement::Int(int index, long long value) { sqlite3_bind_int64(stmt_, index, value); }

int CSqliteStatement::Step() { return sqlite3_step(stmt_); }

bool CSqliteStatement::Run() {
    const int rc = sqlite3_step(stmt_);
    // The statement is reset and its bindings cleared even when the step failed, so the next Run
    // starts fresh. A statement that yields a row also returns false.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE;
}

long long CSqliteStatement::ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

int CSqliteStatement::BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string CSqliteStatement::ColumnBytes(sqlite3_stmt* statement, int column) {
    // The blob is fetched before its size is asked for. A NULL or empty column gives an empty
    // string.
    const void* data = sqlite3_column_blob(statement, column);
    const int n = sqlite3_column_bytes(statement, column);
    return data && n > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(n))
                         : std::string();
}

}  // namespace quillmere::base

#pragma once
// One prepared SQLite statement, finalised on every way out: the one wrapper
// the program's SQLite files (the deletion journal, the learned store) use.
//
// Texts and blobs are bound as copies (SQLITE_TRANSIENT), so the caller's
// strings may go before the statement runs. Bytes read back keep embedded
// NULs and need no terminator.

#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quillmere::base {

class CSqliteStatement {
public:
    CSqliteStatement(sqlite3* db, std::string_view sql);
    ~CSqliteStatement();
    CSqliteStatement(const CSqliteStatement&) = delete;
    CSqliteStatement& operator=(const CSqliteStatement&) = delete;

    bool Prepared() const { return rc_ == 0 && stmt_; }
    // The result code of preparing it (SQLITE_OK when it was).
    int PrepareCode() const { return rc_; }
    sqlite3_stmt* get() const { return stmt_; }
    sqlite3_stmt* operator*() const { return stmt_; }

    void Text(int index, std::string_view text);
    void Blob(int index, std::string_view bytes);
    void Int(int index, long long value);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step();
    // Runs a statement that returns no rows and makes it ready for new
    // values; true when it ran to its end.
    bool Run();
    std::string ColumnBytes(int column) const { return ColumnBytes(stmt_, column); }
    long long ColumnInt(int column) const;

    // The same, for a statement the caller holds.
    static int BindText(sqlite3_stmt* statement, int index, std::string_view text);
    static std::string ColumnBytes(sqlite3_stmt* statement, int column);

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = 1;   // SQLITE_ERROR until prepared
};

}  // namespace quillmere::base

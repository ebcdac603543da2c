/*
 * Keeps a SQLite file recording messages deleted from or moved on mail accounts, with their
 * details and optionally a compressed whole copy, and answers searches over it.
 * CDeletionJournal::Open places the file, sets a damaged one aside and starts a new one, and
 * brings an older schema up to the current version; the other methods work through the connection
 * it leaves in db_. An entry is either recorded as already deleted, or recorded as pending first
 * and later confirmed as deleted or moved, dropped, or settled against a server's list of UIDs.
 * CJournalBatch holds one write transaction for a run of pending entries and their copies, stored
 * as compressed numbered chunks, until Commit or its destruction. Opening, and recording or
 * confirming deletions, end with Tidy, which removes old entries and old copies according to the
 * stored retention and size settings.
 */
#include "journal/deletion_journal.h"

#include <sqlite3.h>
#include <zstd.h>

#include "base/file_io.h"
#include "base/sqlite_statement.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include "journal/layer.h"

namespace quillmere::journal {

namespace {

// Extended result codes are switched on for each connection opened here, so a code carries detail
// in its upper bits; masking with 0xff keeps the primary code, so every variant of SQLITE_CORRUPT
// or SQLITE_NOTADB counts as damage and makes Open set the file aside instead of just failing.
bool IsDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Case folding for the search: UTF-8 decoded and lowered through the C.UTF-8
// locale (so "É" finds "é"); bytes that are not UTF-8 stay themselves,
// mapped where no character lives, and only equal bytes match them.
locale_t FoldLocale() {
    // The static is made once, on the first search, and kept for the life of the process; when the
    // C.UTF-8 locale cannot be made, newlocale gives null and Folded falls back to lowering ASCII
    // letters only.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Returns one char32_t per decoded character or per undecodable byte, so haystack and needle
// compare position by position; for example the bytes C3 89 decode to 0xC9 and fold to 0xE9. Null
// or empty input gives an empty string.
std::u32string Folded(const unsigned char* s, int n) {
    std::u32string out;
    if (!s || n <= 0) return out;
    out.reserve(static_cast<std::size_t>(n));
    const locale_t locale = FoldLocale();
    // i advances by the length of each accepted sequence, or by one byte for a rejected one, so no
    // byte is skipped or read twice.
    for (int i = 0; i < n;) {
        const unsigned char c = s[i];
        char32_t cp = 0;
        int len = 0;
        // The lead byte fixes the sequence length and its payload bits; 0x80 to 0xC1 and 0xF5 to
        // 0xFF leave len at 0, which marks the byte as undecodable below.
        if (c < 0x80) cp = c, len = 1;
        else if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, len = 2;
        else if (c >= 0xE0 && c <= 0xEF) cp = c & 0x0F, len = 3;
        else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, len = 4;
        // A sequence that runs past n, or has a continuation byte not of the form 10xxxxxx, is
        // rejected: with E2 41, the E2 stands alone and 41 is read next as its own character.
        bool valid = len > 0 && i + len <= n;
        for (int k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The least table holds the smallest code point each length may encode, so E0 80 80, which
        // decodes to 0, is rejected as overlong; surrogates and values past 0x10FFFF are rejected
        // too.
        if (valid && len > 1) {
            const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
        }
        // 0x110000 plus the byte lies beyond every Unicode code point, so a stray byte such as
        // 0xFF, kept as 0x1100FF, can match only the same stray byte and never a decoded
        // character.
        if (!valid) {
            out += static_cast<char32_t>(0x110000 + c);
            ++i;
            continue;
        }
        // Lowered through the locale when there is one; without it only A to Z are lowered, so "É"
        // then does not find "é".
        if (locale)
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
        else if (cp >= 'A' && cp <= 'Z')
            cp += 'a' - 'A';
        out += cp;
        i += len;
    }
    return out;
}

// SQL: qm_contains(haystack, needle), true when the folded needle is in the
// folded haystack.
void ContainsFolded(sqlite3_context* context, int, sqlite3_value** args) {
    // Reading the arguments as blobs hands over their bytes without a text conversion; a SQL NULL
    // gives a null pointer and zero length, which Folded turns into an empty string.
    const auto* hay = static_cast<const unsigned char*>(sqlite3_value_blob(args[0]));
    const int hayLen = sqlite3_value_bytes(args[0]);
    const auto* needle = static_cast<const unsigned char*>(sqlite3_value_blob(args[1]));
    const int needleLen = sqlite3_value_bytes(args[1]);
    const std::u32string h = Folded(hay, hayLen);
    const std::u32string n = Folded(needle, needleLen);
    // Searching for an empty string finds it at position 0, so an empty or NULL needle matches
    // every row.
    sqlite3_result_int(context, h.find(n) != std::u32string::npos ? 1 : 0);
}

// Counts days from the Unix epoch, treating March as the first month so a leap day falls at the
// end of the shifted year, and splitting years into 400-year eras of 146097 days. Trace of year
// 1970, month 1, day 1: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 +
// 135080 − 719468 gives 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Subtracting 399 before dividing rounds down for negative years, so yoe always lies in 0 to
    // 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly count decimal digits starting at pos; a range past the end of s or any non-digit
// gives false, and value may then hold a partial number, so callers use it only after true.
bool Digits(const std::string& s, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Cuts text to its first 60 bytes for a message, showing each control byte or DEL as '?', and
// marks the cut with "...": a 100-byte subject becomes 60 bytes plus "...".
std::string Shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 60)) out += c < 0x20 || c == 0x7F ? '?' : char(c);
    return text.size() > 60 ? out + "..." : out;
}

// These words are what the copy column holds; CopyState maps them back, and the switch falls
// through to "none" for None.
const char* CopyWord(EJournalCopy copy) {
    switch (copy) {
    case EJournalCopy::Whole: return "whole";
    case EJournalCopy::TooLarge: return "too_large";
    case EJournalCopy::Dropped: return "dropped";
    case EJournalCopy::None: break;
    }
    return "none";
}

// Any word not listed, including "none" and an empty one, reads as None, which ReadCopy reports as
// an entry with no whole copy.
EJournalCopy CopyState(const std::string& word) {
    if (word == "whole") return EJournalCopy::Whole;
    if (word == "too_large") return EJournalCopy::TooLarge;
    if (word == "dropped") return EJournalCopy::Dropped;
    return EJournalCopy::None;
}

// The eighteen placeholders follow the column list one to one, and BindEntry binds them by these
// numbers, so a column added here needs its bind there as well.
const char* const kInsertEntrySql =
    "INSERT INTO deletion(deleted_at, deleted_at_text, account, uid, sender, subject,"
    " message_date, status, reasoning, stored_text, state, folder, uid_validity,"
    " account_id, message_id, moved_to, moved_uid, moved_uid_validity)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

// The columns Query reads, in the order ReadEntry takes them; `text` is
// "stored_text" or "NULL".
std::string EntryColumns(const char* text) {
    // Columns 10 and 13 are comparisons, so they come back as 1 or 0 and ReadEntry turns them into
    // pending and moved; the list has 22 columns, numbered 0 to 21 in ReadEntry's order. Passing
    // "NULL" spares reading the stored-text blob.
    return std::string("id, deleted_at, account, uid, sender, subject, message_date, status, reasoning, ") +
           text +
           ", state = 'pending', copy, copy_size, state = 'moved', folder, uid_validity,"
           " account_id, message_id, moved_to, moved_uid, moved_uid_validity, put_back_at";
}

// Only a 32-bit value was ever written; anything else reads as none.
std::uint32_t Column32(sqlite3_stmt* st, int column) {
    // Values from 1 to 0xFFFFFFFF pass as they are; 0, negatives and anything from 4294967296 up
    // read as 0.
    const sqlite3_int64 v = sqlite3_column_int64(st, column);
    return v > 0 && v <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(v) : 0;
}

// deleted_at and deleted_at_text both come from at, so the two columns agree; the stored text is
// bound as a blob with SQLITE_TRANSIENT, which has SQLite copy the bytes during the call, and the
// 32-bit UIDs are widened to 64 bits.
void BindEntry(sqlite3_stmt* st, const SJournalEntry& e, std::int64_t at, const char* state) {
    sqlite3_bind_int64(st, 1, at);
    CSqliteStatement::BindText(st, 2, CDeletionJournal::TimeText(at));
    CSqliteStatement::BindText(st, 3, e.account);
    CSqliteStatement::BindText(st, 4, e.uid);
    CSqliteStatement::BindText(st, 5, e.from);
    CSqliteStatement::BindText(st, 6, e.subject);
    CSqliteStatement::BindText(st, 7, e.date);
    CSqliteStatement::BindText(st, 8, e.status);
    CSqliteStatement::BindText(st, 9, e.reasoning);
    sqlite3_bind_blob64(st, 10, e.storedText.data(), e.storedText.size(), SQLITE_TRANSIENT);
    CSqliteStatement::BindText(st, 11, state);
    CSqliteStatement::BindText(st, 12, e.folder);
    sqlite3_bind_int64(st, 13, static_cast<sqlite3_int64>(e.uidValidity));
    CSqliteStatement::BindText(st, 14, e.accountId);
    CSqliteStatement::BindText(st, 15, e.messageId);
    CSqliteStatement::BindText(st, 16, e.movedTo);
    sqlite3_bind_int64(st, 17, static_cast<sqlite3_int64>(e.movedUid));
    sqlite3_bind_int64(st, 18, static_cast<sqlite3_int64>(e.movedUidValidity));
}

// Each index must match EntryColumns' order; the copy word goes through CopyState and the UID
// columns through Column32.
SJournalEntry ReadEntry(sqlite3_stmt* st) {
    SJournalEntry e;
    e.id = sqlite3_column_int64(st, 0);
    e.deletedAt = sqlite3_column_int64(st, 1);
    e.account = CSqliteStatement::ColumnBytes(st, 2);
    e.uid = CSqliteStatement::ColumnBytes(st, 3);
    e.from = CSqliteStatement::ColumnBytes(st, 4);
    e.subject = CSqliteStatement::ColumnBytes(st, 5);
    e.date = CSqliteStatement::ColumnBytes(st, 6);
    e.status = CSqliteStatement::ColumnBytes(st, 7);
    e.reasoning = CSqliteStatement::ColumnBytes(st, 8);
    e.storedText = CSqliteStatement::ColumnBytes(st, 9);
    e.pending = sqlite3_column_int(st, 10) != 0;
    e.copy = CopyState(CSqliteStatement::ColumnBytes(st, 11));
    e.copyBytes = sqlite3_column_int64(st, 12);
    e.moved = sqlite3_column_int(st, 13) != 0;
    e.folder = CSqliteStatement::ColumnBytes(st, 14);
    e.uidValidity = Column32(st, 15);
    e.accountId = CSqliteStatement::ColumnBytes(st, 16);
    e.messageId = CSqliteStatement::ColumnBytes(st, 17);
    e.movedTo = CSqliteStatement::ColumnBytes(st, 18);
    e.movedUid = Column32(st, 19);
    e.movedUidValidity = Column32(st, 20);
    e.putBackAt = sqlite3_column_int64(st, 21);
    return e;
}

}  // namespace

// The default clock is the wall clock in Unix seconds; timestamps, purge cutoffs and the set-aside
// name all read clock_, so SetClock changes them all together.
CDeletionJournal::CDeletionJournal() : clock_([] { return static_cast<std::int64_t>(::time(nullptr)); }) {}

CDeletionJournal::~CDeletionJournal() { Close(); }

// db_ goes back to null, so a second Close or the destructor after Close does nothing, and methods
// that test db_ see the journal as closed.
void CDeletionJournal::Close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// An empty function is ignored, so clock_ stays callable.
void CDeletionJournal::SetClock(std::function<std::int64_t()> clock) {
    if (clock) clock_ = std::move(clock);
}

// Runs one or more statements separated by semicolons; on failure the error is SQLite's message
// when it gave one, else the text for the code, and the message is freed either way.
bool CDeletionJournal::Exec(const char* sql, std::string* error) const {
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error) *error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

// A connection already open is closed first, and notice_ is cleared so that only a set-aside done
// by this call is reported.
bool CDeletionJournal::Open(const std::string& folder, std::string* error) {
    Close();
    notice_.clear();
    // The file name is joined to folder, with a slash added only when folder lacks one: "data" and
    // "data/" both give "data/" followed by kFileName, and an empty folder gives the name alone,
    // relative to the working directory.
    path_ = folder.empty() ? kFileName
                           : (folder.back() == '/' ? folder : folder + "/") + kFileName;
    std::string why;
    EOpen state = OpenFile(why);
    // A damaged file is set aside and a fresh one opened just once; damage found on that second
    // try is reported with its own wording, not set aside again.
    if (state == EOpen::Damaged) {
        // why is about to be reused for KeepAside's error, so the damage text is kept here first.
        const std::string damage = why;
        if (!KeepAside(why)) {
            if (error)
                *error = "The deletion journal " + path_ + " is damaged (" + damage +
                         ") and could not be set aside: " + why;
            return false;
        }
        state = OpenFile(why);
        if (state == EOpen::Damaged) why = "a new journal is damaged as well: " + why;
    }
    // Failed, or a second Damaged, ends the open with OpenFile's text as it stands, since OpenFile
    // already names the file where needed.
    if (state != EOpen::Ok) {
        if (error) *error = why;
        return false;
    }
    // Not purging is no reason not to journal; the next open tries again.
    Tidy();
    return true;
}

CDeletionJournal::EOpen CDeletionJournal::OpenFile(std::string& error) {
    // Created owner-only before SQLite sees it (SQLite would create it with
    // the umask's mode); an existing file is tightened. SQLite gives its
    // rollback journal the database file's mode.
    // A named pipe or a device is refused, never waited on.
    if (!PrepareStoreFile(path_, error)) return EOpen::Failed;

    // Opened without SQLITE_OPEN_CREATE, so SQLite works on the file PrepareStoreFile left in
    // place; when opening fails SQLite may still hand back a handle, whose message is more
    // specific than the code's text, and Close then releases it.
    if (const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        rc != SQLITE_OK) {
        error = "Cannot open the deletion journal " + path_ + ": " +
                (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        Close();
        return EOpen::Failed;
    }
    // Extended codes feed IsDamage; the busy timeout lets a statement wait up to 5000 ms for
    // another connection's lock before failing; qm_contains has to be registered on each
    // connection for Query's text search to prepare.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_create_function_v2(db_, "qm_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               ContainsFolded, nullptr, nullptr, nullptr);

    // Sorts a failure into Damaged or Failed by its code and closes the connection either way;
    // Damaged text is left bare because Open wraps it with the path and what was done with the
    // file.
    auto fail = [&](int rc, const std::string& what) {
        const EOpen state = IsDamage(rc) ? EOpen::Damaged : EOpen::Failed;
        error = state == EOpen::Damaged ? what
                                        : "Cannot open the deletion journal " + path_ + ": " + what;
        Close();
        return state;
    };

    // The first statement reads the file's header: a file that is no
    // database fails here.
    int version = 0;
    {
        // user_version is 0 for a file just made, which then takes every schema step below.
        CSqliteStatement s(db_, "PRAGMA user_version");
        if (!s.Prepared()) return fail(s.PrepareCode(), sqlite3_errmsg(db_));
        const int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) return fail(rc, sqlite3_errmsg(db_));
        version = sqlite3_column_int(s.get(), 0);
    }
    {
        // With an argument of 1 the check stops at the first problem, so its one row is "ok" or
        // the first fault found; any other text is passed on as SQLITE_CORRUPT so Open sets the
        // file aside.
        CSqliteStatement s(db_, "PRAGMA quick_check(1)");
        if (!s.Prepared()) return fail(s.PrepareCode(), sqlite3_errmsg(db_));
        const int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) return fail(rc, sqlite3_errmsg(db_));
        const std::string verdict = CSqliteStatement::ColumnBytes(s.get(), 0);
        if (verdict != "ok") return fail(SQLITE_CORRUPT, "integrity check: " + Shown(verdict));
    }
    // A newer schema is Failed, not Damaged, so the file is neither set aside nor altered.
    if (version > kSchemaVersion) {
        error = "The deletion journal " + path_ + " was written by a newer version of the program "
                "(schema " + std::to_string(version) + "); it is left as it is.";
        Close();
        return EOpen::Failed;
    }
    std::string why;
    // DELETE journal mode with FULL sync makes each commit reach the disk before it returns, and
    // secure_delete overwrites freed content, so rows removed later do not stay readable in free
    // pages.
    if (!Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;", &why))
        return fail(sqlite3_extended_errcode(db_), why);
    // A new file shrinks as rows go from the start: the setting takes
    // effect only before its first table is made (an older file gets it
    // below, with one VACUUM).
    if (version < 1 && !Exec("PRAGMA auto_vacuum=INCREMENTAL", &why))
        return fail(sqlite3_extended_errcode(db_), why);
    // Steps are cumulative: a version-2 file, for example, skips the first two blocks and runs
    // those for 3, 4 and 5. Each ALTER gives existing rows a default matching their old meaning,
    // and the user_version write sits in the same transaction, so a failed upgrade leaves tables
    // and version as they were.
    if (version < kSchemaVersion) {
        // Each version's step, in one transaction: a journal of any earlier
        // version is brought up to date in place and keeps every entry.
        std::string schema = "BEGIN IMMEDIATE;";
        if (version < 1)
            schema +=
                "CREATE TABLE IF NOT EXISTS deletion("
                " id INTEGER PRIMARY KEY,"
                " deleted_at INTEGER NOT NULL,"       // Unix seconds, UTC
                " deleted_at_text TEXT NOT NULL,"     // the same, ISO 8601, for people with sqlite3
                " account TEXT NOT NULL,"
                " uid TEXT NOT NULL,"
                " sender TEXT NOT NULL,"
                " subject TEXT NOT NULL,"
                " message_date TEXT NOT NULL,"
                " status TEXT NOT NULL,"
                " reasoning TEXT NOT NULL,"
                " stored_text BLOB NOT NULL);"
                "CREATE INDEX IF NOT EXISTS deletion_by_time ON deletion(deleted_at);"
                "CREATE INDEX IF NOT EXISTS deletion_by_account ON deletion(account, deleted_at);"
                "CREATE TABLE IF NOT EXISTS setting(name TEXT PRIMARY KEY, value TEXT NOT NULL);";
        if (version < 2)
            // Version 2 writes an entry before its DELE goes out: "pending"
            // until the server's answer to QUIT (or the account's next
            // check) says the message is gone. Everything an older journal
            // holds was confirmed.
            schema +=
                "ALTER TABLE deletion ADD COLUMN state TEXT NOT NULL DEFAULT 'deleted';"
                "CREATE INDEX IF NOT EXISTS deletion_pending ON deletion(account, state);";
        if (version < 3)
            // Version 3 keeps whole copies of the messages, compressed, in
            // numbered chunks; an entry's chunks go with it. Entries of an
            // older journal have no copy.
            schema +=
                "ALTER TABLE deletion ADD COLUMN copy TEXT NOT NULL DEFAULT 'none';"
                "ALTER TABLE deletion ADD COLUMN copy_size INTEGER NOT NULL DEFAULT 0;"
                "ALTER TABLE deletion ADD COLUMN copy_stored INTEGER NOT NULL DEFAULT 0;"
                "CREATE TABLE IF NOT EXISTS copy_chunk("
                " entry INTEGER NOT NULL,"
                " chunk INTEGER NOT NULL,"
                " data BLOB NOT NULL);"
                "CREATE UNIQUE INDEX IF NOT EXISTS copy_chunk_by_entry ON copy_chunk(entry, chunk);"
                "CREATE TRIGGER IF NOT EXISTS deletion_takes_its_copy AFTER DELETE ON deletion"
                " BEGIN DELETE FROM copy_chunk WHERE entry = old.id; END;";
        if (version < 4)
            // Version 4 keeps where an IMAP message was: its folder and the
            // folder's UIDVALIDITY. Entries of an older journal have neither.
            schema +=
                "ALTER TABLE deletion ADD COLUMN folder TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE deletion ADD COLUMN uid_validity INTEGER NOT NULL DEFAULT 0;";
        if (version < 5)
            // Version 5 names an entry's account by its id (kept through a
            // rename) and keeps the message's Message-ID, so that a pending
            // entry is settled by identity, not by a name and a UID that a
            // rebuilt folder may give another message; where a moved message
            // went (its junk folder and its UID there), and when an entry was
            // put back. Entries of an older journal have none of these and
            // are still found by their account's name.
            schema +=
                "ALTER TABLE deletion ADD COLUMN account_id TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE deletion ADD COLUMN message_id TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE deletion ADD COLUMN moved_to TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE deletion ADD COLUMN moved_uid INTEGER NOT NULL DEFAULT 0;"
                "ALTER TABLE deletion ADD COLUMN moved_uid_validity INTEGER NOT NULL DEFAULT 0;"
                "ALTER TABLE deletion ADD COLUMN put_back_at INTEGER NOT NULL DEFAULT 0;"
                "CREATE INDEX IF NOT EXISTS deletion_pending_by_id ON deletion(account_id, state);";
        schema += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT;";
        // The extended code is read before the ROLLBACK, which would replace it, so IsDamage
        // judges the step that failed.
        if (!Exec(schema.c_str(), &why)) {
            const int rc = sqlite3_extended_errcode(db_);
            Exec("ROLLBACK", nullptr);
            return fail(rc, (version < 1 ? "cannot create its tables: " : "cannot bring it up to date: ") + why);
        }
    }
    // A journal made before it shrank by itself is converted once: the
    // setting, then one VACUUM, which rewrites the file. When that fails
    // (no room for the copy it makes) the journal works all the same and
    // the next open tries again.
    int vacuum = 2;
    {
        // 2 is SQLite's value for incremental; vacuum starts at 2 so that a failed read skips the
        // conversion rather than rewriting the file on every open.
        CSqliteStatement s(db_, "PRAGMA auto_vacuum");
        if (s.Prepared() && sqlite3_step(s.get()) == SQLITE_ROW) vacuum = sqlite3_column_int(s.get(), 0);
    }
    // Setting the mode alone does not change an existing file; the VACUUM that follows applies it,
    // and both results are ignored.
    if (vacuum != 2 && Exec("PRAGMA auto_vacuum=INCREMENTAL", nullptr)) Exec("VACUUM", nullptr);
    return EOpen::Ok;
}

// SetDamagedFileAside renames the file using the clock's time; an empty name means it failed, with
// error saying why, and notice_ is left for the caller to show.
bool CDeletionJournal::KeepAside(std::string& error) {
    const std::string aside = SetDamagedFileAside(path_, clock_(), error);
    if (aside.empty()) return false;
    notice_ = "The deletion journal " + path_ + " was damaged; it was kept as " + aside +
              " and a new journal was started.";
    return true;
}

// The entries go straight in as "deleted", with no pending stage; a failed insert writes none of
// them, and Tidy runs only when there was something to record.
bool CDeletionJournal::RecordConfirmedDeletion(const std::vector<SJournalEntry>& entries,
                                               std::string* error) {
    if (!Insert(entries, "deleted", nullptr,
                "Cannot record the deleted messages in " + path_ + ": ", error))
        return false;
    // The record stands whether or not the purge works.
    if (!entries.empty()) Tidy();
    return true;
}

// ids gets one rowid per entry, in the order of entries, only when every insert succeeded; on
// failure it stays empty.
bool CDeletionJournal::RecordPending(const std::vector<SJournalEntry>& entries,
                                     std::vector<std::int64_t>& ids, std::string* error) {
    ids.clear();
    return Insert(entries, "pending", &ids,
                  "Cannot record the messages about to be deleted in " + path_ + ": ", error);
}

// BEGIN IMMEDIATE takes the write lock before work runs, so no other connection can write between
// work's steps; a failure in work or in COMMIT rolls everything back and the error reads head,
// reason, then tail. Changed is called only after a commit.
bool CDeletionJournal::InWriteTransaction(const std::string& head, const char* tail, std::string* error,
                                          const std::function<bool(std::string& why)>& work) {
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    std::string why;
    if (!Exec("BEGIN IMMEDIATE", &why)) {
        if (error) *error = head + why;
        return false;
    }
    if (!work(why) || !Exec("COMMIT", &why)) {
        Exec("ROLLBACK", nullptr);
        if (error) *error = head + why + tail;
        return false;
    }
    Changed();
    return true;
}

bool CDeletionJournal::Insert(const std::vector<SJournalEntry>& entries, const char* state,
                              std::vector<std::int64_t>* ids, const std::string& head,
                              std::string* error) {
    // An empty list on an open journal does nothing; on a closed journal it falls through to
    // InWriteTransaction, so the caller still learns the journal is not open.
    if (db_ && entries.empty()) return true;
    std::vector<std::int64_t> written;
    const bool ok = InWriteTransaction(head, "; none of them was recorded.", error, [&](std::string& why) {
        CSqliteStatement s(db_, kInsertEntrySql);
        if (!s.Prepared()) {
            why = sqlite3_errmsg(db_);
            return false;
        }
        // now is read once, so every entry without its own time gets the same stamp.
        const std::int64_t now = clock_();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const SJournalEntry& e = entries[i];
            const std::int64_t at = e.deletedAt != 0 ? e.deletedAt : now;
            sqlite3_stmt* st = s.get();
            // One prepared statement serves every entry; it is reset before rebinding so it can be
            // stepped again.
            sqlite3_reset(st);
            BindEntry(st, e, at, state);
            // The message names the failing entry by position, for example "message 3 of 5", and
            // by its shortened account and UID; the whole set then rolls back.
            if (sqlite3_step(st) != SQLITE_DONE) {
                why = std::string(sqlite3_errmsg(db_)) + " (message " + std::to_string(i + 1) + " of " +
                      std::to_string(entries.size()) + ", account " + Shown(e.account) + ", id " +
                      Shown(e.uid) + ")";
                return false;
            }
            written.push_back(sqlite3_last_insert_rowid(db_));
        }
        return true;
    });
    // ids is filled only on success, so a caller never gets rowids that a rollback undid.
    if (ok && ids) *ids = std::move(written);
    return ok;
}

// Unlike Insert, the write transaction stays open after this returns: the batch holds it until
// Commit, a failure or its destruction, and while it is open another BEGIN on this connection
// fails.
std::unique_ptr<CJournalBatch> CDeletionJournal::BeginPending(std::string* error) {
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return nullptr;
    }
    std::string why;
    if (!Exec("BEGIN IMMEDIATE", &why)) {
        if (error) *error = "Cannot record the messages about to be deleted in " + path_ + ": " + why;
        return nullptr;
    }
    std::unique_ptr<CJournalBatch> batch(new CJournalBatch(*this));
    // open_ tells the batch that it holds the transaction, so its destructor rolls back whatever
    // was not committed.
    batch->open_ = true;
    return batch;
}

// A batch dropped without Commit rolls back, so none of its entries or chunks reach the file.
CJournalBatch::~CJournalBatch() {
    EndTransaction();
    ZSTD_freeCCtx(zstd_);
}

// open_ is cleared whatever ROLLBACK returns, so the rollback is tried once only.
void CJournalBatch::EndTransaction() {
    if (open_) journal_.Exec("ROLLBACK", nullptr);
    open_ = false;
}

// Only the first failure's text is kept and wrapped; later calls pass error_ back in and it is not
// wrapped again. Every failing method returns Fail's false directly.
bool CJournalBatch::Fail(const std::string& why) {
    if (!failed_) {
        failed_ = true;
        error_ = "Cannot record the messages about to be deleted in " + journal_.path_ + ": " + why +
                 "; none of them was recorded.";
    }
    // Nothing of a failed batch may reach the file, whatever is called next.
    EndTransaction();
    return false;
}

// Calls go Add, then for that id either StartCopy, AppendCopy as bytes arrive and FinishCopy, or
// SkipCopy, and finally Commit; id is 0 after any failure. Each call prepares its own statement.
bool CJournalBatch::Add(const SJournalEntry& entry, std::int64_t& id) {
    id = 0;
    if (failed_ || !open_) return Fail(failed_ ? error_ : "the batch is closed");
    CSqliteStatement s(journal_.db_, kInsertEntrySql);
    if (!s.Prepared()) return Fail(sqlite3_errmsg(journal_.db_));
    // As in Insert, an entry without a time takes the clock's.
    BindEntry(s.get(), entry, entry.deletedAt != 0 ? entry.deletedAt : journal_.clock_(), "pending");
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        return Fail(std::string(sqlite3_errmsg(journal_.db_)) + " (account " + Shown(entry.account) +
                    ", id " + Shown(entry.uid) + ")");
    // The rowid is the one this connection just inserted, which the caller passes to StartCopy or
    // SkipCopy.
    id = sqlite3_last_insert_rowid(journal_.db_);
    return true;
}

// Only one copy can be in progress; starting another before FinishCopy fails the whole batch. The
// compression context is made on first use and reused for each copy in the batch.
bool CJournalBatch::StartCopy(std::int64_t id) {
    if (failed_ || !open_) return Fail(failed_ ? error_ : "the batch is closed");
    if (copying_) return Fail("the copy of entry " + std::to_string(copyId_) + " was not finished");
    if (!zstd_) {
        zstd_ = ZSTD_createCCtx();
        if (!zstd_) return Fail("no memory for compressing");
    }
    // Resetting the session drops any half-made frame from before, and the parameters are set
    // again for each copy.
    ZSTD_CCtx_reset(zstd_, ZSTD_reset_session_only);
    // A checksum in each frame: a copy read back damaged is refused rather
    // than restored wrong.
    if (ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT)))
        return Fail("the compressor could not be set up");
    copyId_ = id;
    copying_ = true;
    tooLarge_ = false;
    // copyBytes_ counts message bytes as given, storedBytes_ the compressed bytes written, and
    // chunk_ is the next chunk number, starting at 0.
    copyBytes_ = storedBytes_ = chunk_ = 0;
    out_.clear();
    return true;
}

bool CJournalBatch::WriteChunk() {
    // Writes at most one chunk from the front of out_ under the next number and keeps the rest;
    // with 2.5 chunks buffered, Compress writes two and keeps the half.
    const std::size_t n = std::min(out_.size(), CDeletionJournal::kCopyChunkBytes);
    CSqliteStatement s(journal_.db_, "INSERT INTO copy_chunk(entry, chunk, data) VALUES(?, ?, ?)");
    if (!s.Prepared()) return Fail(sqlite3_errmsg(journal_.db_));
    s.Int(1, copyId_);
    s.Int(2, chunk_);
    s.Blob(3, std::string_view(out_).substr(0, n));
    if (!s.Run()) return Fail(sqlite3_errmsg(journal_.db_));
    ++chunk_;
    storedBytes_ += static_cast<std::int64_t>(n);
    out_.erase(0, n);
    return true;
}

// With end false the loop runs until all input is taken in; with end true, until ZSTD reports
// nothing left, meaning the frame and its checksum are out. Full chunks are written as soon as
// they fill, so out_ holds less than one chunk between calls.
bool CJournalBatch::Compress(std::string_view bytes, bool end) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    char buffer[64 * 1024];
    for (;;) {
        ZSTD_outBuffer out{buffer, sizeof buffer, 0};
        const std::size_t left = ZSTD_compressStream2(zstd_, &out, &in, end ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(left)) return Fail(std::string("compressing: ") + ZSTD_getErrorName(left));
        out_.append(buffer, out.pos);
        while (out_.size() >= CDeletionJournal::kCopyChunkBytes)
            if (!WriteChunk()) return false;
        if (end ? left == 0 : in.pos == in.size) break;
    }
    // The last, shorter chunk is written only here, so every chunk but the last is exactly
    // kCopyChunkBytes long.
    if (end)
        while (!out_.empty())
            if (!WriteChunk()) return false;
    return true;
}

// The limit applies to the uncompressed total, so a message that compresses well can still count
// as too large.
bool CJournalBatch::AppendCopy(std::string_view bytes) {
    if (failed_ || !open_) return Fail(failed_ ? error_ : "the batch is closed");
    if (!copying_) return Fail("no copy was started");
    copyBytes_ += static_cast<std::int64_t>(bytes.size());
    if (!tooLarge_ && copyBytes_ > journal_.messageCopyLimit_) {
        // Past the limit: what was written of it goes; the rest is only
        // counted, so the entry can say how large the message was.
        tooLarge_ = true;
        // The delete runs inside the batch's transaction, removing the chunks already written for
        // this entry; out_ is emptied and its memory given back.
        CSqliteStatement s(journal_.db_, "DELETE FROM copy_chunk WHERE entry = ?");
        if (!s.Prepared()) return Fail(sqlite3_errmsg(journal_.db_));
        s.Int(1, copyId_);
        if (!s.Run()) return Fail(sqlite3_errmsg(journal_.db_));
        out_.clear();
        out_.shrink_to_fit();
        storedBytes_ = 0;
    }
    if (tooLarge_) return true;
    return Compress(bytes, false);
}

// The update must change exactly one row, so an id with no entry fails the batch; stored is the
// compressed size that CopyBytes and PurgeCopies add up.
bool CJournalBatch::SetCopyState(std::int64_t id, EJournalCopy state, std::int64_t bytes,
                                 std::int64_t stored) {
    CSqliteStatement s(journal_.db_,
                       "UPDATE deletion SET copy = ?, copy_size = ?, copy_stored = ? WHERE id = ?");
    if (!s.Prepared()) return Fail(sqlite3_errmsg(journal_.db_));
    s.Text(1, CopyWord(state));
    s.Int(2, bytes);
    s.Int(3, stored);
    s.Int(4, id);
    if (!s.Run()) return Fail(sqlite3_errmsg(journal_.db_));
    if (sqlite3_changes(journal_.db_) != 1) return Fail("entry " + std::to_string(id) + " is not in this batch");
    return true;
}

// copying_ is cleared before the final flush, so a failure there leaves no copy in progress; a
// too-large copy records its full size with 0 stored, a whole one both sizes.
bool CJournalBatch::FinishCopy() {
    if (failed_ || !open_) return Fail(failed_ ? error_ : "the batch is closed");
    if (!copying_) return Fail("no copy was started");
    copying_ = false;
    if (tooLarge_) return SetCopyState(copyId_, EJournalCopy::TooLarge, copyBytes_, 0);
    if (!Compress({}, true)) return false;
    return SetCopyState(copyId_, EJournalCopy::Whole, copyBytes_, storedBytes_);
}

// For a message already known to be too large: no chunks are written and the entry records bytes
// as its size.
bool CJournalBatch::SkipCopy(std::int64_t id, std::int64_t bytes) {
    if (failed_ || !open_) return Fail(failed_ ? error_ : "the batch is closed");
    return SetCopyState(id, EJournalCopy::TooLarge, bytes, 0);
}

bool CJournalBatch::Commit() {
    if (failed_ || !open_) return Fail(failed_ ? error_ : "the batch is closed");
    if (copying_) {
        // A copy cut short (its message never came whole) is no copy: its
        // entry keeps only the retrieved text.
        copying_ = false;
        // Its chunks go inside the transaction and its copy column is left untouched, so the entry
        // keeps the default "none".
        CSqliteStatement s(journal_.db_, "DELETE FROM copy_chunk WHERE entry = ?");
        if (!s.Prepared()) return Fail(sqlite3_errmsg(journal_.db_));
        s.Int(1, copyId_);
        if (!s.Run()) return Fail(sqlite3_errmsg(journal_.db_));
    }
    std::string why;
    // open_ is cleared only after a COMMIT that worked; when COMMIT fails, Fail rolls back and the
    // batch is closed.
    if (!journal_.Exec("COMMIT", &why)) return Fail(why);
    open_ = false;
    journal_.Changed();
    return true;
}

// Runs sql once per id in one transaction, so a failure on any id undoes all of them; more may
// bind further parameters for the i-th id, as ConfirmMovedTo does.
bool CDeletionJournal::EachId(const char* sql, const std::vector<std::int64_t>& ids,
                              const std::string& head, std::string* error,
                              const std::function<void(sqlite3_stmt*, std::size_t)>& more) {
    // As in Insert, an empty list on an open journal does nothing.
    if (db_ && ids.empty()) return true;
    return InWriteTransaction(head, "", error, [&](std::string& why) {
        CSqliteStatement s(db_, sql);
        if (!s.Prepared()) {
            why = sqlite3_errmsg(db_);
            return false;
        }
        const std::int64_t now = clock_();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            sqlite3_stmt* st = s.get();
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, ids[i]);
            // Statements that stamp the time take it as ?2 and ?3.
            if (sqlite3_bind_parameter_count(st) >= 3) {
                sqlite3_bind_int64(st, 2, now);
                CSqliteStatement::BindText(st, 3, TimeText(now));
            }
            if (more) more(st, i);
            if (sqlite3_step(st) != SQLITE_DONE) {
                why = sqlite3_errmsg(db_);
                return false;
            }
        }
        return true;
    });
}

bool CDeletionJournal::FillPending(std::int64_t id, const SJournalEntry& entry, std::string* error) {
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    CSqliteStatement s(db_,
                 "UPDATE deletion SET sender = ?2, subject = ?3, message_date = ?4, reasoning = ?5,"
                 " stored_text = ?6 WHERE id = ?1");
    bool ok = s.Prepared();
    if (ok) {
        sqlite3_stmt* st = s.get();
        sqlite3_bind_int64(st, 1, id);
        CSqliteStatement::BindText(st, 2, entry.from);
        CSqliteStatement::BindText(st, 3, entry.subject);
        CSqliteStatement::BindText(st, 4, entry.date);
        CSqliteStatement::BindText(st, 5, entry.reasoning);
        sqlite3_bind_blob64(st, 6, entry.storedText.data(), entry.storedText.size(), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    if (!ok && error)
        *error = "Cannot write to the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
    return ok;
}

bool CDeletionJournal::ConfirmDeleted(const std::vector<std::int64_t>& ids, std::string* error) {
    // Only rows still pending change, so confirming an id twice, or one already dropped, changes
    // nothing and is no error; deleted_at is restamped to the confirmation, so retention counts
    // from then.
    if (!EachId("UPDATE deletion SET state = 'deleted', deleted_at = ?2, deleted_at_text = ?3"
                " WHERE id = ?1 AND state = 'pending'",
                ids, "Cannot record the deleted messages in " + path_ + ": ", error))
        return false;
    if (!ids.empty()) Tidy();
    return true;
}

bool CDeletionJournal::ConfirmMoved(const std::vector<std::int64_t>& ids, std::string* error) {
    if (!EachId("UPDATE deletion SET state = 'moved', deleted_at = ?2, deleted_at_text = ?3"
                " WHERE id = ?1 AND state = 'pending'",
                ids, "Cannot record the moved messages in " + path_ + ": ", error))
        return false;
    if (!ids.empty()) Tidy();
    return true;
}

// ids is built in moves' order, so the callback's index i names the same move as ids[i]; ?4 to ?6
// record the target folder and the message's UID and UIDVALIDITY there.
bool CDeletionJournal::ConfirmMovedTo(const std::vector<SJournalMove>& moves, std::string* error) {
    std::vector<std::int64_t> ids;
    for (const SJournalMove& m : moves) ids.push_back(m.id);
    if (!EachId("UPDATE deletion SET state = 'moved', deleted_at = ?2, deleted_at_text = ?3,"
                " moved_to = ?4, moved_uid = ?5, moved_uid_validity = ?6"
                " WHERE id = ?1 AND state = 'pending'",
                ids, "Cannot record the moved messages in " + path_ + ": ", error,
                [&](sqlite3_stmt* st, std::size_t i) {
                    CSqliteStatement::BindText(st, 4, moves[i].folder);
                    sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(moves[i].uid));
                    sqlite3_bind_int64(st, 6, static_cast<sqlite3_int64>(moves[i].uidValidity));
                }))
        return false;
    if (!ids.empty()) Tidy();
    return true;
}

// Entries come oldest first by id. With account.id empty, ?1 <> '' is false and only entries
// without an account_id whose name matches are returned.
bool CDeletionJournal::Pending(const SJournalAccount& account, std::vector<SJournalEntry>& entries,
                               std::string* error) const {
    entries.clear();
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    // An entry names its account by id from schema 5 on; an older one (or
    // one journalled for an account that had none yet) by name alone.
    CSqliteStatement s(db_, "SELECT " + EntryColumns("stored_text") +
                                " FROM deletion WHERE state = 'pending' AND"
                                " ((?1 <> '' AND account_id = ?1) OR (account_id = '' AND account = ?2))"
                                " ORDER BY id");
    if (!s.Prepared()) {
        if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    CSqliteStatement::BindText(s.get(), 1, account.id);
    CSqliteStatement::BindText(s.get(), 2, account.name);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) entries.push_back(ReadEntry(s.get()));
    // A read error part way clears what was gathered, so the caller gets all pending entries or
    // none.
    if (rc != SQLITE_DONE) {
        entries.clear();
        if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// at is the time to stamp; already, when given, is set only when the refusal is because the entry
// was put back before.
bool CDeletionJournal::MarkPutBack(std::int64_t id, std::int64_t at, std::string* error, bool* already) {
    if (already) *already = false;
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    // Only an entry not put back yet takes the time: a second put back
    // would bring a second copy of the message into the folder.
    CSqliteStatement s(db_, "UPDATE deletion SET put_back_at = ? WHERE id = ? AND put_back_at = 0");
    bool ok = s.Prepared();
    if (ok) {
        s.Int(1, at);
        s.Int(2, id);
        ok = s.Run();
    }
    if (!ok) {
        if (error) *error = "Cannot write to the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    // No change means the row is missing or already has a time; Entry tells the two apart, and the
    // error then gives the earlier time through TimeText.
    if (sqlite3_changes(db_) != 1) {
        SJournalEntry e;
        if (Entry(id, e, nullptr)) {
            if (already) *already = true;
            if (error) *error = "it was put back already, on " + TimeText(e.putBackAt);
        } else if (error) {
            *error = "The deletion journal has no entry " + std::to_string(id) + " (it may have been purged).";
        }
        return false;
    }
    Changed();
    return true;
}

// Only pending rows are deleted, so a row confirmed meanwhile stays; the trigger from schema 3
// deletes each removed entry's chunks with it.
bool CDeletionJournal::DropPending(const std::vector<std::int64_t>& ids, std::string* error) {
    return EachId("DELETE FROM deletion WHERE id = ?1 AND state = 'pending'", ids,
                  "Cannot remove the entries of messages not deleted from " + path_ + ": ", error);
}

// Pending entries of the account, matched here by name only, are checked against listed: a UID
// still listed means the message is still there and its entry is dropped; one no longer listed is
// confirmed as deleted, or as moved when moved is set. Pending a, b and c with only b listed give
// deleted 2 and dropped 1.
bool CDeletionJournal::SettlePending(const std::string& account,
                                     const std::function<bool(const std::string&)>& listed,
                                     SJournalSettled* settled, std::string* error, bool moved) {
    if (settled) *settled = SJournalSettled{};
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    std::vector<std::int64_t> gone, still;
    std::vector<std::string> goneUids;
    {
        CSqliteStatement s(db_, "SELECT id, uid FROM deletion WHERE account = ?1 AND state = 'pending'"
                          " ORDER BY id");
        if (!s.Prepared()) {
            if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
            return false;
        }
        CSqliteStatement::BindText(s.get(), 1, account);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const std::string uid = CSqliteStatement::ColumnBytes(s.get(), 1);
            // Entries with an empty or "0" UID stay pending, since the listing says nothing about
            // them.
            if (uid.empty() || uid == "0") continue;
            if (listed(uid)) {
                still.push_back(sqlite3_column_int64(s.get(), 0));
            } else {
                gone.push_back(sqlite3_column_int64(s.get(), 0));
                goneUids.push_back(uid);
            }
        }
        if (rc != SQLITE_DONE) {
            if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
            return false;
        }
    }
    // Confirming and dropping are separate transactions: when the drop fails the confirmations
    // stay, and settled keeps its zeroed state.
    if (!(moved ? ConfirmMoved(gone, error) : ConfirmDeleted(gone, error)) || !DropPending(still, error))
        return false;
    if (settled) {
        settled->deleted = static_cast<int>(gone.size());
        settled->dropped = static_cast<int>(still.size());
        settled->deletedUids = std::move(goneUids);
    }
    return true;
}

// Each optional filter appends its placeholder in the same order as the binds below, and index
// counts them, so the numbers agree; results are newest first, id breaking ties of equal time.
bool CDeletionJournal::Query(const SJournalQuery& query, std::vector<SJournalEntry>& entries,
                             std::string* error) const {
    entries.clear();
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    std::string sql = "SELECT " + EntryColumns(query.withStoredText ? "stored_text" : "NULL") +
                      " FROM deletion WHERE 1";
    if (query.id != 0) sql += " AND id = ?";
    if (query.since) sql += " AND deleted_at >= ?";
    if (!query.account.empty()) sql += " AND account = ?";
    // The same text goes to both placeholders; qm_contains folds case and matches anywhere in the
    // sender or subject.
    if (!query.text.empty()) sql += " AND (qm_contains(sender, ?) OR qm_contains(subject, ?))";
    sql += " ORDER BY deleted_at DESC, id DESC";
    // A limit of 0 or less returns every match.
    if (query.limit > 0) sql += " LIMIT ?";
    CSqliteStatement s(db_, sql);
    if (!s.Prepared()) {
        if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    int index = 0;
    if (query.id != 0) sqlite3_bind_int64(s.get(), ++index, query.id);
    if (query.since) sqlite3_bind_int64(s.get(), ++index, *query.since);
    if (!query.account.empty()) CSqliteStatement::BindText(s.get(), ++index, query.account);
    if (!query.text.empty()) {
        CSqliteStatement::BindText(s.get(), ++index, query.text);
        CSqliteStatement::BindText(s.get(), ++index, query.text);
    }
    if (query.limit > 0) sqlite3_bind_int64(s.get(), ++index, static_cast<sqlite3_int64>(query.limit));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) entries.push_back(ReadEntry(s.get()));
    if (rc != SQLITE_DONE) {
        entries.clear();
        if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// Reads only the stored text; no row gives the "purged" message, a failed step SQLite's own.
bool CDeletionJournal::StoredText(std::int64_t id, std::string& text, std::string* error) const {
    text.clear();
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    CSqliteStatement s(db_, "SELECT stored_text FROM deletion WHERE id = ?");
    if (!s.Prepared()) {
        if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    sqlite3_bind_int64(s.get(), 1, id);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
        text = CSqliteStatement::ColumnBytes(s.get(), 0);
        return true;
    }
    if (error)
        *error = rc == SQLITE_DONE ? "The deletion journal has no entry " + std::to_string(id) +
                                         " (it may have been purged)."
                                   : "Cannot read the deletion journal " + path_ + ": " +
                                         sqlite3_errmsg(db_);
    return false;
}

// Query treats id 0 as no filter and may return any entry, so id 0 is refused after the query.
bool CDeletionJournal::Entry(std::int64_t id, SJournalEntry& entry, std::string* error) const {
    entry = SJournalEntry{};
    SJournalQuery query;
    query.id = id;
    std::vector<SJournalEntry> found;
    if (!Query(query, found, error)) return false;
    if (found.empty() || id == 0) {
        if (error) *error = "The deletion journal has no entry " + std::to_string(id) + " (it may have been purged).";
        return false;
    }
    entry = std::move(found.front());
    return true;
}

// sink gets the decompressed message piece by piece; when it returns false the read stops with
// error left empty, as cleared at the start, which tells a stop by sink apart from damage.
bool CDeletionJournal::ReadCopy(std::int64_t id, const std::function<bool(std::string_view)>& sink,
                                std::string* error) const {
    if (error) error->clear();
    SJournalEntry entry;
    {
        // The entry without its stored text: only its copy's state.
        CSqliteStatement s(db_, "SELECT copy, copy_size FROM deletion WHERE id = ?");
        if (!db_ || !s.Prepared()) {
            if (error) *error = db_ ? "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_)
                                    : "The deletion journal is not open.";
            return false;
        }
        sqlite3_bind_int64(s.get(), 1, id);
        if (sqlite3_step(s.get()) != SQLITE_ROW) {
            if (error) *error = "The deletion journal has no entry " + std::to_string(id) + " (it may have been purged).";
            return false;
        }
        entry.copy = CopyState(CSqliteStatement::ColumnBytes(s.get(), 0));
        entry.copyBytes = sqlite3_column_int64(s.get(), 1);
    }
    // Only a whole copy has chunks; each other state gets its own explanation.
    switch (entry.copy) {
    case EJournalCopy::Whole: break;
    case EJournalCopy::None:
        if (error) *error = "Entry " + std::to_string(id) + " has no whole copy (journalled before whole copies were kept).";
        return false;
    case EJournalCopy::TooLarge:
        if (error)
            *error = "Entry " + std::to_string(id) + " has no whole copy: the message (" +
                     std::to_string(entry.copyBytes) + " bytes) was larger than the most kept of one message.";
        return false;
    case EJournalCopy::Dropped:
        if (error)
            *error = "Entry " + std::to_string(id) +
                     " has no whole copy any more: it was dropped to keep the copies within their size.";
        return false;
    }

    auto damaged = [&](const std::string& why) {
        if (error) *error = "The whole copy of entry " + std::to_string(id) + " in " + path_ + " cannot be read back: " + why;
        return false;
    };
    // Chunks must come back numbered 0, 1, 2 and so on without a gap; a gap fails as "a piece is
    // missing" before its data is used.
    CSqliteStatement s(db_, "SELECT chunk, data FROM copy_chunk WHERE entry = ? ORDER BY chunk");
    if (!s.Prepared()) return damaged(sqlite3_errmsg(db_));
    sqlite3_bind_int64(s.get(), 1, id);
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> zstd(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!zstd) return damaged("no memory for decompressing");
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    std::int64_t expected = 0, given = 0;
    std::size_t left = 1;   // what ZSTD still wants: 0 once the frame is complete
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        if (sqlite3_column_int64(s.get(), 0) != expected++) return damaged("a piece is missing");
        const void* data = sqlite3_column_blob(s.get(), 1);
        ZSTD_inBuffer in{data, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1)), 0};
        // A chunk may end in the middle of a block; each call takes what it can of the input and
        // fills at most one buffer, so this runs until the chunk is used up.
        while (in.pos < in.size) {
            // left at 0 means the frame, checksum verified, is complete; more input after that
            // would be a second frame, which StartCopy never writes.
            if (left == 0) return damaged("there is more than one message");
            ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
            left = ZSTD_decompressStream(zstd.get(), &out, &in);
            if (ZSTD_isError(left)) return damaged(ZSTD_getErrorName(left));
            given += static_cast<std::int64_t>(out.pos);
            // Output past the recorded size fails at once, before sink sees the excess.
            if (given > entry.copyBytes) return damaged("it is longer than the message was");
            if (out.pos > 0 && !sink(std::string_view(buffer.data(), out.pos))) return false;
        }
    }
    if (rc != SQLITE_DONE) return damaged(sqlite3_errmsg(db_));
    // What the decompressor holds back until it has seen the frame's end.
    while (left != 0 && expected > 0) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        left = ZSTD_decompressStream(zstd.get(), &out, &in);
        if (ZSTD_isError(left)) return damaged(ZSTD_getErrorName(left));
        if (out.pos == 0) break;
        given += static_cast<std::int64_t>(out.pos);
        if (!sink(std::string_view(buffer.data(), out.pos))) return false;
    }
    // Both the frame's end and the exact byte count are required: a copy recorded as 5000 bytes
    // that yields 4096 fails even when its frame is complete.
    if (left != 0 || given != entry.copyBytes) return damaged("it is cut short");
    return true;
}

// value is always set: fallback first, then the stored number only if it is 1 to 7 decimal digits,
// which fit an int, and at most most. "0030" reads as 30; "-5", "" or "12345678" keep fallback.
// False means absent or refused.
bool CDeletionJournal::Setting(const char* name, int fallback, int most, int& value) const {
    value = fallback;
    if (!db_) return false;
    CSqliteStatement s(db_, "SELECT value FROM setting WHERE name = ?");
    if (!s.Prepared()) return false;
    CSqliteStatement::BindText(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
    const std::string text = CSqliteStatement::ColumnBytes(s.get(), 0);
    int read = 0;
    if (text.empty() || text.size() > 7 || !Digits(text, 0, text.size(), read) || read > most)
        return false;
    value = read;
    return true;
}

bool CDeletionJournal::SetSetting(const char* name, int value, std::string* error) {
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    // One row per name; the value is stored as decimal text, which Setting reads back.
    CSqliteStatement s(db_, "INSERT OR REPLACE INTO setting(name, value) VALUES(?, ?)");
    if (!s.Prepared()) {
        if (error) *error = "Cannot write to the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    CSqliteStatement::BindText(s.get(), 1, name);
    CSqliteStatement::BindText(s.get(), 2, std::to_string(value));
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        if (error) *error = "Cannot write to the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// A missing value, or one outside 0 to kMaxRetentionDays, gives the default.
int CDeletionJournal::RetentionDays() const {
    int days = kDefaultRetentionDays;
    Setting("retention_days", kDefaultRetentionDays, kMaxRetentionDays, days);
    return days;
}

bool CDeletionJournal::SetRetentionDays(int days, std::string* error) {
    // 0 is allowed and keeps entries with no age limit, since Purge does nothing for days of 0 or
    // less.
    if (days < 0 || days > kMaxRetentionDays) {
        if (error)
            *error = "The journal keeps entries for 0 (always) to " + std::to_string(kMaxRetentionDays) +
                     " days, not " + std::to_string(days) + ".";
        return false;
    }
    return SetSetting("retention_days", days, error);
}

int CDeletionJournal::CopyLimitMb() const {
    int mb = kDefaultCopyLimitMb;
    Setting("copy_limit_mb", kDefaultCopyLimitMb, kMaxCopyLimitMb, mb);
    return mb;
}

bool CDeletionJournal::SetCopyLimitMb(int mb, std::string* error) {
    // 0 means no limit, since PurgeCopies does nothing for a byte count of 0 or less.
    if (mb < 0 || mb > kMaxCopyLimitMb) {
        if (error)
            *error = "The journal keeps whole copies within 0 (no limit) to " +
                     std::to_string(kMaxCopyLimitMb) + " MB, not " + std::to_string(mb) + ".";
        return false;
    }
    return SetSetting("copy_limit_mb", mb, error);
}

// Errors are ignored here. Megabytes count 1000 × 1000 bytes, so 50 MB is 50,000,000 bytes;
// entries removed by age lose their chunks through the trigger.
void CDeletionJournal::Tidy() {
    int removed = 0, dropped = 0;
    Purge(RetentionDays(), nullptr, &removed);
    const int mb = CopyLimitMb();
    PurgeCopies(static_cast<std::int64_t>(mb) * 1000 * 1000, nullptr, &dropped);
    // Entries purged by days free pages too; copies dropped have freed
    // theirs already.
    if (removed > 0 && dropped == 0) Exec("PRAGMA incremental_vacuum", nullptr);
}

// Adds up the compressed sizes of whole copies, pending ones included; any failure reads as 0.
std::int64_t CDeletionJournal::CopyBytes() const {
    if (!db_) return 0;
    CSqliteStatement s(db_, "SELECT COALESCE(SUM(copy_stored), 0) FROM deletion WHERE copy = 'whole'");
    if (!s.Prepared() || sqlite3_step(s.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(s.get(), 0);
}

// bytes of 0 or less keeps every copy; dropped, when given, receives how many were dropped.
bool CDeletionJournal::PurgeCopies(std::int64_t bytes, std::string* error, int* dropped) {
    if (dropped) *dropped = 0;
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    if (bytes <= 0) return true;
    auto failed = [&] {
        if (error) *error = "Cannot drop old copies from the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    };
    // The newest copies are kept while they fit; pending entries' copies
    // count but are never dropped.
    std::vector<std::int64_t> drop;
    {
        // state = 'pending' DESC puts pending entries first, then the newest. Copies are taken
        // greedily: with 10 MB and copies of 4, 7 and 5 MB from newest down, 4 is kept, 7 would
        // reach 11 and is dropped, and 5 brings the total to 9 and is kept.
        CSqliteStatement s(db_,
                           "SELECT id, copy_stored, state = 'pending' FROM deletion WHERE copy = 'whole'"
                           " ORDER BY state = 'pending' DESC, deleted_at DESC, id DESC");
        if (!s.Prepared()) return failed();
        std::int64_t kept = 0;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const std::int64_t size = sqlite3_column_int64(s.get(), 1);
            // A pending copy is always counted, even past the limit, so pending copies can leave
            // no room for confirmed ones.
            if (sqlite3_column_int(s.get(), 2) != 0 || kept + size <= bytes) kept += size;
            else drop.push_back(sqlite3_column_int64(s.get(), 0));
        }
        if (rc != SQLITE_DONE) return failed();
    }
    // With nothing to drop no transaction is started.
    if (drop.empty()) return true;
    // One transaction: an entry never says "whole" without its chunks.
    if (!Exec("BEGIN IMMEDIATE", nullptr)) return failed();
    bool ok = true;
    {
        // Each dropped entry loses its chunks and is marked dropped with 0 stored bytes, which
        // ReadCopy then reports.
        CSqliteStatement chunks(db_, "DELETE FROM copy_chunk WHERE entry = ?");
        CSqliteStatement entry(db_, "UPDATE deletion SET copy = 'dropped', copy_stored = 0 WHERE id = ?");
        ok = chunks.Prepared() && entry.Prepared();
        for (std::size_t i = 0; ok && i < drop.size(); ++i) {
            chunks.Int(1, drop[i]);
            entry.Int(1, drop[i]);
            ok = chunks.Run() && entry.Run();
        }
    }
    // failed() reads SQLite's message before the ROLLBACK can replace it.
    if (!ok || !Exec("COMMIT", nullptr)) {
        const bool result = failed();
        Exec("ROLLBACK", nullptr);
        return result;
    }
    if (dropped) *dropped = static_cast<int>(drop.size());
    // The freed pages go back to the file system (overwritten first, as
    // secure_delete asks).
    Exec("PRAGMA incremental_vacuum", nullptr);
    return true;
}

// The cutoff is the clock minus days × 86400: 30 days removes confirmed and moved entries stamped
// more than 2,592,000 seconds ago. removed, when given, gets the number of rows deleted.
bool CDeletionJournal::Purge(int days, std::string* error, int* removed) {
    if (removed) *removed = 0;
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    if (days <= 0) return true;
    // A pending entry is kept until it is settled: it may stand for a
    // deletion nobody has confirmed yet.
    CSqliteStatement s(db_, "DELETE FROM deletion WHERE deleted_at < ? AND state IN ('deleted', 'moved')");
    if (!s.Prepared()) {
        if (error) *error = "Cannot purge the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    sqlite3_bind_int64(s.get(), 1, clock_() - static_cast<std::int64_t>(days) * 86400);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        if (error) *error = "Cannot purge the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    const int gone = sqlite3_changes(db_);
    if (removed) *removed = gone;
    // Changed is called only when rows were actually removed.
    if (gone > 0) Changed();
    return true;
}

// Accepts a date alone, read as midnight UTC, or a date then T, t or a space and HH:MM, an
// optional :SS whose fraction is read and ignored, and an optional Z or offset.
bool CDeletionJournal::ParseSince(const std::string& text, std::int64_t& unixSeconds,
                                  std::string* error) {
    auto refuse = [&] {
        if (error)
            *error = "\"" + Shown(text) +
                     "\" is not a date: give YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM|-HH:MM].";
        return false;
    };
    int year, month, day;
    // Digits checks its own range, so the year is read before the length test, and text[4] and
    // text[7] are reached only once the size is at least 10.
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day))
        return refuse();
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A 29th day is allowed in February only in a leap year, and years before 1970 are refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return refuse();
    int hour = 0, minute = 0, second = 0;
    std::int64_t offset = 0;
    std::size_t pos = 10;
    if (pos < text.size()) {
        // The separator must be followed by HH:MM; a text ending before the colon is refused.
        if ((text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') || !Digits(text, pos + 1, 2, hour) ||
            pos + 3 >= text.size() || text[pos + 3] != ':' || !Digits(text, pos + 4, 2, minute))
            return refuse();
        pos += 6;
        if (pos < text.size() && text[pos] == ':') {
            if (!Digits(text, pos + 1, 2, second)) return refuse();
            pos += 3;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                std::size_t end = pos + 1;
                while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
                if (end == pos + 1) return refuse();
                pos = end;
            }
        }
        // Hours and minutes are range-checked only after all fields are read; a second of 60
        // passes.
        if (hour > 23 || minute > 59 || second > 60) return refuse();
        if (pos < text.size()) {
            // Z is accepted only as the last character.
            if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
                pos = text.size();
            } else if (text[pos] == '+' || text[pos] == '-') {
                const int sign = text[pos] == '-' ? -1 : 1;
                int oh = 0, om = 0;
                if (!Digits(text, pos + 1, 2, oh)) return refuse();
                std::size_t at = pos + 3;
                // The colon in the offset is optional, so "+0530" and "+05:30" both give 19800
                // seconds, and the offset must end the text.
                if (at < text.size() && text[at] == ':') ++at;
                if (!Digits(text, at, 2, om) || at + 2 != text.size() || oh > 23 || om > 59)
                    return refuse();
                // offset is subtracted below, so a time east of UTC moves earlier: 10:30+02:00
                // gives 08:30 UTC.
                offset = sign * (oh * 3600 + om * 60);
                pos = text.size();
            } else {
                return refuse();
            }
        }
    }
    // A leap second counts as the next second's start.
    unixSeconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second - offset;
    return true;
}

// Formats the time as UTC with a trailing Z; when gmtime_r cannot convert it the plain number is
// returned instead.
std::string CDeletionJournal::TimeText(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(unixSeconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace quillmere::journal

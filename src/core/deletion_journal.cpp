/*
 * Keeps a SQLite file of messages deleted from servers. Each row holds one message's header
 * fields, stored text and a state: "pending" while its deletion awaits confirmation and "deleted"
 * after. Open places the file in a folder, sets a damaged file aside once and starts a new one,
 * upgrades older schemas in place, and purges by the stored retention setting. Writes go by row
 * id: RecordPending returns ids, which FillPending, ConfirmDeleted and DropPending act on.
 * SettlePending resolves an account's pending rows from what its mailbox still lists. Query and
 * StoredText read back, and all times come from a replaceable clock.
 */
#include "core/deletion_journal.h"

#include <sqlite3.h>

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
#include "core/layer.h"

namespace quillmere::core {

namespace {

bool IsDamage(int rc) {
    // With extended result codes (switched on at open), the primary code is in the low byte, so
    // masking still matches SQLITE_NOTADB or SQLITE_CORRUPT. Only these two make a failure count
    // as damage.
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Case folding for the search: UTF-8 decoded and lowered through the C.UTF-8
// locale (so "É" finds "é"); bytes that are not UTF-8 stay themselves,
// mapped where no character lives, and only equal bytes match them.
locale_t FoldLocale() {
    // The locale is created once, on the first call. If C.UTF-8 is missing, it is null and Folded
    // lowers only ASCII letters.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

std::u32string Folded(const unsigned char* s, int n) {
    std::u32string out;
    if (!s || n <= 0) return out;
    out.reserve(static_cast<std::size_t>(n));
    const locale_t locale = FoldLocale();
    for (int i = 0; i < n;) {
        const unsigned char c = s[i];
        char32_t cp = 0;
        int len = 0;
        // The lead byte sets the length and the first bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        // Leads 80–C1 and F5–FF leave len at 0 and so count as invalid.
        if (c < 0x80) cp = c, len = 1;
        else if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, len = 2;
        else if (c >= 0xE0 && c <= 0xEF) cp = c & 0x0F, len = 3;
        else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, len = 4;
        // A sequence cut short by the end of the text is invalid.
        bool valid = len > 0 && i + len <= n;
        for (int k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (valid && len > 1) {
            const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            // least[len] rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past
            // 0x10FFFF and surrogates.
            if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
        }
        if (!valid) {
            // An invalid byte becomes 0x110000 plus its value, above every code point. It can
            // match only the same invalid byte in the other string, and the scan moves on one
            // byte.
            out += static_cast<char32_t>(0x110000 + c);
            ++i;
            continue;
        }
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
    // Both arguments are read as raw bytes. A NULL argument yields no bytes, which folds to an
    // empty string. An empty needle is found in every haystack, since find of an empty string
    // returns 0.
    const auto* hay = static_cast<const unsigned char*>(sqlite3_value_blob(args[0]));
    const int hayLen = sqlite3_value_bytes(args[0]);
    const auto* needle = static_cast<const unsigned char*>(sqlite3_value_blob(args[1]));
    const int needleLen = sqlite3_value_bytes(args[1]);
    const std::u32string h = Folded(hay, hayLen);
    const std::u32string n = Folded(needle, needleLen);
    sqlite3_result_int(context, h.find(n) != std::u32string::npos ? 1 : 0);
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts the year from March so that a leap day ends it. As a check, 1970-01-01 gives y =
    // 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(const std::string& s, std::size_t pos, std::size_t count, int& value) {
    // Reads exactly count decimal digits from pos and fails if the text is too short or any of
    // them is not a digit.
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

std::string Shown(const std::string& text) {
    std::string out;
    // Cuts to 60 bytes with control bytes as "?", for account names, ids and values quoted in
    // error messages.
    for (unsigned char c : text.substr(0, 60)) out += c < 0x20 || c == 0x7F ? '?' : char(c);
    return text.size() > 60 ? out + "..." : out;
}

}  // namespace

// The default clock is the system time in Unix seconds.
CDeletionJournal::CDeletionJournal() : clock_([] { return static_cast<std::int64_t>(::time(nullptr)); }) {}

CDeletionJournal::~CDeletionJournal() { Close(); }

void CDeletionJournal::Close() {
    // db_ is reset so that Close can repeat, which lets the destructor follow an explicit Close.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void CDeletionJournal::SetClock(std::function<std::int64_t()> clock) {
    // An empty function leaves the current clock in place.
    if (clock) clock_ = std::move(clock);
}

bool CDeletionJournal::Exec(const char* sql, std::string* error) const {
    char* message = nullptr;
    // sqlite3_exec runs the statements of sql in turn and stops at the first error. The error then
    // gets SQLite's message or, without one, the code's text.
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error) *error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool CDeletionJournal::Open(const std::string& folder, std::string* error) {
    // Reopening closes any earlier file and clears the notice of the previous open.
    Close();
    notice_.clear();
    // An empty folder gives kFileName alone. "/data" and "/data/" both give "/data/" + kFileName.
    path_ = folder.empty() ? kFileName
                           : (folder.back() == '/' ? folder : folder + "/") + kFileName;
    std::string why;
    EOpen state = OpenFile(why);
    // A damaged file is set aside once and the path opened again. Damage in the new file is
    // reported and not set aside a second time.
    if (state == EOpen::Damaged) {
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
    if (state != EOpen::Ok) {
        if (error) *error = why;
        return false;
    }
    // Not purging is no reason not to journal; the next open tries again.
    Purge(RetentionDays());
    return true;
}

CDeletionJournal::EOpen CDeletionJournal::OpenFile(std::string& error) {
    // Created owner-only before SQLite sees it (SQLite would create it with
    // the umask's mode); an existing file is tightened. SQLite gives its
    // rollback journal the database file's mode.
    // A named pipe or a device is refused, never waited on.
    if (!PrepareStoreFile(path_, error)) return EOpen::Failed;

    // Without SQLITE_OPEN_CREATE, SQLite does not make the file; it opens the one PrepareStoreFile
    // left at path_.
    if (const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        rc != SQLITE_OK) {
        error = "Cannot open the deletion journal " + path_ + ": " +
                (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        Close();
        return EOpen::Failed;
    }
    // Extended codes feed IsDamage, and the busy timeout waits up to 5 seconds for another
    // connection's lock.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
    // The function is registered on this connection, which is what lets Query's text search call
    // qm_contains.
    sqlite3_create_function_v2(db_, "qm_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               ContainsFolded, nullptr, nullptr, nullptr);

    // Sorts a failure into Damaged or Failed by its code and closes the connection either way. A
    // damage text is left bare because Open wraps it.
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
        CSqliteStatement s(db_, "PRAGMA user_version");
        if (!s.Prepared()) return fail(s.PrepareCode(), sqlite3_errmsg(db_));
        const int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) return fail(rc, sqlite3_errmsg(db_));
        version = sqlite3_column_int(s.get(), 0);
    }
    {
        // quick_check(1) stops at the first problem found, and a sound file answers the single
        // word "ok".
        CSqliteStatement s(db_, "PRAGMA quick_check(1)");
        if (!s.Prepared()) return fail(s.PrepareCode(), sqlite3_errmsg(db_));
        const int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) return fail(rc, sqlite3_errmsg(db_));
        const std::string verdict = CSqliteStatement::ColumnBytes(s.get(), 0);
        // A verdict other than "ok" is turned into SQLITE_CORRUPT, so the file is treated as
        // damaged.
        if (verdict != "ok") return fail(SQLITE_CORRUPT, "integrity check: " + Shown(verdict));
    }
    if (version > kSchemaVersion) {
        error = "The deletion journal " + path_ + " was written by a newer version of the program "
                "(schema " + std::to_string(version) + "); it is left as it is.";
        Close();
        return EOpen::Failed;
    }
    std::string why;
    // DELETE mode keeps the rollback journal as a separate file removed after each transaction.
    // FULL syncs at every commit, and secure_delete overwrites removed content.
    if (!Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;", &why))
        return fail(sqlite3_extended_errcode(db_), why);
    // From version 0 both steps run. From version 1 only the state column and its index are added,
    // and existing rows take 'deleted'.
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
        // user_version is set inside the same transaction, so a failed upgrade keeps the old
        // number and is tried again at the next open.
        schema += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT;";
        if (!Exec(schema.c_str(), &why)) {
            const int rc = sqlite3_extended_errcode(db_);
            // sqlite3_exec stops inside the open transaction on error, so it is rolled back here.
            Exec("ROLLBACK", nullptr);
            return fail(rc, (version < 1 ? "cannot create its tables: " : "cannot bring it up to date: ") + why);
        }
    }
    return EOpen::Ok;
}

bool CDeletionJournal::KeepAside(std::string& error) {
    // The file is set aside under a name the helper derives with the clock's time, and an empty
    // name means it failed. notice_ tells the user afterwards.
    const std::string aside = SetDamagedFileAside(path_, clock_(), error);
    if (aside.empty()) return false;
    notice_ = "The deletion journal " + path_ + " was damaged; it was kept as " + aside +
              " and a new journal was started.";
    return true;
}

bool CDeletionJournal::RecordConfirmedDeletion(const std::vector<SJournalEntry>& entries,
                                               std::string* error) {
    // Confirmed entries go in directly as "deleted", with no pending stage.
    if (!Insert(entries, "deleted", nullptr,
                "Cannot record the deleted messages in " + path_ + ": ", error))
        return false;
    // The record stands whether or not the purge works.
    if (!entries.empty()) Purge(RetentionDays());
    return true;
}

bool CDeletionJournal::RecordPending(const std::vector<SJournalEntry>& entries,
                                     std::vector<std::int64_t>& ids, std::string* error) {
    // ids receives the new row ids in the order of entries, ready for FillPending, ConfirmDeleted
    // or DropPending.
    ids.clear();
    return Insert(entries, "pending", &ids,
                  "Cannot record the messages about to be deleted in " + path_ + ": ", error);
}

bool CDeletionJournal::Insert(const std::vector<SJournalEntry>& entries, const char* state,
                              std::vector<std::int64_t>* ids, const std::string& head,
                              std::string* error) {
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    // With nothing to write, the call succeeds without a transaction. A closed journal fails even
    // then.
    if (entries.empty()) return true;
    std::string why;
    // BEGIN IMMEDIATE takes the write lock at once, so the batch is written whole or not at all.
    if (!Exec("BEGIN IMMEDIATE", &why)) {
        if (error) *error = head + why;
        return false;
    }
    bool ok = true;
    std::vector<std::int64_t> written;
    {
        CSqliteStatement s(db_,
                     "INSERT INTO deletion(deleted_at, deleted_at_text, account, uid, sender, subject,"
                     " message_date, status, reasoning, stored_text, state)"
                     " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        if (!s.Prepared()) {
            why = sqlite3_errmsg(db_);
            ok = false;
        }
        // One clock reading serves the whole batch. An entry's own nonzero deletedAt is kept
        // instead.
        const std::int64_t now = clock_();
        for (std::size_t i = 0; ok && i < entries.size(); ++i) {
            const SJournalEntry& e = entries[i];
            const std::int64_t at = e.deletedAt != 0 ? e.deletedAt : now;
            sqlite3_stmt* st = s.get();
            // Resetting before binding reuses the one prepared statement for every entry.
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, at);
            CSqliteStatement::BindText(st, 2, TimeText(at));
            CSqliteStatement::BindText(st, 3, e.account);
            CSqliteStatement::BindText(st, 4, e.uid);
            CSqliteStatement::BindText(st, 5, e.from);
            CSqliteStatement::BindText(st, 6, e.subject);
            CSqliteStatement::BindText(st, 7, e.date);
            CSqliteStatement::BindText(st, 8, e.status);
            CSqliteStatement::BindText(st, 9, e.reasoning);
            // The stored text is bound as a BLOB, so any bytes survive. SQLITE_TRANSIENT makes
            // SQLite copy them before the entry goes out of scope.
            sqlite3_bind_blob64(st, 10, e.storedText.data(), e.storedText.size(), SQLITE_TRANSIENT);
            CSqliteStatement::BindText(st, 11, state);
            if (sqlite3_step(st) != SQLITE_DONE) {
                // Messages are numbered from 1 in the error text.
                why = std::string(sqlite3_errmsg(db_)) + " (message " + std::to_string(i + 1) + " of " +
                      std::to_string(entries.size()) + ", account " + Shown(e.account) + ", id " +
                      Shown(e.uid) + ")";
                ok = false;
            } else {
                written.push_back(sqlite3_last_insert_rowid(db_));
            }
        }
    }
    // A failed commit is handled like a failed insert: rolled back, ids left untouched.
    if (ok && !Exec("COMMIT", &why)) ok = false;
    if (!ok) {
        Exec("ROLLBACK", nullptr);
        if (error) *error = head + why + "; none of them was recorded.";
        return false;
    }
    if (ids) *ids = std::move(written);
    return true;
}

// Runs one statement per id inside a single transaction, so either every id is handled or none is.
bool CDeletionJournal::EachId(const char* sql, const std::vector<std::int64_t>& ids,
                              const std::string& head, std::string* error) {
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    if (ids.empty()) return true;
    std::string why;
    if (!Exec("BEGIN IMMEDIATE", &why)) {
        if (error) *error = head + why;
        return false;
    }
    bool ok = true;
    {
        CSqliteStatement s(db_, sql);
        if (!s.Prepared()) {
            why = sqlite3_errmsg(db_);
            ok = false;
        }
        const std::int64_t now = clock_();
        for (std::size_t i = 0; ok && i < ids.size(); ++i) {
            sqlite3_stmt* st = s.get();
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, ids[i]);
            // Statements that stamp the time take it as ?2 and ?3.
            if (sqlite3_bind_parameter_count(st) >= 3) {
                sqlite3_bind_int64(st, 2, now);
                CSqliteStatement::BindText(st, 3, TimeText(now));
            }
            if (sqlite3_step(st) != SQLITE_DONE) {
                why = sqlite3_errmsg(db_);
                ok = false;
            }
        }
    }
    if (ok && !Exec("COMMIT", &why)) ok = false;
    if (!ok) {
        Exec("ROLLBACK", nullptr);
        if (error) *error = head + why;
        return false;
    }
    return true;
}

// Runs a single UPDATE outside any transaction. An id that matches no row still succeeds, since
// the step ends in DONE.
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
    // Only pending rows change, so an id already confirmed or dropped stays as it is. deleted_at
    // becomes the confirmation time, and retention counts from it.
    if (!EachId("UPDATE deletion SET state = 'deleted', deleted_at = ?2, deleted_at_text = ?3"
                " WHERE id = ?1 AND state = 'pending'",
                ids, "Cannot record the deleted messages in " + path_ + ": ", error))
        return false;
    if (!ids.empty()) Purge(RetentionDays());
    return true;
}

bool CDeletionJournal::DropPending(const std::vector<std::int64_t>& ids, std::string* error) {
    return EachId("DELETE FROM deletion WHERE id = ?1 AND state = 'pending'", ids,
                  "Cannot remove the entries of messages not deleted from " + path_ + ": ", error);
}

// For each pending row of the account, listed(uid) decides its fate. A uid still listed means the
// message is still there, so the row is dropped. A uid no longer listed is confirmed as deleted.
bool CDeletionJournal::SettlePending(const std::string& account,
                                     const std::function<bool(const std::string&)>& listed,
                                     SJournalSettled* settled, std::string* error) {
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
            // Rows with an empty uid or "0" cannot be matched against a listing, so they stay
            // pending, and Purge keeps pending rows.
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
    // Confirming and dropping are two transactions. If dropping fails, the confirmations stand,
    // and settled keeps the zeros it got at entry.
    if (!ConfirmDeleted(gone, error) || !DropPending(still, error)) return false;
    if (settled) {
        settled->deleted = static_cast<int>(gone.size());
        settled->dropped = static_cast<int>(still.size());
        settled->deletedUids = std::move(goneUids);
    }
    return true;
}

bool CDeletionJournal::Query(const SJournalQuery& query, std::vector<SJournalEntry>& entries,
                             std::string* error) const {
    entries.clear();
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    // Builds the SQL from only the filters that are set and binds them in the same order through
    // index. Without stored text, the NULL column reads as an empty string. The last column is the
    // pending flag.
    std::string sql = std::string("SELECT id, deleted_at, account, uid, sender, subject, message_date,"
                                  " status, reasoning, ") +
                      (query.withStoredText ? "stored_text" : "NULL") +
                      ", state = 'pending' FROM deletion WHERE 1";
    if (query.since) sql += " AND deleted_at >= ?";
    if (!query.account.empty()) sql += " AND account = ?";
    // The text search matches in the sender or the subject, so the text is bound twice.
    if (!query.text.empty()) sql += " AND (qm_contains(sender, ?) OR qm_contains(subject, ?))";
    // Results come newest first, and the id breaks ties between entries of the same second.
    sql += " ORDER BY deleted_at DESC, id DESC";
    // A limit of 0 or less means no limit.
    if (query.limit > 0) sql += " LIMIT ?";
    CSqliteStatement s(db_, sql);
    if (!s.Prepared()) {
        if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    int index = 0;
    if (query.since) sqlite3_bind_int64(s.get(), ++index, *query.since);
    if (!query.account.empty()) CSqliteStatement::BindText(s.get(), ++index, query.account);
    if (!query.text.empty()) {
        CSqliteStatement::BindText(s.get(), ++index, query.text);
        CSqliteStatement::BindText(s.get(), ++index, query.text);
    }
    if (query.limit > 0) sqlite3_bind_int64(s.get(), ++index, static_cast<sqlite3_int64>(query.limit));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        SJournalEntry e;
        e.id = sqlite3_column_int64(s.get(), 0);
        e.deletedAt = sqlite3_column_int64(s.get(), 1);
        e.account = CSqliteStatement::ColumnBytes(s.get(), 2);
        e.uid = CSqliteStatement::ColumnBytes(s.get(), 3);
        e.from = CSqliteStatement::ColumnBytes(s.get(), 4);
        e.subject = CSqliteStatement::ColumnBytes(s.get(), 5);
        e.date = CSqliteStatement::ColumnBytes(s.get(), 6);
        e.status = CSqliteStatement::ColumnBytes(s.get(), 7);
        e.reasoning = CSqliteStatement::ColumnBytes(s.get(), 8);
        e.storedText = CSqliteStatement::ColumnBytes(s.get(), 9);
        e.pending = sqlite3_column_int(s.get(), 10) != 0;
        entries.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) {
        // A read error discards the rows already read, so the caller never gets a partial list.
        entries.clear();
        if (error) *error = "Cannot read the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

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

// The stored value must be 1 to 6 digits, at most kMaxRetentionDays. A missing row, "abc", "-5" or
// "1234567" all give the default. "0" is valid and keeps everything.
int CDeletionJournal::RetentionDays() const {
    if (!db_) return kDefaultRetentionDays;
    CSqliteStatement s(db_, "SELECT value FROM setting WHERE name = 'retention_days'");
    if (!s.Prepared() || sqlite3_step(s.get()) != SQLITE_ROW) return kDefaultRetentionDays;
    const std::string value = CSqliteStatement::ColumnBytes(s.get(), 0);
    int days = 0;
    if (value.empty() || value.size() > 6 || !Digits(value, 0, value.size(), days) ||
        days > kMaxRetentionDays)
        return kDefaultRetentionDays;
    return days;
}

bool CDeletionJournal::SetRetentionDays(int days, std::string* error) {
    if (days < 0 || days > kMaxRetentionDays) {
        if (error)
            *error = "The journal keeps entries for 0 (always) to " + std::to_string(kMaxRetentionDays) +
                     " days, not " + std::to_string(days) + ".";
        return false;
    }
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    CSqliteStatement s(db_, "INSERT OR REPLACE INTO setting(name, value) VALUES('retention_days', ?)");
    if (!s.Prepared()) {
        if (error) *error = "Cannot write to the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    CSqliteStatement::BindText(s.get(), 1, std::to_string(days));
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        if (error) *error = "Cannot write to the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool CDeletionJournal::Purge(int days, std::string* error, int* removed) {
    if (removed) *removed = 0;
    if (!db_) {
        if (error) *error = "The deletion journal is not open.";
        return false;
    }
    // Zero or fewer days purges nothing, which is the "always" of SetRetentionDays.
    if (days <= 0) return true;
    // A pending entry is kept until it is settled: it may stand for a
    // deletion nobody has confirmed yet.
    CSqliteStatement s(db_, "DELETE FROM deletion WHERE deleted_at < ? AND state = 'deleted'");
    if (!s.Prepared()) {
        if (error) *error = "Cannot purge the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    // With the clock at 1000000 and 7 days, rows confirmed before 1000000 − 604800 = 395200 are
    // removed.
    sqlite3_bind_int64(s.get(), 1, clock_() - static_cast<std::int64_t>(days) * 86400);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        if (error) *error = "Cannot purge the deletion journal " + path_ + ": " + sqlite3_errmsg(db_);
        return false;
    }
    if (removed) *removed = sqlite3_changes(db_);
    return true;
}

// Accepts YYYY-MM-DD, optionally followed by T, t or a space and HH:MM. Seconds, a fraction and
// then Z or ±HH[:]MM may follow. Without a zone the time is taken as UTC. Years before 1970 and
// days past their month's end are refused, with leap years counted.
bool CDeletionJournal::ParseSince(const std::string& text, std::int64_t& unixSeconds,
                                  std::string* error) {
    auto refuse = [&] {
        if (error)
            *error = "\"" + Shown(text) +
                     "\" is not a date: give YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM|-HH:MM].";
        return false;
    };
    int year, month, day;
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day))
        return refuse();
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return refuse();
    int hour = 0, minute = 0, second = 0;
    std::int64_t offset = 0;
    std::size_t pos = 10;
    if (pos < text.size()) {
        if ((text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') || !Digits(text, pos + 1, 2, hour) ||
            pos + 3 >= text.size() || text[pos + 3] != ':' || !Digits(text, pos + 4, 2, minute))
            return refuse();
        pos += 6;
        if (pos < text.size() && text[pos] == ':') {
            if (!Digits(text, pos + 1, 2, second)) return refuse();
            pos += 3;
            // Fraction digits are required after the mark but then dropped.
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                std::size_t end = pos + 1;
                while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
                if (end == pos + 1) return refuse();
                pos = end;
            }
        }
        // A second of 60 is allowed for a leap second.
        if (hour > 23 || minute > 59 || second > 60) return refuse();
        if (pos < text.size()) {
            if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
                pos = text.size();
            } else if (text[pos] == '+' || text[pos] == '-') {
                const int sign = text[pos] == '-' ? -1 : 1;
                int oh = 0, om = 0;
                if (!Digits(text, pos + 1, 2, oh)) return refuse();
                std::size_t at = pos + 3;
                if (at < text.size() && text[at] == ':') ++at;
                if (!Digits(text, at, 2, om) || at + 2 != text.size() || oh > 23 || om > 59)
                    return refuse();
                // The offset is subtracted, so 10:00+02:00 gives 08:00 UTC of the same day.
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

std::string CDeletionJournal::TimeText(std::int64_t unixSeconds) {
    // Formats as UTC ISO 8601 with a Z. If gmtime_r cannot convert the value, the plain number is
    // returned.
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(unixSeconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace quillmere::core

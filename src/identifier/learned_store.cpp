/*
 * Keeps what has been learnt from marked messages in an SQLite file: a table of per-token spam and
 * good counts, a table of each learnt message's tokens keyed by account and key (with its
 * identity, token set and view tokens), and a table of named values such as the class totals and
 * the cut-offs. Open checks the file, sets a damaged one aside and starts afresh, brings older
 * layouts up to date, then Reload copies every count and value into memory, where Counts and the
 * totals are served from. Learn and Forget each run in one immediate transaction: they find the
 * earlier row, gather count changes, apply them through WriteCounts, let an optional beforeCommit
 * callback write within the same transaction, then commit. On any failure they roll back and
 * Reload, so memory matches the file again.
 */
#include "identifier/learned_store.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/file_io.h"
#include "base/sqlite_statement.h"

#include "messages/message_identity.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// Tokens travel as one blob, each ended by a NUL byte (tokens hold none).
std::string JoinTokens(const std::vector<std::string>& tokens) {
    // Each token is followed by a NUL, so {"a", "bc"} becomes "a\0bc\0"; tokens are passed through
    // TokenSet first, which drops empty ones and ones holding a NUL, since those could not be
    // split back apart.
    std::string blob;
    for (const std::string& t : tokens) {
        blob += t;
        blob += '\0';
    }
    return blob;
}

// Walks from NUL to NUL; a last piece without a closing NUL is still taken, and empty pieces are
// skipped, so "a\0\0b" gives {"a", "b"} and an empty blob (the view_tokens default) gives no
// tokens.
std::vector<std::string> SplitTokens(const std::string& blob) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < blob.size()) {
        std::size_t end = blob.find('\0', at);
        if (end == std::string::npos) end = blob.size();
        if (end > at) tokens.emplace_back(blob, at, end - at);
        at = end + 1;
    }
    return tokens;
}

// The token set of an item: sorted, each once, none holding a NUL byte.
std::vector<std::string> TokenSet(std::vector<std::string> tokens) {
    // A token holding a NUL would come back from the blob as two tokens, so it is dropped; sorting
    // and removing duplicates makes each token count once per message, as the counts require.
    tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                                [](const std::string& t) {
                                    return t.empty() || t.find('\0') != std::string::npos;
                                }),
                 tokens.end());
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

// Extended result codes are switched on in OpenFile, so the low byte is masked off to get the
// primary code before comparing.
bool IsDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// What an integrity check said, short enough for a message.
std::string Shown(const std::string& text) {
    std::string out;
    // Control bytes and DEL become spaces so a multi-line verdict fits on one line; only the first
    // 80 bytes are kept, with "..." added when more were cut.
    for (unsigned char c : text.substr(0, 80)) out += c < 0x20 || c == 0x7F ? ' ' : char(c);
    return text.size() > 80 ? out + "..." : out;
}

// deltas[t] starts a missing token at {0, 0}; `by` is +1 or −1, and a message moved between
// classes meets the same entries twice, e.g. {spam +1, ham −1} for a token it had before and
// after.
void AddTokens(std::unordered_map<std::string, STokenCounts>& deltas,
               const std::vector<std::string>& tokens, bool spam, long by) {
    for (const std::string& t : tokens) {
        STokenCounts& d = deltas[t];
        (spam ? d.spam : d.ham) += by;
    }
}

// The whole layout of a new file, written in the same transaction as its user_version; messages
// are keyed by (account, key), and the identity index is partial, covering only rows that have
// one.
constexpr const char* kSchema =
    "CREATE TABLE tokens(token TEXT PRIMARY KEY, spam INTEGER NOT NULL, ham INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "CREATE TABLE messages(account TEXT NOT NULL, key TEXT NOT NULL, spam INTEGER NOT NULL,"
    " tokens BLOB NOT NULL, identity TEXT NOT NULL DEFAULT '',"
    " token_set INTEGER NOT NULL DEFAULT 1, view_tokens BLOB NOT NULL DEFAULT '',"
    " PRIMARY KEY(account, key))"
    " WITHOUT ROWID;"
    "CREATE INDEX messages_identity ON messages(identity) WHERE identity <> '';"
    "CREATE TABLE state(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;";

// From layout 1: the identity column and its index; every row stays, with
// no identity until it is learnt again.
constexpr const char* kFromVersion1 =
    "ALTER TABLE messages ADD COLUMN identity TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX messages_identity ON messages(identity) WHERE identity <> '';";

// From layout 2: which token set made each message's tokens. Every message
// learnt so far was made by the first.
constexpr const char* kFromVersion2 =
    "ALTER TABLE messages ADD COLUMN token_set INTEGER NOT NULL DEFAULT 1;";

// From layout 3: the tokens of a message as a check sees it, when it was
// learnt from more than that. Every message learnt so far has none: it is
// scored for the cut-offs by its own tokens, as before, until it is learnt
// again.
constexpr const char* kFromVersion3 =
    "ALTER TABLE messages ADD COLUMN view_tokens BLOB NOT NULL DEFAULT '';";

}  // namespace

// Closing resets every in-memory value too, so an object whose open failed reads as empty and not
// open.
CLearnedStore::~CLearnedStore() { Close(); }

void CLearnedStore::Close() {
    // close_v2: a statement still alive (a failed open returns from inside
    // its scope) must not keep the connection open for good.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    damaged_ = false;
    counts_.clear();
    spamTotal_ = hamTotal_ = 0;
    cutoffs_ = {};
    userSpamCutoff_.reset();
    userSpamCutoffBelow_ = false;
}

// Reports the connection's last error and, as a side effect, marks the store damaged when that
// error was NOTADB or CORRUPT; OpenFile's fail relies on this mark having been set by earlier
// calls.
std::string CLearnedStore::Error() const {
    if (!db_) return "the learned store is not open";
    if (IsDamage(sqlite3_extended_errcode(db_))) damaged_ = true;
    return sqlite3_errmsg(db_);
}

// Prefers the text sqlite3_exec produced and falls back to the connection's error; a damage code
// marks the store damaged either way.
bool CLearnedStore::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    if (IsDamage(rc)) damaged_ = true;
    error = message ? message : Error();
    sqlite3_free(message);
    return false;
}

// A non-empty uid is the key; otherwise the key is "sha256:" followed by 64 hex digits of the
// stored text. A failed digest gives an empty key, which Learn refuses.
std::string CLearnedStore::MessageKey(const std::string& uid, const std::string& stored) {
    if (!uid.empty()) return uid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(stored.data(), stored.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "";
    static const char* kHex = "0123456789abcdef";
    std::string key = "sha256:";
    for (unsigned int i = 0; i < length; ++i) {
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 15];
    }
    return key;
}

// Only an identity taken from a Message-ID with a non-empty key counts, prefixed "mid:"; any other
// message gets an empty identity, which the lookups never match because they require identity<>''.
std::string CLearnedStore::IdentityKey(const std::string& stored) {
    const SMessageIdentity id = IdentityOf(stored);
    return id.byMessageId && !id.key.empty() ? "mid:" + id.key : std::string();
}

// Succeeds with a clean store, or with a fresh one after setting a damaged file aside, in which
// case notice_ tells the user what happened.
bool CLearnedStore::Open(const std::string& path, std::string& error) {
    Close();
    notice_.clear();
    std::string why;
    EOpen state = OpenFile(path, why);
    if (state == EOpen::Damaged) {
        // Learning into a damaged file fails for good, and opening it over
        // again cannot mend it: it is kept (whatever can still be read from
        // it stays there) and learning starts afresh.
        const std::string damage = why;
        // An empty result means the file could not be moved, with `why` holding the reason; the
        // current time is passed in for the kept file.
        const std::string aside =
            SetDamagedFileAside(path, static_cast<std::int64_t>(std::time(nullptr)), why);
        if (aside.empty()) {
            error = "The learned store " + path + " is damaged (" + damage +
                    ") and could not be set aside: " + why;
            return false;
        }
        notice_ = "The learned store " + path + " was damaged (" + damage + "); it was kept as " +
                  aside + " and a new one was started. What was learnt from your marks is "
                  "not used until you learn from them again.";
        // The path is now free, so this opens a new, empty store there.
        state = OpenFile(path, why);
        if (state == EOpen::Damaged) why = "a new learned store is damaged as well: " + why;
    }
    // notice_ is cleared on failure so that it only ever describes a fresh start that then opened.
    if (state != EOpen::Ok) {
        error = why;
        notice_.clear();
        return false;
    }
    return true;
}

// Returns Damaged only when damage was detected, which is what lets Open decide to set the file
// aside; every other problem is Failed.
CLearnedStore::EOpen CLearnedStore::OpenFile(const std::string& path, std::string& error) {
    Close();
    // Create the file ourselves, owner-only, so that SQLite never makes it
    // with the umask's wider permissions; the journal it writes beside the
    // file takes the file's permissions.
    if (!PrepareStoreFile(path, error)) return EOpen::Failed;

    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + Error();
        Close();
        return EOpen::Failed;
    }
    // Extended codes are what IsDamage masks; the busy timeout makes a locked file wait up to 2000
    // ms before an operation fails.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    // A damage message goes out without the path because Open wraps it in a sentence that already
    // names the path; other messages are prefixed with it.
    auto fail = [&](const std::string& why) {
        const bool damage = damaged_ || IsDamage(sqlite3_extended_errcode(db_));
        error = damage ? why : path + ": " + why;
        Close();
        return damage ? EOpen::Damaged : EOpen::Failed;
    };
    // The first statement reads the file's header: a file that is no
    // database fails here. The structure check then reads every page, so a
    // damaged page is found now, not by a learn half-way through.
    {
        // The argument 1 limits the check to reporting at most one problem, so its first row is
        // either "ok" or that problem.
        CSqliteStatement q(db_, "PRAGMA quick_check(1)");
        if (!q.Prepared()) return fail(Error());
        const int rc = q.Step();
        if (rc != SQLITE_ROW) return fail(Error());
        const std::string verdict = q.ColumnBytes(0);
        if (verdict != "ok") {
            damaged_ = true;
            return fail("integrity check: " + Shown(verdict));
        }
    }
    // A commit reaches the disk before Learn returns. The page cache holds
    // a store of some thousand learnt messages whole (16 MB at most): a
    // batch of a long import rewrites counts all over the token table, and
    // with SQLite's default 2 MB it reads the same pages again and again.
    if (!Exec("PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF; PRAGMA cache_size=-16384;",
              error) ||
        !CreateOrCheckSchema(error) || !Reload(error))
        return fail(error);
    // Reaching here means the layout is current and every count and value is loaded.
    return EOpen::Ok;
}

// user_version tells the layout: equal to kSchemaVersion needs nothing, 1 up to one below it is
// migrated, a higher number is refused, and 0 is a new file.
bool CLearnedStore::CreateOrCheckSchema(std::string& error) {
    int version = -1;
    {
        CSqliteStatement q(db_, "PRAGMA user_version");
        if (!q.Prepared() || q.Step() != SQLITE_ROW) {
            error = "not a learned store (" + Error() + ")";
            return false;
        }
        version = static_cast<int>(q.ColumnInt(0));
    }
    if (version == kSchemaVersion) return true;
    if (version > kSchemaVersion) {
        error = "written by a later version of the program (layout " + std::to_string(version) + ")";
        return false;
    }
    if (version >= 1) return Migrate(version, error);
    // Version 0: a new file, unless it already holds tables of something else.
    {
        // A file with user_version 0 that already has tables belongs to something else and is left
        // untouched.
        CSqliteStatement q(db_, "SELECT count(*) FROM sqlite_master");
        if (!q.Prepared() || q.Step() != SQLITE_ROW) {
            error = Error();
            return false;
        }
        if (q.ColumnInt(0) != 0) {
            error = "not a learned store";
            return false;
        }
    }
    // The tables and the version number are written in one transaction, so the file never has
    // tables without a version.
    if (!Begin(error)) return false;
    const std::string sql =
        std::string(kSchema) + "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    if (!Exec(sql.c_str(), error) || !Exec("COMMIT", error)) {
        Rollback();
        return false;
    }
    return true;
}

bool CLearnedStore::Migrate(int from, std::string& error) {
    if (!Begin(error)) return false;
    bool ok = true;
    // One step per layout, in order: a layout 1 store goes through both.
    if (ok && from < 2) ok = Exec(kFromVersion1, error);
    if (ok && from < 3) ok = Exec(kFromVersion2, error);
    if (ok && from < 4) ok = Exec(kFromVersion3, error);
    // The version is set in the same transaction as the steps, so a failed step leaves both the
    // old layout and the old number; a layout 1 store runs all three steps, a layout 3 store only
    // the last.
    const std::string version = "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    if (!ok || !Exec(version.c_str(), error) || !Exec("COMMIT", error)) {
        error = "could not be brought up to date: " + error;
        Rollback();
        return false;
    }
    return true;
}

// Runs `change` between BEGIN IMMEDIATE and COMMIT; on failure it rolls back and reloads, because
// the change may already have altered the in-memory counts or cut-offs.
bool CLearnedStore::InTransaction(const FBeforeCommit& change, std::string& error) {
    if (!db_) {
        error = Error();
        return false;
    }
    if (!Begin(error)) return false;
    if (!change(*this)) {
        error = "the change could not be made";
        Rollback();
        std::string ignored;
        Reload(ignored);
        return false;
    }
    if (!Exec("COMMIT", error)) {
        Rollback();
        std::string ignored;
        Reload(ignored);
        return false;
    }
    return true;
}

// Memory is cleared first, so an error part-way leaves only what was read up to then; callers that
// ignore the error get that partial state.
bool CLearnedStore::Reload(std::string& error) {
    counts_.clear();
    spamTotal_ = hamTotal_ = 0;
    cutoffs_ = {};
    // Sized once: grown while it fills, the table would hold its old and its
    // new slots at once, half as much again as it needs.
    if (CSqliteStatement n(db_, "SELECT count(*) FROM tokens"); n.Prepared() && n.Step() == SQLITE_ROW)
        counts_.reserve(static_cast<std::size_t>(std::max(0LL, n.ColumnInt(0))));
    CSqliteStatement q(db_, "SELECT token, spam, ham FROM tokens");
    if (!q.Prepared()) {
        error = Error();
        return false;
    }
    int rc;
    // Negative counts in the file are read as 0.
    while ((rc = q.Step()) == SQLITE_ROW)
        counts_[q.ColumnBytes(0)] = {std::max(0L, static_cast<long>(q.ColumnInt(1))),
                                     std::max(0L, static_cast<long>(q.ColumnInt(2)))};
    if (rc != SQLITE_DONE) {
        error = Error();
        return false;
    }
    // Every count is in memory now: the pages read for them need not stay.
    sqlite3_db_release_memory(db_);
    // A value counts only if the whole text parses as a number from 0 to 1e12; e.g. "12" gives 12,
    // while "12x" or "-1" gives the fallback.
    auto number = [this](const char* name, double fallback) {
        const auto v = Value(name);
        if (!v) return fallback;
        char* end = nullptr;
        const double d = std::strtod(v->c_str(), &end);
        return end && *end == '\0' && d >= 0.0 && d <= 1e12 ? d : fallback;
    };
    // The totals are stored as text and truncated to whole numbers here.
    spamTotal_ = static_cast<long>(number("spam_total", 0));
    hamTotal_ = static_cast<long>(number("ham_total", 0));
    cutoffs_.spam = number("spam_cutoff", cutoffs_.spam);
    cutoffs_.ham = number("ham_cutoff", cutoffs_.ham);
    userSpamCutoff_.reset();
    userSpamCutoffBelow_ = false;
    // A user cut-off is kept only strictly between 0 and 1; the "below" flag is read only when
    // such a cut-off exists.
    if (const double user = number("user_spam_cutoff", -1.0); user > 0.0 && user < 1.0) {
        userSpamCutoff_ = user;
        userSpamCutoffBelow_ = Value("user_spam_cutoff_below").value_or("") == "1";
    }
    return true;
}

// IMMEDIATE takes the write lock at the start, so a competing writer waits (busy timeout) or fails
// before any change is made rather than in the middle.
bool CLearnedStore::Begin(std::string& error) { return Exec("BEGIN IMMEDIATE", error); }

// Only rolls back when a transaction is open, so it does nothing after a BEGIN that failed or a
// COMMIT that ended the transaction.
void CLearnedStore::Rollback() {
    std::string ignored;
    if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK", ignored);
}

// Served from memory; a token never learnt reads as {0, 0}.
STokenCounts CLearnedStore::Counts(const std::string& token) const {
    auto it = counts_.find(token);
    return it == counts_.end() ? STokenCounts{} : it->second;
}

// Gives nothing when the store is closed, the message was never learnt, or the query fails;
// callers cannot tell these apart.
std::optional<bool> CLearnedStore::LearntClass(const std::string& account,
                                                const std::string& key) const {
    if (!db_) return std::nullopt;
    CSqliteStatement q(db_, "SELECT spam FROM messages WHERE account=? AND key=?");
    if (!q.Prepared()) return std::nullopt;
    q.Text(1, account);
    q.Text(2, key);
    if (q.Step() != SQLITE_ROW) return std::nullopt;
    return q.ColumnInt(0) != 0;
}

// Calls `f` with each learnt message's class and its split tokens; stopping early is not possible,
// and a step error after some rows returns false after `f` has seen those rows.
bool CLearnedStore::ForEachMessage(
    const std::function<void(bool, std::vector<std::string>&&)>& f, std::string& error) const {
    if (!db_) {
        error = Error();
        return false;
    }
    CSqliteStatement q(db_, "SELECT spam, tokens FROM messages");
    if (!q.Prepared()) {
        error = Error();
        return false;
    }
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) f(q.ColumnInt(0) != 0, SplitTokens(q.ColumnBytes(1)));
    if (rc != SQLITE_DONE) {
        error = Error();
        return false;
    }
    return true;
}

// Passes class, account, key, the learnt tokens and the view tokens; the view is empty for
// messages learnt without one.
bool CLearnedStore::ForEachLearnt(const FLearnt& f, std::string& error) const {
    if (!db_) {
        error = Error();
        return false;
    }
    CSqliteStatement q(db_, "SELECT spam, tokens, account, key, view_tokens FROM messages");
    if (!q.Prepared()) {
        error = Error();
        return false;
    }
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW)
        f(q.ColumnInt(0) != 0, q.ColumnBytes(2), q.ColumnBytes(3), SplitTokens(q.ColumnBytes(1)),
          SplitTokens(q.ColumnBytes(4)));
    if (rc != SQLITE_DONE) {
        error = Error();
        return false;
    }
    return true;
}

// Pairs of (token set, number of messages learnt with it), ascending by token set; any error gives
// an empty list.
std::vector<std::pair<int, long>> CLearnedStore::TokenSets() const {
    std::vector<std::pair<int, long>> sets;
    if (!db_) return sets;
    CSqliteStatement q(db_, "SELECT token_set, count(*) FROM messages GROUP BY token_set ORDER BY 1");
    if (!q.Prepared()) return sets;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW)
        sets.emplace_back(static_cast<int>(q.ColumnInt(0)), static_cast<long>(q.ColumnInt(1)));
    if (rc != SQLITE_DONE) sets.clear();
    return sets;
}

// Nothing when closed, when the name is absent, or on an error.
std::optional<std::string> CLearnedStore::Value(const std::string& name) const {
    if (!db_) return std::nullopt;
    CSqliteStatement q(db_, "SELECT value FROM state WHERE name=?");
    if (!q.Prepared()) return std::nullopt;
    q.Text(1, name);
    if (q.Step() != SQLITE_ROW) return std::nullopt;
    return q.ColumnBytes(0);
}

// Replaces any earlier value of the name; it opens no transaction of its own, so it joins
// whichever one is open.
bool CLearnedStore::SetValue(const std::string& name, const std::string& value,
                             std::string& error) {
    if (!db_) {
        error = Error();
        return false;
    }
    CSqliteStatement q(db_, "INSERT OR REPLACE INTO state(name, value) VALUES(?, ?)");
    if (!q.Prepared()) {
        error = Error();
        return false;
    }
    q.Text(1, name);
    q.Text(2, value);
    if (!q.Run()) {
        error = Error();
        return false;
    }
    return true;
}

// "%.17g" writes a double so it reads back to the same value. When called from a beforeCommit
// callback the transaction is already open, so the writes join it and commit or roll back with it;
// cutoffs_ changes only once both writes succeed.
bool CLearnedStore::SetCutoffs(const SLearnedCutoffs& c, std::string& error) {
    char spam[32], ham[32];
    std::snprintf(spam, sizeof spam, "%.17g", c.spam);
    std::snprintf(ham, sizeof ham, "%.17g", c.ham);
    const bool own = db_ && sqlite3_get_autocommit(db_);   // not inside Learn's transaction
    if (own && !Begin(error)) return false;
    if (!SetValue("spam_cutoff", spam, error) || !SetValue("ham_cutoff", ham, error) ||
        (own && !Exec("COMMIT", error))) {
        if (own) Rollback();
        return false;
    }
    cutoffs_ = c;
    return true;
}

// An empty optional clears the user cut-off by writing an empty text and "0"; "below" is stored
// only together with a cut-off.
bool CLearnedStore::SetUserSpamCutoff(std::optional<double> cutoff, bool below,
                                      std::string& error) {
    if (cutoff && !(*cutoff > 0.0 && *cutoff < 1.0)) {
        error = "a cut-off lies between 0 and 1";
        return false;
    }
    char text[32] = "";
    if (cutoff) std::snprintf(text, sizeof text, "%.17g", *cutoff);
    const bool own = db_ && sqlite3_get_autocommit(db_);
    if (own && !Begin(error)) return false;
    if (!SetValue("user_spam_cutoff", text, error) ||
        !SetValue("user_spam_cutoff_below", cutoff && below ? "1" : "0", error) ||
        (own && !Exec("COMMIT", error))) {
        if (own) Rollback();
        return false;
    }
    userSpamCutoff_ = cutoff;
    userSpamCutoffBelow_ = cutoff && below;
    return true;
}

// Each token's new count is its in-memory count plus the delta, never below 0; e.g. {spam 1, ham
// 0} with {−1, 0} gives {0, 0}, and that row is deleted rather than kept. counts_ follows each row
// as it is written, so a failure part-way leaves memory ahead of the file, which is why every
// caller reloads after a rollback.
bool CLearnedStore::WriteCounts(const std::unordered_map<std::string, STokenCounts>& deltas,
                                long spamDelta, long hamDelta, std::string& error) {
    CSqliteStatement put(db_, "INSERT OR REPLACE INTO tokens(token, spam, ham) VALUES(?, ?, ?)");
    CSqliteStatement drop(db_, "DELETE FROM tokens WHERE token=?");
    if (!put.Prepared() || !drop.Prepared()) {
        error = Error();
        return false;
    }
    for (const auto& [token, d] : deltas) {
        // A delta that cancelled out, such as a message relearnt into the same class with the same
        // token, needs no write.
        if (d.spam == 0 && d.ham == 0) continue;
        auto it = counts_.find(token);
        STokenCounts now = it == counts_.end() ? STokenCounts{} : it->second;
        now.spam = std::max(0L, now.spam + d.spam);
        now.ham = std::max(0L, now.ham + d.ham);
        bool ok;
        if (now.spam == 0 && now.ham == 0) {
            drop.Text(1, token);
            ok = drop.Run();
            if (ok && it != counts_.end()) counts_.erase(it);
        } else {
            put.Text(1, token);
            put.Int(2, now.spam);
            put.Int(3, now.ham);
            ok = put.Run();
            if (ok) counts_[token] = now;
        }
        if (!ok) {
            error = Error();
            return false;
        }
    }
    // The totals follow the same clamp at 0 and are written as values in the open transaction.
    spamTotal_ = std::max(0L, spamTotal_ + spamDelta);
    hamTotal_ = std::max(0L, hamTotal_ + hamDelta);
    return SetValue("spam_total", std::to_string(spamTotal_), error) &&
           SetValue("ham_total", std::to_string(hamTotal_), error);
}

// Items are handled in order in one transaction. A new message counts as learnt, one found in the
// other class as moved, one found in the same class but with an older token set as relearnt, and
// anything else as unchanged. progress gets the number of items done; returning false rolls back
// the whole batch.
SLearnOutcome CLearnedStore::Learn(const std::vector<SLearnItem>& items,
                                   const FProgress& progress, const FBeforeCommit& beforeCommit) {
    SLearnOutcome out;
    if (!db_) {
        out.error = Error();
        return out;
    }
    if (!Begin(out.error)) return out;
    // Nothing of the batch is kept after a rollback, so every count in the outcome is reset to 0.
    auto fail = [&](const std::string& why) {
        out.error = why;
        Rollback();
        std::string ignored;
        Reload(ignored);   // the memory may hold part of what was rolled back
        out.learnt = out.moved = out.unchanged = out.relearnt = 0;
        return out;
    };

    // Changes gather over the whole batch so each token row is written once, at the end, however
    // many items hold it.
    std::unordered_map<std::string, STokenCounts> deltas;
    long spamDelta = 0, hamDelta = 0;
    {
        CSqliteStatement find(db_,
                        "SELECT spam, tokens, account, key, identity, token_set,"
                        " length(view_tokens) FROM messages "
                        "WHERE account=? AND key=?");
        // "identity<>''" repeats the condition of the index on identities:
        // without it SQLite cannot use that index and reads every learnt
        // message (with its tokens) for each one learnt.
        CSqliteStatement same(db_,
                        "SELECT spam, tokens, account, key, identity, token_set,"
                        " length(view_tokens) FROM messages "
                        "WHERE identity=? AND identity<>'' LIMIT 1");
        CSqliteStatement put(db_,
                       "INSERT OR REPLACE INTO messages(account, key, spam, tokens, identity, "
                       "token_set, view_tokens) VALUES(?, ?, ?, ?, ?, ?, ?)");
        CSqliteStatement name(db_, "UPDATE messages SET identity=? WHERE account=? AND key=?");
        CSqliteStatement view(db_, "UPDATE messages SET view_tokens=? WHERE account=? AND key=?");
        if (!find.Prepared() || !same.Prepared() || !put.Prepared() || !name.Prepared() ||
            !view.Prepared())
            return fail(Error());
        // Looks the item up by account and key, else by identity; false on
        // a database error.
        struct SKnown {
            bool found = false, spam = false, hasView = false;
            int tokenSet = 1;
            std::string account, key, identity;
            std::vector<std::string> tokens;
        };
        // Resets and clears the statement so it can be bound again for the next item; SQLITE_DONE
        // means not found and is not an error.
        auto lookUp = [](CSqliteStatement& q, SKnown& known) {
            const int rc = q.Step();
            const bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
            if (rc == SQLITE_ROW) {
                known.found = true;
                known.spam = q.ColumnInt(0) != 0;
                known.tokens = SplitTokens(q.ColumnBytes(1));
                known.account = q.ColumnBytes(2);
                known.key = q.ColumnBytes(3);
                known.identity = q.ColumnBytes(4);
                known.tokenSet = static_cast<int>(q.ColumnInt(5));
                known.hasView = q.ColumnInt(6) > 0;
            }
            sqlite3_reset(*q);
            sqlite3_clear_bindings(*q);
            return ok;
        };
        for (std::size_t i = 0; i < items.size(); ++i) {
            const SLearnItem& item = items[i];
            if (item.key.empty()) return fail("a message without a key cannot be learnt");
            SKnown known;
            find.Text(1, item.account);
            find.Text(2, item.key);
            if (!lookUp(find, known)) return fail(Error());
            // A message stored under another account or key is found by its identity; the found
            // row's account and key are then used, so it is replaced in place rather than learnt a
            // second time.
            if (!known.found && !item.identity.empty()) {
                same.Text(1, item.identity);
                if (!lookUp(same, known)) return fail(Error());
            }
            const std::string& account = known.found ? known.account : item.account;
            const std::string& key = known.found ? known.key : item.key;
            // A message learnt before identities were kept gets its own now.
            const std::string identity =
                known.found && item.identity.empty() ? known.identity : item.identity;

            // The same class, learnt with the tokens of today (or newer).
            if (known.found && known.spam == item.spam && known.tokenSet >= item.tokenSet) {
                // An item repeated within one batch finds the row its first occurrence wrote and
                // lands here when class and token set match; no count changes.
                ++out.unchanged;
                if (identity != known.identity) {
                    name.Text(1, identity);
                    name.Text(2, account);
                    name.Text(3, key);
                    if (!name.Run()) return fail(Error());
                }
                // Learnt before its view was kept (by an earlier version):
                // it has it now, for the cut-offs; the counts stay.
                if (!item.viewTokens.empty() && !known.hasView) {
                    view.Blob(1, JoinTokens(TokenSet(item.viewTokens)));
                    view.Text(2, account);
                    view.Text(3, key);
                    if (!view.Run()) return fail(Error());
                }
            } else {
                // The old contribution is taken back before the new one is added; e.g. good to
                // spam gives each old token ham −1, each new token spam +1, hamDelta −1 and
                // spamDelta +1.
                if (known.found) {
                    AddTokens(deltas, known.tokens, known.spam, -1);
                    (known.spam ? spamDelta : hamDelta) -= 1;
                    ++(known.spam == item.spam ? out.relearnt : out.moved);
                } else {
                    ++out.learnt;
                }
                // Deduplicated so a token repeated in one message adds only 1.
                const std::vector<std::string> tokens = TokenSet(item.tokens);
                AddTokens(deltas, tokens, item.spam, +1);
                (item.spam ? spamDelta : hamDelta) += 1;
                put.Text(1, account);
                put.Text(2, key);
                put.Int(3, item.spam ? 1 : 0);
                put.Blob(4, JoinTokens(tokens));
                put.Text(5, identity);
                put.Int(6, item.tokenSet);
                put.Blob(7, JoinTokens(TokenSet(item.viewTokens)));
                // INSERT OR REPLACE overwrites the row with the same account and key, including
                // one found by identity.
                if (!put.Run()) return fail(Error());
            }
            if (progress && !progress(i + 1)) return fail("stopped");
        }
    }
    std::string error;
    // The counts are written only after every row, so beforeCommit sees the batch's counts and
    // totals in memory and can write cut-offs within the same transaction.
    if (!WriteCounts(deltas, spamDelta, hamDelta, error)) return fail(error);
    if (beforeCommit && !beforeCommit(*this)) return fail("the cut-offs could not be chosen");
    if (!Exec("COMMIT", error)) return fail(error);
    out.ok = true;
    return out;
}

// Returns false with an empty error when the message was never learnt (the error is cleared
// first), and false with a reason when something failed.
bool CLearnedStore::Forget(const std::string& account, const std::string& key,
                           std::string& error, const FBeforeCommit& beforeCommit,
                           const std::string& identity) {
    error.clear();
    if (!db_) {
        error = Error();
        return false;
    }
    if (!Begin(error)) return false;
    auto fail = [&](const std::string& why) {
        error = why;
        Rollback();
        std::string ignored;
        Reload(ignored);
        return false;
    };
    bool spam = false;
    std::vector<std::string> tokens;
    std::string foundAccount = account, foundKey = key;
    {
        CSqliteStatement find(db_, "SELECT spam, tokens FROM messages WHERE account=? AND key=?");
        CSqliteStatement same(db_,
                        "SELECT spam, tokens, account, key FROM messages "
                        "WHERE identity=? AND identity<>'' LIMIT 1");
        if (!find.Prepared() || !same.Prepared()) return fail(Error());
        find.Text(1, account);
        find.Text(2, key);
        CSqliteStatement* q = &find;
        int rc = find.Step();
        if (rc == SQLITE_DONE && !identity.empty()) {
            same.Text(1, identity);
            q = &same;
            rc = same.Step();
        }
        // Nothing was changed, so the rollback only ends the transaction; no reload is needed.
        if (rc == SQLITE_DONE) {
            Rollback();
            return false;   // not learnt: nothing to forget
        }
        if (rc != SQLITE_ROW) return fail(Error());
        spam = q->ColumnInt(0) != 0;
        tokens = SplitTokens(q->ColumnBytes(1));
        // The row found by identity may have another account and key, and those are read now
        // because the statements end with this block.
        if (q == &same) {
            foundAccount = same.ColumnBytes(2);
            foundKey = same.ColumnBytes(3);
        }
    }
    {
        CSqliteStatement drop(db_, "DELETE FROM messages WHERE account=? AND key=?");
        if (!drop.Prepared()) return fail(Error());
        drop.Text(1, foundAccount);
        drop.Text(2, foundKey);
        if (!drop.Run()) return fail(Error());
    }
    std::unordered_map<std::string, STokenCounts> deltas;
    AddTokens(deltas, tokens, spam, -1);
    std::string why;
    // Each of the message's tokens loses 1 in its class, and that class's total loses 1.
    if (!WriteCounts(deltas, spam ? -1 : 0, spam ? 0 : -1, why)) return fail(why);
    if (beforeCommit && !beforeCommit(*this)) return fail("the cut-offs could not be chosen");
    if (!Exec("COMMIT", why)) return fail(why);
    return true;
}

}  // namespace quillmere::identifier

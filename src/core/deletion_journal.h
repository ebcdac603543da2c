#pragma once
// The deletion journal: what was deleted on the servers, when, and why.
//
// Deleting without the user watching is only bearable when every deleted
// message can be looked at afterwards. Each message is written here with the
// text that was retrieved of it and the reasoning behind its status, so a
// wrongly deleted mail can be found, read and its sender written to. Dry
// runs delete nothing and are not journalled.
//
// An entry is written before its DELE is sent, as *pending*: from then on no
// kill, full disk or lost reply can leave a deletion the server made without
// an entry. It becomes *deleted* when the server answers QUIT with "+". When
// that answer never comes (the reply lost or cut) the entry stays pending:
// the server may or may not have deleted the message, and the account's next
// check settles it against the server's UID listing (listed: the message is
// still there and the entry goes; not listed: deleted). Entries whose DELE
// never went out, or whose connection broke before QUIT (a POP3 server
// deletes nothing then), are dropped.
//
// The journal is an SQLite database, "Quillmere_Journal.sqlite" in the
// working folder, readable by its owner only (it holds mail). It uses
// SQLite's rollback journal rather than WAL: there is only ever one writer
// (the working folder is locked), it writes once per confirmed QUIT, a
// single file at rest is simpler to copy or back up, and WAL's shared memory
// does not work on the network file systems a home folder may live on.
// Writes are synchronous (a confirmed deletion that is not on disk after a
// power cut is a deletion nobody can look up), and purged rows are
// overwritten (secure_delete), so old mail does not linger in free pages.
//
// Entries are kept for a number of days (a setting in the journal itself,
// 30 by default) and purged when the journal is opened and after each
// record. Nothing here throws: failures come back as false with a reason.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "core/layer.h"

struct sqlite3;

namespace quillmere::core {

struct SJournalEntry {
    std::int64_t id = 0;         // the journal's number for the entry (set when read)
    std::int64_t deletedAt = 0;  // when the server confirmed, Unix seconds (0 when recording: now)
    std::string account;         // the account's name
    std::string uid;             // the message's unique id (UIDL) on that server
    std::string from;
    std::string subject;
    std::string date;            // the message's Date as listed
    std::string status;          // the status word that had it deleted ("SPAM", "SPAM*", ...)
    std::string reasoning;       // why it had that status, as the identifier explained it
    std::string storedText;      // the text retrieved of it (empty when a query leaves it out)
    // Written before its deletion was confirmed, and not settled yet: the
    // message may or may not be gone (see above).
    bool pending = false;
};

// What settling an account's pending entries found.
struct SJournalSettled {
    int deleted = 0;                     // gone from the server: now deleted
    int dropped = 0;                     // still on the server: the entry went
    std::vector<std::string> deletedUids;
};

struct SJournalQuery {
    std::optional<std::int64_t> since;  // only entries deleted at or after this (Unix seconds)
    std::string account;                // only this account (exact name); empty: all
    std::string text;                   // only entries whose From or Subject contains this,
                                        // ignoring case; empty: all
    std::size_t limit = 0;              // at most this many (newest first); 0: all
    bool withStoredText = true;         // false leaves storedText empty (lists; see StoredText)
};

class CDeletionJournal {
public:
    static constexpr const char* kFileName = "Quillmere_Journal.sqlite";
    static constexpr int kSchemaVersion = 2;
    static constexpr int kDefaultRetentionDays = 30;
    static constexpr int kMaxRetentionDays = 36500;

    CDeletionJournal();
    ~CDeletionJournal();
    CDeletionJournal(const CDeletionJournal&) = delete;
    CDeletionJournal& operator=(const CDeletionJournal&) = delete;

    // Opens (or creates) the journal in `folder`, makes it owner-only, brings
    // its schema up to date and purges what is past the retention. A file
    // that is not a sound SQLite database is not overwritten: it is renamed
    // to "Quillmere_Journal.sqlite.damaged-YYYYMMDDTHHMMSSZ", a new journal
    // is started, and Notice() says so. A journal written by a newer version
    // of the program is refused and left as it is.
    bool Open(const std::string& folder, std::string* error = nullptr);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    const std::string& Path() const { return path_; }
    // After Open: what the user must be told although the journal opened
    // (a damaged file kept aside); empty otherwise.
    const std::string& Notice() const { return notice_; }

    // Writes the entries of one confirmed QUIT, all or none, in one
    // transaction. An entry's deletedAt of 0 is stamped with the clock.
    bool RecordConfirmedDeletion(const std::vector<SJournalEntry>& entries,
                                 std::string* error = nullptr);

    // Writes `entries` as pending, all or none, in one transaction that is
    // on disk when this returns true; `ids` receives their numbers, in
    // order. Called before the first DELE they stand for is sent.
    bool RecordPending(const std::vector<SJournalEntry>& entries, std::vector<std::int64_t>& ids,
                       std::string* error = nullptr);
    // Fills a pending entry written before its text was read (From,
    // Subject, Date, stored text and the reasoning of `entry`).
    bool FillPending(std::int64_t id, const SJournalEntry& entry, std::string* error = nullptr);
    // The server answered QUIT with "+": these pending entries are deleted,
    // stamped with the clock.
    bool ConfirmDeleted(const std::vector<std::int64_t>& ids, std::string* error = nullptr);
    // These pending entries stand for nothing deleted (their DELE never
    // went, was refused, or the connection broke before QUIT): they go.
    bool DropPending(const std::vector<std::int64_t>& ids, std::string* error = nullptr);
    // Settles every pending entry of `account` against the server's UID
    // listing, which `listed` answers for a unique id: listed, the message
    // is still there and its entry goes; not listed, it was deleted. Entries
    // without an id ("" or "0") cannot be told and stay pending.
    bool SettlePending(const std::string& account,
                       const std::function<bool(const std::string&)>& listed,
                       SJournalSettled* settled = nullptr, std::string* error = nullptr);

    // Entries matching `query`, newest first (ties: last recorded first).
    bool Query(const SJournalQuery& query, std::vector<SJournalEntry>& entries,
               std::string* error = nullptr) const;
    // The stored text of entry `id` (for a list read without texts).
    bool StoredText(std::int64_t id, std::string& text, std::string* error = nullptr) const;

    // Retention in days; 0 keeps everything. Kept in the journal.
    int RetentionDays() const;
    bool SetRetentionDays(int days, std::string* error = nullptr);
    // Removes entries deleted more than `days` days before the clock's now;
    // days <= 0 removes nothing. `removed` receives the count.
    bool Purge(int days, std::string* error = nullptr, int* removed = nullptr);

    // The clock for stamping and purging, in Unix seconds (default: time()).
    void SetClock(std::function<std::int64_t()> clock);

    // Reads a --since value: "YYYY-MM-DD" (the start of that day, UTC) or
    // an ISO 8601 time "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with "T" or a blank
    // between date and time and an optional zone ("Z", "+HH:MM", "+HHMM",
    // "-HH:MM", "-HHMM"; none means UTC). Fractions are dropped.
    static bool ParseSince(const std::string& text, std::int64_t& unixSeconds,
                           std::string* error = nullptr);
    // "2024-05-01T12:34:56Z".
    static std::string TimeText(std::int64_t unixSeconds);

private:
    enum class EOpen { Ok, Damaged, Failed };
    EOpen OpenFile(std::string& error);
    bool KeepAside(std::string& error);
    bool Exec(const char* sql, std::string* error) const;
    // Inserts `entries` with `state` in one transaction.
    bool Insert(const std::vector<SJournalEntry>& entries, const char* state,
                std::vector<std::int64_t>* ids, const std::string& head, std::string* error);
    // Runs `sql` (one "?" for the id) for each id, in one transaction.
    bool EachId(const char* sql, const std::vector<std::int64_t>& ids, const std::string& head,
                std::string* error);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string notice_;
    std::function<std::int64_t()> clock_;
};

}  // namespace quillmere::core

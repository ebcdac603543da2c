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
// A pending entry may carry the whole message as the server sent it (after
// dot-unstuffing), so that a message deleted by mistake can be put back, not
// only read. The copy is written in the same transaction as the pending
// entries (CJournalBatch): once that transaction is on disk, before the
// first DELE, every entry has its copy and no copy is without its entry. A
// copy is streamed in and out in pieces and never held whole in memory: it
// is compressed with zstd as it comes and kept as numbered chunks of at most
// kCopyChunkBytes in a table of its own. Chunks rather than one blob written
// piecewise (SQLite's incremental blob I/O), because a blob's size must be
// fixed before it is written, and the compressed size is known only at the
// end; chunks also keep every SQLite row small enough to be read without
// holding a whole message. A message larger than the per-message limit
// (25 MB by default) keeps only the text that was retrieved of it, and its
// entry says so (EJournalCopy::TooLarge). Entries journalled before copies
// existed have none (EJournalCopy::None).
//
// Entries are kept for a number of days (a setting in the journal itself,
// 30 by default); whole copies, in addition, only within a total size (1 GB
// of compressed copies by default, also a setting): past it the oldest
// copies are dropped first, while their entries stay until their days are
// up (EJournalCopy::Dropped). Both are applied when the journal is opened
// and after each record. The file uses SQLite's incremental auto-vacuum, so
// it shrinks when copies go; purged pages are overwritten first. Nothing
// here throws: failures come back as false with a reason.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "journal/layer.h"

struct sqlite3;
struct sqlite3_stmt;
struct ZSTD_CCtx_s;

namespace quillmere::journal {

// What an entry holds of its message beside the retrieved text.
enum class EJournalCopy {
    None,       // no whole copy: journalled before copies were kept, or never given one
    Whole,      // the whole message, as the server sent it
    TooLarge,   // larger than the per-message limit: only the retrieved text is kept
    Dropped,    // its copy went to keep the copies within their total size
};

struct SJournalEntry {
    std::int64_t id = 0;         // the journal's number for the entry (set when read)
    std::int64_t deletedAt = 0;  // when the server confirmed, Unix seconds (0 when recording: now)
    std::string account;         // the account's name
    // The account's id (account.h), which a rename keeps; empty for entries
    // journalled before it was kept, which are found by the name alone.
    std::string accountId;
    std::string uid;             // the message's unique id (UIDL) on that server
    std::string from;
    std::string subject;
    std::string date;            // the message's Date as listed
    std::string status;          // the status word that had it deleted ("SPAM", "SPAM*", ...)
    std::string reasoning;       // why it had that status, as the identifier explained it
    std::string storedText;      // the text retrieved of it (empty when a query leaves it out)
    // Where an IMAP message was: its folder, and the folder's UIDVALIDITY,
    // under which alone its uid names it. Empty (0) for POP3 and for
    // entries journalled before they were kept.
    std::string folder;
    std::uint32_t uidValidity = 0;
    // The message's Message-ID as its header gave it (folded and lowered
    // as IdentityOf keeps it; empty when it has none): what tells the
    // message the uid names now from another after a folder was rebuilt.
    std::string messageId;
    // Moved to a junk folder: that folder, and the UID the server gave the
    // message there with the folder's UIDVALIDITY (COPYUID, RFC 4315), 0
    // when the server did not say. What finds the message to put it back.
    std::string movedTo;
    std::uint32_t movedUid = 0;
    std::uint32_t movedUidValidity = 0;
    // When it was put back into its account (Unix seconds), 0 when not: an
    // entry is put back once.
    std::int64_t putBackAt = 0;
    // Written before its deletion was confirmed, and not settled yet: the
    // message may or may not be gone (see above).
    bool pending = false;
    // Moved to the account's junk folder rather than deleted (an IMAP
    // account): the server keeps the message, so no copy is taken of it.
    // Set when read; an entry is written moved by ConfirmMoved or by
    // SettlePending for an account that moves.
    bool moved = false;
    // Set when read: whether the whole message is kept, and its size in
    // bytes (for TooLarge: the size found; for None: 0).
    EJournalCopy copy = EJournalCopy::None;
    std::int64_t copyBytes = 0;
};

// The account the entries of a deletion belong to: its id, and its name
// for the entries journalled before ids were kept (matched by name alone).
struct SJournalAccount {
    std::string id;
    std::string name;
};

// Where a message moved to a junk folder went, for ConfirmMoved.
struct SJournalMove {
    std::int64_t id = 0;          // the pending entry
    std::string folder;           // the junk folder
    std::uint32_t uid = 0;        // the message's UID there; 0 when the server did not say
    std::uint32_t uidValidity = 0;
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
    std::int64_t id = 0;                // only this entry; 0: all
};

class CDeletionJournal;

// One transaction of pending entries and their whole copies, from
// CDeletionJournal::BeginPending. Nothing of it is in the journal before
// Commit returns true; a batch destroyed without a commit (or after any of
// its calls failed) leaves the journal as it was. One copy is written at a
// time: StartCopy, AppendCopy for each piece as it arrives, FinishCopy at
// the message's end. A message found larger than the per-message limit
// while it streams in loses what was written of it and keeps only its
// retrieved text (its entry says TooLarge); the rest of it is only counted.
// Every call after a failure fails as well; Error() says what went wrong
// first. While a batch is open its journal takes no other write, and the
// batch must end before its journal is closed or destroyed.
class CJournalBatch {
public:
    ~CJournalBatch();
    CJournalBatch(const CJournalBatch&) = delete;
    CJournalBatch& operator=(const CJournalBatch&) = delete;

    // Adds a pending entry; `id` is its number.
    bool Add(const SJournalEntry& entry, std::int64_t& id);
    // Starts the whole copy of entry `id` (added in this batch).
    bool StartCopy(std::int64_t id);
    // The next piece of the message, as the server sent it after
    // dot-unstuffing (CR LF line ends kept).
    bool AppendCopy(std::string_view bytes);
    // The message is complete.
    bool FinishCopy();
    // Entry `id` is known to be `bytes` long, above the per-message limit
    // (the server's listing said so): it keeps its retrieved text only, and
    // nothing need be retrieved for it.
    bool SkipCopy(std::int64_t id, std::int64_t bytes);
    // Writes everything; on disk when this returns true.
    bool Commit();
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    friend class CDeletionJournal;
    explicit CJournalBatch(CDeletionJournal& journal) : journal_(journal) {}
    bool Fail(const std::string& why);
    bool WriteChunk();
    bool Compress(std::string_view bytes, bool end);
    bool SetCopyState(std::int64_t id, EJournalCopy state, std::int64_t bytes, std::int64_t stored);
    void EndTransaction();

    CDeletionJournal& journal_;
    bool open_ = false;      // the transaction is open
    bool failed_ = false;
    std::string error_;
    ZSTD_CCtx_s* zstd_ = nullptr;
    // The copy being written: its entry, the bytes seen, the chunks written.
    std::int64_t copyId_ = 0;
    bool copying_ = false;
    bool tooLarge_ = false;
    std::int64_t copyBytes_ = 0;
    std::int64_t storedBytes_ = 0;
    std::int64_t chunk_ = 0;
    std::string out_;        // compressed bytes not yet written as a chunk
};

class CDeletionJournal {
public:
    static constexpr const char* kFileName = "Quillmere_Journal.sqlite";
    static constexpr int kSchemaVersion = 5;
    static constexpr int kDefaultRetentionDays = 30;
    static constexpr int kMaxRetentionDays = 36500;
    // Whole copies: their total size in MB (of compressed copies; 0: no
    // limit), and the largest message copied.
    static constexpr int kDefaultCopyLimitMb = 1024;
    static constexpr int kMaxCopyLimitMb = 1048576;
    static constexpr std::int64_t kDefaultMessageCopyLimit = 25LL * 1000 * 1000;
    // The most compressed bytes in one chunk row.
    static constexpr std::size_t kCopyChunkBytes = 256 * 1024;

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
    // Opens a transaction for pending entries with their whole copies (see
    // CJournalBatch); nullptr, with `error` set, when it cannot be opened.
    std::unique_ptr<CJournalBatch> BeginPending(std::string* error = nullptr);
    // Fills a pending entry written before its text was read (From,
    // Subject, Date, stored text and the reasoning of `entry`).
    bool FillPending(std::int64_t id, const SJournalEntry& entry, std::string* error = nullptr);
    // The server answered QUIT with "+": these pending entries are deleted,
    // stamped with the clock.
    bool ConfirmDeleted(const std::vector<std::int64_t>& ids, std::string* error = nullptr);
    // The server moved these pending entries' messages to the junk folder:
    // they are kept as moved (state "moved"), stamped with the clock, and
    // purged with the deleted ones.
    bool ConfirmMoved(const std::vector<std::int64_t>& ids, std::string* error = nullptr);
    // The same, with where each message went (the folder, and its UID there
    // when the server reported one).
    bool ConfirmMovedTo(const std::vector<SJournalMove>& moves, std::string* error = nullptr);
    // These pending entries stand for nothing deleted (their DELE never
    // went, was refused, or the connection broke before QUIT): they go.
    bool DropPending(const std::vector<std::int64_t>& ids, std::string* error = nullptr);
    // Settles every pending entry of `account` against the server's UID
    // listing, which `listed` answers for a unique id: listed, the message
    // is still there and its entry goes; not listed, it was deleted. Entries
    // without an id ("" or "0") cannot be told and stay pending. `moved`:
    // the account moves its spam to a junk folder, so what is gone was
    // moved (ConfirmMoved), not deleted.
    bool SettlePending(const std::string& account,
                       const std::function<bool(const std::string&)>& listed,
                       SJournalSettled* settled = nullptr, std::string* error = nullptr,
                       bool moved = false);
    // The pending entries of `account` (its id, or, for entries without one,
    // its name), oldest first, with their stored texts: what a session
    // finishes or settles before it does anything else.
    bool Pending(const SJournalAccount& account, std::vector<SJournalEntry>& entries,
                 std::string* error = nullptr) const;
    // Entry `id` was put back into its account at `at` (Unix seconds). An
    // entry is put back once: one put back already is left as it is, and
    // this returns false saying so (`already`, when given, is then true).
    bool MarkPutBack(std::int64_t id, std::int64_t at, std::string* error = nullptr,
                     bool* already = nullptr);

    // Entries matching `query`, newest first (ties: last recorded first).
    bool Query(const SJournalQuery& query, std::vector<SJournalEntry>& entries,
               std::string* error = nullptr) const;
    // The stored text of entry `id` (for a list read without texts).
    bool StoredText(std::int64_t id, std::string& text, std::string* error = nullptr) const;
    // Entry `id`, with its stored text.
    bool Entry(std::int64_t id, SJournalEntry& entry, std::string* error = nullptr) const;
    // Streams the whole copy of entry `id` to `sink`, a piece at a time
    // (false from it stops, and this returns false with `error` empty).
    // False with a reason when the entry has no whole copy, or the copy
    // cannot be read back whole and unchanged.
    bool ReadCopy(std::int64_t id, const std::function<bool(std::string_view)>& sink,
                  std::string* error = nullptr) const;

    // Retention in days; 0 keeps everything. Kept in the journal.
    int RetentionDays() const;
    bool SetRetentionDays(int days, std::string* error = nullptr);
    // Removes entries deleted more than `days` days before the clock's now;
    // days <= 0 removes nothing. `removed` receives the count.
    bool Purge(int days, std::string* error = nullptr, int* removed = nullptr);

    // The total size of the whole copies in MB; 0: no limit. Kept in the
    // journal.
    int CopyLimitMb() const;
    bool SetCopyLimitMb(int mb, std::string* error = nullptr);
    // Drops the oldest whole copies of deleted entries until the others
    // take at most `bytes` (compressed; <= 0: no limit), and gives the
    // freed pages back to the file system. Pending entries keep theirs:
    // they may stand for the only copy there is. `dropped` receives the
    // count.
    bool PurgeCopies(std::int64_t bytes, std::string* error = nullptr, int* dropped = nullptr);
    // The compressed bytes the whole copies take.
    std::int64_t CopyBytes() const;

    // The largest message kept whole, in bytes (default
    // kDefaultMessageCopyLimit; for this open journal only).
    std::int64_t MessageCopyLimit() const { return messageCopyLimit_; }
    void SetMessageCopyLimit(std::int64_t bytes) { messageCopyLimit_ = bytes; }

    // The clock for stamping and purging, in Unix seconds (default: time()).
    void SetClock(std::function<std::int64_t()> clock);
    std::int64_t Now() const { return clock_(); }
    // Called after every write that changes what the journal lists (entries
    // recorded, confirmed, settled, dropped, put back or purged), on the
    // thread that wrote: whoever shows the journal shows it again.
    void SetChangeHook(std::function<void()> hook) { changed_ = std::move(hook); }

    // Reads a --since value: "YYYY-MM-DD" (the start of that day, UTC) or
    // an ISO 8601 time "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with "T" or a blank
    // between date and time and an optional zone ("Z", "+HH:MM", "+HHMM",
    // "-HH:MM", "-HHMM"; none means UTC). Fractions are dropped.
    static bool ParseSince(const std::string& text, std::int64_t& unixSeconds,
                           std::string* error = nullptr);
    // "2024-05-01T12:34:56Z".
    static std::string TimeText(std::int64_t unixSeconds);

private:
    friend class CJournalBatch;
    enum class EOpen { Ok, Damaged, Failed };
    // Applies both retentions (days, then the copies' size) and returns
    // freed pages to the file system; failures only wait for the next time.
    void Tidy();
    bool Setting(const char* name, int fallback, int most, int& value) const;
    bool SetSetting(const char* name, int value, std::string* error);
    EOpen OpenFile(std::string& error);
    bool KeepAside(std::string& error);
    bool Exec(const char* sql, std::string* error) const;
    // Runs `work` in one write transaction: committed when it returns true,
    // else rolled back, with "head + why + tail" in `error` (`work` says why
    // in its argument). Readers of the journal are told of a commit.
    bool InWriteTransaction(const std::string& head, const char* tail, std::string* error,
                            const std::function<bool(std::string& why)>& work);
    // Inserts `entries` with `state` in one transaction.
    bool Insert(const std::vector<SJournalEntry>& entries, const char* state,
                std::vector<std::int64_t>* ids, const std::string& head, std::string* error);
    // Runs `sql` (one "?" for the id) for each id, in one transaction.
    // `more` binds what else the statement takes for the i-th id.
    bool EachId(const char* sql, const std::vector<std::int64_t>& ids, const std::string& head,
                std::string* error,
                const std::function<void(sqlite3_stmt*, std::size_t)>& more = nullptr);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string notice_;
    std::function<std::int64_t()> clock_;
    std::function<void()> changed_;
    void Changed() const {
        if (changed_) changed_();
    }
    std::int64_t messageCopyLimit_ = kDefaultMessageCopyLimit;
};

}  // namespace quillmere::journal

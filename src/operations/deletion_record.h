#pragma once
// The deletion journal (core/deletion_journal.h) as both ways of deleting
// use it: entries written as pending before the first DELE of a connection,
// confirmed on the server's "+" to QUIT, dropped when nothing was deleted;
// and the pending entries of an account settled when its UID listing is
// next read.
//
// A deletion the server made stands whatever the journal does. What the
// journal cannot write is reported to the user (and to the caller); only a
// pending write that fails stops anything: then no DELE may be sent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "journal/deletion_journal.h"
#include "mailbox/mail_events.h"
#include "mailbox/mailbox.h"
#include "messages/header_list.h"
#include "operations/mail_work.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CMailWork;

// Records `entries` in one transaction. False (and `error` set, the user
// told) when the journal could not be opened or written; true for none.
bool RecordConfirmedDeletions(CMailWork& work, const std::string& account,
                              const std::vector<SJournalEntry>& entries, std::string& error);

// Writes `entries` as pending before their DELE goes out; `ids` receives
// their numbers. False when the journal could not be opened or written:
// `error` says why and the caller sends no DELE for them (the user is told
// by the caller, who knows what was left).
bool RecordPendingDeletions(CMailWork& work, const std::vector<SJournalEntry>& entries,
                            std::vector<std::int64_t>& ids, std::string& error);

// How the pending entries of a connection were written with whole copies of
// their messages.
struct SCopiesAhead {
    enum class EEnd {
        Journalled,       // entries and copies are on disk: the deletions may be asked for
        JournalFailed,    // nothing was written (`error` says why): no deletion may be asked for
        ConnectionLost,   // the connection broke (reported, closed); nothing was written
    };
    EEnd end = EEnd::Journalled;
    std::vector<std::int64_t> ids;   // each entry's number, in the order given
    // Messages the server would not hand over whole, with its words: they
    // have no copy, so they are not to be deleted (their entries are dropped).
    std::map<long, std::string> refused;
    int copied = 0;                  // messages kept whole
    long long copiedBytes = 0;       // their bytes, as retrieved
    int tooLarge = 0;                // over the per-message limit by their listed size
    std::string error;
};

// Like RecordPendingDeletions, for messages `numbers` (one per entry) of the
// open `mailbox`: each message is fetched whole and its copy streamed into
// the journal with its entry, in one transaction committed before this
// returns, so before the first deletion is asked for. A message whose
// listed size is over the journal's per-message limit is not fetched; its
// entry keeps the text the check retrieved. A mailbox that cannot fetch
// whole messages gets its entries with those texts only.
SCopiesAhead RecordPendingWithCopies(CMailWork& work, CMailbox& mailbox,
                                     const std::vector<SJournalEntry>& entries,
                                     const std::vector<long>& numbers);

// The journal's side of a deletion that streams (CMailbox::CopyAndDelete):
// each message's copy is written as it arrives, its header first compared
// with the marked message's (the message the server now lists under the
// marked id may be another), and the copies are committed in batches
// (SCopyBatch); a message's deletion may be asked for once its batch is on
// disk (Cleared), never before. A message that is not the marked one, or
// that the server would not hand over, gets no entry and is never cleared.
//
// What is not committed when the stream is destroyed is rolled back: no
// deletion was asked for it.
class CCopyStream {
public:
    // Says whether the header of message `number`, as the server sent it,
    // is the marked message's.
    using Judge = std::function<bool(long number, const std::string& header)>;

    CCopyStream(CMailWork& work, SCopyBatch batch, Judge judge);
    ~CCopyStream();
    CCopyStream(const CCopyStream&) = delete;
    CCopyStream& operator=(const CCopyStream&) = delete;

    // Opens the journal. False (Error()) when it cannot be.
    bool Open();
    // The journal's per-message limit (after Open).
    long long MessageCopyLimit() const;
    // Message `number` is to be copied with `entry`; `headerOnly`: it is
    // too large to keep (`bytes` by the server's listing), and only its
    // header is fetched.
    void Expect(long number, const SJournalEntry& entry, bool headerOnly = false, long long bytes = 0);

    // The mailbox's stream (SMailboxStream's callbacks).
    void Piece(long number, std::string_view part);
    void Done(long number, bool whole, const std::string& line);
    void Header(const SMessageView& view);
    std::vector<long> Cleared();
    // The journal has not failed.
    bool Going() const { return error_.empty(); }

    const std::string& Error() const { return error_; }
    // The committed entries, by message number.
    const std::map<long, std::int64_t>& Committed() const { return committed_; }
    // Messages that were not the marked one, and those the server would not
    // hand over (with its words).
    const std::set<long>& NotTheMarked() const { return notTheMarked_; }
    const std::map<long, std::string>& Refused() const { return refused_; }
    const std::map<long, std::string>& HeaderRefused() const { return headerRefused_; }
    int Commits() const { return commits_; }

private:
    struct SCopied {
        SJournalEntry entry;
        bool headerOnly = false;
        long long bytes = 0;
        std::string header;     // what came before the header was judged
        bool judged = false;
        bool copying = false;   // judged the marked one: its copy is being written
        bool ended = false;
    };
    bool Fail(const std::string& why);
    // The header has come (or the message ended): is it the marked one?
    void JudgeHeader(long number, SCopied& m);
    bool EnsureBatch();
    void Ended();
    void CommitBatch();

    CMailWork& work_;
    const SCopyBatch limits_;
    const Judge judge_;
    CDeletionJournal* journal_ = nullptr;
    std::unique_ptr<CJournalBatch> batch_;
    std::map<long, SCopied> messages_;
    std::size_t ended_ = 0;
    // The batch under way: its messages and their entries, its bytes.
    std::vector<std::pair<long, std::int64_t>> inBatch_;
    long long batchBytes_ = 0;
    std::map<long, std::int64_t> committed_;
    std::vector<long> cleared_;
    std::set<long> notTheMarked_;
    std::map<long, std::string> refused_;
    std::map<long, std::string> headerRefused_;
    std::string error_;
    int commits_ = 0;
};

// The server answered QUIT with "+": `ids` are deleted. False (the user
// told, `error` set) when that could not be written: the entries then stay
// pending and the account's next check settles them.
// `moved`: the server moved the messages to the account's junk folder
// instead (an IMAP account), and they are journalled as moved.
bool ConfirmPendingDeletions(CMailWork& work, const std::string& account,
                             const std::vector<std::int64_t>& ids, std::string& error,
                             bool moved = false);

// The server moved the messages of these pending entries to the account's
// junk folder, each where `moves` says; as ConfirmPendingDeletions
// otherwise.
bool ConfirmPendingMoves(CMailWork& work, const std::string& account, const std::vector<SJournalMove>& moves,
                         std::string& error);

// Nothing was deleted of `ids`. An entry that cannot be removed stays
// pending, and the next check finds its message still there and drops it,
// so a failure here is not worth a word.
void DropPendingDeletions(CMailWork& work, const std::vector<std::int64_t>& ids);

// The message rows the user has marked "Keep" (the exact word: a mark of
// the user's own, not the identifier's), by account and unique id, as the
// Header window held them when an operation began: a removal an earlier
// session left under way on such a message is taken back, not finished.
class CKeptMarks {
public:
    // Reads the rows now.
    static CKeptMarks Of(const CHeaderList& headers);
    // Whether the message of `entry` is among them (its account by id, or
    // by name for an entry or a row without one).
    bool Holds(const SJournalEntry& entry) const;

private:
    std::set<std::pair<std::string, std::string>> byId_;     // account id, uid
    std::set<std::pair<std::string, std::string>> byName_;   // account name, uid
};

// What earlier deletions of one account left pending, as the journal
// holds them and as the mailbox needs them.
struct SPendingRemovals {
    bool journalOk = true;                 // the journal could be read
    std::string error;                     // when not
    std::vector<SJournalEntry> entries;
    std::vector<SPendingRemoval> removals;   // one per entry, in order
};

// What finishing an account's earlier removals found and did.
struct SEarlierRemovals {
    bool journalOk = true;            // the journal could be read and written
    std::string error;                // when not
    int removed = 0;                  // settled as gone (deleted, or moved)
    int stays = 0;                    // settled as still there: their entries went
    int pending = 0;                  // still pending: shown as such
    int finished = 0;                 // of the removed, expunged by this session
    int takenBack = 0;                // removals taken back for a "Keep" mark
    std::set<std::string> removedUids;
    EMailboxEnd end = EMailboxEnd::Done;   // Failed: the connection broke (reported, closed)
};

// Finishing the removals an earlier deletion of an account left under way,
// in three steps so that the mailbox's part may run on a thread of its own:
//
// The pending entries of `account` (read on the thread that owns the
// journal; none when there is no journal file yet).
SPendingRemovals PendingRemovalsOf(CMailWork& work, const SJournalAccount& account, const CKeptMarks& kept);
// The open `mailbox` finishes what is still under way (CMailbox::
// FinishRemovals; a dry run changes nothing on the server and says what it
// would do), and `events` hear what it did, with the row `row`.
SRemovalsFinished FinishPendingRemovals(CMailbox& mailbox, IMailEvents& events, int row,
                                        const std::string& accountName, const SPendingRemovals& pending,
                                        bool dryRun);
// The journal settles the entries by what the mailbox found: gone, deleted
// (moved, for an account that moves, unless the entry kept a whole copy);
// still there, dropped; anything else stays pending. A dry run writes
// nothing.
SEarlierRemovals SettleRemovals(CMailWork& work, const SPendingRemovals& pending,
                                const SRemovalsFinished& finished, bool moves, bool dryRun);

// The three at once, for a deletion that works on the thread that owns the
// journal.
SEarlierRemovals FinishEarlierRemovals(CMailWork& work, CMailbox& mailbox, int row, const SJournalAccount& account,
                                       const CKeptMarks& kept, bool dryRun);

}  // namespace quillmere::operations

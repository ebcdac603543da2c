/*
 * Writes the deletion journal around removals from a mailbox: entries are recorded as pending,
 * optionally with whole copies fetched from the server, then confirmed as deleted or moved, or
 * dropped when the message stays. CCopyStream does the copying as a stream of fetch callbacks,
 * judging each header before copying and committing in batches bounded by count and bytes. The
 * last functions finish, on a later check, what an earlier deletion left pending and settle the
 * journal from each message's end.
 */
#include "operations/deletion_record.h"

#include <memory>
#include <optional>

#include "accounts/account_table.h"
#include "accounts/connection_settings.h"
#include "base/file_io.h"
#include "operations/mail_work.h"
#include "pop3/server_bounds.h"
#include "messages/message_identity.h"
#include "messages/message_row.h"
#include "operations/layer.h"

namespace quillmere::operations {

namespace {

CDeletionJournal* OpenJournal(CMailWork& work, std::string& error) {
    // Journal() tells the user itself when it cannot be opened.
    CDeletionJournal* journal = work.Journal(&error);
    // Supplies a reason when Journal() reports failure without one, so callers always have an
    // error text to show.
    if (!journal && error.empty()) error = "the deletion journal could not be opened";
    return journal;
}

void TellNotRecorded(CMailWork& work, const std::string& account, std::size_t count, bool moved,
                     bool keptPending, const std::string& error) {
    SJournalNotRecorded what;
    what.account = account;
    what.count = count;
    what.moved = moved;
    what.keptPending = keptPending;
    what.error = error;
    work.Events().JournalNotRecorded(what);
}

}  // namespace

bool RecordConfirmedDeletions(CMailWork& work, const std::string& account,
                              const std::vector<SJournalEntry>& entries, std::string& error) {
    error.clear();
    // Nothing to record succeeds without opening the journal at all.
    if (entries.empty()) return true;
    CDeletionJournal* journal = OpenJournal(work, error);
    if (!journal) return false;
    if (journal->RecordConfirmedDeletion(entries, &error)) return true;
    // Only a failed write is reported here; a journal that failed to open was already reported by
    // Journal().
    TellNotRecorded(work, account, entries.size(), false, false, error);
    return false;
}

bool RecordPendingDeletions(CMailWork& work, const std::vector<SJournalEntry>& entries,
                            std::vector<std::int64_t>& ids, std::string& error) {
    error.clear();
    ids.clear();
    if (entries.empty()) return true;
    CDeletionJournal* journal = OpenJournal(work, error);
    return journal && journal->RecordPending(entries, ids, &error);
}

SCopiesAhead RecordPendingWithCopies(CMailWork& work, CMailbox& mailbox,
                                     const std::vector<SJournalEntry>& entries,
                                     const std::vector<long>& numbers) {
    SCopiesAhead out;
    if (entries.empty()) return out;
    // Set before any step can fail, so every early return below reports a journal failure unless
    // it sets another end.
    out.end = SCopiesAhead::EEnd::JournalFailed;
    CDeletionJournal* journal = OpenJournal(work, out.error);
    if (!journal) return out;
    std::unique_ptr<CJournalBatch> batch = journal->BeginPending(&out.error);
    if (!batch) return out;
    std::map<long, std::int64_t> idOf;
    // Entries and message numbers are paired by index; extra items in the longer list are ignored.
    for (std::size_t k = 0; k < entries.size() && k < numbers.size(); ++k) {
        std::int64_t id = 0;
        if (!batch->Add(entries[k], id)) break;
        out.ids.push_back(id);
        idOf[numbers[k]] = id;
    }
    // Nothing is asked of the server for a journal that already failed (a
    // full disk): no deletion follows.
    if (batch->Failed()) {
        out.error = batch->Error();
        return out;
    }
    const bool copying = mailbox.CanFetchWhole();
    // Sizes are listed only when copies will be fetched; a lost connection here returns with the
    // batch uncommitted.
    if (copying && mailbox.ListSizes() == EMailboxEnd::Failed) {
        out.end = SCopiesAhead::EEnd::ConnectionLost;
        return out;
    }
    std::vector<long> fetch;
    for (std::size_t k = 0; copying && k < out.ids.size(); ++k) {
        // A message whose size is unknown is fetched; only a known size over the limit is skipped
        // and recorded without a copy.
        const std::optional<long long> size = mailbox.SizeOf(numbers[k]);
        if (size && *size > journal->MessageCopyLimit()) {
            batch->SkipCopy(out.ids[k], *size);
            ++out.tooLarge;
        } else {
            fetch.push_back(numbers[k]);
        }
    }
    if (batch->Failed()) {
        out.error = batch->Error();
        return out;
    }
    // Zero marks no open copy, so the first piece of each message opens its copy and later pieces
    // append to it.
    long copyOf = 0;   // the message whose copy is open
    const auto startCopy = [&](long number) {
        if (copyOf == number) return;
        copyOf = number;
        batch->StartCopy(idOf[number]);
    };
    const auto piece = [&](long number, std::string_view part) {
        startCopy(number);
        batch->AppendCopy(part);
        out.copiedBytes += static_cast<long long>(part.size());
    };
    const auto done = [&](long number, bool whole, const std::string& line) {
        if (whole) {
            // Opening the copy here keeps an empty message, which delivers no piece, from
            // finishing a copy that was never started.
            startCopy(number);   // an empty message brings no piece
            batch->FinishCopy();
            ++out.copied;
        } else {
            // A refused message gets no copy; its pending entry is dropped after the commit below,
            // so it is not taken as deleted.
            out.refused[number] = line;
        }
        copyOf = 0;
    };
    if (!fetch.empty() && mailbox.FetchWhole(fetch, piece, done) == EMailboxEnd::Failed) {
        // The batch is rolled back as it goes: the messages stay where they are.
        out.end = SCopiesAhead::EEnd::ConnectionLost;
        return out;
    }
    // A failed commit leaves no pending entries, so the ids are cleared and the caller deletes
    // nothing.
    if (!batch->Commit()) {
        out.error = batch->Error();
        out.ids.clear();
        return out;
    }
    std::vector<std::int64_t> refusedIds;
    for (const auto& [number, line] : out.refused) refusedIds.push_back(idOf[number]);
    // Refused messages stay on the server, so their entries must not remain pending; a failure to
    // drop them is not reported.
    DropPendingDeletions(work, refusedIds);
    out.end = SCopiesAhead::EEnd::Journalled;
    return out;
}

CCopyStream::CCopyStream(CMailWork& work, SCopyBatch batch, Judge judge)
    : work_(work), limits_(batch), judge_(std::move(judge)) {}

CCopyStream::~CCopyStream() = default;

bool CCopyStream::Open() {
    journal_ = OpenJournal(work_, error_);
    return journal_ != nullptr;
}

// Zero until Open() has found the journal.
long long CCopyStream::MessageCopyLimit() const { return journal_ ? journal_->MessageCopyLimit() : 0; }

// Registers a message before its fetch; pieces, headers and ends for numbers not registered here
// are ignored.
void CCopyStream::Expect(long number, const SJournalEntry& entry, bool headerOnly, long long bytes) {
    SCopied& m = messages_[number];
    m.entry = entry;
    m.headerOnly = headerOnly;
    m.bytes = bytes;
}

bool CCopyStream::Fail(const std::string& why) {
    // Only the first error is kept, so the reported cause is the one that stopped the stream.
    if (error_.empty()) error_ = why;
    // Nothing more is committed: the batch under way goes back.
    batch_.reset();
    inBatch_.clear();
    return false;
}

bool CCopyStream::EnsureBatch() {
    if (!Going()) return false;
    if (batch_) return true;
    std::string why;
    // A batch is opened only when a marked message needs one, and again after each commit.
    batch_ = journal_ ? journal_->BeginPending(&why) : nullptr;
    if (!batch_) return Fail(why.empty() ? "the deletion journal could not be opened" : why);
    return true;
}

void CCopyStream::JudgeHeader(long number, SCopied& m) {
    m.judged = true;
    // Without a judge nothing is marked: the message goes to notTheMarked_ and gets no journal
    // entry.
    const bool marked = judge_ && judge_(number, m.header);
    if (!marked) {
        notTheMarked_.insert(number);
        m.header.clear();
        return;
    }
    if (!EnsureBatch()) return;
    std::int64_t id = 0;
    if (!batch_->Add(m.entry, id)) {
        Fail(batch_->Error());
        return;
    }
    inBatch_.emplace_back(number, id);
    // A header-only message is recorded without a copy, using the size given to Expect.
    if (m.headerOnly) {
        if (!batch_->SkipCopy(id, m.bytes)) Fail(batch_->Error());
        m.header.clear();
        return;
    }
    m.copying = true;
    if (!batch_->StartCopy(id) || !batch_->AppendCopy(m.header)) Fail(batch_->Error());
    batchBytes_ += static_cast<long long>(m.header.size());
    m.header.clear();
    // The header has already gone into the copy, so its buffer is released rather than kept for
    // the rest of the fetch.
    m.header.shrink_to_fit();
}

void CCopyStream::Piece(long number, std::string_view part) {
    const auto it = messages_.find(number);
    if (it == messages_.end() || !Going()) return;
    SCopied& m = it->second;
    if (m.judged) {
        if (!m.copying) return;
        if (!batch_->AppendCopy(part)) Fail(batch_->Error());
        batchBytes_ += static_cast<long long>(part.size());
        return;
    }
    // The header ends at the first empty line; what follows it in this
    // piece goes into the copy with it. A header longer than a stored text
    // is judged on as much of it as a check keeps.
    const std::size_t before = m.header.size();
    m.header.append(part);
    // The header is empty when the text starts with a blank line; otherwise the search starts
    // three bytes back so a terminator split across pieces is found, e.g. a header ending "\r\n\r"
    // followed by a piece starting "\n".
    const bool ended = m.header.compare(0, 2, "\r\n") == 0 ||
                       m.header.find("\r\n\r\n", before >= 3 ? before - 3 : 0) != std::string::npos;
    // Judging waits for the terminator until the header reaches the stored text cap, then judges
    // what has arrived.
    if (!ended && m.header.size() < pop3::kStoredTextCap) return;
    JudgeHeader(number, m);
}

void CCopyStream::Done(long number, bool whole, const std::string& line) {
    const auto it = messages_.find(number);
    if (it == messages_.end()) return;
    SCopied& m = it->second;
    if (!whole) {
        // Refused: no copy, so it stays on the server.
        refused_[number] = line;
        // Marked judged so a late piece for it is never taken as header text.
        m.judged = true;
    } else if (Going()) {
        // A message without a body (or without the empty line) ends before
        // its header was judged.
        if (!m.judged) JudgeHeader(number, m);
        // FinishCopy runs only for a copy that was started and while the stream has not failed.
        if (m.copying && Going() && !batch_->FinishCopy()) Fail(batch_->Error());
    }
    m.copying = false;
    Ended();
}

void CCopyStream::Header(const SMessageView& view) {
    const auto it = messages_.find(view.number);
    if (it == messages_.end()) return;
    SCopied& m = it->second;
    if (view.refused) {
        // The first character of the refused text is not stored.
        headerRefused_[view.number] = view.text.substr(1);
        m.judged = true;
    } else if (Going()) {
        m.header = view.text;
        JudgeHeader(view.number, m);
    }
    Ended();
}

void CCopyStream::Ended() {
    ++ended_;
    // Each message counts once as it ends, by Done or Header, so the last one ending flushes
    // whatever batch is open.
    const bool last = ended_ >= messages_.size();
    if (!Going() || inBatch_.empty()) return;
    // A batch is committed at its last message or when it reaches the copy count or byte bound;
    // with a bound of 50 copies, the 50th entry added triggers the commit.
    if (last || static_cast<int>(inBatch_.size()) >= limits_.copies || batchBytes_ >= limits_.bytes) CommitBatch();
}

void CCopyStream::CommitBatch() {
    if (!batch_->Commit()) {
        Fail(batch_->Error());
        return;
    }
    ++commits_;
    // Only committed messages become cleared, so deletion can follow for them alone.
    for (const auto& [number, id] : inBatch_) {
        committed_[number] = id;
        cleared_.push_back(number);
    }
    inBatch_.clear();
    batchBytes_ = 0;
    batch_.reset();
}

std::vector<long> CCopyStream::Cleared() {
    std::vector<long> out;
    // Swapping hands each cleared number to the caller once and leaves the list empty for the next
    // batch.
    out.swap(cleared_);
    return out;
}

bool ConfirmPendingDeletions(CMailWork& work, const std::string& account,
                             const std::vector<std::int64_t>& ids, std::string& error,
                             bool moved) {
    error.clear();
    if (ids.empty()) return true;
    CDeletionJournal* journal = OpenJournal(work, error);
    // `moved` chooses whether the entries are confirmed as moved or as deleted; failure to open
    // the journal also ends in the report below.
    if (journal && (moved ? journal->ConfirmMoved(ids, &error) : journal->ConfirmDeleted(ids, &error)))
        return true;
    // Reported with keptPending set, since the entries stay pending when they cannot be confirmed.
    TellNotRecorded(work, account, ids.size(), moved, true, error);
    return false;
}

bool ConfirmPendingMoves(CMailWork& work, const std::string& account, const std::vector<SJournalMove>& moves,
                         std::string& error) {
    error.clear();
    if (moves.empty()) return true;
    CDeletionJournal* journal = OpenJournal(work, error);
    if (journal && journal->ConfirmMovedTo(moves, &error)) return true;
    TellNotRecorded(work, account, moves.size(), true, true, error);
    return false;
}

void DropPendingDeletions(CMailWork& work, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    std::string error;
    // Errors are ignored; entries that could not be dropped remain pending in the journal.
    if (CDeletionJournal* journal = OpenJournal(work, error)) journal->DropPending(ids, &error);
}

CKeptMarks CKeptMarks::Of(const CHeaderList& headers) {
    CKeptMarks out;
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r, false);
        if (m.status != EMessageStatus::Keep) continue;
        // A Keep mark is stored by account id when the row has one and by account name in every
        // case, so Holds matches journal entries written either way.
        if (!m.ref.accountId.empty()) out.byId_.emplace(m.ref.accountId, m.ref.uid);
        out.byName_.emplace(m.accountName, m.ref.uid);
    }
    return out;
}

bool CKeptMarks::Holds(const SJournalEntry& entry) const {
    if (!entry.accountId.empty() && byId_.count({entry.accountId, entry.uid})) return true;
    return byName_.count({entry.account, entry.uid}) != 0;
}

SPendingRemovals PendingRemovalsOf(CMailWork& work, const SJournalAccount& account, const CKeptMarks& kept) {
    SPendingRemovals out;
    // No journal yet: nothing can be pending.
    if (!FileExists(work.Context().folder.WorkingPath(CDeletionJournal::kFileName))) return out;
    CDeletionJournal* journal = OpenJournal(work, out.error);
    // On a journal failure no removals are returned, so nothing is finished from a partial list.
    if (!journal || !journal->Pending(account, out.entries, &out.error)) {
        out.entries.clear();
        out.journalOk = false;
        return out;
    }
    for (const SJournalEntry& e : out.entries) {
        SPendingRemoval p;
        p.entry = e.id;
        p.uid = e.uid;
        p.folder = e.folder;
        p.uidValidity = e.uidValidity;
        p.storedText = e.storedText;
        p.messageId = e.messageId;
        // A journal entry without a Message-ID takes one from its stored text, but only when that
        // text's identity is a Message-ID.
        if (p.messageId.empty()) {
            const SMessageIdentity id = IdentityOf(e.storedText);
            if (id.byMessageId) p.messageId = id.key;
        }
        p.kept = kept.Holds(e);
        out.removals.push_back(std::move(p));
    }
    return out;
}

SRemovalsFinished FinishPendingRemovals(CMailbox& mailbox, IMailEvents& events, int row,
                                        const std::string& accountName, const SPendingRemovals& pending,
                                        bool dryRun) {
    if (pending.removals.empty()) return SRemovalsFinished();
    const SRemovalsFinished finished = mailbox.FinishRemovals(pending.removals, dryRun);
    // The event is sent only when something was finished or taken back; it also counts the
    // messages whose end stayed Unknown.
    if (finished.finished > 0 || finished.takenBack > 0) {
        SEarlierRemovalsEnd told;
        told.row = row;
        told.account = accountName;
        told.dryRun = dryRun;
        told.finished = finished.finished;
        told.takenBack = finished.takenBack;
        for (const auto& [id, end] : finished.ends) told.pending += end == ERemovalEnd::Unknown ? 1 : 0;
        events.EarlierRemovals(told);
    }
    return finished;
}

SEarlierRemovals SettleRemovals(CMailWork& work, const SPendingRemovals& pending,
                                const SRemovalsFinished& finished, bool moves, bool dryRun) {
    SEarlierRemovals out;
    out.journalOk = pending.journalOk;
    out.error = pending.error;
    if (pending.entries.empty()) return out;
    out.end = finished.end;
    out.finished = finished.finished;
    out.takenBack = finished.takenBack;
    std::map<std::int64_t, const SJournalEntry*> entryOf;
    for (const SJournalEntry& e : pending.entries) entryOf[e.id] = &e;
    std::vector<std::int64_t> deleted, moved, stays;
    for (const auto& [id, end] : finished.ends) {
        const auto found = entryOf.find(id);
        // An end for an id that is not among the pending entries is skipped.
        if (found == entryOf.end()) continue;
        const SJournalEntry& e = *found->second;
        if (end == ERemovalEnd::Removed) {
            ++out.removed;
            out.removedUids.insert(e.uid);
            // An entry with a whole copy was a deletion, whatever the
            // account does now.
            (moves && e.copy != EJournalCopy::Whole ? moved : deleted).push_back(id);
        } else if (end == ERemovalEnd::Stays) {
            ++out.stays;
            stays.push_back(id);
        } else {
            ++out.pending;
        }
    }
    // A dry run reports the counts but changes nothing in the journal.
    if (dryRun) return out;
    CDeletionJournal* journal = OpenJournal(work, out.error);
    // The writes short-circuit, so after the first failure the rest are not attempted and
    // journalOk is cleared.
    if (!journal || !journal->ConfirmDeleted(deleted, &out.error) || !journal->ConfirmMoved(moved, &out.error) ||
        !journal->DropPending(stays, &out.error))
        out.journalOk = false;
    return out;
}

SEarlierRemovals FinishEarlierRemovals(CMailWork& work, CMailbox& mailbox, int row, const SJournalAccount& account,
                                       const CKeptMarks& kept, bool dryRun) {
    const SPendingRemovals pending = PendingRemovalsOf(work, account, kept);
    const SRemovalsFinished finished =
        FinishPendingRemovals(mailbox, work.Events(), row, account.name, pending, dryRun);
    // Runs the three steps in order: read pending entries with Keep marks, finish them on the
    // server, then settle the journal by each message's end.
    return SettleRemovals(work, pending, finished, mailbox.Removal() == EMailboxRemoval::MovedToJunk, dryRun);
}

}  // namespace quillmere::operations

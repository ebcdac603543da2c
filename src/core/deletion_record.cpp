/*
 * Carries out the journal work around deleting or moving mail for the rest of the program, opening
 * the journal through the app core each time and returning at once on empty input. Entries are
 * written as pending before a server is asked to remove anything, either plainly or, in
 * RecordPendingWithCopies, in one batch together with whole copies of the messages. After the
 * server's answer they are confirmed as deleted or moved, or dropped. FinishEarlierRemovals and
 * SettlePendingDeletions resolve entries an earlier check left pending, and CKeptMarks marks those
 * whose message a row still flags "Keep". Failures come back as false or an error text, and a
 * warning box appears where the server has already acted.
 */
#include "core/deletion_record.h"

#include <memory>
#include <optional>

#include "accounts/account_table.h"
#include "accounts/connection_settings.h"
#include "base/file_io.h"
#include "core/app_core.h"
#include "core/mail_client.h"
#include "messages/message_identity.h"
#include "messages/message_row.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

// A null journal with no reason given gets a generic one, so a failure never comes back with an
// empty error.
CDeletionJournal* OpenJournal(CAppCore& app, std::string& error) {
    // Journal() tells the user itself when it cannot be opened.
    CDeletionJournal* journal = app.Journal(&error);
    if (!journal && error.empty()) error = "the deletion journal could not be opened";
    return journal;
}

// 1 gives "1 mail", 0 or 3 give "0 mails" and "3 mails".
std::string Mails(std::size_t n) { return std::to_string(n) + (n == 1 ? " mail" : " mails"); }

}  // namespace

// An empty list succeeds without opening the journal. A failed write is shown in a warning, since
// the server has already deleted the mails, and false returns with the reason in `error`.
bool RecordConfirmedDeletions(CAppCore& app, const std::string& account,
                              const std::vector<SJournalEntry>& entries, std::string& error) {
    error.clear();
    if (entries.empty()) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    if (!journal) return false;
    if (journal->RecordConfirmedDeletion(entries, &error)) return true;
    app.Ui().MessageBox("The deletion journal could not record " + Mails(entries.size()) +
                          " deleted on " + account + ".\r\n\r\n" + error +
                          "\r\n\r\nThe server has deleted them all the same.",
                      EButtons::Ok, EIcon::Warning);
    return false;
}

// `ids` and `error` are cleared first, so an empty list or a failed open leaves nothing from an
// earlier call. No box is shown: on false the caller has no entries to delete for.
bool RecordPendingDeletions(CAppCore& app, const std::vector<SJournalEntry>& entries,
                            std::vector<std::int64_t>& ids, std::string& error) {
    error.clear();
    ids.clear();
    if (entries.empty()) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    return journal && journal->RecordPending(entries, ids, &error);
}

// Entries and message numbers pair by index, and whatever lies past the shorter list is ignored.
// Pending entries and copies go into one batch that is committed only after the fetch, so every
// early return leaves none of it written.
SCopiesAhead RecordPendingWithCopies(CAppCore& app, CMailbox& mailbox,
                                     const std::vector<SJournalEntry>& entries,
                                     const std::vector<long>& numbers) {
    SCopiesAhead out;
    if (entries.empty()) return out;
    // Every return before the commit reports this end, unless the connection was lost.
    out.end = SCopiesAhead::EEnd::JournalFailed;
    CDeletionJournal* journal = OpenJournal(app, out.error);
    if (!journal) return out;
    std::unique_ptr<CJournalBatch> batch = journal->BeginPending(&out.error);
    if (!batch) return out;
    std::map<long, std::int64_t> idOf;
    // The loop stops at the first Add that fails, and the Failed check below then returns that
    // batch's error.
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
    // Sizes are listed only when whole messages can be fetched. A failed listing counts as a lost
    // connection.
    const bool copying = mailbox.CanFetchWhole();
    if (copying && mailbox.ListSizes() == EMailboxEnd::Failed) {
        out.end = SCopiesAhead::EEnd::ConnectionLost;
        return out;
    }
    std::vector<long> fetch;
    // A message over the copy limit gets no copy, only its size noted, e.g. 12,000,000 bytes
    // against a limit of 10,000,000. A message whose size is unknown is fetched.
    for (std::size_t k = 0; copying && k < out.ids.size(); ++k) {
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
    // startCopy opens a copy only when the number changes, so every piece of one message goes into
    // the same copy.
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
    // Resetting copyOf makes the next message's first piece open a fresh copy. A refused message
    // keeps the server's reply line and gets no finished copy.
    const auto done = [&](long number, bool whole, const std::string& line) {
        if (whole) {
            startCopy(number);   // an empty message brings no piece
            batch->FinishCopy();
            ++out.copied;
        } else {
            out.refused[number] = line;
        }
        copyOf = 0;
    };
    if (!fetch.empty() && mailbox.FetchWhole(fetch, piece, done) == EMailboxEnd::Failed) {
        // The batch is rolled back as it goes: the messages stay where they are.
        out.end = SCopiesAhead::EEnd::ConnectionLost;
        return out;
    }
    // Clearing the ids leaves the caller no entries to act on when nothing was committed.
    if (!batch->Commit()) {
        out.error = batch->Error();
        out.ids.clear();
        return out;
    }
    // Messages the server refused to send are dropped from the journal after the commit, while
    // out.refused still lists them with the server's line.
    std::vector<std::int64_t> refusedIds;
    for (const auto& [number, line] : out.refused) refusedIds.push_back(idOf[number]);
    DropPendingDeletions(app, refusedIds);
    out.end = SCopiesAhead::EEnd::Journalled;
    return out;
}

// `moved` chooses between confirming moves to Junk and deletions, and the wording of the warning.
// On failure the entries stay pending.
bool ConfirmPendingDeletions(CAppCore& app, const std::string& account,
                             const std::vector<std::int64_t>& ids, std::string& error,
                             bool moved) {
    error.clear();
    if (ids.empty()) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    if (journal && (moved ? journal->ConfirmMoved(ids, &error) : journal->ConfirmDeleted(ids, &error)))
        return true;
    app.Ui().MessageBox("The deletion journal could not record " + Mails(ids.size()) +
                          (moved ? " moved to Junk on " : " deleted on ") + account + ".\r\n\r\n" +
                          error + "\r\n\r\nThe server has " + (moved ? "moved" : "deleted") +
                          " them all the same. The journal keeps "
                          "them as pending until the account's next check.",
                      EButtons::Ok, EIcon::Warning);
    return false;
}

bool ConfirmPendingMoves(CAppCore& app, const std::string& account, const std::vector<SJournalMove>& moves,
                         std::string& error) {
    error.clear();
    if (moves.empty()) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    if (journal && journal->ConfirmMovedTo(moves, &error)) return true;
    app.Ui().MessageBox("The deletion journal could not record " + Mails(moves.size()) + " moved to Junk on " +
                            account + ".\r\n\r\n" + error +
                            "\r\n\r\nThe server has moved them all the same. The journal keeps "
                            "them as pending until the account's next check.",
                        EButtons::Ok, EIcon::Warning);
    return false;
}

// A failure here is not reported, and entries left pending are resolved by a later check.
void DropPendingDeletions(CAppCore& app, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    std::string error;
    if (CDeletionJournal* journal = OpenJournal(app, error)) journal->DropPending(ids, &error);
}

// Each "Keep" row is recorded under its account name, and also under its account id when the
// message's place has one.
CKeptMarks CKeptMarks::Of(const CAppCore& app) {
    CKeptMarks out;
    const CHeaderList& headers = app.Headers();
    const CSheet& rows = headers.sheet;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        if (rows.CellText(r, MessageCol::Status) != "Keep") continue;
        const std::string uid = rows.CellText(r, MessageCol::Uid);
        const std::string& id = headers.messages.Place(headers.MessageNumberOfRow(r)).accountId;
        if (!id.empty()) out.byId_.emplace(id, uid);
        out.byName_.emplace(rows.CellText(r, MessageCol::For), uid);
    }
    return out;
}

// The id pair is tried only when the entry has an account id. Otherwise, or when that finds
// nothing, the name pair decides.
bool CKeptMarks::Holds(const SJournalEntry& entry) const {
    if (!entry.accountId.empty() && byId_.count({entry.accountId, entry.uid})) return true;
    return byName_.count({entry.account, entry.uid}) != 0;
}

// Hands the account's pending entries to the mailbox to finish. Removed ones are confirmed, ones
// still on the server are dropped, and any other end leaves them pending. A dry run reports the
// outcome but writes nothing to the journal.
SEarlierRemovals FinishEarlierRemovals(CAppCore& app, CMailbox& mailbox, int row, const SJournalAccount& account,
                                       const CKeptMarks& kept, bool dryRun) {
    SEarlierRemovals out;
    // No journal yet: nothing can be pending.
    if (!FileExists(app.Context().folder.WorkingPath(CDeletionJournal::kFileName))) return out;
    CDeletionJournal* journal = OpenJournal(app, out.error);
    std::vector<SJournalEntry> entries;
    if (!journal || !journal->Pending(account, entries, &out.error)) {
        out.journalOk = false;
        return out;
    }
    if (entries.empty()) return out;
    std::vector<SPendingRemoval> pending;
    // The pointers point into `entries`, which is not changed afterwards, so they stay valid for
    // the loop below.
    std::map<std::int64_t, const SJournalEntry*> entryOf;
    for (const SJournalEntry& e : entries) {
        SPendingRemoval p;
        p.entry = e.id;
        p.uid = e.uid;
        p.folder = e.folder;
        p.uidValidity = e.uidValidity;
        p.storedText = e.storedText;
        p.messageId = e.messageId;
        // An entry without a Message-ID takes one from its stored text, when that text identifies
        // the message by it.
        if (p.messageId.empty()) {
            const SMessageIdentity id = IdentityOf(e.storedText);
            if (id.byMessageId) p.messageId = id.key;
        }
        p.kept = kept.Holds(e);
        pending.push_back(std::move(p));
        entryOf[e.id] = &e;
    }
    const SRemovalsFinished finished = mailbox.FinishRemovals(pending, dryRun);
    out.end = finished.end;
    out.finished = finished.finished;
    out.takenBack = finished.takenBack;
    const bool moves = mailbox.Removal() == EMailboxRemoval::MovedToJunk;
    std::vector<std::int64_t> deleted, moved, stays;
    for (const auto& [id, end] : finished.ends) {
        const SJournalEntry& e = *entryOf[id];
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
    // The mail events hear of this only when something was finished or taken back.
    if (out.finished > 0 || out.takenBack > 0) {
        SEarlierRemovalsEnd told;
        told.row = row;
        told.account = account.name;
        told.dryRun = dryRun;
        told.finished = out.finished;
        told.takenBack = out.takenBack;
        told.pending = out.pending;
        app.Mail().Events().EarlierRemovals(told);
    }
    if (dryRun) return out;
    // The calls short-circuit: after the first failure the remaining lists are not written and
    // stay pending, and out.error holds that failure's reason.
    if (!journal->ConfirmDeleted(deleted, &out.error) || !journal->ConfirmMoved(moved, &out.error) ||
        !journal->DropPending(stays, &out.error))
        out.journalOk = false;
    return out;
}

// `settled` and `error` are reset first. With no journal file this returns true with zero counts.
bool SettlePendingDeletions(CAppCore& app, const std::string& account,
                            const std::function<bool(const std::string&)>& listed,
                            SJournalSettled& settled, std::string& error) {
    settled = SJournalSettled{};
    error.clear();
    // No journal yet: nothing can be pending, and a check makes none.
    if (!FileExists(app.Context().folder.WorkingPath(CDeletionJournal::kFileName))) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    // The account as the deletions name it (Name, else Host).
    const std::optional<int> row = FindAccountRow(app.Accounts(), "", account);
    // An account without a row, or one that is not IMAP moving to Junk, is settled as deletions.
    const bool moved = row && app.Accounts().ProtocolOf(*row) == EProtocol::Imap &&
                       app.Accounts().JunkActionOf(*row) == EJunkAction::MoveToJunk;
    return journal && journal->SettlePending(account, listed, &settled, &error, moved);
}

}  // namespace quillmere::core

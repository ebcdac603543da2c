// The run of a direct deletion (what it promises: direct_deletion.h).

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "operations/direct_deletion.h"

#include "mailbox/account_mailbox.h"
#include "operations/account_validation.h"
#include "journal/deletion_journal.h"
#include "operations/deletion_record.h"
#include "operations/direct_delete_count.h"
#include "operations/mail_work.h"
#include "operations/row_port.h"
#include "messages/review_text.h"
#include "mailbox/shown_server_text.h"
#include "identifier/keyword_table.h"
#include "passes/tarnwick.h"
#include "messages/header_list.h"
#include "messages/header_parser.h"
#include "messages/message_identity.h"
#include "operations/layer.h"

namespace quillmere::operations {

namespace {

// What the journal and a dry run say of message `n` of the open `mailbox`
// from its stored text.
SJournalEntry EntryOf(const SJournalAccount& account, const CMailbox& mailbox, long n,
                      const std::string& text) {
    SJournalEntry e;
    e.account = account.name;
    e.accountId = account.id;
    e.uid = mailbox.Ids().IdOf(n);
    e.folder = mailbox.FolderName();
    e.uidValidity = mailbox.FolderUidValidity();
    const SParsedHeader h = ParseStoredText(text, std::string());
    e.from = h.from.value_or("");
    e.subject = h.subject.value_or("");
    e.date = h.date.value_or("");
    e.storedText = text;
    if (const SMessageIdentity id = IdentityOf(text); id.byMessageId) e.messageId = id.key;
    return e;
}

// One direct deletion of one account row: log in, count, decide (the
// request or the dialog), sweep the first messages over the mailbox, then
// commit and say what the server did.
class CDirectDeletionRun {
public:
    CDirectDeletionRun(CMailWork& work, int row, std::optional<SDirectDeletionRequest> request)
        : mail_(work), port_(work, row), mailbox_(port_.Setup()), row_(row), request_(request),
          dryRun_(request && request->dryRun) {
        result_.simulated = dryRun_;
        result_.account.row = row;
    }
    SDirectDeletionResult Run();

private:
    SDirectDeletionResult Finish(bool ok);
    bool LogIn();
    bool FinishEarlierRuns();
    void CountMessages();
    bool Decide();
    void ShowTarnwick();
    // --- the copies, then the sweep and its hooks ----------------------------------
    void CopyAhead();
    void Sweep();
    std::string Reasoning() const;
    bool Halted() const { return tableGone_ || !journalFault_.empty(); }
    bool Asking(const std::vector<long>& numbers, bool withDeletion);
    bool JournalAhead(const std::vector<long>& numbers);
    bool Judge(const SMessageView& view);
    bool KeepTest(const SMessageView& view);
    void FindReviewRows();
    bool InReview(long n) const;
    bool Go(long n);
    void Plan(long n, bool wouldDelete, ELeftReason why, const std::string& words = std::string());
    bool Deleting(long n);
    void TakeAnswer(long n, bool accepted, const std::string& line);
    // --- the end ------------------------------------------------------------------
    void EndSession();
    SDirectDeletionResult FinishDryRun();
    std::vector<std::int64_t> SettleJournal();
    SDirectDeletionResult FinishBroken(const std::vector<std::int64_t>& askedIds);
    SDirectDeletionEnd End() const;
    void Tell(EMailPhase phase, long done = 0, long total = 0);

    CMailWork& mail_;
    CRowPort port_;
    CAccountMailbox mailbox_;
    const int row_;
    const std::optional<SDirectDeletionRequest> request_;
    SDirectDeletionResult result_;
    // A dry run asked for beforehand (the CLI), or chosen in the dialog
    // with Simulate once the mail count is known.
    bool dryRun_;
    bool simulatedInDialog_ = false;

    std::string name_;
    // The row's Check cell as the run found it: a dry run leaves it so.
    std::string checkCell_;
    std::string id_;   // the account's id, which the journal names it by
    long mailCount_ = 0;
    bool statOk_ = false;
    // Why the connection ended early ("" while it stands).
    std::string broken_;
    bool run_ = false;
    long deleteCount_ = 0;
    bool keepMatching_ = true;

    long deleted_ = 0;     // DELE answered "+": gone once the commit is answered "+"
    long kept_ = 0;
    long refused_ = 0;     // DELE answered "-"
    long unchecked_ = 0;   // view refused while keeping: it could not be tested
    // The unique ids of this account's messages the Header list shows in
    // the review band ("Unsure*"), and how many of them the run spared.
    std::set<std::string> reviewIds_;
    long inReview_ = 0;
    std::string lastRefusal_;
    bool tableGone_ = false;
    // What the journal gets: each message read, in order.
    std::map<long, SJournalEntry> readMessages_;
    // Each message's pending journal entry, written before its DELE is
    // sent, and the messages whose DELE was answered "+".
    std::map<long, std::int64_t> journalIdOf_;
    std::set<long> accepted_;
    // Messages the server would not hand over whole: with no copy, they stay.
    std::set<long> uncopied_;
    std::string journalFault_;   // a pending entry could not be written: no more DELE
    long would_ = 0;             // a dry run: messages a deletion would have asked for
    bool quitAsked_ = false;
    std::string quitRefusal_;    // the server's "-" to the commit
    // What became of each message of a refused commit, where the mailbox
    // could look (by message number).
    std::map<long, ERemovalEnd> commitEnds_;
    // The account as the journal names it.
    SJournalAccount Who() const { return {id_, name_}; }
};

SDirectDeletionResult CDirectDeletionRun::Finish(bool ok) {
    result_.ok = ok;
    result_.account.failed = !ok;
    if (!ok && result_.account.failure == EMailFailure::None) {
        result_.account.failure = mail_.Context().stopFlag ? EMailFailure::Stopped : mailbox_.FailureKind();
        if (result_.account.failure == EMailFailure::None)
            result_.account.failure =
                broken_.empty() ? EMailFailure::ServerError : EMailFailure::ConnectionLost;
    }
    result_.account.info = mail_.Accounts().AccountAt(row_).info;
    return result_;
}

SDirectDeletionResult CDirectDeletionRun::Run() {
    if (mail_.RefuseIfBusy()) {
        result_.account.failure = EMailFailure::Busy;
        result_.ending = EDirectDeletionEnding::Busy;
        return Finish(false);
    }
    CMailWork::CBusyScope busy(mail_);
    if (row_ >= 1 && row_ <= CAccountTable::kCapacity)
        result_.account.nameCell = mail_.Accounts().AccountAt(row_).name;
    mail_.Context().stopFlag = false;
    const bool loggedIn = LogIn();
    mail_.KeepMasks(mailbox_.Masks());
    if (!loggedIn) return Finish(false);
    FindReviewRows();
    CountMessages();
    run_ = Decide();
    if (run_ && keepMatching_) ShowTarnwick();
    if (run_ && !dryRun_) CopyAhead();
    if (run_ && broken_.empty() && !Halted()) Sweep();
    EndSession();
    if (dryRun_ && broken_.empty()) return FinishDryRun();
    const std::vector<std::int64_t> askedIds = SettleJournal();
    if (!broken_.empty()) return FinishBroken(askedIds);
    result_.ending = EDirectDeletionEnding::Ended;
    result_.end = End();
    mail_.Events().DirectDeletionEnded(result_.end);
    result_.stopped = mail_.Context().stopFlag;
    result_.account.done = deleted_;
    result_.account.refused = refused_;
    return Finish(!mail_.Context().stopFlag && !tableGone_ && journalFault_.empty());
}

bool CDirectDeletionRun::LogIn() {
    CAccountTable& accounts = mail_.Accounts();
    checkCell_ = accounts.CheckCell(row_);
    if (const SAccountValidation ready = ReadyAccountRow(mail_, row_); !ready.ok) {
        result_.account.failure = mail_.Context().stopFlag ? EMailFailure::Stopped : EMailFailure::NotValid;
        result_.account.logInFailure = ready.failure;
        return false;
    }
    id_ = accounts.EnsureAccountId(row_);
    const SAccount account = accounts.AccountAt(row_);
    name_ = account.Label();
    result_.account.account = name_;
    result_.account.host = account.host;
    accounts.SetCheckState(row_, EAccountCheck::Deleting);
    Tell(EMailPhase::Connecting);
    // The listing of unique ids names each deleted message in the journal
    // (a server without one leaves the ids empty; the deletion does not
    // need them).
    if (!mailbox_.Open(account)) {
        result_.account.logInFailure = mailbox_.Failure();
        // A host that cannot be found is marked for checking again, as the
        // check of the account would leave it.
        if (dryRun_) accounts.RestoreCheckCell(row_, checkCell_);
        else if (mailbox_.Failure().kind == EMailFailure::HostNotFound)
            accounts.SetCheckState(row_, EAccountCheck::Check);
        return false;
    }
    if (!dryRun_ && mailbox_.HasIdListing() && mailbox_.Ids().Valid()) return FinishEarlierRuns();
    return true;
}

// What an earlier deletion of this account left under way is finished and
// its entries settled, before anything is counted or asked: the first
// messages are then those of the mailbox as it is. False when the
// connection broke meanwhile (reported, closed).
bool CDirectDeletionRun::FinishEarlierRuns() {
    const SEarlierRemovals earlier =
        FinishEarlierRemovals(mail_, mailbox_, row_, Who(), CKeptMarks::Of(mail_.Headers()), false);
    return earlier.end != EMailboxEnd::Failed && earlier.end != EMailboxEnd::Stopped;
}

// A message the identifier put in the review band waits for the user's
// judgement: no deletion takes it unasked, this one neither. It is found by
// the account and unique id its row names, as "Delete!" finds a row's
// message.
void CDirectDeletionRun::FindReviewRows() {
    const CHeaderList& headers = mail_.Headers();
    const std::string id = mail_.Accounts().AccountAt(row_).id;
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r);
        if (!m.InReview() || m.ref.uid.empty()) continue;
        // A row of an older list names its account by name alone.
        const bool ours = m.ref.accountId.empty() ? m.accountName == name_ : m.ref.accountId == id;
        if (ours) reviewIds_.insert(m.ref.uid);
    }
}

bool CDirectDeletionRun::InReview(long n) const {
    if (reviewIds_.empty()) return false;
    const std::string uid = mailbox_.Ids().IdOf(n);
    return !uid.empty() && reviewIds_.count(uid) > 0;
}

void CDirectDeletionRun::CountMessages() {
    Tell(EMailPhase::Counting);
    const SMailboxCount count = mailbox_.CountOnly();
    if (count.end == EMailboxEnd::Failed) broken_ = mailbox_.FailureText();
    statOk_ = count.counted;
    mailCount_ = count.counted ? count.count : 0;
    result_.mailCount = mailCount_;
}

// Whether to go on, and how many messages with or without the Keep test:
// decided beforehand (the count checked as the dialog checks it), or asked.
bool CDirectDeletionRun::Decide() {
    if (!broken_.empty() || !statOk_ || mailCount_ < 1) return false;
    deleteCount_ = mailCount_;
    if (request_) {
        deleteCount_ = request_->count;
        keepMatching_ = request_->keepMatching;
        result_.countRefused = deleteCount_ < 1 || deleteCount_ > mailCount_;
        if (result_.countRefused)
            mail_.Ui().MessageBox(kDirectDeleteCountMessage, EButtons::Ok, EIcon::Warning);
        return !result_.countRefused;
    }
    const EDeleteChoice choice = mail_.Ui().AskDirectDelete(mailCount_, deleteCount_, keepMatching_);
    const bool run = choice != EDeleteChoice::Cancel && deleteCount_ >= 1 && deleteCount_ <= mailCount_;
    if (run && choice == EDeleteChoice::Simulate) {
        dryRun_ = true;
        simulatedInDialog_ = true;
        result_.simulated = true;
    }
    return run;
}

void CDirectDeletionRun::ShowTarnwick() {
    CTarnwick& twk = mail_.EnsureTarnwick();
    // The Help Wizard's introduction would stop a deletion halfway with a
    // modal box; this show does not ask for it.
    twk.visible = true;
    twk.introTimerPending = false;
    mail_.Ui().TarnwickStateChanged();
    twk.Report().Step(EPassPhase::Identifying, EPassStep::KeepTest, -1);
    CKeywordIdentifier& id = twk.Identifier();
    if (!id.sortedFlag) {
        // Descending SCORE brings the "Keep" rows (score text "*...") to the
        // top, where the Keep test looks for them.
        const int n = id.keywords.LastUsedRow();
        if (n > 1) id.keywords.Sort(1, 1, n, CSheet::kMaxCols, -KeywordCol::Score);
        id.sortedFlag = true;
    }
}

// --- the copies -----------------------------------------------------------------------

// Every message the run may delete is retrieved whole and journalled as
// pending with its copy, in one transaction committed before anything else
// is asked: whatever the Keep test then spares is dropped from the journal
// at the end, what goes has its copy before its DELE. A copy that cannot be
// written (a full disk) or a connection lost on the way deletes nothing.
void CDirectDeletionRun::CopyAhead() {
    std::vector<SJournalEntry> entries;
    std::vector<long> numbers;
    for (long n = 1; n <= deleteCount_; ++n) {
        // The entry gets its text when the view comes.
        SJournalEntry e = EntryOf(Who(), mailbox_, n, std::string());
        e.status = "Direct";
        e.reasoning = Reasoning();
        entries.push_back(std::move(e));
        numbers.push_back(n);
    }
    Tell(EMailPhase::Copying, 0, deleteCount_);
    const SCopiesAhead copies = RecordPendingWithCopies(mail_, mailbox_, entries, numbers);
    switch (copies.end) {
    case SCopiesAhead::EEnd::ConnectionLost:
        broken_ = mailbox_.FailureText();
        return;
    case SCopiesAhead::EEnd::JournalFailed:
        journalFault_ = copies.error.empty() ? "the deletion journal could not be written" : copies.error;
        return;
    case SCopiesAhead::EEnd::Journalled:
        break;
    }
    for (std::size_t k = 0; k < copies.ids.size(); ++k)
        if (!copies.refused.count(numbers[k])) journalIdOf_[numbers[k]] = copies.ids[k];
    for (const auto& [n, line] : copies.refused) {
        uncopied_.insert(n);
        ++refused_;
        lastRefusal_ = line;
    }
}

// --- the sweep ----------------------------------------------------------------------

// Every view and answer asked for is read, also after a Stop; Stop is
// looked at before each message is asked for, so a Stop deletes what was
// asked for before it and nothing after. Without the Keep test no view
// decides a message's deletion: it may go with the view.
void CDirectDeletionRun::Sweep() {
    Tell(EMailPhase::Sweeping, deleteCount_, mailCount_);
    SMailboxSweep sweep;
    sweep.last = deleteCount_;
    sweep.lines = mail_.Context().topLineCount < 0 ? 0 : mail_.Context().topLineCount;
    // A message that could not be copied is left out, which only a view
    // judged before its DELE can do.
    bool anyInReview = false;
    for (long n = 1; n <= deleteCount_ && !anyInReview; ++n) anyInReview = InReview(n);
    sweep.deleteEach = !keepMatching_ && !dryRun_ && uncopied_.empty() && !anyInReview;
    sweep.asking = [this](const std::vector<long>& numbers, bool withDeletion) {
        return Asking(numbers, withDeletion);
    };
    sweep.judge = [this](const SMessageView& view) { return Judge(view); };
    sweep.deleting = [this](long n) { return Deleting(n); };
    sweep.answer = [this](long n, bool accepted, const std::string& line) {
        TakeAnswer(n, accepted, line);
    };
    if (mailbox_.Sweep(sweep) == EMailboxEnd::Failed) broken_ = mailbox_.FailureText();
}

std::string CDirectDeletionRun::Reasoning() const {
    return "Direct deletion of the first " + std::to_string(deleteCount_) + " of " +
           std::to_string(mailCount_) + " mails" +
           (keepMatching_ ? ", no Keep keyword found" : ", without the Keep test");
}

// Messages whose deletions go with their views are journalled before any
// of them is asked for (their entries get the texts when the views come).
bool CDirectDeletionRun::Asking(const std::vector<long>& numbers, bool withDeletion) {
    if (Halted()) return false;
    return !withDeletion || JournalAhead(numbers);
}

// Writes the pending entries of messages about to be asked to go, in one
// transaction. False when that failed: then nothing more is asked.
bool CDirectDeletionRun::JournalAhead(const std::vector<long>& numbers) {
    std::vector<SJournalEntry> entries;
    std::vector<long> unjournalled;
    for (long n : numbers) {
        // Journalled with its copy before the sweep.
        if (journalIdOf_.count(n)) continue;
        unjournalled.push_back(n);
        const auto read = readMessages_.find(n);
        SJournalEntry e = read != readMessages_.end() ? read->second
                                                      : EntryOf(Who(), mailbox_, n, std::string());
        e.status = "Direct";
        e.reasoning = Reasoning();
        entries.push_back(std::move(e));
    }
    std::vector<std::int64_t> ids;
    if (!RecordPendingDeletions(mail_, entries, ids, journalFault_)) {
        if (journalFault_.empty()) journalFault_ = "the deletion journal could not be written";
        return false;
    }
    for (std::size_t k = 0; k < ids.size(); ++k) journalIdOf_[unjournalled[k]] = ids[k];
    return true;
}

// A message's view: kept for the journal, then tested. True: it goes.
bool CDirectDeletionRun::Judge(const SMessageView& view) {
    const long n = view.number;
    SJournalEntry e = EntryOf(Who(), mailbox_, n, view.text);
    e.status = "Direct";
    e.reasoning = Reasoning();
    // Journalled before its text came (its DELE went with its view): the
    // entry gets the text now. Should that fail, the entry still names the
    // message by its id.
    if (const auto id = journalIdOf_.find(n); id != journalIdOf_.end())
        if (CDeletionJournal* journal = mail_.Journal()) journal->FillPending(id->second, e);
    readMessages_[n] = std::move(e);
    // Stop pressed while the view came (or before): this message is
    // neither tested nor deleted, unless its DELE went with it.
    if (mail_.Context().stopFlag || Halted()) return false;
    if (InReview(n)) {
        ++inReview_;
        if (dryRun_) Plan(n, false, ELeftReason::InReview);
        return false;
    }
    return keepMatching_ ? KeepTest(view) : Go(n);
}

bool CDirectDeletionRun::KeepTest(const SMessageView& view) {
    const long n = view.number;
    CTarnwick* twk = mail_.Tarnwick();
    if (!twk) {
        // The keyword table went away under the run: without it nothing can
        // be spared, so nothing more is deleted.
        tableGone_ = true;
        return false;
    }
    twk->progress = static_cast<int>(100 * n / deleteCount_);
    mail_.Context().Changed(EModel::Identifier);
    if (view.refused) {
        ++unchecked_;
        if (dryRun_) Plan(n, false, ELeftReason::Unreadable);
        return false;
    }
    if (const auto keep = twk->Identifier().FindKeepRule(view.text)) {
        ++kept_;
        if (dryRun_) Plan(n, false, ELeftReason::KeepKeyword, *keep);
        return false;
    }
    return Go(n);
}

// Message `n` goes: a dry run only says so.
bool CDirectDeletionRun::Go(long n) {
    if (!dryRun_) return !uncopied_.count(n);
    ++would_;
    Plan(n, true, ELeftReason::None);
    return false;
}

// A dry run's line for message n: deleted, or spared and why.
void CDirectDeletionRun::Plan(long n, bool wouldDelete, ELeftReason why, const std::string& words) {
    const SJournalEntry& e = readMessages_[n];
    SDryRunEntry d;
    d.account = name_;
    d.number = n;
    d.uid = mailbox_.Ids().IdOf(n);
    const SReviewHeader shown = ReviewHeaderOf(e.storedText, e.from, e.subject);
    d.from = shown.from;
    d.subject = shown.subject;
    d.wouldDelete = wouldDelete;
    d.why.kind = why;
    d.why.words = words;
    result_.dryRun.push_back(std::move(d));
}

bool CDirectDeletionRun::Deleting(long n) {
    if (!journalIdOf_.count(n) && !JournalAhead({n})) return false;
    Tell(EMailPhase::Deleting, n, mailCount_);
    return true;
}

void CDirectDeletionRun::TakeAnswer(long n, bool accepted, const std::string& line) {
    if (!accepted) {
        ++refused_;
        lastRefusal_ = line;
    } else {
        ++deleted_;
        accepted_.insert(n);
    }
}

// --- the end ---------------------------------------------------------------------------

// The commit makes the deletions final; only its "+" does. A dry run ends
// its session without one (it asked for nothing).
void CDirectDeletionRun::EndSession() {
    if (broken_.empty() && mailbox_.IsOpen()) {
        quitAsked_ = true;
        const SMailboxCommit quit = dryRun_ ? mailbox_.LogOut() : mailbox_.Commit();
        if (!quit.answered) {
            broken_ = mailbox_.FailureText();
        } else if (!quit.accepted) {
            // The presenter says it; the run only needs to know it ended so.
            broken_ = "refused";
            quitRefusal_ = ShownServerText(quit.line);
            commitEnds_ = quit.ends;
        }
    } else if (broken_.empty()) {
        broken_ = "Connection lost";
    }
    mailbox_.Close();
    if (CTarnwick* twk = mail_.Tarnwick()) {
        twk->visible = false;
        mail_.Ui().TarnwickStateChanged();
    }
    if (dryRun_)
        mail_.Accounts().RestoreCheckCell(row_, checkCell_);
    else
        mail_.Accounts().SetCheckState(row_, EAccountCheck::Deleted);
    mail_.Context().Changed(EModel::Accounts);
}

SDirectDeletionResult CDirectDeletionRun::FinishDryRun() {
    const bool stopped = mail_.Context().stopFlag;
    long spared = 0;
    for (const SDryRunEntry& d : result_.dryRun) spared += d.wouldDelete ? 0 : 1;
    SDirectDryRunEnd end;
    end.account = name_;
    end.mailCount = mailCount_;
    end.would = would_;
    end.spared = spared;
    end.stopped = stopped;
    // What the deletion would retrieve first: every message it may delete
    // (1 to COUNT) is copied ahead, where the mailbox keeps copies. The
    // count comes from STAT, so sizes are known only where a listing gave
    // them all (an IMAP folder's).
    if (mailbox_.CanFetchWhole() && deleteCount_ > 0) {
        SDeleteQuestion cost;
        cost.sized = true;
        for (long n = 1; n <= deleteCount_; ++n) {
            const std::optional<long long> size = mailbox_.SizeOf(n);
            if (size && *size > CDeletionJournal::kDefaultMessageCopyLimit) continue;
            ++cost.retrieved;
            if (size) cost.retrievedBytes += *size;
            else cost.sized = false;
        }
        end.withCost = cost.retrieved > 0;
        end.cost = cost;
    }
    // Simulate in the window: the list of what would go is the answer.
    if (simulatedInDialog_) end.report = &result_.dryRun;
    result_.stopped = stopped;
    result_.ending = EDirectDeletionEnding::DryRun;
    mail_.Events().DirectDryRunEnded(end);
    const bool ok = !stopped && !tableGone_;
    SDirectDeletionResult result = Finish(ok);
    result.dryRunEnd = end;
    // The list it points to is the result's own, which moves with it.
    result.dryRunEnd.report = nullptr;
    return result;
}

// The entries of messages whose DELE was not answered "+" stand for nothing
// deleted; when the server confirmed, those answered "+" are deleted (and
// their rows leave the list). Returns the entries answered "+".
std::vector<std::int64_t> CDirectDeletionRun::SettleJournal() {
    std::vector<std::int64_t> askedIds, notAskedIds;
    for (const auto& [n, id] : journalIdOf_) (accepted_.count(n) ? askedIds : notAskedIds).push_back(id);
    DropPendingDeletions(mail_, notAskedIds);
    if (!journalFault_.empty()) result_.journalError = journalFault_;
    if (!broken_.empty() || dryRun_) return askedIds;
    // The server confirmed: these are gone, and a list that still showed
    // them would offer them for deletion again.
    std::set<std::string> goneUids;
    for (const long n : accepted_)
        if (const std::string uid = mailbox_.Ids().IdOf(n); !uid.empty() && uid != "0") goneUids.insert(uid);
    // The account's own rows, and rows of older lists that name it only;
    // never the rows of another account that has the same name.
    result_.rowsRemoved = mail_.Headers().RemoveMessages(id_, name_, goneUids);
    // The server confirmed: these are gone, whatever the journal does.
    std::string why;
    if (ConfirmPendingDeletions(mail_, name_, askedIds, why,
                                mailbox_.Removal() == EMailboxRemoval::MovedToJunk))
        result_.journalled = static_cast<int>(askedIds.size());
    else
        result_.journalError = why;
    return askedIds;
}

SDirectDeletionResult CDirectDeletionRun::FinishBroken(const std::vector<std::int64_t>& askedIds) {
    SDirectDeletionBroken end;
    end.row = row_;
    end.account = name_;
    end.deleted = deleted_;
    end.commit = mailbox_.CommitKind();
    if (quitRefusal_.empty()) end.words = broken_;
    end.quitRefusal = quitRefusal_;
    result_.account.left = deleted_;
    // The commit went out and its answer never came whole (or was a
    // refusal): the server may have deleted what it accepted. The entries
    // stay pending until the account's next session finds out, unless the
    // mailbox looked already: then what went is confirmed and what stayed
    // is no deletion.
    std::vector<std::int64_t> unknown = askedIds;
    if (!commitEnds_.empty()) {
        std::vector<std::int64_t> removed, stayed;
        unknown.clear();
        for (const auto& [n, id] : journalIdOf_) {
            if (!accepted_.count(n)) continue;
            const auto e = commitEnds_.find(n);
            const ERemovalEnd state = e == commitEnds_.end() ? ERemovalEnd::Unknown : e->second;
            (state == ERemovalEnd::Removed ? removed : state == ERemovalEnd::Stays ? stayed : unknown)
                .push_back(id);
        }
        std::string why;
        ConfirmPendingDeletions(mail_, name_, removed, why, mailbox_.Removal() == EMailboxRemoval::MovedToJunk);
        DropPendingDeletions(mail_, stayed);
        end.removedAnyway = static_cast<long>(removed.size());
    }
    end.mayHaveDeleted = quitAsked_ && !unknown.empty();
    if (!quitAsked_) DropPendingDeletions(mail_, askedIds);
    result_.ending = EDirectDeletionEnding::Broken;
    result_.broken = end;
    mail_.Events().DirectDeletionBroken(end);
    return Finish(false);
}

SDirectDeletionEnd CDirectDeletionRun::End() const {
    SDirectDeletionEnd end;
    end.account = name_;
    end.mailCount = mailCount_;
    end.deleted = deleted_;
    end.kept = kept_;
    end.refused = refused_;
    end.lastRefusal = lastRefusal_;
    end.unchecked = unchecked_;
    end.inReview = inReview_;
    end.stopped = mail_.Context().stopFlag;
    end.movedToJunk = mailbox_.Removal() == EMailboxRemoval::MovedToJunk;
    end.tableGone = tableGone_;
    end.journalFault = journalFault_;
    return end;
}

void CDirectDeletionRun::Tell(EMailPhase phase, long done, long total) {
    SMailProgress p;
    p.run = EMailRun::DirectDeletion;
    p.phase = phase;
    p.row = row_;
    p.account = name_;
    p.host = result_.account.host;
    p.done = done;
    p.total = total;
    mail_.Events().Progress(p);
}

}  // namespace

SDirectDeletionResult CDirectDeletion::Run(int row,
                                           std::optional<SDirectDeletionRequest> request) {
    return CDirectDeletionRun(work_, row, request).Run();
}

}  // namespace quillmere::operations

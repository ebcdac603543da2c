// The run of "Delete!" (what it promises: marked_deletion.h).

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operations/marked_deletion.h"

#include "jobs/account_threads.h"
#include "mailbox/account_mailbox.h"
#include "mailbox/posted_events.h"
#include "mailbox/posted_port.h"
#include "operations/account_validation.h"
#include "operations/deletion_count.h"
#include "journal/deletion_journal.h"
#include "operations/deletion_record.h"
#include "operations/mail_work.h"
#include "operations/row_port.h"
#include "operations/status_lines_in_order.h"
#include "messages/message_identity.h"
#include "messages/message_row.h"
#include "operations/layer.h"

namespace quillmere::operations {

namespace {

// One marked row as it stood when the run began. The run works from these
// copies and finds a row again by its message number ("nROW", unique in the
// list) only to write its result, so nothing depends on where a row sits.
struct SMarkedRow {
    long number = 0;
    std::string account;     // the "For" cell
    std::string accountId;   // the id of the account the check found it in (none in older lists)
    SMessagePlace place;     // where the check found it (its folder and UIDVALIDITY for IMAP)
    std::string uid;
    std::string from;       // as the window shows it
    std::string subject;
    // The row as it was listed: its cells, stored text and reasoning, for
    // the journal.
    SMessage record;
    std::string reasoning;
};

// A marked message of the open connection whose deletion awaits the commit
// (the server accepted it).
struct SPending {
    long number = 0;
    std::string uid;
};

// The accounts whose marked messages stayed on the server, as failed
// outcomes of the run.
void AddLeftAccounts(const std::vector<SLeftAccount>& left, std::vector<SAccountOutcome>& out) {
    for (const SLeftAccount& l : left) {
        if (l.rows < 1) continue;
        SAccountOutcome a;
        a.account = l.account;
        a.left = l.rows;
        a.failed = true;
        a.leftWhy = l.why;
        a.leftUncertain = l.uncertain;
        out.push_back(a);
    }
}

SLeftReason Reason(ELeftReason kind, std::string words = std::string()) {
    SLeftReason r;
    r.kind = kind;
    r.words = std::move(words);
    return r;
}

// Without a unique id no message can be told apart from the others: such a
// row is never deleted.
bool MarkedRowLacksId(const SMarkedRow& row) { return row.uid.empty() || row.uid == "0"; }

// The account row that a marked row belongs to: the account with the id the
// check gave the row, so that a renamed account is still found; for rows
// without one (lists saved by earlier versions) the row whose Name is the
// "For" cell, else the first whose Host is. 0 when none is.
int AccountRowOfMarked(const CAccountTable& accounts, const SMarkedRow& marked) {
    return FindAccountRow(accounts, marked.accountId, marked.account).value_or(0);
}

// Turns the accounts worked on at once take, in their order: account k's
// turn comes once every account before it has passed its own (or ended).
// What the journal numbers and stamps is written in these turns, so that
// it reads as one account after the other would have left it.
class CTurns {
public:
    explicit CTurns(std::size_t accounts) : passed_(accounts, false) {}
    void Wait(std::size_t k) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return next_ >= k; });
    }
    void Pass(std::size_t k) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (k < passed_.size()) passed_[k] = true;
            while (next_ < passed_.size() && passed_[next_]) ++next_;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> passed_;
    std::size_t next_ = 0;   // the accounts before it have all passed
};

// What the accounts worked on at once share: the owner's thread, the sink
// of their events there, and the journal's turns.
struct SAtOnce {
    CAccountThreads& threads;
    IMailEvents& events;
    CTurns& pendingTurns;
    CTurns& confirmTurns;
    std::size_t turn;   // this account's place among them
};

// One run of "Delete!" or of its dry run. The marked rows are taken account
// by account (they lie next to each other in the sorted list): one
// connection serves all rows of an account, and is ended (committed, or
// for a dry run left unchanged) before the next account's log-in. With
// CMailWork::Parallel() above 1 several accounts are worked on at once,
// each by a run of its own on a thread of its own (made with SAtOnce), and
// what each found is added to the whole run's in the accounts' order.
class CMarkedDeletionRun {
public:
    CMarkedDeletionRun(CMailWork& work, bool dryRun)
        : mail_(work), port_(work, 0), mailbox_(port_.Setup()), dryRun_(dryRun), rows_(ownRows_),
          plan_(ownPlan_) {
        result_.simulated = dryRun;
    }
    // The run of one account of `whole`'s, on a thread of its own.
    CMarkedDeletionRun(CMarkedDeletionRun& whole, const SAtOnce& atOnce)
        : mail_(whole.mail_), atOnce_(&atOnce), port_(whole.mail_, 0),
          postedPort_(std::make_unique<CPostedPort>(atOnce.threads, port_)),
          mailbox_(mail_.Setup(*postedPort_, port_.TellingTo(atOnce.events))), dryRun_(whole.dryRun_), kept_(whole.kept_),
          rows_(whole.rows_), plan_(whole.plan_) {
        result_.simulated = dryRun_;
    }
    SMarkedDeletionResult Run();

private:
    // --- several accounts at once ---------------------------------------------
    // One account's rows, from `begin` to `end`, and its account row.
    struct SAccountRows {
        std::size_t begin = 0;
        std::size_t end = 0;
        int row = 0;
        std::string host;
    };
    // The accounts of the marked rows, in order; nothing when an account
    // row stands for two of them (its rows were named two ways): those are
    // worked on one after the other, as the same account must be.
    std::optional<std::vector<SAccountRows>> AccountsAtOnce();
    void WalkAtOnce(const std::vector<SAccountRows>& accounts);
    // What the run of one account found, added to the whole run's.
    void Add(CMarkedDeletionRun& one);
    // Where this run's events go: the owner's thread's sink when it works
    // on a thread of its own.
    IMailEvents& Events() { return atOnce_ ? atOnce_->events : mail_.Events(); }
    // Runs `call` where the lists and the journal live: here, or on the
    // owner's thread while this one waits.
    void OnOwner(const std::function<void()>& call) {
        if (atOnce_)
            atOnce_->threads.Call(call);
        else
            call();
    }
    void WaitPendingTurn() {
        if (atOnce_) atOnce_->pendingTurns.Wait(atOnce_->turn);
    }
    void PassPendingTurn() {
        if (atOnce_) atOnce_->pendingTurns.Pass(atOnce_->turn);
    }
    void WaitConfirmTurn() {
        if (atOnce_) atOnce_->confirmTurns.Wait(atOnce_->turn);
    }

    // --- the marked rows ----------------------------------------------------
    int CountMarked() const;
    void CollectMarked();
    // --- the walk over them, row by row and account by account ---------------
    void Walk();
    // The rows from `begin` to `end`; returns where Stop left it.
    std::size_t WalkRows(std::size_t begin, std::size_t end);
    std::size_t TakeAccount(std::size_t first);
    std::size_t AccountEnd(std::size_t first) const;
    void LeaveAnotherRow(std::size_t k);
    void Leave(const SLeftReason& why, int rows, bool found = true, bool uncertain = false);
    void Tell(EMailPhase phase, const std::string& account, const std::string& host, long done = 0);
    // --- opening an account ---------------------------------------------------
    bool OpenAccount(std::size_t first, std::size_t end);
    bool LogIn(int accountRow);
    bool ListingUsable();
    void FailOpenAccount(const SLeftReason& fault);
    bool ConfirmIdentities(std::size_t first, std::size_t end);
    std::vector<long> NumbersToConfirm(std::size_t first, std::size_t end);
    bool JournalAhead(std::size_t first, std::size_t end);
    bool FinishEarlierRuns();
    SJournalEntry JournalEntryOf(const SMarkedRow& marked) const;
    // --- the rows of the open account -----------------------------------------
    void SortOutRows(std::size_t first, std::size_t end);
    void SortOutRow(std::size_t k);
    void ShowRow(long number);
    void DeleteAndCommit();
    bool Streams() const;
    bool SetAsideOtherPlaces(std::size_t first, std::size_t end);
    void StreamAndCommit();
    bool JudgeStreamed(long number, const std::string& header);
    void SetAsideStreamed(long number, const SLeftReason& why);
    void TakeAnswer(long number, bool accepted, const std::string& line);
    void LostWhileDeleting(const SMailboxDeletion& deletion, int neverAsked);
    int RowsOf(long number) const { return static_cast<int>(rowsOf_.count(number)); }
    void Commit();
    void CommitRefused(const SMailboxCommit& commit);
    void ConfirmRows(const std::vector<SPending>& rows, const std::vector<std::int64_t>& ids,
                     const SMailboxMoved& moved);
    void Broken(const std::string& why, bool afterCommit, int rows);
    void ReportFault(const SLeftReason& why);
    std::vector<std::int64_t> SplitJournalIds();
    bool MarkDeleted(long number, const std::string& uid);
    void WriteDeletedMarks();
    // --- the result -------------------------------------------------------------
    SMarkedDeletionResult FinishDryRun();
    SDeleteQuestion RetrievalOfDryRun() const;
    SMarkedDeletionResult FinishDeletion();
    SMarkedDeletionEnd EndOfDeletion() const;
    void FillAccountOutcomes();

    CMailWork& mail_;
    // Set for the run of one account on a thread of its own.
    const SAtOnce* atOnce_ = nullptr;
    CRowPort port_;
    // The port of that account's mailbox, asking the owner's thread.
    std::unique_ptr<CPostedPort> postedPort_;
    CAccountMailbox mailbox_;
    const bool dryRun_;
    SMarkedDeletionResult result_;
    // The user's "Keep" marks as the run found them.
    CKeptMarks kept_;

    // The whole run's rows and plan; the run of one account works on its
    // own rows of them.
    std::vector<SMarkedRow> ownRows_;
    std::vector<SDryRunEntry> ownPlan_;
    std::vector<SMarkedRow>& rows_;
    // A dry run's verdict on each of them, in the order of `rows_`.
    std::vector<SDryRunEntry>& plan_;
    int marked_ = 0;
    std::size_t handled_ = 0;   // rows of `rows_` the walk reached
    int notReached_ = 0;        // rows of reached accounts whose DELE Stop kept back

    // Why the rows of an account are left (the first reason given for it).
    std::map<std::string, SLeftReason> accountWhy_;
    std::vector<SLeftAccount> left_;
    std::optional<std::string> failed_;   // account whose rows are skipped

    // The open account: its name, account row, its record, and its rows as
    // sorted out.
    std::string account_;
    std::string accountId_;   // the id its rows name it by ("" in older lists)
    int openRow_ = 0;
    SAccount open_;
    // Whether the mailbox of each account opened keeps whole copies of what
    // it deletes (by account name): what a dry run says its deletion would
    // retrieve.
    std::map<std::pair<std::string, std::string>, bool> copiesWhole_;   // (name, id)
    // Whether each account's mailbox moves its spam to Junk rather than deleting it.
    std::map<std::pair<std::string, std::string>, bool> movesToJunk_;   // (name, id)
    // The marked rows (by their place in `rows_`) that the server's message
    // of the same id turned out not to be, and why.
    std::map<std::size_t, SLeftReason> notTheMarked_;
    std::vector<long> numbers_;                 // the messages to delete, once each
    std::multimap<long, std::size_t> rowsOf_;   // message number -> its marked rows
    std::set<long> asked_;                      // numbers a DELE went out for
    std::map<long, bool> answered_;             // number -> accepted
    std::vector<SPending> pending_;             // rows whose deletion awaits the commit
    // The journal's pending entry of each message number, written before
    // the first DELE.
    std::map<long, std::int64_t> journalIdOf_;
    // The same, kept for the commit's answer once split (SplitJournalIds).
    std::map<long, std::int64_t> movedIdOf_;
    // Of the ids the listing no longer holds, those whose pending entries
    // (an earlier run's, whose commit was never confirmed) were just
    // settled as deleted.
    std::set<std::string> deletedEarlier_;

    int deleted_ = 0;
    int moved_ = 0;   // of them, moved to a junk folder rather than deleted
    int accountsUsed_ = 0;
    int refused_ = 0;
    std::string lastRefusal_;
    int withoutId_ = 0;
    int foundDeletedEarlier_ = 0;        // rows of such messages, now "Deleted"
    int goneElsewhere_ = 0;              // rows of messages gone before the run, not by us
    std::set<long> goneElsewhereNumbers_;   // their message numbers
    std::map<int, int> deletedPerRow_;   // account row -> messages deleted there
    // The marks the run turns into "Deleted"/"Deleted*", by message number
    // with its unique id, written into the list at the end.
    std::map<long, std::string> deletedMarks_;
    std::string journalError_;
    int journalled_ = 0;
};

SMarkedDeletionResult CMarkedDeletionRun::Run() {
    if (mail_.RefuseIfBusy()) {
        result_.busy = true;
        return result_;
    }
    CMailWork::CBusyScope busy(mail_);
    Tell(EMailPhase::Beginning, std::string(), std::string());
    marked_ = CountMarked();
    if (marked_ == 0) {
        mail_.Events().NothingMarked(dryRun_);
        result_.nothingMarked = true;
        return result_;
    }
    // No return between here and the end of the run: the cursor is put
    // back before the result box.
    mail_.Ui().WaitCursor(true);
    kept_ = CKeptMarks::Of(mail_.Headers());
    CollectMarked();
    mail_.Context().stopFlag = false;
    // One account has nothing to work on at once: it stays on this thread.
    const std::optional<std::vector<SAccountRows>> atOnce =
        mail_.Parallel() > 1 ? AccountsAtOnce() : std::nullopt;
    if (atOnce && atOnce->size() > 1)
        WalkAtOnce(*atOnce);
    else
        Walk();
    mailbox_.Close();
    mail_.KeepMasks(mailbox_.Masks());
    return dryRun_ ? FinishDryRun() : FinishDeletion();
}

// --- the marked rows --------------------------------------------------------

int CMarkedDeletionRun::CountMarked() const {
    const CHeaderList& headers = mail_.Headers();
    int marked = 0;
    for (int r = 1; r <= headers.RowCount(); ++r)
        if (headers.MessageAt(r, false).MarkedSpam()) ++marked;
    return marked;
}

// The marked rows are read once, here, into records; the run works from
// them, and writes its marks back at its end.
void CMarkedDeletionRun::CollectMarked() {
    const CHeaderList& headers = mail_.Headers();
    for (int r = 1; r <= headers.RowCount(); ++r) {
        SMessage m = headers.MessageAt(r, false);
        if (!m.MarkedSpam()) continue;
        m.text = headers.messages.Text(m.number);
        // From and Subject as the window shows them: the dry run's list is
        // read against the marks the user set there (review_text.h).
        SMarkedRow row;
        row.number = m.number;
        row.account = m.accountName;
        row.accountId = m.ref.accountId;
        row.place = m.Place();
        row.uid = m.ref.uid;
        row.from = headers.DisplayCell(r, MessageCol::From);
        row.subject = headers.DisplayCell(r, MessageCol::Subject);
        row.reasoning = headers.messages.Reasoning(m.number);
        row.record = std::move(m);
        rows_.push_back(std::move(row));
    }
    // Each account's rows next to each other, so that one connection
    // serves them all.
    std::stable_sort(rows_.begin(), rows_.end(), [](const SMarkedRow& a, const SMarkedRow& b) {
        return a.account != b.account ? a.account < b.account : a.uid < b.uid;
    });
    for (const SMarkedRow& w : rows_) {
        SDryRunEntry e;
        e.account = w.account;
        e.uid = w.uid;
        e.from = w.from;
        e.subject = w.subject;
        e.why = Reason(ELeftReason::NotReached);
        plan_.push_back(std::move(e));
    }
}

// --- the walk ------------------------------------------------------------------

// Stop is looked at before each row that asks nothing of a server and
// before each account; within an account, before each DELE (CMailbox::Delete).
void CMarkedDeletionRun::Walk() { handled_ = WalkRows(0, rows_.size()); }

std::size_t CMarkedDeletionRun::WalkRows(std::size_t begin, std::size_t end) {
    std::size_t k = begin;
    while (k < end && !mail_.Context().stopFlag) {
        const SMarkedRow& row = rows_[k];
        plan_[k].why = SLeftReason();
        if (MarkedRowLacksId(row)) {
            ++withoutId_;
            plan_[k].why = Reason(ELeftReason::NoUniqueId);
            ++k;
        } else if (failed_ && *failed_ == row.account) {
            LeaveAnotherRow(k++);
        } else {
            k = TakeAccount(k);
        }
    }
    return k;
}

// --- several accounts at once ----------------------------------------------------

std::optional<std::vector<CMarkedDeletionRun::SAccountRows>> CMarkedDeletionRun::AccountsAtOnce() {
    const CAccountTable& accounts = mail_.Accounts();
    std::vector<SAccountRows> out;
    std::set<int> seen;
    for (std::size_t k = 0; k < rows_.size(); k = out.back().end) {
        SAccountRows one;
        one.begin = k;
        one.end = AccountEnd(k);
        one.row = AccountRowOfMarked(accounts, rows_[k]);
        if (one.row >= 1) {
            if (!seen.insert(one.row).second) return std::nullopt;
            one.host = CMailWork::HostKey(accounts.AccountAt(one.row));
        }
        out.push_back(std::move(one));
    }
    return out;
}

void CMarkedDeletionRun::WalkAtOnce(const std::vector<SAccountRows>& accounts) {
    CAccountThreads threads(mail_.Context());
    CStatusLinesInOrder lines(mail_, accounts.size());
    std::vector<std::unique_ptr<CPostedEvents>> events;
    CTurns pendingTurns(accounts.size());
    CTurns confirmTurns(accounts.size());
    std::vector<SAtOnce> shared;
    for (std::size_t a = 0; a < accounts.size(); ++a) {
        events.push_back(std::make_unique<CPostedEvents>(threads, mail_.Events(), [&lines, a] { lines.Told(a); }));
        shared.push_back({threads, *events.back(), pendingTurns, confirmTurns, a});
    }
    // Made here, on the thread that owns the lists; each worked on at a
    // thread of its own.
    std::vector<std::unique_ptr<CMarkedDeletionRun>> runs;
    std::vector<std::size_t> reached(accounts.size(), 0);
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> hosts;
    for (std::size_t a = 0; a < accounts.size(); ++a) {
        runs.push_back(std::make_unique<CMarkedDeletionRun>(*this, shared[a]));
        reached[a] = accounts[a].begin;
        tasks.push_back([&, a, one = runs.back().get()] {
            // An account not begun when Stop came is not taken up at all,
            // as the walk of one account after the other leaves it.
            if (!mail_.Context().stopFlag) {
                reached[a] = one->WalkRows(accounts[a].begin, accounts[a].end);
                one->mailbox_.Close();
                mail_.KeepMasks(one->mailbox_.Masks());
            }
            pendingTurns.Pass(a);
            confirmTurns.Pass(a);
        });
        hosts.push_back(accounts[a].host);
    }
    threads.Run(std::move(tasks), mail_.Parallel(), std::move(hosts), CMailWork::kPerHost);
    lines.Settle();
    for (std::size_t a = 0; a < accounts.size(); ++a) {
        Add(*runs[a]);
        notReached_ += static_cast<int>(accounts[a].end - reached[a]);
    }
    handled_ = rows_.size();
}

void CMarkedDeletionRun::Add(CMarkedDeletionRun& one) {
    withoutId_ += one.withoutId_;
    notReached_ += one.notReached_;
    for (const auto& [account, why] : one.accountWhy_) accountWhy_.emplace(account, why);
    left_.insert(left_.end(), one.left_.begin(), one.left_.end());
    for (const auto& [account, whole] : one.copiesWhole_) copiesWhole_[account] = whole;
    for (const auto& [account, moves] : one.movesToJunk_) movesToJunk_[account] = moves;
    for (SDryRunEntry& e : one.result_.notTheMarked) result_.notTheMarked.push_back(std::move(e));
    deleted_ += one.deleted_;
    moved_ += one.moved_;
    accountsUsed_ += one.accountsUsed_;
    refused_ += one.refused_;
    if (!one.lastRefusal_.empty()) lastRefusal_ = one.lastRefusal_;
    foundDeletedEarlier_ += one.foundDeletedEarlier_;
    goneElsewhere_ += one.goneElsewhere_;
    goneElsewhereNumbers_.insert(one.goneElsewhereNumbers_.begin(), one.goneElsewhereNumbers_.end());
    for (const auto& [row, count] : one.deletedPerRow_) deletedPerRow_[row] += count;
    deletedMarks_.insert(one.deletedMarks_.begin(), one.deletedMarks_.end());
    if (journalError_.empty()) journalError_ = one.journalError_;
    journalled_ += one.journalled_;
}

std::size_t CMarkedDeletionRun::AccountEnd(std::size_t first) const {
    std::size_t end = first;
    // Rows of two accounts that share a name (told apart by their ids) are
    // not one account's.
    while (end < rows_.size() && rows_[end].account == rows_[first].account &&
           rows_[end].accountId == rows_[first].accountId)
        ++end;
    return end;
}

// The rows of one account from `first` on; returns where the next row
// stands: after the first when the account could not be opened (its other
// rows are left one by one), else after the account's last.
std::size_t CMarkedDeletionRun::TakeAccount(std::size_t first) {
    const std::size_t end = AccountEnd(first);
    account_ = rows_[first].account;
    accountId_ = rows_[first].accountId;
    failed_ = account_;
    if (!OpenAccount(first, end)) return first + 1;
    failed_.reset();
    SortOutRows(first, end);
    if (dryRun_)
        mailbox_.LogOut();   // nothing was asked that a commit could make final
    else if (Streams())
        StreamAndCommit();
    else
        DeleteAndCommit();
    return end;
}

// A row of an account that failed: it goes with the account's others.
void CMarkedDeletionRun::LeaveAnotherRow(std::size_t k) {
    const std::string& account = rows_[k].account;
    if (!left_.empty() && left_.back().account == account) ++left_.back().rows;
    const auto why = accountWhy_.find(account);
    plan_[k].why = why != accountWhy_.end() ? why->second : Reason(ELeftReason::AccountFailed);
}

void CMarkedDeletionRun::Leave(const SLeftReason& why, int rows, bool found, bool uncertain) {
    left_.push_back({account_, why, rows, found, uncertain});
    accountWhy_.emplace(account_, why);
}

void CMarkedDeletionRun::Tell(EMailPhase phase, const std::string& account, const std::string& host,
                              long done) {
    SMailProgress p;
    p.run = dryRun_ ? EMailRun::MarkedDryRun : EMailRun::MarkedDeletion;
    p.phase = phase;
    p.row = openRow_;
    p.account = account;
    p.host = host;
    p.done = done;
    Events().Progress(p);
}

// --- opening an account ------------------------------------------------------------

// Logs in to the account of rows `first` to `end`, checks its listing,
// confirms which marked messages are still the ones the server lists under
// their ids, and (deleting) journals them. False when any of it failed:
// the account is left, with the reason.
bool CMarkedDeletionRun::OpenAccount(std::size_t first, std::size_t end) {
    OnOwner([&] { openRow_ = AccountRowOfMarked(mail_.Accounts(), rows_[first]); });
    if (!openRow_) {
        Leave(Reason(ELeftReason::NotListed), 1, false);
        plan_[first].why = Reason(ELeftReason::AccountNotListed);
        return false;
    }
    // A mailbox that streams its deletion checks each message by the header
    // of its copy as it comes (StreamAndCommit); the others have every
    // header checked and every copy committed first.
    const bool open = LogIn(openRow_) && ListingUsable() && (dryRun_ || FinishEarlierRuns()) &&
                      (Streams() ? SetAsideOtherPlaces(first, end)
                                 : ConfirmIdentities(first, end) && (dryRun_ || JournalAhead(first, end)));
    if (!open) plan_[first].why = accountWhy_[account_];
    return open;
}

bool CMarkedDeletionRun::LogIn(int accountRow) {
    CAccountTable& accounts = mail_.Accounts();
    // The account keeps its check mark: deleting its spam is no reason to
    // leave it out of the next Check!.
    OnOwner([&] { open_ = accounts.AccountAt(accountRow); });
    Tell(EMailPhase::Awaiting, open_.Label(), open_.host);
    SAccountValidation valid;
    OnOwner([&] {
        valid = ValidateAccountRow(mail_, accountRow);
        if (!valid.ok) return;
        // The id the journal names the account by.
        accounts.EnsureAccountId(accountRow);
        open_ = accounts.AccountAt(accountRow);
        port_.SetRow(accountRow);
    });
    if (!valid.ok) {
        SLeftReason why = Reason(ELeftReason::CellsIncomplete);
        why.logIn = valid.failure;
        Leave(why, 1);
        return false;
    }
    const bool opened = mailbox_.Open(open_);
    mail_.KeepMasks(mailbox_.Masks());
    if (!opened) {
        if (mailbox_.Failure().kind == EMailFailure::HostNotFound)
            OnOwner([&] { accounts.SetCheckState(accountRow, EAccountCheck::Check); });
        SLeftReason why = Reason(ELeftReason::LogInFailed);
        why.logIn = mailbox_.Failure();
        why.logIn.row = accountRow;
        Leave(why, 1);
        return false;
    }
    open_ = mailbox_.Account();
    copiesWhole_[{account_, accountId_}] = mailbox_.CanFetchWhole();
    movesToJunk_[{account_, accountId_}] = mailbox_.Removal() == EMailboxRemoval::MovedToJunk;
    return true;
}

// Every marked message is found through its unique id in a listing we
// have checked, never through a number or a guess.
bool CMarkedDeletionRun::ListingUsable() {
    if (!mailbox_.HasIdListing()) {
        FailOpenAccount(Reason(ELeftReason::NoIdListing));
        return false;
    }
    if (!mailbox_.Ids().Valid()) {
        FailOpenAccount(Reason(ELeftReason::MalformedListing, mailbox_.Ids().fault));
        return false;
    }
    Tell(EMailPhase::Opened, open_.Label(), open_.host);
    return true;
}

// Nothing was asked of the connection: it ends politely, and the account
// is left with `fault`.
void CMarkedDeletionRun::FailOpenAccount(const SLeftReason& fault) {
    mailbox_.LogOut();
    ReportFault(fault);
    Leave(fault, 1);
}

void CMarkedDeletionRun::ReportFault(const SLeftReason& why) {
    SMarkedAccountFault f;
    f.row = openRow_;
    f.account = open_.Label();
    f.host = open_.host;
    f.why = why;
    Events().MarkedAccountFault(f);
}

// A server may have handed a marked message's id on to another message
// since the check. Each message found by id is asked for its header (the
// whole account's in one batch, pipelined where the server allows) and
// deleted only when it is the message that was marked. Before that, a row
// whose id the mailbox cannot vouch for where the check found it (an IMAP
// folder whose UIDVALIDITY changed since) is no marked message at all.
bool CMarkedDeletionRun::ConfirmIdentities(std::size_t first, std::size_t end) {
    notTheMarked_.clear();
    std::map<long, SMessageIdentity> onServer;
    std::map<long, std::string> refusedTop;
    const auto take = [&](const SMessageView& view) {
        if (view.refused)
            refusedTop[view.number] = view.text.substr(1);
        else
            onServer[view.number] = IdentityOf(view.text);
    };
    if (mailbox_.FetchHeaders(NumbersToConfirm(first, end), take) == EMailboxEnd::Failed) {
        // Reported and closed by the mailbox.
        Leave(Reason(ELeftReason::Broken, mailbox_.FailureText()), 1);
        return false;
    }
    const SUidListing& ids = mailbox_.Ids();
    for (std::size_t k = first; k < end; ++k) {
        const long n = MarkedRowLacksId(rows_[k]) ? 0 : ids.NumberOf(rows_[k].uid);
        if (n == 0 || notTheMarked_.count(k)) continue;
        if (const auto it = refusedTop.find(n); it != refusedTop.end()) {
            notTheMarked_[k] = Reason(ELeftReason::HeaderRefused, it->second);
            continue;
        }
        const SMessageIdentity marked = IdentityOf(rows_[k].record.text);
        const SMessageIdentity found = onServer[n];
        if (marked != found) {
            SLeftReason why = Reason(ELeftReason::IdReused);
            why.byMessageId = marked.byMessageId || found.byMessageId;
            notTheMarked_[k] = why;
        }
    }
    return true;
}

// The messages of rows `first` to `end` whose headers are to be compared,
// once each; a row whose place the mailbox cannot vouch for is set aside
// (notTheMarked_) first.
std::vector<long> CMarkedDeletionRun::NumbersToConfirm(std::size_t first, std::size_t end) {
    const SUidListing& ids = mailbox_.Ids();
    std::vector<long> toCheck;
    std::set<long> asked;
    for (std::size_t k = first; k < end; ++k) {
        if (MarkedRowLacksId(rows_[k])) continue;
        const long n = ids.NumberOf(rows_[k].uid);
        if (n == 0) continue;
        if (const SPlaceRefusal place = mailbox_.PlaceRefusal(rows_[k].place)) {
            SLeftReason why = Reason(ELeftReason::NotCheckedHere);
            why.place = place;
            notTheMarked_[k] = why;
            continue;
        }
        if (asked.insert(n).second) toCheck.push_back(n);
    }
    return toCheck;
}

// What an earlier run of this account left under way is finished (or
// taken back for a "Keep") and its entries settled, before anything of this
// run is asked: the listing the rows are found in is then the folder as it
// is. False when the connection broke meanwhile (reported, closed).
bool CMarkedDeletionRun::FinishEarlierRuns() {
    deletedEarlier_.clear();
    // The journal is read and written where it lives; the mailbox works here.
    SPendingRemovals pending;
    OnOwner([&] { pending = PendingRemovalsOf(mail_, {open_.id, account_}, kept_); });
    const SRemovalsFinished finished = FinishPendingRemovals(mailbox_, Events(), openRow_, account_, pending, false);
    SEarlierRemovals earlier;
    OnOwner([&] {
        earlier = SettleRemovals(mail_, pending, finished, mailbox_.Removal() == EMailboxRemoval::MovedToJunk, false);
    });
    if (earlier.end == EMailboxEnd::Failed || earlier.end == EMailboxEnd::Stopped) {
        Leave(Reason(ELeftReason::Broken, mailbox_.FailureText()), 1);
        return false;
    }
    if (earlier.journalOk) deletedEarlier_ = earlier.removedUids;
    return true;
}

SJournalEntry CMarkedDeletionRun::JournalEntryOf(const SMarkedRow& marked) const {
    const SMessage& m = marked.record;
    SJournalEntry e;
    e.account = account_;
    e.accountId = open_.id;
    e.uid = marked.uid;
    // The place the row was checked in, which PlaceRefusal found to be the
    // open folder under its present UIDVALIDITY.
    e.folder = mailbox_.FolderName();
    e.uidValidity = mailbox_.FolderUidValidity();
    // The journal keeps the cells as they were listed; the windows and the
    // CLI decode them when they show them.
    e.from = m.from;
    e.subject = m.subject;
    e.date = m.date;
    e.status = m.StatusWord();
    e.reasoning = marked.reasoning;
    e.storedText = m.text;
    if (const SMessageIdentity id = IdentityOf(e.storedText); id.byMessageId) e.messageId = id.key;
    return e;
}

// Every message this connection will ask to delete is in the journal, as
// pending, before the first DELE goes out. False when that could not be
// written: then not one DELE goes, and the connection ends.
bool CMarkedDeletionRun::JournalAhead(std::size_t first, std::size_t end) {
    const SUidListing& ids = mailbox_.Ids();
    std::vector<SJournalEntry> entries;
    std::vector<long> numbers;
    std::set<long> journalled;
    for (std::size_t k = first; k < end; ++k) {
        if (MarkedRowLacksId(rows_[k])) continue;
        const long n = ids.NumberOf(rows_[k].uid);
        if (n == 0 || notTheMarked_.count(k) || !journalled.insert(n).second) continue;
        entries.push_back(JournalEntryOf(rows_[k]));
        numbers.push_back(n);
    }
    // Written in the accounts' order, where the journal lives.
    SCopiesAhead copies;
    WaitPendingTurn();
    OnOwner([&] { copies = RecordPendingWithCopies(mail_, mailbox_, entries, numbers); });
    PassPendingTurn();
    if (copies.end == SCopiesAhead::EEnd::ConnectionLost) {
        // Reported and closed by the mailbox; nothing was journalled.
        Leave(Reason(ELeftReason::CopyLost, mailbox_.FailureText()), 1);
        return false;
    }
    if (copies.end == SCopiesAhead::EEnd::JournalFailed) {
        FailOpenAccount(Reason(ELeftReason::JournalFailed, copies.error));
        if (journalError_.empty()) journalError_ = copies.error;
        return false;
    }
    // A message the server would not hand over whole has no copy, so it
    // stays: deleting it could lose it for good.
    for (std::size_t k = first; k < end; ++k) {
        if (MarkedRowLacksId(rows_[k])) continue;
        const auto refused = copies.refused.find(ids.NumberOf(rows_[k].uid));
        if (refused != copies.refused.end() && !notTheMarked_.count(k))
            notTheMarked_[k] = Reason(ELeftReason::NotHandedOver, refused->second);
    }
    journalIdOf_.clear();
    for (std::size_t k = 0; k < copies.ids.size(); ++k)
        if (!copies.refused.count(numbers[k])) journalIdOf_[numbers[k]] = copies.ids[k];
    return true;
}

// --- the rows of the open account ------------------------------------------------------

void CMarkedDeletionRun::SortOutRows(std::size_t first, std::size_t end) {
    numbers_.clear();
    rowsOf_.clear();
    asked_.clear();
    answered_.clear();
    pending_.clear();
    for (std::size_t k = first; k < end; ++k) SortOutRow(k);
}

// What becomes of one marked row of the open account: nothing asked (no
// id, not the marked message, gone already), or a DELE of its message,
// which two rows naming the same message share.
void CMarkedDeletionRun::SortOutRow(std::size_t k) {
    const SMarkedRow& item = rows_[k];
    SDryRunEntry& verdict = plan_[k];
    verdict.why = SLeftReason();
    if (MarkedRowLacksId(item)) {
        ++withoutId_;
        verdict.why = Reason(ELeftReason::NoUniqueId);
        return;
    }
    const long number = mailbox_.Ids().NumberOf(item.uid);
    const auto other = notTheMarked_.find(k);
    const bool asks = number != 0 && other == notTheMarked_.end() && !dryRun_;
    if (!asks) ShowRow(number);
    if (number != 0 && other != notTheMarked_.end()) {
        // Not the marked message: never deleted, and named.
        SDryRunEntry e{item.account, number, item.uid, item.from, item.subject, false, other->second};
        if (dryRun_)
            verdict = e;
        else
            result_.notTheMarked.push_back(std::move(e));
    } else if (dryRun_) {
        // Found as the deletion finds it; nothing is asked of the server.
        verdict.number = number;
        verdict.wouldDelete = number != 0;
        if (number == 0) verdict.why = Reason(ELeftReason::GoneElsewhere);
    } else if (number == 0) {
        // Gone from the server before this run asked for anything. When an
        // earlier run's unconfirmed deletion took it (its pending entry was
        // just settled), the row says so now; otherwise another client
        // removed it: not counted as deleted, and the row keeps its mark.
        if (deletedEarlier_.count(item.uid) && MarkDeleted(item.number, item.uid)) {
            ++foundDeletedEarlier_;
        } else {
            ++goneElsewhere_;
            goneElsewhereNumbers_.insert(item.number);
        }
    } else {
        if (!rowsOf_.count(number)) numbers_.push_back(number);
        rowsOf_.emplace(number, k);
    }
}

void CMarkedDeletionRun::ShowRow(long number) { Tell(EMailPhase::Asking, open_.Label(), open_.host, number); }

// With PIPELINING the DELE commands go ahead of their answers, within the
// window; without it each answer is read before the next DELE. Either way
// nothing is final before the commit, which ends the connection.
void CMarkedDeletionRun::DeleteAndCommit() {
    const auto answer = [this](long number, bool accepted, const std::string& line) {
        TakeAnswer(number, accepted, line);
    };
    const auto asking = [this](long number) {
        ShowRow(number);
        asked_.insert(number);
        return true;
    };
    const SMailboxDeletion deletion = mailbox_.Delete(numbers_, answer, asking);
    if (!deletion.refusal.empty()) {
        // Nothing could be asked as the account wants it: the account's rows
        // stay, with the program's reason in full.
        int rows = 0;
        for (long n : numbers_) rows += RowsOf(n);
        SplitJournalIds();
        mailbox_.LogOut();
        SLeftReason why = Reason(ELeftReason::CannotRemove, deletion.refusal);
        why.commit = mailbox_.CommitKind();
        ReportFault(why);
        Leave(why, rows);
        failed_ = account_;
        return;
    }
    int neverAsked = 0;
    for (long n : deletion.neverAsked) neverAsked += RowsOf(n);
    if (deletion.end != EMailboxEnd::Failed) {
        // Stop kept them back: the run stops after this account.
        notReached_ += neverAsked;
        Commit();
        return;
    }
    LostWhileDeleting(deletion, neverAsked);
}

// The connection was lost while the DELEs went: the rows asked for and not
// answered go with it; after a Stop the rows never asked for were not
// reached, otherwise they go with the connection too.
void CMarkedDeletionRun::LostWhileDeleting(const SMailboxDeletion& deletion, int neverAsked) {
    const std::set<long> notAsked(deletion.neverAsked.begin(), deletion.neverAsked.end());
    int unanswered = 0;
    for (long n : asked_)
        if (!answered_.count(n) && !notAsked.count(n)) unanswered += RowsOf(n);
    if (mail_.Context().stopFlag)
        notReached_ += neverAsked;
    else
        unanswered += neverAsked;
    Broken(mailbox_.FailureText(), false, static_cast<int>(pending_.size()) + unanswered);
}

// Streaming writes the journal as the copies come, on the mailbox's thread.
// Accounts worked on at once keep the journal on the owner's thread and
// write their copies there in the accounts' turns, so each of them takes
// the path that fetches and commits every copy before its DELEs.
bool CMarkedDeletionRun::Streams() const {
    return !dryRun_ && !atOnce_ && mailbox_.StreamsDeletion() && mailbox_.CanFetchWhole();
}

// Rows whose id the mailbox cannot vouch for where the check found them are
// set aside before anything is asked; the headers are compared as the
// copies come.
bool CMarkedDeletionRun::SetAsideOtherPlaces(std::size_t first, std::size_t end) {
    notTheMarked_.clear();
    NumbersToConfirm(first, end);
    return true;
}

// Message `number` is not deleted for the marked row `k`: the row is named
// and goes out of the message's rows, before any DELE of it is answered.
void CMarkedDeletionRun::SetAsideStreamed(long number, const SLeftReason& why) {
    for (auto it = rowsOf_.find(number); it != rowsOf_.end() && it->first == number;) {
        const SMarkedRow& item = rows_[it->second];
        plan_[it->second].why = why;
        result_.notTheMarked.push_back({item.account, number, item.uid, item.from, item.subject, false, why});
        it = rowsOf_.erase(it);
    }
}

// The header of `number`'s copy against each marked row of it: a row whose
// message the server's is not is set aside; the copy is kept (and the
// message deleted) when any row remains.
bool CMarkedDeletionRun::JudgeStreamed(long number, const std::string& header) {
    const SMessageIdentity found = IdentityOf(header);
    bool any = false;
    for (auto it = rowsOf_.find(number); it != rowsOf_.end() && it->first == number;) {
        const SMarkedRow& item = rows_[it->second];
        const SMessageIdentity marked = IdentityOf(item.record.text);
        if (marked == found) {
            any = true;
            ++it;
            continue;
        }
        SLeftReason why = Reason(ELeftReason::IdReused);
        why.byMessageId = marked.byMessageId || found.byMessageId;
        plan_[it->second].why = why;
        result_.notTheMarked.push_back({item.account, number, item.uid, item.from, item.subject, false, why});
        it = rowsOf_.erase(it);
    }
    return any;
}

// RETR, the journal's commits and DELE overlap: each message is fetched
// whole, its header compared with the marked message's, its copy written
// into the journal's batch, and its DELE goes once that batch is on disk,
// while later copies still arrive. QUIT commits as before.
void CMarkedDeletionRun::StreamAndCommit() {
    if (numbers_.empty()) {
        // Nothing to copy or delete: the session ends as any other.
        Commit();
        return;
    }
    std::map<long, std::size_t> firstRow;   // the row whose cells the entry keeps
    for (const auto& [number, k] : rowsOf_) firstRow.emplace(number, k);
    CCopyStream copies(mail_, mail_.CopyBatch(),
                       [this](long number, const std::string& header) { return JudgeStreamed(number, header); });
    int rows = 0;
    for (long n : numbers_) rows += RowsOf(n);
    if (!copies.Open()) {
        mailbox_.LogOut();
        const SLeftReason why = Reason(ELeftReason::JournalFailed, copies.Error());
        ReportFault(why);
        Leave(why, rows);
        failed_ = account_;
        if (journalError_.empty()) journalError_ = copies.Error();
        return;
    }
    if (mailbox_.ListSizes() == EMailboxEnd::Failed) {
        // Reported and closed by the mailbox; nothing was asked.
        Leave(Reason(ELeftReason::CopyLost, mailbox_.FailureText()), rows);
        failed_ = account_;
        return;
    }
    SMailboxStream stream;
    stream.numbers = numbers_;
    for (long n : numbers_) {
        // A message over the journal's limit keeps only its retrieved text:
        // its header alone is fetched, to tell whether it is the marked one.
        const std::optional<long long> size = mailbox_.SizeOf(n);
        const bool tooLarge = size && *size > copies.MessageCopyLimit();
        if (tooLarge) stream.headerOnly.insert(n);
        copies.Expect(n, JournalEntryOf(rows_[firstRow[n]]), tooLarge, size.value_or(0));
    }
    stream.piece = [&copies](long n, std::string_view part) { copies.Piece(n, part); };
    stream.done = [&copies](long n, bool whole, const std::string& line) { copies.Done(n, whole, line); };
    stream.header = [&copies](const SMessageView& view) { copies.Header(view); };
    stream.cleared = [&copies] { return copies.Cleared(); };
    stream.goOn = [&copies] { return copies.Going(); };
    stream.asking = [this](long number) {
        ShowRow(number);
        asked_.insert(number);
        return true;
    };
    stream.answer = [this](long number, bool accepted, const std::string& line) {
        TakeAnswer(number, accepted, line);
    };
    const SMailboxDeletion deletion = mailbox_.CopyAndDelete(stream);
    journalIdOf_ = copies.Committed();
    // What the server would not hand over has no copy: it stays.
    for (const auto& [number, line] : copies.Refused()) SetAsideStreamed(number, Reason(ELeftReason::NotHandedOver, line));
    for (const auto& [number, line] : copies.HeaderRefused())
        SetAsideStreamed(number, Reason(ELeftReason::HeaderRefused, line));

    if (!copies.Going()) {
        // The journal failed: no copy of what is left is safe, so nothing
        // is made final. A connection that asked for a DELE is dropped.
        std::vector<std::int64_t> ids;
        for (const auto& [number, id] : journalIdOf_) ids.push_back(id);
        journalIdOf_.clear();
        DropPendingDeletions(mail_, ids);
        mailbox_.LogOut();
        rows = 0;
        for (long n : numbers_) rows += RowsOf(n);
        const SLeftReason why = Reason(ELeftReason::JournalFailed, copies.Error());
        ReportFault(why);
        Leave(why, rows);
        failed_ = account_;
        if (journalError_.empty()) journalError_ = copies.Error();
        return;
    }
    int neverAsked = 0;
    for (long n : deletion.neverAsked) neverAsked += RowsOf(n);
    if (deletion.end != EMailboxEnd::Failed) {
        // Stop kept them back: the run stops after this account.
        notReached_ += neverAsked;
        Commit();
        return;
    }
    if (asked_.empty()) {
        // Lost while the copies came: nothing was asked to be deleted
        // (reported and closed by the mailbox).
        SplitJournalIds();
        Leave(Reason(ELeftReason::CopyLost, mailbox_.FailureText()), neverAsked);
        failed_ = account_;
        return;
    }
    LostWhileDeleting(deletion, neverAsked);
}

// The answer to a DELE, for every row of its message.
void CMarkedDeletionRun::TakeAnswer(long number, bool accepted, const std::string& line) {
    answered_[number] = accepted;
    const auto [from, to] = rowsOf_.equal_range(number);
    for (auto it = from; it != to; ++it) {
        if (accepted) {
            pending_.push_back({rows_[it->second].number, rows_[it->second].uid});
        } else {
            ++refused_;
            lastRefusal_ = line;
        }
    }
}

// Ends the open connection with the commit, and marks its rows deleted
// when the server confirmed it.
void CMarkedDeletionRun::Commit() {
    const SMailboxCommit commit = mailbox_.Commit();
    // What the commit did is journalled in the accounts' order.
    WaitConfirmTurn();
    if (!commit.answered) {
        Broken(mailbox_.FailureText(), true, static_cast<int>(pending_.size()));
    } else if (!commit.accepted) {
        CommitRefused(commit);
    } else {
        ConfirmRows(pending_, SplitJournalIds(), commit.moved);
    }
}

// The server refused the commit. Where the mailbox could look (IMAP), what
// went is confirmed, what stayed is no deletion, and the rest stays pending
// with its copy; otherwise ("-ERR some deleted messages not removed", RFC
// 1939) some may be gone, and every entry stays pending for the next
// session.
void CMarkedDeletionRun::CommitRefused(const SMailboxCommit& commit) {
    failed_ = account_;
    SLeftReason why = Reason(ELeftReason::CommitRefused, commit.line);
    why.commit = mailbox_.CommitKind();
    if (commit.ends.empty()) {
        const bool asked = !SplitJournalIds().empty();
        Leave(why, static_cast<int>(pending_.size()), true, asked);
        if (openRow_ >= 1) ReportFault(why);
        return;
    }
    const auto endOf = [&](long number) {
        const auto e = commit.ends.find(number);
        return e == commit.ends.end() ? ERemovalEnd::Unknown : e->second;
    };
    std::vector<std::int64_t> removedIds, dropIds;
    bool unknown = false;
    for (const auto& [number, id] : journalIdOf_) {
        const auto a = answered_.find(number);
        const ERemovalEnd end = a != answered_.end() && a->second ? endOf(number) : ERemovalEnd::Stays;
        if (end == ERemovalEnd::Removed)
            removedIds.push_back(id);
        else if (end == ERemovalEnd::Stays)
            dropIds.push_back(id);
        else
            unknown = true;
    }
    journalIdOf_.clear();
    OnOwner([&] { DropPendingDeletions(mail_, dropIds); });
    std::vector<SPending> gone;
    int left = 0;
    for (const SPending& p : pending_) {
        if (endOf(mailbox_.Ids().NumberOf(p.uid)) == ERemovalEnd::Removed)
            gone.push_back(p);
        else
            ++left;
    }
    if (!gone.empty()) ConfirmRows(gone, removedIds, SMailboxMoved());
    Leave(why, left, true, unknown);
    if (openRow_ >= 1) ReportFault(why);
}

// The server confirmed: `rows` are deleted now, and their journal entries
// `ids`.
void CMarkedDeletionRun::ConfirmRows(const std::vector<SPending>& rows, const std::vector<std::int64_t>& ids,
                                     const SMailboxMoved& moved) {
    int here = 0;
    for (const SPending& p : rows)
        if (MarkDeleted(p.number, p.uid)) ++here;
    deleted_ += here;
    ++accountsUsed_;
    deletedPerRow_[openRow_] += here;
    if (mailbox_.Removal() == EMailboxRemoval::MovedToJunk) moved_ += here;
    Events().MarkedAccountDone(openRow_, deletedPerRow_[openRow_],
                                     mailbox_.Removal() == EMailboxRemoval::MovedToJunk);
    // What cannot be written is reported; the deletion stands, and the
    // entries stay pending until the account's next check.
    std::string why;
    bool recorded = false;
    if (mailbox_.Removal() == EMailboxRemoval::MovedToJunk && !moved.folder.empty()) {
        std::vector<SJournalMove> moves;
        for (const auto& [number, id] : movedIdOf_) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            const auto uid = moved.uidOf.find(number);
            moves.push_back({id, moved.folder, uid != moved.uidOf.end() ? uid->second : 0, moved.uidValidity});
        }
        OnOwner([&] { recorded = ConfirmPendingMoves(mail_, account_, moves, why); });
    } else {
        OnOwner([&] {
            recorded = ConfirmPendingDeletions(mail_, account_, ids, why,
                                               mailbox_.Removal() == EMailboxRemoval::MovedToJunk);
        });
    }
    if (recorded)
        journalled_ += static_cast<int>(ids.size());
    else if (journalError_.empty())
        journalError_ = why;
}

// A connection that broke (or answered nonsense) before its commit was
// answered. Before the commit was asked the server deleted nothing of it;
// after, it may have deleted what it had accepted, and only the account's
// next listing can tell: those entries stay pending.
void CMarkedDeletionRun::Broken(const std::string& why, bool afterCommit, int rows) {
    mailbox_.Close();
    const std::vector<std::int64_t> asked = SplitJournalIds();
    SLeftReason reason = Reason(afterCommit && !asked.empty() ? ELeftReason::CommitUnanswered
                                                              : ELeftReason::Broken,
                                why);
    reason.commit = mailbox_.CommitKind();
    ReportFault(reason);
    Leave(reason, rows, true, reason.kind == ELeftReason::CommitUnanswered);
    if (!afterCommit) OnOwner([&] { DropPendingDeletions(mail_, asked); });
    failed_ = account_;
}

// The journal entries of the open connection whose DELE was not accepted
// stand for nothing deleted and are dropped; those accepted are returned.
std::vector<std::int64_t> CMarkedDeletionRun::SplitJournalIds() {
    std::vector<std::int64_t> asked, notAsked;
    for (const auto& [number, id] : journalIdOf_) {
        const auto it = answered_.find(number);
        (it != answered_.end() && it->second ? asked : notAsked).push_back(id);
    }
    OnOwner([&] { DropPendingDeletions(mail_, notAsked); });
    movedIdOf_ = journalIdOf_;
    journalIdOf_.clear();
    return asked;
}

// A marked row whose message is gone becomes "Deleted"/"Deleted*" at the
// end of the run; any other word beginning with "SPAM" stays as it is. False
// when no marked row names message `number` with `uid` (or one did already).
bool CMarkedDeletionRun::MarkDeleted(long number, const std::string& uid) {
    if (deletedMarks_.count(number)) return false;
    for (const SMarkedRow& row : rows_) {
        if (row.number != number || row.uid != uid) continue;
        deletedMarks_[number] = uid;
        return true;
    }
    return false;
}

// The marks of what went, into the rows that still show those messages.
void CMarkedDeletionRun::WriteDeletedMarks() {
    CHeaderList& headers = mail_.Headers();
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const auto it = deletedMarks_.find(headers.MessageNumberOfRow(r));
        if (it == deletedMarks_.end()) continue;
        const SMessage m = headers.MessageAt(r, false);
        if (m.ref.uid != it->second || !m.MarkedSpam()) continue;
        if (m.status == EMessageStatus::Spam)
            headers.SetStatusCell(r, std::string(MessageStatusWord(EMessageStatus::Deleted)));
        else if (m.status == EMessageStatus::SpamStar)
            headers.SetStatusCell(r, std::string(MessageStatusWord(EMessageStatus::DeletedStar)));
    }
}

// --- the result -------------------------------------------------------------------------

SDeleteQuestion CMarkedDeletionRun::RetrievalOfDryRun() const {
    SDeleteQuestion cost;
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t k = 0; k < plan_.size() && k < rows_.size(); ++k) {
        if (!plan_[k].wouldDelete || !seen.insert({plan_[k].account, plan_[k].uid}).second) continue;
        // What the account's mailbox said when it was open: one that moves
        // its spam to Junk fetches no copy, since the server keeps what it
        // moves.
        const auto whole = copiesWhole_.find({rows_[k].account, rows_[k].accountId});
        if (whole != copiesWhole_.end() && !whole->second) continue;
        AddRetrieval(cost, rows_[k].record.size, rows_[k].subject, rows_[k].from);
    }
    return cost;
}

SMarkedDeletionResult CMarkedDeletionRun::FinishDryRun() {
    SMarkedDeletionEnd end;
    end.dryRun = true;
    end.notReached = static_cast<int>(rows_.size() - handled_) + notReached_;
    std::set<std::string> accountsHit;
    for (std::size_t k = 0; k < plan_.size(); ++k) {
        const SDryRunEntry& e = plan_[k];
        if (!e.wouldDelete) continue;
        ++end.would;
        accountsHit.insert(e.account);
        // An account whose mailbox moves its spam to Junk would move this one.
        if (k < rows_.size()) {
            const auto moves = movesToJunk_.find({rows_[k].account, rows_[k].accountId});
            if (moves != movesToJunk_.end() && moves->second) ++end.wouldMove;
        }
    }
    end.kept = static_cast<int>(plan_.size()) - end.would;
    end.wouldAccounts = static_cast<int>(accountsHit.size());
    // What the deletion would retrieve first, by the sizes the check listed
    // (a list without them has nothing to say).
    end.cost = RetrievalOfDryRun();
    end.withCost = end.cost.sized || !end.cost.tooLarge.empty();
    end.left = left_;
    mail_.Ui().WaitCursor(false);
    mail_.Events().MarkedDeletionEnded(end);
    result_.stopped = end.notReached > 0;
    result_.end = end;
    result_.dryRun = std::move(plan_);
    result_.stillMarked = marked_;
    AddLeftAccounts(left_, result_.accounts);
    return result_;
}

SMarkedDeletionResult CMarkedDeletionRun::FinishDeletion() {
    CHeaderList& headers = mail_.Headers();
    // The run's marks go into the list once, here; then the rows stand in
    // the order they were retrieved.
    WriteDeletedMarks();
    headers.SortByNumber();
    const SMarkedDeletionEnd end = EndOfDeletion();
    mail_.Ui().WaitCursor(false);
    mail_.Events().MarkedDeletionEnded(end);
    headers.headersChanged = true;

    result_.stopped = end.notReached > 0;
    result_.deleted = deleted_;
    result_.accountsUsed = accountsUsed_;
    result_.end = end;
    // The run's own list: the result's copy of it is `notTheMarked`.
    result_.end.notTheMarked = nullptr;
    result_.journalled = journalled_;
    result_.journalError = journalError_;
    // Rows of messages another client removed keep their mark but are not
    // left on any server.
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r, false);
        if ((m.status == EMessageStatus::Spam || m.status == EMessageStatus::SpamStar) &&
            !goneElsewhereNumbers_.count(m.number))
            ++result_.stillMarked;
    }
    FillAccountOutcomes();
    return result_;
}

void CMarkedDeletionRun::FillAccountOutcomes() {
    const CAccountTable& accounts = mail_.Accounts();
    for (const auto& [row, count] : deletedPerRow_) {
        const SAccount account = accounts.AccountAt(row);
        SAccountOutcome a;
        a.row = row;
        a.account = account.Label();
        a.nameCell = account.name;
        a.done = count;
        a.info = account.info;
        result_.accounts.push_back(a);
    }
    for (const SLeftAccount& l : left_)
        if (l.uncertain) result_.uncertain += l.rows;
    AddLeftAccounts(left_, result_.accounts);
}

SMarkedDeletionEnd CMarkedDeletionRun::EndOfDeletion() const {
    SMarkedDeletionEnd end;
    end.deleted = deleted_;
    end.accountsUsed = accountsUsed_;
    end.moved = moved_;
    end.refused = refused_;
    end.lastRefusal = lastRefusal_;
    end.withoutId = withoutId_;
    end.foundDeletedEarlier = foundDeletedEarlier_;
    end.goneElsewhere = goneElsewhere_;
    end.notReached = static_cast<int>(rows_.size() - handled_) + notReached_;
    end.left = left_;
    end.notTheMarked = &result_.notTheMarked;
    return end;
}

}  // namespace

SMarkedDeletionResult CMarkedDeletion::Run(bool dryRun) {
    return CMarkedDeletionRun(work_, dryRun).Run();
}

}  // namespace quillmere::operations

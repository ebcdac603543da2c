#include "operations/check_operation.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jobs/account_threads.h"
#include "operations/account_validation.h"
#include "mailbox/posted_events.h"
#include "mailbox/posted_port.h"
#include "operations/row_port.h"
#include "operations/status_lines_in_order.h"
#include "pop3/server_bounds.h"
#include "sheet/sheet.h"
#include "operations/layer.h"

namespace quillmere::operations {

static_assert(kMessageCountLimit == CSheet::kMaxRows,
              "a check lists at most as many messages as the Header window has rows");

namespace {

// The result with Stop as the check left it.
SCheckResult Finished(const CMailWork& work, SCheckResult& result) {
    result.stopped = work.Context().stopFlag;
    return result;
}

}  // namespace

SCheckResult CCheckOperation::CheckMarkedAccounts() {
    SCheckResult result;
    auto finish = [&] { return Finished(work_, result); };
    if (work_.RefuseIfBusy()) {
        result.end = ECheckEnd::Busy;
        return finish();
    }
    CAccountTable& accounts = work_.Accounts();
    STally tally;
    if (accounts.RowCount() < 1) {
        result.end = tally.summary.end = ECheckEnd::EmptyTable;
        result.summary = tally.summary;
        work_.Events().CheckEnded(tally.summary);
        return finish();
    }
    CMailWork::CBusyScope busy(work_);
    work_.Context().stopFlag = false;
    kept_ = CKeptMarks::Of(work_.Headers());
    work_.Headers().messages.SetCounter(0);
    std::vector<int> marked;
    for (int row = 1; row <= CAccountTable::kCapacity; ++row)
        if (accounts.MarkedForCheck(row)) marked.push_back(row);
    // One account that cannot be reached (or refuses the log-in) does not
    // keep the others from being checked: each failure stays on its own
    // row's Info cell, the row stays marked, and the loop goes on. Only
    // Stop ends it.
    std::vector<std::optional<SAccountCheckResult>> checked;
    if (work_.Parallel() > 1) checked = CheckAccounts(marked);
    for (std::size_t k = 0; k < marked.size(); ++k) {
        if (work_.Parallel() > 1) {
            if (!checked[k]) continue;   // not begun: Stop came first
        } else {
            if (work_.Context().stopFlag) break;
            checked.push_back(CheckAccount(marked[k]));
        }
        Tally(marked[k], *checked[k], result, tally);
    }
    Conclude(result, tally);
    return finish();
}

// One account's end, as the check of every marked account counts it.
void CCheckOperation::Tally(int row, const SAccountCheckResult& one, SCheckResult& result, STally& tally) {
    const SAccountOutcome& outcome = one.outcome;
    SCheckSummary& summary = tally.summary;
    ++result.marked;
    result.accounts.push_back(outcome);
    summary.listed += outcome.done;
    if (!outcome.failed) {
        ++result.checked;
        return;
    }
    tally.allOk = false;
    if (!work_.Context().stopFlag) {
        ++summary.failures;
        if (!tally.anyFailed && !tally.connectFailed) {
            tally.anyFailed = true;
            summary.failedRow = row;
            summary.failedAccount = outcome.account.empty() ? work_.Accounts().AccountLabel(row) : outcome.account;
            summary.failedKind = outcome.failure;
            summary.failedLogIn = outcome.logInFailure;
            summary.failedFault = outcome.fault;
        }
    }
    if (one.connectFailed && !tally.connectFailed) {
        // No server to talk to: that is what the status line will say.
        tally.connectFailed = true;
        summary.failedRow = row;
        summary.failedAccount = one.failure.account;
        summary.failedHost = one.failure.host;
        summary.failedWords = one.failure.words;
        summary.failedKind =
            one.failure.kind == EMailFailure::ConnectFailed ? EMailFailure::ConnectFailed : EMailFailure::Insecure;
    }
    work_.Accounts().SetCheckState(row, EAccountCheck::Check);
    work_.Context().Changed(EModel::Accounts);
    work_.Events().CheckAccountSkipped(row);
}

// The end of the check of every marked account: the list and its lines.
void CCheckOperation::Conclude(SCheckResult& result, STally& tally) {
    CHeaderList& headers = work_.Headers();
    SCheckSummary& summary = tally.summary;
    // Rows left over from an earlier, longer list would stand under the new
    // one as if the servers still held them.
    if (tally.allOk && result.marked > 0) headers.DropRowsAfterRetrieval();
    headers.currentRow = 1;
    if (result.marked == 0) summary.end = ECheckEnd::NothingSelected;
    else if (tally.connectFailed) summary.end = ECheckEnd::ConnectFailed;
    else if (tally.anyFailed) summary.end = ECheckEnd::AccountFailed;
    else if (result.checked == 0) summary.end = ECheckEnd::NoneChecked;
    if (result.checked > 0 && headers.previewBox && headers.RowCount() >= 1) headers.ShowCurrentMessage();
    summary.marked = result.marked;
    summary.rows = headers.RowCount();
    summary.stopped = work_.Context().stopFlag;
    result.end = summary.end;
    result.summary = summary;
    work_.Events().CheckEnded(summary);
    result.ok = tally.allOk && result.marked > 0;
}

SCheckResult CCheckOperation::CheckThisAccount(int row, int col) {
    SCheckResult result;
    auto finish = [&] { return Finished(work_, result); };
    if (col != 1) return finish();   // only the check column starts a check
    if (row < 1 || row > CAccountTable::kCapacity) return finish();
    if (work_.RefuseIfBusy()) {
        result.end = ECheckEnd::Busy;
        return finish();
    }
    CMailWork::CBusyScope busy(work_);
    CAccountTable& accounts = work_.Accounts();
    CHeaderList& headers = work_.Headers();
    kept_ = CKeptMarks::Of(headers);
    accounts.SetCheckState(row, EAccountCheck::Checking);
    accounts.SelectCheckCell(row);
    work_.Context().Changed(EModel::Accounts);
    work_.Context().stopFlag = false;
    result.marked = 1;
    const SAccountCheckResult checked = CheckAccount(row);
    result.accounts.push_back(checked.outcome);
    if (checked.outcome.failed) {
        // Marked again, as the check loop does, rather than left reading
        // "checking" when nothing runs any more.
        accounts.SetCheckState(row, EAccountCheck::Check);
        // Stop, when it was pressed, is in result.stopped.
        result.end = checked.connectFailed ? ECheckEnd::ConnectFailed : ECheckEnd::AccountFailed;
        if (work_.Context().stopFlag) work_.Events().StoppedByUser();
        work_.Context().Changed(EModel::Accounts);
        return finish();
    }
    result.checked = 1;
    result.ok = true;
    if (headers.previewBox && headers.RowCount() >= 1) headers.ShowCurrentMessage();
    accounts.SetCheckState(row, EAccountCheck::Checked);
    if (work_.Context().stopFlag) work_.Events().StoppedByUser();
    work_.Context().Changed(EModel::Accounts);
    return finish();
}

std::optional<SAccountCheckInput> CCheckOperation::Prepare(int row, SAccountCheckResult& failed) {
    CAccountTable& accounts = work_.Accounts();
    if (!kept_) kept_ = CKeptMarks::Of(work_.Headers());
    failed.outcome.row = row;
    failed.outcome.nameCell = accounts.AccountAt(row).name;
    const SAccountValidation ready = ReadyAccountRow(work_, row);
    if (!ready.ok) {
        failed.outcome.failed = true;
        failed.outcome.failure = work_.Context().stopFlag ? EMailFailure::Stopped : EMailFailure::NotValid;
        failed.outcome.logInFailure = ready.failure;
        failed.outcome.info = accounts.AccountAt(row).info;
        return std::nullopt;
    }
    SAccountCheckInput input;
    input.row = row;
    // The id every row it lists names the account by (a row typed in since
    // the last save gets its id here, saved with the table).
    accounts.EnsureAccountId(row);
    input.account = accounts.AccountAt(row);
    input.lines = work_.Context().topLineCount < 0 ? 0 : work_.Context().topLineCount;
    input.dryRun = dryRun_;
    input.pending = PendingRemovalsOf(work_, {input.account.id, input.account.Label()}, *kept_);
    accounts.SetCheckState(row, EAccountCheck::Checking);
    return input;
}

SAccountCheckResult CCheckOperation::CheckAccount(int row) {
    SAccountCheckResult result;
    const std::optional<SAccountCheckInput> input = Prepare(row, result);
    if (!input) return result;
    std::atomic<long> rowsLeft(CSheet::kMaxRows - work_.Headers().messages.Counter());
    CRowPort port(work_, row);
    result = CAccountCheck(port.Setup(), port, work_.Events(), *input, rowsLeft).Run();
    WriteBack(*input, result);
    return result;
}

std::vector<std::optional<SAccountCheckResult>> CCheckOperation::CheckAccounts(const std::vector<int>& rows) {
    // Every account's record is read, and its row marked "checking", before
    // any is asked for; a row that cannot be checked fails here.
    std::vector<std::optional<SAccountCheckResult>> results(rows.size());
    std::vector<SAccountCheckResult> failed(rows.size());
    std::vector<std::optional<SAccountCheckInput>> inputs;
    for (std::size_t k = 0; k < rows.size(); ++k) inputs.push_back(Prepare(rows[k], failed[k]));
    std::atomic<long> rowsLeft(CSheet::kMaxRows - work_.Headers().messages.Counter());
    CAccountThreads threads(work_.Context());
    CStatusLinesInOrder lines(work_, rows.size());
    std::vector<std::unique_ptr<CPostedEvents>> events;
    for (std::size_t k = 0; k < rows.size(); ++k)
        events.push_back(std::make_unique<CPostedEvents>(threads, work_.Events(), [&lines, k] { lines.Told(k); }));
    std::vector<std::unique_ptr<CRowPort>> owners;
    std::vector<std::unique_ptr<CPostedPort>> ports;
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> hosts;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!inputs[k]) {
            results[k] = std::move(failed[k]);
            continue;
        }
        hosts.push_back(CMailWork::HostKey(inputs[k]->account));
        owners.push_back(std::make_unique<CRowPort>(work_, rows[k]));
        ports.push_back(std::make_unique<CPostedPort>(threads, *owners.back()));
        const SMailboxSetup shared = owners.back()->Setup();
        tasks.push_back([&, k, shared, port = ports.back().get(), told = events[k].get()] {
            // An account not begun when Stop came is not taken up at all,
            // as the loop of one account after the other leaves it.
            if (shared.stop && shared.stop->load()) return;
            results[k] = CAccountCheck(shared, *port, *told, *inputs[k], rowsLeft).Run();
        });
    }
    threads.Run(std::move(tasks), work_.Parallel(), std::move(hosts), CMailWork::kPerHost);
    lines.Settle();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!inputs[k]) continue;
        if (results[k])
            WriteBack(*inputs[k], *results[k]);
        else
            work_.Accounts().SetCheckState(rows[k], EAccountCheck::Check);
    }
    return results;
}

void CCheckOperation::WriteBack(const SAccountCheckInput& input, SAccountCheckResult& result) {
    CHeaderList& headers = work_.Headers();
    CAccountTable& accounts = work_.Accounts();
    // Each record's text moves into the list, so that a long list is not
    // held twice on its way in.
    const bool any = !result.messages.empty();
    for (SCheckedMessage& m : result.messages) {
        headers.AddRetrievedMessage(std::move(m.message), m.listedSize);
    }
    result.messages = std::vector<SCheckedMessage>();
    if (any) work_.Context().Changed(EModel::Headers);
    if (result.reached) {
        headers.headersChanged = true;
        accounts.SetCheckState(input.row, EAccountCheck::Checked);
        work_.Context().Changed(EModel::Accounts);
    } else if (result.failure.kind == EMailFailure::HostNotFound) {
        // No server by that name: the row is marked for checking again.
        accounts.SetCheckState(input.row, EAccountCheck::Check);
        work_.Context().Changed(EModel::Accounts);
    }
    if (!result.removals.ends.empty())
        SettleRemovals(work_, input.pending, result.removals, result.moves, input.dryRun);
    work_.KeepMasks(result.masks);
    // The row's Info cell as the check left it.
    result.outcome.info = accounts.AccountAt(input.row).info;
}

}  // namespace quillmere::operations

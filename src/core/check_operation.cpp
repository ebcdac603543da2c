#include "core/check_operation.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "accounts/account_columns.h"
#include "core/app_core.h"
#include "core/deletion_record.h"
#include "core/mail_client.h"
#include "core/imap_mailbox.h"
#include "core/shown_server_text.h"
#include "messages/message.h"
#include "messages/message_row.h"
#include "pop3/server_bounds.h"
#include "sheet/sheet.h"
#include "core/layer.h"

namespace quillmere::core {

static_assert(kMessageCountLimit == CSheet::kMaxRows,
              "a check lists at most as many messages as the Header window has rows");

namespace {

// The result with the status lines and Stop as the check left them.
SCheckResult Finished(const CAppCore& app, SCheckResult& result) {
    result.accountStatus = app.Accounts().statusLine;
    result.headerStatus = app.Headers().statusLine;
    result.stopped = app.Context().stopFlag;
    return result;
}

// A stored text whose first line ("+OK ...") names no size gets one from
// the LIST reply: "+OK <octets> octets", the form of a server that does
// give it. The Size cell, the offline file and every reader of a stored
// text take the size from that line, so it is filled in where the server
// answered TOP with a bare "+OK" (Dovecot does).
void GiveSizeLine(std::string& text, long long octets) {
    const std::size_t eol = text.find("\r\n");
    if (eol == std::string::npos || text.compare(0, 3, "+OK") != 0) return;
    // "+OK", a blank, digits, then a blank or the line's end: a size.
    std::size_t i = 3;
    if (i < eol && text[i] == ' ') {
        std::size_t digits = ++i;
        while (i < eol && text[i] >= '0' && text[i] <= '9') ++i;
        if (i > digits && (i == eol || text[i] == ' ')) return;
    }
    text.replace(0, eol, "+OK " + std::to_string(octets) + " octets");
    if (text.size() > CMailClient::kStoredTextCap) text.resize(CMailClient::kStoredTextCap);
}

}  // namespace

SCheckResult CCheckOperation::CheckMarkedAccounts() {
    SCheckResult result;
    CAppCore& app = mail_.App();
    auto finish = [&] { return Finished(app, result); };
    if (mail_.RefuseIfBusy()) {
        result.end = ECheckEnd::Busy;
        return finish();
    }
    auto& accounts = app.Accounts();
    auto& headers = app.Headers();
    SCheckSummary summary;
    if (accounts.sheet.LastUsedRow() < 1) {
        result.end = summary.end = ECheckEnd::EmptyTable;
        mail_.Events().CheckEnded(summary);
        return finish();
    }
    CMailClient::CBusyScope busy(mail_);
    app.Context().stopFlag = false;
    kept_ = CKeptMarks::Of(app);
    headers.messages.SetCounter(0);
    bool allOk = true;
    bool connectFailed = false;
    bool anyFailed = false;
    // One account that cannot be reached (or refuses the log-in) does not
    // keep the others from being checked: each failure stays on its own
    // row's Info cell, the row stays marked, and the loop goes on. Only
    // Stop ends it.
    for (int row = 1; row <= AccountCol::kCapacity && !app.Context().stopFlag; ++row) {
        if (!IsMarkedForCheck(accounts.sheet.CellText(row, AccountCol::Check))) continue;
        ++result.marked;
        result.accounts.push_back(RetrieveHeaders(row));
        const SAccountOutcome& outcome = result.accounts.back();
        summary.listed += outcome.done;
        if (!outcome.failed) {
            ++result.checked;
            continue;
        }
        allOk = false;
        if (!app.Context().stopFlag) {
            ++summary.failures;
            if (!anyFailed && !connectFailed) {
                anyFailed = true;
                summary.failedRow = row;
                summary.failedAccount =
                    outcome.account.empty() ? accounts.AccountLabel(row) : outcome.account;
                summary.failedKind = outcome.failure;
                summary.failedLogIn = outcome.logInFailure;
                summary.failedFault = outcome.fault;
            }
        }
        if (mail_.ConnectFailed() && !connectFailed) {
            // No server to talk to: that is what the status line will say.
            connectFailed = true;
            summary.failedRow = row;
            summary.failedAccount = accounts.current.name;
            summary.failedHost = accounts.current.host;
            summary.failedWords = mail_.ConnectFailureWords();
            summary.failedKind =
                mail_.SecureFailure().empty() ? EMailFailure::ConnectFailed : EMailFailure::Insecure;
        }
        accounts.SetCheckState(row, EAccountCheck::Check);
        app.Context().Changed(EModel::Accounts);
        mail_.Events().CheckAccountSkipped(row);
    }
    // Rows left over from an earlier, longer list would stand under the new
    // one as if the servers still held them.
    if (allOk && result.marked > 0) headers.DropRowsAfterRetrieval();
    headers.currentRow = 1;
    if (result.marked == 0) summary.end = ECheckEnd::NothingSelected;
    else if (connectFailed) summary.end = ECheckEnd::ConnectFailed;
    else if (anyFailed) summary.end = ECheckEnd::AccountFailed;
    else if (result.checked == 0) summary.end = ECheckEnd::NoneChecked;
    if (result.checked > 0 && headers.previewBox && headers.RowCount() >= 1) headers.ShowCurrentMessage();
    summary.marked = result.marked;
    summary.rows = headers.RowCount();
    summary.stopped = app.Context().stopFlag;
    result.end = summary.end;
    mail_.Events().CheckEnded(summary);
    result.ok = allOk && result.marked > 0;
    return finish();
}

SCheckResult CCheckOperation::CheckThisAccount(int row, int col) {
    SCheckResult result;
    CAppCore& app = mail_.App();
    auto finish = [&] { return Finished(app, result); };
    if (col != AccountCol::Check) return finish();
    if (row < 1 || row > AccountCol::kCapacity) return finish();
    if (mail_.RefuseIfBusy()) {
        result.end = ECheckEnd::Busy;
        return finish();
    }
    CMailClient::CBusyScope busy(mail_);
    auto& accounts = app.Accounts();
    auto& headers = app.Headers();
    kept_ = CKeptMarks::Of(app);
    accounts.SetCheckState(row, EAccountCheck::Checking);
    accounts.sheet.SelectRange(row, AccountCol::Check, row, AccountCol::Check);
    app.Context().Changed(EModel::Accounts);
    app.Context().stopFlag = false;
    result.marked = 1;
    result.accounts.push_back(RetrieveHeaders(row));
    if (result.accounts.back().failed) {
        // Marked again, as the check loop does, rather than left reading
        // "checking" when nothing runs any more.
        accounts.SetCheckState(row, EAccountCheck::Check);
        // Stop, when it was pressed, is in result.stopped.
        result.end = mail_.ConnectFailed() ? ECheckEnd::ConnectFailed : ECheckEnd::AccountFailed;
        if (app.Context().stopFlag) mail_.Events().StoppedByUser();
        app.Context().Changed(EModel::Accounts);
        return finish();
    }
    result.checked = 1;
    result.ok = true;
    if (headers.previewBox && headers.RowCount() >= 1) headers.ShowCurrentMessage();
    accounts.SetCheckState(row, EAccountCheck::Checked);
    if (app.Context().stopFlag) mail_.Events().StoppedByUser();
    app.Context().Changed(EModel::Accounts);
    return finish();
}

namespace {

// The check of one account: an account row in, rows of the Header window
// out, and the account's outcome. It asks the mailbox only: open, count,
// the view of each message, close (a check only reads, so it never
// commits).
class CAccountCheck {
public:
    CAccountCheck(CMailClient& mail, CMailbox& mailbox, int row, const CKeptMarks& kept, bool dryRun)
        : mail_(mail), app_(mail.App()), mailbox_(mailbox), row_(row), kept_(kept), dryRun_(dryRun) {
        out_.row = row;
        out_.nameCell = app_.Accounts().AccountAt(row).name;
    }

    SAccountOutcome Run() {
        if (!Open()) return Outcome(false);
        const SMailboxCount count = mailbox_.Count();
        if (count.end == EMailboxEnd::Failed) {
            // A broken connection has been reported and closed; a count that
            // cannot be confirmed is reported here.
            if (!count.fault.empty()) {
                SCheckFault fault;
                fault.kind = EMailFailure::ServerError;
                fault.serverWords = count.fault;
                Fail(fault);
            }
            return Outcome(false);
        }
        confirmed_ = count.count;
        listed_ = confirmed_;
        if (count.counted) List();
        return Close();
    }

private:
    // Reads the row, logs in, refuses a listing that cannot be trusted, and
    // finishes what earlier deletions left under way (settling their
    // journal entries).
    bool Open() {
        auto& accounts = app_.Accounts();
        if (!mail_.ReadyAccount(row_)) return false;
        // The record as the check found it, and the id every row it lists
        // names the account by (a row typed in since the last save gets
        // its id here, saved with the table).
        const SAccount account = accounts.AccountAt(row_);
        accountId_ = accounts.EnsureAccountId(row_);
        name_ = account.Label();
        out_.account = name_;
        out_.host = account.host;
        accounts.SetCheckState(row_, EAccountCheck::Checking);
        Tell(EMailPhase::Connecting);
        if (!mailbox_.Open(row_)) return false;
        // A listing that cannot be trusted names no message (see
        // uid_listing.h), so nothing listed could be deleted later: the
        // account fails rather than showing rows that "Delete!" cannot find.
        const SUidListing& uids = mailbox_.Ids();
        if (mailbox_.HasIdListing() && !uids.Valid()) {
            SCheckFault fault;
            fault.kind = EMailFailure::MalformedListing;
            fault.serverWords = uids.fault;
            Fail(fault);
            return false;
        }
        if (mailbox_.HasIdListing()) {
            // A deletion whose commit was never answered (or was cut short
            // by a kill) left its entries pending: before anything is
            // listed, the mailbox finishes what is still under way and says
            // which of those messages are gone. A journal that cannot be
            // read keeps them pending for the next session; the check goes
            // on. A broken connection has been reported.
            const SEarlierRemovals earlier =
                FinishEarlierRemovals(app_, mailbox_, row_, {accountId_, name_}, kept_, dryRun_);
            if (earlier.end == EMailboxEnd::Failed || earlier.end == EMailboxEnd::Stopped) return false;
        }
        Tell(EMailPhase::Counting);
        return true;
    }

    // Lists the messages the count confirmed, as many as the Header window
    // has rows left for.
    void List() {
        const SServerBounds& bounds = mail_.Session().Bounds();
        const long rowsLeft = std::max<long>(
            0, std::min<long>(bounds.messageLimit,
                              CSheet::kMaxRows - app_.Headers().messages.Counter()));
        listed_ = std::min(confirmed_, rowsLeft);
        Tell(EMailPhase::Listing, 0, listed_);
        const int lines = app_.Context().topLineCount < 0 ? 0 : app_.Context().topLineCount;
        // Stop leaves the message being waited for unlisted, since nothing
        // of it (or only a part) has come; a failure has been reported.
        failed_ = mailbox_.FetchViews(listed_, lines, [this](const SMessageView& view) {
                      return Take(view);
                  }) == EMailboxEnd::Failed;
        if (fault_.kind == EMailFailure::None && !failed_ && !app_.Context().stopFlag &&
            listed_ < confirmed_) {
            fault_.kind = EMailFailure::TooManyMessages;
            fault_.serverHas = confirmed_;
            fault_.rowsLeft = rowsLeft;
            fault_.rowLimit = bounds.messageLimit;
            fault_.listed = handed_;
            Fail(fault_);
        }
    }

    // One message's view becomes a row. False: list no more.
    bool Take(const SMessageView& view) {
        if (view.refused) {
            // Gone since STAT (another session deleted it): nothing to
            // list, and the server's line says why.
            ++out_.refused;
            mail_.Events().MessageRefused(view.text);
            return true;
        }
        const std::uint64_t most = mail_.Session().Bounds().storedTextPerAccount;
        storedBytes_ += view.text.size();
        if (storedBytes_ > most) {
            fault_.kind = EMailFailure::TooMuchText;
            fault_.bytes = most;
            Fail(fault_);
            return false;
        }
        std::string text = view.text;
        const std::optional<long long> size = mailbox_.SizeOf(view.number);
        if (size) GiveSizeLine(text, *size);
        auto& headers = app_.Headers();
        SMessage message;
        message.accountName = name_;
        message.ref = {accountId_, mailbox_.Ids().IdOf(view.number)};
        // An IMAP UID names this message only in this folder and while its
        // UIDVALIDITY stays: the row keeps both for the deletion.
        message.folder = mailbox_.FolderName();
        message.uidValidity = mailbox_.FolderUidValidity();
        message.text = std::move(text);
        headers.AddRetrievedMessage(message, size);
        ++handed_;
        Tell(EMailPhase::Retrieving, view.number, listed_);
        return true;
    }

    // Closes the connection (without QUIT, and with it any reply still on
    // the way) and says how the account went.
    SAccountOutcome Close() {
        auto& headers = app_.Headers();
        out_.done = handed_;
        out_.left = confirmed_ - handed_ - out_.refused;
        mailbox_.Close();
        headers.headersChanged = true;
        app_.Accounts().SetCheckState(row_, EAccountCheck::Checked);
        app_.Context().Changed(EModel::Accounts);
        SCheckAccountEnd end;
        end.account = name_;
        end.listed = listed_;
        end.handed = handed_;
        end.failed = failed_ || fault_.kind != EMailFailure::None;
        end.stopped = app_.Context().stopFlag;
        end.fault = fault_;
        if (end.failed && fault_.kind == EMailFailure::None)
            end.connectionWords = mailbox_.LastError();
        mail_.Events().CheckAccountEnded(end);
        if (end.failed) {
            out_.failure = fault_.kind != EMailFailure::None ? fault_.kind : mail_.FailureOf(row_);
            return Outcome(false);
        }
        if (end.stopped) return Outcome(false);
        return Outcome(true);
    }

    // Ends the account on a fault of the server that the session itself did
    // not see: the connection goes, the Info cell and the status line say
    // why, and the account fails.
    void Fail(const SCheckFault& fault) {
        mailbox_.Close();
        out_.failure = fault.kind;
        out_.fault = fault;
        mail_.Events().CheckFault(fault);
    }

    void Tell(EMailPhase phase, long done = 0, long total = 0) {
        SMailProgress p;
        p.run = EMailRun::Check;
        p.phase = phase;
        p.row = row_;
        p.account = name_;
        p.host = out_.host;
        p.done = done;
        p.total = total;
        mail_.Events().Progress(p);
    }

    SAccountOutcome Outcome(bool ok) {
        out_.failed = !ok;
        if (ok) {
            out_.failure = EMailFailure::None;
        } else if (out_.failure == EMailFailure::None) {
            out_.failure = app_.Context().stopFlag ? EMailFailure::Stopped : mail_.FailureOf(row_);
        }
        out_.info = mail_.LastInfo(row_);
        if (!ok)
            if (const auto failure = mail_.LogInFailureOf(row_)) out_.logInFailure = *failure;
        return out_;
    }

    CMailClient& mail_;
    CAppCore& app_;
    CMailbox& mailbox_;
    const int row_;
    const CKeptMarks& kept_;
    const bool dryRun_;
    SAccountOutcome out_;
    std::string name_;
    std::string accountId_;
    long confirmed_ = 0;   // the messages the server has, as its listings confirm them
    long listed_ = 0;      // of those, the ones the Header window has room for
    long handed_ = 0;      // rows added
    std::uint64_t storedBytes_ = 0;
    bool failed_ = false;  // the connection failed (reported)
    // Why the account failed, when it was for a bound of the check's own.
    SCheckFault fault_;
};

}  // namespace

SAccountOutcome CCheckOperation::RetrieveHeaders(int row) {
    CAccountMailbox mailbox(mail_);
    if (!kept_) kept_ = CKeptMarks::Of(mail_.App());
    return CAccountCheck(mail_, mailbox, row, *kept_, dryRun_).Run();
}

}  // namespace quillmere::core

#include "operations/account_check.h"

#include <algorithm>

#include "pop3/server_bounds.h"
#include "operations/layer.h"

namespace quillmere::operations {

namespace {

SMailboxSetup WithPort(SMailboxSetup setup, IMailboxPort& port, IMailboxEvents& events) {
    setup.port = &port;
    setup.events = &events;
    return setup;
}

}  // namespace

CAccountCheck::CAccountCheck(const SMailboxSetup& shared, IMailboxPort& port, IMailEvents& events,
                             const SAccountCheckInput& input, std::atomic<long>& rowsLeft)
    : events_(events), input_(input), rowsLeft_(rowsLeft), stop_(shared.stop),
      setup_(WithPort(shared, port, *this)), mailbox_(setup_) {
    out_.outcome.row = input.row;
    out_.outcome.nameCell = input.account.name;
    // The count follows the log-in at once: it may go with it.
    mailbox_.AskCountWithOpen(true);
    name_ = input.account.Label();
    out_.outcome.account = name_;
    out_.outcome.host = input.account.host;
    // A check only counts and views: the listing may come with the views.
    mailbox_.ListWithViews(true);
}

SAccountCheckResult CAccountCheck::Run() {
    if (!Open()) {
        Finish(false);
        return std::move(out_);
    }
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
        Finish(false);
        return std::move(out_);
    }
    confirmed_ = count.count;
    listed_ = confirmed_;
    if (count.counted) List();
    Close();
    return std::move(out_);
}

// Logs in, refuses a listing that cannot be trusted, and finishes what
// earlier deletions left under way.
bool CAccountCheck::Open() {
    Tell(EMailPhase::Connecting);
    if (!mailbox_.Open(input_.account)) return false;
    out_.moves = mailbox_.Removal() == EMailboxRemoval::MovedToJunk;
    // A listing that cannot be trusted names no message (see
    // uid_listing.h), so nothing listed could be deleted later: the account
    // fails rather than showing rows that "Delete!" cannot find.
    const SUidListing& uids = mailbox_.Ids();
    if (mailbox_.HasIdListing() && !uids.Valid()) {
        SCheckFault fault;
        fault.kind = EMailFailure::MalformedListing;
        fault.serverWords = uids.fault;
        Fail(fault);
        return false;
    }
    if (mailbox_.HasIdListing()) {
        // A deletion whose commit was never answered (or was cut short by a
        // kill) left its entries pending: before anything is listed, the
        // mailbox finishes what is still under way and says which of those
        // messages are gone. The journal is settled by it once the account
        // is done; a journal that could not be read keeps them pending for
        // the next session. A broken connection has been reported.
        out_.removals =
            FinishPendingRemovals(mailbox_, events_, input_.row, name_, input_.pending, input_.dryRun);
        if (out_.removals.end == EMailboxEnd::Failed || out_.removals.end == EMailboxEnd::Stopped) return false;
    }
    Tell(EMailPhase::Counting);
    return true;
}

// Lists the messages the count confirmed, as many as the Header window has
// rows left for.
void CAccountCheck::List() {
    const SServerBounds& bounds = mailbox_.Bounds();
    // The rows this account takes, of those no other account has taken.
    const long wanted = std::min<long>(confirmed_, bounds.messageLimit);
    long left = rowsLeft_.load();
    long taken = 0;
    do {
        taken = std::clamp<long>(wanted, 0, std::max<long>(left, 0));
    } while (!rowsLeft_.compare_exchange_weak(left, left - taken));
    const long rowsLeft = std::max<long>(0, std::min<long>(bounds.messageLimit, left));
    listed_ = std::min(confirmed_, rowsLeft);
    Tell(EMailPhase::Listing, 0, listed_);
    // Sized once for an ordinary mailbox; a count the server only claims
    // does not make room beyond that.
    out_.messages.reserve(static_cast<std::size_t>(std::min<long>(listed_, 32768)));
    // Stop leaves the message being waited for unlisted, since nothing of it
    // (or only a part) has come; a failure has been reported.
    failed_ = mailbox_.FetchViews(listed_, input_.lines, [this](const SMessageView& view) {
                  return Take(view);
              }) == EMailboxEnd::Failed;
    // What this account did not use goes back to the others.
    rowsLeft_ += taken - handed_;
    if (fault_.kind == EMailFailure::None && !failed_ && !StopPressed() && listed_ < confirmed_) {
        fault_.kind = EMailFailure::TooManyMessages;
        fault_.serverHas = confirmed_;
        fault_.rowsLeft = rowsLeft;
        fault_.rowLimit = bounds.messageLimit;
        fault_.listed = handed_;
        Fail(fault_);
    }
}

// One message's view becomes a record. False: list no more.
bool CAccountCheck::Take(const SMessageView& view) {
    if (view.refused) {
        // Gone since the count (another session deleted it): nothing to
        // list, and the server's line says why.
        ++out_.outcome.refused;
        events_.MessageRefused(view.text);
        return true;
    }
    const std::uint64_t most = mailbox_.Bounds().storedTextPerAccount;
    storedBytes_ += view.text.size();
    if (storedBytes_ > most) {
        fault_.kind = EMailFailure::TooMuchText;
        fault_.bytes = most;
        Fail(fault_);
        return false;
    }
    SCheckedMessage checked;
    SMessage& message = checked.message;
    message.accountName = name_;
    message.ref = {input_.account.id, mailbox_.Ids().IdOf(view.number)};
    // An IMAP UID names this message only in this folder and while its
    // UIDVALIDITY stays: the row keeps both for the deletion.
    message.folder = mailbox_.FolderName();
    message.uidValidity = mailbox_.FolderUidValidity();
    message.text = view.text;
    checked.listedSize = mailbox_.SizeOf(view.number);
    out_.messages.push_back(std::move(checked));
    ++handed_;
    Tell(EMailPhase::Retrieving, view.number, listed_);
    return true;
}

// Closes the connection (without QUIT, and with it any reply still on the
// way) and says how the account went.
void CAccountCheck::Close() {
    out_.outcome.done = handed_;
    out_.outcome.left = confirmed_ - handed_ - out_.outcome.refused;
    mailbox_.Close();
    out_.reached = true;
    SCheckAccountEnd end;
    end.account = name_;
    end.listed = listed_;
    end.handed = handed_;
    end.failed = failed_ || fault_.kind != EMailFailure::None;
    end.stopped = StopPressed();
    end.fault = fault_;
    if (end.failed && fault_.kind == EMailFailure::None) end.connectionWords = mailbox_.LastError();
    events_.CheckAccountEnded(end);
    if (end.failed) {
        out_.outcome.failure = fault_.kind != EMailFailure::None ? fault_.kind : mailbox_.FailureKind();
        Finish(false);
        return;
    }
    Finish(!end.stopped);
}

// Ends the account on a fault of the server that the session itself did
// not see: the connection goes, and the account fails with why.
void CAccountCheck::Fail(SCheckFault fault) {
    mailbox_.Close();
    fault.row = input_.row;
    fault.account = name_;
    fault.host = input_.account.host;
    out_.outcome.failure = fault.kind;
    out_.outcome.fault = fault;
    events_.CheckFault(fault);
}

void CAccountCheck::Tell(EMailPhase phase, long done, long total) {
    SMailProgress p;
    p.run = EMailRun::Check;
    p.phase = phase;
    p.row = input_.row;
    p.account = name_;
    p.host = input_.account.host;
    p.done = done;
    p.total = total;
    events_.Progress(p);
}

void CAccountCheck::Finish(bool ok) {
    SAccountOutcome& o = out_.outcome;
    o.failed = !ok;
    if (ok) {
        o.failure = EMailFailure::None;
    } else if (o.failure == EMailFailure::None) {
        o.failure = StopPressed() ? EMailFailure::Stopped : mailbox_.FailureKind();
    }
    if (!ok) {
        o.logInFailure = mailbox_.Failure();
        if (o.logInFailure.kind != EMailFailure::None) o.logInFailure.row = input_.row;
    }
    out_.connectFailed = mailbox_.ConnectFailed();
    out_.failure = mailbox_.Failure();
    out_.failure.row = input_.row;
    out_.masks = mailbox_.Masks();
}

void CAccountCheck::Progress(const SMailProgress& progress) {
    SMailProgress p = progress;
    p.row = input_.row;
    events_.Progress(p);
}

void CAccountCheck::LogInFailed(const SLogInFailure& failure) {
    SLogInFailure f = failure;
    f.row = input_.row;
    events_.LogInFailed(f);
}

void CAccountCheck::ServerReply(const SServerReply& reply) {
    SServerReply r = reply;
    r.row = input_.row;
    events_.ServerReply(r);
}

void CAccountCheck::JunkFolderMade(const SJunkFolderMade& made) {
    SJunkFolderMade m = made;
    m.row = input_.row;
    events_.JunkFolderMade(m);
}

}  // namespace quillmere::operations

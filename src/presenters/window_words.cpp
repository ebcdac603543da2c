/*
 * Turns the mail work's events into the words the windows show. These are progress, log-in
 * failures, server replies, and the ends of checks and deletions. The words go to the Account
 * window's status line and Info cells, the Header window's status line, and message boxes. Each
 * event has a static builder that only forms words, and a member that writes them through
 * SetAccountStatus, SetInfo or Headers().statusLine and signals the model change. The
 * ...StatusText functions reuse the builders to form a finished operation's last line from its
 * typed result. Failure words come in layers: LogInFailureWhy gives the bare reason,
 * LogInFailureInfoText the cell's form, and LogInFailureStatusText the line's. AccountFailureWhy
 * prefers a check's fault over the log-in failure.
 */
#include "presenters/window_words.h"

#include <cstdio>
#include <map>
#include <vector>

#include "presenters/delete_question.h"
#include "mailbox/shown_server_text.h"
#include "pop3/server_bounds.h"
#include "presenters/layer.h"

namespace quillmere::presenters {

namespace {

// Plain decimal with no digit grouping.
std::string WordsNumber(long long n) { return std::to_string(n); }

// The request that makes a deletion final, as the texts name it.
std::string CommitText(EMailboxCommit commit) {
    // Quit, and any value outside the enum, fall through to "QUIT".
    switch (commit) {
    case EMailboxCommit::Quit: break;
    case EMailboxCommit::Expunge: return "the expunge";
    case EMailboxCommit::MoveToJunk: return "the move to Junk";
    }
    return "QUIT";
}

// NAME + the rest, the numbers put in with printf's forms.
std::string WordsFormat(const char* format, const std::string& name, long a, long b) {
    // The format gets exactly two long values. One with a single %ld ignores the second, which is
    // why Copying passes 0. The name is joined outside the buffer, so only the part after it is
    // cut at 159 characters.
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return name + text;
}

}  // namespace

const char* const CWindowWords::kNothingMarkedBox =
    "No message selected for deletion. Please double-click or right-click a message's Status "
    "cell to mark it \"SPAM\".";
const char* const CWindowWords::kStoppedText = "Stop button pressed.";

CWindowWords::CWindowWords(CMailWork& work) : work_(work) {}

// Each status-line write passes through HideSecrets and then tells the Accounts model.
void CWindowWords::SetAccountStatus(const std::string& text) {
    work_.Accounts().statusLine = work_.HideSecrets(text);
    work_.Context().Changed(EModel::Accounts);
}

// Rows outside 1..kCapacity, such as 0 from an event that names no row, are dropped without a
// word.
void CWindowWords::SetInfo(int row, const std::string& text) {
    if (row < 1 || row > CAccountTable::kCapacity) return;
    work_.Accounts().SetInfo(row, work_.HideSecrets(text));
    work_.Context().Changed(EModel::Accounts);
}

// --- progress -------------------------------------------------------------------------

void CWindowWords::Progress(const SMailProgress& p) {
    // Only Beginning, Opened and Asking use the "Simulating" wording for a dry run. Check changes
    // the wording of Connecting and Counting.
    const bool check = p.run == EMailRun::Check;
    const bool simulated = p.run == EMailRun::MarkedDryRun;
    switch (p.phase) {
    case EMailPhase::Beginning:
        SetAccountStatus(simulated ? "Simulating the deletion..." : "Deleting mails...");
        return;
    case EMailPhase::Awaiting:
        // Stands while the log-in goes on, so that a run that hangs there
        // says where.
        SetAccountStatus("Error while deleting: " + p.account + " on " + p.host);
        return;
    case EMailPhase::Opened:
        SetAccountStatus((simulated ? "Simulating: " : "Deleting: ") + p.account + " on " +
                               p.host);
        return;
    case EMailPhase::Asking:
        work_.Headers().statusLine = (simulated ? "Simulating: " : "Deleting: ") + p.account +
                                    " Message " + WordsNumber(p.done) + " on " + p.host;
        work_.Context().Changed(EModel::Headers);
        return;
    case EMailPhase::Connecting:
        SetAccountStatus((check ? "Checking emails for: " : "Deleting emails for: ") +
                               p.account + " on " + p.host);
        SetInfo(p.row, "Waiting...");
        return;
    case EMailPhase::Counting:
        SetAccountStatus(check ? "Received UIDL, send STAT..." : "Sending STAT...");
        return;
    case EMailPhase::Listing:
        // A total below 1, zero included, reads as no mail at all.
        SetAccountStatus(p.total < 1 ? p.account + " - You do not have any mail."
                                           : p.account + " - You have " + WordsNumber(p.total) + " mails");
        return;
    case EMailPhase::Retrieving:
        work_.Headers().statusLine = p.account + ": Retrieving " + WordsNumber(p.done) + " of " +
                                  WordsNumber(p.total) + " mails - Scroll to see and click to view";
        work_.Context().Changed(EModel::Headers);
        return;
    case EMailPhase::Copying:
        // This format has one number, so the second argument is 0.
        SetAccountStatus(WordsFormat(" - retrieving %ld mails whole, so that the deletion "
                                           "journal keeps a copy of each.",
                                           p.account, p.total, 0));
        return;
    case EMailPhase::Sweeping:
        work_.Headers().statusLine = p.account + ": Direct Deletion, no preview";
        work_.Context().Changed(EModel::Headers);
        SetAccountStatus(WordsFormat(" - %ld of %ld mails to be deleted. Click Stop to abort.",
                                           p.account, p.done, p.total));
        return;
    case EMailPhase::Deleting:
        SetAccountStatus(WordsFormat(": Deleting %ld of %ld mails", p.account, p.done, p.total));
        return;
    case EMailPhase::FolderCounted:
        // As a POP3 server's count reads, with the folder.
        SetInfo(p.row, "OK " + WordsNumber(p.total) + " messages, size " +
                          std::to_string(p.bytes) + " in " + p.detail);
        return;
    case EMailPhase::LoggingIn:
        // The two texts are set one after the other, and the step's own "Connecting..." below
        // replaces them, so the cell ends on that.
        if (p.step == ELogInStep::HostFound) {
            // Each stage of making the connection stands in the cell a moment.
            SetInfo(p.row, "Found host...");
            SetInfo(p.row, "Creating connection...");
        }
        // A step may give a cell text, a status line or neither. ListingIds and OpeningFolder give
        // only the line, and the steps before them only the cell.
        if (const std::string info = LogInStepInfoText(p); !info.empty()) SetInfo(p.row, info);
        if (const std::string status = LogInStepStatusText(p); !status.empty())
            SetAccountStatus(status);
        return;
    }
}

// --- the log-in -----------------------------------------------------------------------

std::string CWindowWords::LogInStepInfoText(const SMailProgress& p) {
    // When SendingUser carries a detail, it is shown in parentheses.
    switch (p.step) {
    case ELogInStep::Validating: return "Checking this account...";
    case ELogInStep::Starting: return "Logging in...";
    case ELogInStep::HostFound: return "Connecting...";
    case ELogInStep::Waiting: return "Waiting...Click Stop to abort";
    case ELogInStep::Securing: return "Asking for a secure connection...";
    case ELogInStep::SendingUser:
        return p.detail.empty() ? "Sending User's info..." : "Sending User's info (" + p.detail + ")...";
    case ELogInStep::SendingPassword: return "Sending User's Password...";
    case ELogInStep::ListingIds:
    case ELogInStep::OpeningFolder: break;
    }
    return std::string();
}

std::string CWindowWords::LogInStepStatusText(const SMailProgress& p) {
    switch (p.step) {
    case ELogInStep::ListingIds:
        return "Checking UIDL for: " + p.account + " on " + p.host + ", Connected";
    case ELogInStep::OpeningFolder:
        return "Opening " + p.detail + " for: " + p.account + " on " + p.host + ", Connected";
    default: break;
    }
    return std::string();
}

std::string CWindowWords::ErrorStatusText(const std::string& account, const std::string& host,
                                          const std::string& why) {
    return "Error: " + account + " - " + why + " - Host: " + host;
}

namespace {

// The password store's words come with the window's "Error - " before them.
std::string WordsWithoutErrorPrefix(std::string words) {
    // rfind at position 0 is a starts-with test, and 8 is the length of the prefix. For example,
    // "Error - keyring locked" becomes "keyring locked".
    if (words.rfind("Error - ", 0) == 0) words.erase(0, 8);
    return words;
}

}  // namespace

// The reason as it reads inside a sentence. ConnectFailed gives the whole Info text, which already
// names the account and host. Kinds not listed give the server's or store's words as they are.
std::string CWindowWords::LogInFailureWhy(const SLogInFailure& f) {
    switch (f.kind) {
    case EMailFailure::NotValid:
        if (f.detail == ELogInDetail::NotReady) return "please re-enter";
        return "Error!!!";
    case EMailFailure::Stopped: return "Stopped by user";
    case EMailFailure::HostNotFound: return "Could not find Host or not connected";
    case EMailFailure::ConnectFailed: return LogInFailureInfoText(f);
    case EMailFailure::Credentials: return WordsWithoutErrorPrefix(f.words);
    default: break;
    }
    // The server's line, or the words the Info cell shows after "Error - ".
    return f.words;
}

// Gives "" when neither the check nor the log-in failed. AccountWhy then falls back to the Info
// cell's text.
std::string CWindowWords::AccountFailureWhy(const SLogInFailure& failure, const SCheckFault& fault) {
    // The check's fault came last: it closed a connection that had stood.
    if (fault.kind != EMailFailure::None) return CheckFaultText(fault);
    if (failure.kind != EMailFailure::None) return LogInFailureWhy(failure);
    return std::string();
}

// ServerLine and GreetingRefused show the server's own line bare. Any other detail of an unlisted
// kind gets "Error - " before the words.
std::string CWindowWords::LogInFailureInfoText(const SLogInFailure& f) {
    switch (f.kind) {
    case EMailFailure::NotValid:
        return f.detail == ELogInDetail::NotReady ? "Error - please re-enter" : "Error!!!";
    case EMailFailure::Stopped: return "Stopped by user";
    case EMailFailure::HostNotFound: return "Error - Could not find Host or not connected";
    case EMailFailure::ConnectFailed:
        return "Error: " + f.account + " - Not able to connect to Host: " + f.host +
               (f.words.empty() ? std::string() : " (" + f.words + ")");
    case EMailFailure::Credentials: return f.words;
    default: break;
    }
    if (f.detail == ELogInDetail::ServerLine || f.detail == ELogInDetail::GreetingRefused)
        return f.words;
    return "Error - " + f.words;
}

// Gives "" for Stopped, HostNotFound and NotValid other than ControlBytes, and LogInFailed then
// leaves the status line as it was. Other kinds read "Error: ACCOUNT - WHY - Host: HOST", except
// the server's bare lines.
std::string CWindowWords::LogInFailureStatusText(const SLogInFailure& f) {
    switch (f.kind) {
    case EMailFailure::NotValid:
        return f.detail == ELogInDetail::ControlBytes
                   ? "Error - Host, User and PassWord may not hold line breaks or tabs"
                   : std::string();
    case EMailFailure::Stopped:
    case EMailFailure::HostNotFound: return std::string();
    case EMailFailure::ConnectFailed: return LogInFailureInfoText(f);
    default: break;
    }
    if (f.detail == ELogInDetail::ServerLine || f.detail == ELogInDetail::GreetingRefused)
        return f.words;
    return ErrorStatusText(f.account, f.host, LogInFailureWhy(f));
}

// After the cell is set, a NotReady failure also tells the Headers model. A host that could not be
// found and a refused greeting each raise a message box.
void CWindowWords::LogInFailed(const SLogInFailure& f) {
    // The status line first: the Info cell is what stays of the row.
    if (const std::string status = LogInFailureStatusText(f); !status.empty())
        SetAccountStatus(status);
    SetInfo(f.row, LogInFailureInfoText(f));
    if (f.kind == EMailFailure::NotValid && f.detail == ELogInDetail::NotReady)
        work_.Context().Changed(EModel::Headers);
    if (f.kind == EMailFailure::HostNotFound)
        work_.Ui().MessageBox("Error - Could not find Host: " + f.host +
                               ". Please check the line and try again.\r\n\r\n"
                               "You may have to run the Dailer manually.",
                           EButtons::Ok, EIcon::Error);
    if (f.detail == ELogInDetail::GreetingRefused)
        work_.Ui().MessageBox("Wrong PassWord - Please re-enter and try again.", EButtons::Ok,
                           EIcon::Error);
}

// The greeting always goes on the line but into the cell only for POP3. The log-in reply always
// goes into the cell but on the line only for POP3. The count reply goes to both.
void CWindowWords::ServerReply(const SServerReply& r) {
    const bool pop3 = r.protocol == EProtocol::Pop3;
    switch (r.of) {
    case EServerReply::Greeting:
        SetAccountStatus(r.line);
        if (pop3) SetInfo(r.row, r.line);
        return;
    case EServerReply::LogIn:
        if (pop3) SetAccountStatus(r.line);
        SetInfo(r.row, r.line);
        return;
    case EServerReply::Count: {
        SetAccountStatus(r.line);
        SetInfo(r.row, r.line);
        // A countEnd of 0 means no count was located, so the raw line stays in the cell.
        if (r.countEnd == 0) return;
        // "OK 2 320" reads "OK 2 messages, size 320".
        const std::size_t blank = r.line.find(' ', r.countEnd);
        if (blank == std::string::npos) return;
        std::string countLine = r.line;
        countLine.insert(blank + 1, "messages, size ");
        SetInfo(r.row, countLine);
        return;
    }
    }
}

// The same text goes on the status line and in an information box.
void CWindowWords::JunkFolderMade(const SJunkFolderMade& made) {
    const std::string told = "The server had no junk folder: the folder " + made.folder + " was made on " +
                             made.account + " for the mails moved there.";
    SetAccountStatus(told);
    work_.Ui().MessageBox(told, EButtons::Ok, EIcon::Information);
}

// Writes the line directly rather than through SetAccountStatus, with the same hiding and change
// signal.
void CWindowWords::MessageRefused(const std::string& serverWords) {
    // The server's own line says why.
    work_.Accounts().statusLine = work_.HideSecrets(serverWords);
    work_.Context().Changed(EModel::Accounts);
}

// --- the check ------------------------------------------------------------------------

std::string CWindowWords::CheckFaultText(const SCheckFault& f) {
    // A malformed listing quotes the server, shortened by ShownServerText to 200 characters.
    // Example for too many messages: serverHas 5000, rowsLeft 300, rowLimit 3000 and listed 300
    // give "The server has 5000 mails, more than the 300 rows left in the Header window (at most
    // 3000 rows); 300 were listed". Other kinds pass the server's words on unshortened.
    switch (f.kind) {
    case EMailFailure::MalformedListing:
        return "The server's UIDL listing is malformed: " + ShownServerText(f.serverWords, 200) +
               "; no message was listed";
    case EMailFailure::TooManyMessages:
        return "The server has " + WordsNumber(f.serverHas) + " mails, more than the " + WordsNumber(f.rowsLeft) +
               " rows left in the Header window (at most " + WordsNumber(f.rowLimit) + " rows); " +
               WordsNumber(f.listed) + " were listed";
    case EMailFailure::TooMuchText:
        return "The mails of this account went past " + BoundText(f.bytes) +
               " of stored text, the most a check keeps of one account; the connection was "
               "dropped";
    default:
        return f.serverWords;
    }
}

// The cell gets the bare reason after "Error - ", and the line adds the account and host.
void CWindowWords::CheckFault(const SCheckFault& fault) {
    const std::string why = CheckFaultText(fault);
    SetInfo(fault.row, "Error - " + why);
    SetAccountStatus(ErrorStatusText(fault.account, fault.host, why));
}

// A failure wins over Stop. A failure with no check fault uses the connection's words. The result
// is "" only when nothing failed, nothing was stopped and nothing was listed, and
// CheckAccountEnded then says there was no mail.
std::string CWindowWords::CheckAccountText(const SCheckAccountEnd& e) {
    const std::string retrieved =
        e.account + " - Retrieved " + WordsNumber(e.handed) + " of " + WordsNumber(e.listed) + " mails";
    if (e.failed)
        return retrieved + ", " +
               (e.fault.kind == EMailFailure::None ? e.connectionWords : CheckFaultText(e.fault));
    if (e.stopped) return retrieved + ", Stopped by user";
    if (e.listed < 1) return std::string();
    return retrieved;
}

// An account with mail writes the Header line, and one without writes the Account line.
void CWindowWords::CheckAccountEnded(const SCheckAccountEnd& e) {
    const std::string line = CheckAccountText(e);
    if (line.empty()) {
        SetAccountStatus(e.account + " - You do not have any mail.");
        return;
    }
    work_.Headers().statusLine = line;
    work_.Context().Changed(EModel::Headers);
}

void CWindowWords::CheckAccountSkipped(int) { SetAccountStatus("Ready."); }

// Checked, EmptyTable and Busy give "", so CheckEnded leaves the account line to what came before.
std::string CWindowWords::CheckStatusText(const SCheckSummary& s) {
    switch (s.end) {
    case ECheckEnd::NothingSelected:
        return "No account selected - please click 'Check' or 'Check All' to select.";
    case ECheckEnd::NoneChecked:
        return "No account has been checked - please enter account info and click 'Check' or "
               "'Check All' to select.";
    case ECheckEnd::ConnectFailed: {
        // No server to talk to: that, not a summary, is what the user needs
        // to read.
        if (s.failedKind == EMailFailure::Insecure || s.failedKind == EMailFailure::Certificate)
            return "Error: " + s.failedAccount + " - " + s.failedWords + " - Host: " + s.failedHost;
        return "Error: " + s.failedAccount + " - Not able to connect to Host: " + s.failedHost +
               (s.failedWords.empty() ? std::string() : " (" + s.failedWords + ")");
    }
    case ECheckEnd::AccountFailed: {
        // Which account failed and why (a wrong password, a time-out, the
        // keyring), rather than a hint to enter account info that may well
        // be there; the whole reason stands in the row's Info cell, whose
        // words are these.
        std::string why = AccountFailureWhy(s.failedLogIn, s.failedFault);
        std::string text;
        if (s.failedFault.kind == EMailFailure::None &&
            s.failedLogIn.kind == EMailFailure::ConnectFailed) {
            // The connection failures name the account and host already.
            text = why;
        } else {
            if (why.empty()) why = "the check did not go through";
            const std::string name =
                s.failedAccount.empty() ? "account row " + WordsNumber(s.failedRow) : s.failedAccount;
            text = "Error: " + name + " - " + why;
        }
        // Only the first failed account is named, and the rest are counted. For example, failures
        // 3 adds " (2 more accounts failed)", and failures 1 adds nothing.
        const int more = s.failures - 1;
        if (more > 0)
            text += " (" + WordsNumber(more) + (more == 1 ? " more account failed)" : " more accounts failed)");
        return text;
    }
    case ECheckEnd::Checked:
    case ECheckEnd::EmptyTable:
    case ECheckEnd::Busy:
        break;
    }
    return std::string();
}

// Example: marked 4, failures 1, listed 120 and rows 150 give "Total 3 accounts checked, 120
// mails, 1 account failed; 30 mails of an earlier check still listed".
std::string CWindowWords::CheckTotalText(const SCheckSummary& s) {
    // The accounts that failed are not counted as checked but named as
    // failed; one that Stop cut short still counts, with what it listed.
    // The mails are those this check listed: after a failure the rows of an
    // earlier check stay below them, and are named apart.
    std::string text = "Total " + WordsNumber(s.marked - s.failures) + " accounts checked, " +
                       WordsNumber(s.listed) + " mails";
    if (s.failures > 0)
        text += ", " + WordsNumber(s.failures) + (s.failures == 1 ? " account failed" : " accounts failed");
    if (s.rows > s.listed)
        text += "; " + WordsNumber(s.rows - s.listed) + " mails of an earlier check still listed";
    return text;
}

// An empty table gets only a message box, and Busy gets nothing. Otherwise the Header line is
// always replaced. Stop overwrites the account line after the summary, so kStoppedText is what
// stays.
void CWindowWords::CheckEnded(const SCheckSummary& s) {
    if (s.end == ECheckEnd::EmptyTable) {
        work_.Ui().MessageBox("The Account Window is empty - nothing to check.");
        return;
    }
    if (s.end == ECheckEnd::Busy) return;
    if (const std::string status = CheckStatusText(s); !status.empty())
        SetAccountStatus(status);
    work_.Headers().statusLine = CheckTotalText(s);
    work_.Context().Changed(EModel::Headers);
    if (s.stopped) SetAccountStatus(kStoppedText);
    work_.Context().Changed(EModel::Accounts);
}

void CWindowWords::StoppedByUser() { SetAccountStatus(kStoppedText); }

// Example: finished 2 and takenBack 1 on Work, with no dry run, give "Work: finished 2 deletions
// that an earlier run left cut short (their copies are in the deletion journal); took 1 deletion
// back for mails you have marked Keep since.".
std::string CWindowWords::EarlierRemovalsText(const SEarlierRemovalsEnd& e) {
    const auto deletions = [](int n) { return WordsNumber(n) + (n == 1 ? " deletion" : " deletions"); };
    std::string what;
    if (e.finished > 0)
        what = (e.dryRun ? "would finish " : "finished ") + deletions(e.finished) +
               " that an earlier run left cut short (their copies are in the deletion journal)";
    if (e.takenBack > 0)
        what += std::string(what.empty() ? "" : "; ") + (e.dryRun ? "would take " : "took ") +
                deletions(e.takenBack) + " back for mails you have marked Keep since";
    if (e.pending > 0)
        what += "; " + WordsNumber(e.pending) + " stay pending until it can tell";
    return e.account + ": " + (e.dryRun ? "a run that is not a dry run " : "") + what + ".";
}

void CWindowWords::EarlierRemovals(const SEarlierRemovalsEnd& end) {
    SetAccountStatus(EarlierRemovalsText(end));
}

// --- direct deletion ------------------------------------------------------------------

// What the server deleted comes first: counting the kept messages among the
// deleted ones ("Deleted 4 of 293 mails, Keep 3" when one went) reads as if
// every message gone through had gone. What was gone through, deleted and
// kept alike, follows where the Keep test spared some; refused and
// untested messages are not among them.
std::string CWindowWords::DirectDeletionText(const SDirectDeletionEnd& e) {
    // Example: deleted 1, kept 3 and mailCount 293 give "Work - Deleted 1 of 293 mails, 4
    // processed, Keep 3". The counts of refused, untested and in-review mail are appended in
    // either branch.
    const long done = e.deleted + e.kept;
    std::string text;
    const std::string processed =
        e.kept > 0 ? ", " + WordsNumber(done) + " processed, Keep " + WordsNumber(e.kept) : "";
    if (e.mailCount < 1 && !e.stopped) {
        text = e.account + " - You do not have any mail.";
    } else {
        // An IMAP account may move its spam to a junk folder instead.
        text = WordsFormat(e.movedToJunk ? " - Moved %ld of %ld mails to Junk"
                                         : " - Deleted %ld of %ld mails",
                           e.account, e.deleted, e.mailCount) +
               processed;
        if (e.stopped) text += ", Stopped by user";
    }
    if (e.refused > 0)
        text += ", " + WordsNumber(e.refused) + " refused by the server (" +
                ShownServerText(e.lastRefusal) + ")";
    if (e.unchecked > 0)
        text += ", " + WordsNumber(e.unchecked) +
                " could not be read to test for Keep and stayed on the server";
    if (e.inReview > 0)
        text += ", " + WordsNumber(e.inReview) + " listed as Unsure* stayed on the server for your review";
    if (e.tableGone) text += ", stopped: the keyword table was closed";
    // The wording depends on whether anything was deleted before the journal failed. The journal's
    // error is cut to 300 characters.
    if (!e.journalFault.empty())
        text += (e.deleted == 0 ? ", nothing deleted: " : ", no more deleted: ") +
                std::string("the deletion journal could not be written (") +
                ShownServerText(e.journalFault, 300) + ")";
    return text;
}

void CWindowWords::DirectDeletionEnded(const SDirectDeletionEnd& end) {
    SetAccountStatus(DirectDeletionText(end));
}

// Three cases, tested in order. First, the commit went out and the mail may be gone. Second, the
// commit was refused, with removedAnyway from a later look at the mailbox: for example,
// removedAnyway 2 of deleted 5 reads "2 of 5 mails had gone all the same". Third, nothing was
// committed.
std::string CWindowWords::DirectDeletionBrokenText(const SDirectDeletionBroken& e) {
    const std::string shown = ShownServerText(e.words, 200);
    if (e.mayHaveDeleted) {
        // The commit went out and its answer never came whole (or was a
        // refusal): the server may have deleted what it accepted.
        return e.account + " - " + WordsNumber(e.deleted) + (e.deleted == 1 ? " mail" : " mails") +
               " may have been deleted: " +
               (e.quitRefusal.empty()
                    ? "the connection ended before the server answered " + CommitText(e.commit) + " (" +
                          shown + ")"
                    : "the server refused " + CommitText(e.commit) + " (" + e.quitRefusal + ")") +
               ". The deletion journal keeps them as pending until the account's next check.";
    }
    if (!e.quitRefusal.empty()) {
        // The server refused the removal itself, and the mailbox looked
        // afterwards: what it had removed before it refused is named.
        if (e.removedAnyway > 0)
            return e.account + " - the server refused " + CommitText(e.commit) + " (" + e.quitRefusal + "); " +
                   WordsNumber(e.removedAnyway) + " of " + WordsNumber(e.deleted) +
                   (e.deleted == 1 ? " mail" : " mails") + " had gone all the same, the others are still there";
        return e.account + " - Nothing deleted, the server refused " + CommitText(e.commit) + " (" +
               e.quitRefusal + ")";
    }
    // Nothing was committed, whatever had been asked for.
    return e.account + " - Nothing deleted, the connection ended before the server confirmed (" +
           shown + ")";
}

// The cell shows the commit's refusal when there is one, else the connection's words, either one
// cut to 200 characters.
void CWindowWords::DirectDeletionBroken(const SDirectDeletionBroken& end) {
    const std::string why =
        end.quitRefusal.empty() ? end.words : CommitText(end.commit) + " refused: " + end.quitRefusal;
    SetInfo(end.row, "Error - " + ShownServerText(why, 200));
    SetAccountStatus(DirectDeletionBrokenText(end));
}

// The short line, without what would be retrieved. For example, would 4 of mailCount 10 with
// spared 1 gives "Work - Dry run: 4 of 10 mails would be deleted, 1 spared. Nothing was deleted.".
std::string CWindowWords::DirectDryRunStatusText(const SDirectDryRunEnd& e) {
    std::string text = e.account + " - Dry run: " + WordsNumber(e.would) + " of " + WordsNumber(e.mailCount) +
                       " mails would be deleted";
    if (e.spared > 0) text += ", " + WordsNumber(e.spared) + " spared";
    if (e.stopped) text += ", Stopped by user";
    text += ". Nothing was deleted.";
    return text;
}

// The short line followed by the retrieval cost, in a dry run's words, when the end carries one.
std::string CWindowWords::DirectDryRunText(const SDirectDryRunEnd& e) {
    std::string text = DirectDryRunStatusText(e);
    if (e.withCost) text += " " + RetrievalCostText(e.cost, true);
    return text;
}

void CWindowWords::DirectDryRunEnded(const SDirectDryRunEnd& end) {
    const std::string text = DirectDryRunText(end);
    // The status line says what would go; what would be retrieved first is
    // in the list below it.
    SetAccountStatus(DirectDryRunStatusText(end));
    // Simulate in the window: the list of what would go is the answer.
    if (end.report)
        work_.Ui().MessageBox(DryRunReportText(text, *end.report), EButtons::Ok, EIcon::Information);
}

// Entries are grouped by account, with the accounts in the order first met, which the map alone
// would sort by name. Each account's entries keep their order. The pointers point into `entries`
// and are used only within the call. A missing uid shows as "-", and a kept entry adds its reason.
std::string CWindowWords::DryRunReportText(const std::string& summary,
                                           const std::vector<SDryRunEntry>& entries) {
    std::string text = summary;
    std::map<std::string, std::vector<const SDryRunEntry*>> byAccount;
    std::vector<std::string> order;
    for (const SDryRunEntry& e : entries) {
        if (!byAccount.count(e.account)) order.push_back(e.account);
        byAccount[e.account].push_back(&e);
    }
    for (const std::string& account : order) {
        text += "\r\n\r\n" + account + ":";
        for (const SDryRunEntry* e : byAccount[account]) {
            text += "\r\n  " + std::string(e->wouldDelete ? "delete " : "keep   ") +
                    (e->uid.empty() ? "-" : e->uid) + "  " + e->from + "  " + e->subject;
            if (!e->wouldDelete) text += "  (" + LeftReasonText(e->why) + ")";
        }
    }
    return text;
}

// --- Delete! ----------------------------------------------------------------------------

std::string CWindowWords::NothingMarkedStatusText() { return "No new messages selected for deletion!"; }

// A refused start says only that the work is busy.
void CWindowWords::RefusedBusy() { SetAccountStatus(kBusyText); }

// The flag is not used. Both the line and a message box say that nothing is marked.
void CWindowWords::NothingMarked(bool) {
    SetAccountStatus(NothingMarkedStatusText());
    // A click on the first column only selects a message; the marks are set
    // as the Header window's Status cells are.
    work_.Ui().MessageBox(kNothingMarkedBox);
}

namespace {

// "x" becomes "x.", "x." stays as it is, and "" becomes ".".
std::string WithFullStop(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text : text + ".";
}

// The result line of a run, chosen by its two counts.
std::string MarkedTotalText(int messages, int accounts) {
    // Counts of 1 or less take the singular, so 5 mails on 2 accounts read "Total 5 mails from 2
    // accounts deleted.", and 0 mails read "Total 0 mail from 0 account deleted.".
    const char* format = messages <= 1
                             ? (accounts <= 1 ? "Total %d mail from %d account deleted."
                                              : "Total %d mail from %d accounts deleted.")
                             : (accounts <= 1 ? "Total %d mails from %d account deleted."
                                              : "Total %d mails from %d accounts deleted.");
    char text[128];
    std::snprintf(text, sizeof text, format, messages, accounts);
    return text;
}

// How a failed log-in stands in a reason: the status line it wrote, else
// its Info cell.
std::string LogInFailureInReason(const SLogInFailure& f) {
    // Uses the status line's form when that is not empty, else the cell's form.
    const std::string status = CWindowWords::LogInFailureStatusText(f);
    return status.empty() ? CWindowWords::LogInFailureInfoText(f) : status;
}

}  // namespace

// None gives "". CellsIncomplete uses the ControlBytes status text when the log-in was NotValid
// and has one. LogInFailed with no recorded failure gives the bare "could not log in".
std::string CWindowWords::LeftReasonText(const SLeftReason& r) {
    switch (r.kind) {
    case ELeftReason::None: break;
    case ELeftReason::NotReached: return "not reached: stopped by user";
    case ELeftReason::NoUniqueId: return "no unique id, so it cannot be found on the server";
    case ELeftReason::AccountNotListed: return "its account is not in the Account window";
    case ELeftReason::AccountFailed: return "the account failed";
    case ELeftReason::GoneElsewhere: return "no longer on the server (deleted elsewhere)";
    case ELeftReason::NotCheckedHere: return PlaceRefusalText(r.place);
    case ELeftReason::HeaderRefused:
        return "the server would not show its header to confirm it is the marked message (" +
               ShownServerText(r.words) + ")";
    case ELeftReason::IdReused:
        return std::string("another message has its id on the server now (") +
               (r.byMessageId ? "its Message-ID differs" : "its From, Date and Subject differ") +
               ")";
    case ELeftReason::NotHandedOver:
        return "the server would not hand it over whole, so no copy could be kept (" +
               ShownServerText(r.words) + ")";
    case ELeftReason::KeepKeyword: return "Keep: " + r.words;
    case ELeftReason::Unreadable: return "could not be read to test for Keep";
    case ELeftReason::InReview: return "Unsure*: listed for your review";
    case ELeftReason::NotListed: return "not in the Account window";
    case ELeftReason::CellsIncomplete: {
        const std::string status = r.logIn.kind == EMailFailure::NotValid
                                       ? LogInFailureStatusText(r.logIn)
                                       : std::string();
        return status.empty() ? "the account's cells are incomplete" : status;
    }
    case ELeftReason::LogInFailed:
        if (r.logIn.kind == EMailFailure::None) return "could not log in";
        return "could not log in (" + LogInFailureInReason(r.logIn) + ")";
    case ELeftReason::NoIdListing:
        return "the server gave no UIDL listing, so no message can be found by its id";
    case ELeftReason::MalformedListing: return "the server's UIDL listing is malformed: " + r.words;
    case ELeftReason::CopyLost:
        return "the connection ended while the messages were copied before deleting (" + r.words +
               ")";
    case ELeftReason::JournalFailed:
        return "the deletion journal could not be written, so no message was deleted (" + r.words +
               ")";
    case ELeftReason::CannotRemove:
        return r.words;
    case ELeftReason::CommitRefused:
        return "the server refused " + CommitText(r.commit) + " (" + ShownServerText(r.words) + ")";
    case ELeftReason::CommitUnanswered:
        return "the connection ended before the server answered " + CommitText(r.commit) + " (" + r.words +
               ")";
    case ELeftReason::Broken:
        return "the connection ended before the server confirmed (" + r.words + ")";
    }
    return std::string();
}

// None gives "". Each refusal ends by telling the user to check the account again.
std::string CWindowWords::PlaceRefusalText(const SPlaceRefusal& p) {
    switch (p.kind) {
    case EPlaceRefusal::None: break;
    case EPlaceRefusal::FolderNotChecked:
        return "the folder " + p.folder +
               " was not checked by this program, so its UIDs cannot be trusted; check the "
               "account again";
    case EPlaceRefusal::OtherFolder:
        return "it was checked in the folder " + p.checkedIn + ", not in " + p.folder +
               ", so its UID names no mail here; check the account again";
    case EPlaceRefusal::UidValidityChanged:
        return "the folder " + p.folder +
               "'s UIDVALIDITY changed since the check, so its UIDs may name other mails; "
               "check the account again";
    }
    return std::string();
}

// An uncertain outcome prefixes the row count and adds that the journal keeps the rows pending.
std::string CWindowWords::LeftAccountText(const SLeftAccount& l) {
    const std::string reason = LeftReasonText(l.why);
    if (!l.uncertain) return reason;
    return WordsNumber(l.rows) + " marked may have been deleted: " + reason +
           "; the deletion journal keeps them as pending until the account's next check";
}

// A set Info text wins. With no Info text and no reason, the empty Info text is returned.
// Otherwise the outcome is copied into an SLeftAccount so that it reads as LeftAccountText words.
std::string CWindowWords::DeletionAccountText(const SAccountOutcome& a) {
    if (!a.info.empty() || a.leftWhy.kind == ELeftReason::None) return a.info;
    SLeftAccount left;
    left.account = a.account;
    left.why = a.leftWhy;
    left.rows = static_cast<int>(a.left);
    left.uncertain = a.leftUncertain;
    return LeftAccountText(left);
}

// Example: would 5, wouldMove 2, wouldAccounts 2 and kept 1 give "Dry run: 5 mails on 2 accounts
// would be moved to Junk or deleted (2 moved), 1 marked mail left on the server. Nothing was moved
// or deleted.".
std::string CWindowWords::MarkedDryRunStatusText(const SMarkedDeletionEnd& e) {
    // What would go, said as it would go: an account that moves its spam to
    // Junk deletes nothing.
    const bool allMoved = e.wouldMove > 0 && e.wouldMove == e.would;
    const bool someMoved = e.wouldMove > 0 && !allMoved;
    std::string text = "Dry run: " + WordsNumber(e.would) + (e.would == 1 ? " mail" : " mails") + " on " +
                       WordsNumber(e.wouldAccounts) + (e.wouldAccounts == 1 ? " account" : " accounts") +
                       (allMoved    ? " would be moved to Junk"
                        : someMoved ? " would be moved to Junk or deleted (" + WordsNumber(e.wouldMove) + " moved)"
                                    : " would be deleted") +
                       ", ";
    // What stays is the marked mail left, not the mailbox.
    text += e.kept == 0 ? std::string("no marked mail left on the server.")
                        : WordsNumber(e.kept) + (e.kept == 1 ? " marked mail" : " marked mails") +
                              " left on the server.";
    text += allMoved ? " Nothing was moved." : someMoved ? " Nothing was moved or deleted." : " Nothing was deleted.";
    if (e.notReached > 0) text += " Stopped by user.";
    return text;
}

// A dry run gets its short line plus the cost. A real run starts from MarkedTotalText and appends,
// in order, what was moved, refused, lacked an id, or had been found deleted earlier. Next come
// the mails that were not the marked ones, the mails gone elsewhere, each account that was left,
// and Stop. notTheMarked is read only when a caller has pointed it at a list.
std::string CWindowWords::MarkedDeletionText(const SMarkedDeletionEnd& e) {
    if (e.dryRun) {
        std::string text = MarkedDryRunStatusText(e);
        if (e.withCost) text += " " + RetrievalCostText(e.cost, true);
        return text;
    }
    std::string text = MarkedTotalText(e.deleted, e.accountsUsed);
    // When every deleted mail was moved, the last 8 characters ("deleted.") are replaced, giving
    // for example "Total 3 mails from 1 account moved to Junk.". This relies on MarkedTotalText
    // always ending with that word.
    if (e.moved > 0 && e.moved == e.deleted)
        text.replace(text.size() - std::string("deleted.").size(), std::string::npos,
                     "moved to Junk.");
    else if (e.moved > 0)
        text += " " + WordsNumber(e.moved) + " of them moved to Junk, not deleted.";
    if (e.refused > 0)
        text += " " + WordsNumber(e.refused) + " refused by the server (" +
                ShownServerText(e.lastRefusal) + "), left marked.";
    if (e.withoutId > 0) text += " " + WordsNumber(e.withoutId) + " without a unique id, left marked.";
    if (e.foundDeletedEarlier > 0)
        text += " " + WordsNumber(e.foundDeletedEarlier) +
                (e.foundDeletedEarlier == 1 ? " was" : " were") +
                " found deleted by an earlier run whose end the server never confirmed, now "
                "marked deleted.";
    if (e.notTheMarked)
        for (const SDryRunEntry& n : *e.notTheMarked)
            text += " Not deleted: " + ShownServerText(n.uid) + " (" + ShownServerText(n.subject) +
                    ") on " + n.account + ", " + LeftReasonText(n.why) + "; left marked.";
    if (e.goneElsewhere > 0)
        text += " " + WordsNumber(e.goneElsewhere) + (e.goneElsewhere == 1 ? " was" : " were") +
                " no longer on the server (deleted elsewhere), not counted, left marked.";
    // Accounts with no rows left are skipped. `found` chooses "on" or "for" in the wording.
    for (const SLeftAccount& l : e.left) {
        if (l.rows < 1) continue;
        const std::string reason = LeftReasonText(l.why);
        if (l.uncertain) {
            text += " " + WordsNumber(l.rows) + " marked on " + l.account +
                    " may have been deleted: " + WithFullStop(reason) +
                    " They stay marked; the deletion journal keeps them as pending until the "
                    "account's next check.";
            continue;
        }
        text += std::string(l.found ? " Nothing deleted on " : " Nothing deleted for ") + l.account +
                " (" + WordsNumber(l.rows) + " marked): " + WithFullStop(reason);
    }
    if (e.notReached > 0)
        text += " Stopped by user, " + WordsNumber(e.notReached) + " marked left as they were.";
    return text;
}

// Only faults that no earlier event has reported write anything. A journal failure is cut to 300
// characters and the others to 200. A refused commit goes only into the row's cell.
void CWindowWords::MarkedAccountFault(const SMarkedAccountFault& f) {
    const SLeftReason& r = f.why;
    switch (r.kind) {
    case ELeftReason::NoIdListing:
    case ELeftReason::MalformedListing:
    case ELeftReason::CannotRemove:
    case ELeftReason::JournalFailed: {
        // Nothing was asked of the server: the reason stands in the row and
        // on the line.
        const std::string shown =
            ShownServerText(LeftReasonText(r), r.kind == ELeftReason::JournalFailed ? 300 : 200);
        SetInfo(f.row, "Error - " + shown);
        SetAccountStatus("Error: " + f.account + " - " + shown);
        return;
    }
    case ELeftReason::Broken:
    case ELeftReason::CommitUnanswered:
        SetInfo(f.row, "Error - " + r.words);
        SetAccountStatus(ErrorStatusText(f.account, f.host, r.words));
        return;
    case ELeftReason::CommitRefused:
        SetInfo(f.row, "Error - " + CommitText(r.commit) + " refused: " + ShownServerText(r.words));
        return;
    default:
        // The log-in, or the mailbox, has said it already.
        return;
    }
}

// The cell gets the account's total, with "moved to Junk" or "deleted" as the run did.
void CWindowWords::MarkedAccountDone(int row, long total, bool movedToJunk) {
    SetInfo(row, "Total " + WordsNumber(total) + (movedToJunk ? " moved to Junk" : " deleted"));
    work_.Context().Changed(EModel::Accounts);
}

// Both windows' status lines get the same text. Only a real run raises the message box.
void CWindowWords::MarkedDeletionEnded(const SMarkedDeletionEnd& end) {
    // A status line says one thing: a dry run's, what would go; the list of
    // it (with what would be retrieved first) is the caller's to show.
    const std::string text = end.dryRun ? MarkedDryRunStatusText(end) : MarkedDeletionText(end);
    work_.Headers().statusLine = text;
    work_.Context().Changed(EModel::Headers);
    SetAccountStatus(text);
    // A dry run's summary heads the list of what would go, which its caller
    // shows.
    if (!end.dryRun) work_.Ui().MessageBox(text);
}

// --- the results ----------------------------------------------------------------------

std::string CWindowWords::CheckEndStatusText(const SCheckResult& result) {
    // Stop has the last word on the line.
    if (result.stopped) return kStoppedText;
    // Stop is tested before Busy, so a stopped check reads as stopped even then.
    if (result.end == ECheckEnd::Busy) return kBusyText;
    return CheckStatusText(result.summary);
}

// Busy and nothing-marked are answered before the end's counts. The copy points notTheMarked at
// the result's own list, which lives only as long as `result`, and is used within this call.
std::string CWindowWords::MarkedDeletionStatusText(const SMarkedDeletionResult& result) {
    if (result.busy) return kBusyText;
    if (result.nothingMarked) return NothingMarkedStatusText();
    if (result.end.dryRun) return MarkedDryRunStatusText(result.end);
    SMarkedDeletionEnd end = result.end;
    end.notTheMarked = &result.notTheMarked;
    return MarkedDeletionText(end);
}

// NotLoggedIn can give "" for the failures whose status text is empty, such as a host not found.
std::string CWindowWords::DirectDeletionStatusText(const SDirectDeletionResult& result) {
    switch (result.ending) {
    case EDirectDeletionEnding::Busy: return kBusyText;
    case EDirectDeletionEnding::NotLoggedIn: return LogInFailureStatusText(result.account.logInFailure);
    case EDirectDeletionEnding::Ended: return DirectDeletionText(result.end);
    case EDirectDeletionEnding::Broken: return DirectDeletionBrokenText(result.broken);
    case EDirectDeletionEnding::DryRun: return DirectDryRunStatusText(result.dryRunEnd);
    }
    return std::string();
}

// Example: count 1, not moved, on Work, reads "The deletion journal could not record 1 mail
// deleted on Work.", then the error, then "The server has deleted them all the same.".
std::string CWindowWords::JournalNotRecordedText(const SJournalNotRecorded& j) {
    std::string text = "The deletion journal could not record " + WordsNumber(static_cast<long long>(j.count)) +
                       (j.count == 1 ? " mail" : " mails") + (j.moved ? " moved to Junk on " : " deleted on ") +
                       j.account + ".\r\n\r\n" + j.error + "\r\n\r\nThe server has " +
                       (j.moved ? "moved" : "deleted") + " them all the same.";
    if (j.keptPending) text += " The journal keeps them as pending until the account's next check.";
    return text;
}

// Shown as a warning box only; no status line or cell changes.
void CWindowWords::JournalNotRecorded(const SJournalNotRecorded& what) {
    work_.Ui().MessageBox(JournalNotRecordedText(what), EButtons::Ok, EIcon::Warning);
}

}  // namespace quillmere::presenters

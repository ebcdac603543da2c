// Direct deletion: deletes the first n messages of one account on its server
// without listing them, sparing on request those that hold a keyword the
// user marked "Keep" in the Tarnwick's table.
//
// The conversation is strictly one command, one reply: TOP n, its whole
// reply, then (unless the message is kept) DELE n and its reply, before TOP
// n+1. A DELE reply therefore can never be read as part of a message, and a
// refused DELE is seen and not counted. Those waits do not end on Stop (an
// unread reply would be taken for the next one); Stop is looked at after each
// reply instead, so a Stop deletes what was asked for before it and nothing
// after, and the QUIT that commits it is still sent.
//
// A POP3 server removes messages only when it answers QUIT with "+": until
// then every count is provisional, and a connection that breaks first has
// deleted nothing, which is what the user is told.

#include <cstdio>
#include <string>

#include "core/app_core.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "identifier/tarnwick.h"
#include "identifier/keyword_table.h"
#include "accounts/account_columns.h"
#include "core/deletion_common.h"
#include "core/mail_client.h"

namespace {

std::string Format(const char* format, const std::string& name, long a, long b, long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return name + text;
}

}  // namespace

bool CMailClient::DeleteDirect(int row) {
    if (RefuseIfBusy()) return false;
    CBusyScope busy(*this);
    auto& accounts = app_.accounts;
    auto& headers = app_.headers;
    bool& stopFlag = app_.ctx.stopFlag;

    stopFlag = false;
    if (!ValidateAccount(row)) {
        InfoMessage("Error - please re-enter");
        app_.ui.Repaint(EPane::Headers);
        return false;
    }
    // A password typed since the last save reaches the file before the
    // server sees it.
    if (accounts.accountsChanged)
        accounts.SaveAccounts(app_.ctx.folder.WorkingPath(SWorkingFiles::kAccount));

    const std::string name = accounts.current.name;
    SetAccountStatus("Deleting emails for: " + name + " on " + accounts.current.host);
    accounts.sheet.SetCellText(row, AccountCol::Check, "deleting");
    InfoMessage("Waiting...");

    if (!LogIn(row, false)) return false;

    SetAccountStatus("Sending STAT...");
    const bool statOk = RequestStat();
    // Why the connection ended early ("" while it stands).
    std::string broken;
    auto why = [this](EWait w) {
        std::string text = Socket().LastError().empty() ? "Connection lost" : Socket().LastError();
        if (w == EWait::TimedOut)
            text += " in " + std::to_string(Socket().Timeout().count() / 1000) + " seconds";
        return text;
    };
    if (!statOk && LastWait() != EWait::Ok && LastWait() != EWait::Stopped) broken = why(LastWait());
    if (!statOk) mailCount = 0;

    long deleteCount = 0;
    bool keepMatching = true;
    long deleted = 0;    // DELE answered "+": gone once QUIT is answered "+"
    long kept = 0;
    long refused = 0;    // DELE answered "-"
    long unchecked = 0;  // TOP refused while keeping: it could not be tested
    std::string lastRefusal;
    bool tableGone = false;

    bool run = false;
    if (broken.empty() && statOk && mailCount >= 1) {
        deleteCount = mailCount;
        run = app_.ui.DirectDeleteDialog(mailCount, deleteCount, keepMatching) &&
              deleteCount >= 1 && deleteCount <= mailCount;
    }
    if (run && keepMatching) {
        CTarnwick& twk = app_.EnsureTarnwick();
        // The Help Wizard's introduction would stop a deletion halfway with a
        // modal box; this show does not ask for it.
        twk.visible = true;
        twk.introTimerPending = false;
        app_.ui.TarnwickStateChanged();
        twk.SetStatus("Direct Deletion..");
        if (!twk.sortedFlag) {
            // Descending SCORE brings the "Keep" rows (score text "*...")
            // to the top, where the Keep test looks for them.
            const int n = twk.keywords.LastUsedRow();
            if (n > 1) twk.keywords.Sort(1, 1, n, CSheet::kMaxCols, -KeywordCol::Score);
            twk.sortedFlag = true;
        }
    }

    if (run) {
        headers.statusLine = name + ": Direct Deletion, no preview";
        app_.ui.Repaint(EPane::Headers);
        SetAccountStatus(Format(" - %ld of %ld mails to be deleted. Click Stop to abort.", name,
                                deleteCount, mailCount));
        const int lines = app_.ctx.topLineCount < 0 ? 0 : app_.ctx.topLineCount;
        CStopIgnored ignoreStop(Socket(), &stopFlag);
        for (long n = 1; n <= deleteCount && !stopFlag; ++n) {
            std::string text;
            if (!RetrieveTop(n, lines, text)) {
                // Reported and closed by the wait.
                broken = why(LastWait());
                break;
            }
            // Stop pressed while the reply came: this message is neither
            // tested nor deleted.
            if (stopFlag) break;
            if (keepMatching) {
                CTarnwick* twk = app_.Tarnwick();
                if (!twk) {
                    // The keyword table went away under the run: without it
                    // nothing can be spared, so nothing more is deleted.
                    tableGone = true;
                    break;
                }
                twk->progress = static_cast<int>(100 * n / deleteCount);
                app_.ui.Repaint(EPane::Tarnwick);
                if (TopRefused()) {
                    ++unchecked;
                    continue;
                }
                if (twk->FindKeepRule(text)) {
                    ++kept;
                    continue;
                }
            }
            SetAccountStatus(Format(": Deleting %ld of %ld mails", name, n, mailCount));
            SReply reply;
            EWait w = EWait::Closed;
            if (Socket().Send("DELE " + std::to_string(n) + "\n")) w = Socket().WaitStatus(reply);
            if (w != EWait::Ok) {
                Socket().Close();
                broken = why(w);
                break;
            }
            if (reply.IsErr()) {
                ++refused;
                lastRefusal = reply.line;
            } else {
                ++deleted;
            }
        }
    }

    // QUIT commits the deletions; only its "+" makes them final.
    if (broken.empty() && Socket().IsOpen()) {
        CStopIgnored ignoreStop(Socket(), &stopFlag);
        SReply reply;
        EWait w = EWait::Closed;
        if (Socket().Send("QUIT\n")) w = Socket().WaitStatus(reply);
        if (w != EWait::Ok) {
            broken = why(w);
        } else if (!reply.IsOk()) {
            broken = "QUIT refused: " + ShownServerText(reply.line);
        }
    } else if (broken.empty()) {
        broken = "Connection lost";
    }
    Socket().Close();
    if (CTarnwick* twk = app_.Tarnwick()) {
        twk->visible = false;
        app_.ui.TarnwickStateChanged();
    }
    accounts.sheet.SetCellText(row, AccountCol::Check, "deleted");
    app_.ui.Repaint(EPane::Accounts);

    if (!broken.empty()) {
        // Nothing was committed, whatever had been asked for.
        accounts.sheet.SetCellText(row, AccountCol::Info, "Error - " + ShownServerText(broken, 200));
        SetAccountStatus(name + " - Nothing deleted, the connection ended before the server "
                                "confirmed (" + ShownServerText(broken, 200) + ")");
        return false;
    }

    // What was gone through: deleted and kept alike, as the totals have
    // always been given; refused and untested messages are not among them.
    const long done = deleted + kept;
    std::string text;
    if (stopFlag) {
        text = kept > 0 ? Format(" - Deleted %ld of %ld mails, Keep %ld, Stopped by user", name,
                                 done, mailCount, kept)
                        : Format(" - Deleted %ld of %ld mails, Stopped by user", name, done,
                                 mailCount);
    } else if (mailCount < 1) {
        text = name + " - You do not have any mail.";
    } else if (kept > 0) {
        text = Format(" - Deleted %ld of %ld mails, Keep %ld", name, done, mailCount, kept);
    } else {
        text = Format(" - Deleted %ld of %ld mails", name, done, mailCount);
    }
    if (refused > 0)
        text += ", " + std::to_string(refused) + " refused by the server (" + ShownServerText(lastRefusal) +
                ")";
    if (unchecked > 0)
        text += ", " + std::to_string(unchecked) +
                " could not be read to test for Keep and stayed on the server";
    if (tableGone) text += ", stopped: the keyword table was closed";
    SetAccountStatus(text);
    return !stopFlag && !tableGone;
}

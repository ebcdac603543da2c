// The run of a direct deletion (what it promises: direct_deletion.h).

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/direct_deletion.h"

#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "core/app_core.h"
#include "core/deletion_record.h"
#include "core/delete_question.h"
#include "core/direct_delete_count.h"
#include "core/mail_client.h"
#include "core/review_text.h"
#include "core/shown_server_text.h"
#include "pop3/command_queue.h"
#include "identifier/keyword_table.h"
#include "identifier/tarnwick.h"
#include "messages/header_parser.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

std::string Format(const char* format, const std::string& name, long a, long b, long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return name + text;
}

// What the journal and a dry run say of message `n` from its stored text.
SJournalEntry EntryOf(const std::string& account, const SUidListing& uids, long n,
                      const std::string& text) {
    SJournalEntry e;
    e.account = account;
    e.uid = uids.IdOf(n);
    const SParsedHeader h = ParseStoredText(text, std::string());
    e.from = h.from.value_or("");
    e.subject = h.subject.value_or("");
    e.date = h.date.value_or("");
    e.storedText = text;
    return e;
}

}  // namespace

SDirectDeletionResult CDirectDeletion::Run(int row,
                                           std::optional<SDirectDeletionRequest> request) {
    SDirectDeletionResult result;
    // A dry run asked for beforehand (the CLI), or chosen in the dialog
    // with Simulate once the mail count is known.
    bool dryRun = request && request->dryRun;
    bool simulatedInDialog = false;
    result.simulated = dryRun;
    CAppCore& app = mail_.App();
    CPopSession& session = mail_.Session();
    auto& accounts = app.accounts;
    result.account.row = row;
    auto finish = [&](bool ok) {
        result.ok = ok;
        result.account.failed = !ok;
        result.account.info = mail_.LastInfo(row);
        result.accountStatus = accounts.statusLine;
        return result;
    };
    if (mail_.RefuseIfBusy()) return finish(false);
    CMailClient::CBusyScope busy(mail_);
    auto& headers = app.headers;
    bool& stopFlag = app.ctx.stopFlag;
    if (row >= 1 && row <= AccountCol::kCapacity)
        result.account.nameCell = accounts.sheet.CellText(row, AccountCol::Name);

    stopFlag = false;
    if (!mail_.ReadyAccount(row)) return finish(false);

    const std::string name = accounts.current.name;
    result.account.account = name;
    // A dry run leaves the row's check mark as it found it.
    const std::string checkCell = accounts.sheet.CellText(row, AccountCol::Check);
    mail_.SetAccountStatus("Deleting emails for: " + name + " on " + accounts.current.host);
    accounts.sheet.SetCellText(row, AccountCol::Check, "deleting");
    mail_.InfoMessage("Waiting...");

    // The UIDL listing names each deleted message in the journal (a server
    // without one leaves the ids empty; the deletion does not need them).
    if (!mail_.LogIn(row, true)) {
        if (dryRun) accounts.sheet.SetCellText(row, AccountCol::Check, checkCell);
        return finish(false);
    }
    const SUidListing noIds;
    const SUidListing& uids = mail_.LastUidl().Ok() ? mail_.LastUidl().listing : noIds;
    if (!dryRun && mail_.LastUidl().Ok() && uids.Valid()) {
        // The listing, read before anything is asked, settles what an
        // earlier deletion of this account left pending.
        SJournalSettled settled;
        std::string why;
        SettlePendingDeletions(app, name, [&](const std::string& id) { return uids.NumberOf(id) != 0; },
                               settled, why);
    }

    mail_.SetAccountStatus("Sending STAT...");
    long mailCount = 0;
    const SStatReply stat = mail_.RequestStat(mailCount);
    const bool statOk = stat.parsed;
    // Why the connection ended early ("" while it stands).
    std::string broken;
    if (!stat.Answered() && stat.wait != EWait::Stopped) broken = mail_.FailureText();
    if (!statOk) mailCount = 0;
    result.mailCount = mailCount;

    long deleteCount = 0;
    bool keepMatching = true;
    long deleted = 0;    // DELE answered "+": gone once QUIT is answered "+"
    long kept = 0;
    long refused = 0;    // DELE answered "-"
    long unchecked = 0;  // TOP refused while keeping: it could not be tested
    std::string lastRefusal;
    bool tableGone = false;
    // What the journal gets: each message read, and those whose DELE was
    // answered "+", in order.
    std::map<long, SJournalEntry> readMessages;
    // Each message's pending journal entry, written before its DELE is
    // sent, and the messages whose DELE was answered "+".
    std::map<long, std::int64_t> journalIdOf;
    std::set<long> accepted;
    std::string journalFault;   // a pending entry could not be written: no more DELE
    long would = 0;   // a dry run: messages a deletion would have asked for
    auto reasoning = [&] {
        return "Direct deletion of the first " + std::to_string(deleteCount) + " of " +
               std::to_string(mailCount) + " mails" +
               (keepMatching ? ", no Keep keyword found" : ", without the Keep test");
    };

    bool run = false;
    if (broken.empty() && statOk && mailCount >= 1) {
        deleteCount = mailCount;
        if (request) {
            // Decided beforehand: the count is checked as the dialog checks it.
            deleteCount = request->count;
            keepMatching = request->keepMatching;
            result.countRefused = deleteCount < 1 || deleteCount > mailCount;
            if (result.countRefused)
                app.ui.MessageBox(kDirectDeleteCountMessage, EButtons::Ok, EIcon::Warning);
            run = !result.countRefused;
        } else {
            const EDeleteChoice choice = app.ui.AskDirectDelete(mailCount, deleteCount, keepMatching);
            run = choice != EDeleteChoice::Cancel && deleteCount >= 1 && deleteCount <= mailCount;
            if (run && choice == EDeleteChoice::Simulate) {
                dryRun = true;
                simulatedInDialog = true;
                result.simulated = true;
            }
        }
    }
    if (run && keepMatching) {
        CTarnwick& twk = app.EnsureTarnwick();
        // The Help Wizard's introduction would stop a deletion halfway with a
        // modal box; this show does not ask for it.
        twk.visible = true;
        twk.introTimerPending = false;
        app.ui.TarnwickStateChanged();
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
        app.ui.Repaint(EPane::Headers);
        mail_.SetAccountStatus(Format(" - %ld of %ld mails to be deleted. Click Stop to abort.",
                                      name, deleteCount, mailCount));
        const int lines = app.ctx.topLineCount < 0 ? 0 : app.ctx.topLineCount;
        CStopIgnored ignoreStop(session);
        // With PIPELINING the TOP commands go ahead of their replies, within
        // the window, each counted as a whole stored text; without the Keep
        // test a message's DELE goes with its TOP, since no reply decides
        // it. With the Keep test a DELE goes only once its message's TOP
        // reply has been tested. Replies are read in the order the commands
        // went, and every one asked for is read, also after a Stop.
        CCommandQueue queue(session, mail_.Window(), CMailClient::kStoredTextCap);
        const long long topBytes = static_cast<long long>(CMailClient::kStoredTextCap);
        long next = 1;              // the next message to ask for
        bool sending = true;
        // Without the Keep test no reply decides a message's DELE: it goes
        // with its TOP.
        const bool deleWithTop = !keepMatching && queue.Window().commands > 1 && !dryRun;
        // A dry run's line for message n: deleted, or spared and why.
        auto plan = [&](long n, bool wouldDelete, const std::string& why) {
            const SJournalEntry& e = readMessages[n];
            SDryRunEntry d;
            d.account = name;
            d.number = n;
            d.uid = uids.IdOf(n);
            const SReviewHeader shown = ReviewHeaderOf(e.storedText, e.from, e.subject);
            d.from = shown.from;
            d.subject = shown.subject;
            d.wouldDelete = wouldDelete;
            d.why = why;
            result.dryRun.push_back(std::move(d));
        };
        // Writes the pending entries of messages about to be asked for,
        // in one transaction. False when that failed: then nothing more is
        // asked of the server.
        auto journalAhead = [&](const std::vector<long>& numbers) {
            std::vector<SJournalEntry> entries;
            for (long n : numbers) {
                const auto read = readMessages.find(n);
                SJournalEntry e = read != readMessages.end() ? read->second
                                                             : EntryOf(name, uids, n, std::string());
                e.status = "Direct";
                e.reasoning = reasoning();
                entries.push_back(std::move(e));
            }
            std::vector<std::int64_t> ids;
            if (!RecordPendingDeletions(app, entries, ids, journalFault)) {
                if (journalFault.empty()) journalFault = "the deletion journal could not be written";
                sending = false;
                return false;
            }
            for (std::size_t k = 0; k < ids.size(); ++k) journalIdOf[numbers[k]] = ids[k];
            return true;
        };
        auto sendDele = [&](long n) {
            if (dryRun) {
                ++would;
                plan(n, true, std::string());
                return;
            }
            if (!journalIdOf.count(n) && !journalAhead({n})) return;
            mail_.SetAccountStatus(Format(": Deleting %ld of %ld mails", name, n, mailCount));
            queue.Send(SQueuedCommand::Dele(n));
        };
        auto spare = [&](long n, const std::string& why) {
            if (dryRun) plan(n, false, why);
        };
        const auto fill = [&](CCommandQueue& q) {
            if (stopFlag || tableGone) sending = false;
            // Stop is looked at before each command: a Stop while the
            // window fills leaves the rest unasked. Without the Keep test a
            // message's DELE goes with its TOP, so the entries of the
            // messages this fill asks for are journalled before any of it
            // is sent (commands are queued, not written, until a read).
            long fillEnd = next;
            if (sending && !stopFlag && next <= deleteCount)
                fillEnd = next + static_cast<long>(q.Room(
                                     static_cast<std::size_t>(deleteCount - next + 1), topBytes,
                                     deleWithTop ? 2 : 1));
            if (deleWithTop && fillEnd > next) {
                std::vector<long> numbers;
                for (long n = next; n < fillEnd; ++n) numbers.push_back(n);
                if (!journalAhead(numbers)) fillEnd = next;
            }
            // Stop is still looked at before each command; the entries of
            // messages left unasked are dropped at the end.
            for (; next < fillEnd && !stopFlag; ++next) {
                q.Send(SQueuedCommand::Top(next, lines, topBytes));
                if (deleWithTop) sendDele(next);
            }
            return true;
        };
        const auto take = [&](const SQueuedReply& got) {
            const long n = got.command.number;
            if (got.command.verb == SQueuedCommand::EVerb::Dele) {
                const SReply& reply = got.reply.status;
                if (reply.IsErr()) {
                    ++refused;
                    lastRefusal = reply.line;
                } else {
                    ++deleted;
                    accepted.insert(n);
                }
                return true;
            }
            std::string text;
            bool topRefused = false;
            mail_.TopText(got.reply, text, topRefused);
            {
                SJournalEntry e = EntryOf(name, uids, n, text);
                e.status = "Direct";
                e.reasoning = reasoning();
                // Journalled before its text came (its DELE went with its
                // TOP): the entry gets the text now. Should that fail, the
                // entry still names the message by its id.
                if (const auto id = journalIdOf.find(n); id != journalIdOf.end())
                    if (CDeletionJournal* journal = app.Journal()) journal->FillPending(id->second, e);
                readMessages[n] = std::move(e);
            }
            // Stop pressed while the reply came (or before): this message is
            // neither tested nor deleted, unless its DELE went with it.
            if (stopFlag || !sending) return true;
            if (keepMatching) {
                CTarnwick* twk = app.Tarnwick();
                if (!twk) {
                    // The keyword table went away under the run: without it
                    // nothing can be spared, so nothing more is deleted.
                    tableGone = true;
                    return true;
                }
                twk->progress = static_cast<int>(100 * n / deleteCount);
                app.ui.Repaint(EPane::Tarnwick);
                if (topRefused) {
                    ++unchecked;
                    spare(n, "could not be read to test for Keep");
                    return true;
                }
                if (const auto keep = twk->FindKeepRule(text)) {
                    ++kept;
                    spare(n, "Keep: " + *keep);
                    return true;
                }
                sendDele(n);
            } else if (!deleWithTop) {
                sendDele(n);
            }
            return true;
        };
        if (queue.Run(fill, take) == CCommandQueue::EEnd::NoReply) {
            const SQueuedReply& lost = queue.FailedReply();
            if (lost.command.verb == SQueuedCommand::EVerb::Top) {
                // TopText reports the failure and closes the connection.
                std::string text;
                bool topRefused = false;
                mail_.TopText(lost.reply, text, topRefused);
            } else {
                session.Close();
            }
            broken = mail_.FailureText();
        }
    }

    // QUIT commits the deletions; only its "+" makes them final.
    bool quitAsked = false;
    std::string quitRefusal;   // the server's "-" to QUIT
    if (broken.empty() && session.IsOpen()) {
        CStopIgnored ignoreStop(session);
        quitAsked = true;
        const SPopReply quit = session.Quit();
        if (!quit.Answered()) {
            broken = mail_.FailureText();
        } else if (!quit.status.IsOk()) {
            broken = "QUIT refused: " + ShownServerText(quit.status.line);
            quitRefusal = ShownServerText(quit.status.line);
        }
    } else if (broken.empty()) {
        broken = "Connection lost";
    }
    session.Close();
    if (CTarnwick* twk = app.Tarnwick()) {
        twk->visible = false;
        app.ui.TarnwickStateChanged();
    }
    accounts.sheet.SetCellText(row, AccountCol::Check, dryRun ? checkCell : "deleted");
    app.ui.Repaint(EPane::Accounts);

    if (dryRun && broken.empty()) {
        long spared = 0;
        for (const SDryRunEntry& d : result.dryRun) spared += d.wouldDelete ? 0 : 1;
        std::string text = name + " - Dry run: " + std::to_string(would) + " of " +
                           std::to_string(mailCount) + " mails would be deleted";
        if (spared > 0) text += ", " + std::to_string(spared) + " spared";
        if (stopFlag) text += ", Stopped by user";
        text += ". Nothing was deleted.";
        mail_.SetAccountStatus(text);
        result.stopped = stopFlag;
        // Simulate in the window: the list of what would go is the answer.
        if (simulatedInDialog)
            app.ui.MessageBox(DryRunReportText(text, result.dryRun), EButtons::Ok, EIcon::Information);
        return finish(!stopFlag && !tableGone);
    }
    // The entries of messages whose DELE was not answered "+" stand for
    // nothing deleted.
    std::vector<std::int64_t> askedIds, notAskedIds;
    for (const auto& [n, id] : journalIdOf)
        (accepted.count(n) ? askedIds : notAskedIds).push_back(id);
    DropPendingDeletions(app, notAskedIds);
    if (!journalFault.empty()) result.journalError = journalFault;
    if (broken.empty() && !dryRun) {
        // The server confirmed: these are gone, and a list that still showed
        // them would offer them for deletion again.
        std::set<std::string> goneUids;
        for (const long n : accepted)
            if (const std::string uid = uids.IdOf(n); !uid.empty() && uid != "0") goneUids.insert(uid);
        result.rowsRemoved = headers.RemoveMessages(name, goneUids);
        // The server confirmed: these are gone, whatever the journal does.
        std::string why;
        if (ConfirmPendingDeletions(app, name, askedIds, why))
            result.journalled = static_cast<int>(askedIds.size());
        else
            result.journalError = why;
    }

    if (!broken.empty() && quitAsked && !askedIds.empty()) {
        // QUIT went out and its answer never came whole (or was a refusal):
        // the server may have deleted what it accepted. The entries stay
        // pending until the account's next check reads its listing.
        mail_.SetInfo(row, "Error - " + ShownServerText(broken, 200));
        mail_.SetAccountStatus(name + " - " + std::to_string(deleted) +
                               (deleted == 1 ? " mail" : " mails") +
                               " may have been deleted: " +
                               (quitRefusal.empty()
                                    ? "the connection ended before the server answered QUIT (" +
                                          ShownServerText(broken, 200) + ")"
                                    : "the server refused QUIT (" + quitRefusal + ")") +
                               ". The deletion journal keeps them as pending until the "
                               "account's next check.");
        result.account.left = deleted;
        return finish(false);
    }
    if (!broken.empty()) {
        DropPendingDeletions(app, askedIds);
        // Nothing was committed, whatever had been asked for.
        mail_.SetInfo(row, "Error - " + ShownServerText(broken, 200));
        mail_.SetAccountStatus(name + " - Nothing deleted, the connection ended before the server "
                                      "confirmed (" + ShownServerText(broken, 200) + ")");
        result.account.left = deleted;
        return finish(false);
    }

    // What the server deleted comes first: counting the kept messages among
    // the deleted ones ("Deleted 4 of 293 mails, Keep 3" when one went)
    // reads as if every message gone through had gone. What was gone
    // through, deleted and kept alike, follows where the Keep test spared
    // some; refused and untested messages are not among them.
    const long done = deleted + kept;
    std::string text;
    const std::string processed =
        kept > 0 ? ", " + std::to_string(done) + " processed, Keep " + std::to_string(kept) : "";
    if (mailCount < 1 && !stopFlag) {
        text = name + " - You do not have any mail.";
    } else {
        text = Format(" - Deleted %ld of %ld mails", name, deleted, mailCount) + processed;
        if (stopFlag) text += ", Stopped by user";
    }
    if (refused > 0)
        text += ", " + std::to_string(refused) + " refused by the server (" + ShownServerText(lastRefusal) +
                ")";
    if (unchecked > 0)
        text += ", " + std::to_string(unchecked) +
                " could not be read to test for Keep and stayed on the server";
    if (tableGone) text += ", stopped: the keyword table was closed";
    if (!journalFault.empty())
        text += (deleted == 0 ? ", nothing deleted: " : ", no more deleted: ") +
                std::string("the deletion journal could not be written (") +
                ShownServerText(journalFault, 300) + ")";
    mail_.SetAccountStatus(text);
    result.stopped = stopFlag;
    result.account.done = deleted;
    result.account.refused = refused;
    return finish(!stopFlag && !tableGone && journalFault.empty());
}

}  // namespace quillmere::core

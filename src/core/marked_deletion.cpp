// The run of "Delete!" (what it promises: marked_deletion.h).

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/marked_deletion.h"

#include "accounts/account_columns.h"
#include "core/app_core.h"
#include "core/deletion_record.h"
#include "core/mail_client.h"
#include "core/pop_mailbox.h"
#include "core/shown_server_text.h"
#include "messages/message_identity.h"
#include "messages/message_row.h"
#include "pop3/command_queue.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

// One marked row as it stood when the run began. The run works from these
// copies and finds a row again by its message number ("nROW", unique in the
// list) only to write its result, so nothing depends on where a row sits.
struct SMarkedRow {
    long number = 0;
    std::string account;   // the "For" cell
    std::string uid;
    std::string from;
    std::string subject;
};

// A marked message of the open connection whose deletion awaits the QUIT
// (its DELE was answered "+").
struct SPending {
    long number = 0;
    std::string uid;
};

// An account whose marked messages were left on the server, and why.
struct SLeftAccount {
    std::string account;
    std::string reason;
    int rows = 0;
    bool found = true;   // false: no account row carries that name or host
    // The server was asked to QUIT and its answer never came (or was a
    // refusal): the messages may be gone, and the journal keeps them pending.
    bool uncertain = false;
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
        a.info = l.uncertain ? std::to_string(l.rows) + " marked may have been deleted: " +
                                   l.reason +
                                   "; the deletion journal keeps them as pending until the "
                                   "account's next check"
                             : l.reason;
        out.push_back(a);
    }
}

std::string WithFullStop(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text : text + ".";
}

// The result line of a run, chosen by its two counts.
std::string TotalText(int messages, int accounts) {
    const char* format = messages <= 1
                             ? (accounts <= 1 ? "Total %d mail from %d account deleted."
                                              : "Total %d mail from %d accounts deleted.")
                             : (accounts <= 1 ? "Total %d mails from %d account deleted."
                                              : "Total %d mails from %d accounts deleted.");
    char text[128];
    std::snprintf(text, sizeof text, format, messages, accounts);
    return text;
}

}  // namespace

SMarkedDeletionResult CMarkedDeletion::Run(bool dryRun) {
    SMarkedDeletionResult result;
    result.simulated = dryRun;
    CAppCore& app = mail_.App();
    if (mail_.RefuseIfBusy()) return result;
    CMailClient::CBusyScope busy(mail_);
    auto& accounts = app.accounts;
    auto& headers = app.headers;
    CSheet& rows = headers.sheet;
    CPopSession& session = mail_.Session();

    mail_.SetAccountStatus(dryRun ? "Simulating the deletion..." : "Deleting mails...");
    const int last = rows.LastUsedRow();
    int marked = 0;
    for (int r = 1; r <= last; ++r)
        if (IsSpamStatus(rows.CellText(r, MessageCol::Status))) ++marked;
    if (marked == 0) {
        mail_.SetAccountStatus("No new messages selected for deletion!");
        // A click on the first column only selects a message; the marks
        // are set as the Header window's Status cells are.
        app.ui.MessageBox(
            "No message selected for deletion. Please double-click or right-click a message's "
            "Status cell to mark it \"SPAM\".");
        result.nothingMarked = true;
        result.message = accounts.statusLine;
        return result;
    }

    // No return between here and the end of the run: the cursor is put
    // back before the result box.
    app.ui.WaitCursor(true);

    // Each account's rows next to each other, so that one connection serves
    // them all. A dry run orders its copies instead of the list, since it
    // changes no row (not even where a row stands).
    if (last > 1 && !dryRun)
        rows.Sort(1, 1, last, CSheet::kMaxCols, MessageCol::For, MessageCol::Uid);
    std::vector<SMarkedRow> work;
    for (int r = 1; r <= last; ++r) {
        if (!IsSpamStatus(rows.CellText(r, MessageCol::Status))) continue;
        // From and Subject as the window shows them: the dry run's list is
        // read against the marks the user set there (review_text.h).
        work.push_back({headers.MessageNumberOfRow(r), rows.CellText(r, MessageCol::For),
                        rows.CellText(r, MessageCol::Uid), headers.DisplayCell(r, MessageCol::From),
                        headers.DisplayCell(r, MessageCol::Subject)});
    }
    if (dryRun)
        std::stable_sort(work.begin(), work.end(), [](const SMarkedRow& a, const SMarkedRow& b) {
            return a.account != b.account ? a.account < b.account : a.uid < b.uid;
        });
    // A dry run's verdict on each of them, in the order of `work`.
    std::vector<SDryRunEntry> plan;
    for (const SMarkedRow& w : work) {
        SDryRunEntry e;
        e.account = w.account;
        e.uid = w.uid;
        e.from = w.from;
        e.subject = w.subject;
        e.why = "not reached: stopped by user";
        plan.push_back(std::move(e));
    }
    // The marked rows (by their place in `work`) that the server's message of
    // the same id turned out not to be, and why.
    std::map<std::size_t, std::string> notTheMarked;
    // Why the rows of an account are left (the first reason given for it).
    std::map<std::string, std::string> accountWhy;

    app.ctx.stopFlag = false;
    // No-account states are kept as "none" rather than as marker names, so
    // an account may be called anything.
    std::optional<std::string> connected;   // account of the open connection
    std::optional<std::string> failed;      // account whose rows are skipped
    int openRow = 0;                        // its account row
    const SUidListing* uidNumbers = nullptr;   // its checked UIDL listing
    std::vector<SPending> pending;          // its deletions awaiting QUIT
    std::set<long> requested;               // message numbers it was sent DELE for
    // Its DELE commands.
    std::optional<CCommandQueue> queue;
    std::vector<SPending> deleRows;         // the row of each DELE sent (the command's tag)
    // Rows naming a message already asked for, whose answer has not come:
    // they go without a command of their own and share that answer.
    std::multimap<long, SPending> sameMessage;
    std::map<long, bool> accepted;          // message number -> its DELE answered "+"

    int deleted = 0;
    int accountsUsed = 0;
    int refused = 0;
    std::string lastRefusal;
    int withoutId = 0;
    std::vector<SLeftAccount> left;
    std::map<int, int> deletedPerRow;       // account row -> messages deleted there

    auto leave = [&](const std::string& account, const std::string& reason, int count,
                     bool found = true, bool uncertain = false) {
        left.push_back({account, reason, count, found, uncertain});
        accountWhy.emplace(account, reason);
    };
    std::string journalError;
    int journalled = 0;
    // The journal's pending entry of each message number of the open
    // connection, written before its first DELE.
    std::map<long, std::int64_t> journalIdOf;
    // Of the ids the open connection's listing no longer holds, those whose
    // pending entries (an earlier run's, whose QUIT was not answered) the
    // log-in just settled as deleted.
    std::set<std::string> deletedEarlier;
    int foundDeletedEarlier = 0;   // rows of such messages, now "Deleted"
    int goneElsewhere = 0;         // rows of messages gone before the run, not by us
    std::set<long> goneElsewhereNumbers;   // their message numbers

    // Turns a marked row into "Deleted"/"Deleted*" when it still shows the
    // message `number` with `uid`; any other word beginning with "SPAM"
    // stays as it is. False when no such row is left.
    auto rowsByNumber = [&] {
        std::multimap<long, int> rowsOfNumber;
        for (int r = 1; r <= rows.LastUsedRow(); ++r)
            rowsOfNumber.emplace(headers.MessageNumberOfRow(r), r);
        return rowsOfNumber;
    };
    auto markDeleted = [&](const std::multimap<long, int>& rowsOfNumber, long number,
                           const std::string& uid, std::set<int>& written) {
        const auto [from, to] = rowsOfNumber.equal_range(number);
        for (auto it = from; it != to; ++it) {
            const int r = it->second;
            if (written.count(r)) continue;
            const std::string status = rows.CellText(r, MessageCol::Status);
            if (rows.CellText(r, MessageCol::Uid) != uid || !IsSpamStatus(status)) continue;
            if (status == "SPAM")
                rows.SetCellText(r, MessageCol::Status, "Deleted");
            else if (status == "SPAM*")
                rows.SetCellText(r, MessageCol::Status, "Deleted*");
            written.insert(r);
            return true;
        }
        return false;
    };
    // The journal entries of the open connection whose DELE was not
    // answered "+" stand for nothing deleted; those answered "+" are
    // returned.
    auto splitJournalIds = [&] {
        std::vector<std::int64_t> asked, notAsked;
        for (const auto& [number, id] : journalIdOf) {
            const auto it = accepted.find(number);
            (it != accepted.end() && it->second ? asked : notAsked).push_back(id);
        }
        DropPendingDeletions(app, notAsked);
        journalIdOf.clear();
        return asked;
    };

    // The server confirmed: the pending rows are deleted now.
    auto commit = [&](int accountRow) {
        std::set<int> written;
        int here = 0;
        const std::multimap<long, int> rowsOfNumber = rowsByNumber();
        for (const SPending& p : pending)
            if (markDeleted(rowsOfNumber, p.number, p.uid, written)) ++here;
        deleted += here;
        ++accountsUsed;
        deletedPerRow[accountRow] += here;
        mail_.SetInfo(accountRow, "Total " + std::to_string(deletedPerRow[accountRow]) +
                                       " deleted");
        app.ui.Repaint(EPane::Accounts);
        // What cannot be written is reported; the deletion stands, and the
        // entries stay pending until the account's next check.
        const std::vector<std::int64_t> ids = splitJournalIds();
        std::string why;
        if (ConfirmPendingDeletions(app, *connected, ids, why))
            journalled += static_cast<int>(ids.size());
        else if (journalError.empty())
            journalError = why;
    };

    // A connection that broke (or answered nonsense) before its QUIT was
    // answered. Before QUIT went out the server deleted nothing of it; after
    // it, the server may have deleted what it had accepted, and only the
    // account's next listing can tell: those entries stay pending.
    auto broken = [&](const std::string& why, bool afterQuit) {
        session.Close();
        if (openRow >= 1) mail_.SetInfo(openRow, "Error - " + why);
        mail_.SetAccountStatus(mail_.ErrorStatusText(why));
        const std::vector<std::int64_t> asked = splitJournalIds();
        const int count = static_cast<int>(pending.size() + (queue ? queue->InFlight() : 0) +
                                           sameMessage.size());
        if (afterQuit && !asked.empty())
            leave(*connected,
                  "the connection ended before the server answered QUIT (" + why + ")", count,
                  true, true);
        else
            leave(*connected, "the connection ended before the server confirmed (" + why + ")",
                  count);
        if (!afterQuit) DropPendingDeletions(app, asked);
        failed = connected;
        connected.reset();
        pending.clear();
        requested.clear();
        queue.reset();
        deleRows.clear();
        sameMessage.clear();
        accepted.clear();
    };

    // Reads the answer to the oldest DELE on the way. False when the
    // connection broke (then reported, and every row of it left).
    auto readOne = [&] {
        CStopIgnored ignoreStop(session);
        SQueuedReply got;
        if (!queue->ReadOldest(got)) {
            broken(mail_.FailureText(), false);
            return false;
        }
        const long number = got.command.number;
        const SReply& reply = got.reply.status;
        accepted[number] = reply.IsOk();
        if (reply.IsErr()) {
            ++refused;
            lastRefusal = reply.line;
        } else {
            pending.push_back(deleRows[got.command.tag]);
        }
        // The same message listed twice: its fate is the first row's.
        const auto [from, to] = sameMessage.equal_range(number);
        for (auto it = from; it != to; ++it) {
            if (reply.IsOk())
                pending.push_back(it->second);
            else
                ++refused;
        }
        sameMessage.erase(from, to);
        return true;
    };

    // Ends the open connection with QUIT and commits its rows on "+".
    auto endConnection = [&] {
        if (dryRun) {
            // Nothing was asked that QUIT could make final.
            if (connected) {
                CStopIgnored ignoreStop(session);
                session.Quit();
                session.Close();
                connected.reset();
            }
            queue.reset();
            return;
        }
        while (connected && queue && queue->InFlight() > 0)
            if (!readOne()) return;
        if (!connected) return;
        CStopIgnored ignoreStop(session);
        const SPopReply quit = session.Quit();
        if (!quit.Answered()) {
            broken(mail_.FailureText(), true);
            return;
        }
        const SReply& reply = quit.status;
        session.Close();
        if (!reply.IsOk()) {
            // "-ERR some deleted messages not removed" (RFC 1939): some may
            // be gone. Their entries stay pending for the next check.
            failed = connected;
            const bool asked = !splitJournalIds().empty();
            leave(*connected, "the server refused QUIT (" + ShownServerText(reply.line) + ")",
                  static_cast<int>(pending.size()), true, asked);
            if (openRow >= 1)
                mail_.SetInfo(openRow, "Error - QUIT refused: " + ShownServerText(reply.line));
        } else {
            commit(openRow);
        }
        connected.reset();
        pending.clear();
        requested.clear();
        queue.reset();
        deleRows.clear();
        sameMessage.clear();
        accepted.clear();
    };

    std::size_t handled = 0;
    for (; handled < work.size() && !app.ctx.stopFlag; ++handled) {
        const SMarkedRow& item = work[handled];
        // Without a unique id no message can be told apart from the others:
        // such a row is never deleted.
        SDryRunEntry& verdict = plan[handled];
        verdict.why.clear();
        if (item.uid.empty() || item.uid == "0") {
            ++withoutId;
            verdict.why = "no unique id, so it cannot be found on the server";
            continue;
        }
        if (failed && *failed == item.account) {
            if (!left.empty() && left.back().account == item.account) ++left.back().rows;
            const auto why = accountWhy.find(item.account);
            verdict.why = why != accountWhy.end() ? why->second : "the account failed";
            continue;
        }
        if (!connected || *connected != item.account) {
            endConnection();
            failed = item.account;
            int accountRow = 0;
            for (int r = 1; r <= AccountCol::kCapacity && !accountRow; ++r)
                if (accounts.sheet.CellText(r, AccountCol::Name) == item.account) accountRow = r;
            for (int r = 1; r <= AccountCol::kCapacity && !accountRow; ++r)
                if (accounts.sheet.CellText(r, AccountCol::Host) == item.account) accountRow = r;
            if (!accountRow) {
                leave(item.account, "not in the Account window", 1, false);
                verdict.why = "its account is not in the Account window";
                continue;
            }
            const std::string waiting = "Error while deleting: " +
                                        accounts.AccountLabel(accountRow) + " on " +
                                        accounts.sheet.CellText(accountRow, AccountCol::Host);
            // The account keeps its check mark: deleting its spam is no
            // reason to leave it out of the next Check!.
            mail_.SetAccountStatus(waiting);
            if (!mail_.ValidateAccount(accountRow)) {
                leave(item.account,
                      accounts.statusLine != waiting ? accounts.statusLine
                                                     : "the account's cells are incomplete",
                      1);
                verdict.why = accountWhy[item.account];
                continue;
            }
            if (!mail_.LogIn(accountRow, true)) {
                const std::string why = accounts.statusLine != waiting
                                            ? accounts.statusLine
                                            : accounts.sheet.CellText(accountRow, AccountCol::Info);
                leave(item.account, "could not log in (" + why + ")", 1);
                verdict.why = accountWhy[item.account];
                continue;
            }
            std::string fault;
            const SUidlReply& uidl = mail_.LastUidl();
            if (!uidl.Ok())
                fault = "the server gave no UIDL listing, so no message can be found by its id";
            else if (!uidl.listing.Valid())
                fault = "the server's UIDL listing is malformed: " + uidl.listing.fault;
            if (!fault.empty()) {
                // Nothing was asked of this connection; QUIT ends it politely.
                CStopIgnored ignoreStop(session);
                session.Quit();
                session.Close();
                mail_.SetInfo(accountRow, "Error - " + ShownServerText(fault, 200));
                mail_.SetAccountStatus("Error: " + accounts.current.name + " - " + ShownServerText(fault, 200));
                leave(item.account, fault, 1);
                verdict.why = accountWhy[item.account];
                continue;
            }
            const auto& account = accounts.current;
            mail_.SetAccountStatus((dryRun ? "Simulating: " : "Deleting: ") + account.name +
                                   " on " + account.host);
            uidNumbers = &uidl.listing;
            // A server may have handed a marked message's id on to another
            // message since the check. Each message found by id is asked
            // for its header (TOP n 0, the whole account's in one pipelined
            // batch where the server allows) and deleted only when it is
            // the message that was marked.
            notTheMarked.clear();
            {
                std::vector<long> toCheck;
                std::set<long> asked;
                for (std::size_t k = handled; k < work.size() && work[k].account == item.account;
                     ++k) {
                    const SMarkedRow& w = work[k];
                    if (w.uid.empty() || w.uid == "0") continue;
                    const long n = uidl.listing.NumberOf(w.uid);
                    if (n != 0 && asked.insert(n).second) toCheck.push_back(n);
                }
                std::map<long, SMessageIdentity> onServer;
                std::map<long, std::string> refusedTop;
                CPopMailbox mailbox(mail_);
                const auto take = [&](const SMessageView& view) {
                    if (view.refused)
                        refusedTop[view.number] = ShownServerText(view.text.substr(1));
                    else
                        onServer[view.number] = IdentityOf(view.text);
                };
                if (mailbox.FetchHeaders(toCheck, take) == EMailboxEnd::Failed) {
                    // Reported and closed by the mailbox.
                    leave(item.account,
                          "the connection ended before the server confirmed (" +
                              mail_.FailureText() + ")",
                          1);
                    verdict.why = accountWhy[item.account];
                    continue;
                }
                for (std::size_t k = handled; k < work.size() && work[k].account == item.account;
                     ++k) {
                    const SMarkedRow& w = work[k];
                    if (w.uid.empty() || w.uid == "0") continue;
                    const long n = uidl.listing.NumberOf(w.uid);
                    if (n == 0) continue;
                    if (const auto it = refusedTop.find(n); it != refusedTop.end()) {
                        notTheMarked[k] = "the server would not show its header to confirm it is "
                                          "the marked message (" + it->second + ")";
                        continue;
                    }
                    const SMessageIdentity marked = IdentityOf(headers.messages.Text(w.number));
                    const SMessageIdentity found = onServer[n];
                    if (marked != found)
                        notTheMarked[k] =
                            std::string("another message has its id on the server now (") +
                            (marked.byMessageId || found.byMessageId
                                 ? "its Message-ID differs"
                                 : "its From, Date and Subject differ") +
                            ")";
                }
            }
            if (!dryRun) {
                // An earlier run's pending entries of this account are
                // settled by the listing read before anything is asked.
                SJournalSettled settled;
                std::string settleError;
                deletedEarlier.clear();
                if (SettlePendingDeletions(
                        app, item.account,
                        [&](const std::string& id) { return uidl.listing.NumberOf(id) != 0; },
                        settled, settleError))
                    deletedEarlier.insert(settled.deletedUids.begin(), settled.deletedUids.end());
                // Every message this connection will ask to delete is in the
                // journal, as pending, before the first DELE goes out.
                std::vector<SJournalEntry> entries;
                std::vector<long> numbers;
                std::set<long> journalled;
                std::map<long, int> rowOf;   // message number ("nROW") -> row
                for (int x = 1; x <= rows.LastUsedRow(); ++x)
                    rowOf.emplace(headers.MessageNumberOfRow(x), x);
                for (std::size_t k = handled; k < work.size() && work[k].account == item.account;
                     ++k) {
                    const SMarkedRow& w = work[k];
                    if (w.uid.empty() || w.uid == "0") continue;
                    const long n = uidl.listing.NumberOf(w.uid);
                    if (n == 0 || notTheMarked.count(k) || !journalled.insert(n).second) continue;
                    const auto found = rowOf.find(w.number);
                    const int r = found != rowOf.end() ? found->second : 0;
                    SJournalEntry e;
                    e.account = item.account;
                    e.uid = w.uid;
                    // The journal keeps the cells as they were listed; the
                    // windows and the CLI decode them when they show them.
                    e.from = r ? rows.CellText(r, MessageCol::From) : w.from;
                    e.subject = r ? rows.CellText(r, MessageCol::Subject) : w.subject;
                    if (r) {
                        e.date = rows.CellText(r, MessageCol::Date);
                        e.status = rows.CellText(r, MessageCol::Status);
                    }
                    e.reasoning = headers.messages.Reasoning(w.number);
                    e.storedText = headers.messages.Text(w.number);
                    entries.push_back(std::move(e));
                    numbers.push_back(n);
                }
                std::vector<std::int64_t> ids;
                std::string why;
                if (!RecordPendingDeletions(app, entries, ids, why)) {
                    // Not one DELE without its entry: the connection ends
                    // with nothing asked.
                    CStopIgnored ignoreStop(session);
                    session.Quit();
                    session.Close();
                    const std::string fault =
                        "the deletion journal could not be written, so no message was deleted (" +
                        why + ")";
                    mail_.SetInfo(accountRow, "Error - " + ShownServerText(fault, 300));
                    mail_.SetAccountStatus("Error: " + accounts.current.name + " - " +
                                           ShownServerText(fault, 300));
                    leave(item.account, fault, 1);
                    if (journalError.empty()) journalError = why;
                    continue;
                }
                journalIdOf.clear();
                for (std::size_t k = 0; k < ids.size(); ++k) journalIdOf[numbers[k]] = ids[k];
            }
            failed.reset();
            connected = item.account;
            openRow = accountRow;
            queue.emplace(session, mail_.Window(), CMailClient::kStoredTextCap);
        }

        // The delete step.
        const long number = uidNumbers ? uidNumbers->NumberOf(item.uid) : 0;
        headers.statusLine = (dryRun ? "Simulating: " : "Deleting: ") + accounts.current.name +
                             " Message " + std::to_string(number) + " on " +
                             accounts.current.host;
        app.ui.Repaint(EPane::Headers);
        if (const auto other = notTheMarked.find(handled);
            number != 0 && other != notTheMarked.end()) {
            // Not the marked message: never deleted, and named.
            SDryRunEntry e;
            e.account = item.account;
            e.number = number;
            e.uid = item.uid;
            e.from = item.from;
            e.subject = item.subject;
            e.why = other->second;
            if (dryRun)
                verdict = e;
            else
                result.notTheMarked.push_back(std::move(e));
            continue;
        }
        if (dryRun) {
            // Found as the deletion finds it; nothing is asked of the server.
            verdict.number = number;
            verdict.wouldDelete = number != 0;
            if (number == 0) verdict.why = "no longer on the server (deleted elsewhere)";
            continue;
        }
        if (number == 0) {
            // Gone from the server before this run asked for anything. When
            // an earlier run's unconfirmed deletion took it (its pending
            // entry was just settled), the row says so now; otherwise
            // another client removed it: not counted as deleted, and the
            // row keeps its mark.
            std::set<int> written;
            if (deletedEarlier.count(item.uid) &&
                markDeleted(rowsByNumber(), item.number, item.uid, written)) {
                ++foundDeletedEarlier;
            } else {
                ++goneElsewhere;
                goneElsewhereNumbers.insert(item.number);
            }
            continue;
        }
        // With PIPELINING the DELE commands go ahead of their answers,
        // within the window; without it each answer is read before the next
        // row. Either way nothing is final before QUIT.
        const SPending row{item.number, item.uid};
        if (requested.insert(number).second) {
            queue->Send(SQueuedCommand::Dele(number, deleRows.size()));
            deleRows.push_back(row);
        } else if (const auto answered = accepted.find(number); answered != accepted.end()) {
            // The same message listed twice: its fate is the first row's.
            if (answered->second)
                pending.push_back(row);
            else
                ++refused;
        } else {
            sameMessage.emplace(number, row);
        }
        // The window of this connection's server (one without PIPELINING
        // answers each DELE before the next goes).
        while (connected && !queue->HasRoom())
            if (!readOne()) break;
    }
    const bool stopped = handled < work.size();
    const int notReached = static_cast<int>(work.size() - handled);
    endConnection();
    session.Close();
    if (dryRun) {
        int would = 0;
        std::set<std::string> accountsHit;
        for (const SDryRunEntry& e : plan) {
            if (!e.wouldDelete) continue;
            ++would;
            accountsHit.insert(e.account);
        }
        const int kept = static_cast<int>(plan.size()) - would;
        const int nAccounts = static_cast<int>(accountsHit.size());
        std::string message = "Dry run: " + std::to_string(would) +
                              (would == 1 ? " mail" : " mails") + " on " +
                              std::to_string(nAccounts) +
                              (nAccounts == 1 ? " account" : " accounts") + " would be deleted, " +
                              std::to_string(kept) + " left on the server. Nothing was deleted.";
        if (stopped) message += " Stopped by user.";
        headers.statusLine = message;
        app.ui.Repaint(EPane::Headers);
        mail_.SetAccountStatus(message);
        app.ui.WaitCursor(false);
        result.stopped = stopped;
        result.message = message;
        result.dryRun = std::move(plan);
        result.stillMarked = marked;
        AddLeftAccounts(left, result.accounts);
        return result;
    }
    const int all = rows.LastUsedRow();
    if (all > 1) rows.Sort(1, 1, all, CSheet::kMaxCols, MessageCol::NRow);

    std::string message = TotalText(deleted, accountsUsed);
    if (refused > 0)
        message += " " + std::to_string(refused) + " refused by the server (" +
                   ShownServerText(lastRefusal) + "), left marked.";
    if (withoutId > 0)
        message += " " + std::to_string(withoutId) + " without a unique id, left marked.";
    if (foundDeletedEarlier > 0)
        message += " " + std::to_string(foundDeletedEarlier) +
                   (foundDeletedEarlier == 1 ? " was" : " were") +
                   " found deleted by an earlier run whose end the server never confirmed, now "
                   "marked deleted.";
    for (const SDryRunEntry& e : result.notTheMarked)
        message += " Not deleted: " + ShownServerText(e.uid) + " (" + ShownServerText(e.subject) +
                   ") on " + e.account + ", " + e.why + "; left marked.";
    if (goneElsewhere > 0)
        message += " " + std::to_string(goneElsewhere) +
                   (goneElsewhere == 1 ? " was" : " were") +
                   " no longer on the server (deleted elsewhere), not counted, left marked.";
    for (const SLeftAccount& l : left) {
        if (l.rows < 1) continue;
        if (l.uncertain) {
            message += " " + std::to_string(l.rows) + " marked on " + l.account +
                       " may have been deleted: " + WithFullStop(l.reason) +
                       " They stay marked; the deletion journal keeps them as pending until the "
                       "account's next check.";
            continue;
        }
        message += std::string(l.found ? " Nothing deleted on " : " Nothing deleted for ") +
                   l.account + " (" + std::to_string(l.rows) + " marked): " +
                   WithFullStop(l.reason);
    }
    if (stopped)
        message += " Stopped by user, " + std::to_string(notReached) + " marked left as they were.";

    headers.statusLine = message;
    app.ui.Repaint(EPane::Headers);
    mail_.SetAccountStatus(message);
    app.ui.WaitCursor(false);
    app.ui.MessageBox(message);
    headers.headersChanged = true;

    result.stopped = stopped;
    result.deleted = deleted;
    result.accountsUsed = accountsUsed;
    result.message = message;
    result.journalled = journalled;
    result.journalError = journalError;
    // Rows of messages another client removed keep their mark but are not
    // left on any server.
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::string status = rows.CellText(r, MessageCol::Status);
        if ((status == "SPAM" || status == "SPAM*") && !goneElsewhereNumbers.count(headers.MessageNumberOfRow(r)))
            ++result.stillMarked;
    }
    for (const auto& [row, count] : deletedPerRow) {
        SAccountOutcome a;
        a.row = row;
        a.account = accounts.AccountLabel(row);
        a.nameCell = accounts.sheet.CellText(row, AccountCol::Name);
        a.done = count;
        a.info = mail_.LastInfo(row);
        result.accounts.push_back(a);
    }
    for (const SLeftAccount& l : left)
        if (l.uncertain) result.uncertain += l.rows;
    AddLeftAccounts(left, result.accounts);
    return result;
}

}  // namespace quillmere::core

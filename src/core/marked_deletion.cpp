// "Delete!": removes from their POP3 servers the messages whose rows are
// marked for deletion ("SPAM", "SPAM*"), account by account, without
// downloading anything.
//
// Two promises hold whatever the servers and the network do:
//   - only a message the user marked is ever named in a DELE: each row is
//     found on the server again through its unique id in a UIDL listing we
//     have checked, never through a number or a guess;
//   - a row becomes "Deleted"/"Deleted*" only when its message is gone. A
//     POP3 server removes messages only when it answers QUIT with "+" (a
//     dropped or silent connection deletes nothing), so the rows of one
//     connection are kept pending and written together when its QUIT has
//     been answered with "+"; otherwise they keep their marks and the result
//     message says why.
//
// The replies to DELE and QUIT are read in order on the one connection, and
// those waits do not end on Stop: a reply left unread would be taken for the
// answer to the next command. Stop is honoured between rows (and during the
// log-in), so a run that is stopped still ends its connection with QUIT and
// deletes what was asked for before the Stop, and nothing after.

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_core.h"
#include "accounts/account_columns.h"
#include "core/deletion_common.h"
#include "core/mail_client.h"
#include "messages/message_row.h"

namespace {

// One marked row as it stood when the run began. The run works from these
// copies and finds a row again by its message number ("nROW", unique in the
// list) only to write its result, so nothing depends on where a row sits.
struct SMarkedRow {
    long number = 0;
    std::string account;   // the "For" cell
    std::string uid;
};

// A marked message of the open connection whose deletion awaits the QUIT.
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
};

std::string WithFullStop(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text : text + ".";
}

// Reads a UIDL listing as LogIn keeps it (the rest of the "+" line, the
// listing lines, the final "." line) into id -> message number. A listing
// that cannot be trusted to name each message exactly once is refused with
// `fault` saying why: a line that is not "number id", a message number
// listed twice, an id listed twice, or a number outside 1 to the number of
// lines (in a fresh session the server numbers its messages 1 to n with no
// gaps, so the listing's own length is the message count to judge by).
bool ReadUidListing(const std::string& listing, std::map<std::string, long>& byUid,
                    std::string& fault) {
    byUid.clear();
    const std::size_t first = listing.find('\n');
    const std::string tail = ".\r\n";
    if (first == std::string::npos || listing.size() < first + 1 + tail.size() ||
        listing.compare(listing.size() - tail.size(), tail.size(), tail) != 0) {
        fault = "no complete listing";
        return false;
    }
    const std::size_t end = listing.size() - tail.size();
    std::vector<std::pair<long, std::string>> lines;
    for (std::size_t pos = first + 1; pos < end;) {
        std::size_t stop = listing.find('\n', pos);
        if (stop == std::string::npos || stop > end) stop = end;
        std::string line = listing.substr(pos, stop - pos);
        pos = stop + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        std::size_t i = 0;
        long number = 0;
        while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9')
            number = number * 10 + (line[i++] - '0');
        const bool digits = i > 0;
        const std::size_t idStart = line.find_first_not_of(' ', i);
        std::size_t idEnd = line.find_last_not_of(' ');
        if (!digits || i == line.size() || line[i] != ' ') {
            if (digits && i == line.size())
                fault = "a line without a unique id: \"" + ShownServerText(line) + "\"";
            else
                fault = "a line that is not \"number id\": \"" + ShownServerText(line) + "\"";
            return false;
        }
        if (idStart == std::string::npos) {
            fault = "a line without a unique id: \"" + ShownServerText(line) + "\"";
            return false;
        }
        const std::string id = line.substr(idStart, idEnd + 1 - idStart);
        for (unsigned char c : id) {
            if (c <= 0x20 || c == 0x7F) {
                fault = "a unique id with a blank or control byte: \"" + ShownServerText(line) + "\"";
                return false;
            }
        }
        lines.emplace_back(number, id);
    }
    std::set<long> numbers;
    for (const auto& [number, id] : lines) {
        if (number < 1 || number > static_cast<long>(lines.size())) {
            fault = "message number " + std::to_string(number) + " outside the " +
                    std::to_string(lines.size()) + " messages listed";
            return false;
        }
        if (!numbers.insert(number).second) {
            fault = "message number " + std::to_string(number) + " listed twice";
            return false;
        }
        if (!byUid.emplace(id, number).second) {
            fault = "unique id \"" + ShownServerText(id) + "\" listed twice";
            return false;
        }
    }
    return true;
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

void CMailClient::DeleteMarkedMessages() {
    if (RefuseIfBusy()) return;
    CBusyScope busy(*this);
    auto& accounts = app_.accounts;
    auto& headers = app_.headers;
    CSheet& rows = headers.sheet;

    SetAccountStatus("Deleting mails...");
    const int last = rows.LastUsedRow();
    int marked = 0;
    for (int r = 1; r <= last; ++r)
        if (IsSpamStatus(rows.CellText(r, MessageCol::Status))) ++marked;
    if (marked == 0) {
        SetAccountStatus("No new messages selected for deletion!");
        app_.ui.MessageBox(
            "No message selected for deletion. Please click on first column to select.");
        return;
    }

    // No return between here and the end of the run: the cursor is put
    // back before the result box.
    app_.ui.WaitCursor(true);

    // Each account's rows next to each other, so that one connection serves
    // them all.
    if (last > 1) rows.Sort(1, 1, last, CSheet::kMaxCols, MessageCol::For, MessageCol::Uid);
    std::vector<SMarkedRow> work;
    for (int r = 1; r <= last; ++r) {
        if (!IsSpamStatus(rows.CellText(r, MessageCol::Status))) continue;
        work.push_back({headers.MessageNumberOfRow(r), rows.CellText(r, MessageCol::For),
                        rows.CellText(r, MessageCol::Uid)});
    }

    app_.ctx.stopFlag = false;
    // No-account states are kept as "none" rather than as marker names, so
    // an account may be called anything.
    std::optional<std::string> connected;   // account of the open connection
    std::optional<std::string> failed;      // account whose rows are skipped
    int openRow = 0;                        // its account row
    std::map<std::string, long> uidNumbers; // its checked UIDL listing
    std::vector<SPending> pending;          // its deletions awaiting QUIT
    std::set<long> requested;               // message numbers it was sent DELE for

    int deleted = 0;
    int accountsUsed = 0;
    int refused = 0;
    std::string lastRefusal;
    int withoutId = 0;
    std::vector<SLeftAccount> left;
    std::map<int, int> deletedPerRow;       // account row -> messages deleted there

    auto leave = [&](const std::string& account, const std::string& reason, int count,
                     bool found = true) {
        left.push_back({account, reason, count, found});
    };

    // The server confirmed: the pending rows are deleted now.
    auto commit = [&](int accountRow) {
        std::multimap<long, int> rowsOfNumber;
        for (int r = 1; r <= rows.LastUsedRow(); ++r)
            rowsOfNumber.emplace(headers.MessageNumberOfRow(r), r);
        std::set<int> written;
        int here = 0;
        for (const SPending& p : pending) {
            auto [from, to] = rowsOfNumber.equal_range(p.number);
            for (auto it = from; it != to; ++it) {
                const int r = it->second;
                // The row must still be the message that was deleted.
                const std::string status = rows.CellText(r, MessageCol::Status);
                if (written.count(r) || rows.CellText(r, MessageCol::Uid) != p.uid ||
                    !IsSpamStatus(status))
                    continue;
                // Any other word beginning with "SPAM" stays as it is.
                if (status == "SPAM")
                    rows.SetCellText(r, MessageCol::Status, "Deleted");
                else if (status == "SPAM*")
                    rows.SetCellText(r, MessageCol::Status, "Deleted*");
                written.insert(r);
                ++here;
                break;
            }
        }
        deleted += here;
        ++accountsUsed;
        deletedPerRow[accountRow] += here;
        accounts.sheet.SetCellText(accountRow, AccountCol::Info,
                                   "Total " + std::to_string(deletedPerRow[accountRow]) +
                                       " deleted");
        app_.ui.Repaint(EPane::Accounts);
    };

    // A connection that broke (or answered nonsense) before its QUIT was
    // answered: the server deleted nothing of it.
    auto broken = [&](const std::string& why, int extraRows) {
        Socket().Close();
        const auto& account = accounts.current;
        if (openRow >= 1) accounts.sheet.SetCellText(openRow, AccountCol::Info, "Error - " + why);
        SetAccountStatus("Error: " + account.name + " - " + why + " - Host: " + account.host);
        leave(*connected, "the connection ended before the server confirmed (" + why + ")",
              static_cast<int>(pending.size()) + extraRows);
        failed = connected;
        connected.reset();
        pending.clear();
        requested.clear();
    };

    auto waitFailure = [&](EWait w) {
        std::string why = Socket().LastError();
        if (w == EWait::TimedOut)
            why += " in " + std::to_string(Socket().Timeout().count() / 1000) + " seconds";
        if (why.empty()) why = "Connection lost";
        return why;
    };

    // Ends the open connection with QUIT and commits its rows on "+".
    auto endConnection = [&] {
        if (!connected) return;
        CStopIgnored ignoreStop(Socket(), &app_.ctx.stopFlag);
        SReply reply;
        EWait w = EWait::Closed;
        if (Socket().Send("QUIT\n")) w = Socket().WaitStatus(reply);
        if (w != EWait::Ok) {
            broken(waitFailure(w), 0);
            return;
        }
        Socket().Close();
        if (!reply.IsOk()) {
            failed = connected;
            leave(*connected, "the server refused QUIT (" + ShownServerText(reply.line) + ")",
                  static_cast<int>(pending.size()));
            if (openRow >= 1)
                accounts.sheet.SetCellText(openRow, AccountCol::Info,
                                           "Error - QUIT refused: " + ShownServerText(reply.line));
        } else {
            commit(openRow);
        }
        connected.reset();
        pending.clear();
        requested.clear();
    };

    std::size_t handled = 0;
    for (; handled < work.size() && !app_.ctx.stopFlag; ++handled) {
        const SMarkedRow& item = work[handled];
        // Without a unique id no message can be told apart from the others:
        // such a row is never deleted.
        if (item.uid.empty() || item.uid == "0") {
            ++withoutId;
            continue;
        }
        if (failed && *failed == item.account) {
            if (!left.empty() && left.back().account == item.account) ++left.back().rows;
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
                continue;
            }
            const std::string waiting = "Error while deleting: " +
                                        accounts.AccountLabel(accountRow) + " on " +
                                        accounts.sheet.CellText(accountRow, AccountCol::Host);
            SetAccountStatus(waiting);
            accounts.sheet.ClearRange(accountRow, AccountCol::Check, accountRow, AccountCol::Check, 3);
            if (!ValidateAccount(accountRow)) {
                leave(item.account,
                      accounts.statusLine != waiting ? accounts.statusLine
                                                     : "the account's cells are incomplete",
                      1);
                continue;
            }
            if (!LogIn(accountRow, true)) {
                const std::string why = accounts.statusLine != waiting
                                            ? accounts.statusLine
                                            : accounts.sheet.CellText(accountRow, AccountCol::Info);
                leave(item.account, "could not log in (" + why + ")", 1);
                continue;
            }
            std::string fault;
            if (uidlListing.empty())
                fault = "the server gave no UIDL listing, so no message can be found by its id";
            else if (!ReadUidListing(uidlListing, uidNumbers, fault))
                fault = "the server's UIDL listing is malformed: " + fault;
            if (!fault.empty()) {
                // Nothing was asked of this connection; QUIT ends it politely.
                CStopIgnored ignoreStop(Socket(), &app_.ctx.stopFlag);
                if (Socket().Send("QUIT\n")) {
                    SReply ignored;
                    Socket().WaitStatus(ignored);
                }
                Socket().Close();
                accounts.sheet.SetCellText(accountRow, AccountCol::Info, "Error - " + ShownServerText(fault, 200));
                SetAccountStatus("Error: " + accounts.current.name + " - " + ShownServerText(fault, 200));
                leave(item.account, fault, 1);
                continue;
            }
            const auto& account = accounts.current;
            SetAccountStatus("Deleting: " + account.name + " on " + account.host);
            failed.reset();
            connected = item.account;
            openRow = accountRow;
        }

        // The delete step.
        const auto found = uidNumbers.find(item.uid);
        const long number = found == uidNumbers.end() ? 0 : found->second;
        headers.statusLine = "Deleting: " + accounts.current.name + " Message " +
                             std::to_string(number) + " on " + accounts.current.host;
        app_.ui.Repaint(EPane::Headers);
        if (number == 0 || requested.count(number)) {
            // Gone from the server already (another client removed it), or
            // the same message listed twice: nothing to ask for, and it is
            // gone once this connection ends well.
            pending.push_back({item.number, item.uid});
            continue;
        }
        CStopIgnored ignoreStop(Socket(), &app_.ctx.stopFlag);
        SReply reply;
        EWait w = EWait::Closed;
        if (Socket().Send("DELE " + std::to_string(number) + "\n")) w = Socket().WaitStatus(reply);
        if (w != EWait::Ok) {
            broken(waitFailure(w), 1);
            continue;
        }
        if (reply.IsErr()) {
            ++refused;
            lastRefusal = reply.line;
            continue;
        }
        requested.insert(number);
        pending.push_back({item.number, item.uid});
    }
    const bool stopped = handled < work.size();
    const int notReached = static_cast<int>(work.size() - handled);
    endConnection();
    Socket().Close();
    const int all = rows.LastUsedRow();
    if (all > 1) rows.Sort(1, 1, all, CSheet::kMaxCols, MessageCol::NRow);

    std::string message = TotalText(deleted, accountsUsed);
    if (refused > 0)
        message += " " + std::to_string(refused) + " refused by the server (" +
                   ShownServerText(lastRefusal) + "), left marked.";
    if (withoutId > 0)
        message += " " + std::to_string(withoutId) + " without a unique id, left marked.";
    for (const SLeftAccount& l : left) {
        if (l.rows < 1) continue;
        message += std::string(l.found ? " Nothing deleted on " : " Nothing deleted for ") +
                   l.account + " (" + std::to_string(l.rows) + " marked): " +
                   WithFullStop(l.reason);
    }
    if (stopped)
        message += " Stopped by user, " + std::to_string(notReached) + " marked left as they were.";

    headers.statusLine = message;
    app_.ui.Repaint(EPane::Headers);
    SetAccountStatus(message);
    app_.ui.WaitCursor(false);
    app_.ui.MessageBox(message);
    headers.headersChanged = true;
}

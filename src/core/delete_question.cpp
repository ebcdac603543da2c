#include "core/delete_question.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "accounts/account_table.h"
#include "core/app_core.h"
#include "core/deletion_journal.h"
#include "core/mail_client.h"
#include "core/window_words.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<long long> ListedBytesOfSizeCell(const std::string& cell) {
    // The cell holds kilobytes ("  3.45k"): near enough for a cost said
    // beforehand, and for a limit of millions of bytes.
    const char* begin = cell.c_str();
    char* end = nullptr;
    const double kilobytes = std::strtod(begin, &end);
    if (end == begin || !(kilobytes > 0) || kilobytes > 1e12) return std::nullopt;
    return static_cast<long long>(kilobytes * 1024.0 + 0.5);
}

std::string RetrievalSizeText(long long bytes) {
    char text[64];
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "about %.0f KB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "about %.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string RetrievalCostText(const SDeleteQuestion& q, bool dryRun) {
    std::string text;
    if (q.retrieved > 0) {
        const std::string mails = Count(q.retrieved, "mail", "mails");
        const std::string size =
            q.sized ? " (" + RetrievalSizeText(q.retrievedBytes) + " by the listed sizes)" : "";
        text = dryRun ? "The deletion would first retrieve " + mails + " whole" + size +
                            ", so that the deletion journal keeps a copy of each."
                      : "Before anything is deleted, " + mails + size +
                            (q.retrieved == 1 ? " is" : " are") +
                            " retrieved whole, so that the deletion journal keeps a copy of each.";
    }
    if (!q.tooLarge.empty()) {
        const int n = static_cast<int>(q.tooLarge.size());
        if (!text.empty()) text += " ";
        text += Count(n, "mail is", "mails are") + " larger than " +
                std::to_string(CDeletionJournal::kDefaultMessageCopyLimit / 1000000) + " MB and " +
                (dryRun ? "would keep" : n == 1 ? "keeps" : "keep") +
                " only the text the check retrieved of " + (n == 1 ? "it" : "them") +
                " (the header and the first lines): ";
        for (int i = 0; i < n; ++i) text += (i ? "; " : "") + q.tooLarge[static_cast<std::size_t>(i)];
        text += ".";
    }
    return text;
}

void AddRetrieval(SDeleteQuestion& q, const CHeaderList& headers, int row) {
    const std::optional<long long> bytes =
        ListedBytesOfSizeCell(headers.sheet.CellText(row, MessageCol::Size));
    if (bytes && *bytes > CDeletionJournal::kDefaultMessageCopyLimit) {
        q.tooLarge.push_back(headers.DisplayCell(row, MessageCol::Subject) + " (" +
                             headers.DisplayCell(row, MessageCol::From) + ")");
        return;
    }
    ++q.retrieved;
    if (bytes) {
        q.sized = true;
        q.retrievedBytes += *bytes;
    }
}

SDeleteQuestion CountMarkedForDeletion(const CHeaderList& headers,
                                       const std::function<bool(const std::string&)>& copiedWhole) {
    SDeleteQuestion q;
    // A message marked in two rows is retrieved once.
    std::set<std::pair<std::string, std::string>> retrieved;
    // Per account in the order first listed: marked and listed messages.
    std::vector<SDeleteQuestion::SMailboxShare> mailboxes;
    std::map<std::string, std::size_t> indexOf;
    const CSheet& rows = headers.sheet;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::string account = rows.CellText(r, MessageCol::For);
        auto [it, added] = indexOf.emplace(account, mailboxes.size());
        if (added) mailboxes.push_back({account, 0, 0});
        SDeleteQuestion::SMailboxShare& box = mailboxes[it->second];
        const std::string status = rows.CellText(r, MessageCol::Status);
        // A row already deleted is no longer in the mailbox.
        if (!IsDeletedStatus(status)) ++box.listed;
        if (!IsSpamStatus(status)) continue;
        ++q.messages;
        ++box.marked;
        if (status == "SPAM*") ++q.unreviewed;
        const std::string uid = rows.CellText(r, MessageCol::Uid);
        if (copiedWhole && !copiedWhole(account)) continue;
        if (uid.empty() || retrieved.insert({account, uid}).second) AddRetrieval(q, headers, r);
    }
    for (const auto& box : mailboxes) {
        if (box.marked == 0) continue;
        ++q.accounts;
        q.marked.push_back(box);
        if (box.marked * 2 > box.listed) q.overHalf.push_back(box);
    }
    return q;
}

bool CopiedWholeBeforeDeleting(const CAccountTable& accounts, const std::string& account) {
    const std::optional<int> row = FindAccountRow(accounts, "", account);
    // An IMAP account that moves its spam to Junk fetches nothing: the
    // server keeps what it moves.
    return !row || accounts.ProtocolOf(*row) != EProtocol::Imap ||
           accounts.JunkActionOf(*row) == EJunkAction::Delete;
}

void FindJunkMoves(const CAccountTable& accounts, SDeleteQuestion& q) {
    q.movedToJunk.clear();
    for (const SDeleteQuestion::SMailboxShare& box : q.marked) {
        const int row = FindAccountRow(accounts, "", box.account).value_or(0);
        if (row && accounts.ProtocolOf(row) == EProtocol::Imap &&
            accounts.JunkActionOf(row) == EJunkAction::MoveToJunk)
            q.movedToJunk.push_back(box.account);
    }
}

bool MovesEveryMarked(const SDeleteQuestion& q) {
    if (q.movedToJunk.empty()) return false;
    const std::set<std::string> moving(q.movedToJunk.begin(), q.movedToJunk.end());
    for (const SDeleteQuestion::SMailboxShare& box : q.marked)
        if (box.marked > 0 && !moving.count(box.account)) return false;
    return true;
}

std::string DeleteQuestionText(const SDeleteQuestion& q, bool switchedOff) {
    std::string text;
    if (q.movedToJunk.empty()) {
        text = Count(q.messages, "marked mail", "marked mails") + " on " +
               Count(q.accounts, "account", "accounts") +
               " will be deleted from the server. This cannot be undone.";
    } else {
        // Spam moved to a junk folder can still be found there: the user
        // is told, account by account, which mails go where.
        const std::set<std::string> moving(q.movedToJunk.begin(), q.movedToJunk.end());
        int moved = 0;
        for (const SDeleteQuestion::SMailboxShare& box : q.marked)
            if (moving.count(box.account)) moved += box.marked;
        text = Count(q.messages, "marked mail", "marked mails") + " on " +
               Count(q.accounts, "account", "accounts") +
               (moved == q.messages ? " will be moved to Junk on the server."
                                    : " will be moved to Junk or deleted from the server. "
                                      "Deleted mails cannot be brought back.");
        for (const SDeleteQuestion::SMailboxShare& box : q.marked)
            text += "\r\n" + (box.account.empty() ? std::string("an account") : box.account) +
                    ": " + std::to_string(box.marked) +
                    (moving.count(box.account) ? " moved to Junk" : " deleted");
    }
    if (q.unreviewed > 0)
        text += "\r\n\r\n" +
                Count(q.unreviewed,
                      "of them carries only the identifier's mark (\"SPAM*\") and has not been",
                      "of them carry only the identifier's mark (\"SPAM*\") and have not been") +
                " reviewed.";
    if (const std::string cost = RetrievalCostText(q, false); !cost.empty())
        text += "\r\n\r\n" + cost;
    // Most of a mailbox marked at once is more often a mistaken rule or an
    // identifier taught too little than that much spam: said before the
    // choice, so that Simulate is the natural answer.
    for (const SDeleteQuestion::SMailboxShare& box : q.overHalf)
        text += "\r\n\r\nWarning: " + std::to_string(box.marked) + " of the " +
                std::to_string(box.listed) + " listed mails of " +
                (box.account.empty() ? std::string("an account") : box.account) +
                " would go, more than half of that mailbox. Look at the marks (or Simulate) "
                "before you delete.";
    if (q.everyMessage)
        text += "\r\n\r\nEvery listed mail was marked \"SPAM\" for this command. Cancel and "
                "Simulate put each mark back as it was.";
    if (switchedOff && q.alwaysAsked)
        text += "\r\n\r\nYou switched this question off (\"Don't ask again\"); it is still asked "
                "before every listed mail, or more than half of a mailbox, would go.";
    // The question names what the answer does: an account that moves its
    // spam to Junk deletes nothing.
    if (q.movedToJunk.empty())
        text += "\r\n\r\nDelete them, Simulate the deletion (nothing is deleted), or Cancel?";
    else if (MovesEveryMarked(q))
        text += "\r\n\r\nMove them to Junk, Simulate the move (nothing is moved), or Cancel?";
    else
        text += "\r\n\r\nMove or delete them, Simulate (nothing is moved or deleted), or Cancel?";
    return text;
}

namespace {

SDeleteCommandResult AskAndDelete(CAppCore& app, bool everyMessage) {
    SDeleteCommandResult result;
    result.choice = EDeleteChoice::Delete;
    SDeleteQuestion question = CountMarkedForDeletion(app.Headers(), [&app](const std::string& account) {
        return CopiedWholeBeforeDeleting(app.Accounts(), account);
    });
    question.everyMessage = everyMessage;
    // Most of a mailbox, or all of it, at once is more often a slip than
    // that much spam: "Don't ask again" never meant that.
    question.alwaysAsked = everyMessage || !question.overHalf.empty();
    const bool switchedOff = !app.Settings().askBeforeDelete;
    // Nothing marked: the deletion itself says so, as it always has.
    if (question.messages > 0 && (!switchedOff || question.alwaysAsked) && !app.Mail().Busy()) {
        FindJunkMoves(app.Accounts(), question);
        question.text = DeleteQuestionText(question, switchedOff);
        bool dontAskAgain = false;
        result.asked = true;
        result.choice = app.Ui().AskDeleteMarked(question, dontAskAgain);
        // Only a deletion the user went through with switches the question
        // off: a tick beside Simulate or Cancel is no such decision.
        if (dontAskAgain && !question.alwaysAsked && result.choice == EDeleteChoice::Delete) {
            app.Settings().askBeforeDelete = false;
            std::string error;
            if (!app.Settings().WriteDeleteQuestionSetting(&error))
                app.Ui().MessageBox("Could not save the setting.\r\n\r\n" + error, EButtons::Ok,
                                  EIcon::Warning);
        }
    }
    switch (result.choice) {
    case EDeleteChoice::Cancel:
        break;
    case EDeleteChoice::Delete:
        result.deletion = app.Mail().DeleteMarkedMessages();
        break;
    case EDeleteChoice::Simulate:
        result.deletion = app.Mail().DeleteMarkedMessages(true);
        if (result.deletion.simulated && !result.deletion.nothingMarked)
            app.Ui().MessageBox(CWindowWords::DryRunReportText(result.deletion.message, result.deletion.dryRun),
                              EButtons::Ok, EIcon::Information);
        break;
    }
    return result;
}

}  // namespace

SDeleteCommandResult AskAndDeleteMarked(CAppCore& app) { return AskAndDelete(app, false); }

SDeleteCommandResult AskAndDeleteAll(CAppCore& app) {
    CHeaderList& headers = app.Headers();
    CSheet& rows = headers.sheet;
    if (headers.RowCount() < 1) {
        // Says that the list is empty, as the marking always has.
        headers.markAllToggle = true;
        headers.OnMarkAllUnconditional();
        return {};
    }
    // The marks by message, not by row: the deletion sorts the rows.
    struct SMark {
        std::string word;
        std::uint32_t colour = 0;
    };
    std::map<long, SMark> before;
    for (int r = 1; r <= headers.RowCount(); ++r)
        if (const long number = headers.MessageNumberOfRow(r); number > 0)
            before[number] = {rows.CellText(r, MessageCol::Status), rows.CellColour(r, MessageCol::Status)};
    const std::string statusLine = headers.statusLine;
    const bool toggle = headers.markAllToggle;
    const bool changed = headers.headersChanged;
    const SSheetRange selected{rows.SelTopRow(), rows.SelLeftCol(), rows.SelBottomRow(), rows.SelLastCol()};

    headers.markAllToggle = true;
    headers.OnMarkAllUnconditional();
    SDeleteCommandResult result = AskAndDelete(app, true);

    int restored = 0;
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const auto it = before.find(headers.MessageNumberOfRow(r));
        // A row deleted (or moved) has its new word; only the command's own
        // mark goes back.
        if (it == before.end() || rows.CellText(r, MessageCol::Status) != "SPAM") continue;
        if (it->second.word != "SPAM") rows.SetCellText(r, MessageCol::Status, it->second.word);
        headers.SetStatusColour(r, it->second.colour);
        ++restored;
    }
    if (result.choice != EDeleteChoice::Delete) {
        headers.statusLine = statusLine;
        headers.markAllToggle = toggle;
        headers.headersChanged = changed;
    }
    // The marking put the cursor on the first cell: the message the
    // Preview shows is selected again (or the selection put back).
    if (headers.ShowsCurrentRow())
        headers.SelectCurrentLine();
    else
        rows.SelectRange(selected);
    if (restored > 0) app.Context().Changed(EModel::Headers);
    return result;
}

}  // namespace quillmere::core

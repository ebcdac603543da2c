#include "core/delete_question.h"

#include <map>
#include <set>

#include "accounts/account_table.h"
#include "core/app_core.h"
#include "core/mail_client.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

SDeleteQuestion CountMarkedForDeletion(const CHeaderList& headers) {
    SDeleteQuestion q;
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
    }
    for (const auto& box : mailboxes) {
        if (box.marked == 0) continue;
        ++q.accounts;
        q.marked.push_back(box);
        if (box.marked * 2 > box.listed) q.overHalf.push_back(box);
    }
    return q;
}

void FindJunkMoves(const CAccountTable& accounts, SDeleteQuestion& q) {
    q.movedToJunk.clear();
    for (const SDeleteQuestion::SMailboxShare& box : q.marked) {
        int row = 0;
        for (int r = 1; r <= AccountCol::kCapacity && !row; ++r)
            if (accounts.sheet.CellText(r, AccountCol::Name) == box.account) row = r;
        for (int r = 1; r <= AccountCol::kCapacity && !row; ++r)
            if (accounts.sheet.CellText(r, AccountCol::Host) == box.account) row = r;
        if (row && accounts.ProtocolOf(row) == EProtocol::Imap &&
            accounts.JunkActionOf(row) == EJunkAction::MoveToJunk)
            q.movedToJunk.push_back(box.account);
    }
}

std::string DeleteQuestionText(const SDeleteQuestion& q) {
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
    // Most of a mailbox marked at once is more often a mistaken rule or an
    // identifier taught too little than that much spam: said before the
    // choice, so that Simulate is the natural answer.
    for (const SDeleteQuestion::SMailboxShare& box : q.overHalf)
        text += "\r\n\r\nWarning: " + std::to_string(box.marked) + " of the " +
                std::to_string(box.listed) + " listed mails of " +
                (box.account.empty() ? std::string("an account") : box.account) +
                " would go, more than half of that mailbox. Look at the marks (or Simulate) "
                "before you delete.";
    text += "\r\n\r\nDelete them, Simulate the deletion (nothing is deleted), or Cancel?";
    return text;
}

std::string DryRunReportText(const std::string& summary, const std::vector<SDryRunEntry>& entries) {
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
            if (!e->wouldDelete) text += "  (" + e->why + ")";
        }
    }
    return text;
}

SDeleteCommandResult AskAndDeleteMarked(CAppCore& app) {
    SDeleteCommandResult result;
    result.choice = EDeleteChoice::Delete;
    SDeleteQuestion question = CountMarkedForDeletion(app.headers);
    // Nothing marked: the deletion itself says so, as it always has.
    if (question.messages > 0 && app.settings.askBeforeDelete && !app.Mail().Busy()) {
        FindJunkMoves(app.accounts, question);
        question.text = DeleteQuestionText(question);
        bool dontAskAgain = false;
        result.asked = true;
        result.choice = app.ui.AskDeleteMarked(question, dontAskAgain);
        if (dontAskAgain && result.choice != EDeleteChoice::Cancel) {
            app.settings.askBeforeDelete = false;
            std::string error;
            if (!app.settings.WriteDeleteQuestionSetting(&error))
                app.ui.MessageBox("Could not save the setting.\r\n\r\n" + error, EButtons::Ok,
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
            app.ui.MessageBox(DryRunReportText(result.deletion.message, result.deletion.dryRun),
                              EButtons::Ok, EIcon::Information);
        break;
    }
    return result;
}

}  // namespace quillmere::core

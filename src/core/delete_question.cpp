/*
 * Counts what "Delete!" is about to do and turns those counts into the question's words.
 * CountMarkedForDeletion walks the Header rows once and tallies, per account in first-listed
 * order, the listed and marked messages. It also counts the unreviewed "SPAM*" marks and, through
 * AddRetrieval, the messages to be retrieved whole (with their listed sizes) or left uncopied for
 * being too large. FindJunkMoves then fills the accounts that move spam to Junk.
 * DeleteQuestionText, helped by MovesEveryMarked and RetrievalCostText, builds the text from the
 * finished counts.
 */
#include "core/delete_question.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "accounts/account_table.h"
#include "core/account_mailbox.h"
#include "core/deletion_journal.h"
#include "messages/header_list.h"
#include "messages/message.h"
#include "messages/message_row.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

// Count(1, "mail", "mails") gives "1 mail", Count(3, ...) gives "3 mails", and zero takes the
// plural.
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
    // strtod skips leading blanks and stops at the "k". Text with no number, zero, negatives and
    // NaN (which fails kilobytes > 0) give no size, as does anything above 1e12.
    if (end == begin || !(kilobytes > 0) || kilobytes > 1e12) return std::nullopt;
    // "  3.45k" gives 3.45 × 1024 = 3532.8, which the + 0.5 rounds to 3533 bytes.
    return static_cast<long long>(kilobytes * 1024.0 + 0.5);
}

// Uses decimal units. 999 gives "999 bytes", 45000 gives "about 45 KB", and 1234567 gives "about
// 1.2 MB".
std::string RetrievalSizeText(long long bytes) {
    char text[64];
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "about %.0f KB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "about %.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Builds two parts, either of which may be empty. The first names the mails retrieved whole, with
// a total size only once some Size cell was readable. The second names the mails over the copy
// limit, one by one, joined by "; ".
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
        // The limit is given in whole MB by integer division of kDefaultMessageCopyLimit by
        // 1000000.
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
    // The raw Size cell is parsed, while subject and sender are taken as displayed, because they
    // are only shown to the user.
    AddRetrieval(q, headers.sheet.CellText(row, MessageCol::Size), headers.DisplayCell(row, MessageCol::Subject),
                 headers.DisplayCell(row, MessageCol::From));
}

void AddRetrieval(SDeleteQuestion& q, const std::string& sizeCell, const std::string& shownSubject,
                  const std::string& shownFrom) {
    const std::optional<long long> bytes = ListedBytesOfSizeCell(sizeCell);
    // A message over the limit is named rather than counted. A message without a readable size
    // counts as retrieved but adds nothing to retrievedBytes, so the total shown leaves it out.
    if (bytes && *bytes > CDeletionJournal::kDefaultMessageCopyLimit) {
        q.tooLarge.push_back(shownSubject + " (" + shownFrom + ")");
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
    // Header rows are numbered from 1 to RowCount().
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r, false);
        const std::string& account = m.accountName;
        // emplace keeps an account's first index, so the mailboxes keep the order in which their
        // accounts first appear.
        auto [it, added] = indexOf.emplace(account, mailboxes.size());
        if (added) mailboxes.push_back({account, 0, 0});
        SDeleteQuestion::SMailboxShare& box = mailboxes[it->second];
        // A row already deleted is no longer in the mailbox.
        if (!m.Gone()) ++box.listed;
        // A marked row is counted whether or not it is gone; only listed depends on Gone().
        if (!m.MarkedSpam()) continue;
        ++q.messages;
        ++box.marked;
        if (m.status == EMessageStatus::SpamStar) ++q.unreviewed;
        // An account that copiesWhole rejects still adds to the marked counts, but none of its
        // messages is retrieved. An empty copiedWhole accepts every account.
        if (copiedWhole && !copiedWhole(account)) continue;
        // A row without a uid is always added. With a uid, the set lets through only the first row
        // of each (account, uid) pair.
        if (m.ref.uid.empty() || retrieved.insert({account, m.ref.uid}).second) AddRetrieval(q, headers, r);
    }
    for (const auto& box : mailboxes) {
        if (box.marked == 0) continue;
        ++q.accounts;
        q.marked.push_back(box);
        // Six listed with four marked gives 8 > 6 and warns. Three of six gives 6 > 6, which does
        // not.
        if (box.marked * 2 > box.listed) q.overHalf.push_back(box);
    }
    return q;
}

bool CopiedWholeBeforeDeleting(const CAccountTable& accounts, const std::string& account) {
    const std::optional<int> row = FindAccountRow(accounts, "", account);
    // An account not found in the table counts as copied whole, so its retrievals are announced.
    return !row || CAccountMailbox::CopiesWholeOf(accounts.AccountAt(*row));
}

void FindJunkMoves(const CAccountTable& accounts, SDeleteQuestion& q) {
    // The list is cleared first, so a second call does not list an account twice.
    q.movedToJunk.clear();
    for (const SDeleteQuestion::SMailboxShare& box : q.marked) {
        const std::optional<int> row = FindAccountRow(accounts, "", box.account);
        if (row && CAccountMailbox::RemovalOf(accounts.AccountAt(*row)) == EMailboxRemoval::MovedToJunk)
            q.movedToJunk.push_back(box.account);
    }
}

bool MovesEveryMarked(const SDeleteQuestion& q) {
    // Returns false when no account moves to Junk. Otherwise it returns true only if every account
    // with marks is among the movers.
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
    // The question always uses the non-dry-run wording of the cost.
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

}  // namespace quillmere::core

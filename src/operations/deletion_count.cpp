/*
 * Counts what "Delete!" would do before anything is sent, reading the Header list row by row: each
 * marked row is tallied per account and, unless its account keeps no whole copy, as a retrieval
 * sized from its Size cell against the journal's per-message copy limit. The account table decides
 * which accounts copy whole and which move spam to Junk.
 */
#include "operations/deletion_count.h"

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "accounts/account_table.h"
#include "journal/deletion_journal.h"
#include "mailbox/account_mailbox.h"
#include "messages/header_list.h"
#include "messages/message.h"
#include "messages/message_row.h"
#include "operations/layer.h"

namespace quillmere::operations {

std::optional<long long> ListedBytesOfSizeCell(const std::string& cell) {
    // The cell holds kilobytes ("  3.45k"): near enough for a cost said
    // beforehand, and for a limit of millions of bytes.
    const char* begin = cell.c_str();
    char* end = nullptr;
    // strtod skips leading blanks and stops at the unit, so "  3.45k" parses as 3.45 and becomes
    // 3.45 * 1024 + 0.5 = 3533.3, truncated to 3533 bytes.
    const double kilobytes = std::strtod(begin, &end);
    // Rejects a cell with no number, zero, negative or NaN values (NaN fails the > 0 test), and
    // anything too large to convert.
    if (end == begin || !(kilobytes > 0) || kilobytes > 1e12) return std::nullopt;
    return static_cast<long long>(kilobytes * 1024.0 + 0.5);
}

void AddRetrieval(SDeleteQuestion& q, const CHeaderList& headers, int row) {
    AddRetrieval(q, headers.sheet.CellText(row, MessageCol::Size), headers.DisplayCell(row, MessageCol::Subject),
                 headers.DisplayCell(row, MessageCol::From));
}

void AddRetrieval(SDeleteQuestion& q, const std::string& sizeCell, const std::string& shownSubject,
                  const std::string& shownFrom) {
    const std::optional<long long> bytes = ListedBytesOfSizeCell(sizeCell);
    // A message too large to copy is named rather than counted, so it adds nothing to retrieved or
    // retrievedBytes.
    if (bytes && *bytes > CDeletionJournal::kDefaultMessageCopyLimit) {
        q.tooLarge.push_back(shownSubject + " (" + shownFrom + ")");
        return;
    }
    ++q.retrieved;
    // A message without a readable size is still counted as retrieved, but adds no bytes and
    // leaves `sized` unset.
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
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r, false);
        const std::string& account = m.accountName;
        // The map only remembers each account's slot, so shares stay in first-listed order; a
        // deleted row still opens its account's share.
        auto [it, added] = indexOf.emplace(account, mailboxes.size());
        if (added) mailboxes.push_back({account, 0, 0});
        SDeleteQuestion::SMailboxShare& box = mailboxes[it->second];
        // A row already deleted is no longer in the mailbox.
        if (!m.Gone()) ++box.listed;
        // Marked counts include rows already gone, while listed counts exclude them.
        if (!m.MarkedSpam()) continue;
        ++q.messages;
        ++box.marked;
        if (m.status == EMessageStatus::SpamStar) ++q.unreviewed;
        if (copiedWhole && !copiedWhole(account)) continue;
        // A message without a uid cannot be matched to another row, so each such row counts on its
        // own.
        if (m.ref.uid.empty() || retrieved.insert({account, m.ref.uid}).second) AddRetrieval(q, headers, r);
    }
    for (const auto& box : mailboxes) {
        if (box.marked == 0) continue;
        ++q.accounts;
        q.marked.push_back(box);
        // For example, 3 marked of 5 listed gives 6 > 5 and is over half, while 2 of 4 gives 4 > 4
        // and is not.
        if (box.marked * 2 > box.listed) q.overHalf.push_back(box);
    }
    return q;
}

bool CopiedWholeBeforeDeleting(const CAccountTable& accounts, const std::string& account) {
    const std::optional<int> row = FindAccountRow(accounts, "", account);
    // An account missing from the table counts as copied whole, so its messages are not left out
    // of the count.
    return !row || CAccountMailbox::CopiesWholeOf(accounts.AccountAt(*row));
}

void FindJunkMoves(const CAccountTable& accounts, SDeleteQuestion& q) {
    q.movedToJunk.clear();
    for (const SDeleteQuestion::SMailboxShare& box : q.marked) {
        const std::optional<int> row = FindAccountRow(accounts, "", box.account);
        if (row && CAccountMailbox::RemovalOf(accounts.AccountAt(*row)) == EMailboxRemoval::MovedToJunk)
            q.movedToJunk.push_back(box.account);
    }
}

}  // namespace quillmere::operations

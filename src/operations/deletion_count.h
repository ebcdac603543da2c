#pragma once
// What "Delete!" would do, counted before anything is sent: the marked
// messages and their accounts, the ones nobody reviewed, the mailboxes of
// which most would go, and what is retrieved whole first for the deletion
// journal. The question (presenters/delete_question.h) puts it into words;
// the deletions count what they retrieve the same way.

#include <functional>
#include <optional>
#include <string>

#include "jobs/user_port.h"
#include "operations/layer.h"

namespace quillmere::messages {
class CHeaderList;
}  // namespace quillmere::messages
namespace quillmere::accounts {
class CAccountTable;
}  // namespace quillmere::accounts

namespace quillmere::operations {

// The marked rows of the Header list: messages, the accounts ("For") they
// are on, and the "SPAM*" ones among them. The messages of an account for
// which `copiedWhole` says no (an IMAP account that moves spam to Junk: its
// server keeps what it moves, and its mailbox fetches nothing whole) are not counted among those
// retrieved before deleting; without it, every account's are.
SDeleteQuestion CountMarkedForDeletion(
    const CHeaderList& headers,
    const std::function<bool(const std::string& account)>& copiedWhole = {});
// Whether the messages of the account a row names ("For": its Name, else
// its Host) are retrieved whole before they are deleted, as its mailbox
// says (CAccountMailbox::CopiesWholeOf); those of rows whose account is not
// in the table are.
bool CopiedWholeBeforeDeleting(const CAccountTable& accounts, const std::string& account);
// The listed size of a message in bytes, from its Size cell, when it has one.
std::optional<long long> ListedBytesOfSizeCell(const std::string& cell);
// Counts the message of Header row `row` among those retrieved whole before
// deleting (or, over the per-message limit by its listed size, among those
// left without a copy).
void AddRetrieval(SDeleteQuestion& q, const CHeaderList& headers, int row);
// The same for a message of that Size cell, shown as `shownSubject` and
// `shownFrom` where it is named.
void AddRetrieval(SDeleteQuestion& q, const std::string& sizeCell, const std::string& shownSubject,
                  const std::string& shownFrom);
// Fills counts.movedToJunk: the accounts of `counts.marked` whose account
// row (by Name, else Host) moves spam to a junk folder, as its mailbox says.
void FindJunkMoves(const CAccountTable& accounts, SDeleteQuestion& counts);

}  // namespace quillmere::operations

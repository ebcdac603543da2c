#pragma once
// "Delete!" from a window: the question before anything is sent (its
// counts and its words; delete_command.h asks it).
//
// Server-side deletion cannot be undone, and a mark set by the identifier
// alone ("SPAM*") has not been looked at by anyone. So before it connects,
// Delete! says how many messages on how many accounts it is about to
// delete, how many of them nobody has reviewed, and offers Delete,
// Simulate (a dry run: everything but the DELE) and Cancel, Cancel being
// what an interface that cannot ask answers. A user who knows what they do
// switches the question off (settings.askBeforeDelete) by answering Delete
// with "Don't ask again" ticked; deleting every listed mail, or more than
// half of a mailbox, is asked all the same. The CLI's `delete` never asks.

#include <functional>
#include <optional>
#include <string>

#include "core/user_port.h"
#include "core/mail_result.h"
#include "core/layer.h"

namespace quillmere::messages {
class CHeaderList;
}  // namespace quillmere::messages
namespace quillmere::accounts {
class CAccountTable;
}  // namespace quillmere::accounts

namespace quillmere::core {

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
// "about 1.2 MB", "about 45 KB", "120 bytes".
std::string RetrievalSizeText(long long bytes);
// What deleting `counts`' messages retrieves first, in the question's words
// (dryRun: in a dry run's, which retrieves nothing); "" when nothing would
// be retrieved or left without a copy.
std::string RetrievalCostText(const SDeleteQuestion& counts, bool dryRun);
// Fills counts.movedToJunk: the accounts of `counts.marked` whose account
// row (by Name, else Host) moves spam to a junk folder, as its mailbox says.
void FindJunkMoves(const CAccountTable& accounts, SDeleteQuestion& counts);
// Every marked mail of the question would be moved to Junk, none deleted.
bool MovesEveryMarked(const SDeleteQuestion& counts);
// The question's text for `counts` (counts.text is ignored). `switchedOff`:
// the user had switched the question off, and is told why it comes anyway.
std::string DeleteQuestionText(const SDeleteQuestion& counts, bool switchedOff = false);

}  // namespace quillmere::core

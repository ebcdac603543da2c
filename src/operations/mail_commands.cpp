/*
 * Each command makes a short-lived operation on this object, which hands it the lists, events,
 * busy test and connection settings they all share, and returns that operation's result; nothing
 * is kept from one command to the next.
 */
#include "operations/mail_commands.h"

#include <memory>

#include "operations/check_operation.h"
#include "operations/direct_deletion.h"
#include "operations/marked_deletion.h"
#include "operations/layer.h"

namespace quillmere::operations {

CMailCommands::CMailCommands(const SParts& parts) : CMailWork(parts) {}

SCheckResult CMailCommands::CheckMarkedAccounts(bool dryRun) {
    // Only the check of the marked accounts is given the dry-run flag; the other operations here
    // are built without it.
    return CCheckOperation(*this, dryRun).CheckMarkedAccounts();
}

SCheckResult CMailCommands::CheckThisAccount(int row, int col) {
    return CCheckOperation(*this).CheckThisAccount(row, col);
}

SAccountOutcome CMailCommands::RetrieveHeaders(int row) { return CCheckOperation(*this).RetrieveHeaders(row); }

SMarkedDeletionResult CMailCommands::DeleteMarkedMessages(bool dryRun) {
    return CMarkedDeletion(*this).Run(dryRun);
}

SDirectDeletionResult CMailCommands::DeleteDirect(int row, std::optional<SDirectDeletionRequest> request) {
    return CDirectDeletion(*this).Run(row, request);
}

}  // namespace quillmere::operations

/*
 * Hands each mail command to a new operation object built over this client (a check, a marked
 * deletion or a direct deletion) and returns that operation's result; the constructor makes the
 * window presenter the event port.
 */
#include "core/mail_commands.h"

#include <memory>

#include "core/check_operation.h"
#include "core/direct_deletion.h"
#include "core/marked_deletion.h"
#include "core/window_words.h"
#include "core/layer.h"

namespace quillmere::core {

CMailCommands::CMailCommands(const SParts& parts) : CMailWork(parts) {
    // Reports go to the windows from construction on, until SetEvents replaces the port.
    SetEvents(std::make_unique<CWindowWords>(*this));
}

SCheckResult CMailCommands::CheckMarkedAccounts(bool dryRun) {
    // The dry-run flag goes to the check's constructor here, but to Run for marked deletion.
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

}  // namespace quillmere::core

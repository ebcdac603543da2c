#pragma once
// The mail operations as the program's commands start them, with the work
// they share (mail_work.h): the checks, "Delete!" (without its question,
// which delete_command.h asks) and a direct deletion. They report typed
// events to the presenter the application gives them (SetEvents; the
// window's words unless a front end gives its own).

#include <optional>

#include "operations/mail_result.h"
#include "operations/mail_work.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CMailCommands : public CMailWork {
public:
    explicit CMailCommands(const SParts& parts);

    // The "Check!" button: every account row marked "check".
    // `dryRun`: the check of a dry run (`run --dry-run`): what earlier
    // deletions left under way is looked at, not finished.
    SCheckResult CheckMarkedAccounts(bool dryRun = false);
    // A click in row `row`, column `col` (the check column starts a check of
    // that one account).
    SCheckResult CheckThisAccount(int row, int col);
    // Lists the messages of one account row in the Header window.
    SAccountOutcome RetrieveHeaders(int row);
    // "Delete!": the marked messages, account by account (no question;
    // the windows ask first through AskAndDeleteMarked, delete_command.h).
    // With `dryRun` nothing is deleted: see CMarkedDeletion::Run.
    SMarkedDeletionResult DeleteMarkedMessages(bool dryRun = false);
    // Deletes the first messages of one account; without a request the user
    // is asked with the dialog.
    SDirectDeletionResult DeleteDirect(int row, std::optional<SDirectDeletionRequest> request = {});
};

}  // namespace quillmere::operations

#pragma once
// "Delete!" as the windows start it: the question before anything is sent
// (delete_question.h), then the deletion, its dry run with its report, or
// nothing.

#include "operations/deletion_count.h"
#include "presenters/delete_question.h"
#include "operations/mail_result.h"
#include "jobs/user_port.h"
#include "app/layer.h"

namespace quillmere::app {

class CAppCore;

// What "Delete!" did.
struct SDeleteCommandResult {
    EDeleteChoice choice = EDeleteChoice::Cancel;   // what was chosen (Delete when not asked)
    bool asked = false;
    SMarkedDeletionResult deletion;                 // empty after Cancel
};

// The "Delete!" button and the Headers menu's "Delete Mails Marked as
// SPAMs...": asks (unless switched off or nothing is marked; more than half
// of a mailbox is asked about all the same), then deletes, simulates and
// shows the report, or does nothing. "Don't ask again" is kept only with
// the answer Delete.
SDeleteCommandResult AskAndDeleteMarked(CAppCore& app);
// "Delete All Mails Marked or Not Marked as SPAMs...": sets the mark-all
// toggle and marks every row "SPAM" as the unconditional marking does, then
// asks, always, and goes on as AskAndDeleteMarked. Every mark the command
// set and nothing deleted goes back to what it was (its word and colour):
// all of them after Cancel or Simulate, and after Delete those of the rows
// left on their servers, so that no mark stays behind that looks like the
// user's own. After Cancel and Simulate the status line, the toggle and
// headers changed are as they were, too.
SDeleteCommandResult AskAndDeleteAll(CAppCore& app);

}  // namespace quillmere::app

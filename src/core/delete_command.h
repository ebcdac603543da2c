#pragma once
// "Delete!" as the windows start it: the question before anything is sent
// (delete_question.h), then the deletion, its dry run with its report, or
// nothing.

#include "core/delete_question.h"
#include "core/mail_result.h"
#include "core/user_port.h"
#include "core/layer.h"

namespace quillmere::core {

class CAppCore;

// What "Delete!" did.
struct SDeleteCommandResult {
    EDeleteChoice choice = EDeleteChoice::Cancel;   // what was chosen (Delete when not asked)
    bool asked = false;
    SMarkedDeletionResult deletion;                 // empty after Cancel
};

// The "Delete!" button and the Headers menu's "Delete Mails Marked as
// SPAMs...": asks (unless switched off or nothing is marked), then deletes,
// simulates and shows the report, or does nothing.
SDeleteCommandResult AskAndDeleteMarked(CAppCore& app);

}  // namespace quillmere::core

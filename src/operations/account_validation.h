#pragma once
// An account row read for a conversation: its record, once its cells were
// found fit to log in with.

#include "accounts/account.h"
#include "mailbox/mail_events.h"
#include "operations/mail_work.h"
#include "operations/layer.h"

namespace quillmere::operations {

struct SAccountValidation {
    bool ok = false;
    SAccount account;          // the row as read (before any prompt went in)
    SLogInFailure failure;     // why not ok, as the events were told it
};

// Reads row `row` (1 to the table's capacity) and checks it: Host, User,
// Email Address and PassWord must be filled (a missing one shows its prompt
// in its cell, and the prompt counts as missing next time), and Host, User
// and the password must hold no byte below the blank (a line break would
// end our command early and start one of its own). The events hear of the
// step and of what was found.
SAccountValidation ValidateAccountRow(CMailWork& work, int row);

// ValidateAccountRow for a conversation the user started on the row: when
// it fails the Info cell asks for the cells again; when it passes, a
// password typed since the last save is written to the account file before
// any server sees it.
SAccountValidation ReadyAccountRow(CMailWork& work, int row);

}  // namespace quillmere::operations

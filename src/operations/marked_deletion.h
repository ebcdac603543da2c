#pragma once
// "Delete!": removes from their servers the messages whose rows are marked
// for deletion ("SPAM", "SPAM*"), account by account, without downloading
// anything but the whole copies the deletion journal keeps.
//
// The marked rows are read into records when the run begins; it works from
// those, and writes its marks ("Deleted", "Deleted*") into the list when it
// ends, the rows then in the order they were retrieved.
//
// Two promises hold whatever the servers and the network do:
//   - only a message the user marked is ever named in a DELE: each row is
//     found on the server again through its unique id in a UIDL listing we
//     have checked, never through a number or a guess;
//   - a row becomes "Deleted"/"Deleted*" only when its message is gone. A
//     POP3 server removes messages only when it answers QUIT with "+" (a
//     dropped or silent connection deletes nothing), so the rows of one
//     connection are kept pending and written together when its QUIT has
//     been answered with "+"; otherwise they keep their marks and the result
//     message says why.
//
// The replies to DELE and QUIT are read in order on the one connection, and
// those waits do not end on Stop: a reply left unread would be taken for the
// answer to the next command. Stop is honoured before each DELE, between
// accounts and during the log-in, so a run that is stopped still ends its
// connection with QUIT and deletes what was asked for before the Stop, and
// nothing after.

#include "operations/mail_result.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CMailWork;

class CMarkedDeletion {
public:
    explicit CMarkedDeletion(CMailWork& work) : work_(work) {}

    // With `dryRun` the run logs in and finds each marked message by its
    // unique id exactly as a deletion would, but sends no DELE, ends each
    // connection with QUIT, changes no row and shows no box: the result's
    // `dryRun` says what would be deleted and what left, and why.
    //
    // A real run writes the messages of each QUIT answered "+" into the
    // deletion journal, with their rows' texts and reasoning.
    SMarkedDeletionResult Run(bool dryRun = false);

private:
    CMailWork& work_;
};

}  // namespace quillmere::operations

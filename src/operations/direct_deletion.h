#pragma once
// Direct deletion: deletes the first n messages of one account on its server
// without listing them, sparing on request those that hold a keyword the
// user marked "Keep" in the Tarnwick's table.
//
// Every reply is read whole and in the order the commands went (TOP n, then
// DELE n unless the message is kept; with PIPELINING several ahead of their
// replies), so a DELE reply can never be read as part of a message, and a
// refused DELE is seen and not counted. Those waits do not end on Stop (an
// unread reply would be taken for the next one); Stop is looked at before
// each message is asked for instead, so a Stop deletes what was asked for
// before it and nothing after, and the QUIT that commits it is still sent.
//
// A POP3 server removes messages only when it answers QUIT with "+": until
// then every count is provisional, and a connection that breaks first has
// deleted nothing, which is what the user is told.

#include <optional>

#include "operations/mail_result.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CMailWork;

class CDirectDeletion {
public:
    explicit CDirectDeletion(CMailWork& work) : work_(work) {}

    // Deletes in account row `row`. Without a request the user chooses the
    // count and the Keep test in the dialog; with one, a count outside 1 to
    // the mail count is refused with the dialog's own message.
    //
    // The messages of a QUIT answered "+" go into the deletion journal. A
    // request with dryRun reads and tests the messages as a deletion would,
    // sends no DELE and says in the result's dryRun which would go and
    // which the Keep test spares.
    SDirectDeletionResult Run(int row, std::optional<SDirectDeletionRequest> request);

private:
    CMailWork& work_;
};

}  // namespace quillmere::operations

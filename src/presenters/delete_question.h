#pragma once
// "Delete!" from a window: the words of the question before anything is
// sent (its counts are operations/deletion_count.h; delete_command.h asks
// it).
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

#include <string>

#include "jobs/user_port.h"
#include "presenters/layer.h"

namespace quillmere::presenters {

// "about 1.2 MB", "about 45 KB", "120 bytes".
std::string RetrievalSizeText(long long bytes);
// What deleting `counts`' messages retrieves first, in the question's words
// (dryRun: in a dry run's, which retrieves nothing); "" when nothing would
// be retrieved or left without a copy.
std::string RetrievalCostText(const SDeleteQuestion& counts, bool dryRun);
// The question's text for `counts` (counts.text is ignored). `switchedOff`:
// the user had switched the question off, and is told why it comes anyway.
std::string DeleteQuestionText(const SDeleteQuestion& counts, bool switchedOff = false);

}  // namespace quillmere::presenters

#pragma once
// The words a review of deleted (or to be deleted) mail shows: the dry runs
// of both deletions, the deletion journal in its window and in the CLI.
//
// A user recognises a message by the From and Subject the Header window
// shows: decoded, in their own case. The journal and the list cells keep
// what the parser made of them (lowered, encoded words as written), which
// is what the key search and the offline files work on; a review that
// showed those would name another message than the one the user marked.
// So every review takes them from the stored text, as the window does, and
// stays with the parser's form only where the stored text lacks the field.
// Nothing stored changes: this is presentation only.

#include <string>
#include "messages/layer.h"

namespace quillmere::messages {

struct SReviewHeader {
    std::string from;
    std::string subject;
};

// The From and Subject of `storedText` as the Header window shows them;
// `from` and `subject` (the parser's forms) where the text has no such
// field (or is empty).
SReviewHeader ReviewHeaderOf(const std::string& storedText, const std::string& from,
                             const std::string& subject);

// `storedText` as a review shows it: the header and body lines, without
// the server's status line ("+OK ...") that retrieval keeps in front.
std::string ReviewStoredText(const std::string& storedText);

}  // namespace quillmere::messages

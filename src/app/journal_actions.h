#pragma once
// What can be done with a deleted message from the deletion journal, for
// the Deleted mail window and `quillmere-cli journal`:
//
// Putting it back: messages are written to an .eml file (one message), an
// mbox file (appended) or a Maildir folder, as message_export.h writes
// them, from their whole copy. An entry without one (too large, dropped,
// or journalled before copies were kept) is written from the text that was
// retrieved of it (the header and the first lines): better than nothing,
// and the result names it, so the user knows that message is not whole.
//
// "That was good mail": the message is learnt as good by the learned
// method, from its whole copy (as a message read from a mail folder is
// learnt) or else from its retrieved text, under its account and unique id,
// so a message learnt as spam before moves over with its counts. With the
// sender kept, a "Keep" row "[From: Sender] ADDRESS" goes to the top of the
// keyword table, the row Update would have made of a kept message, and the
// keyword file is saved: that rule protects the sender's mail in both
// methods before any score is looked at. The caller holds the working
// folder (the learned store and the keyword file are written).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identifier/learned_store.h"
#include "journal/deletion_journal.h"
#include "app/layer.h"

namespace quillmere::app {

class CAppCore;

// An entry that was written from its retrieved text only, and why.
struct SPartialRestore {
    std::int64_t id = 0;
    std::string why;   // "no whole copy (journalled before whole copies were kept)", ...
};

struct SRestoreResult {
    bool ok = false;               // every message that could be read was written
    int written = 0;               // messages written (whole or not)
    std::vector<SPartialRestore> partial;
    // Entries whose whole copy cannot be read back (damaged in the journal):
    // not written, and why. The others are written all the same.
    std::vector<SPartialRestore> unreadable;
    std::string error;             // what stopped it
    std::vector<std::string> maildirNames;   // the files made in "new"
};

// Writes entries `ids` to `path` (its form from the name: message_export.h);
// an .eml file takes one message. Unknown ids write nothing.
SRestoreResult RestoreJournalEntries(const CDeletionJournal& journal, const std::vector<std::int64_t>& ids,
                                     const std::string& path);

// Why an entry has no whole copy, in the user's words ("" when it has one).
std::string MissingCopyText(const SJournalEntry& entry);

// The message of a stored text (the retrieved view, without the status line
// of the server's reply that heads it).
std::string ViewMessageOf(const std::string& storedText);

// Putting messages back on the server they were deleted from (IMAP
// accounts): each whole copy is APPENDed to the account's folder, dated by
// its Date header (else by the time of its deletion), unflagged.
struct SPutBackResult {
    int putBack = 0;                     // messages appended
    struct SNotPutBack {
        std::int64_t id = 0;
        std::string why;
    };
    std::vector<SNotPutBack> notPutBack; // in the order named
    std::string error;                   // the journal could not be read
};

// Puts entries `ids` back, account by account, one log-in each. An entry
// moved to Junk (it is there already), without a whole copy, or of an
// account that is not an IMAP account is not put back, and named with why.
SPutBackResult PutBackJournalEntries(CAppCore& app, const std::vector<std::int64_t>& ids);

// The APPEND date-time of a message's Date header ("Mon, 7 Dec 2026
// 10:00:00 +0100" -> "07-Dec-2026 10:00:00 +0100"); "" when it has none that
// reads as RFC 5322 writes it.
std::string AppendDateOfMessage(std::string_view message);

struct SGoodResult {
    bool ok = false;
    SLearnOutcome learnt;                 // what the learned store did
    int fromCopy = 0, fromView = 0;       // messages learnt whole, or from their view
    std::vector<std::string> keptSenders; // new "[From: Sender]" rows
    std::vector<std::string> alreadyKept; // senders a Keep row had already
    std::vector<std::int64_t> noSender;   // entries without a From to keep
    std::string error;
};

// The sender a "[From: Sender]" row keeps for this stored text: the From
// cell's address as the identifier reads it (lower case); "" without one.
std::string KeptSenderOf(const std::string& storedText);

// Learns entries `ids` as good, and keeps their senders when asked. Unknown
// ids change nothing.
SGoodResult LearnJournalEntriesAsGood(CAppCore& app, const std::vector<std::int64_t>& ids, bool keepSender);

}  // namespace quillmere::app

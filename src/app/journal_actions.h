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
#include <map>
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
// accounts), each once: a deleted message's whole copy is APPENDed to the
// folder it was deleted from, dated by its Date header (else by the time of
// its deletion), unflagged; a message moved to the junk folder is moved back
// out of it (found by the UID the server gave it there, else by its
// Message-ID). Each entry put back is marked so in the journal, and is not
// put back again.
struct SPutBackResult {
    int putBack = 0;                     // messages put back
    std::vector<std::int64_t> putBackIds;
    struct SNotPutBack {
        std::int64_t id = 0;
        std::string why;
    };
    std::vector<SNotPutBack> notPutBack; // in the order named
    std::string error;                   // the journal could not be read
    // Put back, but the journal could not record it (it may offer the
    // entry again): what to tell.
    std::string journalWarning;
};

// The whole texts a put back fetched of messages in a junk folder, by entry
// (at most CFolderLearning::kWholeMessageCap bytes each).
using JunkTexts = std::map<std::int64_t, std::string>;

// Puts entries `ids` back, account by account, one log-in each. An entry put
// back already, without a whole copy (unless it was moved), or of an account
// that is not an IMAP account is not put back, and named with why; so is a
// moved message no longer in the junk folder. With `junkTexts`, the text of
// every moved message found is fetched before it is moved back.
SPutBackResult PutBackJournalEntries(CAppCore& app, const std::vector<std::int64_t>& ids,
                                     JunkTexts* junkTexts = nullptr);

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
// ids change nothing. An entry with a text in `junkTexts` (fetched from the
// junk folder it was moved to) is learnt whole from that text.
SGoodResult LearnJournalEntriesAsGood(CAppCore& app, const std::vector<std::int64_t>& ids, bool keepSender,
                                      const JunkTexts* junkTexts = nullptr);

// Whether entry `e` stands for a message still in a junk folder, which a put
// back moves out of it (moved, and not put back yet).
bool InJunk(const SJournalEntry& e);

// "That was good mail" where some of the messages were moved to Junk: those
// are fetched whole from the junk folder, moved back to the folder they came
// from (as PutBackJournalEntries does), and every entry is learnt as good
// (LearnJournalEntriesAsGood), the moved ones from the text fetched.
struct SGoodMailResult {
    SGoodResult good;
    SPutBackResult back;     // of the moved entries only
    int fromJunk = 0;        // messages learnt from their text in the junk folder
};
SGoodMailResult TakeBackGoodMail(CAppCore& app, const std::vector<std::int64_t>& ids, bool keepSender);

}  // namespace quillmere::app

#pragma once
// What the operations ask of one account's mailbox, whatever protocol the
// account speaks: open it (connect, secure, log in), count and list its
// messages (number, unique id, size), fetch the view of messages (the header
// and the first lines, as the server sent them), ask for messages to be
// deleted, commit (only then are they gone) or close without committing,
// which is also the whole of a dry run's end.
//
// One mailbox is open at a time. Every failure of the connection has been
// reported (the account row's Info cell and the account status line say
// why) and the connection closed before a call returns it; the caller adds
// only what its own operation makes of it. Commit is the exception: what a
// commit that went wrong may have deleted is for the caller to say.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pop3/uid_listing.h"
#include "core/layer.h"

namespace quillmere::core {

// How a call that talks to the server ended.
enum class EMailboxEnd {
    Done,      // every answer came
    Ended,     // the caller's handler said to go no further
    Stopped,   // Stop: nothing after it was asked or read; the connection stays open
    Failed,    // the connection broke or the server's answer cannot be used: reported, closed
};

// The messages of an open mailbox, as far as the server's count and its
// listings agree.
struct SMailboxCount {
    EMailboxEnd end = EMailboxEnd::Done;
    // The server gave a count; without one nothing is listed.
    bool counted = false;
    // The messages numbered 1 to `count` are there.
    long count = 0;
    // Why the count cannot be used (with end Failed), for the caller's texts.
    std::string fault;
};

// The answer to a commit. Only an accepted one makes the deletions final;
// one that was refused or never came may have made some of them.
struct SMailboxCommit {
    bool answered = false;
    bool accepted = false;
    std::string line;   // the server's words, when answered
};

// The view of one message: its stored text, or the server's refusal.
struct SMessageView {
    long number = 0;
    // Refused: "-" and the server's line. Else "+" and the status line, CR
    // LF, then the lines as the server sent them, cut to the stored text cap.
    std::string text;
    bool refused = false;
};

class CMailbox {
public:
    virtual ~CMailbox() = default;

    // Connects to the account of `row`, secures the connection as the
    // account asks and logs in; the listing of unique ids is read with it.
    // The operation has read the row's cells first (each tells the user in
    // its own words what is missing). False when that did not happen
    // (reported).
    virtual bool Open(int row) = 0;
    // The unique ids of the open mailbox. Not Valid() when the server's
    // listing was malformed; empty when there is none.
    virtual const SUidListing& Ids() const = 0;
    // The server gave a listing of unique ids (well formed or not).
    virtual bool HasIdListing() const = 0;
    // How many messages there are, never more than a listing names; the
    // size of each is known afterwards (SizeOf).
    virtual SMailboxCount Count() = 0;
    // The size the server gave for message `number`, when it gave one.
    virtual std::optional<long long> SizeOf(long number) const = 0;
    // Fetches the views of messages 1 to `last` with `lines` body lines
    // each, in order, handing each to `take` (false: fetch no more). Stop is
    // looked at before each message is asked for and before each is read.
    virtual EMailboxEnd FetchViews(long last, int lines,
                                   const std::function<bool(const SMessageView&)>& take) = 0;
    // Fetches the header of each of `numbers` (no body line), in order,
    // handing each to `take`: what tells a message apart from another that
    // took its id. Every header asked for is read, whatever Stop says.
    virtual EMailboxEnd FetchHeaders(const std::vector<long>& numbers,
                                     const std::function<void(const SMessageView&)>& take) = 0;
    // Asks for messages `numbers` to be deleted, in order, handing each
    // answer to `answer` (accepted or not, and the server's line). Every
    // answer asked for is read, whatever Stop says. Nothing is gone before
    // Commit.
    using DeleteAnswer = std::function<void(long number, bool accepted, const std::string& line)>;
    virtual EMailboxEnd Delete(const std::vector<long>& numbers, const DeleteAnswer& answer) = 0;
    // Makes the deletions asked for final, and closes the connection.
    virtual SMailboxCommit Commit() = 0;
    // Closes the connection without committing anything: the end of a
    // check and of every dry run.
    virtual void Close() = 0;
    // Why the last call failed, in the system's or the server's words.
    virtual std::string LastError() const = 0;
};

}  // namespace quillmere::core

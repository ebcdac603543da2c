#pragma once
// What the operations ask of one account's mailbox, whatever protocol the
// account speaks: open it (connect, secure, log in), count and list its
// messages (number, unique id, size), fetch the view of messages (the header
// and the first lines, as the server sent them), ask for messages to be
// deleted, fetch whole the messages about to be deleted (so that a copy is
// kept), commit (only then are they gone) or end without committing.
//
// A dry run uses the same calls as the deletion it stands for, up to the
// point where something would be deleted: it finds each message exactly as
// the deletion would (Ids, FetchHeaders, Sweep without deletions), asks for
// no deletion, and ends with LogOut, which makes nothing final.
//
// A mailbox owns its session and touches no account row and no message
// row: it is given the account as a record, and says what happens as typed
// events to a sink of its own (mailbox_port.h). So several can be open at
// once, one per account, each on its own connection and thread. Every
// failure of the connection has been reported to that sink (Failure() keeps
// it) and the connection closed before a call returns it; the caller adds
// only what its own operation makes of it. Commit is the exception: what a
// commit that went wrong may have deleted is for the caller to say. Every
// text a mailbox hands on that a server wrote is shown without the secret
// it logged in with.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"
#include "messages/message_store.h"
#include "pop3/server_bounds.h"
#include "pop3/uid_listing.h"
#include "mailbox/login_frame.h"
#include "mailbox/mail_events.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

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

// What became of a message whose removal was asked for, as far as the
// server shows it.
enum class ERemovalEnd {
    Removed,   // gone from the mailbox: the removal happened
    Stays,     // still there, and nothing asks for its removal any more: it did not happen
    Unknown,   // cannot be told (yet): the message may still go, so its journal entry stays
};

// Where the messages a commit moved to a junk folder went.
struct SMailboxMoved {
    std::string folder;
    std::uint32_t uidValidity = 0;        // the junk folder's, when the server named it
    std::map<long, std::uint32_t> uidOf;  // message number -> its UID there, as named
};

// The answer to a commit (or to a dry run's log-out). Only an accepted
// commit makes the deletions final; one that was refused or never came may
// have made some of them.
struct SMailboxCommit {
    bool answered = false;
    bool accepted = false;
    std::string line;   // the server's words, when answered
    // A commit that was refused or cut short, by a mailbox that can look:
    // what became of each message asked for (by number). A message not
    // named here is unknown.
    std::map<long, ERemovalEnd> ends;
    // An accepted move: where the messages went.
    SMailboxMoved moved;
};

// A removal an earlier session asked for that nobody saw end (its journal
// entry is still pending), as the mailbox needs it to finish or settle it.
struct SPendingRemoval {
    std::int64_t entry = 0;
    std::string uid;                // the message's unique id in the mailbox
    std::string folder;             // where it was (IMAP), and under which UIDVALIDITY
    std::uint32_t uidValidity = 0;
    std::string storedText;         // what was retrieved of it: its identity
    std::string messageId;          // its Message-ID as IdentityOf keys it; "" when none
    bool kept = false;              // the user has marked it "Keep" since: the removal is taken back
};

// What FinishRemovals found and did.
struct SRemovalsFinished {
    EMailboxEnd end = EMailboxEnd::Done;
    std::map<std::int64_t, ERemovalEnd> ends;   // by journal entry; every entry given is named
    int finished = 0;    // removals this session completed (expunged); a dry run: would complete
    int takenBack = 0;   // removals taken back for a "Keep"; a dry run: would take back
};

// How a deletion of a set of messages ended, and which of them were never
// asked for (Stop, the caller's own "no more", or a broken connection came
// first). Every message asked for was asked before any of these.
struct SMailboxDeletion {
    EMailboxEnd end = EMailboxEnd::Done;
    std::vector<long> neverAsked;   // in the order they were given
    // The mailbox cannot remove messages as the account asks (the server
    // lacks what that needs): none was asked for, all are in neverAsked,
    // and this says why in the program's own words (not the server's).
    std::string refusal;
};

// What a deletion does to a message on the server: it is gone, or moved to
// a junk folder where the user can still find it.
enum class EMailboxRemoval { Deleted, MovedToJunk };

// The view of one message: its stored text, or the server's refusal.
struct SMessageView {
    long number = 0;
    // Refused: "-" and the server's line. Else "+" and the status line, CR
    // LF, then the lines as the server sent them, cut to the stored text cap.
    std::string text;
    bool refused = false;
};

// A pass over the first messages of a mailbox: each one's view is fetched
// and shown to `judge`, which says whether it goes.
//
// Stop is looked at before each message is asked for; after it nothing more
// is asked, but every view and answer already asked for is still read and
// handed on (the caller decides what a view that came after Stop means).
struct SMailboxSweep {
    long last = 0;   // messages 1 to `last`
    int lines = 0;   // body lines of each view
    // The judge will let every message go: its deletion may then be asked
    // for together with its view, ahead of the view's arrival, where the
    // server takes several requests at once. Otherwise each deletion is
    // asked once its view has been judged.
    bool deleteEach = false;
    // Before the messages `numbers` are asked for; `withDeletion`: their
    // deletions go with them. False: they and all after stay unasked.
    std::function<bool(const std::vector<long>& numbers, bool withDeletion)> asking;
    // Each view, in order; true: ask for its message's deletion.
    std::function<bool(const SMessageView&)> judge;
    // Just before the deletion of `number` is asked for. False: it and
    // everything after stay unasked.
    std::function<bool(long number)> deleting;
    // Each deletion's answer, in order.
    std::function<void(long number, bool accepted, const std::string& line)> answer;
};

// A deletion that keeps a whole copy of each message and streams: the
// copies are fetched, the caller commits them to its journal in batches as
// they come, and the deletion of each message is asked for as soon as the
// caller clears it (its copy committed), while later copies still arrive.
// Nothing is deleted that the caller did not clear.
struct SMailboxStream {
    // The messages, in order: each is fetched whole, or, when it is in
    // `headerOnly`, only its header (a copy too large to keep).
    std::vector<long> numbers;
    std::set<long> headerOnly;
    // The pieces and the end of each whole message (CMailbox::FetchWhole).
    std::function<void(long number, std::string_view piece)> piece;
    std::function<void(long number, bool whole, const std::string& line)> done;
    // The header of each message of `headerOnly`.
    std::function<void(const SMessageView&)> header;
    // Before anything more is asked: the messages whose deletion may be
    // asked for now, in the order they are to go (each handed out once).
    std::function<std::vector<long>()> cleared;
    // False: ask for nothing more (the answers on the way are still read).
    std::function<bool()> goOn;
    // Just before the deletion of `number` is asked for, and each answer.
    std::function<bool(long number)> asking;
    std::function<void(long number, bool accepted, const std::string& line)> answer;
};

class CMailbox {
public:
    virtual ~CMailbox() = default;

    // Connects to `account`, secures the connection as the account asks and
    // logs in; the listing of unique ids is read with it (for IMAP, of the
    // account's folder). The operation has checked the account's fields
    // first (each tells the user in its own words what is missing). False
    // when that did not happen (reported: Failure()).
    virtual bool Open(const SAccount& account) = 0;
    // Said before Open by a caller that counts and then fetches the views
    // of the messages (a check): a mailbox that can read its listing with
    // the views may leave it until FetchViews. Count is then the server's
    // word alone, and Ids() and SizeOf() know each message once its view has
    // come. The removals left under way are finished as ever.
    virtual void ListWithViews(bool withViews) { (void)withViews; }
    // The account as the last Open took it (with a certificate the user
    // trusted on the way).
    virtual const SAccount& Account() const = 0;
    // The unique ids of the open mailbox. Not Valid() when the server's
    // listing was malformed; empty when there is none.
    virtual const SUidListing& Ids() const = 0;
    // The server gave a listing of unique ids (well formed or not).
    virtual bool HasIdListing() const = 0;
    // How many messages there are, never more than a listing names; the
    // size of each is known afterwards (SizeOf).
    virtual SMailboxCount Count() = 0;
    // How many messages there are by the server's count, cut only to the
    // listing of unique ids when there is a good one; no size is read (a
    // direct deletion offers the count and needs nothing more).
    virtual SMailboxCount CountOnly() = 0;
    // The caller's next call after each Open is Count: a mailbox whose
    // server takes several commands at once may ask for the count and the
    // sizes together with the log-in, and Count then reads their answers.
    // Any other call after Open still works (what was asked ahead is read
    // and dropped first), at the cost of that reading.
    virtual void AskCountWithOpen(bool ask) { (void)ask; }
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
    // Reads the size of each message (SizeOf) without counting them again.
    // Done, with no size known, where the mailbox cannot tell them; Failed
    // (reported, closed) when the connection broke.
    virtual EMailboxEnd ListSizes() = 0;
    // Whether FetchWhole can be used: a mailbox that cannot fetch whole
    // messages deletes them with their views journalled only.
    virtual bool CanFetchWhole() const = 0;
    // Fetches each of `numbers` whole, in order, handing its text to
    // `piece` a part at a time as it arrives (as the server sent it,
    // transfer escapes undone, CR LF kept; never the whole message at once),
    // then to `done`: whole is true when the message came to its end, false
    // with the server's words when it was refused. Every message asked for
    // is read, whatever Stop says; nothing is deleted. Failed (reported,
    // closed) when the connection broke: the message being read then has
    // had pieces but no `done`.
    using WholePiece = std::function<void(long number, std::string_view piece)>;
    using WholeDone = std::function<void(long number, bool whole, const std::string& line)>;
    virtual EMailboxEnd FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                                   const WholeDone& done) = 0;
    // Asks for messages `numbers` to be deleted, in order, handing each
    // answer to `answer` (accepted or not, and the server's line). Nothing
    // is gone before Commit.
    //
    // Stop is looked at before each message is asked for: after it nothing
    // more is asked, but every answer to what was asked is still read (an
    // unread answer would be taken for the next one), and the connection
    // stays open for Commit; the call then ends Stopped. Just before a
    // message is asked for, `asking` hears of it (the caller's progress);
    // its false leaves that message and the rest unasked (Ended). What was
    // not asked is named in the result's neverAsked, also after a failure.
    using DeleteAnswer = std::function<void(long number, bool accepted, const std::string& line)>;
    using DeleteAsking = std::function<bool(long number)>;
    virtual SMailboxDeletion Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                                    const DeleteAsking& asking) = 0;
    EMailboxEnd Delete(const std::vector<long>& numbers, const DeleteAnswer& answer) {
        return Delete(numbers, answer, DeleteAsking()).end;
    }
    // Whether CopyAndDelete can be used (else the copies are fetched whole,
    // committed, and only then deleted).
    virtual bool StreamsDeletion() const { return false; }
    // Fetches and deletes as `stream` says, within the window of the server.
    // Stop is looked at before each message or deletion is asked for: after
    // it nothing more is asked, every answer on the way is still read, and
    // the connection stays open for Commit (Stopped). The result's
    // neverAsked holds every message whose deletion was not asked for.
    virtual SMailboxDeletion CopyAndDelete(const SMailboxStream& stream) {
        SMailboxDeletion out;
        out.end = EMailboxEnd::Failed;
        out.neverAsked = stream.numbers;
        return out;
    }
    // One pass over messages 1 to `last` that looks at each and deletes
    // those the caller chooses (a direct deletion), as `sweep` says.
    virtual EMailboxEnd Sweep(const SMailboxSweep& sweep) = 0;
    // Makes the deletions asked for final, and closes the connection.
    virtual SMailboxCommit Commit() = 0;
    // Finishes or settles the removals earlier sessions asked for whose end
    // nobody saw (a kill, a lost answer), before anything else is asked of
    // the open mailbox. A removal that is still under way on the server (an
    // IMAP message flagged \Deleted, whose copy is kept) is finished, not
    // undone, unless the user has marked the message "Keep" since; every
    // removal is named Removed, Stays or Unknown. `dryRun` changes nothing
    // on the server and says what it would do. By default (a mailbox of one
    // listing, POP3): listed, it stays; not listed, it was removed; without
    // an id it cannot be told.
    virtual SRemovalsFinished FinishRemovals(const std::vector<SPendingRemoval>& pending, bool dryRun);
    // Ends the session without making any deletion final, politely where
    // the protocol allows it, and closes the connection: the end of every
    // dry run, and of a deletion that has asked for nothing (yet). Whatever
    // was asked to be deleted stays on the server. The server's answer, for
    // a caller that reports how the session ended.
    virtual SMailboxCommit LogOut() = 0;
    // Closes the connection at once, committing nothing: the end of a
    // check, which only reads.
    virtual void Close() = 0;
    // The connection stands (open, logged in, not failed).
    virtual bool IsOpen() const = 0;
    // Why the last call failed, in the system's or the server's words.
    virtual std::string LastError() const = 0;
    // Why the connection failed, in the user's words (after a silence, how
    // long it waited), for the texts of the operation's own.
    virtual std::string FailureText() const = 0;
    // The last failure this mailbox reported since its last Open began (of
    // kind None when there was none), why the account failed as the
    // operations tell it, and why its last log-in ended.
    virtual const SLogInFailure& Failure() const = 0;
    virtual EMailFailure FailureKind() const = 0;
    virtual ELogInProblem LogInProblem() const = 0;
    // The last Open ended because the connection could not be made, or not
    // be made secure.
    virtual bool ConnectFailed() const = 0;
    // The bounds on what the server may send, the check's among them (how
    // many messages and how much stored text it keeps of one account).
    virtual const SServerBounds& Bounds() const = 0;
    // The secret this mailbox logged in with, in every form it went out in.
    virtual const CSecretMasks& Masks() const = 0;
    // What Delete and Commit do to the messages of this account.
    virtual EMailboxRemoval Removal() const { return EMailboxRemoval::Deleted; }
    // The request Commit makes.
    virtual EMailboxCommit CommitKind() const { return EMailboxCommit::Quit; }
    // Where the messages of the open mailbox lie, as a check keeps it with
    // each row: the folder and its UIDVALIDITY (a UID names the same message
    // only while that is unchanged). Empty for a mailbox of one folder whose
    // ids need no such word (POP3).
    virtual std::string FolderName() const { return std::string(); }
    virtual std::uint32_t FolderUidValidity() const { return 0; }
    // Why a message that a check found at `checked` must not be taken for
    // the message with its id in the open mailbox (of kind None when it
    // may). The deletion asks this of every marked row before anything is
    // asked of the server; a dry run reports it the same way.
    virtual SPlaceRefusal PlaceRefusal(const SMessagePlace& checked) const {
        (void)checked;
        return SPlaceRefusal();
    }
};

}  // namespace quillmere::mailbox

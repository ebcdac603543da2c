#pragma once
// What the mail operations tell the user, as typed events rather than
// sentences: how far an account has got, how it ended and why, and how the
// whole run ended. Each front end puts them into its own words through a
// presenter: the window in its status lines and Info cells
// (window_words.h), the CLI in its output forms. No front end has to read a
// result back out of a sentence.
//
// The check, "Delete!", the direct deletion (each with its dry run) and the
// log-in they share say everything here.

#include <cstddef>
#include <string>
#include <vector>

#include "accounts/connection_settings.h"
#include "jobs/user_port.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

struct SDryRunEntry;

// Where one account's conversation stands.
enum class EMailPhase {
    Connecting,    // the row's cells read, the server about to be asked
    Counting,      // logged in (ids listed), the count asked for
    Listing,       // the count known: `total` messages will be listed
    Retrieving,    // message `done` of `total` listed
    Copying,       // `total` messages fetched whole for the journal
    Deleting,      // message `done` of `total` about to go
    Sweeping,      // `done` of `total` messages about to be gone through
    FolderCounted, // IMAP: the folder `detail` holds `total` messages, `bytes` in all
    LoggingIn,     // a step of the log-in (`step`), as it begins
    // "Delete!" and its dry run:
    Beginning,     // the run begins, before any account
    Awaiting,      // account `account` on `host` about to be logged in to
    Opened,        // logged in, its listing usable: its marked rows come next
    Asking,        // message `done` of the open account being found or deleted
};

// The steps of a log-in, in the order they come.
enum class ELogInStep {
    Validating,       // the row's cells being read
    Starting,         // the host about to be looked up
    HostFound,        // the host found, the connection being made
    Waiting,          // connected: the greeting awaited
    Securing,         // STARTTLS asked for
    SendingUser,      // the user name (`detail`: the mechanism, when not USER)
    SendingPassword,
    ListingIds,       // the unique ids asked for
    OpeningFolder,    // IMAP: the folder `detail` being opened
};

// The request that makes a mailbox's deletions final.
enum class EMailboxCommit {
    Quit,         // POP3's QUIT
    Expunge,      // IMAP: the flagged messages expunged
    MoveToJunk,   // IMAP: the messages moved to the junk folder
};

// Which operation an event comes from.
enum class EMailRun { Check, DirectDeletion, MarkedDeletion, MarkedDryRun };

struct SMailProgress {
    EMailRun run = EMailRun::Check;
    EMailPhase phase = EMailPhase::Connecting;
    int row = 0;               // the account row (0: none)
    std::string account;       // its name as the messages carry it
    std::string host;          // its Host cell
    long done = 0;
    long total = 0;
    ELogInStep step = ELogInStep::Starting;   // LoggingIn: which
    std::string detail;                       // LoggingIn: the mechanism or the folder
    unsigned long long bytes = 0;             // FolderCounted: the messages' sizes
};

// Why an account did not go through.
enum class EMailFailure {
    None,
    NotValid,          // a cell the conversation needs is missing or unusable
    Credentials,       // the password or token could not be had
    HostNotFound,
    ConnectFailed,     // no connection to the host
    Insecure,          // the connection could not be made secure (TLS, STARTTLS)
    Certificate,       // the server's certificate was refused
    LogInRefused,      // the server refused the user name, password or token
    ServerError,       // the server answered what cannot be used
    TimedOut,          // the server fell silent
    ConnectionLost,    // the connection broke
    Stopped,           // the user pressed Stop
    Busy,              // another conversation was running
    MalformedListing,  // the id listing cannot be trusted
    TooManyMessages,   // more messages than the Header window has rows left
    TooMuchText,       // more stored text than a check keeps of one account
};

// What a failed log-in has to say beyond its kind.
enum class ELogInDetail {
    None,
    MissingCells,     // NotValid: a cell it needs is empty (its prompt now stands there)
    ControlBytes,     // NotValid: Host, User or the password holds a line break or tab
    NotReady,         // NotValid: the account cannot be used (after either of the above)
    ServerLine,       // the server's own reply line says it all (`words`)
    GreetingRefused,  // ServerError: the server refused at its greeting (`words`: its line)
    SignInNeeded,     // Credentials: the account must be signed in with its provider (again)
};

// A log-in (or a conversation after it) that ended. `words` are the
// server's or the system's own on why (empty where there are none), kept
// apart from the sentence a front end puts around them.
struct SLogInFailure {
    int row = 0;
    EMailFailure kind = EMailFailure::None;
    ELogInDetail detail = ELogInDetail::None;
    std::string account;      // its name as the messages carry it
    std::string host;         // its Host cell
    std::string words;
};

// A fault the check itself finds on an account (the connection stood): the
// numbers it is told with.
struct SCheckFault {
    EMailFailure kind = EMailFailure::None;
    int row = 0;               // the account row
    std::string account;       // its name as the messages carry it
    std::string host;          // its Host cell
    std::string serverWords;   // MalformedListing: what is wrong with it
    long long serverHas = 0;   // TooManyMessages: the server's count
    long long rowsLeft = 0;    //   the rows left in the Header window
    long long rowLimit = 0;    //   the most it lists of one account
    long long listed = 0;      //   the messages listed before it stopped
    unsigned long long bytes = 0;   // TooMuchText: the bound
};

// How one account's check ended, for the Header window's line.
struct SCheckAccountEnd {
    std::string account;
    long listed = 0;      // the messages the count confirmed that fit
    long handed = 0;      // rows added
    bool failed = false;  // the connection failed or a fault of the check ended it
    bool stopped = false;
    // Why it failed: the system's words for a broken connection, or the
    // check's own fault.
    std::string connectionWords;
    SCheckFault fault;
};

// How a whole check ended.
enum class ECheckEnd {
    Checked,            // every marked account went through
    EmptyTable,         // no account row at all
    NothingSelected,    // no row marked
    NoneChecked,        // rows marked, none checked and none failed
    ConnectFailed,      // a server could not be reached (or not securely)
    AccountFailed,      // an account failed otherwise
    Busy,               // refused: another conversation was running
};

struct SCheckSummary {
    ECheckEnd end = ECheckEnd::Checked;
    int marked = 0;
    int failures = 0;        // accounts that failed, Stop not counted
    long listed = 0;         // messages this check listed
    long rows = 0;           // rows of the Header window afterwards
    bool stopped = false;
    // ConnectFailed: the account and why (the system's words); AccountFailed:
    // the first failed account (row, name as listed) and why, typed.
    int failedRow = 0;
    std::string failedAccount;
    std::string failedHost;
    std::string failedWords;
    EMailFailure failedKind = EMailFailure::None;
    SLogInFailure failedLogIn;
    SCheckFault failedFault;
};

// How one direct deletion ended.
struct SDirectDeletionEnd {
    std::string account;
    long mailCount = 0;
    long deleted = 0;        // DELE answered "+"
    long kept = 0;           // spared by the Keep test
    long refused = 0;        // DELE answered "-"
    std::string lastRefusal; // the server's words on the last one
    long unchecked = 0;      // could not be read to test for Keep
    long inReview = 0;       // listed as "Unsure*": left for the user to judge
    bool stopped = false;
    bool movedToJunk = false;
    bool tableGone = false;  // the keyword table closed under the run
    std::string journalFault;
};

// A direct deletion whose connection ended before the server confirmed.
struct SDirectDeletionBroken {
    int row = 0;
    std::string account;
    long deleted = 0;
    EMailboxCommit commit = EMailboxCommit::Quit;
    std::string words;          // why the connection ended (when not refused)
    std::string quitRefusal;    // the server's "-" to the commit, shown
    bool mayHaveDeleted = false;
    // Of `deleted`, gone all the same: a refused commit whose earlier part
    // the server had carried out (the mailbox looked afterwards).
    long removedAnyway = 0;
};

// A direct deletion's dry run.
struct SDirectDryRunEnd {
    std::string account;
    long mailCount = 0;
    long would = 0;
    long spared = 0;
    bool stopped = false;
    // What the deletion would retrieve first, when it would retrieve any.
    bool withCost = false;
    SDeleteQuestion cost;
    // Simulate chosen in the dialog: the list of what would go is the
    // answer, shown in a box (nullptr: no box).
    const std::vector<SDryRunEntry>* report = nullptr;
};

// Why a mailbox cannot vouch for the id of a message where a check found it.
enum class EPlaceRefusal {
    None,
    FolderNotChecked,     // the check kept no folder or UIDVALIDITY with the row
    OtherFolder,          // the row was checked in `checkedIn`, not in the open `folder`
    UidValidityChanged,   // the open `folder`'s UIDVALIDITY changed since the check
};

struct SPlaceRefusal {
    EPlaceRefusal kind = EPlaceRefusal::None;
    std::string folder;      // the open folder
    std::string checkedIn;   // OtherFolder: where the check found the row
    explicit operator bool() const { return kind != EPlaceRefusal::None; }
};

// Why marked messages stay on the server: one row's reason, or a whole
// account's ("Delete!", and the dry runs of both deletions).
enum class ELeftReason {
    None,               // it goes (or went)
    // One row:
    NotReached,         // Stop came before it
    NoUniqueId,         // no unique id: nothing can find it on the server
    AccountNotListed,   // no account row carries its account
    AccountFailed,      // its account was left with no reason of its own kept
    GoneElsewhere,      // no longer on the server
    NotCheckedHere,     // the mailbox cannot vouch for its id where it was checked (`place`)
    HeaderRefused,      // the server would not show its header (`words`)
    IdReused,           // another message has its id now (`byMessageId`: told by Message-ID)
    NotHandedOver,      // the server would not hand it over whole for a copy (`words`)
    KeepKeyword,        // the direct deletion's Keep test spares it (`words`: the keyword)
    Unreadable,         // the direct deletion could not read it to test for Keep
    InReview,           // listed in the review band ("Unsure*"): the user has yet to judge it
    // A whole account:
    NotListed,          // no account row carries the account
    CellsIncomplete,    // the row cannot be used (`logIn`: what its check of the cells found)
    LogInFailed,        // `logIn`
    NoIdListing,        // the server gave no unique-id listing
    MalformedListing,   // the listing cannot be trusted (`words`: what is wrong)
    CopyLost,           // the connection ended while the copies were fetched (`words`)
    JournalFailed,      // the deletion journal could not be written (`words`)
    CannotRemove,       // the mailbox cannot remove them as the account asks, so nothing was
                        // asked of the server (`words`: why, the program's own, not the server's)
    CommitRefused,      // the server refused the commit (`commit`, `words`: its line)
    CommitUnanswered,   // the connection ended after the commit went out (`commit`, `words`)
    Broken,             // the connection ended before the server confirmed (`words`)
};

struct SLeftReason {
    ELeftReason kind = ELeftReason::None;
    std::string words;        // the server's, the system's or the mailbox's own words
    EMailboxCommit commit = EMailboxCommit::Quit;
    SLogInFailure logIn;
    SPlaceRefusal place;
    bool byMessageId = false;
};

// One message of a dry run: what the deletion would do with it, found on
// the server exactly as the deletion would find it.
struct SDryRunEntry {
    std::string account;      // the account's name as the messages carry it
    long number = 0;          // its number on the server (0: not found there)
    std::string uid;          // its unique id ("" or "0": none known)
    std::string from;
    std::string subject;
    bool wouldDelete = false;
    SLeftReason why;          // why it would be left; of kind None when it would go
};

// An account whose marked messages "Delete!" left on the server.
struct SLeftAccount {
    std::string account;      // its name as the messages carry it
    SLeftReason why;
    int rows = 0;
    bool found = true;        // false: no account row carries it
    // The server was asked to commit and its answer never came (or was a
    // refusal): the messages may be gone, and the journal keeps them pending.
    bool uncertain = false;
};

// What became of an open account of "Delete!" that could not go on.
struct SMarkedAccountFault {
    int row = 0;
    std::string account;      // the Name it logged in as
    std::string host;
    SLeftReason why;
};

// How a run of "Delete!" (or its dry run) ended.
struct SMarkedDeletionEnd {
    bool dryRun = false;
    int deleted = 0;          // rows now "Deleted"/"Deleted*"
    int accountsUsed = 0;     // connections whose commit the server confirmed
    int moved = 0;            // of the deleted, moved to a junk folder instead
    int refused = 0;          // rows whose DELE the server refused
    std::string lastRefusal;  // its line, for the last one
    int withoutId = 0;
    int foundDeletedEarlier = 0;   // rows an earlier unconfirmed run had deleted
    int goneElsewhere = 0;         // rows of messages gone before the run
    int notReached = 0;            // rows Stop kept back
    std::vector<SLeftAccount> left;
    // Marked messages the server's message under their id turned out not
    // to be (a real run).
    const std::vector<SDryRunEntry>* notTheMarked = nullptr;
    // A dry run: messages that would go, on how many accounts, and those
    // that would stay.
    int would = 0;
    int wouldAccounts = 0;
    int wouldMove = 0;        // of those, to be moved to a junk folder rather than deleted
    int kept = 0;
    bool withCost = false;    // what the deletion would retrieve first, when it knows
    SDeleteQuestion cost;
};

// What a session found of the deletions an earlier one of its account cut
// short (a kill between an IMAP STORE and its EXPUNGE), before it did
// anything else.
struct SEarlierRemovalsEnd {
    int row = 0;
    std::string account;
    bool dryRun = false;   // nothing was changed: what a real session would do
    int finished = 0;      // expunged by this session (would be, on a dry run)
    int takenBack = 0;     // flags taken back for the user's "Keep" (would be)
    int pending = 0;       // still undecided: their entries stay pending
};

// The deletion journal could not record what a server did: the server's
// deletions (or moves) stand all the same.
struct SJournalNotRecorded {
    std::string account;
    std::size_t count = 0;     // messages deleted (or moved) on the server
    bool moved = false;        // moved to the junk folder rather than deleted
    bool keptPending = false;  // their entries stay pending until the account's next check
    std::string error;         // the journal's own words
};

// What a server answered that the user reads as it stands: its greeting,
// its word on a log-in step, its count.
enum class EServerReply {
    Greeting,   // the greeting
    LogIn,      // a user name, password or SASL exchange accepted
    Count,      // POP3's STAT: `countEnd` says where the count's digits end (0: none read)
};

struct SServerReply {
    EServerReply of = EServerReply::Greeting;
    EProtocol protocol = EProtocol::Pop3;
    int row = 0;            // the account row (the mailbox knows none: 0)
    std::string account;
    std::string line;       // the server's line, without its status word's sign
    std::size_t countEnd = 0;
};

// A junk folder the cleaning of an IMAP account made, since the server had
// none.
struct SJunkFolderMade {
    int row = 0;
    std::string account;
    std::string folder;
};

// What a mailbox reports as it works: the steps of its log-in and how the
// log-in or the connection failed, the server's words on the way, and what
// it found or made. A mailbox knows no account row: whoever opened it adds
// it (the events' `row`) before a presenter sees them.
class IMailboxEvents {
public:
    virtual ~IMailboxEvents() = default;

    // A step of the log-in (phase LoggingIn), or what an IMAP folder holds
    // (phase FolderCounted).
    virtual void Progress(const SMailProgress& progress) = 0;
    // A log-in, or the connection of an account, failed.
    virtual void LogInFailed(const SLogInFailure& failure) = 0;
    virtual void ServerReply(const SServerReply& reply) = 0;
    virtual void JunkFolderMade(const SJunkFolderMade& made) = 0;
};

// The port the operations report to. Every call has a window form
// (CWindowWords); a front end replaces the calls it words differently.
class IMailEvents : public IMailboxEvents {
public:
    // A message the server would not show (gone since it was counted).
    virtual void MessageRefused(const std::string& serverWords) = 0;
    // The check found a fault of its own on an open account.
    virtual void CheckFault(const SCheckFault& fault) = 0;
    virtual void CheckAccountEnded(const SCheckAccountEnd& end) = 0;
    // An account of "Check!" failed; the loop goes on with the next one.
    virtual void CheckAccountSkipped(int row) = 0;
    virtual void CheckEnded(const SCheckSummary& summary) = 0;
    // Stop ended a check, or a direct deletion, of one account.
    virtual void StoppedByUser() = 0;
    // A session finished (or, a dry run, would finish) deletions an earlier
    // one cut short; told only when there were any.
    virtual void EarlierRemovals(const SEarlierRemovalsEnd& end) = 0;

    virtual void DirectDeletionEnded(const SDirectDeletionEnd& end) = 0;
    virtual void DirectDeletionBroken(const SDirectDeletionBroken& end) = 0;
    virtual void DirectDryRunEnded(const SDirectDryRunEnd& end) = 0;

    // A command came while a mail server conversation was running: it was
    // refused and nothing else happened.
    virtual void RefusedBusy() = 0;
    // "Delete!" found no message marked.
    virtual void NothingMarked(bool dryRun) = 0;
    // "Delete!" could not go on with the open account (`row`, its row).
    virtual void MarkedAccountFault(const SMarkedAccountFault& fault) = 0;
    // The server confirmed the deletions of account row `row`: `total` of
    // its messages are gone this run (moved to the junk folder, when
    // `movedToJunk`).
    virtual void MarkedAccountDone(int row, long total, bool movedToJunk) = 0;
    virtual void MarkedDeletionEnded(const SMarkedDeletionEnd& end) = 0;
    // The journal could not record deletions (or moves) the server made.
    virtual void JournalNotRecorded(const SJournalNotRecorded& what) = 0;
};

}  // namespace quillmere::mailbox

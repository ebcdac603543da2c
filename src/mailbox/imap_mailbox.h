#pragma once
// The mailbox of an IMAP account (mailbox.h): its own session over the
// folder the account names, logged in to through the log-in frame, so that
// the certificate checks, pinning, the trust dialog and the password stores
// are the ones every account has.
//
// Numbers and ids: message n is the n-th UID of the folder in ascending
// order, as EXAMINE and the UID listing found it when the mailbox was
// opened; its unique id is that UID written in decimal.
//
// A check only reads: the folder is opened with EXAMINE (read-only) and the
// views only peek, so nothing becomes \Seen. The check keeps the folder's
// UIDVALIDITY with every row it makes (FolderName, FolderUidValidity): a
// UID names the same message only while it is unchanged, so a deletion
// finds the folder's present one equal to the row's (PlaceRefusal), or
// touches nothing of that row.
//
// Cleaning, as the account's Junk Action says: the messages are moved to
// the junk folder (the account's Junk Folder, else the folder the server
// marks \Junk, else a folder "Junk", made on the first move and the user
// told), or flagged \Deleted and expunged by UID. Delete asks for nothing
// yet: it makes sure the messages may go (the same UIDVALIDITY, what the
// server offers, the junk folder) and answers each; Commit moves or
// expunges them and logs out. Only the UIDs asked for are ever touched: a
// deletion needs UIDPLUS (a plain EXPUNGE would remove what other programs
// marked), and a move needs MOVE, or UIDPLUS for copy-and-expunge.
//
// LogOut and Close log out without expunging anything.
//
// A deletion keeps a whole copy of every message in the journal before its
// STORE, so one that was cut short (a kill between STORE and UID EXPUNGE,
// an EXPUNGE the server refused and a take-back that never came) is
// finished rather than undone: FinishRemovals, at the next session that is
// not a dry run, expunges by UID what is still flagged \Deleted and still
// the message journalled (an undelete by the user elsewhere wins, since
// UID EXPUNGE removes only what still carries the flag), and takes the flag
// back only for a message the user has marked "Keep" since. A refused
// commit takes its flags back at once and says what became of each
// message. Dry runs change nothing on the server.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/connection_settings.h"
#include "mailbox/login_frame.h"
#include "mailbox/mailbox.h"
#include "mailbox/mailbox_port.h"
#include "imap/session.h"
#include "messages/message_identity.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

// The folders of an IMAP account, for the choice of its Junk Folder.
struct SImapFolderChoice {
    bool ok = false;                   // logged in and listed
    std::vector<SImapFolder> folders;  // as the server listed them
    std::string junk;                  // the folder the server marks \Junk ("" when none)
    std::string why;                   // why not ok (the mailbox's failure says it too)
    // The account as the log-in left it (with a certificate the user trusted
    // on the way pinned).
    SAccount account;
};

class CImapMailbox : public CMailbox, private ILogInSteps {
public:
    explicit CImapMailbox(const SMailboxSetup& setup);
    ~CImapMailbox() override;

    // Logs in (through the log-in frame), EXAMINEs the account's folder and
    // reads the UID listing.
    bool Open(const SAccount& account) override;
    // With views to follow, Open EXAMINEs the folder without listing it:
    // FetchViews then reads the listing and the views in one command
    // (CImapSession::ListViews), and the count is the folder's EXISTS.
    void ListWithViews(bool withViews) override { withViews_ = withViews; }
    const SAccount& Account() const override { return frame_.Account(); }
    // Logs in as Open does, lists the server's folders with their special
    // uses and logs out: no folder is opened, nothing changes.
    SImapFolderChoice ListFolders(const SAccount& account);
    const SUidListing& Ids() const override { return ids_; }
    bool HasIdListing() const override { return listed_; }
    // The listing's count (sizes from it): IMAP has no count apart from it.
    SMailboxCount Count() override;
    SMailboxCount CountOnly() override;
    std::optional<long long> SizeOf(long number) const override;
    // The header and the first bytes of the body of each (PartialBytes; a
    // message whose partial ends before the lines asked is fetched again
    // with ViewBytes), each made into the stored text a POP3 TOP would give
    // (ImapStoredText). The folder's UIDVALIDITY is kept for the account's
    // next deletion. With the listing left to it (ListWithViews), one
    // command lists and views the folder, and the folder's count and size
    // are told once it has been read.
    EMailboxEnd FetchViews(long last, int lines,
                           const std::function<bool(const SMessageView&)>& take) override;
    EMailboxEnd FetchHeaders(const std::vector<long>& numbers,
                             const std::function<void(const SMessageView&)>& take) override;
    // Whole copies are fetched only where the account deletes: a message
    // moved to the junk folder stays on the server. The sizes are the
    // listing's (RFC822.SIZE), read when the mailbox was opened.
    EMailboxEnd ListSizes() override { return EMailboxEnd::Done; }
    bool CanFetchWhole() const override { return FetchesWhole(action_); }
    // The rules of both, by the account's Junk Action: a message moved to
    // the junk folder stays on the server, so it needs no copy.
    static bool FetchesWhole(EJunkAction action) { return action == EJunkAction::Delete; }
    static EMailboxRemoval RemovalOf(EJunkAction action) {
        return action == EJunkAction::Delete ? EMailboxRemoval::Deleted : EMailboxRemoval::MovedToJunk;
    }
    // UID FETCH (UID BODY.PEEK[]) of the messages, several to a command,
    // each message's literal handed on in pieces of at most kWholePiece as
    // it was sent (CR LF kept). A message listed larger than kWholeRange is
    // fetched in ranges (BODY.PEEK[]<offset.kWholeRange>), one command each,
    // so that no literal comes near the response reader's cap and no more
    // than one range is held at a time. A message the server sends no text
    // of is answered not whole; one past kWholeBudget fails the call.
    EMailboxEnd FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                           const WholeDone& done) override;
    static constexpr std::size_t kWholeRange = 4u << 20;
    static constexpr std::size_t kWholePiece = 64u << 10;
    static constexpr std::uint64_t kWholeBudget = 64u << 20;
    // Messages and listed bytes per command of whole messages.
    static constexpr std::size_t kWholeUids = 100;
    static constexpr std::uint64_t kWholeCommandBytes = 16u << 20;
    // Makes sure the messages may go and answers each (see above); the
    // server changes nothing before Commit, but for a junk folder made.
    using CMailbox::Delete;
    SMailboxDeletion Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                            const DeleteAsking& asking) override;
    EMailboxEnd Sweep(const SMailboxSweep& sweep) override;
    // Moves or expunges what Delete and Sweep accepted, then LOGOUT. When
    // the server refuses, the flags set are taken back (the server keeps
    // the messages) and the answer names what became of each message.
    SMailboxCommit Commit() override;
    // See above. Removals journalled in another folder, or without a way to
    // tell their message, stay Unknown. Under a changed UIDVALIDITY nothing
    // is stored or expunged: a message whose Message-ID is no longer in the
    // folder was removed, one found without \Deleted stays, anything else
    // is Unknown. After a change, the folder is listed again, so Ids() and
    // the counts are those of the folder as it is now.
    SRemovalsFinished FinishRemovals(const std::vector<SPendingRemoval>& pending, bool dryRun) override;
    // LOGOUT: whatever was accepted stays where it is.
    SMailboxCommit LogOut() override;
    void Close() override;
    bool IsOpen() const override { return session_.IsOpen(); }
    std::string LastError() const override { return lastError_; }
    std::string FailureText() const override;
    EMailboxRemoval Removal() const override { return RemovalOf(action_); }
    EMailboxCommit CommitKind() const override;
    const SLogInFailure& Failure() const override { return frame_.Failure(); }
    EMailFailure FailureKind() const override { return frame_.FailureKind(); }
    ELogInProblem LogInProblem() const override { return frame_.Problem(); }
    bool ConnectFailed() const override { return frame_.ConnectFailed(); }
    const SServerBounds& Bounds() const override { return setup_.bounds; }
    const CSecretMasks& Masks() const override { return frame_.Masks(); }

    // Puts a message back into `folder` (the account's folder when empty)
    // by APPEND, with its date-time (CImapSession::AppendDateText's form)
    // and no flags, so it is new mail again. False with the reason; a
    // connection that broke is reported and closed, as every call's.
    bool Append(const std::string& folder, const std::string& dateTime, std::string_view message,
                std::string& why);
    const std::string& Folder() const { return folder_; }

    // Taking a message a deletion moved to the junk folder back out of it
    // (Put back, "That was good mail"). What the journal knows of it:
    struct SJunkMessage {
        std::string junkFolder;           // the folder it was moved to
        std::uint32_t uid = 0;            // its UID there, 0 when the server never said
        std::uint32_t uidValidity = 0;    // that folder's UIDVALIDITY when it got the UID
        SMessageIdentity identity;        // what tells it from any other message
    };
    enum class EJunkFind {
        Found,
        NotThere,   // not in the folder (why says so)
        Failed,     // refused, or the connection failed (why says so; closed when it failed)
    };
    // SELECTs the junk folder (once for all the messages of one folder) and
    // finds the message: by its UID while the folder keeps the UIDVALIDITY
    // it was given under and that UID is still the message journalled,
    // else by its Message-ID (UID SEARCH HEADER), the newest match that
    // is not flagged \Deleted. `uid` receives its UID there.
    EJunkFind FindInJunk(const SJunkMessage& message, std::uint32_t& uid, std::string& why);
    // The first `most` bytes of message `uid` of the junk folder FindInJunk
    // selected, as the server sends it (nothing becomes \Seen).
    bool FetchFromJunk(std::uint32_t uid, std::size_t most, std::string& text, std::string& why);
    // Moves message `uid` of that junk folder into `folder` (the account's
    // folder when empty): UID MOVE, or UID COPY, STORE and UID EXPUNGE of
    // that UID alone where the server offers UIDPLUS and not MOVE.
    bool MoveOutOfJunk(std::uint32_t uid, const std::string& folder, std::string& why);

    // The body bytes a view asks for `lines` lines: a line of mail is
    // rarely longer than 256 bytes, and the 512 more take a long one, so a
    // second fetch is rare.
    static std::size_t PartialBytes(int lines);
    // The body bytes that make a view's stored text: a kilobyte a line, at
    // least the session's default, never more than a stored text holds. A
    // view whose partial held fewer lines is fetched again with these.
    static std::size_t ViewBytes(int lines);

    // The session, for tests that look at what went over it.
    CImapSession& Session() { return session_; }
    // The folder's UIDVALIDITY as the last Open found it.
    std::uint64_t UidValidity() const { return uidValidity_; }

    // The folder opened and its UIDVALIDITY, which the check keeps with
    // every row it makes.
    std::string FolderName() const override { return folder_; }
    std::uint32_t FolderUidValidity() const override;
    // A row may go only when the check found it in this folder under the
    // UIDVALIDITY the folder has now; a row without one (a list saved by an
    // earlier program) cannot be vouched for.
    SPlaceRefusal PlaceRefusal(const SMessagePlace& checked) const override;

private:
    bool LogIn(const SAccount& account);
    // --- the log-in's steps (login_frame.h) ------------------------------------
    EConnect Connect(const SConnectionSettings& connection) override;
    std::string ConnectError() const override { return session_.ConnectError(); }
    EStep Greet(const SConnectionSettings& connection) override;
    bool Secured() const override { return session_.Secured(); }
    EStep Authenticate(const SCredentialResult& credentials, const SConnectionSettings& connection) override;
    std::optional<SCertificateProblem> CertificateProblem() const override {
        return session_.CertificateProblem();
    }
    void Drop() override { session_.Close(); }
    EStep LogInFailed(const SImapResult& result);
    EStep Insecure(const std::string& why);
    // Reports a call that failed (unless on Stop): why, to the sink; the
    // connection is closed. Stopped or Failed.
    EMailboxEnd Report(const SImapResult& result);
    void Fail(const std::string& why);
    bool OpenFolder();
    // What became of each of `uids` after a removal: gone, still there
    // without \Deleted, or still flagged (Unknown); Unknown for all when
    // the server will not say (Failed: reported, closed).
    EMailboxEnd EndsOf(const std::vector<std::uint32_t>& uids, std::map<std::uint32_t, ERemovalEnd>& ends);
    // The session is read-write on the folder, under the UIDVALIDITY of the
    // check: "" when it is, else why not ("failed": reported, closed).
    std::string SelectForChanges();
    // Why the messages of this folder may not go, or "" (and the folder
    // selected, the junk folder known). Asked once per session.
    std::string RemovalRefusal();
    // `make`: a folder "Junk" is made where the server has none.
    std::string FindJunkFolder(bool make = true);
    std::string NotRemovedLine(const std::string& refusal) const;
    EMailboxEnd FetchWholeInRanges(long number,
                                   const std::function<void(long, std::string_view)>& handOn,
                                   const WholeDone& done);
    std::vector<std::uint32_t> UidsOf(const std::vector<long>& numbers) const;
    long NumberOfUid(std::uint32_t uid) const;
    // FetchViews with the listing left to it: messages 1 to `last` listed
    // as their views come.
    EMailboxEnd ListWithViews(long last, int lines, const std::function<bool(const SMessageView&)>& take);

    bool StopPressed() const { return setup_.stop && setup_.stop->load(); }

    const SMailboxSetup setup_;
    CLogInFrame frame_;
    CImapSession session_;
    std::string folder_;
    EJunkAction action_ = EJunkAction::MoveToJunk;
    std::string junkCell_;
    std::string junkFolder_;
    std::uint64_t uidValidity_ = 0;
    std::vector<SImapMessageSize> messages_;   // message n is messages_[n - 1]
    SUidListing ids_;
    bool listed_ = false;
    bool withViews_ = false;
    // The folder was examined and its listing left to the views.
    bool listingLeft_ = false;
    // The answer of RemovalRefusal once asked.
    std::optional<std::string> refusal_;
    std::vector<std::uint32_t> accepted_;
    std::string lastError_;
    bool selected_ = false;   // SELECTed read-write under the checked UIDVALIDITY
    // The junk folder FindInJunk selected, and its UIDVALIDITY.
    std::string junkSelected_;
    std::uint64_t junkUidValidity_ = 0;
};

}  // namespace quillmere::mailbox

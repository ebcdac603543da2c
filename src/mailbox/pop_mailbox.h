#pragma once
// The mailbox of a POP3 account (mailbox.h): its own session, its log-in
// through the log-in frame, and one command queue for the pipelined
// commands.
//
// The log-in: as the account's Security says,
//   TLS       TLS from the first byte (RFC 8314);
//   STARTTLS  the greeting, CAPA (which must list STLS), STLS (which must be
//             answered "+"), the handshake, and CAPA again: what the server
//             said before TLS is forgotten;
//   None      plain text, as the user chose.
// Nothing ever falls back to plain text: a server without STLS, a refused
// STLS, bytes after its "+OK" or a refused certificate each end the session
// before the user name is sent. Once the connection is as secure as the
// account asks, CAPA (unless asked after STLS already) says which SASL
// mechanisms the server offers:
//   a password:      AUTH PLAIN when offered, else USER and PASS;
//   an OAuth2 token: AUTH OAUTHBEARER, else AUTH XOAUTH2, else the log-in
//                    ends (kNoOAuth2Text) without sending it.
// Then CAPA once more (whether the server pipelines) and UIDL.
//
// Where the CAPA reply taken before the log-in lists PIPELINING (RFC 2449),
// the log-in does not wait between commands that need no answer first: USER
// and PASS go together, and behind the password (PASS, or AUTH PLAIN with
// its response) go the CAPA after the log-in, UIDL and, when the caller
// counts next (AskCountWithOpen), STAT and LIST. The replies are read in
// order, as they would be one at a time: a refused user name or password
// ends the log-in there, and nothing after it is acted on. So after the
// greeting a check waits two round trips (CAPA, then the log-in with the
// listings) before its first TOP, plus STLS and the CAPA after it where the
// account secures the connection on the way (nothing goes across STLS,
// RFC 2595). The OAuth2 mechanisms answer a refused token with a challenge
// the client must answer before anything else, so nothing goes behind
// them: their listings go together once the log-in is answered. A server
// that lists PIPELINING only after the log-in gets UIDL, STAT and LIST
// together; one that never lists it gets one command at a time.

#include <map>
#include <optional>
#include <string>

#include "mailbox/login_frame.h"
#include "mailbox/mailbox.h"
#include "mailbox/mailbox_port.h"
#include "pop3/command_queue.h"
#include "pop3/session.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

class CPopMailbox : public CMailbox, private ILogInSteps {
public:
    // The stored text of one message is its whole TOP reply, cut to this.
    static constexpr std::size_t kStoredTextCap = pop3::kStoredTextCap;

    explicit CPopMailbox(const SMailboxSetup& setup);

    bool Open(const SAccount& account) override;
    // Logs in as Open does, without the listing of unique ids: whether the
    // account can log in at all (a test of its settings). The caller closes.
    bool LogIn(const SAccount& account);
    const SAccount& Account() const override { return frame_.Account(); }
    const SUidListing& Ids() const override;
    bool HasIdListing() const override;
    // STAT (its line is reported: EServerReply::Count), then LIST for the
    // sizes when there is a message. The count is the smaller of STAT's and
    // what UIDL (else LIST) names; a server that refuses both listings
    // cannot have its count confirmed.
    SMailboxCount Count() override;
    // STAT alone (its line reported as above).
    SMailboxCount CountOnly() override;
    void AskCountWithOpen(bool ask) override { countWithOpen_ = ask; }
    std::optional<long long> SizeOf(long number) const override;
    // TOP n lines for each message, within the window of the server (by
    // LIST's sizes; a message of no known size counts as a whole stored
    // text). A bare "+OK" status line gets the listed size: "+OK n octets",
    // the form of a server that does give it.
    EMailboxEnd FetchViews(long last, int lines,
                           const std::function<bool(const SMessageView&)>& take) override;
    // TOP n 0 for each, within the window of the server.
    EMailboxEnd FetchHeaders(const std::vector<long>& numbers,
                             const std::function<void(const SMessageView&)>& take) override;
    // LIST; a refusal leaves the sizes unknown.
    EMailboxEnd ListSizes() override;
    // RETR for each, within the window of the server (by LIST's sizes).
    bool CanFetchWhole() const override { return true; }
    EMailboxEnd FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                           const WholeDone& done) override;
    // DELE for each, within the window of the server.
    using CMailbox::Delete;
    SMailboxDeletion Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                            const DeleteAsking& asking) override;
    // TOP n lines for each message within the window of the server (each
    // counted as a whole stored text); a DELE goes right behind its TOP
    // when every message goes and the server pipelines, else after the
    // view was judged.
    EMailboxEnd Sweep(const SMailboxSweep& sweep) override;
    // RETR (TOP n 0 for a header only) and DELE in one window: a DELE goes
    // as soon as the caller clears its message, while later RETRs are on
    // the way; without PIPELINING one command at a time, in the same order.
    bool StreamsDeletion() const override { return true; }
    SMailboxDeletion CopyAndDelete(const SMailboxStream& stream) override;
    // QUIT.
    SMailboxCommit Commit() override;
    // QUIT when no DELE went out in this session (so that it commits
    // nothing), else the connection is dropped unanswered.
    SMailboxCommit LogOut() override;
    void Close() override;
    bool IsOpen() const override;
    std::string LastError() const override;
    std::string FailureText() const override;
    const SLogInFailure& Failure() const override { return frame_.Failure(); }
    EMailFailure FailureKind() const override { return frame_.FailureKind(); }
    ELogInProblem LogInProblem() const override { return frame_.Problem(); }
    bool ConnectFailed() const override { return frame_.ConnectFailed(); }
    const SServerBounds& Bounds() const override { return session_.Bounds(); }
    const CSecretMasks& Masks() const override { return frame_.Masks(); }

    // The session, for tests that look at what went over it.
    CPopSession& Session() { return session_; }
    // The UIDL reply of the last log-in; not Ok when the server refused it.
    const SUidlReply& LastUidl() const { return uidl_; }
    // The server of the last log-in listed PIPELINING in its CAPA reply.
    bool Pipelining() const { return capa_.Ok() && capa_.Has("PIPELINING"); }
    // The window of a pipelining conversation; one command at a time when
    // the server does not pipeline.
    SPipelineWindow Window() const;

    // The texts of a connection that could not be made secure.
    static constexpr const char* kNoStlsText =
        "The server does not offer STARTTLS (no STLS in its CAPA reply), so the connection "
        "cannot be made secure; the password was not sent";
    static constexpr const char* kStlsRefusedText =
        "The server refused STARTTLS, so the connection cannot be made secure; the password was "
        "not sent";
    static constexpr const char* kInjectionText =
        "The server sent data after agreeing to STARTTLS, before the secure connection began "
        "(someone on the way may have added it); the connection was ended and the password was "
        "not sent";
    // The text of a token account whose server offers neither OAuth2
    // mechanism.
    static constexpr const char* kNoOAuth2Text =
        "The server offers no OAuth2 log-in (neither OAUTHBEARER nor XOAUTH2 in its CAPA reply); "
        "the token was not sent";

private:
    // --- the log-in's steps (login_frame.h) ------------------------------------
    EConnect Connect(const SConnectionSettings& connection) override;
    std::string ConnectError() const override { return session_.LastError(); }
    EStep Greet(const SConnectionSettings& connection) override;
    bool Secured() const override { return session_.Secured(); }
    EStep Authenticate(const SCredentialResult& credentials, const SConnectionSettings& connection) override;
    std::optional<SCertificateProblem> CertificateProblem() const override {
        return session_.CertificateProblem();
    }
    void Drop() override { session_.Close(); }
    // The user name and the secret, by the mechanism the server offers.
    EStep SendSecret(const SCredentialResult& credentials, const SConnectionSettings& connection);
    EStep UserAndPass(const std::string& user, const std::string& password);
    // One SASL exchange (AUTH `mechanism` with its initial response).
    EStep SaslLogIn(const std::string& mechanism, const std::string& initialResponse);
    // The log-in's commands may go without waiting for each reply: the
    // CAPA reply before the log-in lists PIPELINING.
    bool LogInPipelined() const { return Pipelining(); }
    // Queues what goes behind the log-in: the CAPA after it (`capa`), then
    // for Open UIDL, and STAT and LIST when the caller counts next. False
    // when the connection is gone.
    bool SendBehindLogIn(bool capa);
    // Gives up the answers asked for ahead of their use and not read yet:
    // before a call sends commands of its own, whose replies it takes as the
    // first it reads.
    void DropAhead();
    // A wait of the log-in that brought no reply: Stop, a refused
    // certificate, a connection that could not be made or broke.
    EStep WaitFailed();
    // Ends a log-in that cannot go on: the server's answer cannot be used.
    EStep EndLogIn(const std::string& why);
    // The server refused the user name or the secret (its reply line).
    EStep LogInRefused(const std::string& serverLine);
    // A connection that cannot be made as secure as the account asks.
    EStep RefuseInsecure(const std::string& why);

    // --- after the log-in -------------------------------------------------------
    // Reports a wait or send that failed (anything but Stop): why, in the
    // user's words; closes the connection.
    void ReportConnectionFailure();
    // STAT: its line reported; `mailCount` its count, 0 unless a "+OK"
    // reply was read, and never more than the messages the UIDL listing
    // names.
    SStatReply RequestStat(long& mailCount);
    // The view of message `number` from its TOP reply. False when the wait
    // ended without a reply: Stop (the connection stays open), or a closed,
    // silent or garbled connection (reported, closed).
    bool ViewOf(long number, const STopReply& top, SMessageView& view);
    // A queue whose wait brought no whole reply: reports it (unless it was
    // Stop) and closes the connection. Stopped or Failed.
    EMailboxEnd Lost(const CCommandQueue& queue);
    bool StopPressed() const { return setup_.stop && setup_.stop->load(); }

    const SMailboxSetup setup_;
    CLogInFrame frame_;
    CPopSession session_;
    SUidlReply uidl_;
    SCapaReply capa_;
    std::map<long, long long> sizes_;
    // A DELE went out since the last log-in: QUIT would commit it.
    bool deleteAsked_ = false;
    // The log-in reads the listing of unique ids (Open, not LogIn).
    bool withIds_ = true;
    // The caller counts right after Open (AskCountWithOpen).
    bool countWithOpen_ = false;
    // Sent ahead and not read yet: the CAPA after the log-in, UIDL, STAT,
    // LIST, in that order.
    bool capaAhead_ = false;
    bool uidlAhead_ = false;
    bool statAhead_ = false;
    bool listAhead_ = false;
};

}  // namespace quillmere::mailbox

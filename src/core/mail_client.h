#pragma once
// The mail server conversations of the program: what the check and both
// ways of deleting share (the account's cells, the connection and log-in,
// the texts that report them), and the entry points of the three
// operations (check_operation.h, marked_deletion.h, direct_deletion.h).
//
// One connection at a time. Every wait yields in short slices (the window
// takes its turn there and Stop is looked at), which means a click can reach
// the lists in the middle of a conversation. A command that would start a second conversation while
// one runs is refused: the account status line says so (kBusyText) and
// nothing else happens. Queueing it instead would run it after the first one
// had changed the lists it was meant for, which no user expects.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_credentials.h"
#include "accounts/connection_settings.h"
#include "core/job_runner.h"
#include "core/mail_events.h"
#include "core/mail_result.h"
#include "pop3/command_queue.h"
#include "pop3/server_bounds.h"
#include "pop3/session.h"
#include "core/layer.h"

namespace quillmere::core {

class CAppCore;

// Makes the plain transport of each new connection: a TCP socket in the
// program, a scripted server in tests. TLS goes over it when the account
// asks for it (see CMailClient::LogIn).
using TransportFactory = std::function<std::unique_ptr<CTransport>()>;

class CMailClient {
public:
    // The account status line of a refused command.
    static constexpr const char* kBusyText =
        "Busy - a mail server conversation is running; please wait or click Stop.";
    // The stored text of one message is its whole TOP reply, cut to this.
    static constexpr std::size_t kStoredTextCap = pop3::kStoredTextCap;

    explicit CMailClient(CAppCore& app);
    ~CMailClient();
    CMailClient(const CMailClient&) = delete;
    CMailClient& operator=(const CMailClient&) = delete;

    // --- the operations -----------------------------------------------------
    // The "Check!" button: every account row marked "check".
    // `dryRun`: the check of a dry run (`run --dry-run`): what earlier
    // deletions left under way is looked at, not finished.
    SCheckResult CheckMarkedAccounts(bool dryRun = false);
    // A click in row `row`, column `col` (the check column starts a check of
    // that one account).
    SCheckResult CheckThisAccount(int row, int col);
    // Lists the messages of one account row in the Header window.
    SAccountOutcome RetrieveHeaders(int row);
    // "Delete!": the marked messages, account by account (no question;
    // the windows ask first through AskAndDeleteMarked, delete_question.h).
    // With `dryRun` nothing is deleted: see CMarkedDeletion::Run.
    SMarkedDeletionResult DeleteMarkedMessages(bool dryRun = false);
    // Deletes the first messages of one account; without a request the user
    // is asked with the dialog.
    SDirectDeletionResult DeleteDirect(int row,
                                       std::optional<SDirectDeletionRequest> request = {});

    // --- busy ---------------------------------------------------------------
    // True while a conversation runs. The runner of the core owns it
    // (CJobRunner::Conversing): a conversation started from inside another
    // one (the inline mode's waits let a test act) is refused.
    bool Busy() const;
    // When busy: account status line := kBusyText, repaint, true.
    bool RefuseIfBusy();
    // Marks a conversation as running for as long as it lives.
    class CBusyScope {
    public:
        explicit CBusyScope(CMailClient& mail);
        CBusyScope(const CBusyScope&) = delete;
        CBusyScope& operator=(const CBusyScope&) = delete;

    private:
        CJobRunner::CConversation conversation_;
    };

    // --- what the operations tell ------------------------------------------
    // Where the operations report what happens: the window's presenter
    // (window_words.h) unless a front end gives its own.
    IMailEvents& Events() { return *events_; }
    void SetEvents(std::unique_ptr<IMailEvents> events);
    // Why the last conversation of `row` failed (None when it went through
    // or has not failed yet): what the log-in or the connection ran into.
    EMailFailure FailureOf(int row) const;
    // The words of a connection that could not be made (or not be made
    // secure: then SecureFailure()).
    std::string ConnectFailureWords() const;

    // --- what the operations share ------------------------------------------
    // Where new connections come from (a TCP socket unless replaced).
    void SetTransportFactory(TransportFactory factory);
    // How long a wait may go without a byte from the server before it gives
    // up (kPopTimeoutSeconds unless a test shortens it).
    void SetReplyTimeout(std::chrono::milliseconds timeout);
    // Every bound on what a server sends (server_bounds.h): the program's
    // constants unless a test sets smaller ones.
    void SetServerBounds(const SServerBounds& bounds) { session_.SetBounds(bounds); }

    // Reads the row's cells into the current account (app.Accounts().current).
    // False when Host, User, Email Address or PassWord is missing (the cell
    // then shows its prompt) or holds a line break. A conversation of the
    // row begins here: what its last one ran into (FailureOf,
    // LogInFailureOf) is forgotten.
    bool ValidateAccount(int row);
    // ValidateAccount for a conversation the user started on the row (a
    // check or a direct deletion): when it fails the Info cell asks for the
    // cells again; when it passes, a password typed since the last save is
    // written to the account file before any server sees it.
    bool ReadyAccount(int row);
    // Connects and logs in to the current account of `row` (ValidateAccount
    // first), and with `withUidl` reads the UIDL listing (LastUidl()). On
    // true the session is logged in and the caller ends it; on false it is
    // closed and the row's Info cell says why.
    //
    // The account's Security decides how (the one path of every
    // conversation: the checks and both deletions):
    //   TLS       TLS from the first byte (RFC 8314);
    //   STARTTLS  the greeting, CAPA (which must list STLS), STLS (which must
    //             be answered "+"), the handshake, and CAPA again: what the
    //             server said before TLS is forgotten;
    //   None      plain text, as the user chose.
    // Nothing ever falls back to plain text: a server without STLS, a
    // refused STLS, bytes after its "+OK" or a refused certificate each end
    // the session before the user name is sent.
    //
    // The credentials come from where the account keeps them
    // (CAccountCredentials), read on a worker thread while events are
    // pumped (a keyring may wait for the user to unlock it). When they cannot
    // be had, the log-in ends before connecting, the Info cell and status
    // line say why, and CredentialsUnavailable(row) is true. Once the
    // connection is as secure as the account asks, CAPA (unless asked after
    // STLS already) says which SASL mechanisms the server offers:
    //   a password:     AUTH PLAIN when offered, else USER and PASS;
    //   an OAuth2 token: AUTH OAUTHBEARER, else AUTH XOAUTH2, else the log-in
    //                   ends (kNoOAuth2Text) without sending it. A refused certificate is
    // shown with the user interface's certificate dialog; when the user
    // trusts it, its fingerprint is stored for the account, the account file
    // saved, and the log-in tried once more.
    bool LogIn(int row, bool withUidl);
    // The text of a log-in that ended because the connection could not be
    // made secure ("" when the last one did not end so).
    const std::string& SecureFailure() const { return secureFailure_; }
    // The last log-in of `row` ended because its password or token could
    // not be had (keyring locked or unreachable, nothing stored, the
    // command failed).
    bool CredentialsUnavailable(int row) const { return credentialFailures_.count(row) > 0; }
    // Why the last log-in of `row` ended, for what only the user can mend
    // (a scheduled run tells them): the credentials could not be had, the
    // server's certificate was refused (unknown, or not the one pinned), or
    // the server refused the user name, password or token. A connection
    // that failed otherwise is Other; one that went through is None.
    enum class ELogInProblem { None, Credentials, Certificate, Refused, Other };
    ELogInProblem LogInProblem(int row) const {
        const auto it = logInProblems_.find(row);
        return it == logInProblems_.end() ? ELogInProblem::None : it->second;
    }
    // The UIDL reply of the last log-in; not Ok when none was asked for or
    // the server refused it.
    const SUidlReply& LastUidl() const { return uidl_; }
    // The server of the last log-in listed PIPELINING in its CAPA reply (a
    // refused CAPA lists nothing).
    bool Pipelining() const { return capa_.Ok() && capa_.Has("PIPELINING"); }
    // The window of a pipelining conversation; one command at a time when
    // the server does not pipeline.
    SPipelineWindow Window() const;
    void SetPipelineWindow(SPipelineWindow window) { window_ = window; }

    // Sends STAT: the reply line goes to the status line and the Info cell
    // ("OK 2 320" reads "OK 2 messages, size 320" there); `mailCount` is
    // its count, 0 unless a "+OK" reply was read, and never more than the
    // messages the log-in's UIDL listing named. A wait that failed other
    // than by Stop has been reported and the connection closed.
    SStatReply RequestStat(long& mailCount);
    // The stored text of a message from its TOP reply: "+" + status line +
    // CR LF + the lines up to the final "." (CR LF kept), as the server sent
    // them, at most kStoredTextCap bytes; or, for a "-" reply, "-" + the
    // reply line (`refused` is then true). False when the wait
    // ended without a reply: Stop (the connection stays open), or a closed,
    // silent or garbled connection (reported, connection closed).
    bool TopText(const STopReply& top, std::string& text, bool& refused);

    CPopSession& Session() { return session_; }
    CAppCore& App() { return app_; }

    // `text` with every password or token this client logged in with shown
    // as "****". Every Info cell and status line it writes goes through
    // this, since servers may repeat what they were sent ("-ERR bad
    // password ..."); the CLI passes what it prints through it as well.
    std::string HideSecrets(std::string text) const;

    // Writes an Info message: the Info cell of the row being worked on,
    // then the Account window repainted at once.
    void InfoMessage(const std::string& text);
    // The Info cell of `row` := text (without moving the row worked on).
    void SetInfo(int row, const std::string& text);
    // The last text written to the Info cell of `row` by this client.
    std::string LastInfo(int row) const;
    // account status line := text, and the Account window repainted.
    void SetAccountStatus(const std::string& text);
    // A status reply of the server: the account status line becomes its
    // reply line, and during LogIn the row's Info cell as well.
    void ReadReplyLine(const SReply& reply);
    // Why the session's last wait or send failed, in the user's words: the
    // system's text, " in N seconds" after a silence, "Connection lost" when
    // there is none.
    std::string FailureText() const;
    // The account status line of a connection that failed:
    // "Error: NAME - why - Host: HOST".
    std::string ErrorStatusText(const std::string& why) const;
    // Reports a wait or send that failed (anything but Ok, Stopped and
    // ConnectFailed): Info cell "Error - " + why, account status line
    // "Error: NAME - why - Host: HOST"; closes the connection.
    void ReportConnectionFailure();
    // A log-in, or the connection of the account being worked on, failed
    // (`words`: the server's or the system's own): told to the event port,
    // and kept for the row. `noteKind` false leaves FailureOf(row) to the
    // log-in's verdict, as IMAP's own faults do.
    void ReportLogInFailure(EMailFailure kind, const std::string& words = std::string(),
                            ELogInDetail detail = ELogInDetail::None, bool noteKind = true);
    // The last failure reported so for `row` since its log-in began.
    std::optional<SLogInFailure> LogInFailureOf(int row) const;
    // A step of the log-in begins (`detail`: the mechanism or the folder).
    void ReportLogInStep(ELogInStep step, const std::string& detail = std::string());
    // The text of a connection that could not be made (or not be made
    // secure: then the account status line it left).
    std::string ConnectFailureText() const;
    // The last log-in failed because the connection could not be made, or
    // not be made secure.
    bool ConnectFailed() const { return connectFailed_; }

    // The texts of a connection that could not be made secure (after
    // "Error - " in the Info cell and in ErrorStatusText on the status line).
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

    // --- what the log-in of every protocol shares -------------------------
    // How one attempt to log in ended. Refused: the server said no to the
    // user name or the secret.
    enum class ELogIn { Done, Failed, CertificateRefused, Refused };
    // The frame of every log-in, whatever the protocol speaks: the
    // credentials of `row` are read (TakeCredentials), then `once` tries
    // with them. A certificate it refused (`problem` tells which) is shown
    // with the certificate dialog and, when the user trusts it, pinned for
    // the account and tried once more. LogInProblem(row) keeps the outcome.
    bool LogInWith(int row, const std::function<ELogIn(const SCredentialResult&)>& once,
                   const std::function<std::optional<SCertificateProblem>()>& problem);
    // The start of one attempt on `row`: the row the Info messages go to,
    // the last attempt's failure forgotten, "Logging in..." in its Info cell.
    void BeginLogIn(int row);
    // The host of the current account could not be found: the Info cell,
    // a message box, and the row marked for checking again.
    void ReportHostNotFound(int row);
    // The connection could not be made (`why`, the system's words): the Info
    // cell and the status line say so, and ConnectFailed() is true.
    void ReportConnectFailed(const std::string& why);
    // Ends a log-in whose connection cannot be made as secure as the account
    // asks: Info cell and status line say why; the connection is closed
    // (the caller closes its own). Always false.
    bool RefuseInsecure(const std::string& why);
    // A new plain transport, from the factory.
    std::unique_ptr<CTransport> NewTransport() { return factory_(); }
    // How long a wait may go without a byte from the server.
    std::chrono::milliseconds ReplyTimeout() const { return session_.Timeout(); }

private:
    ELogIn LogInOnce(int row, bool withUidl, const SCredentialResult& credentials);
    // Reads the credentials of `row` (on a worker thread, pumping). False
    // when they cannot be had: then reported.
    bool TakeCredentials(int row, SCredentialResult& credentials);
    // The log-in proper on a secure (or chosen plain) connection.
    ELogIn Authenticate(const SCredentialResult& credentials);
    // One SASL exchange (AUTH `mechanism` with its initial response).
    ELogIn SaslLogIn(const std::string& mechanism, const std::string& initialResponse);
    // A LogIn wait that did not bring a reply, as the log-in's outcome.
    ELogIn WaitFailed();
    // Ends a log-in that cannot go on: Info cell "Error - " + why, the status
    // line ErrorStatusText(why); the connection is closed.
    ELogIn EndLogIn(const std::string& why);
    // The server refused the user name or the secret (`serverLine`: its reply).
    ELogIn LogInRefused(const std::string& serverLine);
    // Connects as the account's Security says and reads the greeting; with
    // STARTTLS also secures the connection. False when the session ended
    // (reported).
    bool ConnectSecurely(const SConnectionSettings& connection);
    // After a refused certificate: asks the user whether to trust it, and
    // pins it when they do. True when the log-in should be tried again.
    bool OfferTrust(int row, const std::optional<SCertificateProblem>& problem);
    // A LogIn wait that did not bring a reply: Stop or a failure.
    bool LogInWaitFailed();
    // A conversation of `row` begins (its validation, or one log-in
    // attempt): what an earlier one ran into says nothing of this one.
    void ForgetFailure(int row) { failures_.erase(row); }

    CAppCore& app_;
    CPopSession session_;
    TransportFactory factory_;
    SUidlReply uidl_;
    SCapaReply capa_;
    SPipelineWindow window_;
    // The account row the Info messages go to.
    int row_ = 0;
    bool inLogIn_ = false;
    bool connectFailed_ = false;
    std::string secureFailure_;
    // The server of the log-in running ("host:port"), for the certificate
    // dialog.
    std::string server_;
    std::map<int, std::string> lastInfo_;
    // The passwords and tokens logged in with, for HideSecrets.
    std::vector<std::string> secrets_;
    std::set<int> credentialFailures_;
    std::map<int, ELogInProblem> logInProblems_;
    // What the last conversation of a row ran into, kept until the row's
    // next one begins (ForgetFailure).
    struct SRowFailure {
        // Why it failed, as FailureOf tells it; None when no failure noted
        // it (IMAP's own faults leave it to the log-in's verdict).
        EMailFailure kind = EMailFailure::None;
        // The last failure reported, as the event port was told it.
        std::optional<SLogInFailure> logIn;
    };
    std::map<int, SRowFailure> failures_;
    std::unique_ptr<IMailEvents> events_;
};

}  // namespace quillmere::core

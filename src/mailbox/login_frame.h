#pragma once
// The log-in of every mailbox, whatever protocol it speaks: the frame runs
// the steps both protocols share and the protocol runs its own.
//
//   the credentials (once, from the port: a keyring may wait to be
//   unlocked), then for each attempt: the connection the account asks for
//   (its host found, TLS from the first byte where it asks), the greeting,
//   STARTTLS where it asks (never a fall back to plain text), the last guard
//   of the password (an encrypted account's secret never goes out over a
//   connection that is not secure), and the log-in proper (a token or a
//   password). A certificate the protocol refused is shown to the user
//   through the port; when they trust it, it is pinned and the log-in tried
//   once more; a server that then shows yet another one is refused.
//
// The frame keeps what the log-in ran into: the last failure reported (the
// mailbox's own, never another mailbox's), why the log-in ended (for what
// only the user can mend), and the forms of the secret that went out, which
// every text the mailbox hands on is shown without. It reports each step
// and each failure to the mailbox's event sink.

#include <optional>
#include <string>

#include "accounts/account.h"
#include "mailbox/mail_events.h"
#include "mailbox/mailbox_port.h"
#include "mailbox/secret_masks.h"
#include "net/certificate_problem.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

// Why the last log-in ended, for what only the user can mend (a scheduled
// run tells them): the credentials could not be had, the server's
// certificate was refused (unknown, or not the one pinned), or the server
// refused the user name, password or token. A log-in that failed otherwise
// is Other; one that went through is None.
enum class ELogInProblem { None, Credentials, Certificate, Refused, Other };

// One protocol's side of a log-in. Each step that fails has reported why
// through the frame, and closed its connection.
class ILogInSteps {
public:
    enum class EConnect { Started, HostNotFound, Failed };
    enum class EStep { Done, Failed, CertificateRefused, Refused };
    virtual ~ILogInSteps() = default;
    // A new connection to `connection` (TLS from the first byte when it asks
    // for TLS). HostNotFound and Failed are reported by the frame (Failed
    // with ConnectError()).
    virtual EConnect Connect(const SConnectionSettings& connection) = 0;
    virtual std::string ConnectError() const = 0;
    // The greeting, and with STARTTLS the securing of the connection.
    virtual EStep Greet(const SConnectionSettings& connection) = 0;
    // The connection runs over TLS and its handshake is done.
    virtual bool Secured() const = 0;
    // The user name and the secret (after the frame's guard).
    virtual EStep Authenticate(const SCredentialResult& credentials, const SConnectionSettings& connection) = 0;
    // The certificate the last handshake refused.
    virtual std::optional<SCertificateProblem> CertificateProblem() const = 0;
    // Drops the connection at once.
    virtual void Drop() = 0;
};

class CLogInFrame {
public:
    explicit CLogInFrame(const SMailboxSetup& setup) : setup_(setup) {}

    // Logs in to `account` through `steps`. False when it did not happen
    // (reported; the connection closed).
    bool LogIn(const SAccount& account, ILogInSteps& steps);
    // The account as the last log-in saw it (with a certificate pinned on
    // the way).
    const SAccount& Account() const { return account_; }

    // --- what the steps report ---------------------------------------------------
    // A step of the log-in begins (`detail`: the mechanism or the folder).
    void Step(ELogInStep step, const std::string& detail = std::string());
    // The server's words the user reads as they stand.
    void Reply(EServerReply of, EProtocol protocol, const std::string& line, std::size_t countEnd = 0);
    // Something failed (`words`: the server's or the system's own): told to
    // the sink, kept as Failure().
    void Fail(EMailFailure kind, const std::string& words = std::string(),
              ELogInDetail detail = ELogInDetail::None);
    // The connection cannot be made as secure as the account asks: a
    // certificate refused (`certificate`), or anything else.
    void Insecure(const std::string& why, bool certificate);
    // Stop ended the log-in.
    void Stopped() { Fail(EMailFailure::Stopped); }
    // The server refused the user name or the secret (`serverWords`).
    void Refused(const std::string& serverWords, ELogInDetail detail = ELogInDetail::None);

    // --- what the log-in ran into -------------------------------------------------
    // The last failure reported since the last Open began; of kind None
    // when none was.
    const SLogInFailure& Failure() const { return failure_; }
    // Why the account failed, as the operations tell it: the failure's
    // kind, or what ended the log-in when no kind was reported.
    EMailFailure FailureKind() const;
    ELogInProblem Problem() const { return problem_; }
    // The last log-in ended because the connection could not be made, or
    // not be made secure.
    bool ConnectFailed() const;
    // `text` with every form of the secret this mailbox logged in with
    // shown as "****".
    std::string Hide(std::string text) const { return masks_.Hide(std::move(text)); }
    const CSecretMasks& Masks() const { return masks_; }
    IMailboxEvents& Events() const { return *setup_.events; }

private:
    ILogInSteps::EStep Once(const SCredentialResult& credentials, ILogInSteps& steps);
    bool TakeCredentials(SCredentialResult& credentials, bool forceRefresh = false);
    bool OfferTrust(const std::optional<SCertificateProblem>& problem);

    const SMailboxSetup& setup_;
    SAccount account_;
    std::string server_;   // "host:port" of the attempt, for the certificate dialog
    SLogInFailure failure_;
    ELogInProblem problem_ = ELogInProblem::None;
    CSecretMasks masks_;
};

}  // namespace quillmere::mailbox

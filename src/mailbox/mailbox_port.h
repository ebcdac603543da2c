#pragma once
// What a mailbox is given when it is made.
//
// Shared by every mailbox of a run, and safe to use from several threads at
// once: where new connections come from, and the stop flag. Copied into
// each: the bounds on what a server sends and the POP3 pipelining window.
// Its own: the port to whoever opened it (the password or token, the
// question of a refused certificate, what to do between the slices of a
// wait) and the sink of its events. A mailbox reads no account row and
// writes none: whoever opened it does, on the thread that owns the lists.

#include <atomic>
#include <functional>
#include <memory>

#include "accounts/account.h"
#include "accounts/account_credentials.h"
#include "base/certificate_view.h"
#include "mailbox/mail_events.h"
#include "net/transport.h"
#include "pop3/command_queue.h"
#include "pop3/server_bounds.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

// Makes the plain transport of each new connection: a TCP socket in the
// program, a scripted server in tests. TLS goes over it when the account
// asks for it. Called from any thread.
using TransportFactory = std::function<std::unique_ptr<CTransport>()>;

class IMailboxPort {
public:
    virtual ~IMailboxPort() = default;
    // Between the short slices of every wait, on the mailbox's thread: where
    // the window gets its turn when the mailbox works on the thread that owns
    // the lists; nothing on a thread of its own.
    virtual void Pump() {}
    // The password or token of `account`. May block (a keyring waiting to
    // be unlocked, a command, a provider asked for a fresh token); Stop may
    // end the wait: then not ok, without an error. `forceRefresh`: a
    // sign-in's access token is asked of its provider anew.
    virtual SCredentialResult Credentials(const SAccount& account, bool forceRefresh) = 0;
    // The server refused the log-in of `account` with `serverWords`: the
    // words shown, with what the user can do about it where the opener
    // knows more (a password account on the mail host of a provider that
    // needs signing in with the browser is told so).
    virtual std::string RefusalWords(const SAccount& account, const std::string& serverWords) {
        (void)account;
        return serverWords;
    }
    // The server's certificate was refused (`view` says why and which):
    // asks the user whether to trust it, and pins it for the account when
    // they do. True: the log-in is tried once more, trusting
    // `view.fingerprint`.
    virtual bool TrustCertificate(const SAccount& account, const SCertificateView& view) = 0;
};

struct SMailboxSetup {
    TransportFactory transports;
    const std::atomic<bool>* stop = nullptr;
    SServerBounds bounds;
    SPipelineWindow window;
    IMailboxPort* port = nullptr;
    IMailboxEvents* events = nullptr;
};

}  // namespace quillmere::mailbox

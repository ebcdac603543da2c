#pragma once
// The port and the event sink of the mailbox of one account row, for a
// mailbox that works on the thread that owns the lists: the password or
// token from where the row keeps it (a keyring is waited for without
// holding up the window), a refused certificate asked about and pinned in
// the row, the window's turn between the slices of every wait, and the
// mailbox's events told with the row they concern.

#include <string>

#include "accounts/account_credentials.h"
#include "mailbox/mail_events.h"
#include "operations/mail_work.h"
#include "mailbox/mailbox_port.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CRowPort : public IMailboxPort, public IMailboxEvents {
public:
    // `row` 0: an account that stands in no row (one being edited in a
    // dialog), whose password is `typedPassword`; a certificate trusted for
    // it is pinned in the mailbox's record only (Account()).
    CRowPort(CMailWork& work, int row, std::string typedPassword = std::string());

    SMailboxSetup Setup() { return work_.Setup(*this, *this); }
    int Row() const { return row_; }
    // The mailbox moves on to the account of `row` (a deletion of several
    // accounts opens one after the other). Where the row keeps its
    // password is read here, with the row's record, not during the log-in.
    void SetRow(int row);
    // The mailbox's events go to `to` (the sink that hands them to the
    // owner's thread, for a mailbox on a thread of its own) rather than to
    // the mail work's; returns this port as that mailbox's sink.
    IMailboxEvents& TellingTo(IMailEvents& to) {
        to_ = &to;
        return *this;
    }

    void Pump() override { work_.Context().Yield(); }
    SCredentialResult Credentials(const SAccount& account, bool forceRefresh) override;
    std::string RefusalWords(const SAccount& account, const std::string& serverWords) override;
    bool TrustCertificate(const SAccount& account, const SCertificateView& view) override;

    void Progress(const SMailProgress& progress) override;
    void LogInFailed(const SLogInFailure& failure) override;
    void ServerReply(const SServerReply& reply) override;
    void JunkFolderMade(const SJunkFolderMade& made) override;

private:
    IMailEvents& Events() { return to_ ? *to_ : work_.Events(); }

    CMailWork& work_;
    int row_ = 0;
    IMailEvents* to_ = nullptr;   // nullptr: the mail work's events
    const std::string typed_;
    // Where the password of the row is, as it stood when the row was taken
    // up (a copy: its reading may outlive a Stop).
    SCredentialRequest request_;
};

}  // namespace quillmere::operations

#pragma once
// The port of a mailbox that works on an account thread: what needs the
// lists or the user (the password from where the row keeps it, the
// question of a refused certificate) is asked on the thread that owns them
// (account_threads.h), through that thread's own port, while the account's
// thread waits; between the slices of its waits it does nothing, since the
// window's turn comes on the owner's thread.

#include "jobs/account_threads.h"
#include "mailbox/mailbox_port.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

class CPostedPort : public IMailboxPort {
public:
    CPostedPort(CAccountThreads& threads, IMailboxPort& owner) : threads_(threads), owner_(owner) {}

    // A mailbox the owner's thread works for a moment (a deletion's copies
    // written into the journal there) gives the window its turn as it
    // waits, as it would on its own row's port.
    void Pump() override {
        if (threads_.OnOwner()) owner_.Pump();
    }

    SCredentialResult Credentials(const SAccount& account, bool forceRefresh) override {
        SCredentialResult got;
        threads_.Call([&] { got = owner_.Credentials(account, forceRefresh); });
        return got;
    }
    std::string RefusalWords(const SAccount& account, const std::string& serverWords) override {
        std::string words;
        threads_.Call([&] { words = owner_.RefusalWords(account, serverWords); });
        return words;
    }
    bool TrustCertificate(const SAccount& account, const SCertificateView& view) override {
        bool trusted = false;
        threads_.Call([&] { trusted = owner_.TrustCertificate(account, view); });
        return trusted;
    }

private:
    CAccountThreads& threads_;
    IMailboxPort& owner_;
};

}  // namespace quillmere::mailbox

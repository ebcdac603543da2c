/*
 * Builds both protocol mailboxes up front and starts with POP3. It answers the pre-open deletion
 * questions from the account alone: IMAP accounts go by their junk action, and any other protocol
 * deletes outright and copies whole.
 */
#include "mailbox/account_mailbox.h"

#include "mailbox/layer.h"

namespace quillmere::mailbox {

CAccountMailbox::CAccountMailbox(const SMailboxSetup& setup)
    : pop_(std::make_unique<CPopMailbox>(setup)), imap_(std::make_unique<CImapMailbox>(setup)),
      now_(pop_.get()) {}

CAccountMailbox::~CAccountMailbox() = default;

EMailboxRemoval CAccountMailbox::RemovalOf(const SAccount& account) {
    return account.protocol == EProtocol::Imap ? CImapMailbox::RemovalOf(account.junkAction)
                                               : EMailboxRemoval::Deleted;
}

bool CAccountMailbox::CopiesWholeOf(const SAccount& account) {
    return account.protocol != EProtocol::Imap || CImapMailbox::FetchesWhole(account.junkAction);
}

bool CAccountMailbox::Open(const SAccount& account) {
    // The target is switched before opening, so even a failed Open leaves every later call going
    // to the newly chosen protocol.
    now_ = account.protocol == EProtocol::Imap ? static_cast<CMailbox*>(imap_.get()) : pop_.get();
    return now_->Open(account);
}

}  // namespace quillmere::mailbox

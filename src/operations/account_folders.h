#pragma once
// The folders of an IMAP account, for the choice of its Junk Folder (and
// for a dialog that tries an account's settings before it is saved): a
// log-in, the server's folders with their special uses, a log-out.

#include <string>

#include "accounts/account.h"
#include "mailbox/imap_mailbox.h"
#include "operations/mail_work.h"
#include "operations/layer.h"

namespace quillmere::operations {

// The folders of the account of `row` (its cells checked first, as every
// operation checks them). A host that cannot be found marks the row for
// checking again.
SImapFolderChoice ListAccountFolders(CMailWork& work, int row);
// The same for an account record that stands in no row (one being edited),
// logging in with `typedPassword` where its store is the account file or
// the keyring; a certificate the user trusts on the way is in the result's
// `account` only, for the caller to keep.
SImapFolderChoice ListAccountFolders(CMailWork& work, const SAccount& account,
                                     const std::string& typedPassword = std::string());

}  // namespace quillmere::operations

/*
 * Lists the IMAP folders of an account in two ways. One takes a row of the account table,
 * validates it first and, on failure, returns only the accounts' status line as the reason. The
 * other takes an account record and a typed password under row 0, and also returns the account as
 * the mailbox left it. Both keep the mailbox's masks in the work.
 */
#include "core/account_folders.h"

#include "core/account_validation.h"
#include "core/row_port.h"
#include "core/layer.h"

namespace quillmere::core {

SImapFolderChoice ListAccountFolders(CMailWork& work, int row) {
    const SAccountValidation valid = ValidateAccountRow(work, row);
    if (!valid.ok) {
        SImapFolderChoice out;
        out.why = work.Accounts().statusLine;
        return out;
    }
    CRowPort port(work, row);
    CImapMailbox box(port.Setup());
    SImapFolderChoice out = box.ListFolders(valid.account);
    work.KeepMasks(box.Masks());
    if (box.Failure().kind == EMailFailure::HostNotFound) {
        work.Accounts().SetCheckState(row, EAccountCheck::Check);
        work.Context().Changed(EModel::Accounts);
    }
    return out;
}

SImapFolderChoice ListAccountFolders(CMailWork& work, const SAccount& account, const std::string& typedPassword) {
    CRowPort port(work, 0, typedPassword);
    CImapMailbox box(port.Setup());
    SImapFolderChoice out = box.ListFolders(account);
    out.account = box.Account();
    work.KeepMasks(box.Masks());
    return out;
}

}  // namespace quillmere::core

/*
 * Lists an IMAP account's folders, either for a table row whose cells pass validation or for an
 * unsaved record logged in with a typed password. Both forms keep the secret masks the mailbox
 * used, and only the row form marks its row for checking again when the host cannot be found.
 */
#include "operations/account_folders.h"

#include "operations/account_validation.h"
#include "operations/row_port.h"
#include "operations/layer.h"

namespace quillmere::operations {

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
    // Row 0 is used because this record stands in no table row; the typed password goes to the
    // port.
    CRowPort port(work, 0, typedPassword);
    CImapMailbox box(port.Setup());
    SImapFolderChoice out = box.ListFolders(account);
    out.account = box.Account();
    work.KeepMasks(box.Masks());
    return out;
}

}  // namespace quillmere::operations

#include "core/row_port.h"

#include "accounts/account_credentials.h"
#include "base/blocking_call.h"
#include "base/working_folder.h"
#include "core/layer.h"

namespace quillmere::core {

CRowPort::CRowPort(CMailWork& work, int row, std::string typedPassword)
    : work_(work), typed_(std::move(typedPassword)) {
    SetRow(row);
}

void CRowPort::SetRow(int row) {
    row_ = row;
    if (row_ < 1) return;
    const CAccountTable& accounts = work_.Accounts();
    request_ = CAccountCredentials(accounts, accounts.SecretStore()).RequestOf(row_);
}

SCredentialResult CRowPort::Credentials(const SAccount& account) {
    const CAccountTable& accounts = work_.Accounts();
    const SCredentialRequest request =
        row_ >= 1 ? request_ : CAccountCredentials(accounts, accounts.SecretStore()).RequestOf(account, typed_);
    // A keyring may wait for the user to unlock it, a command for its
    // output: the window stays alive meanwhile. The request is a copy, so
    // nothing the pumped events change is read by the worker. Stop ends the
    // wait at once (the call is abandoned; it holds only copies).
    SCredentialResult stopped;
    stopped.ok = false;
    return RunBlocking(work_.Context(), [request] { return CAccountCredentials::Resolve(request); }, stopped);
}

bool CRowPort::TrustCertificate(const SAccount& account, const SCertificateView& shown) {
    SCertificateView view = shown;
    view.accountRow = row_;
    if (!work_.Ui().TrustCertificateDialog(account.Label(), view)) return false;
    if (row_ < 1) return true;
    CAccountTable& accounts = work_.Accounts();
    if (!accounts.TrustCertificate(row_, view.fingerprint)) return false;
    accounts.SaveAccounts(work_.Context().folder.WorkingPath(SWorkingFiles::kAccount));
    work_.Context().Changed(EModel::Accounts);
    return true;
}

void CRowPort::Progress(const SMailProgress& progress) {
    SMailProgress p = progress;
    p.row = row_;
    work_.Events().Progress(p);
}

void CRowPort::LogInFailed(const SLogInFailure& failure) {
    SLogInFailure f = failure;
    f.row = row_;
    work_.Events().LogInFailed(f);
}

void CRowPort::ServerReply(const SServerReply& reply) {
    SServerReply r = reply;
    r.row = row_;
    work_.Events().ServerReply(r);
}

void CRowPort::JunkFolderMade(const SJunkFolderMade& made) {
    SJunkFolderMade m = made;
    m.row = row_;
    work_.Events().JunkFolderMade(m);
}

}  // namespace quillmere::core

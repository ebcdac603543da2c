#include "operations/row_port.h"

#include "accounts/account_credentials.h"
#include "accounts/oauth2_provider.h"
#include "base/blocking_call.h"
#include "base/working_folder.h"
#include "operations/layer.h"

namespace quillmere::operations {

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

SCredentialResult CRowPort::Credentials(const SAccount& account, bool forceRefresh) {
    const CAccountTable& accounts = work_.Accounts();
    const CAccountCredentials credentials(accounts, accounts.SecretStore());
    // A fresh sign-in's token is asked for with the row as it stands now.
    if (row_ >= 1 && forceRefresh) request_ = credentials.RequestOf(row_, true);
    const SCredentialRequest request = row_ >= 1 ? request_ : credentials.RequestOf(account, typed_);
    // Nothing of a sign-in is shown, its client's secret neither.
    if (request.oauth2) work_.AddSecret(request.oauth2->provider.clientSecret);
    // A keyring may wait for the user to unlock it, a command for its
    // output: the window stays alive meanwhile. The request is a copy, so
    // nothing the pumped events change is read by the worker. Stop ends the
    // wait at once (the call is abandoned; it holds only copies).
    SCredentialResult stopped;
    stopped.ok = false;
    SCredentialResult got =
        RunBlocking(work_.Context(), [request] { return CAccountCredentials::Resolve(request); }, stopped);
    work_.AddSecret(got.refreshToken);
    return got;
}

std::string CRowPort::RefusalWords(const SAccount& account, const std::string& serverWords) {
    // Only a password account is told: a sign-in's refusal was tried again
    // with a fresh token already, and says so in its own words.
    if (row_ < 1 || !account.oauth2Provider.empty()) return serverWords;
    const std::optional<SConnectionSettings> connection = account.Connection();
    if (!connection) return serverWords;
    COAuth2Providers providers;
    providers.Load(work_.Accounts().WorkingFile(COAuth2Providers::kFileName));
    const SOAuth2Provider* provider = providers.ServingHost(connection->host);
    if (!provider) return serverWords;
    return serverWords + " (" + SignInAdvice(*provider, row_) + ")";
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
    Events().Progress(p);
}

void CRowPort::LogInFailed(const SLogInFailure& failure) {
    SLogInFailure f = failure;
    f.row = row_;
    Events().LogInFailed(f);
}

void CRowPort::ServerReply(const SServerReply& reply) {
    SServerReply r = reply;
    r.row = row_;
    Events().ServerReply(r);
}

void CRowPort::JunkFolderMade(const SJunkFolderMade& made) {
    SJunkFolderMade m = made;
    m.row = row_;
    Events().JunkFolderMade(m);
}

}  // namespace quillmere::operations

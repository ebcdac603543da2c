#pragma once
// What an account logs in with: its password or an OAuth2 access token,
// taken from where the account keeps it (password_store.h). The POP3
// conversation asks for it just before it logs in:
//
//   CAccountCredentials credentials(app.Accounts(), app.Accounts().SecretStore());
//   SCredentialRequest request = credentials.RequestOf(row);       // window thread
//   SCredentialResult got = CAccountCredentials::Resolve(request);  // any thread; may block
//   if (!got.ok) { show got.error; the account is not checked }
//   else if (got.kind == ECredentialKind::Password) USER/PASS (or AUTH PLAIN) with got.secret
//   else AUTH XOAUTH2 / OAUTHBEARER with got.secret
//
// There is never a silent fallback: an account kept in the keyring whose
// keyring cannot be reached fails with a sentence that names the keyring and
// says what to do; it never takes a password from the file.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "accounts/account.h"
#include "accounts/oauth2_token_source.h"
#include "accounts/password_store.h"
#include "accounts/secret_store.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

class CAccountTable;

enum class ECredentialKind {
    Password,      // for USER/PASS or AUTH PLAIN
    OAuth2Token,   // an access token, for AUTH XOAUTH2 or OAUTHBEARER
};

// A copy of what a row says about its password, taken on the thread that
// owns the account table, so that Resolve can run on another.
struct SCredentialRequest {
    int row = 0;
    EPasswordStore store = EPasswordStore::Keyring;
    SSecretKey key;              // user, host without port, label
    std::string typedPassword;   // the password of this run (typed last), or ""
    std::string command;         // the password or token command
    std::shared_ptr<CSecretStore> secretStore;   // the keyring; may be null
    std::string error;           // set when the row cannot log in at all
    // Set for an account that signs in with a provider: its access token
    // comes from the sign-in (oauth2_token_source.h), the store above
    // unused. `oauth2->forceRefresh` asks the provider for a new one.
    std::optional<SOAuth2TokenRequest> oauth2;
};

struct SCredentialResult {
    bool ok = false;
    ECredentialKind kind = ECredentialKind::Password;
    std::string secret;   // the password or token (only when ok)
    // When not ok: a sentence for the user, starting "Error - " and naming
    // the account and where its password was looked for.
    std::string error;
    // When the keyring answered: its status (Ok otherwise).
    ESecretStatus keyringStatus = ESecretStatus::Ok;
    // The token is a sign-in's (not a command's): a refused one may be
    // refreshed and tried once more.
    bool fromSignIn = false;
    // The sign-in was just refreshed: a refusal of this token is final.
    bool refreshed = false;
    // When not ok: only signing in with the provider again mends it.
    bool signInNeeded = false;
    // A sign-in's refresh token: never sent to the mail server, but hidden
    // from what is shown all the same.
    std::string refreshToken;
};

class CAccountCredentials {
public:
    // `secretStore` is the keyring (may be null: keyring accounts then fail
    // with the no-keyring sentence). A request holds it too, so that a
    // Resolve abandoned on Stop keeps it alive until it returns.
    CAccountCredentials(const CAccountTable& table, std::shared_ptr<CSecretStore> secretStore)
        : table_(table), secretStore_(std::move(secretStore)) {}

    // On the thread that owns the table. `forceRefresh`: for an account
    // that signs in with a provider, a new access token is asked for
    // whatever the one kept says.
    SCredentialRequest RequestOf(int row, bool forceRefresh = false) const;
    // The same for an account record that may stand in no row (an account
    // being edited in a dialog), with the password typed for it ("" for
    // none). A record without a store takes the table's default store; one
    // that signs in with a provider is signed in from its row only.
    SCredentialRequest RequestOf(const SAccount& account, const std::string& typedPassword) const;
    // On any thread: reads the keyring or runs the command; blocks for as
    // long as they take (a command at most its time-out). `stop`, when
    // given, ends a running command early.
    static SCredentialResult Resolve(const SCredentialRequest& request,
                                     const std::atomic<bool>* stop = nullptr);
    // Both at once, for callers on a worker thread already or without a
    // window (the CLI, tests).
    SCredentialResult CredentialsOf(int row, const std::atomic<bool>* stop = nullptr) const {
        return Resolve(RequestOf(row), stop);
    }

private:
    const CAccountTable& table_;
    std::shared_ptr<CSecretStore> secretStore_;
};

}  // namespace quillmere::accounts

#pragma once
// The access token of an account that signs in with a provider, beside the
// token command of password_command.h: the other way an account gets the
// token it logs in with.
//
// The tokens of the sign-in are read from where the account keeps them
// (oauth2_tokens.h). The access token kept there is used while it has more
// than kRefreshMargin seconds to run; otherwise, or when asked to
// (`forceRefresh`: the server refused the one sent), the refresh token gets
// a new one from the provider, which is kept again, with a new refresh
// token when the provider rotates it. A refresh token the provider no longer
// takes (revoked, expired, a password changed: "invalid_grant") ends in
// one sentence that asks the user to sign in again (signInNeeded); nothing
// is retried.
//
// It blocks for the keyring and for the provider; the program runs it on a
// worker thread (see CAccountCredentials::Resolve). `stop` ends the request
// to the provider early.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "accounts/oauth2_provider.h"
#include "accounts/oauth2_tokens.h"
#include "accounts/secret_store.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

struct SOAuth2TokenRequest {
    SOAuth2Provider provider;
    // The user at the provider (key.provider set); the label names the
    // account in messages.
    SSecretKey key;
    // Where the tokens are: the keyring, or the token file.
    std::shared_ptr<CSecretStore> store;
    int row = 0;
    bool forceRefresh = false;
};

struct SOAuth2TokenResult {
    bool ok = false;
    std::string accessToken;
    // When not ok: a sentence for the user, starting "Error - ".
    std::string error;
    // The sign-in itself is gone (none kept, or the provider refuses its
    // refresh token): only signing in again mends it.
    bool signInNeeded = false;
    // The provider gave this access token just now.
    bool refreshed = false;
    // The sign-in's refresh token (also when not ok, once read), for the
    // masks of what is shown.
    std::string refreshToken;
    ESecretStatus storeStatus = ESecretStatus::Ok;
};

class COAuth2TokenSource {
public:
    // An access token with less time than this left is refreshed first.
    static constexpr std::int64_t kRefreshMargin = 120;

    static SOAuth2TokenResult AccessToken(const SOAuth2TokenRequest& request,
                                          const std::atomic<bool>* stop = nullptr);

    // The sentence of an account that must be signed in (again): `why` says
    // what happened ("" for one never signed in).
    static std::string SignInText(const std::string& account, const SOAuth2Provider& provider,
                                  int row, const std::string& why);
};

}  // namespace quillmere::accounts

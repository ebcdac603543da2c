/*
 * Gets the access token an account logs in with from the tokens kept in its secret store, going to
 * the provider only when the kept one is about to expire or a refresh is forced. The tokens come
 * back as one JSON secret that SOAuth2Tokens::FromJson reads, and a refresh writes the whole
 * secret back with Put. Each failure becomes one "Error - " sentence, and signInNeeded marks the
 * ones that only a new sign-in mends.
 */
#include "accounts/oauth2_token_source.h"

#include "accounts/oauth2_client.h"
#include "accounts/password_store.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

// With an empty `why` the account was never signed in. Otherwise `why` goes in parentheses: for
// row 3 and "invalid_grant" the text reads "... (invalid_grant). Please sign in again with:
// quillmere-cli sign-in 3 ...".
std::string COAuth2TokenSource::SignInText(const std::string& account, const SOAuth2Provider& provider,
                                           int row, const std::string& why) {
    const std::string how = "quillmere-cli sign-in " + std::to_string(row) +
                            " (or, in the window, right-click the account's first column and choose "
                            "\"Sign in with the provider...\")";
    if (why.empty())
        return "Error - " + account + " is not signed in with " + provider.Shown() +
               " yet. Please sign in with: " + how + ".";
    return "Error - " + provider.Shown() + " no longer accepts the sign-in of " + account + " (" + why +
           "). Please sign in again with: " + how + ".";
}

SOAuth2TokenResult COAuth2TokenSource::AccessToken(const SOAuth2TokenRequest& request,
                                                   const std::atomic<bool>* stop) {
    SOAuth2TokenResult result;
    const std::string& account = request.key.label;
    // Every failure clears the access token, but keeps storeStatus and refreshToken as far as they
    // were set, so the caller still sees them.
    auto fail = [&](const std::string& why) {
        result.ok = false;
        result.accessToken.clear();
        result.error = why;
        return result;
    };
    if (!request.store)
        return fail(KeyringErrorText({ESecretStatus::NoService, "this program runs without a keyring", {}},
                                     "the desktop keyring (Secret Service)", account));
    const SSecretResult got = request.store->Get(request.key);
    // Recorded before any outcome, so a failed read still reports the store's status.
    result.storeStatus = got.status;
    // NotFound means nothing was ever kept, so the empty `why` gives the "not signed in yet"
    // sentence.
    if (got.status == ESecretStatus::NotFound) {
        result.signInNeeded = true;
        return fail(SignInText(account, request.provider, request.row, ""));
    }
    if (!got.Ok()) {
        // Only CTokenFileStore names itself starting with "the token file"; its read errors get a
        // plain sentence instead of the keyring wording.
        if (request.store->Name().rfind("the token file", 0) == 0)
            return fail("Error - the sign-in of " + account + " cannot be read: " + got.message);
        return fail(KeyringErrorText(got, request.store->Name(), account));
    }
    std::optional<SOAuth2Tokens> tokens = SOAuth2Tokens::FromJson(got.secret);
    // A secret that is no JSON object, or has no refresh token, is treated like a lost sign-in.
    if (!tokens) {
        result.signInNeeded = true;
        return fail(SignInText(account, request.provider, request.row,
                               "what is kept of it is no sign-in of Quillmere"));
    }
    // Set before the validity check, so even a failed refresh reports which sign-in it was.
    result.refreshToken = tokens->refreshToken;
    // With the 120-second margin and a lifetime of 3600, a token expiring 100 seconds from now is
    // refreshed. With a lifetime of 600 the margin drops to 60, so the same token is still used.
    if (!request.forceRefresh && tokens->AccessValidAt(COAuth2Client::Now(), kRefreshMargin)) {
        result.ok = true;
        result.accessToken = tokens->accessToken;
        return result;
    }

    const COAuth2Client client(request.provider, stop);
    const STokenAnswer answer = client.Refresh(tokens->refreshToken);
    switch (answer.kind) {
    case ETokenAnswer::Tokens: break;
    case ETokenAnswer::InvalidGrant:
    case ETokenAnswer::Denied:
        result.signInNeeded = true;
        return fail(SignInText(account, request.provider, request.row, answer.error));
    // A stop asked for by the caller gets no sentence, only ok false.
    case ETokenAnswer::Stopped: return fail(std::string());
    // Every other answer, such as a failed connection, leaves signInNeeded false: the sign-in
    // itself is still kept.
    default:
        return fail("Error - the access token of " + account + " could not be refreshed with " +
                    request.provider.Shown() + ": " + answer.error);
    }
    SOAuth2Tokens fresh = answer.tokens;
    // A provider that does not rotate refresh tokens sends none back.
    if (!answer.refreshGiven) fresh.refreshToken = tokens->refreshToken;
    result.refreshToken = fresh.refreshToken;
    // The whole secret is written back, so the new expiry is kept along with the token.
    const SSecretResult put = request.store->Put(request.key, fresh.ToJson());
    // The new access token is good for this log-in even when it could not be
    // kept; a rotated refresh token that was not kept is lost, though, and
    // the user has to know.
    if (!put.Ok() && answer.refreshGiven && fresh.refreshToken != tokens->refreshToken)
        return fail("Error - the renewed sign-in of " + account + " could not be kept: " +
                    (put.message.empty() ? std::string(CSecretStore::StatusName(put.status)) : put.message));
    // Also reached when Put failed but the refresh token did not change, since nothing kept was
    // lost.
    result.ok = true;
    result.refreshed = true;
    result.accessToken = fresh.accessToken;
    return result;
}

}  // namespace quillmere::accounts

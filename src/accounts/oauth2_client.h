#pragma once
// The OAuth2 requests of a sign-in with a provider (SOAuth2Provider):
//   - the authorization-code grant with PKCE (RFC 6749 section 4.1, RFC
//     7636, S256): the address the browser opens, then the code exchanged
//     for tokens together with the verifier only this program knows;
//   - the device-authorization grant (RFC 8628): a user code shown to the
//     user, then the token endpoint polled;
//   - refreshing the access token (RFC 6749 section 6).
// Each request goes through CHttpsClient, so only https:// (or http:// to a
// loopback address) is ever asked, verified as the mail servers are.
//
// What each sends (form fields of a POST to the provider's token or device
// address; the client secret only when the provider has one):
//   code:     grant_type=authorization_code, code, redirect_uri, client_id,
//             code_verifier [, client_secret]
//   refresh:  grant_type=refresh_token, refresh_token, client_id [, client_secret]
//   device:   client_id, scope; then grant_type=urn:ietf:params:oauth:grant-type:device_code,
//             device_code, client_id [, client_secret]

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "accounts/oauth2_provider.h"
#include "accounts/oauth2_tokens.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

// What one PKCE sign-in keeps to itself: the verifier (43 characters of
// base64url from 32 random bytes), its S256 challenge, and the state that
// ties the browser's answer to this sign-in.
struct SPkce {
    std::string verifier;
    std::string challenge;
    std::string state;
};

// How a token request ended.
enum class ETokenAnswer {
    Tokens,         // tokens came
    Pending,        // device flow: the user has not finished yet
    SlowDown,       // device flow: poll less often
    Denied,         // the user (or the provider) said no
    Expired,        // the device code expired
    InvalidGrant,   // the code, or the refresh token, is not (or no longer) valid
    Error,          // any other answer of the provider (its words in `error`)
    Unreachable,    // no answer (`error`: why: no connection, certificate refused...)
    Stopped,        // Stop
};

struct STokenAnswer {
    ETokenAnswer kind = ETokenAnswer::Error;
    SOAuth2Tokens tokens;
    // Whether the answer brought a refresh token (a refresh answer may not:
    // the old one then stays).
    bool refreshGiven = false;
    // The provider's error code and description ("invalid_grant: ..."), or
    // why no answer came.
    std::string error;
    long status = 0;
};

struct SDeviceAnswer {
    bool ok = false;
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    // The address with the code in it, when the provider gives one.
    std::string verificationUriComplete;
    std::int64_t expiresIn = 0;
    // Seconds between polls (5 when the provider names none).
    std::int64_t interval = 5;
    std::string error;
    bool stopped = false;
};

class COAuth2Client {
public:
    // `now` gives the time in seconds since 1970 (the expiry is counted
    // from it); `stop` ends a request early.
    explicit COAuth2Client(SOAuth2Provider provider, const std::atomic<bool>* stop = nullptr);

    // A fresh verifier, challenge and state (OpenSSL's random bytes).
    static SPkce MakePkce();
    // The S256 challenge of `verifier`: base64url(SHA-256(verifier)), no padding.
    static std::string Challenge(const std::string& verifier);
    // base64url without padding (RFC 4648 section 5).
    static std::string Base64Url(const std::string& bytes);

    // The address the browser opens.
    std::string AuthorizationUrl(const std::string& redirectUri, const SPkce& pkce,
                                 const std::string& loginHint) const;
    STokenAnswer ExchangeCode(const std::string& code, const std::string& redirectUri,
                              const std::string& verifier) const;
    STokenAnswer Refresh(const std::string& refreshToken) const;
    SDeviceAnswer StartDevice() const;
    STokenAnswer PollDevice(const std::string& deviceCode) const;

    // Seconds since 1970, now.
    static std::int64_t Now();

    const SOAuth2Provider& Provider() const { return provider_; }

private:
    STokenAnswer AskForTokens(const std::string& what,
                              const std::vector<std::pair<std::string, std::string>>& fields) const;

    SOAuth2Provider provider_;
    const std::atomic<bool>* stop_;
};

}  // namespace quillmere::accounts

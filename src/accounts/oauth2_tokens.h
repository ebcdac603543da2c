#pragma once
// What a sign-in with a provider leaves: the refresh token (long-lived, the
// sign-in itself), the access token a log-in sends (short-lived) and when
// it expires. They are kept together as one secret, a small JSON object,
// where the account keeps its secrets:
//   - in the desktop keyring (schema org.quillmere.OAuth2, see
//     keyring_secret_store.h), or
//   - with the file store, in the token file Quillmere_OAuth2Tokens of the
//     working folder (CTokenFileStore): owner-only, written atomically, and
//     apart from the account file, whose scrambled password cell takes
//     letters and digits only and is no place for a token.
// Never in the account file.

#include <cstdint>
#include <optional>
#include <string>

#include "accounts/secret_store.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

struct SOAuth2Tokens {
    std::string refreshToken;
    std::string accessToken;
    // When the access token expires, in seconds since 1970 (UTC); 0 when
    // not known (it is then refreshed before use).
    std::int64_t expiresAt = 0;
    // How long it was given for, in seconds (0: not known).
    std::int64_t lifetime = 0;

    // {"refresh_token": ..., "access_token": ..., "expires_at": N, "lifetime": N}
    std::string ToJson() const;
    // Nothing for a text that is no such object or has no refresh token.
    static std::optional<SOAuth2Tokens> FromJson(const std::string& text);
    // The access token can still be sent at `now`, with `margin` seconds to
    // spare (a log-in takes a moment, and clocks differ), or a tenth of its
    // lifetime when that is less: a token given for minutes is not
    // refreshed the moment it arrives.
    bool AccessValidAt(std::int64_t now, std::int64_t margin) const {
        if (lifetime > 0 && lifetime / 10 < margin) margin = lifetime / 10;
        return !accessToken.empty() && expiresAt > now + margin;
    }
};

// The file store of tokens: one owner-only JSON file holding the tokens of
// every sign-in of the working folder, by provider and user:
//   {"version": 1, "tokens": [{"provider": "google", "user": "me@gmail.com",
//                              "secret": "<SOAuth2Tokens as JSON>"}]}
// Every change rewrites it atomically. Only keys with a provider are kept.
// Calls are serialised within the program; between programs, only the one
// holding the working folder writes it.
class CTokenFileStore : public CSecretStore {
public:
    static constexpr const char* kFileName = "Quillmere_OAuth2Tokens";

    explicit CTokenFileStore(std::string path) : path_(std::move(path)) {}

    SSecretResult Get(const SSecretKey& key) override;
    SSecretResult Put(const SSecretKey& key, const std::string& secret) override;
    SSecretResult Erase(const SSecretKey& key) override;
    std::string Name() const override { return "the token file " + path_; }

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace quillmere::accounts

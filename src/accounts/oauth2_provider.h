#pragma once
// The OAuth2 providers an account can sign in with: Google and Microsoft
// built in, and any other the user adds.
//
// A provider is its web addresses (where the user signs in, where tokens are
// asked for, and where a device code is asked for when it allows mail scopes
// there), the scopes a mail sign-in asks for (IMAP and POP3, with offline
// access, so that a refresh token comes), and the mail hosts it serves. The
// client id (and, for Google's desktop clients, the client secret) is the
// user's own registration with the provider; nothing works until one is set.
//
// They live in one owner-only file of the working folder,
// Quillmere_OAuth2Providers (JSON, below). A built-in provider keeps only
// its client id and secret there; the addresses and scopes are the
// program's. The file:
//   {"version": 1,
//    "providers": [
//      {"name": "google", "client_id": "...", "client_secret": "..."},
//      {"name": "example", "authorization_url": "https://...", "token_url": "https://...",
//       "device_url": "https://...", "scopes": ["..."], "hosts": ["imap.example.org"],
//       "client_id": "...", "client_secret": "..."}]}
//
// Every address must be https://, or http:// to a loopback address (a
// provider run on this machine for tests); see CHttpsClient::AddressProblem.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/layer.h"

namespace quillmere::accounts {

struct SOAuth2Provider {
    std::string name;
    bool builtIn = false;
    std::string authorizationUrl;
    std::string tokenUrl;
    // "" when the provider gives no device code for mail scopes.
    std::string deviceUrl;
    std::vector<std::string> scopes;
    // The mail hosts it serves, lower case.
    std::vector<std::string> hosts;
    // Added to the address the browser opens (Google gives a refresh token
    // only with access_type=offline, and again only with prompt=consent).
    std::vector<std::pair<std::string, std::string>> authorizationExtras;
    std::string clientId;
    std::string clientSecret;
    // How the provider is known to users ("Google").
    std::string title;
    // A line on where a client id is registered (built-ins only).
    std::string registration;
    // The provider lets its users log in with an app password instead.
    bool appPasswords = false;

    // The scopes as one parameter, separated by blanks.
    std::string Scope() const;
    bool Configured() const { return !clientId.empty(); }
    // The title, else the name.
    std::string Shown() const { return title.empty() ? name : title; }
    // Whether `host` (as an account's Host cell names it, without a port)
    // is one of its mail hosts.
    bool Serves(const std::string& host) const;
};

class COAuth2Providers {
public:
    static constexpr const char* kFileName = "Quillmere_OAuth2Providers";

    // The built-in providers only.
    COAuth2Providers();

    static std::vector<SOAuth2Provider> BuiltIns();
    // A provider name: 1 to 40 letters, digits, "-", "_" or ".", starting
    // with a letter or digit.
    static bool UsableName(const std::string& name);

    // Reads `path` over the built-ins. A missing file is no error (only the
    // built-ins, without a client id). False, with `error`, for a file that
    // cannot be read or is not such a file; the table then holds only the
    // built-ins.
    bool Load(const std::string& path, std::string* error = nullptr);
    // Writes `path` atomically, owner-only.
    bool Save(const std::string& path, std::string* error = nullptr) const;

    const std::vector<SOAuth2Provider>& All() const { return providers_; }
    // By name, in any case.
    const SOAuth2Provider* Find(const std::string& name) const;
    // The provider serving mail host `host` (without a port), if any.
    const SOAuth2Provider* ServingHost(const std::string& host) const;

    // Sets the client id (and the secret when given; an empty one removes
    // it) of provider `name`. "" when done, else why not.
    std::string SetClient(const std::string& name, const std::string& clientId,
                          const std::optional<std::string>& clientSecret);
    // Adds (or replaces) a provider of the user's own. "" when done, else
    // why not: a built-in name, an unusable name or address, no scope.
    std::string Add(SOAuth2Provider provider);

    // Why `provider` cannot be signed in with, or "": its addresses, and a
    // client id.
    static std::string Problem(const SOAuth2Provider& provider);

private:
    SOAuth2Provider* FindMutable(const std::string& name);
    std::vector<SOAuth2Provider> providers_;
};

// What an account that logs in with a password, refused by a server of a
// known provider, is told to do: the provider needs signing in with the
// browser, and how. "" when `host` belongs to no known provider. `row` is
// the account's row, for the commands named.
std::string SignInAdvice(const SOAuth2Provider& provider, int row);

}  // namespace quillmere::accounts

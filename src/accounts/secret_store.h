#pragma once
// Where an account's password is kept outside the account file: the desktop
// keyring in the program, a map in memory in the tests.
//
// A password is found by the account's user name and server host, not by
// its Name cell: renaming an account keeps its password, and two rows for
// the same user on the same server share one, as they share the mailbox.
// The host is compared without regard to case (host names are); the user
// name exactly (some servers tell "Jsmith" from "jsmith").
//
// Every operation reports an SSecretResult and never throws. A store may
// block (a keyring can wait for the user to unlock it), so callers with a
// window to keep alive run it on a worker thread; see each store for what
// it allows there.

#include <string>
#include "accounts/layer.h"

namespace quillmere::accounts {

enum class ESecretStatus {
    Ok,         // done; Get filled `secret`
    NotFound,   // no password is stored for this account (Get, Erase)
    Locked,     // the store is locked and was not unlocked (the user dismissed the prompt)
    NoService,  // the store cannot be reached at all (no session bus, no keyring running)
    Failed,     // anything else the store reported; `message` says what
};

struct SSecretKey {
    std::string user;
    std::string host;
    // Shown to the user by a keyring manager next to the entry; not part of
    // the key (the account's Name cell, or empty).
    std::string label;
    // When set, the key names the tokens of a sign-in with this OAuth2
    // provider (oauth2_tokens.h), not a password: the user at the
    // provider, whatever mail server of it the account uses. The host is
    // then not part of the key. A password and tokens of one user never
    // share an entry.
    std::string provider = {};
};

struct SSecretResult {
    ESecretStatus status = ESecretStatus::Failed;
    // Why it is not Ok, in words a user can read; empty on Ok.
    std::string message;
    // The password read by Get; empty otherwise.
    std::string secret;

    bool Ok() const { return status == ESecretStatus::Ok; }
};

class CSecretStore {
public:
    virtual ~CSecretStore() = default;

    // Reads the password of `key` into the result's `secret` (NotFound when
    // none is stored).
    virtual SSecretResult Get(const SSecretKey& key) = 0;
    // Stores `secret` for `key`, replacing what was there. Any bytes are
    // kept as given.
    virtual SSecretResult Put(const SSecretKey& key, const std::string& secret) = 0;
    // Removes the password of `key` (NotFound when none was stored).
    virtual SSecretResult Erase(const SSecretKey& key) = 0;

    // The store as users know it, for messages such as "The password of
    // jsmith is kept in <name>": "the desktop keyring (Secret Service)".
    virtual std::string Name() const = 0;

    // The host as stores compare it: ASCII letters in lower case.
    static std::string NormalisedHost(const std::string& host) {
        std::string out = host;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // A word for `status` ("not found", "locked", ...), for logs and tests.
    static const char* StatusName(ESecretStatus status) {
        switch (status) {
            case ESecretStatus::Ok: return "ok";
            case ESecretStatus::NotFound: return "not found";
            case ESecretStatus::Locked: return "locked";
            case ESecretStatus::NoService: return "no service";
            case ESecretStatus::Failed: return "failed";
        }
        return "unknown";
    }
};

}  // namespace quillmere::accounts

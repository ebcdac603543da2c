#pragma once
// Account passwords in the desktop keyring, through the Secret Service
// D-Bus interface (GNOME Keyring, KeePassXC, KWallet's bridge) by way of
// libsecret's blocking calls.
//
// Entries use the schema "org.quillmere.Password" with the string
// attributes "user" and "host" (host in lower case), so they can be seen,
// changed or removed with a keyring manager or `secret-tool`:
//   secret-tool lookup xdg:schema org.quillmere.Password user jsmith host pop.example.com
// A password that is valid UTF-8 is stored as text ("text/plain"), anything
// else as bytes ("application/octet-stream"); Get returns either as given.
//
// Threads: every call may block for as long as the keyring waits for the
// user to answer an unlock prompt, so the program makes its calls on a
// worker thread, never on the thread that draws the windows. The calls need
// no running GLib main loop (each blocking call runs a private one). Calls
// are serialised: a second call from another thread waits for the first.
// Cancel() is the one call that may come from any thread at any time.

#include <mutex>
#include <string>

#include "accounts/secret_store.h"
#include "accounts/layer.h"

// GLib's, declared here so that the header needs none of GLib.
typedef struct _GCancellable GCancellable;

namespace quillmere::accounts {

class CKeyringSecretStore : public CSecretStore {
public:
    CKeyringSecretStore();
    ~CKeyringSecretStore() override;
    CKeyringSecretStore(const CKeyringSecretStore&) = delete;
    CKeyringSecretStore& operator=(const CKeyringSecretStore&) = delete;

    SSecretResult Get(const SSecretKey& key) override;
    SSecretResult Put(const SSecretKey& key, const std::string& secret) override;
    SSecretResult Erase(const SSecretKey& key) override;
    std::string Name() const override { return "the desktop keyring (Secret Service)"; }

    // Makes the call now running (if any) return soon with Failed, "cancelled"
    // (for a Stop button while an unlock prompt is open). Later calls are not
    // affected.
    void Cancel();

    // The schema name of the entries.
    static constexpr const char* kSchemaName = "org.quillmere.Password";
    // The tokens of a sign-in with a provider (SSecretKey::provider), with
    // the attributes "user" and "provider":
    //   secret-tool lookup xdg:schema org.quillmere.OAuth2 user me@example.org provider google
    static constexpr const char* kTokenSchemaName = "org.quillmere.OAuth2";

private:
    // Starts a call: a fresh cancellable that Cancel() can reach.
    GCancellable* BeginCall();
    void EndCall(GCancellable* cancellable);
    // One whole keyring call: checks the key, takes the call lock, opens the
    // service and runs `body(service, attributes, cancellable)` for the
    // result; every way out ends the call.
    template <class F>
    SSecretResult Call(const SSecretKey& key, F&& body);

    std::mutex callMutex_;    // one keyring call at a time
    std::mutex cancelMutex_;  // guards current_
    GCancellable* current_ = nullptr;
};

}  // namespace quillmere::accounts

#pragma once
// Signing an account in with its OAuth2 provider: the operation behind the
// Account window's "Sign in with the provider..." and `quillmere-cli
// sign-in ROW [--device]`.
//
// Two standard ways, both ending with the tokens kept where the account
// keeps its secrets (the keyring, or the token file; oauth2_tokens.h):
//   Browser  the authorization-code grant with PKCE (RFC 7636) and a
//            loopback redirect (RFC 8252): a listener on 127.0.0.1 at a port
//            the system picks, the provider's sign-in page opened through
//            the user-interface port (OpenBrowser; the address is reported
//            as well, for the user to open by hand), one answer taken, its
//            `state` checked, at most kBrowserTimeout waited, then closed;
//            the code is exchanged for tokens with the verifier.
//   Device   the device-authorization grant (RFC 8628): the address and the
//            code are reported for the user to enter on any device, and the
//            provider is polled every `interval` seconds (five more after
//            each "slow_down") until the user is done, refuses, or the code
//            expires. A provider without it says so, and what to do instead.
//
// Nothing of the working folder is held while the user is in the browser: a
// front end that must take the folder to write (the CLI, for the token file)
// gives `takeFolder`, called only when the tokens are to be written. Every
// wait yields in short slices (the window takes its turn) and ends on Stop.
// The tokens, the code, the verifier and the client secret are registered
// with the mail client's masks, so no text shown carries them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/layer.h"

namespace quillmere::app {

class CAppCore;

enum class ESignInFlow { Browser, Device };

enum class ESignInStep {
    Starting,       // the provider is being asked (device) or the listener started
    OpenAddress,    // `url` is the address to open; `browserOpened` says whether it was
    DeviceCode,     // `url` and `userCode`: to be entered on any device
    Waiting,        // the user is signing in; `secondsLeft` until the wait gives up
    Exchanging,     // the provider's answer is being turned into tokens
    Saving,         // the tokens are being kept
};

struct SSignInProgress {
    ESignInStep step = ESignInStep::Starting;
    int row = 0;
    std::string account;     // the account's label
    std::string provider;    // as users know it ("Google")
    ESignInFlow flow = ESignInFlow::Browser;
    std::string url;
    std::string userCode;
    bool browserOpened = false;
    long secondsLeft = 0;
};

enum class ESignInEnd {
    Done,
    NotSetUp,        // the row signs in with no provider, or one that cannot be used (`words`)
    NoDeviceFlow,    // the provider gives no device code for mail
    Stopped,
    TimedOut,        // no answer came from the browser (or the device code expired)
    Denied,          // the user or the provider said no (`words`: the provider's)
    StateMismatch,   // the browser's answer was not this sign-in's
    ProviderFailed,  // the provider could not be reached or gave no tokens (`words`)
    NoListener,      // no port could be opened on 127.0.0.1 (`words`)
    StoreFailed,     // the tokens could not be kept (`words`)
    FolderBusy,      // another program holds the working folder, so the token file was not written
};

struct SSignInResult {
    ESignInEnd end = ESignInEnd::NotSetUp;
    int row = 0;
    std::string account;
    std::string provider;       // as users know it
    std::string providerName;   // as the account names it
    ESignInFlow flow = ESignInFlow::Browser;
    std::string words;
    // Where the tokens went (the keyring's or the token file's name).
    std::string keptIn;
    bool Ok() const { return end == ESignInEnd::Done; }
};

class ISignInEvents {
public:
    virtual ~ISignInEvents() = default;
    virtual void Progress(const SSignInProgress& progress) = 0;
};

class CSignIn {
public:
    // How long the browser's answer is awaited.
    static constexpr std::chrono::seconds kBrowserTimeout{300};
    // The longest a device code is polled for, whatever the provider says.
    static constexpr std::chrono::seconds kDeviceTimeoutCap{1800};

    CSignIn(CAppCore& app, ISignInEvents& events) : app_(app), events_(events) {}

    // Called just before the tokens are written, when they go to the token
    // file of the working folder: "" when the folder is held, else why not
    // (FolderBusy). Not called for the keyring.
    std::function<std::string()> takeFolder;
    void SetBrowserTimeout(std::chrono::milliseconds timeout) { browserTimeout_ = timeout; }

    SSignInResult Run(int row, ESignInFlow flow);

    // The words of a result, for a status line, a message box or stderr.
    static std::string ResultText(const SSignInResult& result);
    // The words of a step, for the window's status line.
    static std::string ProgressText(const SSignInProgress& progress);

private:
    SSignInResult Browser(SSignInResult result);
    SSignInResult Device(SSignInResult result);
    SSignInResult Keep(SSignInResult result, const std::string& tokensJson);
    // Waits `slice` pieces until `done` or Stop, yielding between looks.
    // False on Stop.
    bool WaitYielding(std::chrono::milliseconds total, const std::function<bool()>& done);
    void Report(ESignInStep step, const SSignInResult& r, const std::string& url = std::string(),
                const std::string& userCode = std::string(), bool opened = false, long secondsLeft = 0);

    CAppCore& app_;
    ISignInEvents& events_;
    std::chrono::milliseconds browserTimeout_ = kBrowserTimeout;
    // Copied from the account at the start (the worker must not read the
    // lists while it waits outside them).
    struct SAccountCopy;
    std::shared_ptr<SAccountCopy> account_;
};

// The window's words: the Account window's status line follows each step,
// and a message box gives the end.
class CSignInWindowWords : public ISignInEvents {
public:
    explicit CSignInWindowWords(CAppCore& app) : app_(app) {}
    void Progress(const SSignInProgress& progress) override;

private:
    CAppCore& app_;
};

}  // namespace quillmere::app

/*
 * Runs an OAuth2 sign-in for one account row, either by a browser redirect to a loopback listener
 * or by a device code, and keeps the resulting tokens in the account's secret store. Run checks
 * the row, loads the provider table, copies what the sign-in needs into account_, then hands over
 * to Browser or Device. Both report their steps through Report to events_ and wait through
 * WaitYielding or RunBlocking, so Stop is seen; both end in Keep, which writes the token JSON.
 * Each secret is given to AddSecret as soon as it is known, and ResultText and ProgressText put
 * outcomes and steps into the user's words.
 */
#include "app/sign_in.h"

#include <memory>
#include <thread>

#include "accounts/account_columns.h"
#include "accounts/oauth2_client.h"
#include "accounts/oauth2_provider.h"
#include "accounts/oauth2_tokens.h"
#include "base/blocking_call.h"
#include "base/ascii.h"
#include "app/app_core.h"
#include "operations/mail_commands.h"
#include "net/loopback_listener.h"
#include "app/layer.h"

namespace quillmere::app {

namespace {

// The page the loopback listener gives the browser once the redirect has arrived.
const char* const kDonePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillmere</title></head>"
    "<body style=\"font-family: sans-serif\"><h1>Quillmere</h1>"
    "<p>Quillmere has your provider's answer and is finishing the sign-in. You can close this "
    "window and go back to Quillmere.</p></body></html>";

// Between looks at the browser's answer, at Stop and at the clock.
constexpr auto kLookSlice = std::chrono::milliseconds(50);

// Constant-time comparison: the state is a secret of this sign-in.
bool SameSecret(const std::string& a, const std::string& b) {
    // A length difference reveals only the length. After that the loop visits every byte and ORs
    // the differences together, so the time taken does not depend on where the first mismatch
    // lies.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Falls back to fixed words when the provider's answer carried no error text.
std::string TokenAnswerWords(const STokenAnswer& answer) {
    return answer.error.empty() ? std::string("no tokens came") : answer.error;
}

}  // namespace

// Holds the account's provider, token key, store and user, copied in Run and kept in account_.
// Browser, Device and Keep work from this copy rather than from the account table.
struct CSignIn::SAccountCopy {
    SOAuth2Provider provider;
    SSecretKey key;
    std::shared_ptr<CSecretStore> store;
    bool toFile = false;
    std::string user;
};

void CSignIn::Report(ESignInStep step, const SSignInResult& r, const std::string& url,
                     const std::string& userCode, bool opened, long secondsLeft) {
    SSignInProgress p;
    p.step = step;
    p.row = r.row;
    p.account = r.account;
    p.provider = r.provider;
    p.flow = r.flow;
    p.url = url;
    p.userCode = userCode;
    p.browserOpened = opened;
    p.secondsLeft = secondsLeft;
    events_.Progress(p);
}

// The lambda given to WaitOutside checks done until it holds, Stop is set, or total has passed.
// The result is false only on Stop, so callers tell a timeout apart by checking their own
// condition afterwards.
bool CSignIn::WaitYielding(std::chrono::milliseconds total, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + total;
    bool stopped = false;
    CContext& ctx = app_.Context();
    ctx.WaitOutside([&](bool stoppable) {
        while (!done()) {
            if (ctx.stopFlag.load()) {
                stopped = true;
                return;
            }
            if (std::chrono::steady_clock::now() >= until) return;
            // When WaitOutside passes false, each 10 ms turn also yields to the context.
            if (!stoppable) ctx.Yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    return !stopped;
}

SSignInResult CSignIn::Run(int row, ESignInFlow flow) {
    SSignInResult result;
    result.row = row;
    result.flow = flow;
    CAccountTable& accounts = app_.Accounts();
    // Clears a Stop left over from earlier work, so an old press does not end this sign-in at its
    // first wait.
    app_.Context().stopFlag = false;
    // Valid rows are 1 to kCapacity, and a row with an empty host holds no account.
    if (row < 1 || row > CAccountTable::kCapacity || accounts.AccountAt(row).host.empty()) {
        result.words = "account row " + std::to_string(row) + " holds no account";
        return result;
    }
    result.account = accounts.AccountLabel(row);
    if (result.account.empty()) result.account = "row " + std::to_string(row);
    result.providerName = accounts.OAuth2ProviderOf(row);
    if (result.providerName.empty()) {
        result.words = result.account + " does not sign in with a provider; set one with: "
                       "quillmere-cli account-set " + std::to_string(row) +
                       " NAME HOST USER EMAIL --oauth2-provider PROVIDER";
        return result;
    }
    COAuth2Providers providers;
    std::string error;
    if (!providers.Load(accounts.WorkingFile(COAuth2Providers::kFileName), &error)) {
        result.words = error;
        return result;
    }
    const SOAuth2Provider* provider = providers.Find(result.providerName);
    if (!provider) {
        result.words = "the OAuth2 provider '" + result.providerName +
                       "' is not known (quillmere-cli oauth2-provider lists them)";
        return result;
    }
    result.provider = provider->Shown();
    // A provider with a problem stops the sign-in here. When the client id is what is missing, the
    // words add the command to set it, with --client-secret only for built-in providers that offer
    // app passwords.
    if (std::string why = COAuth2Providers::Problem(*provider); !why.empty()) {
        result.words = provider->Shown() + ": " + why;
        if (provider->clientId.empty())
            result.words += "; register a client with " + provider->Shown() +
                            (provider->registration.empty() ? "" : " (" + provider->registration + ")") +
                            " and give its id with: quillmere-cli oauth2-provider set " +
                            provider->name + " --client-id ID" +
                            (provider->builtIn && provider->appPasswords ? " --client-secret SECRET" : "");
        return result;
    }
    auto copy = std::make_shared<SAccountCopy>();
    copy->provider = *provider;
    copy->key = accounts.TokenKeyOf(row);
    // The key is labelled with the account's shown name, or with "row N" when the account has
    // none.
    copy->key.label = result.account;
    copy->store = accounts.TokenStoreOf(row);
    copy->toFile = accounts.StoreOf(row) == EPasswordStore::File;
    copy->user = accounts.AccountAt(row).user;
    // Without a store the tokens have nowhere to go, so the sign-in stops before any browser is
    // opened or any request is sent.
    if (!copy->store) {
        result.end = ESignInEnd::StoreFailed;
        result.words = "this program runs without a keyring, where the sign-in would be kept; "
                       "keep it in the token file instead with: quillmere-cli account-set " +
                       std::to_string(row) + " NAME HOST USER EMAIL --oauth2-provider " +
                       provider->name + " --password-store file";
        return result;
    }
    // This must be set before Browser or Device, since both dereference account_.
    account_ = copy;
    // Whatever the provider says back is shown without the client secret.
    app_.Mail().AddSecret(provider->clientSecret);
    // Masked before either flow starts, so no provider reply can show the client secret.
    return flow == ESignInFlow::Device ? Device(result) : Browser(result);
}

SSignInResult CSignIn::Browser(SSignInResult result) {
    const SAccountCopy& account = *account_;
    Report(ESignInStep::Starting, result);
    auto listener = std::make_shared<CLoopbackListener>();
    listener->SetDonePage(kDonePage);
    if (!listener->Start()) {
        result.end = ESignInEnd::NoListener;
        result.words = listener->Error();
        return result;
    }
    const SPkce pkce = COAuth2Client::MakePkce();
    // The state is in the address the user opens, so it is not masked.
    app_.Mail().AddSecret(pkce.verifier);
    const COAuth2Client client(account.provider, nullptr);
    const std::string redirect = listener->RedirectUri();
    const std::string url = client.AuthorizationUrl(redirect, pkce, account.user);
    const bool opened = app_.Ui().OpenBrowser(url);
    Report(ESignInStep::OpenAddress, result, url, std::string(), opened);
    Report(ESignInStep::Waiting, result, url, std::string(), opened,
           static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(browserTimeout_).count()));

    // Each check of done waits up to kLookSlice for the browser, so Stop and the clock are looked
    // at about every 50 ms; false means Stop.
    if (!WaitYielding(browserTimeout_, [&] { return listener->WaitFor(kLookSlice); })) {
        result.end = ESignInEnd::Stopped;
        return result;
    }
    // WaitYielding came back without Stop, so a missing answer means the deadline passed.
    if (!listener->Answered()) {
        result.end = ESignInEnd::TimedOut;
        result.words = "no answer came from the browser in " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(browserTimeout_).count()) +
                       " seconds";
        return result;
    }
    // The parameters are taken before Close, so the listener is freed before the answer is judged.
    const auto parameters = listener->Parameters();
    listener->Close();
    auto parameter = [&](const char* name) {
        const auto it = parameters.find(name);
        return it == parameters.end() ? std::string() : it->second;
    };
    const std::string code = parameter("code");
    // The code is masked before any of the checks below could put it into words.
    app_.Mail().AddSecret(code);
    // An answer of another sign-in (or a page that forged one) is never
    // exchanged: RFC 6749 section 10.12.
    if (!SameSecret(parameter("state"), pkce.state)) {
        result.end = ESignInEnd::StateMismatch;
        result.words = "the browser's answer does not belong to this sign-in (its state differs); "
                       "nothing was kept";
        return result;
    }
    // An error from the provider ends the sign-in as Denied, with its description added when one
    // was given.
    if (!parameter("error").empty()) {
        result.end = ESignInEnd::Denied;
        result.words = parameter("error");
        if (!parameter("error_description").empty()) result.words += ": " + parameter("error_description");
        return result;
    }
    if (code.empty()) {
        result.end = ESignInEnd::ProviderFailed;
        result.words = "the browser's answer holds no code";
        return result;
    }
    Report(ESignInStep::Exchanging, result);
    STokenAnswer stopped;
    stopped.kind = ETokenAnswer::Stopped;
    // The exchange runs through RunBlocking, which gives back stopped when Stop ends it; the
    // lambda captures client, code, redirect and verifier by value.
    const STokenAnswer answer = RunBlocking(
        app_.Context(),
        [client, code, redirect, verifier = pkce.verifier] {
            return client.ExchangeCode(code, redirect, verifier);
        },
        stopped);
    if (answer.kind == ETokenAnswer::Stopped) {
        result.end = ESignInEnd::Stopped;
        return result;
    }
    if (answer.kind != ETokenAnswer::Tokens) {
        // A Denied answer stays Denied, and any other kind that is not Tokens becomes
        // ProviderFailed.
        result.end = answer.kind == ETokenAnswer::Denied ? ESignInEnd::Denied : ESignInEnd::ProviderFailed;
        result.words = TokenAnswerWords(answer);
        return result;
    }
    // A refresh token is required here; without one nothing is kept.
    if (answer.tokens.refreshToken.empty()) {
        result.end = ESignInEnd::ProviderFailed;
        result.words = result.provider + " gave no refresh token, so the sign-in would end within the "
                       "hour; check that the client may ask for offline access";
        return result;
    }
    return Keep(result, answer.tokens.ToJson());
}

SSignInResult CSignIn::Device(SSignInResult result) {
    const SAccountCopy& account = *account_;
    // A provider without a device address cannot run this flow; ResultText supplies the words for
    // NoDeviceFlow.
    if (account.provider.deviceUrl.empty()) {
        result.end = ESignInEnd::NoDeviceFlow;
        return result;
    }
    Report(ESignInStep::Starting, result);
    const COAuth2Client client(account.provider, nullptr);
    SDeviceAnswer none;
    none.stopped = true;
    const SDeviceAnswer device =
        RunBlocking(app_.Context(), [client] { return client.StartDevice(); }, none);
    if (device.stopped) {
        result.end = ESignInEnd::Stopped;
        return result;
    }
    if (!device.ok) {
        result.end = ESignInEnd::ProviderFailed;
        result.words = device.error;
        return result;
    }
    app_.Mail().AddSecret(device.deviceCode);
    const std::string url =
        device.verificationUriComplete.empty() ? device.verificationUri : device.verificationUriComplete;
    // The DeviceCode step shows the plain verification address with the user code, while Waiting
    // carries the complete address when the provider gave one.
    Report(ESignInStep::DeviceCode, result, device.verificationUri, device.userCode);
    // Uses the provider's expires_in, or 900 seconds when that is zero or less, and then caps it
    // at kDeviceTimeoutCap.
    std::int64_t lifetime = device.expiresIn > 0 ? device.expiresIn : 900;
    lifetime = std::min<std::int64_t>(lifetime, kDeviceTimeoutCap.count());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    Report(ESignInStep::Waiting, result, url, device.userCode, false, static_cast<long>(lifetime));
    std::int64_t interval = device.interval;
    for (;;) {
        // RFC 8628 section 3.5: wait the interval before each request.
        const auto left = until - std::chrono::steady_clock::now();
        // The wait is the interval but never runs past the deadline: with 3 seconds left and an
        // interval of 5, it waits 3 and the check below then times out.
        const auto wait = std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(interval), left);
        // done is always false, so this returns only at the end of the wait or on Stop.
        if (!WaitYielding(std::chrono::duration_cast<std::chrono::milliseconds>(wait), [] { return false; })) {
            result.end = ESignInEnd::Stopped;
            return result;
        }
        // The deadline is checked after the wait and before polling, so no request is sent once
        // the code has expired.
        if (std::chrono::steady_clock::now() >= until) {
            result.end = ESignInEnd::TimedOut;
            result.words = "the code expired before the sign-in was finished";
            return result;
        }
        STokenAnswer stopped;
        stopped.kind = ETokenAnswer::Stopped;
        const STokenAnswer answer = RunBlocking(
            app_.Context(), [client, code = device.deviceCode] { return client.PollDevice(code); },
            stopped);
        switch (answer.kind) {
        // The provider is still waiting for the user: poll again after the next interval.
        case ETokenAnswer::Pending: continue;
        case ETokenAnswer::SlowDown:
            // Each slow-down lasts for every later wait: an interval of 5 becomes 10, then 15.
            interval += 5;
            continue;
        case ETokenAnswer::Tokens:
            if (answer.tokens.refreshToken.empty()) {
                result.end = ESignInEnd::ProviderFailed;
                result.words = result.provider + " gave no refresh token";
                return result;
            }
            Report(ESignInStep::Exchanging, result);
            return Keep(result, answer.tokens.ToJson());
        case ETokenAnswer::Stopped: result.end = ESignInEnd::Stopped; return result;
        case ETokenAnswer::Denied:
            result.end = ESignInEnd::Denied;
            result.words = TokenAnswerWords(answer);
            return result;
        case ETokenAnswer::Expired:
            result.end = ESignInEnd::TimedOut;
            result.words = TokenAnswerWords(answer);
            return result;
        default:
            result.end = ESignInEnd::ProviderFailed;
            result.words = TokenAnswerWords(answer);
            return result;
        }
    }
}

SSignInResult CSignIn::Keep(SSignInResult result, const std::string& tokensJson) {
    const SAccountCopy& account = *account_;
    // Masking happens only when the JSON parses; the write below goes ahead either way.
    if (const auto tokens = SOAuth2Tokens::FromJson(tokensJson)) {
        app_.Mail().AddSecret(tokens->refreshToken);
        app_.Mail().AddSecret(tokens->accessToken);
    }
    Report(ESignInStep::Saving, result);
    // Tokens kept in the token file need the working folder. takeFolder returns why it cannot be
    // had, or nothing when it can; when takeFolder is unset, no folder is taken.
    if (account.toFile && takeFolder) {
        const std::string why = takeFolder();
        if (!why.empty()) {
            result.end = ESignInEnd::FolderBusy;
            result.words = why;
            return result;
        }
    }
    SSecretResult stopped;
    stopped.status = ESecretStatus::Failed;
    stopped.message = "Stop button pressed.";
    const SSecretResult put = RunBlocking(
        app_.Context(),
        [store = account.store, key = account.key, tokensJson] { return store->Put(key, tokensJson); },
        stopped);
    // keptIn is filled in whether or not the write worked.
    result.keptIn = account.store->Name();
    if (!put.Ok()) {
        result.end = ESignInEnd::StoreFailed;
        // A token-file failure shows the store's own message; a keyring failure is put into words
        // by KeyringErrorText.
        result.words = account.toFile ? put.message
                                      : KeyringErrorText(put, account.store->Name(), result.account);
        return result;
    }
    result.end = ESignInEnd::Done;
    return result;
}

std::string CSignIn::ResultText(const SSignInResult& r) {
    const std::string row = std::to_string(r.row);
    // ": " is added only when there are words, so each line reads whole either way.
    const std::string words = r.words.empty() ? std::string() : ": " + r.words;
    switch (r.end) {
    case ESignInEnd::Done:
        return r.account + " is signed in with " + r.provider + "; the sign-in is kept in " + r.keptIn + ".";
    case ESignInEnd::NotSetUp: return "Error - " + r.account + " cannot be signed in" + words;
    case ESignInEnd::NoDeviceFlow:
        return "Error - " + r.provider + " gives no device code for mail, so " + r.account +
               " cannot be signed in with --device. Sign in with the browser instead: quillmere-cli "
               "sign-in " + row + " (on a machine without a browser, open the address it prints on "
               "another computer and forward the port named in it here, e.g. ssh -L PORT:127.0.0.1:PORT "
               "THIS-HOST), or, where " + r.provider + " offers them, use an app password.";
    case ESignInEnd::Stopped: return "Sign-in of " + r.account + " stopped; nothing was kept.";
    case ESignInEnd::TimedOut: return "Error - the sign-in of " + r.account + " gave up" + words + ".";
    case ESignInEnd::Denied:
        return "Error - " + r.provider + " did not let " + r.account + " sign in" + words + ".";
    case ESignInEnd::StateMismatch: return "Error - the sign-in of " + r.account + " failed" + words + ".";
    case ESignInEnd::ProviderFailed:
        return "Error - the sign-in of " + r.account + " with " + r.provider + " failed" + words + ".";
    case ESignInEnd::NoListener:
        return "Error - the sign-in of " + r.account + " cannot wait for the browser" + words + ".";
    case ESignInEnd::StoreFailed:
        return "Error - the sign-in of " + r.account + " could not be kept" + words + ".";
    case ESignInEnd::FolderBusy:
        return "Error - the sign-in of " + r.account + " could not be kept in the token file" + words +
               ". Sign in again once it is free (or from the window that holds it).";
    }
    return std::string();
}

std::string CSignIn::ProgressText(const SSignInProgress& p) {
    switch (p.step) {
    case ESignInStep::Starting: return "Signing in " + p.account + " with " + p.provider + "...";
    case ESignInStep::OpenAddress:
    case ESignInStep::Waiting:
        // While waiting in the device flow, the address and code are shown again. In the browser
        // flow, the user is asked to open the address by hand when the browser could not be
        // opened.
        if (p.flow == ESignInFlow::Device)
            return "Sign in " + p.account + " at " + p.url + " with the code " + p.userCode +
                   " - waiting... Click Stop to abort";
        return p.browserOpened
                   ? "Sign in " + p.account + " with " + p.provider +
                         " in your browser - waiting... Click Stop to abort"
                   : "Open this address in your browser to sign in " + p.account + ": " + p.url;
    case ESignInStep::DeviceCode:
        return "Sign in " + p.account + " at " + p.url + " with the code " + p.userCode;
    case ESignInStep::Exchanging: return "Signing in " + p.account + " with " + p.provider + "...";
    case ESignInStep::Saving: return "Keeping the sign-in of " + p.account + "...";
    }
    return std::string();
}

void CSignInWindowWords::Progress(const SSignInProgress& p) {
    // The progress goes into the accounts' status line, and the Accounts model is marked changed.
    app_.Accounts().statusLine = CSignIn::ProgressText(p);
    app_.Context().Changed(EModel::Accounts);
}

}  // namespace quillmere::app

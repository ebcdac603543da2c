// CLI commands of signing in with an OAuth2 provider: oauth2-provider (list,
// set, add) and sign-in.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_columns.h"
#include "accounts/oauth2_provider.h"
#include "cli/commands.h"
#include "app/app_core.h"
#include "operations/mail_commands.h"
#include "app/run_exit_codes.h"
#include "app/sign_in.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

// Given to CliUsage for every malformed oauth2-provider call; it covers set and add, each on its
// own indented line.
const char* const kProviderSynopsis =
    "\n       oauth2-provider set NAME --client-id ID [--client-secret SECRET]\n"
    "       oauth2-provider add NAME --auth-url URL --token-url URL [--device-url URL] "
    "--scope SCOPE... --client-id ID [--client-secret SECRET] [--host HOST...]";

// How long sign-in waits for the working folder when it has the tokens for
// the token file and another program holds it (a scheduled run ends soon).
constexpr auto kFolderPatience = std::chrono::seconds(30);

// Puts between only between items, so {"a", "b"} with " " gives "a b" and an empty vector gives
// "".
std::string JoinedWith(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += between;
        out += item;
    }
    return out;
}

// Only reads the providers' working file, so it does not take the folder. It prints a heading
// line, then one line per provider in the same column order, and returns 1 with the load error if
// the file cannot be read.
int ListProviders(CAppCore& app) {
    COAuth2Providers providers;
    std::string error;
    if (!providers.Load(app.Accounts().WorkingFile(COAuth2Providers::kFileName), &error)) {
        CliPrintError(error);
        return 1;
    }
    std::string line;
    for (const char* heading : {"Name", "Built In", "Client ID", "Client Secret", "Authorization URL",
                                "Token URL", "Device URL", "Scopes", "Hosts"})
        CliAddCell(line, heading);
    CliPrintLine(line);
    for (const SOAuth2Provider& p : providers.All()) {
        line.clear();
        CliAddCell(line, p.name);
        line += '\t' + CliEscape(p.builtIn ? "yes" : "no");
        line += '\t' + CliEscape(p.clientId);
        // The secret is the user's registration: never printed.
        line += '\t' + CliEscape(p.clientSecret.empty() ? "" : "****");
        for (const std::string* cell : {&p.authorizationUrl, &p.tokenUrl, &p.deviceUrl})
            line += '\t' + CliEscape(*cell);
        line += '\t' + CliEscape(JoinedWith(p.scopes, " "));
        line += '\t' + CliEscape(JoinedWith(p.hosts, " "));
        CliPrintLine(line);
    }
    return 0;
}

// Options of set and add: each value option once, --scope and --host with
// one or more values (until the next option).
struct SProviderOptions {
    // Optional, so that a repeated value option can be told from a first one: ReadProviderOptions
    // refuses a second --client-id.
    std::optional<std::string> clientId, clientSecret, authUrl, tokenUrl, deviceUrl;
    std::vector<std::string> scopes, hosts;
};

// Reads options from index from to the end and returns false on an unknown word, a repeated value
// option, a value option with nothing after it, or --scope or --host with no words. The URL, scope
// and host options count only when add is set. For example, add with --scope "a b" c --host h
// gives scopes a, b, c and host h.
bool ReadProviderOptions(const CliArgs& args, std::size_t from, bool add, SProviderOptions& o) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (add && (arg == "--scope" || arg == "--host")) {
            std::vector<std::string>& into = arg == "--scope" ? o.scopes : o.hosts;
            const std::size_t before = into.size();
            // Words are taken until the next argument that begins with "--"; a value option's own
            // value is not checked this way.
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                // "a b" given as one argument is two scopes, as the
                // provider reads them.
                std::string word;
                // The appended blank flushes the last word, and runs of blanks give no empty
                // words: "a  b" yields a and b.
                for (char c : args[++i] + " ") {
                    if (c != ' ') {
                        word += c;
                    } else if (!word.empty()) {
                        into.push_back(word);
                        word.clear();
                    }
                }
            }
            // Refused when the option ends the arguments or is followed only by blanks.
            if (into.size() == before) return false;
            continue;
        }
        std::optional<std::string>* into = nullptr;
        if (arg == "--client-id") into = &o.clientId;
        else if (arg == "--client-secret") into = &o.clientSecret;
        else if (add && arg == "--auth-url") into = &o.authUrl;
        else if (add && arg == "--token-url") into = &o.tokenUrl;
        else if (add && arg == "--device-url") into = &o.deviceUrl;
        if (!into || *into || i + 1 >= args.size()) return false;
        *into = args[++i];
    }
    return true;
}

int ChangeProviders(CAppCore& app, const CliArgs& args) {
    // The caller sends only "set" or "add" here; args[1], when present, is the provider's name.
    const bool add = args[0] == "add";
    SProviderOptions o;
    // Usage is checked before the folder is taken, so a malformed call never waits on or holds the
    // lock.
    if (args.size() < 2 || !ReadProviderOptions(args, 2, add, o) || !o.clientId ||
        (add && (!o.authUrl || !o.tokenUrl || o.scopes.empty())))
        return CliUsage("oauth2-provider", kProviderSynopsis);
    // The file is a working file: written only while the folder is held.
    if (const int refused = CliTakeFolder(app)) return refused;
    const std::string path = app.Accounts().WorkingFile(COAuth2Providers::kFileName);
    COAuth2Providers providers;
    std::string error;
    if (!providers.Load(path, &error)) {
        CliPrintError(error);
        return 1;
    }
    const std::string& name = args[1];
    std::string why;
    if (add) {
        SOAuth2Provider p;
        p.name = name;
        p.authorizationUrl = *o.authUrl;
        p.tokenUrl = *o.tokenUrl;
        p.deviceUrl = o.deviceUrl.value_or("");
        p.scopes = o.scopes;
        p.hosts = o.hosts;
        p.clientId = *o.clientId;
        p.clientSecret = o.clientSecret.value_or("");
        why = providers.Add(std::move(p));
    } else {
        // The secret stays optional here, so SetClient can tell a secret left out from one given.
        why = providers.SetClient(name, *o.clientId, o.clientSecret);
    }
    // A non-empty reason means the list refused the change; the file is not saved and 1 is
    // returned.
    if (!why.empty()) {
        CliSay("quillmere-cli: oauth2-provider %s %s: %s\n", args[0].c_str(), name.c_str(), why.c_str());
        return 1;
    }
    if (!providers.Save(path, &error)) {
        CliPrintError(error);
        return 1;
    }
    // The message is built from the entry as the list holds it after the save.
    const SOAuth2Provider* p = providers.Find(name);
    CliPrintLine((add ? "Added the OAuth2 provider " : "Set the client of the OAuth2 provider ") + p->name +
                 " (client id " + p->clientId + (p->clientSecret.empty() ? "" : ", with a client secret") +
                 ")");
    return 0;
}

// The CLI's words for the steps of a sign-in, on stdout at once: the user
// (or a script) reads the address while the command waits.
class CCliSignInWords : public ISignInEvents {
public:
    // Only the address, device code and waiting steps print anything; every other step is silent.
    void Progress(const SSignInProgress& p) override {
        switch (p.step) {
        case ESignInStep::OpenAddress:
            if (p.browserOpened)
                Say("Your browser was opened to sign in " + p.account + " with " + p.provider +
                    ". If it did not open, open this address:");
            else
                Say("Open this address in your browser to sign in " + p.account + " with " +
                    p.provider + ":");
            Say(p.url);
            break;
        case ESignInStep::DeviceCode:
            Say("To sign in " + p.account + " with " + p.provider + ", open " + p.url +
                " on any device and enter the code " + p.userCode);
            break;
        case ESignInStep::Waiting:
            Say(p.flow == ESignInFlow::Browser
                    ? "Waiting for the browser (at most " + Minutes(p.secondsLeft) + ")..."
                    : "Waiting for the sign-in (the code expires in " + Minutes(p.secondsLeft) + ")...");
            break;
        default:
            break;
        }
    }

private:
    // From 120 seconds up, whole minutes rounded down: 179 gives "2 minutes", 119 gives "119
    // seconds".
    static std::string Minutes(long seconds) {
        if (seconds >= 120) return std::to_string(seconds / 60) + " minutes";
        return std::to_string(seconds) + " seconds";
    }
    static void Say(const std::string& line) {
        CliPrintLine(line);
        std::fflush(stdout);
    }
};

}  // namespace

// No arguments lists the providers, "set" or "add" changes them, and anything else prints the
// usage.
int CliOAuth2Provider(CAppCore& app, const CliArgs& args) {
    if (args.empty()) return ListProviders(app);
    if (args[0] == "set" || args[0] == "add") return ChangeProviders(app, args);
    return CliUsage("oauth2-provider", kProviderSynopsis);
}

// Takes exactly one row number and an optional --device. A second --device or any other word
// starting with "--" prints the usage.
int CliSignIn(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "ROW [--device]";
    bool device = false;
    std::vector<std::string> positional;
    for (const std::string& arg : args) {
        if (arg == "--device" && !device) device = true;
        else if (arg.rfind("--", 0) == 0) return CliUsage("sign-in", kSynopsis);
        else positional.push_back(arg);
    }
    if (positional.size() != 1) return CliUsage("sign-in", kSynopsis);
    // A negative value means the text was not a number within 1 to the table's capacity.
    const long row = CliParseNumber(positional[0], 1, CAccountTable::kCapacity);
    if (row < 0) {
        CliSay("quillmere-cli: ROW must be a number from 1 to %d\n", CAccountTable::kCapacity);
        return CliUsage("sign-in", kSynopsis);
    }
    CCliSignInWords words;
    // The folder is taken only to write the token file, never while the
    // user is in the browser: a scheduled run meanwhile goes on as usual.
    auto takeFolder = [&app]() -> std::string {
        // Returns an empty string once the folder is held. When the folder is busy it tries again
        // every 250 ms until 30 seconds have passed (about 120 tries) and then returns the last
        // busy message. A failed lock returns its message at once.
        const auto until = std::chrono::steady_clock::now() + kFolderPatience;
        for (;;) {
            if (app.HoldsFolder()) return std::string();
            const SFolderLockResult lock = app.TakeFolder("quillmere-cli");
            if (lock.state == EFolderLock::Taken) return std::string();
            if (lock.state == EFolderLock::Failed || std::chrono::steady_clock::now() >= until)
                return lock.message;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    };
    // The row fits in an int, since it was checked against the table's capacity.
    const SSignInResult result = app.SignIn(static_cast<int>(row),
                                            device ? ESignInFlow::Device : ESignInFlow::Browser,
                                            &words, takeFolder);
    const std::string text = CSignIn::ResultText(result);
    // Done prints to the normal output and exits 0. NotSetUp and FolderBusy get their own exit
    // codes, and every other end exits 1; all three failure kinds are printed as errors.
    switch (result.end) {
    case ESignInEnd::Done:
        CliPrintLine(text);
        return 0;
    case ESignInEnd::NotSetUp:
        CliPrintError(text);
        return RunExit::kConfiguration;
    case ESignInEnd::FolderBusy:
        CliPrintError(text);
        return RunExit::kBusy;
    default:
        CliPrintError(text);
        return 1;
    }
}

}  // namespace quillmere::cli

/*
 * Holds the list of OAuth2 providers: the two built in, to which the user may only add a client id
 * and secret, and any the user adds whole. Load starts again from BuiltIns and lays the providers
 * file over it; on any error it goes back to the built-ins alone. Save writes only what the user
 * added, with the private file mode. Hosts go through ascii::Lower when stored, so ServingHost can
 * compare them exactly. Add and SetClient change only the list in memory; nothing reaches the file
 * until Save.
 */
#include "accounts/oauth2_provider.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/ascii.h"
#include "base/file_io.h"
#include "net/https_client.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

using ProviderJson = nlohmann::json;

// A file with a higher version is refused rather than read in part.
constexpr int kFileVersion = 1;
// A providers file is a few hundred bytes; a larger one is no file of ours.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;

bool SameName(const std::string& a, const std::string& b) { return ascii::EqualsNoCase(a, b); }

bool NameCharacter(char c) { return ascii::IsAlpha(c) || ascii::IsDigit(c) || c == '-' || c == '_' || c == '.'; }

// A string member of `object`, or "" (also for a member of another type).
std::string StringOf(const ProviderJson& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Non-string items are skipped, not kept as empty strings, so ["a", 3, "b"] gives {"a", "b"}.
std::vector<std::string> StringsOf(const ProviderJson& object, const char* key) {
    std::vector<std::string> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const ProviderJson& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace

std::string SOAuth2Provider::Scope() const {
    std::string scope;
    // Scopes join with single blanks, so {"offline_access", "x"} gives "offline_access x", and no
    // scopes give "".
    for (const std::string& s : scopes) {
        if (!scope.empty()) scope += ' ';
        scope += s;
    }
    return scope;
}

bool SOAuth2Provider::Serves(const std::string& host) const {
    // Only the asked host is lowered here. The stored hosts are lowered in Load and Add, and the
    // built-ins are written that way, so an exact comparison is enough. There is no wildcard or
    // suffix match.
    const std::string wanted = ascii::Lower(host);
    return std::find(hosts.begin(), hosts.end(), wanted) != hosts.end();
}

std::vector<SOAuth2Provider> COAuth2Providers::BuiltIns() {
    SOAuth2Provider google;
    google.name = "google";
    google.title = "Google";
    google.builtIn = true;
    google.authorizationUrl = "https://accounts.google.com/o/oauth2/v2/auth";
    google.tokenUrl = "https://oauth2.googleapis.com/token";
    // Google's device flow does not allow the mail scope.
    google.scopes = {"https://mail.google.com/"};
    google.hosts = {"imap.gmail.com", "pop.gmail.com", "imap.googlemail.com", "pop.googlemail.com"};
    google.authorizationExtras = {{"access_type", "offline"}, {"prompt", "consent"}};
    google.registration =
        "Google Cloud Console: APIs & Services, Credentials, Create credentials, OAuth client ID, "
        "application type Desktop app";
    google.appPasswords = true;

    SOAuth2Provider microsoft;
    microsoft.name = "microsoft";
    microsoft.title = "Microsoft";
    microsoft.builtIn = true;
    // "common": personal accounts (Outlook.com) and work or school ones
    // (Microsoft 365) alike.
    microsoft.authorizationUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
    microsoft.tokenUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
    microsoft.deviceUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode";
    microsoft.scopes = {"offline_access", "https://outlook.office.com/IMAP.AccessAsUser.All",
                        "https://outlook.office.com/POP.AccessAsUser.All"};
    microsoft.hosts = {"outlook.office365.com", "imap-mail.outlook.com", "pop-mail.outlook.com",
                       "outlook.office.com", "imap.outlook.com", "pop3.live.com"};
    microsoft.registration =
        "Microsoft Entra admin center: App registrations, New registration, platform Mobile and "
        "desktop applications with the redirect URI http://127.0.0.1, public client flows allowed";
    // Built-ins carry no client id; one must come from the providers file or SetClient before a
    // sign-in can ask for tokens.
    return {google, microsoft};
}

COAuth2Providers::COAuth2Providers() : providers_(BuiltIns()) {}

bool COAuth2Providers::UsableName(const std::string& name) {
    // 1 to 40 characters, starting with a letter or digit, then letters, digits, '-', '_' or '.':
    // "work-mail.2" passes, while "-x" and "" do not.
    if (name.empty() || name.size() > 40 || !(ascii::IsAlpha(name[0]) || ascii::IsDigit(name[0]))) return false;
    for (char c : name)
        if (!NameCharacter(c)) return false;
    return true;
}

bool COAuth2Providers::Load(const std::string& path, std::string* error) {
    // Reset first, so a second Load keeps nothing from the first; fail resets again, so no
    // half-read file is left in the list.
    providers_ = BuiltIns();
    auto fail = [&](const std::string& why) {
        providers_ = BuiltIns();
        if (error) *error = "The OAuth2 providers file " + path + " " + why;
        return false;
    };
    // A missing file is the normal first run: the built-ins alone, and success.
    if (FileProblem(path) == "does not exist") return true;
    std::string text, why;
    if (!ReadWholeFile(path, text, &why, kMaxFileBytes)) return fail("cannot be read: " + why);
    const ProviderJson doc = ProviderJson::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("is not a providers file (no JSON object)");
    const auto version = doc.find("version");
    // Only an integer of at least 1 counts; the string "1", 1.5 or 0 are refused.
    if (version == doc.end() || !version->is_number_integer() || version->get<int>() < 1)
        return fail("has no version");
    if (version->get<int>() > kFileVersion)
        return fail("was written by a newer version of Quillmere");
    const auto list = doc.find("providers");
    if (list == doc.end() || !list->is_array()) return fail("has no list of providers");
    for (const ProviderJson& entry : *list) {
        if (!entry.is_object()) return fail("holds a provider that is no JSON object");
        const std::string name = StringOf(entry, "name");
        if (!UsableName(name)) return fail("holds a provider without a usable name");
        // A built-in named in the file takes only its client id and secret from it; its addresses,
        // scopes and hosts cannot be changed this way.
        if (SOAuth2Provider* known = FindMutable(name); known && known->builtIn) {
            known->clientId = StringOf(entry, "client_id");
            known->clientSecret = StringOf(entry, "client_secret");
            continue;
        }
        SOAuth2Provider own;
        own.name = name;
        own.authorizationUrl = StringOf(entry, "authorization_url");
        own.tokenUrl = StringOf(entry, "token_url");
        own.deviceUrl = StringOf(entry, "device_url");
        own.scopes = StringsOf(entry, "scopes");
        // Hosts are lowered on loading so that Serves can compare them with a lowered host.
        for (std::string& host : StringsOf(entry, "hosts")) own.hosts.push_back(ascii::Lower(host));
        own.clientId = StringOf(entry, "client_id");
        own.clientSecret = StringOf(entry, "client_secret");
        // A user provider named twice keeps the later entry, in the earlier one's place.
        if (SOAuth2Provider* twice = FindMutable(name)) *twice = std::move(own);
        else providers_.push_back(std::move(own));
    }
    return true;
}

bool COAuth2Providers::Save(const std::string& path, std::string* error) const {
    ProviderJson list = ProviderJson::array();
    for (const SOAuth2Provider& p : providers_) {
        ProviderJson entry = ProviderJson::object();
        entry["name"] = p.name;
        if (p.builtIn) {
            // Nothing to keep of a built-in without a client of the user's.
            if (p.clientId.empty() && p.clientSecret.empty()) continue;
        } else {
            entry["authorization_url"] = p.authorizationUrl;
            entry["token_url"] = p.tokenUrl;
            if (!p.deviceUrl.empty()) entry["device_url"] = p.deviceUrl;
            entry["scopes"] = p.scopes;
            if (!p.hosts.empty()) entry["hosts"] = p.hosts;
        }
        // client_id is written even when empty and the secret only when set, the same form Load
        // reads back.
        entry["client_id"] = p.clientId;
        if (!p.clientSecret.empty()) entry["client_secret"] = p.clientSecret;
        list.push_back(std::move(entry));
    }
    ProviderJson doc = ProviderJson::object();
    doc["version"] = kFileVersion;
    doc["providers"] = std::move(list);
    std::string why;
    // The client secret is the user's registration: only its owner reads it.
    if (WriteFileAtomically(path, doc.dump(2) + "\n", &why, kPrivateFileMode)) return true;
    if (error) *error = "The OAuth2 providers file " + path + " could not be written: " + why;
    return false;
}

const SOAuth2Provider* COAuth2Providers::Find(const std::string& name) const {
    for (const SOAuth2Provider& p : providers_)
        if (SameName(p.name, name)) return &p;
    return nullptr;
}

SOAuth2Provider* COAuth2Providers::FindMutable(const std::string& name) {
    for (SOAuth2Provider& p : providers_)
        if (SameName(p.name, name)) return &p;
    return nullptr;
}

const SOAuth2Provider* COAuth2Providers::ServingHost(const std::string& host) const {
    // Built-ins come first in the list, so they win when a user provider names one of their hosts
    // too.
    for (const SOAuth2Provider& p : providers_)
        if (p.Serves(host)) return &p;
    return nullptr;
}

std::string COAuth2Providers::SetClient(const std::string& name, const std::string& clientId,
                                        const std::optional<std::string>& clientSecret) {
    SOAuth2Provider* p = FindMutable(name);
    if (!p) return "there is no OAuth2 provider named '" + name + "'";
    if (clientId.empty()) return "the client id must not be empty";
    p->clientId = clientId;
    // An absent secret keeps the old one; a given empty string clears it.
    if (clientSecret) p->clientSecret = *clientSecret;
    return std::string();
}

std::string COAuth2Providers::Add(SOAuth2Provider provider) {
    if (!UsableName(provider.name))
        return "'" + provider.name +
               "' cannot name a provider: use 1 to 40 letters, digits, '-', '_' or '.'";
    if (const SOAuth2Provider* known = Find(provider.name); known && known->builtIn)
        return "'" + known->name + "' is built in; give it your client id with: oauth2-provider set " +
               known->name + " --client-id ID";
    provider.builtIn = false;
    // A user provider has no title, and builtIn is cleared whatever the caller set.
    provider.title.clear();
    for (std::string& host : provider.hosts) host = ascii::Lower(host);
    // Checked after the hosts are lowered and before the list changes, so a refused provider
    // leaves the list as it was.
    if (std::string why = Problem(provider); !why.empty()) return why;
    // Adding a name already used by a user provider replaces that provider.
    if (SOAuth2Provider* same = FindMutable(provider.name)) *same = std::move(provider);
    else providers_.push_back(std::move(provider));
    return std::string();
}

std::string COAuth2Providers::Problem(const SOAuth2Provider& p) {
    struct {
        const char* what;
        const std::string& url;
        bool optional;
    } const addresses[] = {{"authorization address", p.authorizationUrl, false},
                           {"token address", p.tokenUrl, false},
                           {"device address", p.deviceUrl, true}};
    for (const auto& a : addresses) {
        // Only the device address may be left empty; the other two must pass the HTTPS client's
        // address check.
        if (a.optional && a.url.empty()) continue;
        if (std::string why = CHttpsClient::AddressProblem(a.url); !why.empty())
            return std::string("its ") + a.what + " is no good: " + why;
    }
    if (p.scopes.empty()) return "it has no scope to ask for";
    for (const std::string& s : p.scopes)
        if (s.empty() || s.find_first_of(" \t\r\n") != std::string::npos)
            return "the scope '" + s + "' holds a blank or is empty";
    if (p.clientId.empty()) return "it has no client id";
    return std::string();
}

std::string SignInAdvice(const SOAuth2Provider& provider, int row) {
    const std::string r = std::to_string(row);
    std::string advice = provider.Shown() +
                         " needs signing in with the browser (OAuth2) rather than a password: set "
                         "the account up with: quillmere-cli account-set " + r +
                         " NAME HOST USER EMAIL --oauth2-provider " + provider.name +
                         ", then sign in with: quillmere-cli sign-in " + r +
                         " (or, in the window, right-click the account's first column and choose "
                         "\"Sign in with the provider...\")";
    // Only providers marked with appPasswords, which among the built-ins is Google alone, get the
    // password alternative.
    if (provider.appPasswords)
        advice += "; or create an app password with " + provider.Shown() +
                  " and enter it as the account's password";
    return advice;
}

}  // namespace quillmere::accounts

/*
 * Builds a copy of where one account keeps its secret, then turns that copy into a password or an
 * OAuth2 access token. RequestOf runs on the thread that owns the account table and reads either a
 * row's cells or an account record being edited into an SCredentialRequest. It records in the
 * request any error that stops the log-in. Resolve can then run on any thread: it returns that
 * error unchanged, or it reads the keyring, runs a command, or asks the sign-in's token source.
 * Each secret it returns as ok has passed Sendable.
 */
#include "accounts/account_credentials.h"

#include "accounts/account_table.h"
#include "accounts/password_command.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

// Names the keyring in the error text when the request carries no keyring object, so that no
// Name() can be asked of one.
const char* const kDefaultKeyringName = "the desktop keyring (Secret Service)";

// A secret goes into one POP3 command line; these bytes would end or cut it.
bool Sendable(const std::string& secret) {
    // The length 3 keeps the NUL in the set: a plain "\r\n\0" literal would stop at the NUL and
    // search for only CR and LF.
    return secret.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

SCredentialRequest CAccountCredentials::RequestOf(int row, bool forceRefresh) const {
    SCredentialRequest request;
    request.row = row;
    request.secretStore = secretStore_;
    // A row outside the store's range gets only its row, keyring and error; Resolve then fails
    // with this sentence before it reads anything.
    if (row < 1 || row > AccountCol::kCapacity) {
        request.error = "Error - only the first 20 account rows can log in";
        return request;
    }
    request.store = table_.StoreOf(row);
    request.key = table_.SecretKeyOf(row);
    // An account with neither Name nor User still gets a label for the error sentences, e.g. row 3
    // reads "the account of row 3 has no password".
    if (request.key.label.empty()) request.key.label = "of row " + std::to_string(row);
    request.typedPassword = table_.passwords[row];
    const CSheet& sheet = table_.sheet;
    // A provider name wins over the PassWord Store column: the request carries oauth2 and leaves
    // command empty.
    if (const std::string name = table_.OAuth2ProviderOf(row); !name.empty()) {
        COAuth2Providers providers;
        std::string error;
        if (!providers.Load(table_.WorkingFile(COAuth2Providers::kFileName), &error)) {
            request.error = "Error - " + request.key.label + " cannot sign in: " + error;
            return request;
        }
        const SOAuth2Provider* provider = providers.Find(name);
        if (!provider) {
            request.error = "Error - " + request.key.label + " signs in with the OAuth2 provider '" +
                            name + "', which is not known; see quillmere-cli oauth2-provider";
            return request;
        }
        // A non-empty reason means the provider cannot sign in; a built-in one with no client id
        // gets the command that sets it.
        if (std::string why = COAuth2Providers::Problem(*provider); !why.empty()) {
            request.error = "Error - " + request.key.label + " cannot sign in with " +
                            provider->Shown() + ": " + why +
                            (provider->builtIn && provider->clientId.empty()
                                 ? " (give it yours with: quillmere-cli oauth2-provider set " +
                                       provider->name + " --client-id ID)"
                                 : "");
            return request;
        }
        SOAuth2TokenRequest oauth2;
        oauth2.provider = *provider;
        oauth2.key = table_.TokenKeyOf(row);
        // The token key takes the account's label, so token errors name the account as password
        // errors do.
        oauth2.key.label = request.key.label;
        oauth2.store = table_.TokenStoreOf(row);
        oauth2.row = row;
        oauth2.forceRefresh = forceRefresh;
        request.oauth2 = std::move(oauth2);
        return request;
    }
    // Only the two command stores need a command; for Keyring and File the command stays empty.
    if (request.store == EPasswordStore::Command)
        request.command = sheet.CellText(row, AccountCol::PasswordCommand);
    else if (request.store == EPasswordStore::OAuth2Command)
        request.command = sheet.CellText(row, AccountCol::OAuth2Command);
    return request;
}

// An edited record may stand in no row, so row stays 0 and the table is asked only for its default
// store.
SCredentialRequest CAccountCredentials::RequestOf(const SAccount& account, const std::string& typedPassword) const {
    SCredentialRequest request;
    request.secretStore = secretStore_;
    request.store = account.passwordStore.value_or(table_.DefaultStore());
    request.key.user = account.user;
    int port = 0;
    // The keyring key uses the host without its port, as SecretKeyOf does for a row; a cell that
    // does not split is the host as it stands.
    if (!SplitHostCell(account.host, request.key.host, port)) request.key.host = account.host;
    request.key.label = account.Label();
    if (request.key.label.empty()) request.key.label = "being edited";
    request.typedPassword = typedPassword;
    // The token of a provider account is looked up through its row (RequestOf(int)), so an unsaved
    // record cannot sign in.
    if (!account.oauth2Provider.empty()) {
        request.error = "Error - " + request.key.label + " signs in with " + account.oauth2Provider +
                        ": save the account and sign it in first";
        return request;
    }
    if (request.store == EPasswordStore::Command) request.command = account.passwordCommand;
    else if (request.store == EPasswordStore::OAuth2Command) request.command = account.oauth2Command;
    return request;
}

SCredentialResult CAccountCredentials::Resolve(const SCredentialRequest& request,
                                               const std::atomic<bool>* stop) {
    SCredentialResult result;
    const std::string& account = request.key.label;
    // Both lambdas return a copy of result, so kind and keyringStatus set before them come back
    // with the failure too.
    auto fail = [&](const std::string& why) {
        result.ok = false;
        result.secret.clear();
        result.error = why;
        return result;
    };
    auto done = [&](std::string secret) {
        if (!Sendable(secret))
            return fail("Error - the " +
                        std::string(result.kind == ECredentialKind::OAuth2Token ? "token" : "password") +
                        " of " + account +
                        " holds a line break or a NUL character, which cannot be sent to the server");
        result.ok = true;
        result.secret = std::move(secret);
        return result;
    };
    // A request that already failed reads no keyring and runs no command.
    if (!request.error.empty()) return fail(request.error);

    if (request.oauth2) {
        result.kind = ECredentialKind::OAuth2Token;
        result.fromSignIn = true;
        const SOAuth2TokenResult token = COAuth2TokenSource::AccessToken(*request.oauth2, stop);
        // The sign-in's status and flags are copied before ok is checked, so a failed result still
        // says whether signing in again is needed.
        result.keyringStatus = token.storeStatus;
        result.signInNeeded = token.signInNeeded;
        result.refreshed = token.refreshed;
        result.refreshToken = token.refreshToken;
        if (!token.ok) return fail(token.error);
        return done(token.accessToken);
    }

    switch (request.store) {
    case EPasswordStore::File:
        if (request.typedPassword.empty())
            return fail("Error - the account " + account +
                        " has no password. Please type it into its PassWord cell.");
        return done(request.typedPassword);

    case EPasswordStore::Keyring: {
        // The password typed last in this run is the one the keyring took
        // then: no need to ask the keyring again, and never an older one.
        if (!request.typedPassword.empty()) return done(request.typedPassword);
        // With no keyring a NoService result is made up, so the sentence and keyringStatus read as
        // if the keyring had answered that it is absent.
        if (!request.secretStore) {
            SSecretResult none;
            none.status = ESecretStatus::NoService;
            none.message = "this program runs without a keyring";
            result.keyringStatus = none.status;
            return fail(KeyringErrorText(none, kDefaultKeyringName, account));
        }
        const SSecretResult got = request.secretStore->Get(request.key);
        result.keyringStatus = got.status;
        if (!got.Ok()) return fail(KeyringErrorText(got, request.secretStore->Name(), account));
        // An empty password from the keyring fails rather than be sent.
        if (got.secret.empty())
            return fail("Error - the password of " + account + " in " + request.secretStore->Name() +
                        " is empty. Please type it into the account's PassWord cell.");
        return done(got.secret);
    }

    case EPasswordStore::Command:
    case EPasswordStore::OAuth2Command: {
        const bool token = request.store == EPasswordStore::OAuth2Command;
        // kind is set before any return, so done's sentence says "token" for a token command.
        result.kind = token ? ECredentialKind::OAuth2Token : ECredentialKind::Password;
        SPasswordCommandOptions options;
        options.what = token ? "The OAuth2 token command" : "The password command";
        options.stop = stop;
        if (request.command.empty())
            return fail("Error - the account " + account + " has no " +
                        (token ? "OAuth2 Token Command" : "PassWord Command") + ".");
        SPasswordCommandResult ran = CPasswordCommand::Run(request.command, options);
        if (!ran.ok) return fail("Error - " + account + ": " + ran.error);
        // A command that succeeds but prints nothing fails here, not later at the server.
        if (ran.output.empty())
            return fail("Error - " + account + ": " + options.what + " printed nothing.");
        return done(std::move(ran.output));
    }
    }
    // Reached only for a store value the switch does not name.
    return fail("Error - the account " + account + " has no password.");
}

}  // namespace quillmere::accounts

#include "accounts/account_credentials.h"

#include "accounts/account_table.h"
#include "accounts/password_command.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

const char* const kDefaultKeyringName = "the desktop keyring (Secret Service)";

// A secret goes into one POP3 command line; these bytes would end or cut it.
bool Sendable(const std::string& secret) {
    return secret.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

SCredentialRequest CAccountCredentials::RequestOf(int row) const {
    SCredentialRequest request;
    request.row = row;
    request.secretStore = secretStore_;
    if (row < 1 || row > AccountCol::kCapacity) {
        request.error = "Error - only the first 20 account rows can log in";
        return request;
    }
    request.store = table_.StoreOf(row);
    request.key = table_.SecretKeyOf(row);
    if (request.key.label.empty()) request.key.label = "of row " + std::to_string(row);
    request.typedPassword = table_.passwords[row];
    const CSheet& sheet = table_.sheet;
    if (request.store == EPasswordStore::Command)
        request.command = sheet.CellText(row, AccountCol::PasswordCommand);
    else if (request.store == EPasswordStore::OAuth2Command)
        request.command = sheet.CellText(row, AccountCol::OAuth2Command);
    return request;
}

SCredentialRequest CAccountCredentials::RequestOf(const SAccount& account, const std::string& typedPassword) const {
    SCredentialRequest request;
    request.secretStore = secretStore_;
    request.store = account.passwordStore.value_or(table_.DefaultStore());
    request.key.user = account.user;
    int port = 0;
    if (!SplitHostCell(account.host, request.key.host, port)) request.key.host = account.host;
    request.key.label = account.Label();
    if (request.key.label.empty()) request.key.label = "being edited";
    request.typedPassword = typedPassword;
    if (request.store == EPasswordStore::Command) request.command = account.passwordCommand;
    else if (request.store == EPasswordStore::OAuth2Command) request.command = account.oauth2Command;
    return request;
}

SCredentialResult CAccountCredentials::Resolve(const SCredentialRequest& request,
                                               const std::atomic<bool>* stop) {
    SCredentialResult result;
    const std::string& account = request.key.label;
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
    if (!request.error.empty()) return fail(request.error);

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
        if (got.secret.empty())
            return fail("Error - the password of " + account + " in " + request.secretStore->Name() +
                        " is empty. Please type it into the account's PassWord cell.");
        return done(got.secret);
    }

    case EPasswordStore::Command:
    case EPasswordStore::OAuth2Command: {
        const bool token = request.store == EPasswordStore::OAuth2Command;
        result.kind = token ? ECredentialKind::OAuth2Token : ECredentialKind::Password;
        SPasswordCommandOptions options;
        options.what = token ? "The OAuth2 token command" : "The password command";
        options.stop = stop;
        if (request.command.empty())
            return fail("Error - the account " + account + " has no " +
                        (token ? "OAuth2 Token Command" : "PassWord Command") + ".");
        SPasswordCommandResult ran = CPasswordCommand::Run(request.command, options);
        if (!ran.ok) return fail("Error - " + account + ": " + ran.error);
        if (ran.output.empty())
            return fail("Error - " + account + ": " + options.what + " printed nothing.");
        return done(std::move(ran.output));
    }
    }
    return fail("Error - the account " + account + " has no password.");
}

}  // namespace quillmere::accounts

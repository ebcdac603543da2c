/*
 * Gives each password store its cell word and its description, reads a cell word back into a
 * store, decides whether a password may be kept in a store, and builds the sentence for a keyring
 * operation that failed. Parsing compares against PasswordStoreText, so the words written to a
 * cell and the words read back always agree.
 */
#include "accounts/password_store.h"
#include "base/ascii.h"

#include "accounts/account_table.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

const char* PasswordStoreText(EPasswordStore store) {
    switch (store) {
    case EPasswordStore::Keyring: return "keyring";
    case EPasswordStore::File: return "file";
    case EPasswordStore::Command: return "command";
    case EPasswordStore::OAuth2Command: return "oauth2";
    }
    // Reached only by a value outside the four enumerators, which is then named as the keyring.
    return "keyring";
}

std::optional<EPasswordStore> ParsePasswordStore(std::string_view text) {
    // Blanks are trimmed and case is lowered first, so " OAuth2 " parses as OAuth2Command; any
    // other word gives nullopt.
    const std::string word = ascii::Lower(ascii::TrimBlanks(text));
    for (EPasswordStore s : {EPasswordStore::Keyring, EPasswordStore::File, EPasswordStore::Command,
                             EPasswordStore::OAuth2Command})
        if (word == PasswordStoreText(s)) return s;
    return std::nullopt;
}

std::string PasswordStoreDescription(EPasswordStore store) {
    switch (store) {
    case EPasswordStore::Keyring: return "keyring";
    case EPasswordStore::File: return "file (not secure)";
    case EPasswordStore::Command: return "command";
    case EPasswordStore::OAuth2Command: return "oauth2 token command";
    }
    return "keyring";
}

std::string PasswordRefusal(EPasswordStore store, const std::string& password) {
    if (store == EPasswordStore::File) {
        // For the account file, IsPasswordText alone decides; the line-break test below runs only
        // for the other three stores.
        if (!IsPasswordText(password)) return kFilePasswordRefusal;
        return std::string();
    }
    // For example, "ab\r\ncd" is refused at its '\r'; an empty password passes.
    for (char c : password)
        if (c == '\r' || c == '\n' || c == '\0')
            return "Error - a password cannot hold a line break or a NUL character: the server "
                   "could not be sent it";
    return std::string();
}

std::string KeyringErrorText(const SSecretResult& result, const std::string& keyringName,
                             const std::string& account) {
    const std::string subject = "Error - the account " + account + " keeps its password in " + keyringName;
    // The store's message is added in parentheses only when it has one, as " (timeout)" for the
    // message "timeout".
    const std::string why = result.message.empty() ? std::string() : " (" + result.message + ")";
    switch (result.status) {
    case ESecretStatus::Locked:
        return subject + ", which is locked" + why +
               ". Unlock the keyring (log in to the desktop again, or open your keyring manager) and "
               "try again.";
    case ESecretStatus::NoService:
        return subject + ", which cannot be reached" + why +
               ". Start a keyring (GNOME Keyring, KeePassXC with its Secret Service, KDE Wallet), or "
               "let the account take its password from a command (account-set --password-command "
               "CMD, or the PassWord Command cell), or keep it in the account file, which is not "
               "secure (account-set --password-store file, or \"file\" in the PassWord Store cell).";
    case ESecretStatus::NotFound:
        return subject + ", which holds no password for it. Type the password into the account's "
               "PassWord cell, or set it with account-set.";
    // Ok and Failed both fall through to the general "which failed" sentence; NotFound never
    // carries the message.
    case ESecretStatus::Ok:
    case ESecretStatus::Failed:
        break;
    }
    return subject + ", which failed" + why + ".";
}

}  // namespace quillmere::accounts

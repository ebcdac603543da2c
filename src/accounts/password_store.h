#pragma once
// Where an account's password comes from: the desktop keyring, the account
// file (the old scrambled form), a command that prints it, or a command that
// prints an OAuth2 access token. The account row's "PassWord Store" cell
// holds the word; the commands have cells of their own.

#include <optional>
#include <string>
#include <string_view>

#include "accounts/secret_store.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

enum class EPasswordStore {
    Keyring,         // the desktop keyring (Secret Service)
    File,            // scrambled in the account file: readable by anyone who reads the file
    Command,         // printed by the PassWord Command
    OAuth2Command,   // an OAuth2 access token printed by the OAuth2 Token Command
};

// The cell words: "keyring", "file", "command", "oauth2".
const char* PasswordStoreText(EPasswordStore store);
// A cell or a command-line word (any case, blanks around ignored); nothing
// for anything else.
std::optional<EPasswordStore> ParsePasswordStore(std::string_view text);
// How `accounts` and messages describe the store: "keyring",
// "file (not secure)", "command", "oauth2 token command".
std::string PasswordStoreDescription(EPasswordStore store);

// Why the account file refuses a password: the old sentence, then which
// characters the file takes and where any other password can go.
inline constexpr const char* kFilePasswordRefusal =
    "Error - please use digits and alphabets only\r\n\r\nThe account file keeps only the digits "
    "0 to 9 and the letters a to z and A to Z; the keyring or a password command takes any "
    "password.";

// Why `password` cannot be kept in `store`, or "" when it can. The account
// file keeps only digits and letters (its old scramble knows no other
// character); a keyring keeps any bytes, but a password holding a carriage
// return, line feed or NUL could never be sent in a POP3 command, so it is
// refused in every store. An empty password is the caller's business.
std::string PasswordRefusal(EPasswordStore store, const std::string& password);

// The sentence for a keyring that did not do what was asked for the account
// `account` (its label): it names the keyring (`keyringName`, the store's
// Name()) and says what to do. A store that cannot be reached is never
// replaced by another one without the user's word, so the sentence names the
// two other ways as well.
std::string KeyringErrorText(const SSecretResult& result, const std::string& keyringName,
                             const std::string& account);

}  // namespace quillmere::accounts

#pragma once
// The Account window's table: the account rows, the password store kept
// apart from the sheet (which shows asterisks), and the operations on them.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sheet/sheet.h"
#include "accounts/account.h"
#include "accounts/account_columns.h"
#include "accounts/connection_settings.h"
#include "accounts/password_store.h"
#include "accounts/secret_store.h"
#include "base/user_interface.h"
#include "accounts/layer.h"

namespace quillmere::base {
class CContext;
}  // namespace quillmere::base

namespace quillmere::accounts {

// The 62 characters a password may hold, in scrambling order.
inline constexpr const char* kPasswordAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// True when every character of `text` is in the password alphabet.
bool IsPasswordText(const std::string& text);

// Passwords are stored in the account file scrambled, character by
// character, over this 62-character alphabet. Characters outside the
// alphabet are passed through unchanged, so neither function can index
// outside it; callers keep such characters away from ScramblePassword.
std::string ScramblePassword(const std::string& plain);
std::string UnscramblePassword(const std::string& scrambled);

// The commands of the row menu (a right-click in column 1).
namespace AccountRowCmd {
constexpr int CheckAll = 10150;        // "Check All Accounts"
constexpr int CheckSelected = 10151;   // "Check Only Selected Accounts"
constexpr int CheckThis = 10152;       // "Check " + the account's label
constexpr int DirectDelete = 10153;    // "Direct Deletion for - ..."
constexpr int Cancel = 10154;
// The connection: shown for the settings the account does not use now.
constexpr int UseTls = 10155;            // "Connect with TLS (encrypted)"
constexpr int UseStartTls = 10156;       // "Connect with STARTTLS (encrypted)"
constexpr int UsePlainText = 10157;      // "Connect in Plain Text (not encrypted)"
constexpr int ForgetCertificate = 10158; // "Forget the Trusted Certificate", when one is
// The protocol and, for IMAP, what cleaning does: shown for the choices the
// account does not have now.
constexpr int UseImap = 10159;           // "Speak IMAP"
constexpr int UsePop3 = 10160;           // "Speak POP3"
constexpr int JunkMove = 10161;          // "Move Spam to the Junk Folder"
constexpr int JunkDelete = 10162;        // "Delete Spam (not to the Junk Folder)"
constexpr int JunkFolder = 10163;        // "Junk folder…": the server's folders to choose from
// An account that signs in with an OAuth2 provider.
constexpr int SignIn = 10164;            // "Sign in with the provider..."
}  // namespace AccountRowCmd

// What moving the account file's passwords into the keyring did.
struct SPasswordMove {
    int moved = 0;       // passwords now in the keyring and no longer in the file
    int left = 0;        // passwords still in the file
    std::string error;   // why some were left, or the file not written; "" when none
};

class CAccountTable {
public:
    // Checking, counting and saving run over rows 1 to kCapacity.
    static constexpr int kCapacity = AccountCol::kCapacity;

    explicit CAccountTable(CContext& ctx);

    CSheet sheet;
    // The passwords of this run, rows 1 to 20: those read from the account
    // file, and every password typed or set since, the one typed last. A
    // keyring account's entry is empty until one is typed; its password is
    // then read from the keyring when needed (see CAccountCredentials).
    std::array<std::string, kCapacity + 1> passwords;  // [1..20]
    std::string statusLine = "Account Window";
    int currentRow = 0;
    int currentCol = 0;
    bool allMarkedToggle = false;
    bool clearedToggle = false;
    bool accountsChanged = false;
    // A cell was edited, or a row marked or unmarked for checking, since the
    // table was last saved or loaded: the edits a window saves as soon as
    // the user leaves the cell (SaveEdits).
    bool unsavedEdits = false;
    std::string ClearButtonCaption() const { return clearedToggle ? "Restore" : "Clear"; }

    // The current account, filled by ValidateAccount.
    struct SCurrentAccount {
        std::string host, user, email, password, name;
    } current;

    // The keyring for the passwords kept out of the account file, shared
    // with every call still running on it: a keyring call abandoned on Stop
    // may outlive the table and whoever set the store. Without one, an account typed in keeps its password in the
    // file, as it always did; with one, in the keyring. Keyring accounts of a
    // file fail to log in without one, with a message saying so.
    void SetSecretStore(std::shared_ptr<CSecretStore> store) { secretStore_ = std::move(store); }
    const std::shared_ptr<CSecretStore>& SecretStore() const { return secretStore_; }
    // The store of a row whose PassWord Store cell is empty (typed in, not
    // saved yet): the keyring when there is one, else the file.
    EPasswordStore DefaultStore() const {
        return secretStore_ ? EPasswordStore::Keyring : EPasswordStore::File;
    }
    // Where the password of `row` lives: its PassWord Store cell, the
    // default store when it is empty. A word that is no store counts as the
    // keyring, so that no password goes into the file unasked.
    EPasswordStore StoreOf(int row) const;
    // The keyring entry of `row`: its user, its host without the port, its
    // label.
    SSecretKey SecretKeyOf(int row) const;

    // A relative `path` names a file in the working directory. A missing
    // file gives an empty table with nothing marked. A file that
    // exists and is not a whole account file leaves the table empty, is kept
    // as PATH.unreadable, and the user is told; LoadError() then says why.
    void LoadAccounts(const std::string& path);
    // Why the last LoadAccounts could not read its file; "" when it could
    // (or there was none).
    const std::string& LoadError() const { return loadError_; }
    // False when the file could not be written (the user has been told).
    bool SaveAccounts(const std::string& path);
    // Writes the file SaveAccounts writes, leaving the rows on screen as
    // they are: their Info cells keep what the last check said, and a cell
    // the save settles in the file (Security, Protocol, taken from the port
    // while empty) stays empty here, so that the next change of port still
    // chooses them. Only the rows' ids are settled on both, so that the file
    // and the table name each account alike. For a save after each edit.
    bool SaveEdits(const std::string& path);
    // Called after SaveAccounts wrote a file that did not exist before, with
    // its full path: the first account file of a folder is where the folder
    // becomes the user's, and the application core settles its defaults.
    std::function<void(const std::string& file)> onFileCreated;
    void OnSaveAccounts();
    void OnLoadAccounts();
    void OnAll();
    void UpdateAccountTotal();
    void OnClearRestore();
    void OnAccountCellClicked(int row, int col);
    // `text` is the edited text; the sheet stores it after the call (the
    // password column's text is replaced by asterisks here).
    void OnAccountEditEnded(std::string& text, bool& cancel);
    // The popup of a right-click in column 1; empty when no menu shows.
    std::vector<SMenuEntry> OnAccountRightClick(int row, int col);
    // The commands of the row menu that stay in this table (the check and
    // deletion commands are the core's, CAppCore::OnAccountCommand).
    void OnAccountCommand(int id);

    // The account's label: its Name cell, or its User cell when the name is
    // empty.
    std::string AccountLabel(int row) const;

    // Puts `plain` into the password entry of `row` (1 to 20) for this run
    // and asterisks into its PassWord cell; it is not written to the
    // keyring (StorePassword does that). False, and nothing changed, when the
    // row's store cannot keep `plain` (PasswordRefusal) or the row has no
    // entry.
    bool SetPassword(int row, const std::string& plain);
    // Keeps `plain` as the password of `row` (1 to 20) in `store`: in the
    // keyring first (a blocking call, made on a worker thread while the
    // window stays alive), then for this run, with asterisks in the
    // PassWord cell and the store in the PassWord Store cell. False, with
    // the reason in `error` and nothing changed, when the store refuses it
    // or the keyring cannot be reached: never a silent change of store.
    bool StorePassword(int row, const std::string& plain, EPasswordStore store,
                       std::string* error = nullptr);
    // Makes `row` (1 to 20) take its password or token from `command`
    // (`store` Command or OAuth2Command); the password of this run and any
    // keyring entry are no longer used. False for another row, store, or an
    // empty command.
    bool SetPasswordCommand(int row, EPasswordStore store, const std::string& command);

    // The OAuth2 provider `row` signs in with (its OAuth2 Provider cell), or
    // "" for an account that logs in with a password or a command.
    std::string OAuth2ProviderOf(int row) const;
    // Makes `row` (1 to 20) sign in with `provider`, its tokens kept in
    // `store` (Keyring, or File for the token file); no password is used
    // any more. False for another row, store, or an empty name.
    bool SetOAuth2Provider(int row, const std::string& provider, EPasswordStore store);
    // Where the tokens of `row`'s sign-in are kept: the keyring (null when
    // the program has none), or the token file of the working folder.
    std::shared_ptr<CSecretStore> TokenStoreOf(int row) const;
    // The key of `row`'s sign-in tokens: its user at its provider.
    SSecretKey TokenKeyOf(int row) const;
    // `name` in the working folder.
    std::string WorkingFile(const std::string& name) const { return ResolvePath(name); }

    // Number of rows whose password is kept in the account file.
    int FilePasswordCount() const;
    // Moves every password kept in the account file into the keyring, then
    // saves the account file to `path` without them. A password leaves the
    // file only after the keyring confirmed it; the file is replaced
    // atomically, so a failure on the way leaves each password in one
    // place at least.
    SPasswordMove MovePasswordsToKeyring(const std::string& path);

    // The address of the account whose Name cell is exactly `name` (rows 1
    // to 20, first match): its Email Address, else User "@" Host; lower
    // case. "" when no row matches.
    std::string AccountAddress(const std::string& name) const;

    // How the account of `row` (1 to 20) connects; nothing when the row has
    // no usable Host cell. See connection_settings.h for the rules.
    std::optional<SConnectionSettings> ConnectionOf(int row) const;
    // Sets how the account of `row` (1 to 20, with a Host cell) connects. A
    // port in the Host cell that is the standard port of another setting
    // (110 or 995) is dropped, so that the new setting's own port applies;
    // any other port stays. False, and nothing changed, for another row.
    bool SetSecurity(int row, ESecurity security);
    // Makes the account of `row` (1 to 20, with a Host cell) speak
    // `protocol`. A port in the Host cell that is a standard port of the
    // other protocol (110, 995 or 143, 993) is dropped, so that the new
    // protocol's own port applies; any other port stays. False, and nothing
    // changed, for another row.
    bool SetProtocol(int row, EProtocol protocol);
    // Trusts the certificate with `fingerprint` (as PinFromText reads it) for
    // the account of `row` (1 to 20, with a Host cell), in place of any
    // certificate trusted before; the caller saves the accounts. False, and
    // nothing changed, for another row or a text that is no fingerprint.
    bool TrustCertificate(int row, const std::string& fingerprint);
    // No certificate trusted for `row` any more: the system's authorities
    // decide again.
    void ForgetCertificate(int row);

    // The protocol of `row`: its Protocol cell; when that is empty (an
    // account typed in and not saved yet) the port of its Host cell (993
    // and 143 IMAP), else POP3. A text that is no protocol counts as POP3.
    EProtocol ProtocolOf(int row) const;
    // The IMAP folder checked for `row`: its Folder cell, else INBOX.
    std::string FolderOf(int row) const;
    // What cleaning `row` does with spam: its Junk Action cell, "Move to
    // Junk" when it is empty or no action (the one that loses nothing).
    EJunkAction JunkActionOf(int row) const;
    // The folder spam of `row` is moved to; "" lets the server's \Junk
    // folder decide.
    std::string JunkFolderOf(int row) const;

    // Number of account rows (the sheet's last used row).
    int RowCount() const { return sheet.LastUsedRow(); }

    // --- the rows as records (account.h) -------------------------------------
    SAccount AccountAt(int row) const { return AccountOfRow(sheet, row); }
    // Writes `account` over row `row` (only the cells it changes).
    void SetAccount(int row, const SAccount& account) { WriteAccountRow(sheet, row, account); }
    // The Check cell of `row` := the word of `state` (Other leaves it).
    void SetCheckState(int row, EAccountCheck state);
    // The Check cell's text, whatever word, and the cell put back to one
    // (an operation that leaves the mark as it found it).
    std::string CheckCell(int row) const { return sheet.CellText(row, AccountCol::Check); }
    void RestoreCheckCell(int row, const std::string& text) {
        if (sheet.CellText(row, AccountCol::Check) != text) sheet.SetCellText(row, AccountCol::Check, text);
    }
    // Whether `row` is marked for checking: its Check cell begins with
    // "check" (IsMarkedForCheck).
    bool MarkedForCheck(int row) const { return IsMarkedForCheck(sheet.CellText(row, AccountCol::Check)); }
    // Selects the Check cell of `row`, as a click on it does.
    void SelectCheckCell(int row) { sheet.SelectRange(row, AccountCol::Check, row, AccountCol::Check); }
    // The Info cell of `row` := `text`: what a conversation of the account
    // says of it.
    void SetInfo(int row, const std::string& text) { sheet.SetCellText(row, AccountCol::Info, text); }
    // The row (1 to 20) of the account whose id is `id`; nothing for "" or
    // an id no row has.
    std::optional<int> RowOfId(std::string_view id) const;
    // The id of `row` (1 to 20); a row holding an account without one (typed
    // in since the last load) gets a fresh one now, saved with the table.
    // "" for an empty row or another row.
    std::string EnsureAccountId(int row);
    // Gives every row holding an account an id unique in the table: those
    // without one, and every row after the first that repeats one (a row
    // copied whole). Called after a file is read and before one is written.
    void SettleAccountIds();

private:
    void SetConnectionHeadings();
    // After a file was read: accounts without a Security cell, from a file
    // of a program that always connected in plain text, keep doing so.
    void ReadConnectionCells();
    // Before a save: an account whose Security cell is empty gets the
    // setting it connects with, so that the file tells it from an old one.
    void WriteConnectionCells();
    bool EditConnectionCell(std::string& text, bool& cancel);
    bool EditPasswordStoreCell(std::string& text, bool& cancel);
    bool EditImapCell(std::string& text, bool& cancel);
    // The OAuth2 Provider cell typed into: the account signs in with the
    // provider named (or, emptied, needs a password again).
    bool EditOAuth2ProviderCell(std::string& text);
    void EditPasswordCell(std::string& text, bool& cancel);
    // After a file was read: the store cells of its accounts, and the
    // scrambled passwords of those kept in the file.
    void ReadPasswordCells(const std::string& file, std::vector<int>& unreadable);
    // What the PassWord cell shows for a row whose password comes from a
    // command.
    void ShowCommandMarker(int row);
    // Puts `secret` into the keyring for `row`, keeping the window alive.
    SSecretResult PutInKeyring(int row, const std::string& secret);
    void AddConnectionEntries(int row, std::vector<SMenuEntry>& menu) const;
    void SelectAllWithFont();
    void UpdateAccountTotal(const std::string* pending);
    std::string ResolvePath(const std::string& path) const;

    CContext& ctx_;
    std::shared_ptr<CSecretStore> secretStore_;
    std::string loadError_;
};

// The row (1 to 20) of the account a message row names: by `accountId`
// when an account has it (a renamed account is still found), else by its
// For cell `forName`, the Name of an account, then its Host, as the rows of
// older offline files are found. Nothing when none matches.
std::optional<int> FindAccountRow(const CAccountTable& accounts, std::string_view accountId,
                                  std::string_view forName);

}  // namespace quillmere::accounts

#include "accounts/account_table.h"
#include "base/ascii.h"

#include <cstring>
#include <random>
#include <set>

#include "base/blocking_call.h"
#include "base/context.h"
#include "base/file_io.h"
#include "accounts/oauth2_tokens.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

constexpr int kAlphabetSize = 62;

int AlphabetIndex(char c) {
    const char* p = std::strchr(kPasswordAlphabet, c);
    if (c == '\0' || p == nullptr) return -1;
    return static_cast<int>(p - kPasswordAlphabet);
}

// Each character moves to index (k * factor) mod 62. 7 and 9 undo each
// other because 7 * 9 = 63 = 1 mod 62.
std::string MapPassword(const std::string& text, int factor) {
    std::string out = text;
    for (char& c : out) {
        int k = AlphabetIndex(c);
        if (k >= 0) c = kPasswordAlphabet[(k * factor) % kAlphabetSize];
    }
    return out;
}

// Whether a row holds anything of an account (its id aside).
bool RowHoldsAccount(const CSheet& sheet, int row) {
    for (int c = 1; c <= AccountCol::Count; ++c)
        if (!sheet.CellText(row, c).empty()) return true;
    return false;
}

// A fresh account id: eight lower-case hex digits drawn at random, so that
// an id is never handed out twice over the life of a folder (a counter
// would give a deleted account's id to the next one, and the offline rows
// of the deleted account to it), and none of `taken`.
std::string FreshAccountId(const std::set<std::string>& taken) {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    for (;;) {
        std::uint64_t bits = generator();
        std::string id(8, '0');
        for (char& c : id) {
            c = kHex[bits & 0xF];
            bits >>= 4;
        }
        if (!taken.count(id)) return id;
    }
}

}  // namespace

bool IsPasswordText(const std::string& text) {
    for (char c : text)
        if (AlphabetIndex(c) < 0) return false;
    return true;
}

std::string ScramblePassword(const std::string& plain) { return MapPassword(plain, 7); }

std::string UnscramblePassword(const std::string& scrambled) { return MapPassword(scrambled, 9); }

CAccountTable::CAccountTable(CContext& ctx) : ctx_(ctx) {
    static const struct {
        const char* heading;
        int width;
    } kColumns[AccountCol::Count] = {
        {"Check", 1000}, {"Name", 1800},     {"Host", 2600}, {"User", 2600},
        {"Email Address", 3000}, {"PassWord", 1600}, {"Info", 6000}, {"Remark", 3000},
        {"Security", 1800}, {"Certificate", 3000}, {"PassWord Store", 1600},
        {"PassWord Command", 3000}, {"OAuth2 Token Command", 3000},
    };
    for (int c = 1; c <= AccountCol::Count; ++c) {
        sheet.SetColumnHeading(c, kColumns[c - 1].heading);
        sheet.SetColumnWidth(c, kColumns[c - 1].width);
    }
    SetConnectionHeadings();
}

std::string CAccountTable::ResolvePath(const std::string& path) const { return ctx_.folder.Resolve(path); }

void CAccountTable::SetConnectionHeadings() {
    // A file of a program without these columns brings no headings for
    // them, and a reader takes a file's headings; unnamed, the two columns
    // would not show.
    static const struct {
        int col;
        const char* heading;
        int width;
    } kColumns[] = {{AccountCol::Security, "Security", 1800},
                    {AccountCol::Certificate, "Certificate", 3000},
                    {AccountCol::PasswordStore, "PassWord Store", 1600},
                    {AccountCol::PasswordCommand, "PassWord Command", 3000},
                    {AccountCol::OAuth2Command, "OAuth2 Token Command", 3000},
                    {AccountCol::Protocol, "Protocol", 1200},
                    {AccountCol::Folder, "Folder", 2000},
                    {AccountCol::JunkAction, "Junk Action", 1800},
                    {AccountCol::JunkFolder, "Junk Folder", 2000},
                    {AccountCol::OAuth2Provider, "OAuth2 Provider", 1600}};
    for (const auto& c : kColumns) {
        if (!sheet.ColumnHeading(c.col).empty()) continue;
        sheet.SetColumnHeading(c.col, c.heading);
        sheet.SetColumnWidth(c.col, c.width);
    }
}

void CAccountTable::ReadConnectionCells() {
    const int last = sheet.LastUsedRow();
    for (int r = 1; r <= last; ++r) {
        if (sheet.CellText(r, AccountCol::Host).empty()) continue;
        const std::string security = sheet.CellText(r, AccountCol::Security);
        std::string shown;
        if (security.empty())
            shown = SecurityText(ESecurity::None);   // as the program that wrote it connected
        else
            // A text that is no setting (typed into the file) must not end
            // in plain text.
            shown = SecurityText(ParseSecurity(security).value_or(ESecurity::Tls));
        if (shown != security) sheet.SetCellText(r, AccountCol::Security, shown);
        const std::string pin = sheet.CellText(r, AccountCol::Certificate);
        if (auto stored = PinFromText(pin); stored && *stored != pin)
            sheet.SetCellText(r, AccountCol::Certificate, *stored);
        // A file without the cell was written by a program that spoke only
        // POP3, whatever port its Host cell names.
        const std::string protocol = sheet.CellText(r, AccountCol::Protocol);
        const std::optional<EProtocol> known = ParseProtocol(protocol);
        if (protocol.empty() || (known && ProtocolText(*known) != protocol))
            sheet.SetCellText(r, AccountCol::Protocol, ProtocolText(known.value_or(EProtocol::Pop3)));
    }
}

void CAccountTable::WriteConnectionCells() {
    const int last = sheet.LastUsedRow();
    for (int r = 1; r <= last; ++r) {
        const std::string hostCell = sheet.CellText(r, AccountCol::Host);
        if (hostCell.empty()) continue;
        // The protocol the port chose is saved, so that a later change of
        // the port cannot change it; a typed one in the cell's own words.
        const char* protocol = ProtocolText(ProtocolOf(r));
        if (sheet.CellText(r, AccountCol::Protocol) != protocol)
            sheet.SetCellText(r, AccountCol::Protocol, protocol);
        if (sheet.CellText(r, AccountCol::Security).empty()) {
            std::string host;
            int port = 0;
            const ESecurity security =
                SplitHostCell(hostCell, host, port) ? SecurityForPort(port, ProtocolOf(r)) : ESecurity::Tls;
            sheet.SetCellText(r, AccountCol::Security, SecurityText(security));
        }
        if (ProtocolOf(r) == EProtocol::Imap) {
            if (sheet.CellText(r, AccountCol::Folder).empty())
                sheet.SetCellText(r, AccountCol::Folder, kDefaultImapFolder);
            if (sheet.CellText(r, AccountCol::JunkAction).empty())
                sheet.SetCellText(r, AccountCol::JunkAction, JunkActionText(EJunkAction::MoveToJunk));
        }
    }
}

EProtocol CAccountTable::ProtocolOf(int row) const {
    return ProtocolOfCells(sheet.CellText(row, AccountCol::Protocol), sheet.CellText(row, AccountCol::Host));
}

std::string CAccountTable::FolderOf(int row) const { return FolderOfCell(sheet.CellText(row, AccountCol::Folder)); }

EJunkAction CAccountTable::JunkActionOf(int row) const {
    return JunkActionOfCell(sheet.CellText(row, AccountCol::JunkAction));
}

std::string CAccountTable::JunkFolderOf(int row) const {
    return sheet.CellText(row, AccountCol::JunkFolder);
}

void CAccountTable::LoadAccounts(const std::string& path) {
    const std::string file = ResolvePath(path);
    // A stale password must never stay attached to a row that the new
    // table fills differently, so the store starts empty for every load.
    for (auto& p : passwords) p.clear();
    loadError_.clear();

    std::vector<int> unreadable;
    const std::string problem = FileProblem(file);
    if (problem == "does not exist") {
        // A first start begins with nothing: a placeholder account would be
        // saved as a real one, marked for checking and sent its placeholder
        // password, and the user would have to find and undo it.
        sheet.ClearRange(-1, -1, -1, -1);
    } else if (!problem.empty()) {
        // A folder or a pipe where the account file belongs is no missing
        // file: showing an empty table would hide what is wrong.
        loadError_ = "it " + problem;
        sheet.ClearRange(-1, -1, -1, -1);
        ctx_.ui.MessageBox("Error - the account file " + file + " could not be read:\r\nit " +
                               problem + ".",
                           EButtons::Ok, EIcon::Error);
    } else {
        std::string error;
        // The account file is always a whole sheet file: one that is not
        // (a damaged first line, a file cut short) read as plain text would
        // come back without accounts, and the next save would replace them.
        if (sheet.ReadFile(file, &error, CSheet::EReadMode::SheetOnly)) {
            SetConnectionHeadings();
            ReadConnectionCells();
            // A file of an earlier version has no ids: its accounts get them
            // here, and keep them from the next save on.
            SettleAccountIds();
        } else {
            // The file is kept aside before anything can be saved over it:
            // the table left in the window would otherwise replace it at
            // the next save (at the end of the program at the latest).
            loadError_ = error;
            std::string copyError;
            bool earlier = false;
            const std::string copy = KeepUnreadableCopy(file, &copyError, &earlier);
            const std::string note =
                (!copy.empty() ? (earlier ? "\r\n\r\nA copy of it was kept as " + copy + " before."
                                          : "\r\n\r\nA copy of it was kept as " + copy + ".")
                               : "\r\n\r\nNo copy of it could be made: " + copyError) +
                "\r\n\r\nTo go on, put a good copy of " + file +
                " in its place (a backup), or move the damaged file away to start with an empty "
                "account table.";
            ctx_.ui.MessageBox("Error - the account file " + file + " could not be read:\r\n" +
                                   error + note,
                               EButtons::Ok, EIcon::Error);
        }
        ReadPasswordCells(file, unreadable);
    }

    sheet.FormatGrid(ctx_.grid.fontName, ctx_.grid.fontSize);
    sheet.SetGridLines(ctx_.grid.linesShown);
    UpdateAccountTotal();
    accountsChanged = false;
    unsavedEdits = false;

    if (!unreadable.empty()) {
        std::string rows;
        for (int r : unreadable) rows += (rows.empty() ? "" : ", ") + std::to_string(r);
        ctx_.ui.MessageBox("The saved password of account row " + rows + " in " + file +
                               " could not be read. Please enter it again.",
                           EButtons::Ok, EIcon::Warning);
    }
}

void CAccountTable::ReadPasswordCells(const std::string& file, std::vector<int>& unreadable) {
    (void)file;
    const int last = sheet.LastUsedRow();
    for (int r = 1; r <= last; ++r) {
        const std::string info = sheet.CellText(r, AccountCol::Info);
        if (r <= AccountCol::kCapacity) {
            const std::string storeCell = sheet.CellText(r, AccountCol::PasswordStore);
            // A file without the store column keeps its passwords in the
            // Info cells, as the program that wrote it did.
            if (storeCell.empty() && !info.empty())
                sheet.SetCellText(r, AccountCol::PasswordStore, PasswordStoreText(EPasswordStore::File));
            const EPasswordStore store = StoreOf(r);
            if (!info.empty() && store == EPasswordStore::File) {
                if (IsPasswordText(info)) {
                    passwords[r] = UnscramblePassword(info);
                } else {
                    // Not a password this program wrote: rather than keep
                    // a password that could never be saved back, the row
                    // loses it and the user is asked to type it again.
                    unreadable.push_back(r);
                    sheet.SetCellText(r, AccountCol::Password, "");
                }
            }
            // An account kept elsewhere never takes a password from the
            // file: only the store it names answers for it.
            if (store == EPasswordStore::Command || store == EPasswordStore::OAuth2Command ||
                !OAuth2ProviderOf(r).empty())
                ShowCommandMarker(r);
            sheet.SetCellText(r, AccountCol::Info, "");
        }
        // Rows past the store's 20 entries are never checked; they keep
        // their scrambled password in the Info cell so that saving the
        // table writes it back unchanged.
        const std::string check = sheet.CellText(r, AccountCol::Check);
        if (IsMarkedForCheck(check))
            sheet.SetCellText(r, AccountCol::Check, "check");
        else if (!check.empty())
            sheet.SetCellText(r, AccountCol::Check, "");
    }
}

bool CAccountTable::SaveAccounts(const std::string& path) {
    const std::string file = ResolvePath(path);
    // Column 7 carries the scrambled password in the file, and nothing else:
    // a progress word or server reply left there would come back as a
    // password. A row that no longer shows a password (after "Clear") does
    // not write its store entry either, so a cleared table saves empty.
    // Only an account kept in the file writes its password there.
    for (int r = 1; r <= AccountCol::kCapacity; ++r) {
        const bool shown = !sheet.CellText(r, AccountCol::Password).empty();
        const bool inFile = StoreOf(r) == EPasswordStore::File;
        std::string info = shown && inFile && !passwords[r].empty() ? ScramblePassword(passwords[r]) : "";
        if (sheet.CellText(r, AccountCol::Info) != info) sheet.SetCellText(r, AccountCol::Info, info);
        // The file says where each password is, so that a later default
        // cannot move it.
        if (!info.empty() && sheet.CellText(r, AccountCol::PasswordStore).empty())
            sheet.SetCellText(r, AccountCol::PasswordStore, PasswordStoreText(EPasswordStore::File));
    }
    WriteConnectionCells();
    SettleAccountIds();
    const bool created = !FileExists(file);
    std::string error;
    // The file holds account names, servers and possibly passwords: only its
    // owner reads it, also when an older one was readable by others.
    const bool ok = sheet.WriteFile(file, &error, kPrivateFileMode);
    for (int r = 1; r <= AccountCol::kCapacity; ++r)
        if (!sheet.CellText(r, AccountCol::Info).empty()) sheet.SetCellText(r, AccountCol::Info, "");
    if (!ok) {
        ctx_.ui.MessageBox("Error - the accounts could not be saved to " + file + ":\r\n" + error,
                           EButtons::Ok, EIcon::Error);
        return false;
    }
    accountsChanged = false;
    unsavedEdits = false;
    if (created && onFileCreated) onFileCreated(file);
    return true;
}

bool CAccountTable::SaveEdits(const std::string& path) {
    SettleAccountIds();
    CAccountTable copy(ctx_);
    copy.sheet = sheet;
    copy.passwords = passwords;
    copy.secretStore_ = secretStore_;
    copy.onFileCreated = onFileCreated;
    if (!copy.SaveAccounts(path)) return false;
    accountsChanged = false;
    unsavedEdits = false;
    return true;
}

namespace {

SFileDialog AccountFileDialog(const CContext& ctx, bool save) {
    SFileDialog d;
    d.initialPath = ctx.folder.WorkingDirectory() + "/" + SWorkingFiles::kAccount;
    d.filters = {{"Accounts ", "*.vts"}};
    d.save = save;
    return d;
}

}  // namespace

void CAccountTable::OnSaveAccounts() {
    ctx_.folder.MakeWorkingDirectoryCurrent();
    std::string path;
    if (!ctx_.ui.ChooseFile(AccountFileDialog(ctx_, true), path)) return;
    SaveAccounts(AppendExtensionIfMissing(path, ".vts"));
}

void CAccountTable::OnLoadAccounts() {
    ctx_.folder.MakeWorkingDirectoryCurrent();
    std::string path;
    if (!ctx_.ui.ChooseFile(AccountFileDialog(ctx_, false), path)) return;
    LoadAccounts(path);
}

void CAccountTable::SelectAllWithFont() {
    sheet.SelectRange(-1, -1, -1, -1);
    sheet.SetSelectionFont(ctx_.grid.fontName, ctx_.grid.fontSize, CSheet::kBlack);
    sheet.SelectRange(1, 1, 1, 1);
}

void CAccountTable::OnAll() {
    const int last = sheet.LastUsedRow();
    if (last < 1) {
        ctx_.ui.MessageBox("The Account Window is empty - nothing to select.");
        return;
    }
    if (allMarkedToggle) {
        sheet.ClearRange(-1, AccountCol::Check, -1, AccountCol::Check);
        allMarkedToggle = false;
    } else {
        int marked = 0;
        const int end = last < AccountCol::kCapacity ? last : AccountCol::kCapacity;
        for (int r = 1; r <= end; ++r) {
            if (sheet.CellText(r, AccountCol::Host).empty() ||
                sheet.CellText(r, AccountCol::User).empty() ||
                sheet.CellText(r, AccountCol::Password).empty())
                continue;
            sheet.SetCellText(r, AccountCol::Check, "check");
            ++marked;
        }
        if (marked > 0) {
            statusLine = std::to_string(marked) + " accounts have been marked for checking.";
            allMarkedToggle = true;
            ctx_.Changed(EModel::Accounts);
        }
    }
    SelectAllWithFont();
    ctx_.Changed(EModel::Accounts);
}

void CAccountTable::UpdateAccountTotal() { UpdateAccountTotal(nullptr); }

void CAccountTable::UpdateAccountTotal(const std::string* pending) {
    // `pending` is the text of an edit the grid stores only after this
    // count: the cell is counted as it will stand, or the row just
    // completed would be missing from the total.
    auto filled = [&](int r, int c) {
        if (pending && r == currentRow && c == currentCol) return !pending->empty();
        return !sheet.CellText(r, c).empty();
    };
    int total = 0;
    for (int r = 1; r <= AccountCol::kCapacity; ++r) {
        if (filled(r, AccountCol::Host) && filled(r, AccountCol::User) &&
            filled(r, AccountCol::Email) && filled(r, AccountCol::Password))
            ++total;
    }
    statusLine = "Account Window - Total " + std::to_string(total) +
                 (total > 1 ? " accounts" : " account");
    ctx_.Changed(EModel::Accounts);
}

void CAccountTable::OnClearRestore() {
    if (!clearedToggle) {
        clearedToggle = true;
        const bool wasEmpty = sheet.LastUsedRow() < 1;
        sheet.ClearRange(-1, -1, -1, -1);
        if (wasEmpty) ctx_.ui.MessageBox("The Account Window is empty - nothing to clear.");
    } else {
        clearedToggle = false;
        LoadAccounts(SWorkingFiles::kAccount);
        if (sheet.LastUsedRow() < 1)
            ctx_.ui.MessageBox("The Account Window is empty - nothing to restore.");
    }
    UpdateAccountTotal();
}

void CAccountTable::OnAccountCellClicked(int row, int col) {
    currentRow = row;
    currentCol = col;
    if (col > 1) {
        sheet.SetEditLocked(false);
        return;
    }
    if (col < 1 || row < 1) return;   // a heading: nothing to mark
    sheet.SetEditLocked(true);
    if (IsMarkedForCheck(sheet.CellText(row, AccountCol::Check)))
        sheet.SetCellText(row, AccountCol::Check, "");
    else
        sheet.SetCellText(row, AccountCol::Check, "check");
    unsavedEdits = true;
    sheet.SelectRange(-1, -1, -1, -1);
    sheet.SetSelectionFont(ctx_.grid.fontName, ctx_.grid.fontSize, CSheet::kBlack);
    sheet.SelectRange(row, col, row, col);
    ctx_.Changed(EModel::Accounts);
}

bool CAccountTable::SetPassword(int row, const std::string& plain) {
    if (row < 1 || row > AccountCol::kCapacity) return false;
    const EPasswordStore store = StoreOf(row);
    if (store == EPasswordStore::Command || store == EPasswordStore::OAuth2Command) return false;
    if (!PasswordRefusal(store, plain).empty()) return false;
    passwords[row] = plain;
    sheet.SetCellText(row, AccountCol::Password, std::string(plain.size(), '*'));
    accountsChanged = true;
    return true;
}

void CAccountTable::OnAccountEditEnded(std::string& text, bool& cancel) {
    // A cancelled edit leaves the cell as it was, so the store must not take
    // the abandoned text either.
    if (!cancel && !EditConnectionCell(text, cancel) && !EditPasswordStoreCell(text, cancel) &&
        !EditImapCell(text, cancel) && !EditOAuth2ProviderCell(text) &&
        currentCol == AccountCol::Password && currentRow >= 1)
        EditPasswordCell(text, cancel);
    if (!cancel) unsavedEdits = true;
    UpdateAccountTotal(cancel ? nullptr : &text);
}

void CAccountTable::EditPasswordCell(std::string& text, bool& cancel) {
    // The store has an entry for rows 1 to 20 only. A password typed into a
    // new row (beyond the last used one) is captured as well: the grid
    // stores it right after this call, and it must not stay readable there.
    if (currentRow > AccountCol::kCapacity) {
        if (!text.empty()) {
            ctx_.ui.MessageBox("Error - only the first 20 account rows can hold a password",
                               EButtons::Ok, EIcon::Error);
            text.clear();
        }
        return;
    }
    const int row = currentRow;
    const EPasswordStore store = StoreOf(row);
    if (store == EPasswordStore::Command || store == EPasswordStore::OAuth2Command) {
        ctx_.ui.MessageBox("Error - this account takes its password from its command; empty its " +
                               std::string(store == EPasswordStore::Command ? "PassWord Command"
                                                                            : "OAuth2 Token Command") +
                               " cell to type a password",
                           EButtons::Ok, EIcon::Error);
        cancel = true;
        return;
    }
    if (store == EPasswordStore::Keyring) {
        // Refused where it is typed: the cell keeps what it showed, and the
        // password of this run stays the last one the keyring took.
        std::string error = PasswordRefusal(store, text);
        if (error.empty() && !text.empty() && StorePassword(row, text, store, &error)) {
            text.assign(text.size(), '*');
            return;
        }
        if (error.empty()) {   // emptied: no password for this run
            passwords[row].clear();
            accountsChanged = true;
            return;
        }
        ctx_.ui.MessageBox(error, EButtons::Ok, EIcon::Error);
        cancel = true;
        return;
    }
    if (IsPasswordText(text)) {
        passwords[currentRow] = text;
        text.assign(text.size(), '*');
        accountsChanged = true;
        return;
    }
    // The text stays in the cell as typed, so the user sees what was wrong;
    // the store keeps the previous password, so only alphabet characters
    // ever reach ScramblePassword.
    ctx_.ui.MessageBox(kFilePasswordRefusal);
    sheet.SelectRange(currentRow, AccountCol::Email, currentRow, AccountCol::Email);
}

EPasswordStore CAccountTable::StoreOf(int row) const {
    const std::string cell = sheet.CellText(row, AccountCol::PasswordStore);
    if (cell.empty()) return DefaultStore();
    return ParsePasswordStore(cell).value_or(EPasswordStore::Keyring);
}

SSecretKey CAccountTable::SecretKeyOf(int row) const {
    SSecretKey key;
    key.user = sheet.CellText(row, AccountCol::User);
    const std::string cell = sheet.CellText(row, AccountCol::Host);
    int port = 0;
    if (!SplitHostCell(cell, key.host, port)) key.host = cell;
    key.label = AccountLabel(row);
    return key;
}

SSecretResult CAccountTable::PutInKeyring(int row, const std::string& secret) {
    if (!secretStore_) {
        SSecretResult none;
        none.status = ESecretStatus::NoService;
        none.message = "this program runs without a keyring";
        return none;
    }
    const std::shared_ptr<CSecretStore> store = secretStore_;
    const SSecretKey key = SecretKeyOf(row);
    SSecretResult stopped;
    stopped.status = ESecretStatus::Failed;
    stopped.message = "Stop button pressed.";
    // What the keyring held before, so that a save the user stopped (and
    // was told had not happened) is taken back should it complete later:
    // the next log-in would otherwise use a password the table never took.
    struct SSave {
        SSecretResult before;
        SSecretResult put;
    };
    auto undo = [store, key](SSave save) {
        if (!save.put.Ok()) return;
        if (save.before.Ok()) store->Put(key, save.before.secret);
        else if (save.before.status == ESecretStatus::NotFound) store->Erase(key);
    };
    SSave stoppedSave;
    stoppedSave.put = stopped;
    return RunBlocking(
               ctx_,
               [store, key, secret] {
                   SSave save;
                   save.before = store->Get(key);
                   // A keyring that cannot say what it holds is not asked to
                   // replace it: a stopped save could not be taken back.
                   if (!save.before.Ok() && save.before.status != ESecretStatus::NotFound) {
                       save.put = save.before;
                       save.put.secret.clear();
                       return save;
                   }
                   save.put = store->Put(key, secret);
                   return save;
               },
               stoppedSave, undo)
        .put;
}

bool CAccountTable::StorePassword(int row, const std::string& plain, EPasswordStore store,
                                  std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (row < 1 || row > AccountCol::kCapacity)
        return fail("Error - only the first 20 account rows can hold a password");
    if (store == EPasswordStore::Command || store == EPasswordStore::OAuth2Command)
        return fail("Error - a command account keeps no password");
    if (std::string why = PasswordRefusal(store, plain); !why.empty()) return fail(why);
    if (store == EPasswordStore::Keyring) {
        if (sheet.CellText(row, AccountCol::User).empty() || sheet.CellText(row, AccountCol::Host).empty())
            return fail("Error - please enter the account's Host and User before its password: the "
                        "keyring keeps the password under them");
        const SSecretResult put = PutInKeyring(row, plain);
        if (!put.Ok())
            return fail(KeyringErrorText(put,
                                         secretStore_ ? secretStore_->Name()
                                                      : "the desktop keyring (Secret Service)",
                                         AccountLabel(row)));
    }
    passwords[row] = plain;
    sheet.SetCellText(row, AccountCol::Password, std::string(plain.size(), '*'));
    sheet.SetCellText(row, AccountCol::PasswordStore, PasswordStoreText(store));
    sheet.SetCellText(row, AccountCol::PasswordCommand, "");
    sheet.SetCellText(row, AccountCol::OAuth2Command, "");
    // A password typed in is the user's choice of a password (an app
    // password, say) over the provider's sign-in.
    sheet.SetCellText(row, AccountCol::OAuth2Provider, "");
    accountsChanged = true;
    return true;
}

bool CAccountTable::SetPasswordCommand(int row, EPasswordStore store, const std::string& command) {
    if (row < 1 || row > AccountCol::kCapacity || command.empty()) return false;
    if (store != EPasswordStore::Command && store != EPasswordStore::OAuth2Command) return false;
    const bool token = store == EPasswordStore::OAuth2Command;
    sheet.SetCellText(row, AccountCol::PasswordStore, PasswordStoreText(store));
    sheet.SetCellText(row, AccountCol::PasswordCommand, token ? "" : command);
    sheet.SetCellText(row, AccountCol::OAuth2Command, token ? command : "");
    sheet.SetCellText(row, AccountCol::OAuth2Provider, "");
    passwords[row].clear();
    ShowCommandMarker(row);
    accountsChanged = true;
    return true;
}

std::string CAccountTable::OAuth2ProviderOf(int row) const {
    if (row < 1 || row > AccountCol::kCapacity) return std::string();
    return std::string(ascii::Trim(sheet.CellText(row, AccountCol::OAuth2Provider)));
}

bool CAccountTable::SetOAuth2Provider(int row, const std::string& provider, EPasswordStore store) {
    if (row < 1 || row > AccountCol::kCapacity || provider.empty()) return false;
    if (store != EPasswordStore::Keyring && store != EPasswordStore::File) return false;
    sheet.SetCellText(row, AccountCol::OAuth2Provider, provider);
    sheet.SetCellText(row, AccountCol::PasswordStore, PasswordStoreText(store));
    sheet.SetCellText(row, AccountCol::PasswordCommand, "");
    sheet.SetCellText(row, AccountCol::OAuth2Command, "");
    passwords[row].clear();
    ShowCommandMarker(row);
    accountsChanged = true;
    return true;
}

bool CAccountTable::EditOAuth2ProviderCell(std::string& text) {
    const int row = currentRow;
    if (currentCol != AccountCol::OAuth2Provider || row < 1 || row > AccountCol::kCapacity) return false;
    text = std::string(ascii::Trim(text));
    if (!text.empty()) {
        // The sign-in's tokens go where the account kept its secrets; a
        // command account's to the keyring.
        const EPasswordStore store =
            StoreOf(row) == EPasswordStore::File ? EPasswordStore::File : EPasswordStore::Keyring;
        SetOAuth2Provider(row, text, store);
    } else if (!OAuth2ProviderOf(row).empty()) {
        // No provider left: the account needs a password typed again.
        sheet.SetCellText(row, AccountCol::Password, "");
        accountsChanged = true;
    }
    return true;
}

std::shared_ptr<CSecretStore> CAccountTable::TokenStoreOf(int row) const {
    if (StoreOf(row) == EPasswordStore::File)
        return std::make_shared<CTokenFileStore>(ResolvePath(CTokenFileStore::kFileName));
    return secretStore_;
}

SSecretKey CAccountTable::TokenKeyOf(int row) const {
    SSecretKey key = SecretKeyOf(row);
    key.provider = ascii::Lower(OAuth2ProviderOf(row));
    return key;
}

void CAccountTable::ShowCommandMarker(int row) {
    const std::string provider = OAuth2ProviderOf(row);
    const std::string marker =
        !provider.empty()                                 ? "(oauth2: " + provider + ")"
        : StoreOf(row) == EPasswordStore::OAuth2Command ? "(token command)"
                                                          : "(command)";
    if (sheet.CellText(row, AccountCol::Password) != marker)
        sheet.SetCellText(row, AccountCol::Password, marker);
}

bool CAccountTable::EditPasswordStoreCell(std::string& text, bool& cancel) {
    const int row = currentRow;
    if (row < 1 || (currentCol != AccountCol::PasswordStore && currentCol != AccountCol::PasswordCommand &&
                    currentCol != AccountCol::OAuth2Command))
        return false;
    auto refuse = [&](const std::string& why) {
        ctx_.ui.MessageBox(why, EButtons::Ok, EIcon::Error);
        cancel = true;
        return true;
    };
    if (row > AccountCol::kCapacity)
        return text.empty() ? true : refuse("Error - only the first 20 account rows can hold a password");
    const bool wasCommand = StoreOf(row) == EPasswordStore::Command ||
                            StoreOf(row) == EPasswordStore::OAuth2Command;
    if (currentCol != AccountCol::PasswordStore) {
        const EPasswordStore kind = currentCol == AccountCol::PasswordCommand
                                        ? EPasswordStore::Command
                                        : EPasswordStore::OAuth2Command;
        if (!text.empty()) {
            SetPasswordCommand(row, kind, text);
        } else if (StoreOf(row) == kind) {
            // No command left: the account needs a password typed again.
            sheet.SetCellText(row, AccountCol::PasswordStore, "");
            sheet.SetCellText(row, AccountCol::Password, "");
        }
        accountsChanged = true;
        return true;
    }
    if (text.empty()) {
        accountsChanged = true;
        return true;
    }
    const std::optional<EPasswordStore> store = ParsePasswordStore(text);
    if (!store) return refuse("Error - the password store must be keyring, file, command or oauth2");
    text = PasswordStoreText(*store);
    if ((*store == EPasswordStore::Keyring || *store == EPasswordStore::File) && !passwords[row].empty() &&
        StoreOf(row) != *store) {
        // The password of this run moves with the choice, or the choice is
        // refused: it never stays behind in a store the account left.
        std::string error;
        if (!StorePassword(row, passwords[row], *store, &error)) return refuse(error);
    }
    sheet.SetCellText(row, AccountCol::PasswordStore, text);
    if (*store == EPasswordStore::Command || *store == EPasswordStore::OAuth2Command) {
        passwords[row].clear();
        ShowCommandMarker(row);
    } else if (wasCommand) {
        sheet.SetCellText(row, AccountCol::Password, "");
    }
    accountsChanged = true;
    return true;
}

int CAccountTable::FilePasswordCount() const {
    int count = 0;
    for (int r = 1; r <= AccountCol::kCapacity; ++r)
        if (StoreOf(r) == EPasswordStore::File && !passwords[r].empty() &&
            !sheet.CellText(r, AccountCol::Password).empty())
            ++count;
    return count;
}

SPasswordMove CAccountTable::MovePasswordsToKeyring(const std::string& path) {
    SPasswordMove result;
    for (int r = 1; r <= AccountCol::kCapacity; ++r) {
        if (StoreOf(r) != EPasswordStore::File || passwords[r].empty() ||
            sheet.CellText(r, AccountCol::Password).empty())
            continue;
        std::string error;
        if (StorePassword(r, passwords[r], EPasswordStore::Keyring, &error)) {
            ++result.moved;
        } else {
            ++result.left;
            if (result.error.empty()) result.error = error;
        }
    }
    // Only now does the file lose them, in one atomic replacement.
    if (result.moved > 0 && !SaveAccounts(path)) {
        result.left += result.moved;
        result.moved = 0;
        result.error = "Error - the account file could not be written; the passwords stay in it";
    }
    return result;
}

bool CAccountTable::EditConnectionCell(std::string& text, bool& cancel) {
    if (currentRow < 1) return false;
    if (currentCol == AccountCol::Security) {
        // Empty lets the port decide, as for an account typed in.
        std::optional<ESecurity> security = ParseSecurity(text);
        if (!text.empty() && !security) {
            ctx_.ui.MessageBox("Error - the security must be TLS, STARTTLS or None (plain text)",
                               EButtons::Ok, EIcon::Error);
            cancel = true;
            return true;
        }
        if (security) text = SecurityText(*security);
        accountsChanged = true;
        return true;
    }
    if (currentCol == AccountCol::Certificate) {
        // Emptying the cell forgets the certificate; anything else must be
        // a fingerprint, or the account would refuse every certificate.
        std::optional<std::string> pin = PinFromText(text);
        if (!text.empty() && !pin) {
            ctx_.ui.MessageBox(
                "Error - a certificate fingerprint is sha256: followed by 64 hex digits",
                EButtons::Ok, EIcon::Error);
            cancel = true;
            return true;
        }
        if (pin) text = *pin;
        accountsChanged = true;
        return true;
    }
    return false;
}

bool CAccountTable::EditImapCell(std::string& text, bool& cancel) {
    if (currentRow < 1) return false;
    auto refuse = [&](const char* why) {
        ctx_.ui.MessageBox(why, EButtons::Ok, EIcon::Error);
        cancel = true;
        return true;
    };
    switch (currentCol) {
    case AccountCol::Protocol: {
        // Empty lets the port decide, as for an account typed in.
        const std::optional<EProtocol> protocol = ParseProtocol(text);
        if (!text.empty() && !protocol) return refuse("Error - the protocol must be POP3 or IMAP");
        if (protocol) text = ProtocolText(*protocol);
        break;
    }
    case AccountCol::JunkAction: {
        const std::optional<EJunkAction> action = ParseJunkAction(text);
        if (!text.empty() && !action)
            return refuse("Error - the junk action must be Move to Junk or Delete");
        if (action) text = JunkActionText(*action);
        break;
    }
    case AccountCol::Folder:
    case AccountCol::JunkFolder:
        // A line break in a folder name would end the command it is sent in.
        for (unsigned char c : text)
            if (c < 0x20 || c == 0x7F) return refuse("Error - a folder name holds no line break or tab");
        break;
    default:
        return false;
    }
    accountsChanged = true;
    return true;
}

std::optional<SConnectionSettings> CAccountTable::ConnectionOf(int row) const {
    if (row < 1 || row > AccountCol::kCapacity) return std::nullopt;
    return ResolveConnection(sheet.CellText(row, AccountCol::Host),
                             sheet.CellText(row, AccountCol::Security),
                             sheet.CellText(row, AccountCol::Certificate), ProtocolOf(row));
}

bool CAccountTable::SetSecurity(int row, ESecurity security) {
    if (row < 1 || row > AccountCol::kCapacity) return false;
    const std::string cell = sheet.CellText(row, AccountCol::Host);
    if (cell.empty()) return false;
    std::string host;
    int port = 0;
    // The protocol is settled first: a port it was read from may go below.
    const EProtocol protocol = ProtocolOf(row);
    sheet.SetCellText(row, AccountCol::Protocol, ProtocolText(protocol));
    if (SplitHostCell(cell, host, port) && ProtocolForPort(port) == protocol &&
        port != DefaultPort(security, protocol))
        sheet.SetCellText(row, AccountCol::Host, JoinHostCell(host, 0));
    sheet.SetCellText(row, AccountCol::Security, SecurityText(security));
    accountsChanged = true;
    return true;
}

bool CAccountTable::SetProtocol(int row, EProtocol protocol) {
    if (row < 1 || row > AccountCol::kCapacity) return false;
    const std::string cell = sheet.CellText(row, AccountCol::Host);
    if (cell.empty()) return false;
    std::string host;
    int port = 0;
    if (SplitHostCell(cell, host, port)) {
        const std::optional<EProtocol> of = ProtocolForPort(port);
        if (of && *of != protocol) sheet.SetCellText(row, AccountCol::Host, JoinHostCell(host, 0));
    }
    sheet.SetCellText(row, AccountCol::Protocol, ProtocolText(protocol));
    if (protocol == EProtocol::Imap) {
        if (sheet.CellText(row, AccountCol::Folder).empty())
            sheet.SetCellText(row, AccountCol::Folder, kDefaultImapFolder);
        if (sheet.CellText(row, AccountCol::JunkAction).empty())
            sheet.SetCellText(row, AccountCol::JunkAction, JunkActionText(EJunkAction::MoveToJunk));
    }
    accountsChanged = true;
    return true;
}

bool CAccountTable::TrustCertificate(int row, const std::string& fingerprint) {
    if (row < 1 || row > AccountCol::kCapacity) return false;
    if (sheet.CellText(row, AccountCol::Host).empty()) return false;
    std::optional<std::string> pin = PinFromText(fingerprint);
    if (!pin) return false;
    sheet.SetCellText(row, AccountCol::Certificate, *pin);
    accountsChanged = true;
    return true;
}

void CAccountTable::ForgetCertificate(int row) {
    if (row < 1 || row > AccountCol::kCapacity) return;
    if (sheet.CellText(row, AccountCol::Certificate).empty()) return;
    sheet.SetCellText(row, AccountCol::Certificate, "");
    accountsChanged = true;
}

std::string CAccountTable::AccountLabel(int row) const {
    std::string label = sheet.CellText(row, AccountCol::Name);
    return label.empty() ? sheet.CellText(row, AccountCol::User) : label;
}

std::vector<SMenuEntry> CAccountTable::OnAccountRightClick(int row, int col) {
    if (col != AccountCol::Check || row < 1 || row > sheet.LastUsedRow()) return {};
    sheet.SetCellText(row, AccountCol::Check, "check");
    currentRow = row;
    ctx_.Changed(EModel::Accounts);

    std::vector<SMenuEntry> menu{{AccountRowCmd::CheckAll, "Check All Accounts"},
                                 {AccountRowCmd::CheckSelected, "Check Only Selected Accounts"},
                                 {}};
    const std::string label = AccountLabel(row);
    if (!label.empty()) {
        menu.push_back({AccountRowCmd::CheckThis, "Check " + label});
        menu.push_back({});
        menu.push_back({AccountRowCmd::DirectDelete, "Direct Deletion for - " + label + "...!!!"});
        AddConnectionEntries(row, menu);
    }
    menu.push_back({});
    menu.push_back({AccountRowCmd::Cancel, "Cancel"});
    return menu;
}

void CAccountTable::AddConnectionEntries(int row, std::vector<SMenuEntry>& menu) const {
    if (row > AccountCol::kCapacity || sheet.CellText(row, AccountCol::Host).empty()) return;
    static const struct {
        ESecurity security;
        int id;
        const char* text;
    } kChoices[] = {
        {ESecurity::Tls, AccountRowCmd::UseTls, "Connect with TLS (encrypted)"},
        {ESecurity::StartTls, AccountRowCmd::UseStartTls, "Connect with STARTTLS (encrypted)"},
        {ESecurity::None, AccountRowCmd::UsePlainText, "Connect in Plain Text (not encrypted)"},
    };
    const std::optional<SConnectionSettings> now = ConnectionOf(row);
    menu.push_back({});
    if (!OAuth2ProviderOf(row).empty()) {
        menu.push_back({AccountRowCmd::SignIn, "Sign in with the provider..."});
        menu.push_back({});
    }
    for (const auto& c : kChoices)
        if (!now || now->security != c.security) menu.push_back({c.id, c.text});
    if (!sheet.CellText(row, AccountCol::Certificate).empty())
        menu.push_back({AccountRowCmd::ForgetCertificate, "Forget the Trusted Certificate"});
    menu.push_back({});
    if (ProtocolOf(row) == EProtocol::Imap) {
        menu.push_back({AccountRowCmd::UsePop3, "Speak POP3"});
        if (JunkActionOf(row) == EJunkAction::Delete)
            menu.push_back({AccountRowCmd::JunkMove, "Move Spam to the Junk Folder"});
        else
            menu.push_back({AccountRowCmd::JunkDelete, "Delete Spam (not to the Junk Folder)"});
        menu.push_back({AccountRowCmd::JunkFolder, "Junk folder\u2026"});
    } else {
        menu.push_back({AccountRowCmd::UseImap, "Speak IMAP"});
    }
}

void CAccountTable::OnAccountCommand(int id) {
    switch (id) {
    case AccountRowCmd::CheckAll:   // every row marked first
        allMarkedToggle = false;
        OnAll();
        break;
    case AccountRowCmd::UseTls:
    case AccountRowCmd::UseStartTls:
    case AccountRowCmd::UsePlainText:
        SetSecurity(currentRow, id == AccountRowCmd::UseTls        ? ESecurity::Tls
                                : id == AccountRowCmd::UseStartTls ? ESecurity::StartTls
                                                                   : ESecurity::None);
        ctx_.Changed(EModel::Accounts);
        break;
    case AccountRowCmd::ForgetCertificate:
        ForgetCertificate(currentRow);
        ctx_.Changed(EModel::Accounts);
        break;
    case AccountRowCmd::UseImap:
    case AccountRowCmd::UsePop3:
        SetProtocol(currentRow, id == AccountRowCmd::UseImap ? EProtocol::Imap : EProtocol::Pop3);
        ctx_.Changed(EModel::Accounts);
        break;
    case AccountRowCmd::JunkMove:
    case AccountRowCmd::JunkDelete:
        if (currentRow >= 1 && currentRow <= AccountCol::kCapacity) {
            sheet.SetCellText(currentRow, AccountCol::JunkAction,
                              JunkActionText(id == AccountRowCmd::JunkMove ? EJunkAction::MoveToJunk
                                                                           : EJunkAction::Delete));
            accountsChanged = true;
        }
        ctx_.Changed(EModel::Accounts);
        break;
    default:   // the checks and deletion are the core's; Cancel
        break;
    }
}

std::string CAccountTable::AccountAddress(const std::string& name) const {
    // An empty name would match the first empty row, whose "address" is a
    // lone "@": moving that to the front would tear every address apart.
    if (name.empty()) return std::string();
    for (int r = 1; r <= AccountCol::kCapacity; ++r) {
        if (sheet.CellText(r, AccountCol::Name) != name) continue;
        std::string address = sheet.CellText(r, AccountCol::Email);
        if (address.empty()) {
            const std::string user = sheet.CellText(r, AccountCol::User);
            const std::string host = sheet.CellText(r, AccountCol::Host);
            if (user.empty() && host.empty()) return std::string();
            address = user + "@" + host;
        }
        return ascii::Lower(address);
    }
    return std::string();
}

void CAccountTable::SetCheckState(int row, EAccountCheck state) {
    if (row < 1 || state == EAccountCheck::Other) return;
    const std::string word(AccountCheckWord(state));
    if (sheet.CellText(row, AccountCol::Check) != word) sheet.SetCellText(row, AccountCol::Check, word);
}

std::optional<int> CAccountTable::RowOfId(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    for (int r = 1; r <= AccountCol::kCapacity; ++r)
        if (sheet.CellText(r, AccountCol::Id) == id) return r;
    return std::nullopt;
}

std::string CAccountTable::EnsureAccountId(int row) {
    if (row < 1 || row > AccountCol::kCapacity || !RowHoldsAccount(sheet, row)) return std::string();
    const std::string id = sheet.CellText(row, AccountCol::Id);
    if (!id.empty()) return id;
    SettleAccountIds();
    return sheet.CellText(row, AccountCol::Id);
}

void CAccountTable::SettleAccountIds() {
    const int last = sheet.LastUsedRow();
    std::set<std::string> taken;
    for (int r = 1; r <= last; ++r) taken.insert(sheet.CellText(r, AccountCol::Id));
    std::set<std::string> seen;
    for (int r = 1; r <= last; ++r) {
        const std::string id = sheet.CellText(r, AccountCol::Id);
        if (!RowHoldsAccount(sheet, r)) {
            // An emptied row keeps no id: it would keep the row in the file.
            if (!id.empty()) sheet.SetCellText(r, AccountCol::Id, "");
            continue;
        }
        if (!id.empty() && seen.insert(id).second) continue;
        const std::string fresh = FreshAccountId(taken);
        taken.insert(fresh);
        seen.insert(fresh);
        sheet.SetCellText(r, AccountCol::Id, fresh);
    }
}

std::optional<int> FindAccountRow(const CAccountTable& accounts, std::string_view accountId,
                                  std::string_view forName) {
    if (std::optional<int> row = accounts.RowOfId(accountId)) return row;
    // A row of an older offline file (or of an account file whose ids were
    // never saved) names its account by the For cell: the Name, else the
    // Host, as rows were always found.
    if (forName.empty()) return std::nullopt;
    for (int col : {AccountCol::Name, AccountCol::Host})
        for (int r = 1; r <= AccountCol::kCapacity; ++r)
            if (accounts.sheet.CellText(r, col) == forName) return r;
    return std::nullopt;
}

}  // namespace quillmere::accounts

// CLI commands on the account rows: accounts, account-set, trust.

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "app/app_core.h"
#include "cli/commands.h"
#include "accounts/account_table.h"
#include "accounts/connection_settings.h"
#include "accounts/oauth2_provider.h"
#include "net/certificate_fingerprint.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

// The longest password line taken from standard input: far above any
// password or token, and a bound for a pipe that never ends.
constexpr std::size_t kMaxPasswordLine = 64 * 1024;

// Reads one line from standard input as the password (without its line
// break, "\n" or "\r\n"). On a terminal the line is not echoed. False, with
// `error`, when nothing at all could be read or the line is too long.
bool ReadPasswordLine(std::string& password, std::string& error) {
    password.clear();
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
        std::fputs("Password: ", stderr);
    }
    bool any = false, ended = false;
    char c;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (password.size() >= kMaxPasswordLine) break;
        password += c;
    }
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!ended && password.size() >= kMaxPasswordLine) {
        password.clear();
        error = "the line on standard input is longer than " + std::to_string(kMaxPasswordLine) +
                " bytes, far more than a password";
        return false;
    }
    if (!any) {
        error = "nothing to read on standard input (give the password there, on one line)";
        return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Why a Host cell names no server a connection can be made to, or "". An
// empty one is left to the check to ask for, as it always was.
std::string HostProblem(const std::string& cell) {
    std::string host;
    int port = 0;
    if (cell.empty() || SplitHostCell(cell, host, port)) return std::string();
    if (cell[0] == ':') return "'" + cell + "' names no host";
    if (cell[0] == '[' && cell.find(']') == std::string::npos)
        return "'" + cell + "' has no ']' after its IPv6 address";
    return "'" + cell + "' has no port from 1 to 65535 after its ':'";
}

// The columns of an IMAP account, printed after where the password lives.
constexpr int kImapColumns[] = {AccountCol::Protocol, AccountCol::Folder, AccountCol::JunkAction,
                                AccountCol::JunkFolder};

// The IMAP columns of `row` as the account uses them: an empty cell shows
// what it stands for (the protocol the port chose, INBOX, Move to Junk).
void AddImapCells(const CAccountTable& accounts, int r, std::string& line) {
    const CSheet& sheet = accounts.sheet;
    const bool account = !sheet.CellText(r, AccountCol::Host).empty();
    const bool imap = account && accounts.ProtocolOf(r) == EProtocol::Imap;
    for (int c : kImapColumns) {
        std::string cell = sheet.CellText(r, c);
        if (c == AccountCol::Protocol && account) cell = ProtocolText(accounts.ProtocolOf(r));
        if (c == AccountCol::Folder && imap) cell = accounts.FolderOf(r);
        if (c == AccountCol::JunkAction && imap) cell = JunkActionText(accounts.JunkActionOf(r));
        line += '\t';
        line += CliEscape(cell);
    }
}

// A folder name given on the command line goes into a command to the
// server: no line break or other control byte.
bool UsableFolderName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

int CliAccounts(CAppCore& app, const CliArgs& args) {
    if (!args.empty()) return CliUsage("accounts", "");
    const CSheet& sheet = app.Accounts().sheet;
    // Columns 1 to 10, then where the password lives (never the password).
    constexpr int kShown = AccountCol::Certificate;
    std::string line;
    for (int c = 1; c <= kShown; ++c)
        CliAddCell(line, sheet.ColumnHeading(c));
    CliAddCell(line, "PassWord Store");
    for (int c : kImapColumns) CliAddCell(line, sheet.ColumnHeading(c));
    CliAddCell(line, sheet.ColumnHeading(AccountCol::OAuth2Provider));
    CliPrintLine(line);
    for (int r = 1; r <= sheet.LastUsedRow(); ++r) {
        line.clear();
        for (int c = 1; c <= kShown; ++c) {
            std::string cell = sheet.CellText(r, c);
            // An account typed in and not saved yet has no setting of its
            // own: it connects as its port says, and that is shown.
            if (c == AccountCol::Security && cell.empty())
                if (auto connection = app.Accounts().ConnectionOf(r))
                    cell = SecurityText(connection->security);
            // A file edited by hand may hold a password in this cell in
            // plain text; nothing printed here ever shows a password.
            if (c == AccountCol::Password) cell.assign(cell.size(), '*');
            if (c > 1) line += '\t';
            line += CliEscape(cell);
        }
        std::string store;
        if (r <= CAccountTable::kCapacity && !sheet.CellText(r, AccountCol::Host).empty()) {
            const EPasswordStore where = app.Accounts().StoreOf(r);
            store = PasswordStoreDescription(where);
            if (where == EPasswordStore::Command)
                store += ": " + sheet.CellText(r, AccountCol::PasswordCommand);
            else if (where == EPasswordStore::OAuth2Command)
                store += ": " + sheet.CellText(r, AccountCol::OAuth2Command);
            if (!app.Accounts().OAuth2ProviderOf(r).empty())
                store = std::string("oauth2 sign-in: ") +
                        (where == EPasswordStore::File ? "token file" : "keyring");
        }
        line += '\t';
        line += CliEscape(store);
        AddImapCells(app.Accounts(), r, line);
        line += '\t';
        line += CliEscape(app.Accounts().OAuth2ProviderOf(r));
        CliPrintLine(line);
    }
    return 0;
}

int CliAccountSet(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis =
        "ROW NAME HOST USER EMAIL [PASSWORD | --password-stdin] [--security tls|starttls|none] "
        "[--password-store keyring|file] [--password-command CMD] [--oauth2-token-command CMD] "
        "[--oauth2-provider PROVIDER] [--protocol pop3|imap] [--folder NAME] [--junk move|delete] "
        "[--junk-folder NAME] [--check]";
    CliArgs positional;
    // Marks the row for checking, as a click on its first column does. A
    // row that held no account is marked anyway: an account set up from a
    // script is there to be checked (`account-set 1 ...` then `check`, as
    // a new folder's row 1 always was).
    bool mark = false;
    std::optional<ESecurity> security;
    std::optional<EPasswordStore> store;
    std::optional<std::string> passwordCommand, tokenCommand, provider;
    std::optional<EProtocol> protocol;
    std::optional<EJunkAction> junk;
    std::optional<std::string> folder, junkFolder;
    bool passwordStdin = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--password-stdin") {
            if (passwordStdin) return CliUsage("account-set", kSynopsis);
            passwordStdin = true;
            continue;
        }
        if (arg == "--check") {
            if (mark) return CliUsage("account-set", kSynopsis);
            mark = true;
            continue;
        }
        if (arg != "--security" && arg != "--password-store" && arg != "--password-command" &&
            arg != "--oauth2-token-command" && arg != "--oauth2-provider" && arg != "--protocol" &&
            arg != "--folder" &&
            arg != "--junk" && arg != "--junk-folder") {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= args.size()) return CliUsage("account-set", kSynopsis);
        const std::string& value = args[++i];
        if (arg == "--security") {
            if (security) return CliUsage("account-set", kSynopsis);
            security = ParseSecurity(value);
            if (!security) return CliUsage("account-set", kSynopsis);
        } else if (arg == "--password-store") {
            if (store) return CliUsage("account-set", kSynopsis);
            store = ParsePasswordStore(value);
            if (!store || (*store != EPasswordStore::Keyring && *store != EPasswordStore::File))
                return CliUsage("account-set", kSynopsis);
        } else if (arg == "--protocol") {
            if (protocol) return CliUsage("account-set", kSynopsis);
            protocol = ParseProtocol(value);
            if (!protocol) return CliUsage("account-set", kSynopsis);
        } else if (arg == "--junk") {
            if (junk) return CliUsage("account-set", kSynopsis);
            junk = ParseJunkAction(value);
            if (!junk) return CliUsage("account-set", kSynopsis);
        } else if (arg == "--folder" || arg == "--junk-folder") {
            std::optional<std::string>& into = arg == "--folder" ? folder : junkFolder;
            if (into || !UsableFolderName(value)) return CliUsage("account-set", kSynopsis);
            into = value;
        } else if (arg == "--oauth2-provider") {
            if (provider || value.empty()) return CliUsage("account-set", kSynopsis);
            provider = value;
        } else if (arg == "--password-command") {
            if (passwordCommand || value.empty()) return CliUsage("account-set", kSynopsis);
            passwordCommand = value;
        } else {
            if (tokenCommand || value.empty()) return CliUsage("account-set", kSynopsis);
            tokenCommand = value;
        }
    }
    // One source of the password: the PASSWORD (in the keyring or the
    // file), given as an argument or on standard input, or one command.
    const bool passwordArgument = positional.size() == 6;
    const bool hasPassword = passwordArgument || passwordStdin;
    const int sources = (passwordArgument ? 1 : 0) + (passwordStdin ? 1 : 0) +
                        (passwordCommand ? 1 : 0) + (tokenCommand ? 1 : 0) + (provider ? 1 : 0);
    // A sign-in keeps its tokens in the keyring or, with "file", in the
    // token file.
    if ((positional.size() != 5 && positional.size() != 6) || sources != 1 ||
        (store && !hasPassword && !provider))
        return CliUsage("account-set", kSynopsis);
    const CliArgs& fields = positional;   // ROW NAME HOST USER EMAIL [PASSWORD]
    const long row = CliParseNumber(fields[0], 1, CAccountTable::kCapacity);
    if (row < 0) {
        CliSay("quillmere-cli: ROW must be a number from 1 to %d\n",
               CAccountTable::kCapacity);
        return CliUsage("account-set", kSynopsis);
    }
    // A Host cell no connection can be made from is a mistake in the
    // command line, told now rather than at the first check.
    if (const std::string why = HostProblem(fields[2]); !why.empty()) {
        CliSay("quillmere-cli: HOST %s\n", why.c_str());
        return CliUsage("account-set", kSynopsis);
    }
    std::string password = passwordArgument ? fields[5] : std::string();
    if (passwordStdin) {
        std::string error;
        if (!ReadPasswordLine(password, error)) {
            CliSay("quillmere-cli: --password-stdin: %s\n", error.c_str());
            return 1;
        }
    }
    const EPasswordStore where = store.value_or(EPasswordStore::Keyring);
    if (hasPassword) {
        const std::string refusal = PasswordRefusal(where, password);
        if (!refusal.empty()) {
            CliPrintError(refusal);
            return 1;
        }
    }
    CAccountTable& accounts = app.Accounts();
    if (provider) {
        COAuth2Providers providers;
        std::string error;
        if (!providers.Load(accounts.WorkingFile(COAuth2Providers::kFileName), &error)) {
            CliPrintError(error);
            return 1;
        }
        const SOAuth2Provider* known = providers.Find(*provider);
        if (!known) {
            CliSay("quillmere-cli: there is no OAuth2 provider named '%s' (quillmere-cli "
                   "oauth2-provider lists them; oauth2-provider add makes one)\n",
                   provider->c_str());
            return 1;
        }
        provider = known->name;
    }
    const int r = static_cast<int>(row);
    bool newAccount = true;
    for (int c : {AccountCol::Name, AccountCol::Host, AccountCol::User, AccountCol::Email,
                  AccountCol::Password})
        if (!accounts.sheet.CellText(r, c).empty()) newAccount = false;
    // A certificate trusted for another server is no answer for this one,
    // nor are its folders.
    if (accounts.sheet.CellText(r, AccountCol::Host) != fields[2]) {
        accounts.ForgetCertificate(r);
        for (int c : {AccountCol::Folder, AccountCol::JunkAction, AccountCol::JunkFolder})
            accounts.sheet.SetCellText(r, c, "");
    }
    accounts.sheet.SetCellText(r, AccountCol::Name, fields[1]);
    accounts.sheet.SetCellText(r, AccountCol::Host, fields[2]);
    accounts.sheet.SetCellText(r, AccountCol::User, fields[3]);
    accounts.sheet.SetCellText(r, AccountCol::Email, fields[4]);
    if (hasPassword) {
        // Into the keyring first: when it cannot take the password, the
        // account file stays as it was.
        std::string error;
        if (!accounts.StorePassword(r, password, where, &error)) {
            CliPrintError(error);
            return 1;
        }
    } else if (passwordCommand) {
        accounts.SetPasswordCommand(r, EPasswordStore::Command, *passwordCommand);
    } else if (provider) {
        accounts.SetOAuth2Provider(r, *provider, where);
    } else {
        accounts.SetPasswordCommand(r, EPasswordStore::OAuth2Command, *tokenCommand);
    }
    // Without --security the port decides (the setting is written when the
    // accounts are saved), whatever the row said before.
    accounts.sheet.SetCellText(r, AccountCol::Security, security ? SecurityText(*security) : "");
    // The same for the protocol (993 and 143 mean IMAP).
    accounts.sheet.SetCellText(r, AccountCol::Protocol, protocol ? ProtocolText(*protocol) : "");
    if (folder) accounts.sheet.SetCellText(r, AccountCol::Folder, *folder);
    if (junk) accounts.sheet.SetCellText(r, AccountCol::JunkAction, JunkActionText(*junk));
    if (junkFolder) accounts.sheet.SetCellText(r, AccountCol::JunkFolder, *junkFolder);
    if (mark || newAccount) accounts.sheet.SetCellText(r, AccountCol::Check, "check");
    accounts.UpdateAccountTotal();
    if (!accounts.SaveAccounts(SWorkingFiles::kAccount)) return 1;
    CliPrintLine(accounts.statusLine);
    return 0;
}

int CliTrust(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "ROW FINGERPRINT   (FINGERPRINT: sha256:<64 hex digits>)";
    if (args.size() != 2) return CliUsage("trust", kSynopsis);
    const long row = CliParseNumber(args[0], 1, CAccountTable::kCapacity);
    if (row < 0) {
        CliSay("quillmere-cli: ROW must be a number from 1 to %d\n",
               CAccountTable::kCapacity);
        return CliUsage("trust", kSynopsis);
    }
    const std::optional<std::string> fingerprint = CCertificateFingerprint::Parse(args[1]);
    if (!fingerprint) {
        CliSay("quillmere-cli: FINGERPRINT must be sha256: followed by 64 hex digits, "
               "with or without a colon between each two\n");
        return CliUsage("trust", kSynopsis);
    }
    CAccountTable& accounts = app.Accounts();
    const int r = static_cast<int>(row);
    if (!accounts.TrustCertificate(r, *fingerprint)) {
        CliSay("quillmere-cli: account row %d has no host\n", r);
        return 1;
    }
    if (!accounts.SaveAccounts(SWorkingFiles::kAccount)) return 1;
    const std::string label = accounts.AccountLabel(r);
    CliPrintLine((label.empty() ? "Row " + std::to_string(r) : label) +
                 " - trusted certificate " + *fingerprint);
    const std::optional<SConnectionSettings> connection = accounts.ConnectionOf(r);
    if (connection && !connection->Encrypted())
        CliSay("quillmere-cli: account row %d connects in plain text, where no certificate "
               "is checked; choose --security tls or starttls with account-set\n",
               r);
    return 0;
}

}  // namespace quillmere::cli

// CLI commands on the account rows: accounts, account-set, trust.

#include <cstdio>
#include <optional>
#include <string>

#include "core/app_core.h"
#include "cli/commands.h"
#include "accounts/account_table.h"
#include "pop3/certificate_fingerprint.h"

namespace {

// Messages are written for message boxes ("\r\n" line ends); a terminal
// wants "\n".
void PrintError(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    std::fprintf(stderr, "%s\n", out.c_str());
}

// Appends one TSV cell (escaped) to `line`.
void AddCell(std::string& line, const std::string& cell) {
    if (!line.empty()) line += '\t';
    line += CliEscape(cell);
}

}  // namespace

int CliAccounts(CAppCore& app, const CliArgs& args) {
    if (!args.empty()) return CliUsage("accounts", "");
    const CSheet& sheet = app.accounts.sheet;
    std::string line;
    for (int c = 1; c <= AccountCol::Count; ++c)
        AddCell(line, sheet.ColumnHeading(c));
    CliPrintLine(line);
    for (int r = 1; r <= sheet.LastUsedRow(); ++r) {
        line.clear();
        for (int c = 1; c <= AccountCol::Count; ++c) {
            std::string cell = sheet.CellText(r, c);
            // An account typed in and not saved yet has no setting of its
            // own: it connects as its port says, and that is shown.
            if (c == AccountCol::Security && cell.empty())
                if (auto connection = app.accounts.ConnectionOf(r))
                    cell = SecurityText(connection->security);
            // The sample rows show their placeholder in plain text; nothing
            // printed here ever shows a password.
            if (c == AccountCol::Password) cell.assign(cell.size(), '*');
            if (c > 1) line += '\t';
            line += CliEscape(cell);
        }
        CliPrintLine(line);
    }
    return 0;
}

int CliAccountSet(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis =
        "ROW NAME HOST USER EMAIL PASSWORD [--security tls|starttls|none]";
    CliArgs positional;
    std::optional<ESecurity> security;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--security") {
            positional.push_back(args[i]);
            continue;
        }
        if (security || i + 1 >= args.size()) return CliUsage("account-set", kSynopsis);
        security = ParseSecurity(args[++i]);
        if (!security) return CliUsage("account-set", kSynopsis);
    }
    if (positional.size() != 6) return CliUsage("account-set", kSynopsis);
    const CliArgs& fields = positional;   // ROW NAME HOST USER EMAIL PASSWORD
    const long row = CliParseNumber(fields[0], 1, AccountCol::kCapacity);
    if (row < 0) {
        std::fprintf(stderr, "quillmere-cli: ROW must be a number from 1 to %d\n",
                     AccountCol::kCapacity);
        return CliUsage("account-set", kSynopsis);
    }
    if (!IsPasswordText(fields[5])) {
        PrintError("Error - please use digits and alphabets only");
        return 1;
    }
    CAccountTable& accounts = app.accounts;
    const int r = static_cast<int>(row);
    // A certificate trusted for another server is no answer for this one.
    if (accounts.sheet.CellText(r, AccountCol::Host) != fields[2]) accounts.ForgetCertificate(r);
    accounts.sheet.SetCellText(r, AccountCol::Name, fields[1]);
    accounts.sheet.SetCellText(r, AccountCol::Host, fields[2]);
    accounts.sheet.SetCellText(r, AccountCol::User, fields[3]);
    accounts.sheet.SetCellText(r, AccountCol::Email, fields[4]);
    accounts.SetPassword(r, fields[5]);
    // Without --security the port decides (the setting is written when the
    // accounts are saved), whatever the row said before.
    accounts.sheet.SetCellText(r, AccountCol::Security, security ? SecurityText(*security) : "");
    accounts.UpdateAccountTotal();
    if (!accounts.SaveAccounts(SWorkingFiles::kAccount)) return 1;
    CliPrintLine(accounts.statusLine);
    return 0;
}

int CliTrust(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "ROW FINGERPRINT   (FINGERPRINT: sha256:<64 hex digits>)";
    if (args.size() != 2) return CliUsage("trust", kSynopsis);
    const long row = CliParseNumber(args[0], 1, AccountCol::kCapacity);
    if (row < 0) {
        std::fprintf(stderr, "quillmere-cli: ROW must be a number from 1 to %d\n",
                     AccountCol::kCapacity);
        return CliUsage("trust", kSynopsis);
    }
    const std::optional<std::string> fingerprint = CCertificateFingerprint::Parse(args[1]);
    if (!fingerprint) {
        std::fprintf(stderr,
                     "quillmere-cli: FINGERPRINT must be sha256: followed by 64 hex digits, "
                     "with or without a colon between each two\n");
        return CliUsage("trust", kSynopsis);
    }
    CAccountTable& accounts = app.accounts;
    const int r = static_cast<int>(row);
    if (!accounts.TrustCertificate(r, *fingerprint)) {
        std::fprintf(stderr, "quillmere-cli: account row %d has no host\n", r);
        return 1;
    }
    if (!accounts.SaveAccounts(SWorkingFiles::kAccount)) return 1;
    const std::string label = accounts.AccountLabel(r);
    CliPrintLine((label.empty() ? "Row " + std::to_string(r) : label) +
                 " - trusted certificate " + *fingerprint);
    const std::optional<SConnectionSettings> connection = accounts.ConnectionOf(r);
    if (connection && !connection->Encrypted())
        std::fprintf(stderr,
                     "quillmere-cli: account row %d connects in plain text, where no certificate "
                     "is checked; choose --security tls or starttls with account-set\n",
                     r);
    return 0;
}

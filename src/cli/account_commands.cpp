// CLI commands on the account rows: accounts, account-set.

#include <cstdio>
#include <string>

#include "core/app_core.h"
#include "cli/commands.h"
#include "accounts/account_table.h"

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
    static const char* const kSynopsis = "ROW NAME HOST USER EMAIL PASSWORD";
    if (args.size() != 6) return CliUsage("account-set", kSynopsis);
    const long row = CliParseNumber(args[0], 1, AccountCol::kCapacity);
    if (row < 0) {
        std::fprintf(stderr, "quillmere-cli: ROW must be a number from 1 to %d\n",
                     AccountCol::kCapacity);
        return CliUsage("account-set", kSynopsis);
    }
    if (!IsPasswordText(args[5])) {
        PrintError("Error - please use digits and alphabets only");
        return 1;
    }
    CAccountTable& accounts = app.accounts;
    const int r = static_cast<int>(row);
    accounts.sheet.SetCellText(r, AccountCol::Name, args[1]);
    accounts.sheet.SetCellText(r, AccountCol::Host, args[2]);
    accounts.sheet.SetCellText(r, AccountCol::User, args[3]);
    accounts.sheet.SetCellText(r, AccountCol::Email, args[4]);
    accounts.SetPassword(r, args[5]);
    accounts.UpdateAccountTotal();
    if (!accounts.SaveAccounts(SWorkingFiles::kAccount)) return 1;
    CliPrintLine(accounts.statusLine);
    return 0;
}

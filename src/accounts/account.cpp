/*
 * Converts between one row of the account sheet and an SAccount record. AccountOfRow reads each
 * column through parsers that turn empty or unknown text into a default. WriteAccountRow writes
 * back only the cells whose reading differs from the record, so a cell that already reads the same
 * keeps its bytes. The Check word table is the codec for the Check cell in both directions. The
 * Protocol cell is compared with the record's Host, because an empty Protocol cell is read through
 * the Host's port.
 */
#include "accounts/account.h"

#include "accounts/account_columns.h"
#include "base/ascii.h"
#include "sheet/sheet.h"
#include "base/word_table.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

// The empty word maps to None, so an empty Check cell parses as None; any text not listed parses
// as Other, the fallback ParseAccountCheck passes.
constexpr SWordOf<EAccountCheck> kCheckWords[] = {
    {EAccountCheck::None, ""},           {EAccountCheck::Check, "check"},
    {EAccountCheck::Checking, "checking"}, {EAccountCheck::Checked, "checked"},
    {EAccountCheck::Deleting, "deleting"}, {EAccountCheck::Deleted, "deleted"},
};

// Writes `text` into the cell unless it holds it already.
void PutAccountCell(CSheet& sheet, int row, int col, const std::string& text) {
    if (sheet.CellText(row, col) != text) sheet.SetCellText(row, col, text);
}

}  // namespace

std::string_view AccountCheckWord(EAccountCheck state) { return WordOf(kCheckWords, state); }

EAccountCheck ParseAccountCheck(std::string_view cell) { return ValueOfWord(kCheckWords, cell, EAccountCheck::Other); }

// This is a prefix test, so "check", "checking" and "checked" all pass, and so would "checkup". A
// cell shorter than five bytes is compared whole, so "chec" fails.
bool IsMarkedForCheck(std::string_view cell) { return cell.substr(0, 5) == "check"; }

// The Email cell wins whenever it is non-empty. If only one of User and Host is empty, the result
// still gets its "@", e.g. user "Ann", host "" gives "ann@".
std::string SAccount::Address() const {
    std::string address = email;
    if (address.empty()) {
        if (user.empty() && host.empty()) return std::string();
        address = user + "@" + host;
    }
    return ascii::Lower(address);
}

std::optional<SConnectionSettings> SAccount::Connection() const {
    return ResolveConnection(host, security ? SecurityText(*security) : "", certificate, protocol);
}

// A non-blank Protocol cell decides on its own, giving POP3 when it names nothing. The Host's port
// is consulted only for a blank cell, and a Host that does not split also gives POP3.
EProtocol ProtocolOfCells(std::string_view protocolCell, const std::string& hostCell) {
    if (!ascii::TrimBlanks(protocolCell).empty()) return ParseProtocol(protocolCell).value_or(EProtocol::Pop3);
    std::string host;
    int port = 0;
    if (!SplitHostCell(hostCell, host, port)) return EProtocol::Pop3;
    return ProtocolForPort(port).value_or(EProtocol::Pop3);
}

std::string FolderOfCell(const std::string& cell) { return cell.empty() ? std::string(kDefaultImapFolder) : cell; }

EJunkAction JunkActionOfCell(std::string_view cell) {
    return ParseJunkAction(cell).value_or(EJunkAction::MoveToJunk);
}

SAccount AccountOfRow(const CSheet& sheet, int row) {
    SAccount a;
    // Rows below 1 give a default-constructed record rather than reading the sheet.
    if (row < 1) return a;
    a.id = sheet.CellText(row, AccountCol::Id);
    a.check = ParseAccountCheck(sheet.CellText(row, AccountCol::Check));
    a.name = sheet.CellText(row, AccountCol::Name);
    a.host = sheet.CellText(row, AccountCol::Host);
    a.user = sheet.CellText(row, AccountCol::User);
    a.email = sheet.CellText(row, AccountCol::Email);
    a.passwordShown = sheet.CellText(row, AccountCol::Password);
    a.info = sheet.CellText(row, AccountCol::Info);
    a.remark = sheet.CellText(row, AccountCol::Remark);
    a.security = ParseSecurity(sheet.CellText(row, AccountCol::Security));
    a.certificate = sheet.CellText(row, AccountCol::Certificate);
    a.passwordStore = ParsePasswordStore(sheet.CellText(row, AccountCol::PasswordStore));
    a.passwordCommand = sheet.CellText(row, AccountCol::PasswordCommand);
    a.oauth2Command = sheet.CellText(row, AccountCol::OAuth2Command);
    // This uses a.host, which was read above, so the Host read must come before it.
    a.protocol = ProtocolOfCells(sheet.CellText(row, AccountCol::Protocol), a.host);
    a.folder = FolderOfCell(sheet.CellText(row, AccountCol::Folder));
    a.junkAction = JunkActionOfCell(sheet.CellText(row, AccountCol::JunkAction));
    a.junkFolder = sheet.CellText(row, AccountCol::JunkFolder);
    a.oauth2Provider = sheet.CellText(row, AccountCol::OAuth2Provider);
    return a;
}

void WriteAccountRow(CSheet& sheet, int row, const SAccount& a) {
    // Rows outside 1..kMaxRows are ignored, so nothing is written.
    if (row < 1 || row > CSheet::kMaxRows) return;
    // Other is never written back, so an unknown word in the cell stays as it is. A known state is
    // rewritten only when the cell parses to a different one.
    if (a.check != EAccountCheck::Other &&
        ParseAccountCheck(sheet.CellText(row, AccountCol::Check)) != a.check)
        sheet.SetCellText(row, AccountCol::Check, std::string(AccountCheckWord(a.check)));
    PutAccountCell(sheet, row, AccountCol::Name, a.name);
    PutAccountCell(sheet, row, AccountCol::Host, a.host);
    PutAccountCell(sheet, row, AccountCol::User, a.user);
    PutAccountCell(sheet, row, AccountCol::Email, a.email);
    PutAccountCell(sheet, row, AccountCol::Password, a.passwordShown);
    PutAccountCell(sheet, row, AccountCol::Info, a.info);
    PutAccountCell(sheet, row, AccountCol::Remark, a.remark);
    // An unreadable cell reads as no setting: it stays as it is unless the
    // record names one.
    if (ParseSecurity(sheet.CellText(row, AccountCol::Security)) != a.security)
        sheet.SetCellText(row, AccountCol::Security, a.security ? SecurityText(*a.security) : "");
    PutAccountCell(sheet, row, AccountCol::Certificate, a.certificate);
    // As with Security, an unparseable store cell stays unless the record names a store.
    if (ParsePasswordStore(sheet.CellText(row, AccountCol::PasswordStore)) != a.passwordStore)
        sheet.SetCellText(row, AccountCol::PasswordStore,
                          a.passwordStore ? PasswordStoreText(*a.passwordStore) : "");
    PutAccountCell(sheet, row, AccountCol::PasswordCommand, a.passwordCommand);
    PutAccountCell(sheet, row, AccountCol::OAuth2Command, a.oauth2Command);
    PutAccountCell(sheet, row, AccountCol::Id, a.id);
    // After the Host: an empty Protocol cell reads its port.
    if (ProtocolOfCells(sheet.CellText(row, AccountCol::Protocol), a.host) != a.protocol)
        sheet.SetCellText(row, AccountCol::Protocol, ProtocolText(a.protocol));
    // Both sides go through FolderOfCell. An empty cell and a record holding the default folder
    // read the same, so the cell stays empty.
    if (FolderOfCell(sheet.CellText(row, AccountCol::Folder)) != FolderOfCell(a.folder))
        sheet.SetCellText(row, AccountCol::Folder, a.folder);
    // An empty cell reads MoveToJunk, so a record holding MoveToJunk leaves it empty.
    if (JunkActionOfCell(sheet.CellText(row, AccountCol::JunkAction)) != a.junkAction)
        sheet.SetCellText(row, AccountCol::JunkAction, JunkActionText(a.junkAction));
    PutAccountCell(sheet, row, AccountCol::JunkFolder, a.junkFolder);
    PutAccountCell(sheet, row, AccountCol::OAuth2Provider, a.oauth2Provider);
}

}  // namespace quillmere::accounts

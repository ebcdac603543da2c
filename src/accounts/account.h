#pragma once
// The account record: one row of the account table as typed fields, and its
// stable id.
//
// The table's sheet stays the store (it is the account file's codec and
// the grid's model); an operation reads a row as an SAccount, and writes
// one back, rather than reading cells one by one. Writing back changes only
// the cells whose value differs from the record, so a cell the record reads
// the same way (a Security cell in another spelling, a Check cell holding
// an unknown word) keeps its bytes.

#include <optional>
#include <string>
#include <string_view>

#include "accounts/connection_settings.h"
#include "accounts/password_store.h"
#include "accounts/layer.h"

namespace quillmere::sheet {
class CSheet;
}  // namespace quillmere::sheet

namespace quillmere::accounts {

// What the Check cell says of the account. The cell words are the codec:
//   None ""   Check "check"   Checking "checking"   Checked "checked"
//   Deleting "deleting"   Deleted "deleted"
// Other is any other text, which the record leaves as the cell holds it.
enum class EAccountCheck { None, Check, Checking, Checked, Deleting, Deleted, Other };

// The cell word of `state` ("" for None and Other).
std::string_view AccountCheckWord(EAccountCheck state);
// The state a Check cell holds; exact words only.
EAccountCheck ParseAccountCheck(std::string_view cell);
// Whether the account is marked for checking: the cell begins with "check",
// as every reader of the cell has tested it ("check", "checking",
// "checked").
bool IsMarkedForCheck(std::string_view cell);

struct SAccount {
    // Unique in its account file and never changed by a rename: what
    // offline rows and journals name the account by. "" for a row that has
    // none yet (see CAccountTable::EnsureAccountId).
    std::string id;
    EAccountCheck check = EAccountCheck::None;
    std::string name;
    std::string host;   // "host" or "host:port"
    std::string user;
    std::string email;
    // What the PassWord cell shows (asterisks, or a command marker); never
    // the password, which the table keeps apart.
    std::string passwordShown;
    // The Info cell: a progress or failure text while the program runs (in
    // the file, the scrambled password; see CAccountTable::SaveAccounts).
    std::string info;
    std::string remark;
    // Nothing when the cell is empty or holds no setting.
    std::optional<ESecurity> security;
    // The trusted certificate's fingerprint, or "".
    std::string certificate;
    // Nothing when the cell is empty or names no store.
    std::optional<EPasswordStore> passwordStore;
    std::string passwordCommand;
    std::string oauth2Command;
    // The protocol: the Protocol cell, or for an empty one (an account typed
    // in and not saved yet) the port of the Host cell (993 and 143 speak
    // IMAP); POP3 otherwise, and for a text that names no protocol.
    EProtocol protocol = EProtocol::Pop3;
    // The IMAP folder checked: the Folder cell, else kDefaultImapFolder.
    std::string folder = kDefaultImapFolder;
    // What cleaning an IMAP account does: the Junk Action cell, "Move to
    // Junk" when it is empty or names no action (the one that loses nothing).
    EJunkAction junkAction = EJunkAction::MoveToJunk;
    // The folder spam is moved to; "" lets the server's \Junk folder decide.
    std::string junkFolder;
    // The OAuth2 provider it signs in with (oauth2_provider.h), or "": a
    // password or a command then.
    std::string oauth2Provider;

    // The Name cell, or the User cell when the name is empty: what the
    // message rows' For cell names the account by.
    std::string Label() const { return name.empty() ? user : name; }
    // Its address, lower case: the Email Address, else User "@" Host; ""
    // when all three are empty.
    std::string Address() const;
    // How it connects (connection_settings.h), from the Host, Security and
    // Certificate fields and the protocol; nothing when the Host is
    // unusable. A Security field that names no setting lets the port
    // decide, which never gives plain text.
    std::optional<SConnectionSettings> Connection() const;
    friend bool operator==(const SAccount&, const SAccount&) = default;
};

// The record of row `row` of an account sheet (an empty record outside the
// rows), and the writing back of one (see the top of this file). The four
// IMAP fields are read as the account uses them (an empty Folder cell reads
// INBOX); one is written only when the cells read otherwise, so an empty
// cell that stands for the default stays empty.
SAccount AccountOfRow(const CSheet& sheet, int row);
// How the IMAP cells read: the protocol of a Protocol cell with the Host
// cell beside it, the folder of a Folder cell, the action of a Junk Action
// cell (see SAccount).
EProtocol ProtocolOfCells(std::string_view protocolCell, const std::string& hostCell);
std::string FolderOfCell(const std::string& cell);
EJunkAction JunkActionOfCell(std::string_view cell);
void WriteAccountRow(CSheet& sheet, int row, const SAccount& account);

}  // namespace quillmere::accounts

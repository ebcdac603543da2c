#pragma once
// The account dialog's form: one account as a person fills it in (the
// protocol, the server and its port, the security, the user, the password
// and where it is kept, the folder, the junk action and junk folder), read
// from an account row and written back to one. The table's cells stay the
// store; the form only spares the user from knowing their words and the
// "host:port" form.
//
// The usual ports follow the protocol and the security while the port is
// still the usual one: TLS on 993 (IMAP) or 995 (POP3), STARTTLS and plain
// text on 143 or 110. A port typed in chooses in turn: a standard port names
// its protocol, and its security (STARTTLS on a plain port, unless plain
// text was chosen; TLS on the other).

#include <string>
#include <vector>

#include "accounts/connection_settings.h"
#include "accounts/password_store.h"
#include "app/layer.h"

namespace quillmere::accounts {
class CAccountTable;
}  // namespace quillmere::accounts

namespace quillmere::app {

class CAppCore;

struct SAccountForm {
    std::string name;
    std::string email;
    EProtocol protocol = EProtocol::Imap;
    std::string host;   // without a port
    int port = kImapsPort;
    ESecurity security = ESecurity::Tls;
    std::string user;
    // The password typed in the dialog; "" keeps the password the account
    // has (the dialog says so for an account that has one).
    std::string password;
    EPasswordStore store = EPasswordStore::Keyring;
    // The PassWord Command (store Command) or OAuth2 Token Command (store
    // OAuth2Command).
    std::string command;
    std::string folder = kDefaultImapFolder;
    EJunkAction junkAction = EJunkAction::MoveToJunk;
    std::string junkFolder;    // "": the folder the server marks \Junk
    std::string certificate;   // the fingerprint trusted for the account, or ""
};

// A new account's form: IMAP over TLS on 993, moving spam to Junk, the
// password in the keyring (in the file where the program runs without one).
SAccountForm NewAccountForm(const CAccountTable& accounts);
// The form of account row `row` (1 to 20) as its cells say; the password
// field is empty.
SAccountForm AccountFormOfRow(const CAccountTable& accounts, int row);
// Whether row `row` has a password or a command to log in with now (the
// form may then leave its password empty).
bool RowHasPassword(const CAccountTable& accounts, int row);

// The form after the user chose `protocol`, `security` or typed `port`
// (see the top of this file).
void ChooseProtocol(SAccountForm& form, EProtocol protocol);
void ChooseSecurity(SAccountForm& form, ESecurity security);
void ChoosePort(SAccountForm& form, int port);

// What keeps the form from being an account, in a sentence for the user;
// "" when nothing does. `hasPassword`: the row keeps a password the form
// may leave as it is.
std::string AccountFormProblem(const SAccountForm& form, bool hasPassword);

// Writes the form over row `row` (1 to 20): every cell it names, the port
// only where it is not the usual one, the password into its store (a
// keyring asked on a worker thread while the window lives). A server that
// changed forgets the certificate trusted for the old one. False with the
// reason in `error`, the row left as it was, when the form is not complete
// or the store refuses the password.
bool ApplyAccountForm(CAccountTable& accounts, int row, const SAccountForm& form, std::string& error);

// What Test connection found.
struct SAccountTest {
    bool ok = false;          // logged in, and the folder is there
    bool loggedIn = false;
    std::string text;         // the outcome in a sentence (the failure's own words when not ok)
    // IMAP: the server's folders (decoded) and the one it marks \Junk.
    std::vector<std::string> folders;
    std::string serverJunk;
    // POP3: the messages in the mailbox (-1 when not counted).
    long messages = -1;
    // The certificate the user chose to trust while logging in ("" none):
    // the form takes it.
    std::string certificate;
};

// Test connection: logs in to the account the form describes and lists its
// folder: for IMAP the server's folders (the form's folder must be among
// them), for POP3 the mailbox's count. Nothing on the server changes. The
// form is put in row `row` (1 to 20) for the time of the test, its password
// used as typed and kept in no store; the row is as it was afterwards, its
// Info cell having shown the log-in meanwhile. The one place where the
// dialog's test reaches the mail servers.
SAccountTest TestAccountConnection(CAppCore& app, int row, const SAccountForm& form);

}  // namespace quillmere::app

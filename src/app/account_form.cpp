#include "app/account_form.h"

#include <array>

#include "accounts/account_table.h"
#include "accounts/oauth2_provider.h"
#include "base/ascii.h"
#include "app/app_core.h"
#include "operations/account_folders.h"
#include "mailbox/imap_mailbox.h"
#include "operations/mail_commands.h"
#include "mailbox/pop_mailbox.h"
#include "operations/row_port.h"
#include "presenters/window_words.h"
#include "app/layer.h"

namespace quillmere::app {

namespace {

// Every cell of an account row, to put back exactly what a failed write or
// a test changed.
struct SRowCells {
    std::array<std::string, AccountCol::LastUsed + 1> cells;   // [1..LastUsed]
    std::string password;
    bool accountsChanged = false;
    bool unsavedEdits = false;
    std::string statusLine;
};

SRowCells TakeRow(const CAccountTable& accounts, int row) {
    SRowCells kept;
    for (int c = 1; c <= AccountCol::LastUsed; ++c) kept.cells[c] = accounts.sheet.CellText(row, c);
    kept.password = accounts.passwords[static_cast<std::size_t>(row)];
    kept.accountsChanged = accounts.accountsChanged;
    kept.unsavedEdits = accounts.unsavedEdits;
    kept.statusLine = accounts.statusLine;
    return kept;
}

void PutRowBack(CAccountTable& accounts, int row, const SRowCells& kept) {
    for (int c = 1; c <= AccountCol::LastUsed; ++c)
        if (accounts.sheet.CellText(row, c) != kept.cells[c]) accounts.sheet.SetCellText(row, c, kept.cells[c]);
    accounts.passwords[static_cast<std::size_t>(row)] = kept.password;
    accounts.accountsChanged = kept.accountsChanged;
    accounts.unsavedEdits = kept.unsavedEdits;
    accounts.statusLine = kept.statusLine;
}

void Put(CAccountTable& accounts, int row, int col, const std::string& text) {
    if (accounts.sheet.CellText(row, col) != text) accounts.sheet.SetCellText(row, col, text);
}

bool HoldsControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string HostCellOf(const SAccountForm& form) {
    return JoinHostCell(form.host, form.port == DefaultPort(form.security, form.protocol) ? 0 : form.port);
}

bool IsCommandStore(EPasswordStore store) {
    return store == EPasswordStore::Command || store == EPasswordStore::OAuth2Command;
}

// The cells of the form but the password: what a test and a write share.
void WriteCells(CAccountTable& accounts, int row, const SAccountForm& form) {
    const std::string oldHost = accounts.sheet.CellText(row, AccountCol::Host);
    std::string oldName;
    int oldPort = 0;
    const bool hadHost = SplitHostCell(oldHost, oldName, oldPort);
    Put(accounts, row, AccountCol::Name, form.name);
    Put(accounts, row, AccountCol::Host, HostCellOf(form));
    Put(accounts, row, AccountCol::User, form.user);
    Put(accounts, row, AccountCol::Email, form.email);
    Put(accounts, row, AccountCol::Protocol, ProtocolText(form.protocol));
    Put(accounts, row, AccountCol::Security, SecurityText(form.security));
    // A certificate trusted for one server says nothing of another.
    const bool sameServer = hadHost && ascii::Lower(oldName) == ascii::Lower(form.host);
    Put(accounts, row, AccountCol::Certificate,
        sameServer || form.certificate != accounts.sheet.CellText(row, AccountCol::Certificate)
            ? form.certificate
            : std::string());
    if (form.protocol == EProtocol::Imap) {
        Put(accounts, row, AccountCol::Folder, form.folder.empty() ? std::string(kDefaultImapFolder) : form.folder);
        Put(accounts, row, AccountCol::JunkAction, JunkActionText(form.junkAction));
        Put(accounts, row, AccountCol::JunkFolder, form.junkFolder);
    }
    // Signing in with a provider keeps no password: the table's own words
    // for it (the marker in the PassWord cell, the store).
    if (!form.provider.empty()) accounts.SetOAuth2Provider(row, form.provider, form.store);
    else Put(accounts, row, AccountCol::OAuth2Provider, "");
}

}  // namespace

SAccountForm NewAccountForm(const CAccountTable& accounts) {
    SAccountForm form;
    form.store = accounts.DefaultStore();
    return form;
}

SAccountForm AccountFormOfRow(const CAccountTable& accounts, int row) {
    SAccountForm form = NewAccountForm(accounts);
    if (row < 1 || row > AccountCol::kCapacity) return form;
    const CSheet& sheet = accounts.sheet;
    form.name = sheet.CellText(row, AccountCol::Name);
    form.user = sheet.CellText(row, AccountCol::User);
    form.email = sheet.CellText(row, AccountCol::Email);
    form.protocol = accounts.ProtocolOf(row);
    if (const std::optional<SConnectionSettings> c = accounts.ConnectionOf(row)) {
        form.host = c->host;
        form.port = c->port;
        form.security = c->security;
    } else {
        // An unusable Host cell is shown as it stands, to be put right.
        form.host = sheet.CellText(row, AccountCol::Host);
        form.security = ParseSecurity(sheet.CellText(row, AccountCol::Security)).value_or(ESecurity::Tls);
        form.port = DefaultPort(form.security, form.protocol);
    }
    form.certificate = sheet.CellText(row, AccountCol::Certificate);
    form.store = accounts.StoreOf(row);
    form.provider = accounts.OAuth2ProviderOf(row);
    if (form.store == EPasswordStore::Command) form.command = sheet.CellText(row, AccountCol::PasswordCommand);
    if (form.store == EPasswordStore::OAuth2Command) form.command = sheet.CellText(row, AccountCol::OAuth2Command);
    form.folder = accounts.FolderOf(row);
    form.junkAction = accounts.JunkActionOf(row);
    form.junkFolder = accounts.JunkFolderOf(row);
    return form;
}

bool RowHasPassword(const CAccountTable& accounts, int row) {
    if (row < 1 || row > AccountCol::kCapacity) return false;
    if (IsCommandStore(accounts.StoreOf(row))) return true;
    // The PassWord cell of an account that signs in holds a marker, no
    // password.
    if (!accounts.OAuth2ProviderOf(row).empty()) return false;
    // The keyring keeps a password the table has not read yet; the cell
    // shows asterisks for it as for one typed in this run.
    return !accounts.sheet.CellText(row, AccountCol::Password).empty();
}

void ChooseProtocol(SAccountForm& form, EProtocol protocol) {
    if (protocol == form.protocol) return;
    if (form.port == 0 || form.port == DefaultPort(form.security, form.protocol))
        form.port = DefaultPort(form.security, protocol);
    form.protocol = protocol;
}

void ChooseSecurity(SAccountForm& form, ESecurity security) {
    if (security == form.security) return;
    if (form.port == 0 || form.port == DefaultPort(form.security, form.protocol))
        form.port = DefaultPort(security, form.protocol);
    form.security = security;
}

void ChoosePort(SAccountForm& form, int port) {
    form.port = port;
    const std::optional<EProtocol> of = ProtocolForPort(port);
    if (!of) return;
    form.protocol = *of;
    const ESecurity usual = SecurityForPort(port, *of);
    // Plain text stays chosen on a plain port; anything else follows it.
    if (!(usual == ESecurity::StartTls && form.security == ESecurity::None)) form.security = usual;
}

std::string AccountFormProblem(const SAccountForm& form, bool hasPassword) {
    std::string host;
    int port = 0;
    if (form.host.empty()) return "Please enter the server (its host name, such as imap.example.org).";
    if (form.port < 1 || form.port > 65535) return "The port must be a number from 1 to 65535.";
    // A colon belongs only to an IPv6 address; a name with one carries a
    // port, which has a field of its own.
    const bool address6 = form.host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    if (form.host.find(':') != std::string::npos && !address6)
        return "The server must be a host name or an address, without blanks or a port.";
    if (HoldsControl(form.host) || form.host.find(' ') != std::string::npos ||
        !SplitHostCell(JoinHostCell(form.host, form.port), host, port) || host != form.host)
        return "The server must be a host name or an address, without blanks or a port.";
    if (form.user.empty()) return "Please enter the user name the server knows you by.";
    if (form.email.empty()) return "Please enter the email address of the account.";
    for (const std::string* text : {&form.name, &form.user, &form.email, &form.folder, &form.junkFolder})
        if (HoldsControl(*text)) return "A field holds a line break or a tab, which no server could be sent.";
    if (!form.provider.empty()) {
        // The sign-in stands for the password.
        if (form.store != EPasswordStore::Keyring && form.store != EPasswordStore::File)
            return "A sign-in is kept in the desktop keyring or in the working folder's token file: choose "
                   "one of those to keep it in.";
        return std::string();
    }
    if (IsCommandStore(form.store)) {
        if (form.command.empty())
            return form.store == EPasswordStore::Command ? "Please enter the command that prints the password."
                                                         : "Please enter the command that prints the OAuth2 token.";
        return std::string();
    }
    if (form.password.empty() && !hasPassword) return "Please enter the password.";
    if (!form.password.empty()) {
        std::string refused = PasswordRefusal(form.store, form.password);
        if (!refused.empty()) return refused;
    }
    return std::string();
}

bool ApplyAccountForm(CAccountTable& accounts, int row, const SAccountForm& form, std::string& error) {
    if (row < 1 || row > AccountCol::kCapacity) {
        error = "Error - only the first 20 account rows can hold an account";
        return false;
    }
    const EPasswordStore before = accounts.StoreOf(row);
    error = AccountFormProblem(form, RowHasPassword(accounts, row) && !IsCommandStore(before));
    if (error.empty() && form.provider.empty() && form.password.empty() && !IsCommandStore(form.store) &&
        form.store != before) {
        // The password must move with the store; the table knows it only
        // when it was typed in this run.
        if (accounts.passwords[static_cast<std::size_t>(row)].empty())
            error = "Please type the password again, so that it can be kept in the new place.";
    }
    if (!error.empty()) return false;

    const SRowCells kept = TakeRow(accounts, row);
    // A new account is marked for checking, as account-set marks one: the
    // next Check! checks it.
    const bool fresh = kept.cells[AccountCol::Host].empty() && kept.cells[AccountCol::User].empty() &&
                       kept.cells[AccountCol::Name].empty() && kept.cells[AccountCol::Email].empty();
    WriteCells(accounts, row, form);
    if (fresh) Put(accounts, row, AccountCol::Check, "check");
    bool stored = true;
    if (!form.provider.empty()) {
        // WriteCells named the provider; the sign-in's tokens are kept
        // apart, under the user at the provider.
    } else if (IsCommandStore(form.store)) {
        stored = accounts.SetPasswordCommand(row, form.store, form.command);
        if (!stored) error = "Error - the command could not be set";
    } else {
        // The password typed now, else the one of this run when the store
        // changed; an unchanged store keeps what it holds.
        const std::string& known = accounts.passwords[static_cast<std::size_t>(row)];
        const std::string password = !form.password.empty() ? form.password
                                     : form.store != before ? known
                                                             : std::string();
        if (!password.empty()) {
            stored = accounts.StorePassword(row, password, form.store, &error);
        } else if (accounts.sheet.CellText(row, AccountCol::PasswordStore).empty()) {
            Put(accounts, row, AccountCol::PasswordStore, PasswordStoreText(form.store));
        }
    }
    if (!stored) {
        PutRowBack(accounts, row, kept);
        return false;
    }
    accounts.accountsChanged = true;
    accounts.unsavedEdits = true;
    accounts.EnsureAccountId(row);
    accounts.UpdateAccountTotal();
    return true;
}

SAccountTest TestAccountConnection(CAppCore& app, int row, const SAccountForm& form) {
    SAccountTest test;
    CAccountTable& accounts = app.Accounts();
    if (row < 1 || row > AccountCol::kCapacity) {
        test.text = "Error - only the first 20 account rows can hold an account";
        return test;
    }
    const std::string problem = AccountFormProblem(form, RowHasPassword(accounts, row));
    if (!problem.empty()) {
        test.text = problem;
        return test;
    }
    CMailCommands& mail = app.Mail();
    if (mail.RefuseIfBusy()) {
        test.text = CWindowWords::kBusyText;
        return test;
    }
    const SRowCells kept = TakeRow(accounts, row);
    // The form in the row for the time of the test: the log-in reads the
    // row. A typed password is this run's password, which every store uses
    // before it asks its keyring or file, and goes into no store.
    WriteCells(accounts, row, form);
    Put(accounts, row, AccountCol::PasswordStore, PasswordStoreText(form.store));
    if (IsCommandStore(form.store)) {
        Put(accounts, row, AccountCol::PasswordCommand, form.store == EPasswordStore::Command ? form.command : "");
        Put(accounts, row, AccountCol::OAuth2Command, form.store == EPasswordStore::OAuth2Command ? form.command : "");
        Put(accounts, row, AccountCol::Password, "(command)");
    } else if (!form.password.empty()) {
        accounts.passwords[static_cast<std::size_t>(row)] = form.password;
        Put(accounts, row, AccountCol::Password, std::string(form.password.size(), '*'));
    }
    Put(accounts, row, AccountCol::Info, "");
    app.Context().Changed(EModel::Accounts);

    const std::string pinnedBefore = accounts.sheet.CellText(row, AccountCol::Certificate);
    {
        CMailWork::CBusyScope busy(mail);
        if (form.protocol == EProtocol::Imap) {
            const SImapFolderChoice listed = ListAccountFolders(mail, row);
            test.loggedIn = listed.ok;
            if (listed.ok) {
                for (const SImapFolder& f : listed.folders) test.folders.push_back(f.display);
                test.serverJunk = listed.junk;
                const std::string wanted = form.folder.empty() ? std::string(kDefaultImapFolder) : form.folder;
                bool found = false;
                for (const SImapFolder& f : listed.folders)
                    // INBOX is one name in any case (RFC 9051, section 5.1).
                    found = found || f.display == wanted || f.name == wanted ||
                            (ascii::Lower(wanted) == "inbox" && ascii::Lower(f.name) == "inbox");
                test.ok = found;
                test.text = "Logged in to " + form.host + " as " + form.user + ": " +
                            std::to_string(listed.folders.size()) +
                            (listed.folders.size() == 1 ? " folder" : " folders") +
                            (found ? ", " + wanted + " among them."
                                   : ", but no folder " + wanted + ". Choose the folder to check from the list.");
            } else {
                test.text = listed.why.empty() ? accounts.sheet.CellText(row, AccountCol::Info) : listed.why;
            }
        } else {
            CRowPort port(mail, row);
            CPopMailbox box(port.Setup());
            const bool opened = box.Open(accounts.AccountAt(row));
            mail.KeepMasks(box.Masks());
            if (opened) {
                test.loggedIn = true;
                const SMailboxCount count = box.CountOnly();
                box.LogOut();
                if (count.counted) {
                    test.ok = true;
                    test.messages = count.count;
                    test.text = "Logged in to " + form.host + " as " + form.user + ": " +
                                std::to_string(count.count) +
                                (count.count == 1 ? " message" : " messages") + " in the mailbox.";
                } else {
                    test.text = "Logged in to " + form.host + " as " + form.user +
                                ", but the server would not say how many messages the mailbox holds" +
                                (count.fault.empty() ? "." : " (" + count.fault + ").");
                }
            } else {
                test.text = accounts.sheet.CellText(row, AccountCol::Info);
            }
        }
    }
    if (test.text.empty()) test.text = accounts.statusLine;
    // A refusal may repeat what was sent; the program's own sentence of a
    // log-in that went through names the host and the user alone.
    if (!test.loggedIn) test.text = mail.HideSecrets(test.text);
    const std::string pinned = accounts.sheet.CellText(row, AccountCol::Certificate);
    if (pinned != pinnedBefore) test.certificate = pinned;
    else test.certificate = form.certificate;

    PutRowBack(accounts, row, kept);
    // A certificate trusted during the test saved the account file with
    // the form in it: the file follows the table again.
    if (pinned != pinnedBefore) {
        accounts.unsavedEdits = true;
        app.SaveAccountEdits();
        accounts.unsavedEdits = kept.unsavedEdits;
    }
    app.Context().Changed(EModel::Accounts);
    return test;
}

std::vector<SProviderChoice> AccountFormProviders(const CAccountTable& accounts) {
    std::vector<SProviderChoice> out;
    COAuth2Providers providers;
    // An unreadable providers file still leaves the built-in ones.
    providers.Load(accounts.WorkingFile(COAuth2Providers::kFileName), nullptr);
    for (const SOAuth2Provider& p : providers.All()) out.push_back({p.name, p.Shown()});
    return out;
}

SSignInResult SignInWithForm(CAppCore& app, int row, const SAccountForm& form, ISignInEvents& events) {
    SSignInResult result;
    result.row = row;
    CAccountTable& accounts = app.Accounts();
    if (row < 1 || row > AccountCol::kCapacity) {
        result.words = "only the first 20 account rows can hold an account";
        return result;
    }
    if (form.provider.empty()) {
        result.words = "choose the provider to sign in with first";
        return result;
    }
    if (const std::string problem = AccountFormProblem(form, false); !problem.empty()) {
        result.words = problem;
        return result;
    }
    CMailCommands& mail = app.Mail();
    if (mail.RefuseIfBusy()) {
        result.words = CWindowWords::kBusyText;
        return result;
    }
    // The form in the row for the time of the sign-in, which reads the
    // provider, the user and the store from it.
    const SRowCells kept = TakeRow(accounts, row);
    WriteCells(accounts, row, form);
    accounts.EnsureAccountId(row);
    {
        CMailWork::CBusyScope busy(mail);
        result = app.SignIn(row, ESignInFlow::Browser, &events);
    }
    PutRowBack(accounts, row, kept);
    app.Context().Changed(EModel::Accounts);
    return result;
}

}  // namespace quillmere::app

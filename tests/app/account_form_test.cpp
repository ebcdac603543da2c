// The account dialog's form: the usual ports follow the protocol and the
// security, a typed port chooses them in turn; the form goes into an
// account row's cells and comes back from them; an incomplete form or a
// password the store refuses leaves the row as it was.

#include "app/account_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_table.h"
#include "support/mail_app.h"
#include "support/layers.h"

namespace {

struct SConnection {
    EProtocol protocol;
    ESecurity security;
    int port;
    friend bool operator==(const SConnection&, const SConnection&) = default;
};

std::ostream& operator<<(std::ostream& out, const SConnection& c) {
    return out << ProtocolText(c.protocol) << " " << SecurityText(c.security) << " " << c.port;
}

SConnection Of(const SAccountForm& f) { return {f.protocol, f.security, f.port}; }

SAccountForm Filled() {
    SAccountForm f;
    f.name = "Work";
    f.email = "bob@example.org";
    f.host = "imap.example.org";
    f.user = "bob";
    f.password = "abc123";
    f.store = EPasswordStore::File;
    f.folder = "Lists";
    f.junkAction = EJunkAction::Delete;
    f.junkFolder = "Spam";
    return f;
}

}  // namespace

TEST(AccountFormTest, TheUsualPortsFollowTheChoicesAndATypedPortChoosesThem) {
    using P = EProtocol;
    using S = ESecurity;
    SAccountForm f;   // a new account: IMAP over TLS
    EXPECT_EQ(Of(f), (SConnection{P::Imap, S::Tls, 993}));
    const struct {
        const char* step;
        std::function<void(SAccountForm&)> choose;
        SConnection after;
    } steps[] = {
        {"POP3", [](SAccountForm& x) { ChooseProtocol(x, P::Pop3); }, {P::Pop3, S::Tls, 995}},
        {"STARTTLS", [](SAccountForm& x) { ChooseSecurity(x, S::StartTls); }, {P::Pop3, S::StartTls, 110}},
        {"IMAP", [](SAccountForm& x) { ChooseProtocol(x, P::Imap); }, {P::Imap, S::StartTls, 143}},
        {"plain text keeps the plain port", [](SAccountForm& x) { ChooseSecurity(x, S::None); },
         {P::Imap, S::None, 143}},
        {"TLS", [](SAccountForm& x) { ChooseSecurity(x, S::Tls); }, {P::Imap, S::Tls, 993}},
        {"a port of its own", [](SAccountForm& x) { ChoosePort(x, 1993); }, {P::Imap, S::Tls, 1993}},
        {"stays through a change of security", [](SAccountForm& x) { ChooseSecurity(x, S::StartTls); },
         {P::Imap, S::StartTls, 1993}},
        {"and of protocol", [](SAccountForm& x) { ChooseProtocol(x, P::Pop3); }, {P::Pop3, S::StartTls, 1993}},
        {"995 typed: POP3 over TLS", [](SAccountForm& x) { ChoosePort(x, 995); }, {P::Pop3, S::Tls, 995}},
        {"143 typed: IMAP with STARTTLS", [](SAccountForm& x) { ChoosePort(x, 143); },
         {P::Imap, S::StartTls, 143}},
        {"plain text chosen", [](SAccountForm& x) { ChooseSecurity(x, S::None); }, {P::Imap, S::None, 143}},
        {"110 typed keeps plain text", [](SAccountForm& x) { ChoosePort(x, 110); }, {P::Pop3, S::None, 110}},
        {"993 typed is TLS", [](SAccountForm& x) { ChoosePort(x, 993); }, {P::Imap, S::Tls, 993}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.choose(f);
        EXPECT_EQ(Of(f), s.after);
    }
}

// The cells a form writes, and the form read back from them: the port only
// where it is not the usual one, a new account marked for checking.
TEST(AccountFormTest, AFormGoesIntoTheRowAndComesBack) {
    CMailApp m;
    CAccountTable& a = m.app.Accounts();
    const struct {
        const char* name;
        EProtocol protocol;
        ESecurity security;
        int port;
        const char* hostCell;
    } cases[] = {
        {"IMAP, usual port", EProtocol::Imap, ESecurity::Tls, 993, "imap.example.org"},
        {"IMAP, own port", EProtocol::Imap, ESecurity::StartTls, 1143, "imap.example.org:1143"},
        {"POP3 STARTTLS", EProtocol::Pop3, ESecurity::StartTls, 110, "imap.example.org"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        SAccountForm f = Filled();
        f.protocol = c.protocol;
        f.security = c.security;
        f.port = c.port;
        std::string error;
        ASSERT_TRUE(ApplyAccountForm(a, row, f, error)) << error;
        EXPECT_EQ(m.Cell(row, AccountCol::Host), c.hostCell);
        EXPECT_EQ(m.Cell(row, AccountCol::Protocol), ProtocolText(c.protocol));
        EXPECT_EQ(m.Cell(row, AccountCol::Security), SecurityText(c.security));
        EXPECT_EQ(m.Check(row), "check");
        EXPECT_EQ(m.Cell(row, AccountCol::Password), "******");
        EXPECT_EQ(m.Cell(row, AccountCol::PasswordStore), "file");
        EXPECT_EQ(a.passwords[static_cast<std::size_t>(row)], "abc123");
        EXPECT_FALSE(m.Cell(row, AccountCol::Id).empty());
        EXPECT_TRUE(a.unsavedEdits);
        SAccountForm back = AccountFormOfRow(a, row);
        f.password.clear();
        if (c.protocol == EProtocol::Pop3) {
            // A POP3 account keeps no IMAP cells: they read as the defaults.
            f.folder = kDefaultImapFolder;
            f.junkAction = EJunkAction::MoveToJunk;
            f.junkFolder.clear();
        }
        EXPECT_EQ(back.host, f.host);
        EXPECT_EQ(back.port, f.port);
        EXPECT_EQ(back.protocol, f.protocol);
        EXPECT_EQ(back.security, f.security);
        EXPECT_EQ(back.user, f.user);
        EXPECT_EQ(back.email, f.email);
        EXPECT_EQ(back.name, f.name);
        EXPECT_EQ(back.store, f.store);
        EXPECT_EQ(back.folder, f.folder);
        EXPECT_EQ(back.junkAction, f.junkAction);
        EXPECT_EQ(back.junkFolder, f.junkFolder);
        EXPECT_TRUE(RowHasPassword(a, row));
    }
    // Editing: no password typed keeps the one the account has; a mark the
    // user took away stays away; another server forgets the certificate.
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Check, "");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Certificate, "sha256:" + std::string(64, 'a'));
    SAccountForm edit = AccountFormOfRow(a, 1);
    EXPECT_EQ(edit.certificate, "sha256:" + std::string(64, 'a'));
    edit.user = "robert";
    std::string error;
    ASSERT_TRUE(ApplyAccountForm(a, 1, edit, error)) << error;
    EXPECT_EQ(a.passwords[1], "abc123");
    EXPECT_EQ(m.Check(1), "");
    EXPECT_EQ(m.Cell(1, AccountCol::Certificate), "sha256:" + std::string(64, 'a'));
    edit.host = "mail.example.net";
    ASSERT_TRUE(ApplyAccountForm(a, 1, edit, error)) << error;
    EXPECT_EQ(m.Cell(1, AccountCol::Certificate), "");
    // A command account.
    edit.store = EPasswordStore::Command;
    edit.command = "pass show mail/work";
    ASSERT_TRUE(ApplyAccountForm(a, 1, edit, error)) << error;
    EXPECT_EQ(m.Cell(1, AccountCol::PasswordCommand), "pass show mail/work");
    EXPECT_EQ(m.Cell(1, AccountCol::PasswordStore), "command");
    EXPECT_TRUE(a.passwords[1].empty());
}

// What keeps a form from being an account is said, and the row stays as
// it was (cell for cell, its password of this run too).
TEST(AccountFormTest, AnIncompleteFormOrARefusedPasswordChangesNothing) {
    const struct {
        const char* name;
        std::function<void(SAccountForm&)> spoil;
        std::string says;
    } cases[] = {
        {"no server", [](SAccountForm& f) { f.host.clear(); }, "Please enter the server"},
        {"a blank in the server", [](SAccountForm& f) { f.host = "imap example.org"; }, "without blanks"},
        {"a port in the server", [](SAccountForm& f) { f.host = "imap.example.org:993"; }, "without blanks or a port"},
        {"no user", [](SAccountForm& f) { f.user.clear(); }, "Please enter the user name"},
        {"no address", [](SAccountForm& f) { f.email.clear(); }, "Please enter the email address"},
        {"no password", [](SAccountForm& f) { f.password.clear(); }, "Please enter the password."},
        {"a symbol for the file", [](SAccountForm& f) { f.password = "pa$$"; }, kFilePasswordRefusal},
        {"a line break", [](SAccountForm& f) { f.folder = "a\nb"; }, "line break"},
        {"no command", [](SAccountForm& f) { f.store = EPasswordStore::Command; }, "command that prints"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMailApp m;
        m.SetAccount(2, "Old", "pop.example.org", "al", "xyz9", "");
        std::vector<std::string> before;
        for (int col = 1; col <= AccountCol::LastUsed; ++col) before.push_back(m.Cell(2, col));
        SAccountForm f = Filled();
        c.spoil(f);
        std::string error;
        // An empty row asks for a password; the account row keeps its own.
        EXPECT_FALSE(ApplyAccountForm(m.app.Accounts(), c.says == "Please enter the password." ? 3 : 2, f, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        std::vector<std::string> after;
        for (int col = 1; col <= AccountCol::LastUsed; ++col) after.push_back(m.Cell(2, col));
        EXPECT_EQ(after, before);
        EXPECT_EQ(m.app.Accounts().passwords[2], "xyz9");
        EXPECT_EQ(m.Cell(3, AccountCol::Host), "");
    }
}

// Test connection of the account dialog against the private Dovecot: a good
// account logs in and lists its folder (IMAP: the server's folders, POP3:
// the mailbox's count), a wrong password and a host that does not exist say
// why in the server's or the system's words; the row the test borrowed is
// as it was afterwards, and nothing on the server changed.

#include "app/account_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "support/dovecot.h"
#include "support/mail_app.h"
#include "support/layers.h"

class AccountFormDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        m.Mail().SetReplyTimeout(std::chrono::seconds(10));
    }
    SAccountForm Form(EProtocol protocol) const {
        SAccountForm f;
        f.name = "Work";
        f.email = user_.name + "@example.org";
        f.host = Host();
        f.protocol = protocol;
        // The plain ports: the tests' server speaks TLS with an authority of
        // its own, which the other tests look at.
        f.security = ESecurity::None;
        f.port = protocol == EProtocol::Imap ? ImapPort() : Port();
        f.user = user_.name;
        f.password = user_.password;
        f.store = EPasswordStore::File;
        return f;
    }
    std::vector<std::string> RowCells(int row) const {
        std::vector<std::string> cells;
        for (int c = 1; c <= AccountCol::LastUsed; ++c) cells.push_back(m.Cell(row, c));
        return cells;
    }

    CMailApp m;
};

TEST_F(AccountFormDovecotTest, AGoodAccountLogsInAndListsItsFolder) {
    if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
    Deliver(user_.name, "From: a@example.org\nSubject: one\n\nbody\n");
    Deliver(user_.name, "From: b@example.org\nSubject: two\n\nbody\n");
    // The row a new account would take, and one that holds an account.
    m.SetAccount(1, "Home", "pop.example.net", "al", "xyz9", "check");
    const std::vector<std::string> before1 = RowCells(1), before2 = RowCells(2);
    {
        SCOPED_TRACE("IMAP");
        const SAccountTest t = TestAccountConnection(m.app, 2, Form(EProtocol::Imap));
        EXPECT_TRUE(t.ok) << t.text;
        EXPECT_TRUE(t.loggedIn);
        EXPECT_NE(std::find(t.folders.begin(), t.folders.end(), "INBOX"), t.folders.end());
        EXPECT_EQ(t.text.rfind("Logged in to " + Host() + " as " + user_.name + ": ", 0), 0u) << t.text;
        EXPECT_NE(t.text.find(", INBOX among them."), std::string::npos) << t.text;
    }
    {
        SCOPED_TRACE("IMAP, a folder the server does not have");
        SAccountForm f = Form(EProtocol::Imap);
        f.folder = "Nowhere";
        const SAccountTest t = TestAccountConnection(m.app, 2, f);
        EXPECT_FALSE(t.ok);
        EXPECT_TRUE(t.loggedIn);
        EXPECT_NE(t.text.find("but no folder Nowhere"), std::string::npos) << t.text;
    }
    {
        SCOPED_TRACE("POP3, over the row of another account");
        const SAccountTest t = TestAccountConnection(m.app, 1, Form(EProtocol::Pop3));
        EXPECT_TRUE(t.ok) << t.text;
        EXPECT_EQ(t.messages, 2);
        EXPECT_EQ(t.text, "Logged in to " + Host() + " as " + user_.name + ": 2 messages in the mailbox.");
    }
    EXPECT_EQ(RowCells(1), before1);
    EXPECT_EQ(RowCells(2), before2);
    EXPECT_EQ(m.app.Accounts().passwords[1], "xyz9");
    EXPECT_TRUE(m.app.Accounts().passwords[2].empty());
    EXPECT_EQ(ServerCount(user_.name, user_.password), 2);
}

TEST_F(AccountFormDovecotTest, AWrongPasswordAndAMissingHostSayWhy) {
    const struct {
        const char* name;
        EProtocol protocol;
        std::string host;
        std::string password;
        std::string says;
    } cases[] = {
        {"IMAP, wrong password", EProtocol::Imap, Host(), "wrong", "Authentication failed"},
        {"POP3, wrong password", EProtocol::Pop3, Host(), "wrong", "Authentication failed"},
        {"no such host", EProtocol::Imap, "no-such-host.invalid", user_.password, "Could not find Host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.protocol == EProtocol::Imap && ImapPort() == 0) continue;
        SAccountForm f = Form(c.protocol);
        f.host = c.host;
        f.password = c.password;
        const std::vector<std::string> before = RowCells(3);
        const SAccountTest t = TestAccountConnection(m.app, 3, f);
        EXPECT_FALSE(t.ok);
        EXPECT_FALSE(t.loggedIn);
        EXPECT_NE(t.text.find(c.says), std::string::npos) << t.text;
        // The password never shows, even where a server repeats it.
        EXPECT_EQ(t.text.find(c.password), std::string::npos) << t.text;
        EXPECT_EQ(RowCells(3), before);
        EXPECT_TRUE(m.app.Accounts().passwords[3].empty());
    }
}

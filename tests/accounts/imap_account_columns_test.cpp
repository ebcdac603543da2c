// The account table's IMAP columns: which protocol an account speaks (its
// cell, else for an account typed in its port, and for an old file POP3),
// the ports and security that follow, and what is saved.

#include "accounts/account_table.h"

#include <gtest/gtest.h>

#include "support/account_lists.h"
#include "support/layers.h"

using ImapAccountColumnsTest = CAccountsFixture;

namespace {

void TypeImapColumnsAccount(CAccountTable& a, int r, const std::string& host,
                            const std::string& protocol) {
    a.sheet.SetCellText(r, AccountCol::Name, "n" + std::to_string(r));
    a.sheet.SetCellText(r, AccountCol::Host, host);
    a.sheet.SetCellText(r, AccountCol::User, "u");
    a.sheet.SetCellText(r, AccountCol::Protocol, protocol);
    ASSERT_TRUE(a.SetPassword(r, "pw"));
}

}  // namespace

TEST_F(ImapAccountColumnsTest, TheProtocolComesFromTheCellElseThePortAndIsSaved) {
    const struct {
        const char* host;
        const char* cell;   // the Protocol cell typed
        EProtocol want;
        int port;
        ESecurity security;
    } cases[] = {
        {"mail.example:993", "", EProtocol::Imap, 993, ESecurity::Tls},
        {"mail.example:143", "", EProtocol::Imap, 143, ESecurity::StartTls},
        {"mail.example:995", "", EProtocol::Pop3, 995, ESecurity::Tls},
        {"mail.example:110", "", EProtocol::Pop3, 110, ESecurity::StartTls},
        {"mail.example", "", EProtocol::Pop3, 995, ESecurity::Tls},
        {"mail.example:1993", "", EProtocol::Pop3, 1993, ESecurity::Tls},
        // A protocol chosen wins over the port, and brings its own ports.
        {"mail.example", "imap", EProtocol::Imap, 993, ESecurity::Tls},
        {"mail.example:993", "POP3", EProtocol::Pop3, 993, ESecurity::Tls},
        {"mail.example:110", "IMAP", EProtocol::Imap, 110, ESecurity::Tls},
        // A text that is no protocol is POP3, the protocol of every old file.
        {"mail.example:993", "smtp", EProtocol::Pop3, 993, ESecurity::Tls},
    };
    CAccountTable& a = app.Accounts();
    int r = 0;
    for (const auto& c : cases) TypeImapColumnsAccount(a, ++r, c.host, c.cell);
    r = 0;
    for (const auto& c : cases) {
        ++r;
        EXPECT_EQ(a.ProtocolOf(r), c.want) << c.host << " " << c.cell;
        const auto s = a.ConnectionOf(r);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->protocol, c.want) << c.host;
        EXPECT_EQ(s->port, c.port) << c.host << " " << c.cell;
        EXPECT_EQ(s->security, c.security) << c.host << " " << c.cell;
    }
    ASSERT_TRUE(a.SaveAccounts("imap.vts"));

    // Read back, every account speaks what it spoke, without the port deciding
    // again: the Protocol cells were written.
    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path("imap.vts")));
    CRecordingUi ui2;
    CContext otherCtx(ui2);
    otherCtx.folder.InitWorkingDirectory(dir);
    SAccountLists other(otherCtx);
    other.accounts.LoadAccounts(Path("imap.vts"));
    r = 0;
    for (const auto& c : cases) {
        ++r;
        EXPECT_EQ(file.CellText(r, AccountCol::Protocol), ProtocolText(c.want)) << c.host;
        EXPECT_EQ(other.accounts.ProtocolOf(r), c.want) << c.host;
        EXPECT_EQ(other.accounts.ConnectionOf(r)->port, c.port) << c.host;
        // An IMAP account's folder and action are written out as well.
        const bool imap = c.want == EProtocol::Imap;
        EXPECT_EQ(file.CellText(r, AccountCol::Folder), imap ? "INBOX" : "") << c.host;
        EXPECT_EQ(file.CellText(r, AccountCol::JunkAction), imap ? "Move to Junk" : "") << c.host;
    }
    EXPECT_EQ(file.ColumnHeading(AccountCol::Protocol), "Protocol");
    EXPECT_EQ(file.ColumnHeading(AccountCol::JunkFolder), "Junk Folder");
}

TEST_F(ImapAccountColumnsTest, AnOldFileSpeaksPop3WhateverItsPort) {
    CSheet old;
    for (int r = 1; r <= 2; ++r) {
        old.SetCellText(r, AccountCol::Name, "old" + std::to_string(r));
        old.SetCellText(r, AccountCol::Host, r == 1 ? "mail.example:993" : "mail.example:143");
        old.SetCellText(r, AccountCol::User, "u");
        old.SetCellText(r, AccountCol::Security, "TLS");
    }
    ASSERT_TRUE(old.WriteFile(Path("old.vts")));
    CAccountTable& a = app.Accounts();
    a.LoadAccounts(Path("old.vts"));
    for (int r = 1; r <= 2; ++r) {
        EXPECT_EQ(a.ProtocolOf(r), EProtocol::Pop3) << r;
        EXPECT_EQ(a.sheet.CellText(r, AccountCol::Protocol), "POP3") << r;
    }
    // Headings for the new columns, so that they show.
    EXPECT_EQ(a.sheet.ColumnHeading(AccountCol::Folder), "Folder");
    EXPECT_EQ(a.sheet.ColumnHeading(AccountCol::JunkAction), "Junk Action");
}

TEST_F(ImapAccountColumnsTest, CellsAndSecurityChoicesKeepAnImapAccountImap) {
    CAccountTable& a = app.Accounts();
    TypeImapColumnsAccount(a, 1, "mail.example:993", "");
    EXPECT_EQ(a.FolderOf(1), "INBOX");
    EXPECT_EQ(a.JunkActionOf(1), EJunkAction::MoveToJunk);
    EXPECT_EQ(a.JunkFolderOf(1), "");
    // Switching to STARTTLS drops the standard TLS port; the account stays
    // IMAP and goes to IMAP's plain port, not POP3's.
    ASSERT_TRUE(a.SetSecurity(1, ESecurity::StartTls));
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Host), "mail.example");
    EXPECT_EQ(a.ProtocolOf(1), EProtocol::Imap);
    EXPECT_EQ(a.ConnectionOf(1)->port, 143);

    const struct {
        int col;
        const char* typed;
        bool refused;
        const char* stored;
    } edits[] = {
        {AccountCol::Protocol, " imap ", false, "IMAP"},
        {AccountCol::Protocol, "pop", true, "IMAP"},
        {AccountCol::JunkAction, "delete", false, "Delete"},
        {AccountCol::JunkAction, "move", false, "Move to Junk"},
        {AccountCol::JunkAction, "trash", true, "Move to Junk"},
        {AccountCol::Folder, "Lists/Spam", false, "Lists/Spam"},
        {AccountCol::JunkFolder, "Bad\r\nA1 DELETE INBOX", true, ""},
    };
    for (const auto& e : edits) {
        a.currentRow = 1;
        a.currentCol = e.col;
        std::string text = e.typed;
        bool cancel = false;
        a.OnAccountEditEnded(text, cancel);
        EXPECT_EQ(cancel, e.refused) << e.typed;
        if (!cancel) a.sheet.SetCellText(1, e.col, text);
        EXPECT_EQ(a.sheet.CellText(1, e.col), e.stored) << e.typed;
    }
    EXPECT_EQ(a.FolderOf(1), "Lists/Spam");
    EXPECT_EQ(a.JunkActionOf(1), EJunkAction::MoveToJunk);
}

TEST_F(ImapAccountColumnsTest, TheRowMenuSwitchesProtocolAndJunkAction) {
    CAccountTable& a = app.Accounts();
    TypeImapColumnsAccount(a, 1, "mail.example:995", "");
    const auto ids = [&] {
        std::vector<int> out;
        for (const SMenuEntry& m : a.OnAccountRightClick(1, AccountCol::Check))
            if (m.id >= AccountRowCmd::UseImap && m.id <= AccountRowCmd::JunkDelete) out.push_back(m.id);
        return out;
    };
    const struct {
        int command;
        const char* host;   // the Host cell afterwards
        EProtocol protocol;
        EJunkAction action;
        std::vector<int> offered;   // the entries offered afterwards
    } steps[] = {
        // POP3's TLS port goes with POP3: IMAPS on 993 applies.
        {AccountRowCmd::UseImap, "mail.example", EProtocol::Imap, EJunkAction::MoveToJunk,
         {AccountRowCmd::UsePop3, AccountRowCmd::JunkDelete}},
        {AccountRowCmd::JunkDelete, "mail.example", EProtocol::Imap, EJunkAction::Delete,
         {AccountRowCmd::UsePop3, AccountRowCmd::JunkMove}},
        {AccountRowCmd::JunkMove, "mail.example", EProtocol::Imap, EJunkAction::MoveToJunk,
         {AccountRowCmd::UsePop3, AccountRowCmd::JunkDelete}},
        {AccountRowCmd::UsePop3, "mail.example", EProtocol::Pop3, EJunkAction::MoveToJunk,
         {AccountRowCmd::UseImap}},
    };
    EXPECT_EQ(ids(), (std::vector<int>{AccountRowCmd::UseImap}));
    for (const auto& s : steps) {
        a.OnAccountRightClick(1, AccountCol::Check);
        a.OnAccountCommand(s.command);
        EXPECT_EQ(a.sheet.CellText(1, AccountCol::Host), s.host) << s.command;
        EXPECT_EQ(a.ProtocolOf(1), s.protocol) << s.command;
        EXPECT_EQ(a.JunkActionOf(1), s.action) << s.command;
        EXPECT_EQ(ids(), s.offered) << s.command;
    }
    EXPECT_EQ(a.ConnectionOf(1)->port, 995);
    // Any other port stays whatever the protocol.
    a.sheet.SetCellText(1, AccountCol::Host, "mail.example:2993");
    ASSERT_TRUE(a.SetProtocol(1, EProtocol::Imap));
    EXPECT_EQ(a.ConnectionOf(1)->port, 2993);
    EXPECT_TRUE(a.accountsChanged);
}

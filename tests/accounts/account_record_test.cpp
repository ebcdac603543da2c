// The account record and its id: the Check cell's words, a row read and
// written back, ids given to the accounts of an older file and kept once
// saved, columns this program does not know kept, and the row a message
// row names found by id, then by Name, then by Host.

#include "accounts/account.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "accounts/account_table.h"
#include "base/file_io.h"
#include "support/account_lists.h"
#include "support/layers.h"

namespace {

TEST(AccountRecordCheck, WordsAreTheCodec) {
    const struct {
        const char* word;
        EAccountCheck state;
        bool marked;
    } cases[] = {
        {"", EAccountCheck::None, false},
        {"check", EAccountCheck::Check, true},
        {"checking", EAccountCheck::Checking, true},
        {"checked", EAccountCheck::Checked, true},
        {"deleting", EAccountCheck::Deleting, false},
        {"deleted", EAccountCheck::Deleted, false},
        {"Check", EAccountCheck::Other, false},
        {"checkmate", EAccountCheck::Other, true},
        {" check", EAccountCheck::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ParseAccountCheck(c.word), c.state);
        EXPECT_EQ(IsMarkedForCheck(c.word), c.marked);
        if (c.state != EAccountCheck::Other) {
            EXPECT_EQ(AccountCheckWord(c.state), c.word);
        }
    }
}

// Every column read into its field, and written back unchanged: a cell the
// record reads the same way keeps its bytes, a changed field changes its
// cell alone.
TEST(AccountRecordRow, ReadAndWrittenBackKeepsEveryCell) {
    CSheet sheet;
    const char* cells[AccountCol::Id] = {"checkmate", "Work", "pop.example.org:995", "ann",
                                         "Ann@Example.org", "***", "+OK ready", "my remark",
                                         "tls", "sha256:ab", "nowhere", "pass show mail",
                                         "oauth", "1f2e3d4c"};
    for (int c = 1; c <= AccountCol::Id; ++c) sheet.SetCellText(2, c, cells[c - 1]);
    const SAccount a = AccountOfRow(sheet, 2);
    EXPECT_EQ(a.check, EAccountCheck::Other);
    EXPECT_EQ(a.name, "Work");
    EXPECT_EQ(a.host, "pop.example.org:995");
    EXPECT_EQ(a.user, "ann");
    EXPECT_EQ(a.email, "Ann@Example.org");
    EXPECT_EQ(a.passwordShown, "***");
    EXPECT_EQ(a.info, "+OK ready");
    EXPECT_EQ(a.remark, "my remark");
    EXPECT_EQ(a.security, ParseSecurity("tls"));
    EXPECT_EQ(a.certificate, "sha256:ab");
    EXPECT_EQ(a.passwordStore, std::nullopt);   // no store of that name
    EXPECT_EQ(a.passwordCommand, "pass show mail");
    EXPECT_EQ(a.oauth2Command, "oauth");
    EXPECT_EQ(a.id, "1f2e3d4c");
    EXPECT_EQ(a.Label(), "Work");
    EXPECT_EQ(a.Address(), "ann@example.org");

    WriteAccountRow(sheet, 2, a);
    for (int c = 1; c <= AccountCol::Id; ++c) EXPECT_EQ(sheet.CellText(2, c), cells[c - 1]) << c;

    SAccount renamed = a;
    renamed.name = "";
    renamed.check = EAccountCheck::Checked;
    renamed.security = ESecurity::StartTls;
    WriteAccountRow(sheet, 2, renamed);
    EXPECT_EQ(sheet.CellText(2, AccountCol::Check), "checked");
    EXPECT_EQ(sheet.CellText(2, AccountCol::Name), "");
    EXPECT_EQ(sheet.CellText(2, AccountCol::Security), SecurityText(ESecurity::StartTls));
    EXPECT_EQ(sheet.CellText(2, AccountCol::PasswordStore), "nowhere");
    EXPECT_EQ(sheet.CellText(2, AccountCol::Id), "1f2e3d4c");
    EXPECT_EQ(AccountOfRow(sheet, 2), renamed);
    EXPECT_EQ(renamed.Label(), "ann");

    SAccount bare;
    bare.user = "bob";
    bare.host = "Mail.Example";
    EXPECT_EQ(bare.Address(), "bob@mail.example");
    EXPECT_EQ(SAccount{}.Address(), "");
}

// The IMAP columns read as the account uses them: an empty Protocol cell
// by the Host's port, an empty Folder as INBOX, an empty or unknown Junk
// Action as a move. Written back, a cell that reads the same way keeps its
// bytes (an empty cell stays empty); a changed field writes its cell.
TEST(AccountRecordRow, ImapColumnsReadAsUsedAndKeepTheirCells) {
    const struct {
        const char* host;
        const char* protocol;
        const char* folder;
        const char* junkAction;
        EProtocol wantProtocol;
        const char* wantFolder;
        EJunkAction wantAction;
    } cases[] = {
        {"imap.example:993", "", "", "", EProtocol::Imap, "INBOX", EJunkAction::MoveToJunk},
        {"imap.example:143", "", "Lists/Work", "Delete", EProtocol::Imap, "Lists/Work", EJunkAction::Delete},
        {"mail.example", "", "", "", EProtocol::Pop3, "INBOX", EJunkAction::MoveToJunk},
        {"mail.example:993", "pop3", "", "shred", EProtocol::Pop3, "INBOX", EJunkAction::MoveToJunk},
        {"mail.example", "gopher", "", "", EProtocol::Pop3, "INBOX", EJunkAction::MoveToJunk},
        {"mail.example", "IMAP", "Spam", "Move to Junk", EProtocol::Imap, "Spam", EJunkAction::MoveToJunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + std::string(" ") + c.protocol);
        CSheet sheet;
        sheet.SetCellText(1, AccountCol::Host, c.host);
        sheet.SetCellText(1, AccountCol::Protocol, c.protocol);
        sheet.SetCellText(1, AccountCol::Folder, c.folder);
        sheet.SetCellText(1, AccountCol::JunkAction, c.junkAction);
        sheet.SetCellText(1, AccountCol::JunkFolder, "Quarantine");
        const SAccount a = AccountOfRow(sheet, 1);
        EXPECT_EQ(a.protocol, c.wantProtocol);
        EXPECT_EQ(a.folder, c.wantFolder);
        EXPECT_EQ(a.junkAction, c.wantAction);
        EXPECT_EQ(a.junkFolder, "Quarantine");
        ASSERT_TRUE(a.Connection());
        EXPECT_EQ(a.Connection()->protocol, c.wantProtocol);

        WriteAccountRow(sheet, 1, a);
        EXPECT_EQ(sheet.CellText(1, AccountCol::Protocol), c.protocol);
        EXPECT_EQ(sheet.CellText(1, AccountCol::Folder), c.folder);
        EXPECT_EQ(sheet.CellText(1, AccountCol::JunkAction), c.junkAction);

        SAccount changed = a;
        changed.protocol = a.protocol == EProtocol::Imap ? EProtocol::Pop3 : EProtocol::Imap;
        changed.folder = "Archive";
        changed.junkAction = a.junkAction == EJunkAction::Delete ? EJunkAction::MoveToJunk : EJunkAction::Delete;
        changed.junkFolder = "";
        WriteAccountRow(sheet, 1, changed);
        EXPECT_EQ(sheet.CellText(1, AccountCol::Protocol), ProtocolText(changed.protocol));
        EXPECT_EQ(sheet.CellText(1, AccountCol::Folder), "Archive");
        EXPECT_EQ(sheet.CellText(1, AccountCol::JunkAction), JunkActionText(changed.junkAction));
        EXPECT_EQ(sheet.CellText(1, AccountCol::JunkFolder), "");
        EXPECT_EQ(AccountOfRow(sheet, 1), changed);
    }
}

class AccountIdTest : public CAccountsFixture {
protected:
    CAccountTable& a = app.Accounts();

    // An account file as a program without the id column wrote it: rows of
    // columns 1 to 13, and `extra` in a column no version knows (the one
    // after the last the table uses) of row 1 when given.
    void WriteOlderFile(const std::string& name, const std::string& extra = "") {
        CSheet file;
        const char* names[] = {"Home", "Work", "Club"};
        for (int r = 1; r <= 3; ++r) {
            file.SetCellText(r, AccountCol::Check, r == 2 ? "check" : "");
            file.SetCellText(r, AccountCol::Name, names[r - 1]);
            file.SetCellText(r, AccountCol::Host, "pop" + std::to_string(r) + ".example.org");
            file.SetCellText(r, AccountCol::User, "user" + std::to_string(r));
            file.SetCellText(r, AccountCol::Security, "TLS");
        }
        if (!extra.empty()) file.SetCellText(1, kUnknownColumn, extra);
        ASSERT_TRUE(file.WriteFile(Path(name)));
    }
    static constexpr int kUnknownColumn = AccountCol::LastUsed + 1;

    std::set<std::string> Ids() const {
        std::set<std::string> ids;
        for (int r = 1; r <= a.RowCount(); ++r) ids.insert(a.sheet.CellText(r, AccountCol::Id));
        return ids;
    }
};

// An older file's accounts get ids when read, distinct and non-empty; they
// keep them once saved, and a file read again gives them back. Every other
// cell, and a column no version knows, stays as it was.
TEST_F(AccountIdTest, OlderFileGetsIdsThatSurviveSaveAndLoad) {
    WriteOlderFile("old.vts", "kept by every version");
    a.LoadAccounts(Path("old.vts"));
    ASSERT_TRUE(a.LoadError().empty()) << a.LoadError();
    const std::set<std::string> ids = Ids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_FALSE(ids.count(""));
    const std::string workId = a.AccountAt(2).id;
    EXPECT_EQ(a.RowOfId(workId), 2);
    EXPECT_FALSE(a.accountsChanged);   // reading a file writes nothing

    ASSERT_TRUE(a.SaveAccounts(Path("new.vts")));
    CSheet saved, older;
    ASSERT_TRUE(saved.ReadFile(Path("new.vts")));
    ASSERT_TRUE(older.ReadFile(Path("old.vts")));
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= AccountCol::Count; ++c)
            EXPECT_EQ(saved.CellText(r, c), older.CellText(r, c)) << r << "," << c;
        EXPECT_EQ(saved.CellText(r, AccountCol::Id), a.sheet.CellText(r, AccountCol::Id));
    }
    EXPECT_EQ(saved.CellText(1, kUnknownColumn), "kept by every version");
    EXPECT_TRUE(saved.ColumnHeading(AccountCol::Id).empty());

    // A program that does not know the column keeps it as any cell: read
    // and written by the sheet alone, then read here again.
    ASSERT_TRUE(older.ReadFile(Path("new.vts")));
    older.SetCellText(3, AccountCol::Remark, "edited elsewhere");
    ASSERT_TRUE(older.WriteFile(Path("new.vts")));
    a.LoadAccounts(Path("new.vts"));
    EXPECT_EQ(Ids(), ids);
    EXPECT_EQ(a.AccountAt(2).id, workId);
    EXPECT_EQ(a.AccountAt(3).remark, "edited elsewhere");
    EXPECT_EQ(a.sheet.CellText(1, kUnknownColumn), "kept by every version");

    // Loading the older file again draws new ids: only a saved id lasts.
    a.LoadAccounts(Path("old.vts"));
    EXPECT_EQ(Ids().size(), 3u);
}

// A row copied whole (its id with it) gets an id of its own; a row typed in
// gets one when asked or at the save; an emptied row loses its id.
TEST_F(AccountIdTest, IdsStayUniqueAndFollowTheRows) {
    WriteOlderFile("old.vts");
    a.LoadAccounts(Path("old.vts"));
    const std::string first = a.AccountAt(1).id;
    for (int c = 1; c <= AccountCol::Id; ++c) a.sheet.SetCellText(4, c, a.sheet.CellText(1, c));
    a.sheet.SetCellText(5, AccountCol::Name, "Typed");
    EXPECT_EQ(a.sheet.CellText(5, AccountCol::Id), "");
    const std::string typed = a.EnsureAccountId(5);
    EXPECT_FALSE(typed.empty());
    EXPECT_EQ(a.EnsureAccountId(5), typed);
    EXPECT_EQ(a.EnsureAccountId(6), "");   // nothing there
    EXPECT_EQ(a.EnsureAccountId(21), "");  // beyond the rows an account can use
    for (int c = 1; c <= AccountCol::Count; ++c) a.sheet.SetCellText(3, c, "");

    ASSERT_TRUE(a.SaveAccounts(Path("saved.vts")));
    EXPECT_EQ(a.AccountAt(1).id, first);
    EXPECT_NE(a.AccountAt(4).id, first);
    EXPECT_EQ(a.AccountAt(5).id, typed);
    EXPECT_EQ(a.sheet.CellText(3, AccountCol::Id), "");
    std::set<std::string> ids;
    for (int r : {1, 2, 4, 5}) ids.insert(a.AccountAt(r).id);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_FALSE(ids.count(""));
}

// The row a message row names: its account id first (a renamed account is
// still found), else the For cell as a Name, then as a Host.
TEST_F(AccountIdTest, FindAccountRowByIdThenNameThenHost) {
    WriteOlderFile("old.vts");
    a.LoadAccounts(Path("old.vts"));
    const std::string work = a.AccountAt(2).id;
    SAccount renamed = a.AccountAt(2);
    renamed.name = "Office";
    a.SetAccount(2, renamed);
    // "Home" as the name of one row and the host of another: the name wins.
    a.sheet.SetCellText(3, AccountCol::Host, "Home");

    const struct {
        const char* what;
        std::string id;
        std::string forName;
        std::optional<int> row;
    } cases[] = {
        {"id of a renamed account", work, "Work", 2},
        {"id wins over the name", work, "Home", 2},
        {"an older row by name", "", "Office", 2},
        {"an older row by host", "", "pop1.example.org", 1},
        {"a name before a host", "", "Home", 1},
        {"an id no account has falls back to the name", "feedf00d", "Club", 3},
        {"no name, no id", "", "", std::nullopt},
        {"nothing matches", "feedf00d", "Nobody", std::nullopt},
        {"the old name is gone", "", "Work", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FindAccountRow(a, c.id, c.forName), c.row) << c.what;
}

TEST_F(AccountIdTest, TheCheckStateIsWrittenAsItsWord) {
    WriteOlderFile("old.vts");
    a.LoadAccounts(Path("old.vts"));
    a.SetCheckState(1, EAccountCheck::Checking);
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Check), "checking");
    a.SetCheckState(1, EAccountCheck::Deleted);
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Check), "deleted");
    a.sheet.SetCellText(1, AccountCol::Check, "odd");
    a.SetCheckState(1, EAccountCheck::Other);   // no word of its own: left as it is
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Check), "odd");
    a.SetCheckState(1, EAccountCheck::None);
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Check), "");
}

}  // namespace

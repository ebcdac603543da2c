// The account table: password scrambling and masking, account files, the
// sample rows, marking and counting, Clear/Restore and the row menu.

#include "accounts/account_table.h"

#include <gtest/gtest.h>

#include <set>

#include "base/file_io.h"
#include "support/account_lists.h"
#include "support/layers.h"

using AccountTableTest = CAccountsFixture;

namespace {

// One account as FillRows writes it, cell by cell; the password field is mask text for the
// Password cell, not a stored password.
struct SAccountRow {
    const char* check;
    const char* name;
    const char* host;
    const char* user;
    const char* email;
    const char* password;   // "" for none
};

}  // namespace

// --- scrambling ----------------------------------------------------------------

TEST(ScramblePasswordTest, MapsEachCharacterBySevenAndBackByNine) {
    // Each pair is checked both ways, so every case also shows that unscrambling undoes
    // scrambling. Since 7 * 9 = 63 = 62 + 1, the two factors cancel modulo 62: 'T' at index 55
    // gives 55 * 9 = 495 = 7 * 62 + 61, which is 'Z' again.
    const struct {
        const char* plain;
        const char* scrambled;
    } cases[] = {
        {"abc", "8fm"},            // indexes 10, 11, 12 -> 70, 77, 84 mod 62 = 8, 15, 22
        {"", ""},
        {"0", "0"},
        {"Z", "T"},                // 61 * 7 = 427 = 6 * 62 + 55
        {"a-b c", "8-f m"},        // foreign characters pass through, never index out
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScramblePassword(c.plain), c.scrambled) << c.plain;
        EXPECT_EQ(UnscramblePassword(c.scrambled), c.plain) << c.scrambled;
    }
}

// Scrambles the whole alphabet at once. If the output has as many distinct characters as the
// input, no two characters map to the same one, and IsPasswordText shows that every output stays
// inside the alphabet.
TEST(ScramblePasswordTest, IsAPermutationOfTheAlphabet) {
    const std::string all = kPasswordAlphabet;
    const std::string scrambled = ScramblePassword(all);
    EXPECT_EQ(std::set<char>(scrambled.begin(), scrambled.end()).size(), all.size());
    EXPECT_TRUE(IsPasswordText(scrambled));
    EXPECT_EQ(UnscramblePassword(scrambled), all);
}

// Each case is a name as chosen in the save dialog and the name actually written; only a trailing
// extension equal to the given text stops '.vts' from being appended.
TEST(AppendExtensionTest, FollowsTheExactExtensionRule) {
    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"/w/mine", "/w/mine.vts"},
        {"/w/mine.vts", "/w/mine.vts"},
        {"/w/mine.VTS", "/w/mine.VTS.vts"},      // the comparison is exact
        {"/w/mine.txt", "/w/mine.txt.vts"},
        {"/w/d.x/mine", "/w/d.x/mine.vts"},      // the last dot is in a folder name
        {".vts", ".vts.vts"},                    // no dot after the first character
    };
    for (const auto& c : cases) EXPECT_EQ(AppendExtensionIfMissing(c.chosen, ".vts"), c.saved);
}

// --- first start ---------------------------------------------------------------

// A first start has nothing to undo: no placeholder account to be saved as
// a real one, marked for checking or sent a placeholder password.
TEST_F(AccountTableTest, FirstStartShowsAnEmptyTableWithNothingMarked) {
    // A fresh fixture has no rows in use, and every row up to the table's capacity has an empty
    // check cell and no stored password.
    const CSheet& s = app.Accounts().sheet;
    EXPECT_EQ(s.LastUsedRow(), 0);
    for (int r = 1; r <= AccountCol::kCapacity; ++r) {
        EXPECT_EQ(s.CellText(r, AccountCol::Check), "") << r;
        EXPECT_TRUE(app.Accounts().passwords[r].empty()) << r;
    }
    EXPECT_EQ(s.ColumnHeading(AccountCol::Email), "Email Address");
    EXPECT_EQ(s.ColumnHeading(AccountCol::Password), "PassWord");
    // With no rows the total still reads in the singular, '0 account'.
    EXPECT_EQ(app.Accounts().statusLine, "Account Window - Total 0 account");
    // No message box may appear on a first start.
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(app.Accounts().accountsChanged);
}

// --- account files --------------------------------------------------------------

TEST_F(AccountTableTest, SavedFileCarriesScrambledPasswordsAndLoadingRestoresThem) {
    // Row 1 gets 'abc', whose scrambled form '8fm' is worked out in the scrambling test, so the
    // file can be checked against a fixed text.
    CAccountTable& a = app.Accounts();
    ASSERT_TRUE(a.SetPassword(1, "abc"));
    ASSERT_TRUE(a.SetPassword(3, "Zebra9"));
    a.sheet.SetCellText(2, AccountCol::Info, "+OK server reply");   // a progress text
    ASSERT_TRUE(a.SaveAccounts("mine.vts"));
    // A successful save clears the changed flag and empties the Info cells in the sheet, so the
    // scrambled text written to the file is not left on screen.
    EXPECT_FALSE(a.accountsChanged);
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(a.sheet.CellText(r, AccountCol::Info), "");

    // Reading the file into a bare sheet shows what was written: the Info cell holds the scrambled
    // password and the Password cell holds one asterisk per character.
    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path("mine.vts")));
    EXPECT_EQ(file.CellText(1, AccountCol::Info), "8fm");
    EXPECT_EQ(file.CellText(1, AccountCol::Password), "***");
    // Column 7 carries passwords only: a reply left there would come back
    // as a password.
    EXPECT_EQ(file.CellText(2, AccountCol::Info), "");
    EXPECT_EQ(file.CellText(3, AccountCol::Info), ScramblePassword("Zebra9"));

    // A second context with its own recording UI, pointed at the same folder, loads the file with
    // none of the first table's memory, so the passwords can only come from the file.
    CRecordingUi ui2;
    CContext otherCtx(ui2);
    otherCtx.folder.InitWorkingDirectory(dir);
    SAccountLists other(otherCtx);
    other.Start();
    other.accounts.LoadAccounts(Path("mine.vts"));
    EXPECT_EQ(other.accounts.passwords[1], "abc");
    EXPECT_EQ(other.accounts.passwords[2], "");
    EXPECT_EQ(other.accounts.passwords[3], "Zebra9");
    // Loading unscrambles the Info text into the store and leaves the Info cell empty in the
    // sheet.
    EXPECT_EQ(other.accounts.sheet.CellText(3, AccountCol::Info), "");
    // A load without bad cells shows no message.
    EXPECT_TRUE(ui2.boxes.empty());
}

// Saved words from a check run ('checking', 'checked') load as a plain 'check', so the row is
// marked again; deletion words and empty cells load as unmarked.
TEST_F(AccountTableTest, LoadingTurnsCheckWordsBackIntoCheckAndDropsTheOthers) {
    const struct {
        const char* saved;
        const char* loaded;
    } cases[] = {{"check", "check"},   {"checking", "check"}, {"checked", "check"},
                 {"deleting", ""},     {"deleted", ""},       {"", ""}};
    CSheet file;
    int r = 0;
    for (const auto& c : cases) {
        ++r;
        // Each row also gets a name, so no row of the file is blank even where its check word is
        // empty.
        file.SetCellText(r, AccountCol::Check, c.saved);
        file.SetCellText(r, AccountCol::Name, "n" + std::to_string(r));
    }
    ASSERT_TRUE(file.WriteFile(Path("states.vts")));
    app.Accounts().LoadAccounts(Path("states.vts"));
    r = 0;
    for (const auto& c : cases) {
        ++r;
        EXPECT_EQ(app.Accounts().sheet.CellText(r, AccountCol::Check), c.loaded) << c.saved;
    }
}

// A load replaces the whole password store: row 5 is not in the file, so its earlier password is
// dropped rather than carried onto the new rows.
TEST_F(AccountTableTest, PasswordsOfOtherRowsDoNotSurviveALoad) {
    app.Accounts().SetPassword(5, "old5");
    CSheet file;
    file.SetCellText(1, AccountCol::Name, "only");
    ASSERT_TRUE(file.WriteFile(Path("one.vts")));
    app.Accounts().LoadAccounts(Path("one.vts"));
    EXPECT_EQ(app.Accounts().passwords[5], "");
}

// The file has 22 rows, two more than the password store takes. Row 20 still loads into the store,
// while row 21's scrambled Info text must pass through a save unchanged.
TEST_F(AccountTableTest, RowsBeyondTwentyKeepTheirScrambledPasswordThroughASave) {
    CSheet file;
    for (int r = 1; r <= 22; ++r) file.SetCellText(r, AccountCol::Name, "n" + std::to_string(r));
    file.SetCellText(20, AccountCol::Info, ScramblePassword("twenty"));
    file.SetCellText(21, AccountCol::Info, ScramblePassword("extra21"));
    ASSERT_TRUE(file.WriteFile(Path("big.vts")));

    app.Accounts().LoadAccounts(Path("big.vts"));
    EXPECT_EQ(app.Accounts().passwords[20], "twenty");
    // Saving after the load must not lose row 21, which the store never held.
    ASSERT_TRUE(app.Accounts().SaveAccounts(Path("big2.vts")));
    CSheet saved;
    ASSERT_TRUE(saved.ReadFile(Path("big2.vts")));
    // All 22 rows are written back, not only the rows the store covers.
    EXPECT_EQ(saved.LastUsedRow(), 22);
    EXPECT_EQ(UnscramblePassword(saved.CellText(21, AccountCol::Info)), "extra21");
}

// Row 1 is an ordinary entry; row 2's Info text contains '-', which lies outside the password
// alphabet.
TEST_F(AccountTableTest, AScrambledCellWithForeignCharactersGivesNoPasswordAndATellingMessage) {
    CSheet file;
    file.SetCellText(1, AccountCol::Name, "good");
    file.SetCellText(1, AccountCol::Password, "***");
    file.SetCellText(1, AccountCol::Info, "8fm");
    file.SetCellText(2, AccountCol::Name, "odd");
    file.SetCellText(2, AccountCol::Password, "****");
    file.SetCellText(2, AccountCol::Info, "8f-m");
    ASSERT_TRUE(file.WriteFile(Path("odd.vts")));

    app.Accounts().LoadAccounts(Path("odd.vts"));
    EXPECT_EQ(app.Accounts().passwords[1], "abc");
    // The bad row gets no password and its mask is removed, so no asterisks stand for a password
    // that is not there. The single message names both the row and the file.
    EXPECT_EQ(app.Accounts().passwords[2], "");
    EXPECT_EQ(app.Accounts().sheet.CellText(2, AccountCol::Password), "");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("account row 2"), std::string::npos);
    EXPECT_NE(ui.boxes[0].text.find("odd.vts"), std::string::npos);
}

// Saving into a folder that does not exist fails. The message carries the path, the changed flag
// stays set so the edits still count as unsaved, and the Info cell stays empty, as after a good
// save.
TEST_F(AccountTableTest, AFailedSaveSaysWhereAndKeepsTheChangedFlag) {
    app.Accounts().SetPassword(1, "abc");
    EXPECT_FALSE(app.Accounts().SaveAccounts(Path("missing-folder/a.vts")));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("missing-folder/a.vts"), std::string::npos);
    EXPECT_TRUE(app.Accounts().accountsChanged);
    EXPECT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Info), "");
}

// QueueFile answers the next file dialog in advance, so OnSaveAccounts runs without a user.
TEST_F(AccountTableTest, SaveDialogOffersTheWorkingFileAndAppendsTheExtension) {
    app.Accounts().sheet.SetCellText(1, AccountCol::Name, "Name1");
    ui.QueueFile(Path("Mine.VTS"));
    app.Accounts().OnSaveAccounts();
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_TRUE(ui.dialogs[0].save);
    // The save dialog starts at the working account file in the fixture folder and offers a single
    // filter for the account extension.
    EXPECT_EQ(ui.dialogs[0].initialPath, dir + "/Quillmere_Account.vts");
    ASSERT_EQ(ui.dialogs[0].filters.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].filters[0].first, "Accounts ");
    EXPECT_EQ(ui.dialogs[0].filters[0].second, "*.vts");
    // By the exact rule 'Mine.VTS' does not end in '.vts', so the file is written as
    // 'Mine.VTS.vts' and no file named 'Mine.VTS' appears.
    EXPECT_TRUE(FileExists(Path("Mine.VTS.vts")));
    EXPECT_FALSE(FileExists(Path("Mine.VTS")));

    // Loading a chosen file leaves the working file name alone.
    app.Accounts().sheet.SetCellText(1, AccountCol::Name, "changed");
    ui.QueueFile(Path("Mine.VTS.vts"));
    app.Accounts().OnLoadAccounts();
    EXPECT_FALSE(ui.dialogs[1].save);
    // Loading the saved file brings back 'Name1', replacing the unsaved 'changed'.
    EXPECT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Name), "Name1");
}

// Clear empties the sheet and switches the button to Restore, but it leaves the password store
// untouched.
TEST_F(AccountTableTest, ClearedTableIsSavedEmptyAndPasswordsStayInTheStore) {
    app.Accounts().SetPassword(1, "abc");
    app.Accounts().OnClearRestore();
    EXPECT_EQ(app.Accounts().ClearButtonCaption(), "Restore");
    EXPECT_EQ(app.Accounts().sheet.LastUsedRow(), 0);
    EXPECT_EQ(app.Accounts().passwords[1], "abc");
    EXPECT_EQ(app.Accounts().statusLine, "Account Window - Total 0 account");
    // Shutdown writes the table to the working account file. The file read back has no rows, so a
    // cleared table is saved as cleared, and no message appears.
    ASSERT_TRUE(app.Shutdown());
    CSheet saved;
    ASSERT_TRUE(saved.ReadFile(Path("Quillmere_Account.vts")));
    EXPECT_EQ(saved.LastUsedRow(), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

// Clear and Restore share one button; this test walks it through the cases where the chosen action
// has nothing to work on.
TEST_F(AccountTableTest, ClearAndRestoreTellWhenThereIsNothingToDo) {
    CAccountTable& a = app.Accounts();
    a.sheet.SetCellText(1, AccountCol::Name, "typed");   // typed in, never saved
    a.OnClearRestore();                     // gone, no message
    EXPECT_TRUE(ui.boxes.empty());
    a.OnClearRestore();                     // no working file: nothing comes back
    EXPECT_EQ(a.ClearButtonCaption(), "Clear");
    EXPECT_EQ(a.sheet.LastUsedRow(), 0);
    // Only the failed Restore shows a message, and the button goes back to Clear.
    EXPECT_EQ(ui.BoxTexts(),
              std::vector<std::string>{"The Account Window is empty - nothing to restore."});
    ui.boxes.clear();
    a.sheet.SetCellText(1, AccountCol::Name, "typed again");

    // Clears the typed row, then writes an empty working file, so the next Restore finds a file
    // but no rows in it.
    a.OnClearRestore();
    ASSERT_TRUE(a.SaveAccounts(SWorkingFiles::kAccount));   // an empty working file
    a.OnClearRestore();
    a.OnClearRestore();                     // Clear on an empty table: still "Restore"
    EXPECT_EQ(a.ClearButtonCaption(), "Restore");
    // Restoring from the empty file gives the first message; the Clear that follows meets an empty
    // table and gives the second.
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{
                                 "The Account Window is empty - nothing to restore.",
                                 "The Account Window is empty - nothing to clear."}));
}

// --- marking and counting ---------------------------------------------------------

namespace {

// Writes the given rows into the sheet from row 1 down, after emptying the whole sheet so rows
// from an earlier case cannot be counted. Only cells are written and the password store is not
// touched; for these tests the mask text in the Password cell is enough for marking and counting.
void FillRows(CAccountTable& a, const std::vector<SAccountRow>& rows) {
    a.sheet.ClearRange(-1, -1, -1, -1);
    int r = 0;
    for (const SAccountRow& row : rows) {
        ++r;
        a.sheet.SetCellText(r, AccountCol::Check, row.check);
        a.sheet.SetCellText(r, AccountCol::Name, row.name);
        a.sheet.SetCellText(r, AccountCol::Host, row.host);
        a.sheet.SetCellText(r, AccountCol::User, row.user);
        a.sheet.SetCellText(r, AccountCol::Email, row.email);
        a.sheet.SetCellText(r, AccountCol::Password, row.password);
    }
}

}  // namespace

// All marks rows that have a host, a user and a password, while the total counts only rows that
// also have an email address. Row 4 lacks a host and is marked by hand.
TEST_F(AccountTableTest, AllNeedsHostUserAndPasswordWhileTheTotalAlsoNeedsTheAddress) {
    CAccountTable& a = app.Accounts();
    FillRows(a, {
                    {"", "full", "h", "u", "e@x", "**"},
                    {"", "no address", "h", "u", "", "**"},
                    {"", "no password", "h", "u", "e@x", ""},
                    {"check", "no host", "", "u", "e@x", "**"},   // marked by hand
                });
    // Starts the toggle from a known state, so the first All marks rows rather than clearing them.
    a.allMarkedToggle = false;
    a.OnAll();
    // Rows 1 and 2 qualify; row 3 has no password, so 2 rows are marked.
    EXPECT_EQ(a.statusLine, "2 accounts have been marked for checking.");
    EXPECT_TRUE(a.allMarkedToggle);
    EXPECT_EQ(a.sheet.CellText(1, AccountCol::Check), "check");
    EXPECT_EQ(a.sheet.CellText(2, AccountCol::Check), "check");
    EXPECT_EQ(a.sheet.CellText(3, AccountCol::Check), "");

    a.UpdateAccountTotal();
    // Only row 1 has all four cells, so the total is 1.
    EXPECT_EQ(a.statusLine, "Account Window - Total 1 account");

    a.OnAll();   // the second "All" clears every check cell, also hand-set ones
    EXPECT_FALSE(a.allMarkedToggle);
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(a.sheet.CellText(r, AccountCol::Check), "") << r;
}

TEST_F(AccountTableTest, AllOnAnEmptyTableSaysSo) {
    app.Accounts().sheet.ClearRange(-1, -1, -1, -1);
    app.Accounts().OnAll();
    EXPECT_EQ(ui.BoxTexts(),
              std::vector<std::string>{"The Account Window is empty - nothing to select."});
}

// Each case adds one row without an email address after the complete ones, and that row never
// changes the count. The word 'account' stays singular for 0 and 1 and takes an 's' from 2 on.
TEST_F(AccountTableTest, TotalIsSingularForNoneAndOne) {
    const struct {
        int complete;
        const char* text;
    } cases[] = {{0, "Account Window - Total 0 account"},
                 {1, "Account Window - Total 1 account"},
                 {2, "Account Window - Total 2 accounts"},
                 {20, "Account Window - Total 20 accounts"}};
    for (const auto& c : cases) {
        std::vector<SAccountRow> rows(static_cast<std::size_t>(c.complete),
                                      {"", "n", "h", "u", "e@x", "*"});
        rows.push_back({"", "n", "h", "u", "", "*"});   // never counted
        FillRows(app.Accounts(), rows);
        app.Accounts().UpdateAccountTotal();
        EXPECT_EQ(app.Accounts().statusLine, c.text);
    }
}

// A click in column 1 flips the check word: an empty cell or a deletion word becomes 'check', and
// any check word becomes empty. Each such click also locks editing.
TEST_F(AccountTableTest, ClickingTheCheckCellTogglesItAndLocksEditing) {
    CAccountTable& a = app.Accounts();
    const struct {
        const char* before;
        const char* after;
    } cases[] = {{"", "check"}, {"check", ""}, {"checked", ""}, {"checking", ""},
                 {"deleted", "check"}, {"deleting", "check"}};
    for (const auto& c : cases) {
        a.sheet.SetCellText(2, AccountCol::Check, c.before);
        a.OnAccountCellClicked(2, 1);
        EXPECT_EQ(a.sheet.CellText(2, AccountCol::Check), c.after) << c.before;
        EXPECT_TRUE(a.sheet.EditLocked());
    }
    // A click in another column unlocks editing, leaves the check cell alone and records the
    // clicked cell as current.
    a.OnAccountCellClicked(2, 3);
    EXPECT_FALSE(a.sheet.EditLocked());
    EXPECT_EQ(a.sheet.CellText(2, AccountCol::Check), "check");
    EXPECT_EQ(a.currentRow, 2);
    EXPECT_EQ(a.currentCol, 3);
}

// --- password entry --------------------------------------------------------------

TEST_F(AccountTableTest, APasswordTypedIntoTheClickedCellIsMaskedAndStored) {
    // Clicking the Password cell first is what makes the next finished edit count as a password
    // entry.
    CAccountTable& a = app.Accounts();
    a.OnAccountCellClicked(2, AccountCol::Password);
    std::string text = "Secret42";
    bool cancel = false;
    a.OnAccountEditEnded(text, cancel);
    // The eight characters of 'Secret42' come back as eight asterisks in the cell, and the plain
    // text goes into the store for row 2.
    EXPECT_EQ(text, "********");
    EXPECT_EQ(a.passwords[2], "Secret42");
    EXPECT_TRUE(a.accountsChanged);
    EXPECT_TRUE(ui.boxes.empty());
}

// '-' lies outside the password alphabet, so the refusal message appears and nothing is stored.
TEST_F(AccountTableTest, APasswordWithAForeignCharacterIsRejectedAndThePreviousOneKept) {
    CAccountTable& a = app.Accounts();
    ASSERT_TRUE(a.SetPassword(2, "old"));
    a.accountsChanged = false;
    a.OnAccountCellClicked(2, AccountCol::Password);
    std::string text = "new-one";
    bool cancel = false;
    a.OnAccountEditEnded(text, cancel);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kFilePasswordRefusal});
    EXPECT_EQ(text, "new-one");      // stays as typed, so the user sees it
    EXPECT_EQ(a.passwords[2], "old");
    EXPECT_FALSE(a.accountsChanged);
    EXPECT_EQ(a.sheet.SelTopRow(), 2);
    EXPECT_EQ(a.sheet.SelLeftCol(), AccountCol::Email);

    // The saved file still carries the earlier password, which shows that the refused text never
    // reached the store.
    ASSERT_TRUE(a.SaveAccounts("saved.vts"));
    CSheet saved;
    ASSERT_TRUE(saved.ReadFile(Path("saved.vts")));
    EXPECT_EQ(UnscramblePassword(saved.CellText(2, AccountCol::Info)), "old");
}

// A finished edit is captured only when the cell clicked last is a Password cell and the edit is
// not cancelled.
TEST_F(AccountTableTest, OnlyAFinishedEditOfTheClickedPasswordCellIsCaptured) {
    CAccountTable& a = app.Accounts();
    bool cancel = false;
    std::string text = "typed";
    a.OnAccountCellClicked(2, AccountCol::User);   // the cursor then moved by keyboard
    a.OnAccountEditEnded(text, cancel);
    EXPECT_EQ(text, "typed");
    EXPECT_EQ(a.passwords[2], "");

    // A cancelled edit of the clicked Password cell stores nothing.
    a.OnAccountCellClicked(2, AccountCol::Password);
    cancel = true;
    a.OnAccountEditEnded(text, cancel);
    EXPECT_EQ(a.passwords[2], "");

    // A new row below the table is captured too: the text must not stay
    // readable in the sheet.
    a.OnAccountCellClicked(7, AccountCol::Password);
    cancel = false;
    text = "fresh7";
    a.OnAccountEditEnded(text, cancel);
    // Six characters become six asterisks.
    EXPECT_EQ(text, "******");
    EXPECT_EQ(a.passwords[7], "fresh7");
}

// Row 21 lies beyond the password store: the typed text is wiped from the cell, one message
// appears, and SetPassword refuses the row as well.
TEST_F(AccountTableTest, RowsPastTwentyCannotHoldAPassword) {
    CAccountTable& a = app.Accounts();
    a.OnAccountCellClicked(21, AccountCol::Password);
    std::string text = "abc";
    bool cancel = false;
    a.OnAccountEditEnded(text, cancel);
    EXPECT_EQ(text, "");
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_FALSE(a.SetPassword(21, "abc"));
}

// --- row menu ---------------------------------------------------------------------

TEST_F(AccountTableTest, RightClickMenuNamesTheAccountByNameOrUser) {
    // Three rows: one with a name, one with only a user, and one with neither.
    CAccountTable& a = app.Accounts();
    FillRows(a, {{"", "Home", "h", "u", "e", "*"},
                 {"", "", "h", "bob", "e", "*"},
                 {"", "", "h", "", "e", "*"}});
    using E = std::vector<std::pair<int, std::string>>;
    // Collects each menu entry as its id and text; separators appear as id 0 with empty text.
    auto entries = [&](int row, int col) {
        E out;
        for (const SMenuEntry& m : a.OnAccountRightClick(row, col)) out.push_back({m.id, m.text});
        return out;
    };
    // A named row gets the two check-all entries, entries naming the account, the connection and
    // IMAP entries, and Cancel.
    EXPECT_EQ(entries(1, 1), (E{{10150, "Check All Accounts"},
                                {10151, "Check Only Selected Accounts"},
                                {0, ""},
                                {10152, "Check Home"},
                                {0, ""},
                                {10153, "Direct Deletion for - Home...!!!"},
                                {0, ""},
                                {10156, "Connect with STARTTLS (encrypted)"},
                                {10157, "Connect in Plain Text (not encrypted)"},
                                {0, ""},
                                {10159, "Speak IMAP"},
                                {0, ""},
                                {10154, "Cancel"}}));
    // Without a name, the user stands in for it.
    EXPECT_EQ(entries(2, 1)[3], (std::pair<int, std::string>{10152, "Check bob"}));
    // With neither a name nor a user, every entry that would name the account is left out, leaving
    // the two check-all entries, two separators and Cancel.
    EXPECT_EQ(entries(3, 1), (E{{10150, "Check All Accounts"},
                                {10151, "Check Only Selected Accounts"},
                                {0, ""},
                                {0, ""},
                                {10154, "Cancel"}}));
    // Each right-click in column 1 makes its row current and marks it, so all three rows now read
    // 'check'.
    EXPECT_EQ(a.currentRow, 3);
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(a.sheet.CellText(r, AccountCol::Check), "check");

    EXPECT_TRUE(entries(1, 2).empty());   // outside column 1
    EXPECT_TRUE(entries(4, 1).empty());   // below the table
    // Right-clicking below the table adds no row.
    EXPECT_EQ(a.sheet.LastUsedRow(), 3);
    a.OnAccountCommand(10154);            // "Cancel" does nothing
    EXPECT_TRUE(ui.boxes.empty());
}

// --- addresses ------------------------------------------------------------------------

TEST_F(AccountTableTest, AccountAddressComesFromTheExactNameLowered) {
    // Row 1 has no email address, so its address is built from the user and the host; row 2 has
    // one. Both come out in lower case.
    CAccountTable& a = app.Accounts();
    FillRows(a, {{"", "Work", "Pop.Example.COM", "Ann", "", "*"},
                 {"", "Home", "h", "u", "Me@Home.ORG", "*"},
                 {"", "", "", "", "", ""}});
    EXPECT_EQ(a.AccountAddress("Work"), "ann@pop.example.com");
    EXPECT_EQ(a.AccountAddress("Home"), "me@home.org");
    EXPECT_EQ(a.AccountAddress("home"), "");   // names compare exactly
    EXPECT_EQ(a.AccountAddress(""), "");       // no lone "@" for nameless rows
}

// The main frame's commands: popup menus, Tarnwick commands, fonts, grid
// lines, Stop, the help browser hand-over and the Help Wizard switch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_bar.h"
#include "passes/tarnwick.h"
#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "support/app_fixture.h"
#include "support/layers.h"

namespace {

class CommandBarTest : public CAppFixture {
protected:
    // The menu as "id text" lines, separators as "-".
    static std::vector<std::string> Lines(const std::vector<SMenuEntry>& menu) {
        std::vector<std::string> out;
        for (const auto& e : menu)
            out.push_back(e.IsSeparator() ? "-" : std::to_string(e.id) + " " + e.text);
        return out;
    }
    // The bar acts on the fixture's core; the base class is built first, so app exists when bar is
    // constructed.
    CCommandBar bar{app};
};

// With no rows the account section between the two separators is empty and Clear/Restore takes the
// id right after Check All.
TEST_F(CommandBarTest, AccountsMenuOfAnEmptyTable) {
    app.Accounts().sheet.ClearAll();
    EXPECT_EQ(Lines(bar.AccountsMenu()),
              (std::vector<std::string>{"10100 Check All Accounts", "-", "-",
                                        "10101 Clear/Restore Accounts"}));
}

// Entry ids are 10100 plus the row number, so row 3's 10103 goes unused, and Clear/Restore takes
// the id after the last used row, here 10100 + 4 + 1 = 10105.
TEST_F(CommandBarTest, AccountsMenuNamesRowsAndCountsNamelessOnes) {
    CSheet& s = app.Accounts().sheet;
    s.ClearAll();
    s.SetCellText(1, AccountCol::Name, "Home");
    s.SetCellText(2, AccountCol::User, "bob");          // no name: the user name stands in
    s.SetCellText(3, AccountCol::Host, "pop.example.org");  // neither: no entry, but counted
    s.SetCellText(4, AccountCol::Name, "Work");
    EXPECT_EQ(Lines(bar.AccountsMenu()),
              (std::vector<std::string>{"10100 Check All Accounts", "-", "10101 Check Home",
                                        "10102 Check bob", "10104 Check Work", "-",
                                        "10105 Clear/Restore Accounts"}));
}

// Twelve named rows put Clear/Restore at 10100 + 12 + 1 = 10113; the id is computed from the rows,
// not fixed, and still triggers the clear.
TEST_F(CommandBarTest, ClearRestoreEntryActsWhateverTheNumberOfRows) {
    CSheet& s = app.Accounts().sheet;
    for (int r = 1; r <= 12; ++r) s.SetCellText(r, AccountCol::Name, "A" + std::to_string(r));
    const int id = bar.AccountsMenu().back().id;
    ASSERT_EQ(id, 10113);
    bar.OnAccountsCommand(id);
    // Acting on it sets the table's toggle and empties the sheet.
    EXPECT_TRUE(app.Accounts().clearedToggle);
    EXPECT_EQ(app.Accounts().sheet.LastUsedRow(), 0);
}

// These menus are static and do not depend on any table; in the Help menu the ids are not in
// display order, Readme.txt being 10403 in second place.
TEST_F(CommandBarTest, FixedMenusHoldTheirEntriesInOrder) {
    EXPECT_EQ(Lines(CCommandBar::TarnwickMenu()),
              (std::vector<std::string>{"10200 Show/Hide Tarnwick", "10201 Update Tarnwick",
                                        "10202 Save and Close Tarnwick", "-",
                                        "10203 Clear Tarnwick", "10204 Close Tarnwick"}));
    EXPECT_EQ(Lines(CCommandBar::HeadersMenu()),
              (std::vector<std::string>{
                  "10300 Mark or Clear All Mails as SPAMs (except those Deleted)",
                  "10301 Mark or Clear All Mails as SPAMs", "-",
                  "10302 Delete Mails Marked as SPAMs...",
                  "10303 Delete All Mails Marked or Not Marked as SPAMs...", "-",
                  "10304 Clear All Mails", "-", "10305 Load Offline Mails",
                  "10306 Save As Offline Mails", "-", "10307 Deleted mail..."}));
    EXPECT_EQ(Lines(CCommandBar::HelpMenu()),
              (std::vector<std::string>{"10400 Help", "10403 Readme.txt", "10401 Enable Help Wizard",
                                        "-", "10402 Contact Us/Feedback"}));
}

TEST_F(CommandBarTest, TarnwickCommandsWithoutAWindowDoNothing) {
    // Without a Tarnwick window each of these commands creates none, shows no box and writes no
    // keyword file.
    for (int id : {FrameCmd::SaveCloseTarnwick, FrameCmd::ClearTarnwick, FrameCmd::CloseTarnwick}) {
        bar.OnCommand(id);
        EXPECT_EQ(app.Tarnwick(), nullptr) << id;
    }
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(Path("Quillmere_KeyWord.vts")));
}

// Even with keywordsChanged set, Close asks nothing and saves nothing.
TEST_F(CommandBarTest, CloseTarnwickDropsChangesWithoutAQuestion) {
    bar.OnCommand(FrameCmd::ShowHideTarnwick);
    ASSERT_NE(app.Tarnwick(), nullptr);
    CKeywordIdentifier& id = app.Tarnwick()->Identifier();
    id.OnAddKeyword();
    ASSERT_TRUE(id.keywordsChanged);
    bar.OnCommand(FrameCmd::CloseTarnwick);
    EXPECT_EQ(app.Tarnwick(), nullptr);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(Path("Quillmere_KeyWord.vts")));
}

TEST_F(CommandBarTest, ShowHideTogglesAnExistingTarnwick) {
    // The first Show/Hide creates the window; later ones flip its visibility, so two more flips
    // return to the starting state.
    bar.OnCommand(FrameCmd::ShowHideTarnwick);
    ASSERT_NE(app.Tarnwick(), nullptr);
    const bool first = app.Tarnwick()->visible;
    bar.OnCommand(FrameCmd::ShowHideTarnwick);
    EXPECT_NE(app.Tarnwick()->visible, first);
    bar.OnCommand(FrameCmd::ShowHideTarnwick);
    EXPECT_EQ(app.Tarnwick()->visible, first);
}

TEST_F(CommandBarTest, FontChangeReformatsOnlyTheAccountAndHeaderGrids) {
    bar.OnCommand(FrameCmd::ShowHideTarnwick);
    ASSERT_NE(app.Tarnwick(), nullptr);
    CKeywordIdentifier& id = app.Tarnwick()->Identifier();
    // The keyword grid's font is taken before the change to show the change leaves it alone.
    const std::string keywordFont = id.keywords.FontName();
    const int keywordSize = id.keywords.FontSize();
    // The size arrives as text and is stored as the number 11 in the context and both sheets.
    bar.OnFontChange("Times", "11");
    EXPECT_EQ(app.Context().grid.fontName, "Times");
    EXPECT_EQ(app.Context().grid.fontSize, 11);
    EXPECT_EQ(app.Accounts().sheet.FontName(), "Times");
    EXPECT_EQ(app.Accounts().sheet.FontSize(), 11);
    EXPECT_EQ(app.Headers().sheet.FontName(), "Times");
    EXPECT_EQ(app.Headers().sheet.FontSize(), 11);
    EXPECT_EQ(id.keywords.FontName(), keywordFont);
    EXPECT_EQ(id.keywords.FontSize(), keywordSize);
    // The keyword table takes the font the next time it is formatted.
    id.FormatKeywordGrid();
    EXPECT_EQ(id.keywords.FontName(), "Times");
}

TEST_F(CommandBarTest, GridLinesFlipOnBothGrids) {
    // The fixture starts with lines shown; each toggle flips the context flag and both sheets
    // together.
    ASSERT_TRUE(app.Context().grid.linesShown);
    bar.OnGridLinesToggle();
    EXPECT_FALSE(app.Context().grid.linesShown);
    EXPECT_FALSE(app.Accounts().sheet.GridLines());
    EXPECT_FALSE(app.Headers().sheet.GridLines());
    bar.OnGridLinesToggle();
    EXPECT_TRUE(app.Accounts().sheet.GridLines());
    EXPECT_TRUE(app.Headers().sheet.GridLines());
}

TEST_F(CommandBarTest, StopWhenNothingRunsStaysSetUntilTheNextLongOperation) {
    bar.OnStop();
    EXPECT_TRUE(app.Context().stopFlag);
    EXPECT_TRUE(app.Context().stopFlag);   // nothing clears it by itself
    // A check clears it at its start (here it fails at once on the sample
    // accounts' validation, which needs no server).
    app.Accounts().sheet.ClearAll();
    app.Accounts().sheet.SetCellText(1, AccountCol::Check, "check");
    app.Accounts().sheet.SetCellText(1, AccountCol::Name, "x");
    bar.OnCheck();
    EXPECT_FALSE(app.Context().stopFlag);
}

TEST_F(CommandBarTest, BrowserSetNamesThePageByteForByte) {
    struct Case {
        int id;
        const char* page;
    } cases[] = {{FrameCmd::Help, "/index.htm"}, {FrameCmd::Contact, "/contacts.htm"}};
    // Each command rewrites Browser.set with a section line and the page's full path, with no
    // newline after the path, and hands the same path to the UI.
    for (const Case& c : cases) {
        bar.OnCommand(c.id);
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(Path("Browser.set"), bytes));
        EXPECT_EQ(bytes, "[FileNameForBrowser]\n" + dir + c.page);
        ASSERT_FALSE(ui.helpPages.empty());
        EXPECT_EQ(ui.helpPages.back(), dir + c.page);
    }
    EXPECT_TRUE(ui.boxes.empty());
}

// The message names the page by its full path in the working folder, so the
// user can open it by hand.
TEST_F(CommandBarTest, NoBrowserGivesH100NamingThePage) {
    // With the UI refusing to start a browser, each help command ends in one H100 box instead.
    ui.browserWorks = false;
    struct Case {
        int id;
        const char* page;
    } cases[] = {{FrameCmd::Help, "/index.htm"}, {FrameCmd::Contact, "/contacts.htm"}};
    for (const Case& c : cases) {
        // Boxes are cleared per case so the count shows each command adds exactly one.
        ui.boxes.clear();
        bar.OnCommand(c.id);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text,
                  "Error H100 - Could not start a web browser. Please use any browser to read "
                  "the file '" + dir + c.page + "'.");
    }
}

TEST_F(CommandBarTest, EnableHelpWizardSwitchesItOnAndShowsIt) {
    // Off first, so the assertion shows the command turns it on as well as showing the welcome
    // text.
    app.Settings().helpWizardEnabled = false;
    bar.OnCommand(FrameCmd::EnableHelpWizard);
    EXPECT_TRUE(app.Settings().helpWizardEnabled);
    ASSERT_EQ(ui.helpWizard.size(), 1u);
    EXPECT_EQ(ui.helpWizard[0],
              "Welcome to Quillmere TWK Help Wizard!\r\n\r\nPlease see the Readme.txt file or "
              "select the 'Help' menu function from the toolbar for further assistance.");
}

TEST_F(CommandBarTest, SwitchDisabledDuringARunHoldsAtTheNextStart) {
    app.Settings().helpWizardEnabled = true;
    app.Settings().helpWizardEnabled = false;   // as the wizard's check box does
    // Shutdown must succeed here, since the switched-off setting has to reach the next core
    // started in the same folder.
    ASSERT_TRUE(app.Shutdown());
    CRecordingUi nextUi;
    CAppCore next(nextUi);
    // Set on before Start so the check shows Start replaces it with the value the earlier run
    // left.
    next.Settings().helpWizardEnabled = true;
    next.Start(dir);
    EXPECT_FALSE(next.Settings().helpWizardEnabled);
    // With the wizard off, greeting the user shows no wizard text at all.
    next.GreetUser();
    EXPECT_TRUE(nextUi.helpWizard.empty());
}

TEST_F(CommandBarTest, FirstStartWithoutFilesShowsNoMessage) {
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(app.Accounts().sheet.LastUsedRow(), 0);   // nothing to undo
    app.GreetUser();
    ASSERT_EQ(ui.helpWizard.size(), 1u);
    // Only the first 44 characters are compared, the fixed opening of the first-start welcome.
    EXPECT_EQ(ui.helpWizard[0].substr(0, 44), "Welcome to Quillmere Tarnwick 2004. To begin");
    // The three steps end with a blank, before what a first hour needs more.
    EXPECT_NE(ui.helpWizard[0].find("from the Toolbar. \r\n\r\nGood to know:"), std::string::npos);
}

}  // namespace

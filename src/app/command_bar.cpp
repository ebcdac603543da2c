/*
 * CCommandBar builds the frame's popup menus as vectors of SMenuEntry carrying FrameCmd ids, and
 * turns each id the window hands back into calls on the parts of CAppCore: accounts, mail,
 * headers, Tarnwick, settings and UI. The Accounts menu alone is built from live data: its ids are
 * 10100 plus an account row number, and the Clear/Restore id comes right after the last used row.
 * OnAccountsCommand decodes an id against the row count at the time of the choice. The font, grid
 * line, Stop and help page handlers write shared settings in app_'s context and push them to both
 * sheets or to the UI.
 */
#include "app/command_bar.h"

#include <cstdlib>

#include "app/app_core.h"
#include "app/delete_command.h"
#include "base/file_io.h"
#include "passes/tarnwick.h"
#include "passes/update_pass.h"
#include "operations/mail_commands.h"
#include "app/layer.h"

namespace quillmere::app {

namespace {

// The text handed to the Help Wizard when OnEnableHelpWizard switches it back on.
const char* const kEnableWizardText =
    "Welcome to Quillmere TWK Help Wizard!\r\n\r\nPlease see the Readme.txt file or select the "
    "'Help' menu function from the toolbar for further assistance.";

// The page is named by its full path, so that the user can open it by hand.
std::string BrowserError(const std::string& page) {
    // The message MessageBox shows when the UI cannot open `page`; it carries the full path built
    // in OpenHelpPage.
    return "Error H100 - Could not start a web browser. Please use any browser to read the file '" +
           page + "'.";
}

// A value-initialised entry is what every menu here uses as its separator line.
SMenuEntry Separator() { return SMenuEntry{}; }

}  // namespace

// Only a reference is held, so the CAppCore must outlive the command bar.
CCommandBar::CCommandBar(CAppCore& app) : app_(app) {}

std::vector<SMenuEntry> CCommandBar::AccountsMenu() const {
    std::vector<SMenuEntry> menu;
    menu.push_back({FrameCmd::CheckAll, "Check All Accounts"});
    menu.push_back(Separator());
    // Rows 1 to LastUsedRow are offered; with zero or a negative count, only Check All, the
    // separators and Clear/Restore remain.
    const int rows = app_.Accounts().sheet.LastUsedRow();
    for (int i = 1; i <= rows; ++i) {
        std::string label = app_.Accounts().AccountLabel(i);
        // A row with an empty label gets no entry, but the other ids keep their row numbers. For
        // example, with 3 rows and row 2 unnamed, the entries are 10101 and 10103, and
        // Clear/Restore is 10104.
        if (!label.empty()) menu.push_back({FrameCmd::CheckAll + i, "Check " + label});
    }
    menu.push_back(Separator());
    menu.push_back({ClearRestoreId(), "Clear/Restore Accounts"});
    return menu;
}

int CCommandBar::ClearRestoreId() const {
    int rows = app_.Accounts().sheet.LastUsedRow();
    // The first id past the last row, with a non-positive count taken as 0. For example, 5 rows
    // give 10106 and no rows give 10101, which OnAccountsCommand also reads as Clear/Restore.
    return FrameCmd::CheckAll + 1 + (rows > 0 ? rows : 0);
}

std::vector<SMenuEntry> CCommandBar::TarnwickMenu() {
    return {{FrameCmd::ShowHideTarnwick, "Show/Hide Tarnwick"},
            {FrameCmd::UpdateTarnwick, "Update Tarnwick"},
            {FrameCmd::SaveCloseTarnwick, "Save and Close Tarnwick"},
            Separator(),
            {FrameCmd::ClearTarnwick, "Clear Tarnwick"},
            {FrameCmd::CloseTarnwick, "Close Tarnwick"}};
}

std::vector<SMenuEntry> CCommandBar::HeadersMenu() {
    return {{FrameCmd::MarkAllExceptDeleted, "Mark or Clear All Mails as SPAMs (except those Deleted)"},
            {FrameCmd::MarkAll, "Mark or Clear All Mails as SPAMs"},
            Separator(),
            {FrameCmd::DeleteMarked, "Delete Mails Marked as SPAMs..."},
            {FrameCmd::DeleteAll, "Delete All Mails Marked or Not Marked as SPAMs..."},
            Separator(),
            {FrameCmd::ClearMails, "Clear All Mails"},
            Separator(),
            {FrameCmd::LoadOffline, "Load Offline Mails"},
            {FrameCmd::SaveOffline, "Save As Offline Mails"},
            Separator(),
            {FrameCmd::DeletedMail, "Deleted mail..."}};
}

std::vector<SMenuEntry> CCommandBar::HelpMenu() {
    // The Help Wizard's texts send the user to Readme.txt: it is one of the
    // help pages, reachable from here.
    return {{FrameCmd::Help, "Help"},
            {FrameCmd::Readme, "Readme.txt"},
            {FrameCmd::EnableHelpWizard, "Enable Help Wizard"},
            Separator(),
            {FrameCmd::Contact, "Contact Us/Feedback"}};
}

void CCommandBar::OnAccountsCommand(int id) {
    // Rows are counted again here, so an id matches the menu's labels only while the row count is
    // unchanged since AccountsMenu built it.
    const int rows = app_.Accounts().sheet.LastUsedRow();
    if (id == FrameCmd::CheckAll) {
        // Check All resets the accounts' toggle, runs OnAll on the account table, then checks
        // whichever accounts are marked.
        app_.Accounts().allMarkedToggle = false;
        app_.Accounts().OnAll();
        app_.Mail().CheckMarkedAccounts();
    } else if (id > FrameCmd::CheckAll && id - FrameCmd::CheckAll <= rows) {
        // The row number is the id minus 10100; for example, 10103 checks account row 3.
        app_.Mail().CheckThisAccount(id - FrameCmd::CheckAll, 1);
    } else if (id > FrameCmd::CheckAll) {
        // Any id past the last row, the Clear/Restore id among them, clears or restores the table;
        // ids at or below 10100 other than Check All do nothing.
        app_.Accounts().OnClearRestore();
    }
}

void CCommandBar::OnCommand(int id) {
    // Null when no Tarnwick exists; each case that needs one tests it, except Update, which
    // creates one.
    CTarnwick* twk = app_.Tarnwick();
    switch (id) {
    case FrameCmd::ShowHideTarnwick:
        if (!twk) {
            // Without a Tarnwick, Show/Hide creates one instead of toggling; no visibility is set
            // on this path.
            app_.EnsureTarnwick();
        } else {
            twk->visible = !twk->visible;
            app_.Ui().TarnwickStateChanged();
        }
        break;
    case FrameCmd::UpdateTarnwick: {
        // Update always works on a Tarnwick: it makes sure one exists, shows it, runs the update
        // pass, then saves the keywords.
        CTarnwick& t = app_.EnsureTarnwick();
        t.visible = true;
        app_.Ui().TarnwickStateChanged();
        CUpdatePass(t).OnUpdateKeywords();
        t.SaveKeywords();
        break;
    }
    case FrameCmd::SaveCloseTarnwick:
        if (twk) {
            // The Tarnwick is shown and saved before it is destroyed; after DestroyTarnwick, `twk`
            // must not be used.
            twk->visible = true;
            app_.Ui().TarnwickStateChanged();
            twk->SaveKeywords();
            app_.DestroyTarnwick();
        }
        break;
    case FrameCmd::ClearTarnwick:
        if (twk) {
            twk->visible = true;
            app_.Ui().TarnwickStateChanged();
            // Clearing works on the identifier's keywords and saves nothing.
            twk->Identifier().OnClearKeywords();
        }
        break;
    case FrameCmd::CloseTarnwick:
        // Unsaved keyword changes are dropped without a question.
        if (twk) app_.DestroyTarnwick();
        break;
    case FrameCmd::MarkAllExceptDeleted: app_.Headers().OnAll(); break;
    case FrameCmd::MarkAll: app_.Headers().OnMarkAllUnconditional(); break;
    case FrameCmd::DeleteMarked: AskAndDeleteMarked(app_); break;
    case FrameCmd::DeleteAll: AskAndDeleteAll(app_); break;
    case FrameCmd::ClearMails: app_.Headers().OnClear(); break;
    case FrameCmd::LoadOffline: app_.Headers().LoadOfflineFile(); break;
    case FrameCmd::SaveOffline: app_.Headers().SaveOfflineFile(); break;
    case FrameCmd::DeletedMail: app_.Ui().ShowDeletedMail(); break;
    case FrameCmd::Help: OpenHelpBrowser(false); break;
    case FrameCmd::EnableHelpWizard: OnEnableHelpWizard(); break;
    case FrameCmd::Contact: OpenHelpBrowser(true); break;
    case FrameCmd::Readme: OpenHelpPage("Readme.txt"); break;
    // Unknown ids are ignored; the Accounts menu's ids go through OnAccountsCommand instead.
    default: break;
    }
}

void CCommandBar::OnCheck() { app_.Mail().CheckMarkedAccounts(); }

void CCommandBar::OnAuto() { app_.RunAuto(); }

void CCommandBar::OnDelete() { AskAndDeleteMarked(app_); }

// Only sets the shared flag; nothing is stopped in this method.
void CCommandBar::OnStop() { app_.Context().stopFlag = true; }

void CCommandBar::OnFontChange(const std::string& name, const std::string& sizeText) {
    // The font name is cut to at most 10 characters. atoi gives 0 for text that does not start
    // with a number, and 9 for "9pt".
    app_.Context().grid.fontName = name.substr(0, 10);
    app_.Context().grid.fontSize = std::atoi(sizeText.c_str());
    // Both sheets get the same font, and each model is reported changed right after its own sheet.
    app_.Headers().sheet.ApplyFont(app_.Context().grid.fontName, app_.Context().grid.fontSize);
    app_.Context().Changed(EModel::Headers);
    app_.Accounts().sheet.ApplyFont(app_.Context().grid.fontName, app_.Context().grid.fontSize);
    app_.Context().Changed(EModel::Accounts);
}

void CCommandBar::OnGridLinesToggle() {
    // The flag is flipped once and the same value is pushed to both sheets, so they always agree.
    app_.Context().grid.linesShown = !app_.Context().grid.linesShown;
    app_.Accounts().sheet.SetGridLines(app_.Context().grid.linesShown);
    app_.Headers().sheet.SetGridLines(app_.Context().grid.linesShown);
}

// Contact opens contacts.htm; Help opens index.htm.
void CCommandBar::OpenHelpBrowser(bool contacts) { OpenHelpPage(contacts ? "contacts.htm" : "index.htm"); }

void CCommandBar::OpenHelpPage(const std::string& name) {
    // The wait cursor stays on across the file write and the browser start. It is switched off at
    // the end on every path, since nothing returns early.
    app_.Ui().WaitCursor(true);
    // The working directory plus the name, e.g. "Readme.txt" becomes "<working
    // directory>/Readme.txt".
    const std::string page = app_.Context().folder.WorkingDirectory() + "/" + name;
    std::string error;
    // Browser.set gets a section line and the page's path. A failed write only warns, and the page
    // is still opened.
    if (!WriteFileAtomically(app_.Context().folder.WorkingPath(SWorkingFiles::kBrowser),
                             "[FileNameForBrowser]\n" + page, &error))
        app_.Ui().MessageBox("Could not write Browser.set.\r\n\r\n" + error, EButtons::Ok, EIcon::Warning);
    // H100 is shown with the full path only when the UI reports that it could not open the page.
    if (!app_.Ui().OpenHelpPage(page)) app_.Ui().MessageBox(BrowserError(page));
    app_.Ui().WaitCursor(false);
}

void CCommandBar::OnEnableHelpWizard() {
    // The setting is switched on before the wizard is shown with its welcome text.
    app_.Settings().helpWizardEnabled = true;
    app_.HelpWizard(kEnableWizardText);
}

}  // namespace quillmere::app

#pragma once
// The commands of the main frame: the command bar's buttons, its four popup
// menus (built when their arrow is pressed), the font and grid line boxes,
// Stop and the help browser. The window only shows the entries and hands the
// chosen id back here.

#include <string>
#include <vector>

#include "base/user_interface.h"   // SMenuEntry
#include "app/layer.h"

namespace quillmere::app {

class CAppCore;

namespace FrameCmd {
constexpr int CheckAll = 10100;          // 10100 + i: check account row i
constexpr int ShowHideTarnwick = 10200;
constexpr int UpdateTarnwick = 10201;
constexpr int SaveCloseTarnwick = 10202;
constexpr int ClearTarnwick = 10203;
constexpr int CloseTarnwick = 10204;
constexpr int MarkAllExceptDeleted = 10300;
constexpr int MarkAll = 10301;
constexpr int DeleteMarked = 10302;
constexpr int DeleteAll = 10303;
constexpr int ClearMails = 10304;
constexpr int LoadOffline = 10305;
constexpr int SaveOffline = 10306;
constexpr int DeletedMail = 10307;
constexpr int Help = 10400;
constexpr int EnableHelpWizard = 10401;
constexpr int Contact = 10402;
constexpr int Readme = 10403;
}  // namespace FrameCmd

class CCommandBar {
public:
    static constexpr const char* kFontNames[] = {"Arial", "Times"};
    static constexpr const char* kFontSizes[] = {"7", "8", "9", "10", "11", "12"};

    explicit CCommandBar(CAppCore& app);

    // The popup menus, built afresh each time.
    std::vector<SMenuEntry> AccountsMenu() const;
    static std::vector<SMenuEntry> TarnwickMenu();
    static std::vector<SMenuEntry> HeadersMenu();
    static std::vector<SMenuEntry> HelpMenu();

    // Carries out a command of the Accounts menu: 10100 checks every
    // complete account, 10100 + i checks row i (for every row, not only the
    // first eight), a larger id clears or restores the table.
    void OnAccountsCommand(int id);
    // Carries out a command of the Tarnwick, Headers or Help menu.
    void OnCommand(int id);

    void OnCheck();
    void OnAuto();
    void OnDelete();
    // Sets the stop flag; the window restarts its animation.
    void OnStop();
    // Either font box changed: `sizeText` is the size box's text.
    void OnFontChange(const std::string& name, const std::string& sizeText);
    void OnGridLinesToggle();

    // Writes "Browser.set" and opens the page; H100 when no browser starts.
    void OpenHelpBrowser(bool contacts);
    // The same for one of the help pages by its name ("Readme.txt").
    void OpenHelpPage(const std::string& name);
    void OnEnableHelpWizard();

private:
    // The Accounts menu's id of "Clear/Restore Accounts" for the current rows.
    int ClearRestoreId() const;

    CAppCore& app_;
};

}  // namespace quillmere::app

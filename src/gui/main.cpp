// quillmere: the desktop program.

#include <QApplication>
#include <QIcon>
#include <QScreen>

#include <cstdio>
#include <string>

#include "base/diagnostics.h"
#include "core/app_core.h"
#include "core/run_exit_codes.h"
#include "gui/command_bar_window.h"
#include "gui/qt_animation.h"
#include "gui/main_frame.h"
#include "gui/qt_user_interface.h"

namespace {

const char* const kUsage =
    "usage: quillmere [--help]\n"
    "\n"
    "Opens the Quillmere window in the current folder, which is its working folder:\n"
    "the accounts, keywords, settings and deletion journal are kept there.\n"
    "quillmere-cli --help lists the same operations for a shell.\n";

// True when the command line asks for the usage: answered before any window
// or file is made.
bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h" || a == "-help") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));

    CQtUserInterface ui;
    CAppCore app(ui);
    ui.SetCore(&app);
    // Passwords typed into the Account window go to the desktop keyring.
    app.UseDesktopKeyring();
    app.Start();
    // One program at a time in the working folder. The window does not open
    // without it: every command it offers writes the working files or talks
    // to a server, and closing it saves the account and settings files over
    // what the holder is writing. The holder is mostly a scheduled run that
    // ends within a minute, so the user may wait for it here.
    for (;;) {
        const SFolderLockResult lock = app.TakeFolder();
        if (lock.state == EFolderLock::Taken) break;
        Diagnose(EDiagnostic::Warning, "quillmere: " + lock.message);
        const std::string question =
            lock.message + "\r\n\r\nClick OK to try again, or Cancel to quit.";
        if (ui.MessageBox(question, EButtons::OkCancel, EIcon::Warning) != EAnswer::Ok)
            return lock.state == EFolderLock::Busy ? RunExit::kBusy : RunExit::kConfiguration;
    }
    // The welcome text sends the user to Readme.txt and the help pages.
    CQtUserInterface::PlaceHelpFiles(app.ctx.folder.WorkingDirectory());

    CMainFrame frame(app, ui);
    ui.SetParentWindow(&frame);
    // Without a window manager (Xvfb, some kiosks) "maximised" means nothing:
    // take the whole screen by size too.
    if (QScreen* screen = frame.screen()) frame.resize(screen->availableGeometry().size());
    frame.showMaximized();
    frame.setWindowTitle(QString::fromLatin1(CSettings::kTitle));
    frame.repaint();
    frame.CommandBar()->Animation()->Restart();
    app.GreetUser();
    // Passwords still scrambled in the account file: offered once to move
    // them into the keyring, now that the window is there to ask from.
    app.OfferPasswordMove();
    return application.exec();
}

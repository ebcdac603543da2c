// quillmere: the desktop program.

#include <QApplication>
#include <QIcon>
#include <QScreen>

#include <cstdio>
#include <string>

#include "base/diagnostics.h"
#include "app/app_core.h"
#include "app/run_exit_codes.h"
#include "gui/command_bar_window.h"
#include "gui/qt_animation.h"
#include "gui/main_frame.h"
#include "gui/qt_user_interface.h"
#include "gui/window_options.h"
#include "gui/window_turn.h"

using namespace quillmere::gui;

namespace {

const char* const kUsage =
    "usage: quillmere [--dir DIR] [--version] [--help]\n"
    "\n"
    "Opens the Quillmere window on its working folder DIR (default: ~/Quillmere,\n"
    "made owner-only when it is missing): the accounts, keywords, settings and\n"
    "deletion journal are kept there.\n"
    "  --dir DIR   the working folder\n"
    "  --version   print the version and exit\n"
    "  --help      print this and exit\n"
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
    // Before QApplication, which needs a display: --help and --version answer
    // without one, and without making any folder or file.
    if (AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const SWindowOptions options = ParseWindowOptions(argc, argv);
    if (options.version) {
        std::printf("%s\n", WindowVersionLine().c_str());
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "quillmere: %s\nusage: quillmere [--dir DIR] [--version] [--help]\n",
                     options.error.c_str());
        return RunExit::kUsage;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    IdentifyToDesktop();
    const std::string folder = options.dir.empty() ? DefaultWorkingFolder() : options.dir;

    CQtUserInterface ui;
    CAppCore app(ui);
    ui.SetCore(&app);
    // Passwords typed into the Account window go to the desktop keyring.
    app.UseDesktopKeyring();
    std::string folderError;
    if (!PrepareWorkingFolder(folder, folderError)) {
        Diagnose(EDiagnostic::Error, "quillmere: " + folderError);
        ui.MessageBox(folderError, EButtons::Ok, EIcon::Error);
        return RunExit::kConfiguration;
    }
    app.Start(folder);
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
    // From here the long commands run on a worker thread, the window taking
    // its turn on the lists between their steps.
    CWindowTurn turn(app);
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

// Takes the README's screenshots: starts the program on a working folder
// whose account row 1 points at a mailbox, checks it, runs Auto*, shows the
// Tarnwick, and saves pictures of the main window and the Tarnwick window.
//
//   quillmere-screenshots WORKDIR OUTDIR
//
// Run under Xvfb (scripts/screenshots does it all). Nothing is written to
// the working folder: the program's shut-down is not run.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "core/app_core.h"
#include "gui/command_bar_window.h"
#include "gui/main_frame.h"
#include "gui/qt_animation.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_view.h"
#include "identifier/tarnwick.h"
#include "gui/dlg_tarnwick.h"
#include "core/mail_client.h"
#include "gui/view_header.h"

namespace {

// Message boxes would wait for a click that never comes: print them.
class CUnattendedUi : public CQtUserInterface {
public:
    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return buttons == EButtons::Ok ? EAnswer::Ok : EAnswer::No;
    }
    void ShowHelpWizard(const std::string&) override {}
};

void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Save(QWidget* w, const QString& path) {
    QPixmap shot = w->grab();
    bool ok = shot.save(path);
    std::fprintf(stderr, "%s %s (%dx%d)\n", ok ? "saved" : "could not save",
                 qPrintable(path), shot.width(), shot.height());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillmere-screenshots WORKDIR OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);

    CUnattendedUi ui;
    CAppCore app(ui);
    ui.SetCore(&app);
    app.Start(argv[1]);
    app.settings.helpWizardEnabled = false;

    CMainFrame frame(app, ui);
    ui.SetParentWindow(&frame);
    frame.resize(1280, 860);
    frame.show();
    frame.CommandBar()->Animation()->Restart();
    Settle(300);

    app.RunCommand([&] { app.Mail().CheckMarkedAccounts(); });
    app.RunCommand([&] { app.RunAuto(); });
    // The Tarnwick stays up beside the list, as after "Show/Hide Tarnwick".
    app.RunCommand([&] {
        app.EnsureTarnwick().visible = true;
        ui.TarnwickStateChanged();
    });
    // Preview the first message, as a click on it does.
    CQtSheetView* grid = frame.HeaderPane()->Grid();
    emit grid->cellClicked(1, 2);
    Settle(500);

    bool ok = Save(&frame, out + "/main-window.png");
    if (CDlgTarnwick* twk = CDlgTarnwick::Find(&frame)) {
        twk->resize(700, 640);
        Settle(200);
        ok = Save(twk, out + "/tarnwick.png") && ok;
    } else {
        std::fprintf(stderr, "no Tarnwick window to take\n");
        ok = false;
    }
    return ok ? 0 : 1;
}

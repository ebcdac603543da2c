// Takes the screenshots of the README and the guides: starts the program on a working folder
// whose account row 1 points at a mailbox, checks it, runs Auto*, shows the
// Tarnwick, and saves pictures of the main window (at 1280 x 860, 1024 x 768
// and 800 x 600) and of the Tarnwick window. At each size it checks that
// the columns a user needs first are in view and the status lines readable,
// and fails otherwise. Then the menu bar with its Accounts menu open, and the
// account dialog of row 2 (the same mailbox as an IMAP account) after Test
// connection, which must have logged in.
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

#include "app/app_core.h"
#include "gui/command_bar_window.h"
#include "gui/main_frame.h"
#include "gui/qt_animation.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_view.h"
#include "passes/tarnwick.h"
#include "gui/dlg_tarnwick.h"
#include "operations/mail_commands.h"
#include "gui/account_dlg.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "gui/qt_status_line.h"
#include "accounts/account_columns.h"
#include "messages/message_row.h"

#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>

#include "gui/layer.h"

// A tool over the whole program: every layer's names, as the windows see them.
using namespace quillmere::gui;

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

// The columns needed first lie within the grid's view, unscrolled, and
// each status line shows its text (elided or whole) in a box of some width.
bool CheckReadable(CMainFrame& frame) {
    bool ok = true;
    struct SGrid {
        const char* name;
        CQtSheetView* grid;
        std::vector<int> keys;
    } grids[] = {
        {"account", frame.AccountPane()->Grid(),
         {AccountCol::Name, AccountCol::Host, AccountCol::Info}},
        {"header", frame.HeaderPane()->Grid(),
         {MessageCol::Status, MessageCol::From, MessageCol::Subject}},
    };
    for (const SGrid& g : grids) {
        g.grid->horizontalScrollBar()->setValue(0);
        for (int col : g.keys) {
            const int left = g.grid->columnViewportPosition(col - 1);
            const int right = left + g.grid->columnWidth(col - 1);
            if (left < 0 || right > g.grid->viewport()->width()) {
                std::fprintf(stderr, "%s column %d is out of view (%d..%d of %d)\n", g.name, col,
                             left, right, g.grid->viewport()->width());
                ok = false;
            }
        }
    }
    for (QLineEdit* line : {frame.AccountPane()->StatusLine(), frame.HeaderPane()->StatusLine()}) {
        auto* status = qobject_cast<CQtStatusLine*>(line);
        if (!status || status->width() < status->minimumWidth() ||
            (status->Elided() && status->toolTip() != status->text())) {
            std::fprintf(stderr, "status line %s is not readable\n",
                         qPrintable(line->objectName()));
            ok = false;
        }
    }
    return ok;
}

bool ShootAt(CMainFrame& frame, QSize size, const QString& path) {
    frame.resize(size);
    Settle(300);
    const bool readable = CheckReadable(frame);
    const bool saved = Save(&frame, path);
    if (saved && frame.grab().size() != size)
        std::fprintf(stderr, "%s: the window is %dx%d, not %dx%d\n", qPrintable(path),
                     frame.width(), frame.height(), size.width(), size.height());
    return readable && saved && frame.size() == size;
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
    app.Settings().helpWizardEnabled = false;

    CMainFrame frame(app, ui);
    ui.SetParentWindow(&frame);
    frame.resize(1280, 860);
    frame.show();
    frame.CommandBar()->Animation()->Restart();
    Settle(300);

    // Row 2 is for the account dialog's picture alone.
    app.Accounts().sheet.SetCellText(2, AccountCol::Check, "");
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
        // The smaller pictures show the main window alone.
        twk->hide();
    } else {
        std::fprintf(stderr, "no Tarnwick window to take\n");
        ok = false;
    }
    ok = ShootAt(frame, QSize(1024, 768), out + "/main-window-1024x768.png") && ok;
    ok = ShootAt(frame, QSize(800, 600), out + "/main-window-800x600.png") && ok;

    // The menu bar, its Accounts menu open: taken from the screen, since a
    // menu is a window of its own.
    frame.resize(1024, 768);
    Settle(300);
    frame.menuBar()->setActiveAction(frame.Menu(0)->menuAction());
    Settle(400);
    const QPoint corner = frame.mapToGlobal(QPoint(0, 0));
    const QRect menuArea(corner, QSize(620, frame.Menu(0)->geometry().bottom() - corner.y() + 12));
    const QPixmap menu = frame.screen()->grabWindow(0, menuArea.x(), menuArea.y(), menuArea.width(),
                                                    menuArea.height());
    const bool menuSaved = menu.save(out + "/menu-bar.png");
    std::fprintf(stderr, "%s %s/menu-bar.png (%dx%d)\n", menuSaved ? "saved" : "could not save",
                 qPrintable(out), menu.width(), menu.height());
    ok = menuSaved && ok;
    frame.Menu(0)->hide();
    Settle(200);

    // The account dialog of the IMAP account, its connection tested.
    CAccountDlg dialog(app, 2, &frame);
    dialog.show();
    Settle(300);
    dialog.StartTest();
    Settle(500);
    if (!dialog.LastTest().ok) {
        std::fprintf(stderr, "the account dialog's Test connection failed: %s\n",
                     dialog.LastTest().text.c_str());
        ok = false;
    }
    ok = Save(&dialog, out + "/account-dialog.png") && ok;
    return ok ? 0 : 1;
}

// quillmere: the desktop program.

#include <QApplication>
#include <QIcon>
#include <QScreen>

#include "core/app_core.h"
#include "gui/command_bar_window.h"
#include "gui/qt_animation.h"
#include "gui/main_frame.h"
#include "gui/qt_user_interface.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));

    CQtUserInterface ui;
    CAppCore app(ui);
    ui.SetCore(&app);
    app.Start();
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
    return application.exec();
}

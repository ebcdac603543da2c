#include "gui/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QLabel>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include "app/app_core.h"
#include "gui/command_bar_window.h"
#include "gui/qt_keyboard.h"
#include "gui/qt_sheet_view.h"
#include "gui/qt_user_interface.h"
#include "gui/dlg_tarnwick.h"
#include "gui/view_account.h"
#include "gui/direct_delete_dlg.h"
#include "gui/view_header.h"
#include "gui/view_preview.h"
#include "passes/tarnwick.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// Heights of the three panes when the frame is made.
constexpr int kPaneHeights[3] = {130, 250, 200};
// How often a close waits for a running pass to end.
constexpr int kCloseRetryMs = 100;

const char* const kIdlePrompt =
    "Welcome to Quillmere - spam removed on your POP3 or IMAP server before it reaches you. "
    "Latest product information: https://quillmere.example.org/";

// The menus of the menu bar, in the order of the command bar's arrows.
const CCommandBarWindow::EMenu kMenuOf[4] = {CCommandBarWindow::EMenu::Accounts,
                                              CCommandBarWindow::EMenu::Tarnwick,
                                              CCommandBarWindow::EMenu::Headers,
                                              CCommandBarWindow::EMenu::Help};
const char* const kMenuTitle[4] = {"&Accounts", "&Tarnwick", "H&eaders", "&Help"};

}  // namespace

CMainFrame::CMainFrame(CAppCore& app, CQtUserInterface& ui, QWidget* parent)
    : QMainWindow(parent), app_(app), ui_(ui) {
    // Before any widget: the focus frame is part of every widget's look.
    CQtKeyboard::Install();
    setObjectName(QStringLiteral("mainFrame"));
    app_.Context().grid.fontName = "Arial";
    app_.Context().grid.fontSize = 8;
    app_.Context().topLineCount = 10;
    CreatePanes();
    CreateStatusBar();
    commandBar_ = new CCommandBarWindow(app_, this);
    addToolBar(Qt::TopToolBarArea, commandBar_);
    CreateMenuBar();
    SetTabOrder();
    // The Tarnwick window follows the core's Tarnwick: made on first use,
    // shown and hidden with it, gone when it is destroyed.
    ui_.SetTarnwickListener([this] { CDlgTarnwick::Sync(app_, ui_, this); });
    ui_.SetDirectDeleteDialog([this](long mailCount, long& deleteCount, bool& keepMatching) {
        CDirectDeleteDlg dialog(ui_, mailCount, this);
        const EDeleteChoice choice = dialog.Ask();
        if (choice == EDeleteChoice::Cancel) return choice;
        deleteCount = dialog.DeleteCount();
        keepMatching = dialog.KeepMatching();
        return choice;
    });
    app_.Context().grid.linesShown = true;
    setWindowTitle(QString::fromLatin1(CSettings::kTitle));
    panesCreated_ = true;
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::CreatePanes() {
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName(QStringLiteral("panes"));
    splitter_->setChildrenCollapsible(true);
    accountPane_ = new CViewAccount(app_, ui_, splitter_);
    headerPane_ = new CViewHeader(app_, ui_, splitter_);
    previewPane_ = new CViewPreview(app_, ui_, splitter_);
    for (QWidget* pane : {static_cast<QWidget*>(accountPane_), static_cast<QWidget*>(headerPane_),
                          static_cast<QWidget*>(previewPane_)}) {
        pane->setMinimumWidth(150);
        splitter_->addWidget(pane);
    }
    splitter_->setSizes({kPaneHeights[0], kPaneHeights[1], kPaneHeights[2]});
    // The Preview box hands the preview pane's height to the header pane, and
    // gives it back a third of both.
    headerPane_->SetPreviewLayout([this](bool previewOn) {
        QList<int> sizes = splitter_->sizes();
        if (sizes.size() < 3) return;
        int both = sizes[1] + sizes[2];
        if (previewOn) {
            sizes[2] = both / 3;
            sizes[1] = both - sizes[2];
        } else {
            sizes[1] = both;
            sizes[2] = 0;
        }
        splitter_->setSizes(sizes);
    });
    setCentralWidget(splitter_);
}

void CMainFrame::SetTabOrder() {
    // Top to bottom, left to right, as the windows stand: the command bar,
    // the Account window, the Header window, the preview; then round again.
    QList<QWidget*> chain;
    auto add = [&chain](QWidget* w) {
        if (w && (w->focusPolicy() & Qt::TabFocus)) chain << w;
    };
    for (QAction* a : commandBar_->actions()) {
        QWidget* w = commandBar_->widgetForAction(a);
        if (!w) continue;
        add(w);
        // The font boxes stand in a frame of their own.
        for (QWidget* inner : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            add(inner);
    }
    for (QWidget* pane : {static_cast<QWidget*>(accountPane_), static_cast<QWidget*>(headerPane_),
                          static_cast<QWidget*>(previewPane_)})
        for (QWidget* w : pane->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            add(w);
    for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CMainFrame::CreateMenuBar() {
    // Going beyond the window of old, which had only the arrows: the same
    // commands where every desktop program keeps them, reachable with
    // Alt and the keyboard. The arrows stay.
    auto action = [this](const QString& text, const QKeySequence& key, const char* name,
                         const std::function<void()>& run) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, run);
        // Shortcuts work with every menu closed.
        addAction(a);
        return a;
    };
    check_ = action(QStringLiteral("&Check Marked Accounts"), QKeySequence(Qt::Key_F5), "checkAction",
                    [this] { commandBar_->Check(); });
    stop_ = action(QStringLiteral("S&top"), QKeySequence(Qt::Key_Escape), "stopAction",
                   [this] { commandBar_->Stop(); });
    auto_ = action(QStringLiteral("&Auto* (Run the Tarnwick)"), QKeySequence(Qt::Key_F6), "autoAction",
                   [this] { commandBar_->Auto(); });
    addAccount_ = action(QStringLiteral("A&dd account\u2026"), QKeySequence(), "addAccountAction",
                         [this] { accountPane_->AddAccount(); });
    editAccount_ = action(QStringLiteral("&Edit account\u2026"), QKeySequence(), "editAccountAction",
                          [this] { accountPane_->EditAccount(); });
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    for (int i = 0; i < 4; ++i) {
        menus_[i] = bar->addMenu(QString::fromLatin1(kMenuTitle[i]));
        menus_[i]->setObjectName(QString::fromLatin1(kMenuTitle[i]).remove(QLatin1Char('&')) +
                                 QStringLiteral("Menu"));
        connect(menus_[i], &QMenu::aboutToShow, this, [this, i] { RebuildMenu(i); });
    }
    RebuildMenus();
}

void CMainFrame::RebuildMenus() {
    for (int i = 0; i < 4; ++i) RebuildMenu(i);
}

void CMainFrame::RebuildMenu(int index) {
    QMenu* menu = menus_[index];
    const CCommandBarWindow::EMenu which = kMenuOf[index];
    menu->clear();
    if (which == CCommandBarWindow::EMenu::Accounts) {
        menu->addAction(check_);
        menu->addAction(stop_);
        menu->addSeparator();
    } else if (which == CCommandBarWindow::EMenu::Tarnwick) {
        menu->addAction(auto_);
        menu->addSeparator();
    }
    // While a command runs the entries wait, as the arrows do; Stop does
    // not.
    const bool idle = !app_.Busy();
    for (const SMenuEntry& e : commandBar_->MenuEntries(which)) {
        if (e.IsSeparator()) {
            menu->addSeparator();
            continue;
        }
        QString text = CQtUserInterface::Decode(e.text);
        // An account's name is shown as it is, never taken for a mnemonic.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* a = menu->addAction(text);
        a->setEnabled(idle);
        const int id = e.id;
        connect(a, &QAction::triggered, this, [this, which, id] { commandBar_->Choose(which, id); });
    }
    if (which == CCommandBarWindow::EMenu::Accounts) {
        menu->addSeparator();
        menu->addAction(addAccount_);
        menu->addAction(editAccount_);
    }
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->showMessage(QString::fromLatin1(kIdlePrompt));
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* l = new QLabel(QString::fromLatin1(indicator), bar);
        l->setObjectName(QString::fromLatin1(indicator));
        bar->addPermanentWidget(l);
    }
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!panesCreated_) return;
    QSize client = centralWidget() ? centralWidget()->size() : event->size();
    app_.Settings().clientWidth = client.width();
    app_.Settings().clientHeight = client.height();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    if (app_.Busy()) {
        // A pass reads the lists while it dispatches events: it is asked to
        // stop, and the close is tried again once it has ended, so that the
        // files are never saved halfway through it.
        event->ignore();
        app_.Runner().Stop();
        if (!closeAfterPass_) {
            closeAfterPass_ = true;
            QTimer::singleShot(kCloseRetryMs, this, [this] { RetryCloseAfterPass(); });
        }
        return;
    }
    // The Tarnwick's unsaved keywords are asked about before anything ends:
    // Cancel keeps the program exactly as it was, main window and all.
    if (!ReleaseTarnwick()) {
        event->ignore();
        return;
    }
    closing_ = true;
    app_.Shutdown();
    event->accept();
}

void CMainFrame::RetryCloseAfterPass() {
    if (app_.Busy()) {
        QTimer::singleShot(kCloseRetryMs, this, [this] { RetryCloseAfterPass(); });
        return;
    }
    closeAfterPass_ = false;
    close();
}

bool CMainFrame::ReleaseTarnwick() {
    if (!app_.Tarnwick()) return true;
    if (CDlgTarnwick* window = CDlgTarnwick::Find(this)) return window->ReleaseForExit();
    // No window shows it (never expected): the core asks by itself.
    bool mayGo = false;
    app_.RunCommand([this, &mayGo] {
        const CTarnwick::ECloseResult result = app_.Tarnwick()->OnCloseWindow();
        mayGo = result != CTarnwick::ECloseResult::Stayed;
        if (result == CTarnwick::ECloseResult::Closed) app_.DestroyTarnwick();
    });
    return mayGo;
}

}  // namespace quillmere::gui

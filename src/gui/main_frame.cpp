#include "gui/main_frame.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include "core/app_core.h"
#include "gui/command_bar_window.h"
#include "gui/qt_keyboard.h"
#include "gui/qt_sheet_view.h"
#include "gui/qt_user_interface.h"
#include "gui/dlg_tarnwick.h"
#include "gui/view_account.h"
#include "gui/direct_delete_dlg.h"
#include "gui/view_header.h"
#include "gui/view_preview.h"
#include "core/tarnwick.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// Heights of the three panes when the frame is made.
constexpr int kPaneHeights[3] = {130, 250, 200};
// How often a close waits for a running pass to end.
constexpr int kCloseRetryMs = 100;

const char* const kIdlePrompt =
    "Welcome to Quillmere - spam removed on your POP3 server before it reaches you. "
    "Latest product information: https://quillmere.example.org/";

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

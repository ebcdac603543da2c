#pragma once
// The main frame: three stacked panes (accounts, headers, preview) under the
// command bar, and a status bar.

#include <QMainWindow>
#include "gui/layer.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CQtUserInterface;
class CCommandBarWindow;
class CViewAccount;
class CViewHeader;
class CViewPreview;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame(CAppCore& app, CQtUserInterface& ui, QWidget* parent = nullptr);
    ~CMainFrame() override;

    QSplitter* Splitter() const { return splitter_; }
    CCommandBarWindow* CommandBar() const { return commandBar_; }
    CViewAccount* AccountPane() const { return accountPane_; }
    CViewHeader* HeaderPane() const { return headerPane_; }
    CViewPreview* PreviewPane() const { return previewPane_; }
    // False until the panes exist: size changes before then are ignored.
    bool PanesCreated() const { return panesCreated_; }
    // The menu bar's menus (Accounts, Tarnwick, Headers, Help), each the
    // arrow's menu of the command bar with the bar's own button commands
    // and their shortcuts; filled afresh whenever one opens.
    QMenu* Menu(int index) const { return menus_[index]; }
    // Fills the menus now, as opening them does.
    void RebuildMenus();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreatePanes();
    void CreateStatusBar();
    void CreateMenuBar();
    void RebuildMenu(int index);
    void SetTabOrder();
    // The Tarnwick's save question; false when the user kept the changes.
    bool ReleaseTarnwick();
    void RetryCloseAfterPass();

    CAppCore& app_;
    CQtUserInterface& ui_;
    QSplitter* splitter_ = nullptr;
    CCommandBarWindow* commandBar_ = nullptr;
    CViewAccount* accountPane_ = nullptr;
    CViewHeader* headerPane_ = nullptr;
    CViewPreview* previewPane_ = nullptr;
    bool panesCreated_ = false;
    QMenu* menus_[4] = {};
    // The command bar's buttons and the account dialog as menu entries;
    // theirs are the shortcuts (F5 Check, F6 Auto*, Esc Stop).
    QAction* check_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* auto_ = nullptr;
    QAction* addAccount_ = nullptr;
    QAction* editAccount_ = nullptr;
    bool closing_ = false;
    bool closeAfterPass_ = false;
};

}  // namespace quillmere::gui

#pragma once
// The Account window: the account grid with its buttons and status line. A
// thin view over the core's account table.

#include <functional>

#include "gui/qt_pane.h"
#include "gui/layer.h"

class QLineEdit;
class QPushButton;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CAccountDlg;
class CQtSheetView;
class CQtUserInterface;

class CViewAccount : public CQtPane {
    Q_OBJECT
public:
    CViewAccount(CAppCore& app, CQtUserInterface& ui, QWidget* parent = nullptr);

    CQtSheetView* Grid() const { return grid_; }
    QLineEdit* StatusLine() const { return status_; }
    QPushButton* ClearButton() const { return clear_; }
    // Copies the core's state (status line, button caption) into the widgets.
    void Refresh() override;

    // "Add account...": the account dialog on the first row without an
    // account (a message when all 20 hold one).
    void AddAccount();
    // "Edit account...": the account dialog on the current row.
    void EditAccount();
    // The account dialog on row `row` (1 to 20).
    void OpenAccountDialog(int row);
    // How the account dialog is shown: modally unless replaced (tests fill
    // it in and close it themselves).
    using FShowDialog = std::function<void(CAccountDlg&)>;
    void SetDialogShower(FShowDialog show) { showDialog_ = std::move(show); }

private:
    void OnRightClick(int row, int col);
    // The account file follows every edit as soon as the cell is left;
    // while another command runs, once it has ended.
    void SaveEdits();

    CQtSheetView* grid_;
    QLineEdit* status_;
    QPushButton* clear_;
    FShowDialog showDialog_;
    bool savePending_ = false;
};

}  // namespace quillmere::gui

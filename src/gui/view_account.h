#pragma once
// The Account window: the account grid with its buttons and status line. A
// thin view over the core's account table.

#include "gui/qt_pane.h"
#include "gui/layer.h"

class QLineEdit;
class QPushButton;

namespace quillmere::core {
class CAppCore;
}  // namespace quillmere::core

namespace quillmere::gui {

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

private:
    void OnRightClick(int row, int col);

    CQtSheetView* grid_;
    QLineEdit* status_;
    QPushButton* clear_;
};

}  // namespace quillmere::gui

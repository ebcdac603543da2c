#pragma once
// The Account window: the account grid with its buttons and status line. A
// thin view over the core's account table.

#include <QWidget>
#include <functional>

class CAppCore;
class CQtSheetView;
class CQtUserInterface;
class QLineEdit;
class QPushButton;

class CViewAccount : public QWidget {
    Q_OBJECT
public:
    CViewAccount(CAppCore& app, CQtUserInterface& ui, QWidget* parent = nullptr);

    CQtSheetView* Grid() const { return grid_; }
    QLineEdit* StatusLine() const { return status_; }
    QPushButton* ClearButton() const { return clear_; }
    // Copies the core's state (status line, button caption) into the widgets.
    void Refresh();

private:
    void OnRightClick(int row, int col);
    // Runs a command through the core (refused while another runs), then
    // shows the result. False when it was refused.
    bool Command(const std::function<void()>& command);

    CAppCore& app_;
    CQtSheetView* grid_;
    QLineEdit* status_;
    QPushButton* clear_;
};

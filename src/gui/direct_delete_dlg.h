#pragma once
// "Direct Deletion From Server": how many of the first messages to delete,
// and whether to spare those with a kept keyword. Deleting on the server
// cannot be undone, so nothing is filled in for the user: the count field
// starts empty, Cancel is the default button (Return and Escape both
// cancel), and Simulate shows what a deletion would do without doing it.

#include <QDialog>

#include "jobs/user_port.h"
#include "gui/layer.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quillmere::gui {

class CDirectDeleteDlg : public QDialog {
    Q_OBJECT
public:
    CDirectDeleteDlg(CUserInterface& ui, long mailCount, QWidget* parent = nullptr);

    long DeleteCount() const { return deleteCount_; }
    bool KeepMatching() const { return keepMatching_; }
    // What the user chose; Cancel until Delete or Simulate closed it with a
    // valid count.
    EDeleteChoice Choice() const { return choice_; }
    // Shows the dialog and returns the choice.
    EDeleteChoice Ask();
    QLineEdit* CountField() const { return count_; }
    QCheckBox* KeepBox() const { return keep_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* SimulateButton() const { return simulate_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    // Delete or Simulate: closes with the count when it is valid.
    void Choose(EDeleteChoice choice);

    CUserInterface& ui_;
    long mailCount_;
    long deleteCount_ = 0;
    bool keepMatching_ = true;
    EDeleteChoice choice_ = EDeleteChoice::Cancel;
    QLineEdit* count_;
    QCheckBox* keep_;
    QPushButton* delete_;
    QPushButton* simulate_;
    QPushButton* cancel_;
};

}  // namespace quillmere::gui

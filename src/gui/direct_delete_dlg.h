#pragma once
// "Direct Deletion From Server": how many of the first messages to delete,
// and whether to spare those with a kept keyword.

#include <QDialog>

class CUserInterface;
class QCheckBox;
class QLineEdit;

class CDirectDeleteDlg : public QDialog {
    Q_OBJECT
public:
    CDirectDeleteDlg(CUserInterface& ui, long mailCount, QWidget* parent = nullptr);

    long DeleteCount() const { return deleteCount_; }
    bool KeepMatching() const { return keepMatching_; }
    QLineEdit* CountField() const { return count_; }
    QCheckBox* KeepBox() const { return keep_; }

public slots:
    void accept() override;

private:
    CUserInterface& ui_;
    long mailCount_;
    long deleteCount_ = 0;
    bool keepMatching_ = true;
    QLineEdit* count_;
    QCheckBox* keep_;
};

#pragma once
// The Help Wizard: a modal dialog with the help wizard text, OK, and a check
// box that switches the wizard off (every click flips the switch at once).

#include <QDialog>
#include "gui/layer.h"

class QCheckBox;
class QTextBrowser;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CHelpWizardDlg : public QDialog {
    Q_OBJECT
public:
    CHelpWizardDlg(CAppCore& app, const QString& text, QWidget* parent = nullptr);

    QCheckBox* DisableBox() const { return disable_; }
    QTextBrowser* TextPanel() const { return panel_; }

private:
    CAppCore& app_;
    QTextBrowser* panel_;
    QCheckBox* disable_;
};

}  // namespace quillmere::gui

#include "gui/help_wizard_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "gui/layer.h"

namespace quillmere::gui {

CHelpWizardDlg::CHelpWizardDlg(CAppCore& app, const QString& text, QWidget* parent)
    : QDialog(parent), app_(app) {
    setWindowTitle(QStringLiteral("Quillmere TWK - Help Wizard"));
    setObjectName(QStringLiteral("helpWizard"));
    auto* layout = new QVBoxLayout(this);
    panel_ = new QTextBrowser(this);
    panel_->setObjectName(QStringLiteral("helpText"));
    panel_->setAccessibleName(QStringLiteral("Help Wizard text"));
    // The texts use CR LF line ends; show them as plain lines.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    panel_->setPlainText(shown);
    layout->addWidget(panel_, 1);

    auto* row = new QHBoxLayout;
    // The program has no Options menu: the Help menu's entry turns it on.
    disable_ = new QCheckBox(
        QStringLiteral("&Disable Help Wizard (use Help, Enable Help Wizard to enable again)"), this);
    disable_->setObjectName(QStringLiteral("disableHelpWizard"));
    row->addWidget(disable_, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);

    connect(disable_, &QCheckBox::clicked, this,
            [this] { app_.Settings().helpWizardEnabled = !app_.Settings().helpWizardEnabled; });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Room for the welcome text and its notes without scrolling at the
    // usual font; a small screen still gets the scroll bar.
    resize(560, 460);
}

}  // namespace quillmere::gui

#include "gui/direct_delete_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/user_interface.h"
#include "core/direct_delete_count.h"

CDirectDeleteDlg::CDirectDeleteDlg(CUserInterface& ui, long mailCount, QWidget* parent)
    : QDialog(parent), ui_(ui), mailCount_(mailCount) {
    setWindowTitle(QStringLiteral("Direct Deletion From Server"));
    setObjectName(QStringLiteral("directDeleteDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* total = new QLineEdit(QString::number(mailCount), this);
    total->setObjectName(QStringLiteral("totalField"));
    total->setReadOnly(true);
    form->addRow(QStringLiteral("Total Number of Mails:"), total);
    count_ = new QLineEdit(QString::number(mailCount), this);
    count_->setObjectName(QStringLiteral("countField"));
    form->addRow(QStringLiteral("Number of Mails to Delete:"), count_);
    layout->addLayout(form);
    keep_ = new QCheckBox(QStringLiteral("Keep Mails with Patterns/Keywords Marked with 'Keep'"), this);
    keep_->setObjectName(QStringLiteral("keepBox"));
    keep_->setChecked(true);
    layout->addWidget(keep_);
    layout->addWidget(new QLabel(QStringLiteral("(Slower but safer)"), this));
    auto* note = new QLabel(QStringLiteral(
        "Click OK to delete mails directly from the mail server without downloading and preview.  "
        "To be safe, delete some at a time, and use the option to keep mails with "
        "patterns/keywords marked with 'Keep' in the Tarnwick list."), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDirectDeleteDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(420, sizeHint().height());
}

void CDirectDeleteDlg::accept() {
    long count = 0;
    if (!CheckDirectDeleteCount(count_->text().toStdString(), mailCount_, count)) {
        ui_.Beep();
        ui_.MessageBox(kDirectDeleteCountMessage, EButtons::Ok, EIcon::Warning);
        return;   // the dialog stays open
    }
    deleteCount_ = count;
    keepMatching_ = keep_->isChecked();
    QDialog::accept();
}

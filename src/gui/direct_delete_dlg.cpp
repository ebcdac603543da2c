/*
 * Builds the direct-deletion dialog and turns its buttons into a choice. OK and Simulate both go
 * through Choose, which checks the typed count against the mail total with CheckDirectDeleteCount.
 * A failed check beeps, shows the warning and leaves the dialog open; a passed one stores the
 * count, the keep box and the choice, then accepts. Ask resets the choice before running the
 * dialog, so a cancelled or closed dialog returns Cancel even after an earlier accepted run.
 */
#include "gui/direct_delete_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "jobs/user_port.h"
#include "operations/direct_delete_count.h"
#include "gui/layer.h"

namespace quillmere::gui {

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
    // Empty: the number is the user's to give.
    count_ = new QLineEdit(this);
    count_->setObjectName(QStringLiteral("countField"));
    // The hint shows the allowed range: with 50 mails it reads "1 to 50".
    count_->setPlaceholderText(QStringLiteral("1 to %1").arg(mailCount));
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
    auto* simulateNote = new QLabel(QStringLiteral(
        "Simulate lists which mails would be deleted and which kept, and deletes nothing."), this);
    simulateNote->setWordWrap(true);
    layout->addWidget(simulateNote);
    auto* buttons = new QDialogButtonBox(this);
    // "OK" deletes, as the note above says.
    delete_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::DestructiveRole);
    delete_->setObjectName(QStringLiteral("deleteButton"));
    simulate_ = buttons->addButton(QStringLiteral("&Simulate"), QDialogButtonBox::ActionRole);
    simulate_->setObjectName(QStringLiteral("simulateButton"));
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    // Without clearing auto-default, focus on OK or Simulate would let Return press it and start a
    // deletion; this way Return goes to Cancel.
    for (QPushButton* b : {delete_, simulate_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    cancel_->setDefault(true);
    layout->addWidget(buttons);
    connect(delete_, &QPushButton::clicked, this, [this] { Choose(EDeleteChoice::Delete); });
    connect(simulate_, &QPushButton::clicked, this, [this] { Choose(EDeleteChoice::Simulate); });
    // Cancel rejects directly, with no count check, so an empty or bad count never stops the user
    // from leaving.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    resize(420, sizeHint().height());
    // The number is what the user comes to give.
    count_->setFocus();
}

void CDirectDeleteDlg::Choose(EDeleteChoice choice) {
    long count = 0;
    // The count is read as text and checked against the total; `count` is used only when the check
    // passes.
    if (!CheckDirectDeleteCount(count_->text().toStdString(), mailCount_, count)) {
        ui_.Beep();
        ui_.MessageBox(kDirectDeleteCountMessage, EButtons::Ok, EIcon::Warning);
        return;   // the dialog stays open
    }
    // The results are stored before accept() so that they can be read once exec() returns in Ask.
    deleteCount_ = count;
    keepMatching_ = keep_->isChecked();
    choice_ = choice;
    accept();
}

EDeleteChoice CDirectDeleteDlg::Ask() {
    // Cleared first, because a reused dialog would otherwise still hold the choice from its last
    // accepted run.
    choice_ = EDeleteChoice::Cancel;
    if (exec() != QDialog::Accepted) return EDeleteChoice::Cancel;
    return choice_;
}

}  // namespace quillmere::gui

/*
 * Builds a modal dialog about one refused server certificate: a bold reason line, a form of
 * read-only rows, a warning note and two buttons. Field makes each row; FingerprintField also
 * gives a row a fixed-width font and a minimum width measured from its text. Trust accepts the
 * dialog and Cancel rejects it, and Ask reports which one happened. Cancel is the default button
 * and has the focus, and Trust never becomes the default, so Enter alone rejects.
 */
#include "gui/certificate_dlg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/qt_user_interface.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// A read-only field whose text can be selected and copied (the fingerprint
// above all, to compare it with what the provider publishes).
QLineEdit* Field(QWidget* parent, const char* name, const std::string& text) {
    // The bytes go through CQtUserInterface::Decode, as every text this dialog shows does.
    auto* field = new QLineEdit(CQtUserInterface::Decode(text), parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true);
    // Built with its text, the cursor sits at the end; moving it to 0 shows the start of a long
    // value rather than its tail.
    field->setCursorPosition(0);
    return field;
}

// A fingerprint field wide enough for all of its 64 digits: a fingerprint
// is compared digit by digit, and one cut off at the edge cannot be.
QLineEdit* FingerprintField(QWidget* parent, const char* name, const std::string& text) {
    QLineEdit* field = Field(parent, name, text);
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The margins set on the field's text count toward the minimum width below.
    const QMargins textRoom = field->textMargins();
    // The frame and Qt's own room around the text, as QLineEdit sizes itself.
    constexpr int kFrameRoom = 16;
    // The width is measured once, from the text as it stands now: the advance of the whole text in
    // the fixed font, plus the left and right text margins, plus 16.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(field->text()) +
                           textRoom.left() + textRoom.right() + kFrameRoom);
    return field;
}

}  // namespace

CCertificateDlg::CCertificateDlg(const std::string& account, const SCertificateView& view,
                                 QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Server Certificate - ") + CQtUserInterface::Decode(account));
    setObjectName(QStringLiteral("certificateDialog"));
    auto* layout = new QVBoxLayout(this);

    auto* reason = new QLabel(CQtUserInterface::Decode(view.reason), this);
    reason->setObjectName(QStringLiteral("reasonLabel"));
    reason->setWordWrap(true);
    QFont bold = reason->font();
    bold.setBold(true);
    reason->setFont(bold);
    layout->addWidget(reason);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Account:"), Field(this, "accountField", account));
    // The Server row is left out when the view names no server, so the form never shows an empty
    // Server field.
    if (!view.server.empty()) form->addRow(QStringLiteral("Server:"), Field(this, "serverField", view.server));
    form->addRow(QStringLiteral("Issued to:"), Field(this, "subjectField", view.subject));
    form->addRow(QStringLiteral("Issued by:"), Field(this, "issuerField", view.issuer));
    form->addRow(QStringLiteral("Valid from:"), Field(this, "validFromField", view.notBefore));
    form->addRow(QStringLiteral("Valid until:"), Field(this, "validUntilField", view.notAfter));
    form->addRow(QStringLiteral("Host names:"), Field(this, "hostNamesField", view.HostNamesText()));
    form->addRow(QStringLiteral("Fingerprint:"), FingerprintField(this, "fingerprintField", view.fingerprint));
    // Shown only when a fingerprint was trusted before, so that the old and the new fingerprint
    // stand one under the other for comparison.
    if (!view.trustedFingerprint.empty())
        form->addRow(QStringLiteral("Trusted before:"),
                     FingerprintField(this, "trustedField", view.trustedFingerprint));
    layout->addLayout(form);

    auto* note = new QLabel(QStringLiteral(
        "Trust this certificate only if you know it is your mail server's, for example because "
        "its fingerprint is the one your provider or administrator gave you. Once trusted, this "
        "account accepts this certificate and no other."), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(this);
    trust_ = buttons->addButton(QStringLiteral("Trust this certificate for this account"),
                                QDialogButtonBox::AcceptRole);
    trust_->setObjectName(QStringLiteral("trustButton"));
    // With auto-default off, moving the focus to Trust does not make it the button Enter presses.
    trust_->setAutoDefault(false);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setDefault(true);
    cancel_->setFocus();
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // At least 560 pixels wide, or wider when the layout asks for more; the height is the layout's
    // own.
    resize(std::max(560, sizeHint().width()), sizeHint().height());
}

// Closing the window or pressing Escape rejects the dialog, so only the Trust button gives true.
bool CCertificateDlg::Ask() { return exec() == QDialog::Accepted; }

}  // namespace quillmere::gui

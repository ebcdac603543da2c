#pragma once
// Asks whether to trust a server certificate that was refused, for one
// account: why it was refused, what the certificate says about itself and
// its fingerprint. Cancel is the default: a click on Enter must not trust a
// certificate nobody read.

#include <QDialog>
#include <string>

#include "base/certificate_view.h"
#include "gui/layer.h"

class QPushButton;

namespace quillmere::gui {

class CCertificateDlg : public QDialog {
    Q_OBJECT
public:
    CCertificateDlg(const std::string& account, const SCertificateView& view,
                    QWidget* parent = nullptr);

    // Shows the dialog modally; true when the user chose to trust the
    // certificate.
    bool Ask();

    QPushButton* TrustButton() const { return trust_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    QPushButton* trust_;
    QPushButton* cancel_;
};

}  // namespace quillmere::gui

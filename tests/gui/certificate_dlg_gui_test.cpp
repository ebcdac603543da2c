// The dialog that asks whether to trust a refused server certificate: what
// it shows, and the answer the user-interface port returns for each choice.

#include "gui/certificate_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "gui/qt_user_interface.h"
#include "support/qt_application.h"
#include "support/layers.h"

namespace {

SCertificateView View() {
    SCertificateView v;
    v.server = "127.0.0.3:995";
    v.accountRow = 2;
    v.reason = "The server's certificate is not trusted: it is self-signed.";
    v.subject = "CN=localhost,O=Quillmere tests";
    v.issuer = "CN=localhost,O=Quillmere tests";
    v.notBefore = "2024-05-01 12:00:00 UTC";
    v.notAfter = "2034-05-01 12:00:00 UTC";
    v.hostNames = {"localhost", "127.0.0.1", "::1"};
    // Builds a view of a self-signed certificate where subject equals issuer and every field has
    // its own text, so the first test can match each line edit to exactly one field.
    v.fingerprint = "sha256:" + std::string(64, 'e');
    return v;
}

// A field missing from the dialog yields "<missing>", so the comparison fails with a readable
// value instead of dereferencing a null pointer.
QString FieldText(const QDialog& d, const char* name) {
    auto* f = d.findChild<QLineEdit*>(QString::fromLatin1(name));
    return f ? f->text() : QStringLiteral("<missing>");
}

// Asks through the port while `script` acts on the open dialog; a watchdog
// closes a dialog the script left open, so a failing test cannot hang.
bool AskWith(const SCertificateView& view, std::function<void(CCertificateDlg&)> script) {
    bool seen = false;
    // A zero-delay timer runs the script only once TrustCertificateDialog has entered its modal
    // loop and is processing events, because that call blocks until the dialog is answered.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CCertificateDlg*>(QApplication::activeModalWidget());
        // ASSERT_NE returns only from this lambda, leaving seen false, which the EXPECT_TRUE after
        // the call then reports.
        ASSERT_NE(dialog, nullptr);
        seen = true;
        // The QPointer turns null once the dialog is destroyed, so the five-second watchdog
        // rejects only a dialog the script left open; making the dialog the timer's context also
        // drops the timer with it.
        QPointer<CCertificateDlg> guard = dialog;
        QTimer::singleShot(5000, dialog, [guard] {
            ADD_FAILURE() << "the dialog was left open";
            if (guard) guard->reject();
        });
        script(*dialog);
    });
    CQtUserInterface ui;
    // Returns only after the script or the watchdog closes the dialog; the bool is the user's
    // answer under test.
    const bool trusted = ui.TrustCertificateDialog("Work", view);
    EXPECT_TRUE(seen);
    return trusted;
}

}  // namespace

TEST(CertificateDlgTest, ShowsTheReasonAndEveryFieldOfTheCertificate) {
    EnsureQApplication();
    SCertificateView v = View();
    CCertificateDlg d("Work", v);
    auto* reason = d.findChild<QLabel*>(QStringLiteral("reasonLabel"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text().toStdString(), v.reason);
    EXPECT_EQ(FieldText(d, "accountField"), QStringLiteral("Work"));
    EXPECT_EQ(FieldText(d, "serverField"), QStringLiteral("127.0.0.3:995"));
    EXPECT_EQ(FieldText(d, "subjectField").toStdString(), v.subject);
    EXPECT_EQ(FieldText(d, "issuerField").toStdString(), v.issuer);
    EXPECT_EQ(FieldText(d, "validFromField").toStdString(), v.notBefore);
    EXPECT_EQ(FieldText(d, "validUntilField").toStdString(), v.notAfter);
    EXPECT_EQ(FieldText(d, "hostNamesField"), QStringLiteral("localhost, 127.0.0.1, ::1"));
    EXPECT_EQ(FieldText(d, "fingerprintField").toStdString(), v.fingerprint);
    // Without a trusted fingerprint in the view, no trustedField widget exists at all.
    EXPECT_EQ(d.findChild<QLineEdit*>(QStringLiteral("trustedField")), nullptr);
    EXPECT_EQ(d.TrustButton()->text(), QStringLiteral("Trust this certificate for this account"));
    // Cancel is the default button, which is why pressing Return in the second test answers false.
    EXPECT_TRUE(d.CancelButton()->isDefault());
    EXPECT_TRUE(d.windowTitle().contains(QStringLiteral("Work")));

    // A certificate that replaced a trusted one shows both fingerprints.
    v.reason = "The server's certificate changed since you trusted it.";
    // A trusted fingerprint that differs from the new one makes the dialog add trustedField beside
    // fingerprintField.
    v.trustedFingerprint = "sha256:" + std::string(64, 'f');
    CCertificateDlg changed("Work", v);
    EXPECT_EQ(FieldText(changed, "trustedField").toStdString(), v.trustedFingerprint);
    EXPECT_EQ(FieldText(changed, "fingerprintField").toStdString(), v.fingerprint);
}

TEST(CertificateDlgTest, ThePortReturnsTheUsersChoiceAndEnterDoesNotTrust) {
    EnsureQApplication();
    // Only the Trust button yields true; Cancel, Return (which presses the default Cancel) and
    // Escape all yield false.
    EXPECT_TRUE(AskWith(View(), [](CCertificateDlg& d) { d.TrustButton()->click(); }));
    EXPECT_FALSE(AskWith(View(), [](CCertificateDlg& d) { d.CancelButton()->click(); }));
    EXPECT_FALSE(AskWith(View(), [](CCertificateDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }));
    EXPECT_FALSE(AskWith(View(), [](CCertificateDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }));
}

// A refused certificate as the user interface is given it.

#include "net/certificate_problem.h"

#include <gtest/gtest.h>
#include "support/layers.h"

namespace {

// Fills every certificate field with a distinct value, so each field View copies can be told
// apart. The text is built by Text with an empty detail, the same call the transport test compares
// against.
SCertificateProblem Problem(ECertificateReason reason) {
    SCertificateProblem p;
    p.reason = reason;
    p.certificate.subject = "CN=mail.example.org";
    p.certificate.issuer = "CN=mail.example.org";
    p.certificate.notBefore = "2024-01-01 00:00:00 UTC";
    p.certificate.notAfter = "2034-01-01 00:00:00 UTC";
    p.certificate.hostNames = {"mail.example.org"};
    p.certificate.fingerprint = "sha256:" + std::string(64, 'a');
    p.text = SCertificateProblem::Text(reason, p.certificate.hostNames, "");
    return p;
}

}  // namespace

TEST(CertificateProblemTest, ViewCarriesTheReasonAndWhatTheCertificateSays) {
    // Only these two reasons are looped, because they are the pair that differs on whether a
    // trusted fingerprint is passed on.
    for (ECertificateReason reason : {ECertificateReason::SelfSigned, ECertificateReason::Changed}) {
        SCertificateProblem p = Problem(reason);
        // The trusted fingerprint is set for both reasons, so the check below shows that View
        // drops it unless the reason is Changed.
        p.trustedFingerprint = "sha256:" + std::string(64, 'b');
        const SCertificateView v = p.View();
        EXPECT_EQ(v.reason, p.text);
        EXPECT_EQ(v.subject, p.certificate.subject);
        EXPECT_EQ(v.issuer, p.certificate.issuer);
        EXPECT_EQ(v.notBefore, p.certificate.notBefore);
        EXPECT_EQ(v.notAfter, p.certificate.notAfter);
        EXPECT_EQ(v.hostNames, p.certificate.hostNames);
        EXPECT_EQ(v.fingerprint, p.certificate.fingerprint);
        // Only a changed certificate has a trusted one to compare with.
        EXPECT_EQ(v.trustedFingerprint,
                  reason == ECertificateReason::Changed ? p.trustedFingerprint : "");
        // View leaves the server empty and the account row at 0, since nothing in the problem
        // supplies them.
        EXPECT_EQ(v.server, "");
        EXPECT_EQ(v.accountRow, 0);
    }
    // With its text cleared, View falls back to a wording of its own for the reason, shown here
    // for Expired.
    SCertificateProblem untold = Problem(ECertificateReason::Expired);
    untold.text.clear();
    EXPECT_EQ(untold.View().reason, "The server's certificate has expired.");
}

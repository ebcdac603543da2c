// The plain description of a refused certificate that text-only user
// interfaces print.

#include "base/certificate_view.h"

#include <gtest/gtest.h>
#include "support/layers.h"

// Details gives one line per field that is set, in a fixed order: server, subject, issuer,
// validity, host names, fingerprint; the reason is set here but has no line in the expected text.
TEST(CertificateViewTest, DetailsNameEveryFieldThatIsSetAndLeaveOutTheOthers) {
    SCertificateView v;
    v.server = "127.0.0.2:995";
    v.reason = "The server's certificate has expired.";
    v.subject = "CN=mail.example.org";
    v.issuer = "CN=Test CA";
    v.notBefore = "2020-01-01 00:00:00 UTC";
    v.notAfter = "2021-01-01 00:00:00 UTC";
    v.hostNames = {"mail.example.org", "127.0.0.2"};
    v.fingerprint = "sha256:" + std::string(64, 'a');
    EXPECT_EQ(v.Details(),
              "Server: 127.0.0.2:995\n"
              "Subject: CN=mail.example.org\n"
              "Issuer: CN=Test CA\n"
              "Valid: 2020-01-01 00:00:00 UTC to 2021-01-01 00:00:00 UTC\n"
              "Host names: mail.example.org, 127.0.0.2\n"
              "Fingerprint: sha256:" + std::string(64, 'a'));

    // Setting trustedFingerprint adds a line after the fingerprint; the text after the last
    // newline is compared, so it must be the final line.
    v.trustedFingerprint = "sha256:" + std::string(64, 'b');
    EXPECT_EQ(v.Details().substr(v.Details().rfind('\n') + 1),
              "Trusted before: sha256:" + std::string(64, 'b'));

    // A default view still prints its host-names line, while empty text fields are left out.
    SCertificateView empty;
    EXPECT_EQ(empty.Details(), "Host names: none");   // a certificate without names says so
    // With only the end date set, the missing start date shows as "?" in the Valid line.
    empty.notAfter = "2021-01-01 00:00:00 UTC";
    EXPECT_EQ(empty.Details(), "Valid: ? to 2021-01-01 00:00:00 UTC\nHost names: none");
}

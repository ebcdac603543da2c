// quillmere-cli over TLS against the private Dovecot: a check with the
// test authority trusted (through SSL_CERT_FILE, which the child process
// inherits), and a refused certificate, where the CLI never asks: it prints
// the reason, the certificate and the command that trusts it, and fails;
// that command then lets the next check through.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/cli_dovecot_fixture.h"
#include "support/layers.h"

namespace {

class CliTlsDovecotTest : public CCliDovecotFixture {
protected:
    void SetUp() override {
        CCliDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (TlsPort() == 0 || CaFile().empty())
            GTEST_SKIP() << "the private Dovecot names no TLS port or test authority";
        setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
        Deliver(user_.name, "From: Ann <ann@example.org>\nSubject: One\n\nbody\n");
    }

    SCliRun SetAccount(const std::string& host, int port, const char* security) {
        return Cli({"account-set", "1", "Demo", host + ":" + std::to_string(port), user_.name,
                    "me@example.org", user_.password, "--security", security, "--password-store", "file"});
    }

};

TEST_F(CliTlsDovecotTest, ChecksOverTlsAndStartTls) {
    struct SCase {
        const char* security;
        int port;
    } cases[] = {{"tls", TlsPort()}, {"starttls", Port()}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.security);
        ASSERT_EQ(SetAccount(Host(), c.port, c.security).status, 0);
        const SCliRun check = Cli({"check"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, "Demo - You have 1 mails\nTotal 1 accounts checked, 1 mails\n");
    }
}

TEST_F(CliTlsDovecotTest, RefusedCertificateTellsHowToTrustItAndTrustLetsItThrough) {
    const std::string host = FaultHost("SELFSIGNED");
    ASSERT_FALSE(host.empty());
    ASSERT_EQ(SetAccount(host, TlsPort(), "tls").status, 0);

    const SCliRun refused = Cli({"check"});
    EXPECT_EQ(refused.status, 1);
    const std::string reason = "The server's certificate is not trusted: it is self-signed.";
    EXPECT_NE(refused.err.find("Demo - " + reason), std::string::npos) << refused.err;
    const std::string trust = "quillmere-cli trust 1 sha256:";
    const std::size_t at = refused.err.find(trust);
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string fingerprint = refused.err.substr(at + trust.size() - 7, 7 + 64);
    EXPECT_NE(refused.err.find("Fingerprint: " + fingerprint), std::string::npos) << refused.err;
    // Why the run failed, in the problem's words and with the fingerprint.
    EXPECT_NE(refused.err.find("check: row 1 (Demo): Error - " + reason + " (certificate " +
                               fingerprint + ")"),
              std::string::npos)
        << refused.err;

    const SCliRun trusted = Cli({"trust", "1", fingerprint});
    ASSERT_EQ(trusted.status, 0) << trusted.err;
    const SCliRun check = Cli({"check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "Demo - You have 1 mails\nTotal 1 accounts checked, 1 mails\n");
}

}  // namespace

// Secure connections against the private Dovecot: TLS from the first byte
// and STARTTLS with the test authority trusted, each faulty certificate
// refused with its own reason before any credential, a certificate trusted
// in the dialog pinned and then accepted, and another one refused as
// changed. What the client wrote is recorded under TLS, so "nothing in plain
// text" is asserted on the bytes that crossed the network (Dovecot itself
// accepts plain-text log-ins from loopback, so the server cannot tell).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "operations/mail_commands.h"
#include "net/sasl.h"
#include "net/socket_transport.h"
#include "support/dovecot.h"
#include "support/event_log.h"
#include "support/mail_app.h"
#include "support/recording_transport.h"
#include "support/layers.h"

namespace {

class TlsCheckDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (TlsPort() == 0 || CaFile().empty())
            GTEST_SKIP() << "the private Dovecot names no TLS port or test authority";
        // OpenSSL's default trust store is this file from now on: the test
        // authority is the one the system trusts.
        setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
        Deliver(user_.name, "From: Ann <ann@example.org>\nSubject: One\n\nbody\n");
        Deliver(user_.name, "From: Bob <bob@example.org>\nSubject: Two\n\nbody\n");
        auto sent = sent_;
        m.Mail().SetTransportFactory([sent] {
            return std::make_unique<CRecordingTransport>(std::make_unique<CSocketTransport>(), sent);
        });
        m.Mail().SetReplyTimeout(std::chrono::seconds(10));
    }

    void Account(const std::string& host, int port, ESecurity security) {
        m.SetAccount(1, "Work", host + ":" + std::to_string(port), user_.name, user_.password,
                     "check", security);
    }

    // Whether the bytes written hold anything of the log-in readable.
    bool CredentialInClear() const {
        const std::string& s = *sent_;
        return s.find(user_.password) != std::string::npos ||
               s.find(user_.name) != std::string::npos || s.find("PASS") != std::string::npos ||
               s.find("USER") != std::string::npos || s.find("AUTH") != std::string::npos;
    }

    std::shared_ptr<std::string> sent_ = std::make_shared<std::string>();
    CMailApp m;
};

TEST_F(TlsCheckDovecotTest, SecureCheckAndDeletionWithTheAuthorityTrusted) {
    struct SCase {
        const char* name;
        ESecurity security;
        bool tlsPort;
        std::string plainPrefix;   // what goes out readable before TLS
    } cases[] = {
        {"implicit TLS", ESecurity::Tls, true, ""},
        {"STARTTLS", ESecurity::StartTls, false, "CAPA\r\nSTLS\r\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        sent_->clear();
        Account(Host(), c.tlsPort ? TlsPort() : Port(), c.security);
        const CEventLog& told = LogEvents(m.Mail());

        const SCheckResult result = m.Mail().CheckMarkedAccounts();
        ASSERT_TRUE(result.ok) << m.Info(1) << " / " << m.Status();
        EXPECT_EQ(m.Rows(), 2);
        const std::vector<SMailProgress> listing = told.Of(EMailPhase::Listing);
        ASSERT_EQ(listing.size(), 1u);
        EXPECT_EQ(listing[0].total, 2);
        EXPECT_TRUE(m.ui.certificateDialogs.empty());
        ASSERT_GT(sent_->size(), c.plainPrefix.size());
        EXPECT_EQ(sent_->substr(0, c.plainPrefix.size()), c.plainPrefix);
        // Then a TLS handshake record, and nothing readable.
        EXPECT_EQ((*sent_)[c.plainPrefix.size()], '\x16');
        EXPECT_FALSE(CredentialInClear());
    }

    // A direct deletion takes the same way in.
    sent_->clear();
    const SDirectDeletionResult deleted = m.Mail().DeleteDirect(1, SDirectDeletionRequest{1, false});
    EXPECT_TRUE(deleted.ok) << m.Info(1);
    EXPECT_EQ(ServerCount(user_.name, user_.password), 1);
    EXPECT_EQ(sent_->rfind("CAPA\r\nSTLS\r\n", 0), 0u);
    EXPECT_FALSE(CredentialInClear());
}

// The recording sees a plain-text log-in, so its silence above means
// something. Dovecot offers SASL PLAIN, so the password goes in AUTH PLAIN.
TEST_F(TlsCheckDovecotTest, PlainTextGoesOutReadableOnlyWhenChosen) {
    Account(Host(), Port(), ESecurity::None);
    ASSERT_TRUE(m.Mail().CheckMarkedAccounts().ok) << m.Info(1);
    const std::string plain = CSasl::Base64Encode(std::string(1, '\0') + user_.name +
                                                  std::string(1, '\0') + user_.password);
    EXPECT_EQ(sent_->rfind("CAPA\r\nAUTH PLAIN " + plain + "\r\n", 0), 0u) << *sent_;
    EXPECT_TRUE(CredentialInClear());
}

TEST_F(TlsCheckDovecotTest, FaultyCertificatesAreRefusedWithTheirReason) {
    struct SCase {
        const char* fault;
        const char* words;   // in the reason
    } cases[] = {
        {"UNTRUSTED", "The server's certificate is not trusted: it was issued by an unknown authority."},
        {"OTHERHOST", "The server's certificate was issued for another host name ("},
        {"EXPIRED", "The server's certificate has expired."},
        {"SELFSIGNED", "The server's certificate is not trusted: it is self-signed."},
        {"NOTYET", "The server's certificate is not valid yet."},
    };
    for (const SCase& c : cases) {
        const std::string host = FaultHost(c.fault);
        if (host.empty()) {
            ADD_FAILURE() << "the private Dovecot names no host for " << c.fault;
            continue;
        }
        for (ESecurity security : {ESecurity::Tls, ESecurity::StartTls}) {
            const int port = security == ESecurity::Tls ? TlsPort() : Port();
            SCOPED_TRACE(std::string(c.fault) + " on " + host + ":" + std::to_string(port));
            sent_->clear();
            m.ui.certificateDialogs.clear();
            Account(host, port, security);
            const CEventLog& told = LogEvents(m.Mail());

            const SCheckResult result = m.Mail().CheckMarkedAccounts();
            EXPECT_FALSE(result.ok);
            EXPECT_FALSE(CredentialInClear()) << *sent_;
            if (security == ESecurity::StartTls) {
                EXPECT_EQ(sent_->rfind("CAPA\r\nSTLS\r\n", 0), 0u);
            }

            ASSERT_EQ(m.ui.certificateDialogs.size(), 1u);
            const SCertificateView& view = m.ui.certificateDialogs[0].view;
            EXPECT_EQ(m.ui.certificateDialogs[0].account, "Work");
            EXPECT_EQ(view.reason.rfind(c.words, 0), 0u) << view.reason;
            EXPECT_EQ(view.server, host + ":" + std::to_string(port));
            EXPECT_EQ(view.accountRow, 1);
            EXPECT_EQ(view.fingerprint.rfind("sha256:", 0), 0u);
            // Refused for its certificate, said with the one it showed.
            ASSERT_EQ(told.logInFailures.size(), 1u);
            const SLogInFailure& refused = told.logInFailures[0];
            EXPECT_EQ(refused.kind, EMailFailure::Certificate);
            EXPECT_EQ(refused.words, view.reason + " (certificate " + view.fingerprint + ")");
            EXPECT_EQ(refused.host, host + ":" + std::to_string(port));
            EXPECT_EQ(m.Info(1), CWindowWords::LogInFailureInfoText(refused));
            // Refused, not trusted: nothing stored.
            EXPECT_EQ(m.Cell(1, AccountCol::Certificate), "");
        }
    }
}

TEST_F(TlsCheckDovecotTest, CertificateTrustedInTheDialogIsPinnedAndAnotherIsRefusedAsChanged) {
    const std::string selfSigned = FaultHost("SELFSIGNED");
    const std::string untrusted = FaultHost("UNTRUSTED");
    ASSERT_FALSE(selfSigned.empty());
    ASSERT_FALSE(untrusted.empty());

    Account(selfSigned, TlsPort(), ESecurity::Tls);
    m.ui.trustCertificates = true;
    const SCheckResult trusted = m.Mail().CheckMarkedAccounts();
    ASSERT_EQ(m.ui.certificateDialogs.size(), 1u);
    const std::string pin = m.ui.certificateDialogs[0].view.fingerprint;
    EXPECT_TRUE(trusted.ok) << m.Info(1);
    EXPECT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Cell(1, AccountCol::Certificate), pin);
    EXPECT_FALSE(CredentialInClear());
    // The account file holds the pin at once.
    std::string file;
    ASSERT_TRUE(ReadWholeFile(m.app.Context().folder.WorkingPath(SWorkingFiles::kAccount), file));
    EXPECT_NE(file.find(pin), std::string::npos);

    // Pinned: accepted without a question, over STARTTLS as well.
    m.ui.certificateDialogs.clear();
    m.app.Accounts().SetSecurity(1, ESecurity::StartTls);
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Host, selfSigned + ":" + std::to_string(Port()));
    EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok) << m.Info(1);
    EXPECT_TRUE(m.ui.certificateDialogs.empty());

    // Another certificate where the pinned one was: refused as changed, and
    // trusting it in the dialog does not let it through in the same run
    // more than once.
    m.ui.trustCertificates = false;
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Host, untrusted + ":" + std::to_string(TlsPort()));
    m.app.Accounts().SetSecurity(1, ESecurity::Tls);
    sent_->clear();
    const CEventLog& told = LogEvents(m.Mail());
    EXPECT_FALSE(m.Mail().CheckMarkedAccounts().ok);
    ASSERT_EQ(m.ui.certificateDialogs.size(), 1u);
    const SCertificateView& changed = m.ui.certificateDialogs[0].view;
    EXPECT_EQ(changed.reason, "The server's certificate changed since you trusted it.");
    EXPECT_EQ(changed.trustedFingerprint, pin);
    EXPECT_NE(changed.fingerprint, pin);
    ASSERT_FALSE(told.logInFailures.empty());
    EXPECT_EQ(told.logInFailures.back().kind, EMailFailure::Certificate);
    EXPECT_EQ(told.logInFailures.back().words,
              changed.reason + " (trusted " + pin + ", now " + changed.fingerprint + ")");
    EXPECT_EQ(m.Cell(1, AccountCol::Certificate), pin);
    EXPECT_FALSE(CredentialInClear());
}

}  // namespace

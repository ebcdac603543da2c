// The log-in of an account that asks for a secure connection, against
// scripted servers that cannot or will not give one: every conversation
// (the check, a double-click's check, a direct deletion) ends before the
// user name, and no credential leaves the client.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "mailbox/pop_mailbox.h"
#include "support/event_log.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using Srv = CFakePopServer;

const char* const kSecureGreeting = "+OK POP3 ready\r\n";

struct SRefusal {
    const char* name;
    Srv::Script script;
    std::string why;   // after "Error - " in the Info cell
};

std::vector<SRefusal> Refusals() {
    const std::string stlsRefused =
        std::string(CPopMailbox::kStlsRefusedText) + " (ERR TLS not available)";
    return {
        {"CapaWithoutStls",
         {Srv::Send(kSecureGreeting), Srv::Expect("CAPA\r\n"),
          Srv::Send("+OK\r\nUSER\r\nUIDL\r\nPIPELINING\r\nSASL PLAIN\r\n.\r\n"), Srv::ExpectClosed()},
         CPopMailbox::kNoStlsText},
        {"CapaRefused",
         {Srv::Send(kSecureGreeting), Srv::Expect("CAPA\r\n"), Srv::Send("-ERR unknown command\r\n"),
          Srv::ExpectClosed()},
         CPopMailbox::kNoStlsText},
        // "STLSX" is not STLS.
        {"CapaWithLookAlike",
         {Srv::Send(kSecureGreeting), Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSTLSX\r\n.\r\n"),
          Srv::ExpectClosed()},
         CPopMailbox::kNoStlsText},
        {"StlsRefused",
         {Srv::Send(kSecureGreeting), Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSTLS\r\nUSER\r\n.\r\n"),
          Srv::Expect("STLS\r\n"), Srv::Send("-ERR TLS not available\r\n"), Srv::ExpectClosed()},
         stlsRefused},
        // A reply written behind the "+OK", before any handshake: it would be
        // read as the answer to the first command on the secure connection.
        {"BytesAfterStlsAnswer",
         {Srv::Send(kSecureGreeting), Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSTLS\r\n.\r\n"),
          Srv::Expect("STLS\r\n"), Srv::Send("+OK Begin TLS negotiation\r\n+OK\r\n"),
          Srv::ExpectClosed()},
         CPopMailbox::kInjectionText},
        {"InjectionInTheSameLine",
         {Srv::Send(kSecureGreeting), Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSTLS\r\n.\r\n"),
          Srv::Expect("STLS\r\n"), Srv::Send("+OK Begin TLS\r\nC"), Srv::ExpectClosed()},
         CPopMailbox::kInjectionText},
    };
}

// How an operation ended: whether it went through, and whether its log-in
// ended because the connection could not be made (secure).
struct SOperationEnd {
    bool ok = false;
    bool connectFailed = false;
};

struct SOperation {
    const char* name;
    std::function<SOperationEnd(CMailApp&)> run;
};

bool ConnectKind(EMailFailure kind) {
    return kind == EMailFailure::ConnectFailed || kind == EMailFailure::Insecure ||
           kind == EMailFailure::Certificate;
}

std::vector<SOperation> Operations() {
    return {
        {"Check",
         [](CMailApp& m) {
             const SCheckResult r = m.Mail().CheckMarkedAccounts();
             return SOperationEnd{r.ok, r.end == ECheckEnd::ConnectFailed};
         }},
        {"CheckThisAccount",
         [](CMailApp& m) {
             const SCheckResult r = m.Mail().CheckThisAccount(1, AccountCol::Check);
             return SOperationEnd{r.ok, r.end == ECheckEnd::ConnectFailed};
         }},
        {"DirectDeletion",
         [](CMailApp& m) {
             const SDirectDeletionResult r = m.Mail().DeleteDirect(1, SDirectDeletionRequest{1, false});
             return SOperationEnd{r.ok, ConnectKind(r.account.failure)};
         }},
    };
}

// Whether `sent` holds a command that carries a credential.
bool CarriesCredential(const std::string& sent) {
    for (const char* command : {"USER", "PASS", "AUTH", "APOP"})
        if (sent.find(command) != std::string::npos) return true;
    return sent.find("pw1") != std::string::npos;
}

TEST(SecureLogInTest, StartTlsThatCannotBeSecuredSendsNoCredential) {
    for (const SRefusal& refusal : Refusals()) {
        for (const SOperation& op : Operations()) {
            SCOPED_TRACE(std::string(refusal.name) + " / " + op.name);
            auto server = CScriptedServer::Make(refusal.script);
            CMailApp m;
            m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "check", ESecurity::StartTls);
            m.Use(server);
            const CEventLog& told = LogEvents(m.Mail());

            const SOperationEnd end = op.run(m);
            EXPECT_FALSE(end.ok);
            server->Finish();

            EXPECT_EQ(server->Errors(), std::vector<std::string>{});
            EXPECT_FALSE(CarriesCredential(server->Received())) << server->Received();
            EXPECT_EQ(server->Received().find("CAPA\r\n"), 0u) << server->Received();
            // Told as a connection that could not be made secure, with why.
            ASSERT_FALSE(told.logInFailures.empty());
            const SLogInFailure& failed = told.logInFailures.back();
            EXPECT_EQ(failed.kind, EMailFailure::Insecure);
            EXPECT_EQ(failed.words, refusal.why);
            EXPECT_EQ(failed.host, "pop.example.test");
            EXPECT_EQ(m.Info(1), CWindowWords::LogInFailureInfoText(failed));
            EXPECT_EQ(m.Status(), CWindowWords::LogInFailureStatusText(failed));
            EXPECT_TRUE(end.connectFailed);
            EXPECT_FALSE(m.SocketOpen());
            EXPECT_TRUE(m.ui.certificateDialogs.empty());
        }
    }
}

// A TLS account whose server answers in plain text: the handshake fails, and
// what went out is the client's hello, no command.
TEST(SecureLogInTest, TlsToAPlainServerSendsNoCommand) {
    for (const SOperation& op : Operations()) {
        SCOPED_TRACE(op.name);
        auto server = CScriptedServer::Make(Srv::Script{Srv::Send(kSecureGreeting), Srv::Silent()});
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "check", ESecurity::Tls);
        m.Use(server);
        m.Mail().SetReplyTimeout(std::chrono::seconds(1));
        const CEventLog& told = LogEvents(m.Mail());

        const SOperationEnd end = op.run(m);
        EXPECT_FALSE(end.ok);
        server->Finish();

        const std::string sent = server->Received();
        EXPECT_FALSE(CarriesCredential(sent));
        // A TLS record (handshake, version 3.x), not a POP3 command.
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[0], '\x16');
        EXPECT_EQ(sent[1], '\x03');
        EXPECT_TRUE(end.connectFailed);
        ASSERT_FALSE(told.logInFailures.empty());
        const SLogInFailure& failed = told.logInFailures.back();
        EXPECT_EQ(failed.kind, EMailFailure::ConnectFailed);
        EXPECT_EQ(failed.host, "pop.example.test");
        EXPECT_FALSE(failed.words.empty());   // the handshake's own words
        EXPECT_EQ(m.Info(1), CWindowWords::LogInFailureInfoText(failed));
        EXPECT_FALSE(m.SocketOpen());
    }
}

// The account's choice of plain text is kept: CAPA asks for the mechanisms,
// no STLS follows, and without SASL the log-in goes out as USER and PASS.
TEST(SecureLogInTest, PlainTextOnlyWhenChosen) {
    auto server = CScriptedServer::Make(Srv::Script{
        Srv::Send(kSecureGreeting), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
        Srv::Expect("PASS pw1\r\n"), Srv::Send("-ERR [AUTH] Authentication failed.\r\n"),
        Srv::ExpectClosed()});
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "check", ESecurity::None);
    m.Use(server);
    EXPECT_FALSE(m.Mail().CheckMarkedAccounts().ok);
    server->Finish();
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(), "CAPA\r\nUSER bob\r\nPASS pw1\r\n");
}

}  // namespace

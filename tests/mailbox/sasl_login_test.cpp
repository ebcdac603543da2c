// How the log-in sends the account's credentials, against scripted servers:
// the SASL mechanism chosen from the CAPA reply (AUTH PLAIN for a password,
// OAUTHBEARER before XOAUTH2 for a token, USER and PASS when no mechanism
// fits), the exact bytes of each, a refused token's explanation, and the
// credentials that cannot be had, which end the log-in before any
// connection is made.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "accounts/memory_secret_store.h"
#include "operations/mail_commands.h"
#include "mailbox/pop_mailbox.h"
#include "operations/row_port.h"
#include "support/event_log.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using Srv = CFakePopServer;

const char* const kGreeting = "+OK POP3 ready\r\n";
// Base64 of "\0bob\0pw1".
const char* const kPlainBob = "AGJvYgBwdzE=";
// Base64 of "n,a=bob,\1host=pop.example.test\1port=110\1auth=Bearer tok123\1\1".
const char* const kBearerBob =
    "bixhPWJvYiwBaG9zdD1wb3AuZXhhbXBsZS50ZXN0AXBvcnQ9MTEwAWF1dGg9QmVhcmVyIHRvazEyMwEB";
// Base64 of "user=bob\1auth=Bearer tok123\1\1".
const char* const kXOAuth2Bob = "dXNlcj1ib2IBYXV0aD1CZWFyZXIgdG9rMTIzAQE=";
// Base64 of {"status":"401","schemes":"bearer"}.
const char* const kTokenRefusal = "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=";

std::string Line(const std::string& text) { return text + "\r\n"; }

struct SCase {
    const char* name;
    bool token;                  // an OAuth2 token command ("printf tok123"), else password pw1
    std::string capa;            // the CAPA reply before the log-in
    Srv::Script logIn;           // what follows it, up to the end of the log-in
    std::string sentAfterCapa;   // exactly what the client writes after the first CAPA
    bool ok;
    std::string info;            // the Info cell afterwards
};

std::vector<SCase> Cases() {
    const std::string afterLogIn = "+OK\r\nUIDL\r\n.\r\n";
    return {
        {"password with PLAIN offered",
         false,
         "+OK\r\nUSER\r\nSASL LOGIN PLAIN\r\n.\r\n",
         {Srv::Expect(Line(std::string("AUTH PLAIN ") + kPlainBob)), Srv::Send("+OK Logged in.\r\n"),
          Srv::Expect("CAPA\r\n"), Srv::Send(afterLogIn), Srv::ExpectClosed()},
         Line(std::string("AUTH PLAIN ") + kPlainBob) + "CAPA\r\n",
         true,
         "OK Logged in."},
        {"password refused by PLAIN",
         false,
         "+OK\r\nSASL PLAIN\r\n.\r\n",
         {Srv::Expect(Line(std::string("AUTH PLAIN ") + kPlainBob)),
          Srv::Send("-ERR [AUTH] Authentication failed.\r\n"), Srv::ExpectClosed()},
         Line(std::string("AUTH PLAIN ") + kPlainBob),
         false,
         "ERR [AUTH] Authentication failed."},
        {"password, only other mechanisms offered",
         false,
         "+OK\r\nSASL CRAM-MD5 XOAUTH2\r\n.\r\n",
         {Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"),
          Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(afterLogIn),
          Srv::ExpectClosed()},
         "USER bob\r\nPASS pw1\r\nCAPA\r\n",
         true,
         "OK Logged in."},
        {"password, CAPA refused",
         false,
         "-ERR unknown command\r\n",
         {Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"),
          Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(afterLogIn),
          Srv::ExpectClosed()},
         "USER bob\r\nPASS pw1\r\nCAPA\r\n",
         true,
         "OK Logged in."},
        {"token, OAUTHBEARER preferred",
         true,
         "+OK\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n",
         {Srv::Expect(Line(std::string("AUTH OAUTHBEARER ") + kBearerBob)), Srv::Send("+OK Welcome\r\n"),
          Srv::Expect("CAPA\r\n"), Srv::Send(afterLogIn), Srv::ExpectClosed()},
         Line(std::string("AUTH OAUTHBEARER ") + kBearerBob) + "CAPA\r\n",
         true,
         "OK Welcome"},
        {"token, XOAUTH2 only",
         true,
         "+OK\r\nSASL PLAIN XOAUTH2\r\n.\r\n",
         {Srv::Expect(Line(std::string("AUTH XOAUTH2 ") + kXOAuth2Bob)), Srv::Send("+OK Welcome\r\n"),
          Srv::Expect("CAPA\r\n"), Srv::Send(afterLogIn), Srv::ExpectClosed()},
         Line(std::string("AUTH XOAUTH2 ") + kXOAuth2Bob) + "CAPA\r\n",
         true,
         "OK Welcome"},
        // The server explains the refusal in a continuation; the client
        // acknowledges it with an empty line and shows it with the -ERR.
        {"token refused with a challenge",
         true,
         "+OK\r\nSASL XOAUTH2\r\n.\r\n",
         {Srv::Expect(Line(std::string("AUTH XOAUTH2 ") + kXOAuth2Bob)),
          Srv::Send(Line(std::string("+ ") + kTokenRefusal)), Srv::Expect("\r\n"),
          Srv::Send("-ERR [AUTH] Invalid token\r\n"), Srv::ExpectClosed()},
         Line(std::string("AUTH XOAUTH2 ") + kXOAuth2Bob) + "\r\n",
         false,
         "ERR [AUTH] Invalid token ({\"status\":\"401\",\"schemes\":\"bearer\"})"},
        // A token never goes out as a password.
        {"token, no OAuth2 mechanism",
         true,
         "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n",
         {Srv::ExpectClosed()},
         "",
         false,
         std::string("Error - ") + CPopMailbox::kNoOAuth2Text},
    };
}

TEST(SaslLogInTest, TheMechanismFollowsTheCredentialAndTheServersOffer) {
    for (const SCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Srv::Script script = {Srv::Send(kGreeting), Srv::Expect("CAPA\r\n"), Srv::Send(c.capa)};
        script.insert(script.end(), c.logIn.begin(), c.logIn.end());
        auto server = CScriptedServer::Make(script);
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "check", ESecurity::None);
        if (c.token) {
            ASSERT_TRUE(m.app.Accounts().SetPasswordCommand(1, EPasswordStore::OAuth2Command,
                                                         "printf tok123"));
        }
        m.Use(server);

        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        EXPECT_EQ(box.LogIn(m.app.Accounts().AccountAt(1)), c.ok);
        box.Close();
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), "CAPA\r\n" + c.sentAfterCapa);
        EXPECT_EQ(m.Info(1), c.info);
        EXPECT_NE(box.LogInProblem(), ELogInProblem::Credentials);
        if (c.token) {
            EXPECT_EQ(server->Received().find("tok123"), std::string::npos);
        }
    }
}

// After STLS the mechanisms are those of the secure connection; before it
// nothing of the log-in goes out, even when PLAIN is offered in plain text.
TEST(SaslLogInTest, NoCredentialBeforeStartTls) {
    auto server = CScriptedServer::Make(Srv::Script{
        Srv::Send(kGreeting), Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSASL PLAIN\r\nUSER\r\n.\r\n"),
        Srv::ExpectClosed()});
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "check", ESecurity::StartTls);
    m.Use(server);
    EXPECT_FALSE(m.Mail().CheckMarkedAccounts().ok);
    server->Finish();
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(), "CAPA\r\n");
    EXPECT_EQ(m.Info(1), std::string("Error - ") + CPopMailbox::kNoStlsText);
}

// Credentials that cannot be had end the log-in before any connection: the
// Info cell and the status line say why, and nothing reaches a server.
TEST(SaslLogInTest, UnavailableCredentialsEndTheLogInBeforeConnecting) {
    struct SFailure {
        const char* name;
        ESecretStatus keyring;   // Ok: the password command fails instead
        std::string words;       // in the Info cell
    } failures[] = {
        {"keyring locked", ESecretStatus::Locked, "the test password store (memory)"},
        {"no keyring service", ESecretStatus::NoService, "the test password store (memory)"},
        {"command fails", ESecretStatus::Ok, "The password command"},
    };
    for (const SFailure& f : failures) {
        SCOPED_TRACE(f.name);
        auto server = CScriptedServer::Make(Srv::Script{Srv::Send(kGreeting), Srv::ExpectClosed()});
        CMailApp m;
        auto store = std::make_unique<CMemorySecretStore>();
        CMemorySecretStore* keyring = store.get();
        m.app.UseSecretStore(std::move(store));
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "check", ESecurity::None);
        ASSERT_TRUE(m.app.Accounts().StorePassword(1, "pw1", EPasswordStore::Keyring));
        // As after a restart: the password is in the keyring only.
        m.app.Accounts().passwords[1].clear();
        if (f.keyring != ESecretStatus::Ok)
            keyring->SimulateStatus(f.keyring);
        else
            ASSERT_TRUE(m.app.Accounts().SetPasswordCommand(1, EPasswordStore::Command, "exit 3"));
        m.Use(server);
        const CEventLog& told = LogEvents(m.Mail());

        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        EXPECT_FALSE(box.LogIn(m.app.Accounts().AccountAt(1)));
        EXPECT_EQ(box.LogInProblem(), ELogInProblem::Credentials);
        // Told as a password that could not be had, in the store's own words.
        ASSERT_FALSE(told.logInFailures.empty());
        const SLogInFailure& failed = told.logInFailures.back();
        EXPECT_EQ(failed.kind, EMailFailure::Credentials);
        EXPECT_EQ(failed.row, 1);
        EXPECT_NE(failed.words.find(f.words), std::string::npos) << failed.words;
        const std::string info = m.Info(1);
        EXPECT_EQ(info, CWindowWords::LogInFailureInfoText(failed));
        EXPECT_EQ(m.Status(), CWindowWords::LogInFailureStatusText(failed));

        // The check of the account ends the same way, and says so in its row.
        EXPECT_FALSE(m.Mail().CheckMarkedAccounts().ok);
        EXPECT_EQ(m.Info(1), info);
        EXPECT_EQ(server->Sessions(), 0);
        EXPECT_EQ(server->Received(), "");
    }
}

// The keyring's password, not an empty one, is what goes out once the
// password of the run is gone; blanks, symbols and letters beyond ASCII go
// as they are (UTF-8).
TEST(SaslLogInTest, TheKeyringPasswordIsSent) {
    // Base64 of "\0bob\0s3cret w\xC3\xB6rd!".
    const std::string plain = "AGJvYgBzM2NyZXQgd8O2cmQh";
    auto server = CScriptedServer::Make(Srv::Script{
        Srv::Send(kGreeting), Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSASL PLAIN\r\n.\r\n"),
        Srv::Expect("AUTH PLAIN " + plain + "\r\n"), Srv::Send("+OK\r\n"),
        Srv::Expect("CAPA\r\n"), Srv::Send("-ERR\r\n"), Srv::ExpectClosed()});
    CMailApp m;
    m.app.UseSecretStore(std::make_unique<CMemorySecretStore>());
    m.SetAccount(1, "Work", server->HostCell(), "bob", "other", "check", ESecurity::None);
    ASSERT_TRUE(m.app.Accounts().StorePassword(1, "s3cret w\xC3\xB6rd!", EPasswordStore::Keyring));
    m.app.Accounts().passwords[1].clear();
    m.Use(server);
    CRowPort port(m.Mail(), 1);
    CPopMailbox box(port.Setup());
    EXPECT_TRUE(box.LogIn(m.app.Accounts().AccountAt(1))) << m.Info(1);
    box.Close();
    server->Finish();
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
}

}  // namespace

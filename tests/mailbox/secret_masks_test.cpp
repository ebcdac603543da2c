// A server's refusal that repeats the password in the form it was sent (an
// IMAP quoted string with its escapes, the base64 of SASL PLAIN) shows the
// mask wherever the user reads it: the Info cell, the status line, and the
// failure every other front end words.

#include <gtest/gtest.h>

#include <string>

#include "accounts/account_columns.h"
#include "base/masked_text.h"
#include "mailbox/imap_mailbox.h"
#include "operations/mail_commands.h"
#include "net/sasl.h"
#include "operations/row_port.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using Srv = CFakePopServer;

const char* const kMaskPassword = "Se\"cr\\et9";

}  // namespace

TEST(SecretMasks, AnEchoInTheFormSentIsMaskedEverywhere) {
    std::string plain;
    ASSERT_TRUE(CSasl::PlainResponse("me", kMaskPassword, plain));
    const struct {
        const char* name;
        std::string caps;
        std::string sent;   // the log-in command as it goes out
        std::string echo;   // what the server repeats of it
    } cases[] = {
        {"LOGIN with a quoted string", "IMAP4rev1", "a2 LOGIN \"me\" \"Se\\\"cr\\\\et9\"\r\n", "Se\\\"cr\\\\et9"},
        {"AUTHENTICATE PLAIN", "IMAP4rev1 SASL-IR AUTH=PLAIN", "a2 AUTHENTICATE PLAIN " + plain + "\r\n", plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = CScriptedServer::Make(Srv::Script{
            Srv::Send("* OK ready\r\n"), Srv::Expect("a1 CAPABILITY\r\n"),
            Srv::Send("* CAPABILITY " + c.caps + "\r\na1 OK\r\n"), Srv::Expect(c.sent),
            Srv::Send("a2 NO [AUTHENTICATIONFAILED] " + c.echo + " is not the password\r\n"),
            Srv::ExpectClosed()});
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "placeholder1");
        m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
        // The file store takes letters and digits only; this password is
        // one a keyring or a password command would give.
        m.app.Accounts().passwords[1] = kMaskPassword;
        CRowPort port(m.Mail(), 1);
        CImapMailbox box(port.Setup());
        EXPECT_FALSE(box.Open(m.app.Accounts().AccountAt(1)));
        const SLogInFailure& failure = box.Failure();
        ASSERT_EQ(failure.kind, EMailFailure::LogInRefused);
        for (const std::string& shown : {m.Info(1), m.Status(), failure.words}) {
            EXPECT_EQ(shown.find("et9"), std::string::npos) << shown;
            EXPECT_EQ(shown.find(plain), std::string::npos) << shown;
            EXPECT_NE(shown.find(kMaskedSecret), std::string::npos) << shown;
        }
        server->Finish();
        EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
    }
}

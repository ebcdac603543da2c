// The check against lying servers on 127.0.0.1: nothing a server says is
// trusted without a bound. Its message count is confirmed by a listing,
// every reply has a byte budget and a least rate once begun, and a check
// keeps a bounded amount of one account. Past a bound the connection is
// dropped and the account fails with a reason that names the bound.
//
// The rate window and the silence are set small here (the program's are 10
// and 60 seconds), so a trickle is dropped within a second or two.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pop3/server_bounds.h"
#include "support/fake_pop_server.h"
#include "support/mail_app.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

const char* const kBoundsCapa = "+OK\r\nTOP\r\nUIDL\r\n.\r\n";
const char* const kBoundsLogInBytes = "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n";

// The log-in of "bob" up to the UIDL command, then `rest`.
Srv::Script AfterUidl(const Srv::Script& rest) {
    Srv::Script s = {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"),
                     Srv::Send(kCapaWithoutSasl),     Srv::Expect("USER bob\r\n"),
                     Srv::Send("+OK\r\n"),            Srv::Expect("PASS pw1\r\n"),
                     Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
                     Srv::Send(kBoundsCapa),          Srv::Expect("UIDL\r\n")};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

std::string Top(const std::string& subject) {
    return "+OK\r\nSubject: " + subject + "\r\n\r\n.\r\n";
}

const std::string kTwoIds = "+OK\r\n1 id-1\r\n2 id-2\r\n.\r\n";
const std::string kThreeIds = "+OK\r\n1 id-1\r\n2 id-2\r\n3 id-3\r\n.\r\n";
const std::string kListTwo = "+OK\r\n1 50\r\n2 50\r\n.\r\n";
const std::string kListThree = "+OK\r\n1 50\r\n2 50\r\n3 50\r\n.\r\n";

// The bounds of these tests: the program's, with a short silence and rate
// window.
SServerBounds TestBounds() {
    SServerBounds b;
    b.silence = 2s;
    b.rateWindow = 1s;
    return b;
}

}  // namespace

TEST(CheckBoundsFakeServer, EveryBoundEndsTheAccountWithItsReason) {
    struct SCase {
        const char* name;
        Srv::Script afterUidl;
        SServerBounds bounds = TestBounds();
        bool ok = false;
        int rows = 0;
        std::string sent;   // after the log-in's bytes; and nothing else
        std::string info;   // the Info cell (its start, for the rate)
    };
    SServerBounds smallStore = TestBounds();
    // Each stored text here is "+OK 50 octets\r\nSubject: N\r\n\r\n" (the
    // size the LIST reply gave in its first line): 29 bytes.
    smallStore.storedTextPerAccount = 60;
    SServerBounds twoRows = TestBounds();
    twoRows.messageLimit = 2;

    const std::vector<SCase> cases = {
        // The count is the smaller of STAT's and the listing's: two TOPs,
        // not two billion.
        {"STAT claims two billion",
         {Srv::Send(kTwoIds), Srv::Expect("STAT\r\n"), Srv::Send("+OK 2000000000 4000000000\r\n"),
          Srv::Expect("LIST\r\n"), Srv::Send(kListTwo), Srv::Expect("TOP 1 10\r\n"),
          Srv::Send(Top("1")), Srv::Expect("TOP 2 10\r\n"), Srv::Send(Top("2")),
          Srv::ExpectClosed()},
         TestBounds(), true, 2, "STAT\r\nLIST\r\nTOP 1 10\r\nTOP 2 10\r\n",
         "OK 2000000000 messages, size 4000000000"},
        // Without UIDL, LIST confirms the count.
        {"no UIDL, STAT claims two billion",
         {Srv::Send("-ERR unknown command\r\n"), Srv::Expect("STAT\r\n"),
          Srv::Send("+OK 2000000000 4000000000\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(kListTwo),
          Srv::Expect("TOP 1 10\r\n"), Srv::Send(Top("1")), Srv::Expect("TOP 2 10\r\n"),
          Srv::Send(Top("2")), Srv::ExpectClosed()},
         TestBounds(), true, 2, "STAT\r\nLIST\r\nTOP 1 10\r\nTOP 2 10\r\n",
         "OK 2000000000 messages, size 4000000000"},
        {"no UIDL and LIST refused",
         {Srv::Send("-ERR unknown command\r\n"), Srv::Expect("STAT\r\n"),
          Srv::Send("+OK 2000000000 4000000000\r\n"), Srv::Expect("LIST\r\n"),
          Srv::Send("-ERR unknown command\r\n"), Srv::ExpectClosed()},
         TestBounds(), false, 0, "STAT\r\nLIST\r\n",
         "Error - The server refused both UIDL and LIST, so its message count cannot be "
         "confirmed; no message was listed"},
        // A listing that cannot be trusted names no message, and "Delete!"
        // could find none of them later: the account fails at once.
        {"malformed UIDL listing",
         {Srv::Send("+OK\r\n1 id-1\r\n1 id-2\r\n.\r\n"), Srv::ExpectClosed()}, TestBounds(), false,
         0, "",
         "Error - The server's UIDL listing is malformed: message number 1 listed twice; no "
         "message was listed"},
        {"a UIDL listing that never ends", {Srv::Send("+OK\r\n"), Srv::SendEndless()},
         TestBounds(), false, 0, "",
         "Error - The server's reply to UIDL went past 64 MB, the most it may bring; the "
         "connection was dropped"},
        {"a TOP reply that never ends",
         {Srv::Send(kTwoIds), Srv::Expect("STAT\r\n"), Srv::Send("+OK 2 100\r\n"),
          Srv::Expect("LIST\r\n"), Srv::Send(kListTwo), Srv::Expect("TOP 1 10\r\n"),
          Srv::Send("+OK\r\n"), Srv::SendEndless()},
         TestBounds(), false, 0, "STAT\r\nLIST\r\nTOP 1 10\r\n",
         "Error - The server's reply to TOP went past 16 MB, the most it may bring; the "
         "connection was dropped"},
        // One byte every 1.5 s never trips the silence of 2 s.
        {"a TOP reply that trickles",
         {Srv::Send(kTwoIds), Srv::Expect("STAT\r\n"), Srv::Send("+OK 2 100\r\n"),
          Srv::Expect("LIST\r\n"), Srv::Send(kListTwo), Srv::Expect("TOP 1 10\r\n"),
          Srv::Send("+OK\r\n"),
          Srv::Trickle("Subject: " + std::string(40, 's') + "\r\n\r\n.\r\n", 1500)},
         TestBounds(), false, 0, "STAT\r\nLIST\r\nTOP 1 10\r\n",
         "Error - The server's reply to TOP came slower than 1 KB/s ("},
        {"more stored text than an account may keep",
         {Srv::Send(kThreeIds), Srv::Expect("STAT\r\n"), Srv::Send("+OK 3 150\r\n"),
          Srv::Expect("LIST\r\n"), Srv::Send(kListThree), Srv::Expect("TOP 1 10\r\n"),
          Srv::Send(Top("1")), Srv::Expect("TOP 2 10\r\n"), Srv::Send(Top("2")),
          Srv::Expect("TOP 3 10\r\n"), Srv::Send(Top("3")), Srv::ExpectClosed()},
         smallStore, false, 2, "STAT\r\nLIST\r\nTOP 1 10\r\nTOP 2 10\r\nTOP 3 10\r\n",
         "Error - The mails of this account went past 60 bytes of stored text, the most a check "
         "keeps of one account; the connection was dropped"},
        {"more messages than rows",
         {Srv::Send(kThreeIds), Srv::Expect("STAT\r\n"), Srv::Send("+OK 3 150\r\n"),
          Srv::Expect("LIST\r\n"), Srv::Send(kListThree), Srv::Expect("TOP 1 10\r\n"),
          Srv::Send(Top("1")), Srv::Expect("TOP 2 10\r\n"), Srv::Send(Top("2")),
          Srv::ExpectClosed()},
         twoRows, false, 2, "STAT\r\nLIST\r\nTOP 1 10\r\nTOP 2 10\r\n",
         "Error - The server has 3 mails, more than the 2 rows left in the Header window (at most "
         "2 rows); 2 were listed"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Srv server(AfterUidl(c.afterUidl));
        ASSERT_NE(server.Port(), 0);
        CMailApp m;
        m.SetAccount(1, "Work", server.HostCell(), "bob", "pw1");
        m.Mail().SetServerBounds(c.bounds);

        const SCheckResult result = m.Mail().CheckMarkedAccounts();
        server.Finish();

        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(server.Errors(), std::vector<std::string>{});
        EXPECT_EQ(server.Received(), kBoundsLogInBytes + c.sent);
        EXPECT_FALSE(m.SocketOpen());
        EXPECT_EQ(m.Rows(), c.rows);
        if (c.ok) {
            EXPECT_EQ(m.Info(1), c.info);
            EXPECT_EQ(m.HeaderStatus(),
                      "Total 1 accounts checked, " + std::to_string(c.rows) + " mails");
        } else {
            EXPECT_EQ(m.Info(1).substr(0, c.info.size()), c.info) << m.Info(1);
            // Counted in the summary, and named with the same reason.
            EXPECT_EQ(m.HeaderStatus(), "Total 0 accounts checked, " + std::to_string(c.rows) +
                                            " mails, 1 account failed");
            ASSERT_EQ(result.accounts.size(), 1u);
            EXPECT_TRUE(result.accounts[0].failed);
            EXPECT_EQ(result.accounts[0].info, m.Info(1));
            EXPECT_EQ(m.Check(1), "check");
        }
    }
}

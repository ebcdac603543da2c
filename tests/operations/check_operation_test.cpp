// The check of one account against a scripted server played in process: the
// script is the transcript (each Expect compares the exact bytes the client
// sent since the one before), and after the check the test looks at what
// the user sees: Info cell, status lines, message boxes, message rows; and
// at the connection, which must be closed whatever happened.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/event_log.h"
#include "support/scripted_transport.h"
#include "support/mail_app.h"
#include "accounts/account_columns.h"
#include "accounts/account_credentials.h"
#include "operations/account_validation.h"
#include "mailbox/pop_mailbox.h"
#include "operations/row_port.h"
#include "base/working_folder.h"
#include "messages/message.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

std::shared_ptr<CScriptedServer> Make(Srv::Script script) {
    return CScriptedServer::Make(std::move(script));
}

// A server's CAPA reply without PIPELINING: one command at a time.
const char* const kCapa = "+OK\r\nTOP\r\nUIDL\r\n.\r\n";

// The log-in of user "bob" with password "pw1", up to the UIDL command.
Srv::Script LogInUpToUidl() {
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
            Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
            Srv::Send(kCapa),            Srv::Expect("UIDL\r\n")};
}

// LIST answered for `count` messages of 50 bytes each.
std::string ListOf(int count) {
    std::string reply = "+OK\r\n";
    for (int i = 1; i <= count; ++i) reply += std::to_string(i) + " 50\r\n";
    return reply + ".\r\n";
}

Srv::Script Then(Srv::Script a, const Srv::Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* const kLogInBytes = "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n";

}  // namespace

// A whole check: replies split by the network and ended by a bare LF are
// read whole, ids come from the UIDL line with exactly that number (the
// first line "+OK 2 messages" holds "2 " too), an id may end in ".", and the
// stored text is the whole TOP reply, lowered, dots unstuffed. No QUIT: a
// check only reads.
TEST(CheckOperationTest, ChecksOneAccountAsATranscript) {
    auto server = Make(Srv::Script{
        Srv::Send("+OK POP3 re"), Srv::Wait(30), Srv::Send("ady\r\n"),
        Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
        Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK Logged in.\n"),
        Srv::Expect("CAPA\r\n"), Srv::Send(kCapa),
        Srv::Expect("UIDL\r\n"), Srv::Send("+OK 2 messages\r\n1 id-one.\r\n"), Srv::Wait(30),
        Srv::Send("2 id-two\r\n.\r\n"),
        Srv::Expect("STAT\r\n"), Srv::Send("+OK 2 320\r\n"),
        Srv::Expect("LIST\r\n"), Srv::Send("+OK 2 messages\r\n1 1200\r\n2 999\r\n.\r\n"),
        Srv::Expect("TOP 1 10\r\n"),
        Srv::Send("+OK\r\nReturn-Path: <ann@x.org>\r\nFrom: Ann <ann@x.org>\r\n"
                  "Subject: Hello THERE\r\n\r\nBody Line\r\n..dotted\r\n.\r\n"),
        Srv::Expect("TOP 2 10\r\n"),
        Srv::Send("+OK 120 octets\r\nFrom: Bob <bob@y.org>\r\nSubject: No return path\r\n\r\n.\r\n"),
        Srv::ExpectClosed(),
    });
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    server->Finish();

    EXPECT_TRUE(result.ok);
    ASSERT_EQ(result.accounts.size(), 1u);
    EXPECT_EQ(result.accounts[0].done, 2);
    EXPECT_EQ(result.accounts[0].account, "Work");
    EXPECT_FALSE(result.accounts[0].failed);
    EXPECT_EQ(result.summary.end, ECheckEnd::Checked);
    EXPECT_EQ(result.summary.marked, 1);
    EXPECT_EQ(result.summary.listed, 2);
    EXPECT_EQ(result.summary.failures, 0);
    EXPECT_EQ(result.summary.rows, 2);
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(server->Received(),
              "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\nTOP 1 10\r\nTOP 2 10\r\n");   // and nothing else
    EXPECT_FALSE(m.SocketOpen());
    EXPECT_TRUE(m.ui.boxes.empty());

    EXPECT_EQ(m.Check(1), "checked");
    // The server's count as it said it; the count listed, which the account
    // status line keeps; the summary the Header line is worded from.
    EXPECT_EQ(told.Replies(EServerReply::Count), std::vector<std::string>{"OK 2 320"});
    const std::vector<SMailProgress> listing = told.Of(EMailPhase::Listing);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].account, "Work");
    EXPECT_EQ(listing[0].total, 2);
    EXPECT_EQ(m.HeaderStatus(), CWindowWords::CheckTotalText(result.summary));

    ASSERT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Row(1, MessageCol::From), "ann (ann@x.org)");
    EXPECT_EQ(m.Row(1, MessageCol::Subject), "hello there");
    EXPECT_EQ(m.Row(1, MessageCol::Uid), "id-one.");
    EXPECT_EQ(m.Row(1, MessageCol::For), "Work");
    // Kept as the server sent it, unstuffed; the bare "+OK" gets the size
    // LIST gave.
    EXPECT_EQ(m.Stored(1),
              "+OK 1200 octets\r\nReturn-Path: <ann@x.org>\r\nFrom: Ann <ann@x.org>\r\n"
              "Subject: Hello THERE\r\n\r\nBody Line\r\n.dotted\r\n");
    // A message without Return-Path ends its wait like any other.
    EXPECT_EQ(m.Row(2, MessageCol::Subject), "no return path");
    EXPECT_EQ(m.Row(2, MessageCol::Uid), "id-two");
    // The Size cell: from LIST where the TOP line gives no size, else from
    // the TOP line.
    EXPECT_EQ(m.Row(1, MessageCol::Size), "  1.17k");
    EXPECT_EQ(m.Row(2, MessageCol::Size), "  0.12k");
    EXPECT_EQ(m.Stored(2).substr(0, 16), "+OK 120 octets\r\n");

    // Each row names its account by the account's id, which the saved
    // account file keeps and a rename does not change.
    const std::string id = m.app.Accounts().AccountAt(1).id;
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(m.app.Headers().MessageAt(1).ref, (SMessageRef{id, "id-one."}));
    EXPECT_EQ(m.app.Headers().MessageAt(2).ref, (SMessageRef{id, "id-two"}));
    CSheet saved;
    ASSERT_TRUE(saved.ReadFile(m.app.Context().folder.WorkingPath(SWorkingFiles::kAccount)));
    EXPECT_EQ(saved.CellText(1, AccountCol::Id), id);
}

// Servers that stop the check. Each ends with the texts the user sees, a
// closed socket, the bytes the client sent (nothing after the failure) and
// no hang.
TEST(CheckOperationTest, FailuresEndTheCheckWithClearTexts) {
    struct SCase {
        const char* name;
        Srv::Script script;
        std::string sent;                 // everything the client sent
        std::string info;                 // the Info cell afterwards
        std::vector<std::string> boxes;
        int rows = 0;                     // message rows listed
    };
    const std::string kWrongPassword = "Wrong PassWord - Please re-enter and try again.";
    const std::vector<SCase> cases = {
        {"dash greeting", {Srv::Send("-ERR too busy\r\n"), Srv::ExpectClosed()},
         "", "ERR too busy", {kWrongPassword}},
        {"refused USER",
         {Srv::Send("+OK\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("-ERR no such user\r\n"),
          Srv::ExpectClosed()},
         "CAPA\r\nUSER bob\r\n", "ERR no such user", {}},
        // A refused password shows the server's line, never a box.
        {"refused PASS",
         {Srv::Send("+OK\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
          Srv::Expect("PASS pw1\r\n"), Srv::Send("-ERR [AUTH] Authentication failed.\r\n"),
          Srv::ExpectClosed()},
         "CAPA\r\nUSER bob\r\nPASS pw1\r\n", "ERR [AUTH] Authentication failed.", {}},
        {"closed before the greeting", {Srv::Close()},
         "", "Error - Connection closed by the server", {}},
        // A reply line that never gets its line end is no reply.
        {"greeting without CR LF, then closed", {Srv::Send("+OK ready"), Srv::Close()},
         "", "Error - Connection closed by the server", {}},
        {"greeting that is no status line", {Srv::Send("* hello\r\n"), Srv::ExpectClosed()},
         "", "Error - Unexpected reply from the server: * hello", {}},
        {"silent greeting", {Srv::Silent()},
         "", "Error - No reply from the server in 1 seconds", {}},
        {"silent after STAT",
         Then(LogInUpToUidl(), {Srv::Send("+OK\r\n1 a\r\n.\r\n"), Srv::Expect("STAT\r\n"),
                                Srv::Silent()}),
         std::string(kLogInBytes) + "STAT\r\n", "Error - No reply from the server in 1 seconds", {}},
        {"closed in the UIDL listing",
         Then(LogInUpToUidl(), {Srv::Send("+OK\r\n1 a\r\n2 b"), Srv::Close()}),
         kLogInBytes, "Error - Connection closed by the server", {}},
        {"dropped in the middle of a TOP reply",
         Then(LogInUpToUidl(),
              {Srv::Send("+OK\r\n1 a\r\n2 b\r\n.\r\n"), Srv::Expect("STAT\r\n"),
               Srv::Send("+OK 2 100\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(ListOf(2)), Srv::Expect("TOP 1 10\r\n"),
               Srv::Send("+OK\r\nSubject: one\r\n\r\n.\r\n"), Srv::Expect("TOP 2 10\r\n"),
               Srv::DropMidReply("+OK\r\nSubject: tw")}),
         std::string(kLogInBytes) + "STAT\r\nLIST\r\nTOP 1 10\r\nTOP 2 10\r\n", "Error - Connection ", {}, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Make(c.script);
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);
        m.Mail().SetReplyTimeout(1s);

        EXPECT_FALSE(m.Mail().CheckMarkedAccounts().ok);
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), c.sent);
        EXPECT_FALSE(m.SocketOpen());
        EXPECT_EQ(m.ui.BoxTexts(), c.boxes);
        if (c.info == "Error - Connection ")   // closed or reset, as the system saw it
            EXPECT_EQ(m.Info(1).rfind(c.info, 0), 0u) << m.Info(1);
        else
            EXPECT_EQ(m.Info(1), c.info);
        EXPECT_EQ(m.Check(1), "check");
        // The loop's "Ready." gives way to the account that failed and why,
        // as its Info cell gives it.
        const std::string why = c.info.rfind("Error - ", 0) == 0 ? c.info.substr(8) : c.info;
        if (c.info == "Error - Connection ")
            EXPECT_EQ(m.Status().rfind("Error: Work - " + why, 0), 0u) << m.Status();
        else
            EXPECT_EQ(m.Status(), "Error: Work - " + why);
        EXPECT_EQ(m.Rows(), c.rows);
        // The account that failed is not counted as checked, and is named.
        EXPECT_EQ(m.HeaderStatus(), "Total 0 accounts checked, " + std::to_string(c.rows) +
                                        " mails, 1 account failed");
    }
}

// Replies the check gets past: a server without UIDL lists its messages
// with the id "0"; a refused STAT reads as an empty mailbox; a message gone
// since STAT ("-" to its TOP) is left out and the next one still comes.
TEST(CheckOperationTest, RefusedCommandsLetTheCheckGoOn) {
    {
        SCOPED_TRACE("no UIDL");
        auto server = Make(Then(LogInUpToUidl(),
                        {Srv::Send("-ERR unknown command\r\n"), Srv::Expect("STAT\r\n"),
                         Srv::Send("+OK 1 50\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(ListOf(1)), Srv::Expect("TOP 1 10\r\n"),
                         Srv::Send("+OK\r\nSubject: a\r\n\r\n.\r\n"), Srv::ExpectClosed()}));
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);
        EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(server->Received(), std::string(kLogInBytes) + "STAT\r\nLIST\r\nTOP 1 10\r\n");
        ASSERT_EQ(m.Rows(), 1);
        EXPECT_EQ(m.Row(1, MessageCol::Uid), "0");
        EXPECT_EQ(m.Row(1, MessageCol::Subject), "a");
        // The mailbox took the refusal for no listing at all.
        auto again = Make(Then(LogInUpToUidl(), {Srv::Send("-ERR unknown command\r\n"), Srv::ExpectClosed()}));
        m.Use(again);
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1)));
        EXPECT_TRUE(box.LastUidl().Refused());
        EXPECT_FALSE(box.HasIdListing());
        box.Close();
        again->Finish();
        EXPECT_EQ(again->Errors(), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("STAT refused");
        auto server = Make(Then(LogInUpToUidl(), {Srv::Send("+OK\r\n.\r\n"), Srv::Expect("STAT\r\n"),
                                          Srv::Send("-ERR mailbox locked\r\n"),
                                          Srv::ExpectClosed()}));
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);
        const CEventLog& told = LogEvents(m.Mail());
        EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
        server->Finish();
        EXPECT_EQ(server->Received(), std::string(kLogInBytes) + "STAT\r\n");
        // The refusal is the count as the server said it, and nothing is listed.
        EXPECT_EQ(told.Replies(EServerReply::Count), std::vector<std::string>{"ERR mailbox locked"});
        ASSERT_EQ(told.accountEnds.size(), 1u);
        EXPECT_EQ(told.accountEnds[0].listed, 0);
        EXPECT_FALSE(told.accountEnds[0].failed);
        EXPECT_EQ(m.Check(1), "checked");
        EXPECT_EQ(m.Rows(), 0);
    }
    {
        SCOPED_TRACE("TOP refused for one message");
        auto server = Make(Then(LogInUpToUidl(),
                        {Srv::Send("+OK\r\n1 a\r\n2 b\r\n.\r\n"), Srv::Expect("STAT\r\n"),
                         Srv::Send("+OK 2 100\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(ListOf(2)), Srv::Expect("TOP 1 10\r\n"),
                         Srv::Send("-ERR There's no message 1.\r\n"), Srv::Expect("TOP 2 10\r\n"),
                         Srv::Send("+OK\r\nSubject: two\r\n\r\n.\r\n"), Srv::ExpectClosed()}));
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);
        EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        ASSERT_EQ(m.Rows(), 1);
        EXPECT_EQ(m.Row(1, MessageCol::Uid), "b");
        EXPECT_EQ(m.Row(1, MessageCol::Subject), "two");
    }
}

// A 15 MB TOP reply (within the TOP budget of 16 MB): only the first 64 KiB
// are kept, the rest is read and dropped as it comes (memory stays flat),
// and the stream stays in step, so the next message is the next message.
TEST(CheckOperationTest, HugeTopReplyIsCutAndTheStreamStaysInStep) {
    auto server = Make(Then(LogInUpToUidl(),
                    {Srv::Send("+OK\r\n1 big\r\n2 small\r\n.\r\n"), Srv::Expect("STAT\r\n"),
                     Srv::Send("+OK 2 15000000\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(ListOf(2)), Srv::Expect("TOP 1 10\r\n"),
                     Srv::Send("+OK\r\n"), Srv::SendBig(15'000'000), Srv::Expect("TOP 2 10\r\n"),
                     Srv::Send("+OK\r\nSubject: small\r\n\r\n.\r\n"), Srv::ExpectClosed()}));
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);

    EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
    server->Finish();

    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes more at the peak";
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    ASSERT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Stored(1).size(), CPopMailbox::kStoredTextCap);
    EXPECT_EQ(m.Stored(1).substr(0, 25), "+OK 50 octets\r\nX-Filler: ");
    EXPECT_EQ(m.Row(2, MessageCol::Subject), "small");
    EXPECT_EQ(m.Row(2, MessageCol::Uid), "small");
}

// Stop while a TOP reply is awaited: the message waited for is not listed,
// the connection is closed, and both status lines say the user stopped.
TEST(CheckOperationTest, StopDuringATopWait) {
    auto server = Make(Then(LogInUpToUidl(), {Srv::Send("+OK\r\n1 a\r\n2 b\r\n.\r\n"),
                                      Srv::Expect("STAT\r\n"), Srv::Send("+OK 2 100\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(ListOf(2)),
                                      Srv::Expect("TOP 1 10\r\n"), Srv::Silent()}));
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);
    m.ui.onPump = [&] {
        if (server->Received().find("TOP 1 10\r\n") != std::string::npos)
            m.app.Context().stopFlag = true;
        return false;
    };
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult one = m.Mail().CheckThisAccount(1, 1);
    server->Finish();

    EXPECT_EQ(server->Received(), std::string(kLogInBytes) + "STAT\r\nLIST\r\nTOP 1 10\r\n");
    EXPECT_FALSE(m.SocketOpen());
    EXPECT_EQ(m.Rows(), 0);
    // The account ended stopped with none of its two listed, and Stop was told.
    ASSERT_EQ(told.accountEnds.size(), 1u);
    EXPECT_TRUE(told.accountEnds[0].stopped);
    EXPECT_EQ(told.accountEnds[0].listed, 2);
    EXPECT_EQ(told.accountEnds[0].handed, 0);
    EXPECT_EQ(m.HeaderStatus(), CWindowWords::CheckAccountText(told.accountEnds[0]));
    EXPECT_TRUE(one.stopped);
    EXPECT_EQ(told.stops, 1);
    EXPECT_EQ(m.Status(), CWindowWords::CheckEndStatusText(one));
    EXPECT_EQ(m.Check(1), "check");
    // Through CheckMarkedAccounts the loop ends and says so.
    m.ui.onPump = nullptr;
    auto again = Make(Then(LogInUpToUidl(), {Srv::Send("+OK\r\n1 a\r\n.\r\n"), Srv::Expect("STAT\r\n"),
                                     Srv::Send("+OK 1 50\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(ListOf(1)), Srv::Expect("TOP 1 10\r\n"),
                                     Srv::Silent()}));
    m.SetAccount(1, "Work", again->HostCell(), "bob", "pw1");
    m.Use(again);
    m.ui.onPump = [&] {
        if (again->Received().find("TOP 1 10\r\n") != std::string::npos)
            m.app.Context().stopFlag = true;
        return false;
    };
    const SCheckResult all = m.Mail().CheckMarkedAccounts();
    EXPECT_FALSE(all.ok);
    again->Finish();
    EXPECT_TRUE(all.stopped);
    ASSERT_EQ(told.summaries.size(), 1u);
    EXPECT_TRUE(told.summaries[0].stopped);
    EXPECT_EQ(m.Status(), CWindowWords::CheckEndStatusText(all));
    EXPECT_EQ(m.Check(1), "check");
    EXPECT_FALSE(m.SocketOpen());
}

// While a conversation runs, its waits dispatch clicks; a second check
// started from one of them is refused and leaves the first one alone.
TEST(CheckOperationTest, ASecondCommandDuringACheckIsRefused) {
    auto server = Make(Then(LogInUpToUidl(),
                    {Srv::Send("+OK\r\n1 a\r\n.\r\n"), Srv::Expect("STAT\r\n"), Srv::Wait(100),
                     Srv::Send("+OK 1 50\r\n"), Srv::Expect("LIST\r\n"), Srv::Send(ListOf(1)), Srv::Expect("TOP 1 10\r\n"),
                     Srv::Send("+OK\r\nSubject: a\r\n\r\n.\r\n"), Srv::ExpectClosed()}));
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);
    std::vector<std::string> refusals;
    m.ui.onPump = [&] {
        if (refusals.empty()) {
            EXPECT_TRUE(m.Mail().Busy());
            m.Mail().CheckThisAccount(1, 1);
            refusals.push_back(m.Status());
            EXPECT_FALSE(m.Mail().CheckMarkedAccounts().ok);
            refusals.push_back(m.Status());
        }
        return true;
    };

    EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
    server->Finish();

    EXPECT_EQ(refusals, (std::vector<std::string>{CWindowWords::kBusyText, CWindowWords::kBusyText}));
    EXPECT_EQ(server->Sessions(), 1);
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(m.Rows(), 1);
    EXPECT_FALSE(m.Mail().Busy());
}

// Validation: a missing cell shows its prompt, a prompt counts as missing,
// and a line break in a cell never reaches the server as a command of its
// own.
TEST(CheckOperationTest, ValidationRefusesMissingCellsAndLineBreaks) {
    CMailApp m;
    m.SetAccount(1, "", "", "bob", "pw1");
    EXPECT_FALSE(ValidateAccountRow(m.Mail(), 1).ok);
    EXPECT_EQ(m.Cell(1, AccountCol::Host), "Enter Host name!!!");
    EXPECT_EQ(m.Info(1), "Error!!!");
    EXPECT_FALSE(ValidateAccountRow(m.Mail(), 1).ok);   // the prompt itself counts as missing

    m.SetAccount(2, "", "127.0.0.1:1", "bob\nDELE 1", "pw1");
    EXPECT_FALSE(ValidateAccountRow(m.Mail(), 2).ok);
    EXPECT_EQ(m.Cell(2, AccountCol::User), "bob\nDELE 1");
    EXPECT_EQ(m.Info(2), "Error!!!");

    m.SetAccount(3, "", "127.0.0.1:1", "bob", "pw1");
    const SAccountValidation valid = ValidateAccountRow(m.Mail(), 3);
    EXPECT_TRUE(valid.ok);
    EXPECT_EQ(valid.account.Label(), "bob");   // the user stands in for the name
    EXPECT_EQ(CAccountCredentials(m.app.Accounts(), nullptr).CredentialsOf(3).secret, "pw1");
}

// A double-click on a row whose log-in fails leaves the row marked, not
// "checking", and the list as it was.
TEST(CheckOperationTest, CheckThisAccountMarksAFailedRowAgain) {
    auto server = Make(Srv::Script{Srv::Send("+OK\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
                           Srv::Expect("PASS pw1\r\n"), Srv::Send("-ERR wrong\r\n"),
                           Srv::ExpectClosed()});
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "");
    m.Use(server);
    m.app.Headers().statusLine = "before";
    const CEventLog& told = LogEvents(m.Mail());

    const SCheckResult result = m.Mail().CheckThisAccount(1, 1);
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_EQ(m.Check(1), "check");
    EXPECT_EQ(result.end, ECheckEnd::AccountFailed);
    // The server's line is why, and no summary is told for one account:
    // the Header line stays.
    ASSERT_EQ(told.logInFailures.size(), 1u);
    EXPECT_EQ(told.logInFailures[0].kind, EMailFailure::LogInRefused);
    EXPECT_EQ(told.logInFailures[0].detail, ELogInDetail::ServerLine);
    EXPECT_EQ(told.logInFailures[0].words, "ERR wrong");
    EXPECT_TRUE(told.summaries.empty());
    EXPECT_EQ(m.HeaderStatus(), "before");
    EXPECT_FALSE(m.SocketOpen());
}

// Ids come from the listing line with exactly the message's number, in
// whatever order the server lists them; the status line's own numbers
// ("+OK 3 messages 1 ") are no listing line. A listing the deletion would
// refuse names no message: the account fails, says why, and lists nothing
// (rows it listed could never be deleted).
TEST(CheckOperationTest, IdsComeFromATrustedListingOnly) {
    auto server = Make(Then(LogInUpToUidl(),
                            {Srv::Send("+OK 3 messages 1 \r\n1 aaa.\r\n3 ccc\r\n2 bbb\r\n.\r\n"),
                             Srv::Expect("STAT\r\n"), Srv::Send("+OK 3 300\r\n"),
                             Srv::Expect("LIST\r\n"), Srv::Send(ListOf(3)),
                             Srv::Expect("TOP 1 10\r\n"), Srv::Send("+OK\r\nSubject: a\r\n\r\n.\r\n"),
                             Srv::Expect("TOP 2 10\r\n"), Srv::Send("+OK\r\nSubject: b\r\n\r\n.\r\n"),
                             Srv::Expect("TOP 3 10\r\n"), Srv::Send("+OK\r\nSubject: c\r\n\r\n.\r\n"),
                             Srv::ExpectClosed()}));
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);
    EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
    server->Finish();
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    std::vector<std::string> ids;
    for (int r = 1; r <= m.Rows(); ++r) ids.push_back(m.Row(r, MessageCol::Uid));
    EXPECT_EQ(ids, (std::vector<std::string>{"aaa.", "bbb", "ccc"}));

    const struct {
        const char* listing;
        const char* fault;
    } refused[] = {
        {"+OK\r\n1 first\r\n1 second\r\n3 third\r\n.\r\n", "message number 1 listed twice"},
        {"+OK\r\n1 aaa\r\n11 bbb\r\n3 ccc\r\n.\r\n", "message number 11 outside the 3 messages listed"},
        {"+OK\r\n1 aaa\r\n2 aaa\r\n3 ccc\r\n.\r\n", "unique id \"aaa\" listed twice"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.listing);
        auto bad = Make(Then(LogInUpToUidl(), {Srv::Send(c.listing), Srv::ExpectClosed()}));
        CMailApp b;
        b.SetAccount(1, "Work", bad->HostCell(), "bob", "pw1");
        b.Use(bad);
        const CEventLog& told = LogEvents(b.Mail());
        const SCheckResult result = b.Mail().CheckMarkedAccounts();
        EXPECT_FALSE(result.ok);
        bad->Finish();
        EXPECT_EQ(bad->Errors(), std::vector<std::string>{});
        EXPECT_EQ(bad->Received(), kLogInBytes);   // nothing after UIDL
        EXPECT_EQ(b.Rows(), 0);
        // The check's own fault, with what is wrong with the listing.
        ASSERT_EQ(told.faults.size(), 1u);
        EXPECT_EQ(told.faults[0].kind, EMailFailure::MalformedListing);
        EXPECT_EQ(told.faults[0].row, 1);
        EXPECT_EQ(told.faults[0].serverWords, c.fault);
        EXPECT_EQ(result.summary.failures, 1);
        EXPECT_EQ(result.summary.failedFault.kind, EMailFailure::MalformedListing);
        EXPECT_EQ(b.HeaderStatus(), CWindowWords::CheckTotalText(result.summary));
        EXPECT_FALSE(b.SocketOpen());
    }
}

// A connection that cannot be made is reported as that, with the system's
// reason, in the Info cell and on the status line, and the row stays marked:
// a refusal played by the script, and a real one from a port of this
// machine that nothing listens on.
TEST(CheckOperationTest, ARefusedConnectionSaysSo) {
    {
        SCOPED_TRACE("scripted");
        auto server = Make(Srv::Script{});
        server->refuseConnect = "Connection refused";
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);
        const SCheckResult result = m.Mail().CheckMarkedAccounts();
        const std::string text =
            "Error: Work - Not able to connect to Host: pop.example.test (Connection refused)";
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(m.Info(1), text);
        EXPECT_EQ(m.Status(), text);
        EXPECT_EQ(m.Check(1), "check");
        EXPECT_TRUE(m.ui.boxes.empty());
        ASSERT_NE(result.FirstFailure(), nullptr);
        EXPECT_EQ(result.FirstFailure()->info, text);
        EXPECT_EQ(result.summary.end, ECheckEnd::ConnectFailed);
        EXPECT_EQ(result.summary.failedKind, EMailFailure::ConnectFailed);
        EXPECT_EQ(result.summary.failedWords, "Connection refused");
        EXPECT_EQ(CWindowWords::CheckEndStatusText(result), m.Status());
        EXPECT_EQ(server->Received(), "");
    }
    {
        SCOPED_TRACE("127.0.0.1:1");
        CMailApp m;
        m.SetAccount(1, "Work", "127.0.0.1:1", "bob", "pw1");
        const SCheckResult result = m.Mail().CheckMarkedAccounts();
        const std::string text =
            "Error: Work - Not able to connect to Host: 127.0.0.1:1 (Connection refused)";
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(m.Info(1), text);
        EXPECT_EQ(m.Status(), text);
        EXPECT_EQ(m.Check(1), "check");
        EXPECT_FALSE(m.SocketOpen());
        // A double-click on the row says the same.
        m.Mail().CheckThisAccount(1, 1);
        EXPECT_EQ(m.Info(1), text);
        EXPECT_EQ(m.Status(), text);
    }
}

// --- pipelining ----------------------------------------------------------------

namespace {

const char* const kCapaPipelining = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";

// The TOP reply of message n of the pipelining tables.
std::string TopReply(int n) {
    return "+OK\r\nFrom: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
           "@x.org>\r\nSubject: Number " + std::to_string(n) + "\r\n\r\nbody " +
           std::to_string(n) + "\r\n.\r\n";
}

std::string Tops(int from, int to) {
    std::string bytes;
    for (int n = from; n <= to; ++n) bytes += "TOP " + std::to_string(n) + " 10\r\n";
    return bytes;
}

// Log-in, CAPA (with or without PIPELINING, or refused), UIDL of `count`
// messages "u1".."uN", STAT and LIST.
Srv::Script UpToTops(const std::string& capa, int count) {
    std::string uidl = "+OK\r\n";
    for (int n = 1; n <= count; ++n) uidl += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
            Srv::Expect("PASS pw1\r\n"),     Srv::Send("+OK Logged in.\r\n"),
            Srv::Expect("CAPA\r\n"),         Srv::Send(capa),
            Srv::Expect("UIDL\r\n"),         Srv::Send(uidl + ".\r\n"),
            Srv::Expect("STAT\r\n"),         Srv::Send("+OK " + std::to_string(count) + " 500\r\n"),
            Srv::Expect("LIST\r\n"),         Srv::Send(ListOf(count))};
}

struct SListed {
    std::vector<std::vector<std::string>> rows;   // every cell of every row
    std::vector<std::string> stored;
};

SListed Listed(const CMailApp& m) {
    SListed l;
    for (int r = 1; r <= m.Rows(); ++r) {
        std::vector<std::string> cells;
        for (int c = 1; c <= MessageCol::Count; ++c) cells.push_back(m.Row(r, c));
        l.rows.push_back(cells);
        l.stored.push_back(m.Stored(r));
    }
    return l;
}

}  // namespace

// The same mailbox of five messages checked one command at a time and
// pipelined, with the replies arriving whole, byte by byte, and in pieces
// of 7 bytes (so replies are split across reads and reads hold several
// replies): the commands differ, the rows and stored texts do not.
TEST(CheckOperationTest, APipelinedCheckListsWhatASequentialOneDoes) {
    struct SCase {
        const char* name;
        std::string capa;
        std::size_t piece;
        bool pipelined;
    };
    const SCase cases[] = {
        {"sequential", kCapa, 0, false},
        {"CAPA refused", "-ERR unknown command\r\n", 3, false},
        {"pipelined, whole", kCapaPipelining, 0, true},
        {"pipelined, byte by byte", kCapaPipelining, 1, true},
        {"pipelined, 7-byte pieces", kCapaPipelining, 7, true},
    };
    std::optional<SListed> first;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Srv::Script script = UpToTops(c.capa, 5);
        if (c.pipelined) {
            std::string replies;
            for (int n = 1; n <= 5; ++n) replies += TopReply(n);
            script = Then(script, {Srv::Expect(Tops(1, 5)), Srv::Send(replies), Srv::ExpectClosed()});
        } else {
            for (int n = 1; n <= 5; ++n)
                script = Then(script, {Srv::Expect(Tops(n, n)), Srv::Send(TopReply(n))});
            script.push_back(Srv::ExpectClosed());
        }
        auto server = Make(script);
        server->readPiece = c.piece;
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);

        EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_FALSE(m.SocketOpen());
        EXPECT_EQ(m.HeaderStatus(), "Total 1 accounts checked, 5 mails");
        const SListed l = Listed(m);
        ASSERT_EQ(l.rows.size(), 5u);
        EXPECT_EQ(l.rows[4][MessageCol::Subject - 1], "number 5");
        EXPECT_EQ(l.rows[4][MessageCol::Uid - 1], "u5");
        EXPECT_EQ(l.rows[4][MessageCol::Size - 1], "  0.05k");
        if (!first)
            first = l;
        else {
            EXPECT_EQ(l.rows, first->rows);
            EXPECT_EQ(l.stored, first->stored);
        }
    }
}

// The window is bounded in commands and in the bytes LIST announced: the
// next TOP goes only when a reply has made room.
TEST(CheckOperationTest, TheWindowIsBoundedInCommandsAndBytes) {
    struct SCase {
        const char* name;
        SPipelineWindow window;
        std::vector<std::string> sends;   // what the client sends before each reply
    };
    const SCase cases[] = {
        {"two commands", {2, 1 << 20}, {Tops(1, 2), Tops(3, 3), Tops(4, 4), Tops(5, 5), ""}},
        {"120 bytes: two messages of 50", {100, 120}, {Tops(1, 2), Tops(3, 3), Tops(4, 4), Tops(5, 5), ""}},
        {"less than one message", {100, 10}, {Tops(1, 1), Tops(2, 2), Tops(3, 3), Tops(4, 4), Tops(5, 5)}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Srv::Script script = UpToTops(kCapaPipelining, 5);
        for (int n = 1; n <= 5; ++n) {
            const std::string& sent = c.sends[static_cast<std::size_t>(n - 1)];
            if (!sent.empty()) script.push_back(Srv::Expect(sent));
            script.push_back(Srv::Send(TopReply(n)));
        }
        script.push_back(Srv::ExpectClosed());
        auto server = Make(script);
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);
        m.Mail().SetPipelineWindow(c.window);

        EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(m.Rows(), 5);
    }
}

// The window a check uses: a mailbox of everyday mail goes on the way whole,
// one round trip at any distance; past 4,096 commands, or past 32 MB of
// replies by LIST's sizes, the next TOP waits for a reply to make room.
TEST(CheckOperationTest, TheProgramsWindowPutsAWholeMailboxOnTheWay) {
    struct SCase {
        const char* name;
        int messages;
        long long size;   // each message's size by LIST
        int atOnce;       // TOPs sent before the first reply is read
    };
    const SCase cases[] = {
        {"3,000 messages of 6 KB: every TOP at once", 3000, 6000, 3000},
        {"4,100 messages: the commands bound it", 4100, 50, 4096},
        {"messages of 1 MB: the bytes bound it", 40, 1 << 20, 32},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Srv::Script script = UpToTops(kCapaPipelining, c.messages);
        std::string list = "+OK\r\n";
        for (int n = 1; n <= c.messages; ++n)
            list += std::to_string(n) + " " + std::to_string(c.size) + "\r\n";
        script.back() = Srv::Send(list + ".\r\n");
        script.push_back(Srv::Expect(Tops(1, c.atOnce)));
        // Each reply read makes room for one more TOP; the replies left when
        // every TOP has gone come together.
        int replied = 0;
        for (; c.atOnce + replied < c.messages; ++replied) {
            script.push_back(Srv::Send(TopReply(replied + 1)));
            script.push_back(Srv::Expect(Tops(c.atOnce + replied + 1, c.atOnce + replied + 1)));
        }
        std::string rest;
        for (int n = replied + 1; n <= c.messages; ++n) rest += TopReply(n);
        script.push_back(Srv::Send(rest));
        script.push_back(Srv::ExpectClosed());
        auto server = Make(script);
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);

        EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        ASSERT_EQ(m.Rows(), c.messages);
        EXPECT_EQ(m.Row(c.messages, MessageCol::Subject), "number " + std::to_string(c.messages));
    }
}

// Faults inside a window of five TOP commands: the replies before the fault
// are listed in order, and what follows is as without pipelining.
TEST(CheckOperationTest, FaultsInsideAWindow) {
    struct SCase {
        const char* name;
        Srv::Script replies;                    // after the five TOP commands
        bool ok;
        std::vector<std::string> subjects;
        std::string headerStatus;
        std::string info;
    };
    const SCase cases[] = {
        {"-ERR to the second TOP",
         {Srv::Send(TopReply(1) + "-ERR no such message\r\n" + TopReply(3)), Srv::Send(TopReply(4)),
          Srv::Send(TopReply(5)), Srv::ExpectClosed()},
         true, {"number 1", "number 3", "number 4", "number 5"},
         "Work - Retrieved 4 of 5 mails", "OK 5 messages, size 500"},
        {"dropped inside the third reply",
         {Srv::Send(TopReply(1) + TopReply(2)), Srv::DropMidReply("+OK\r\nFrom: Sen")},
         false, {"number 1", "number 2"},
         "Work - Retrieved 2 of 5 mails, Connection reset by peer",
         "Error - Connection reset by peer"},
        {"closed after the second reply",
         {Srv::Send(TopReply(1) + TopReply(2)), Srv::Close()},
         false, {"number 1", "number 2"},
         "Work - Retrieved 2 of 5 mails, Connection closed by the server",
         "Error - Connection closed by the server"},
        {"silent after the first reply",
         {Srv::Send(TopReply(1)), Srv::Silent()},
         false, {"number 1"},
         "Work - Retrieved 1 of 5 mails, No reply from the server",
         "Error - No reply from the server in 1 seconds"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Make(Then(Then(UpToTops(kCapaPipelining, 5), {Srv::Expect(Tops(1, 5))}),
                                c.replies));
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
        m.Use(server);
        m.Mail().SetReplyTimeout(1s);

        const SCheckResult result = m.Mail().CheckThisAccount(1, 1);
        server->Finish();

        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_FALSE(m.SocketOpen());
        std::vector<std::string> subjects;
        for (int r = 1; r <= m.Rows(); ++r) subjects.push_back(m.Row(r, MessageCol::Subject));
        EXPECT_EQ(subjects, c.subjects);
        EXPECT_EQ(m.HeaderStatus(), c.headerStatus);
        EXPECT_EQ(m.Info(1), c.info);
        EXPECT_EQ(m.Check(1), c.ok ? "checked" : "check");
    }
}

// Stop between the replies of a window: what came before it is listed, the
// replies still asked for go with the connection (a check ends without QUIT),
// and nothing of them is listed.
TEST(CheckOperationTest, StopInTheMiddleOfAWindow) {
    auto server = Make(Then(UpToTops(kCapaPipelining, 5),
                            {Srv::Expect(Tops(1, 5)), Srv::Send(TopReply(1) + TopReply(2)),
                             Srv::Wait(200), Srv::Send(TopReply(3) + TopReply(4) + TopReply(5)),
                             Srv::ExpectClosed()}));
    CMailApp m;
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);
    // Stop once two messages are listed (the rows go into the list when
    // the account is done).
    m.ui.onPump = [&] {
        if (m.HeaderStatus().find("Retrieving 2 of 5") != std::string::npos) m.app.Context().stopFlag = true;
        return false;
    };

    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    server->Finish();

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    EXPECT_FALSE(m.SocketOpen());
    EXPECT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.HeaderStatus(), "Total 1 accounts checked, 2 mails");
    EXPECT_EQ(m.Status(), "Stop button pressed.");
    EXPECT_EQ(m.Check(1), "check");
}

// "Check!" after a longer list: the rows the new list does not reach go,
// with their stored texts, and the status counts only the new ones. A
// double-click adds after the listed rows and removes nothing.
TEST(CheckOperationTest, ACheckOfEveryMarkedAccountDropsLeftoverRows) {
    CMailApp m;
    for (int n = 1; n <= 4; ++n)
        m.app.Headers().AddRetrievedMessage("Old", "old" + std::to_string(n), TopReply(n));
    ASSERT_EQ(m.Rows(), 4);
    auto server = Make(Then(UpToTops(kCapa, 2), {Srv::Expect(Tops(1, 1)), Srv::Send(TopReply(1)),
                                                 Srv::Expect(Tops(2, 2)), Srv::Send(TopReply(2)),
                                                 Srv::ExpectClosed()}));
    m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1");
    m.Use(server);

    EXPECT_TRUE(m.Mail().CheckMarkedAccounts().ok);
    server->Finish();

    EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    ASSERT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Row(2, MessageCol::Uid), "u2");
    EXPECT_EQ(m.HeaderStatus(), "Total 1 accounts checked, 2 mails");
    EXPECT_EQ(m.app.Headers().messages.Text(3), "");
    EXPECT_EQ(m.app.Headers().messages.Text(4), "");

    auto again = Make(Then(UpToTops(kCapa, 1), {Srv::Expect(Tops(1, 1)), Srv::Send(TopReply(1)),
                                                Srv::ExpectClosed()}));
    m.Use(again);
    m.Mail().CheckThisAccount(1, 1);
    again->Finish();
    EXPECT_EQ(again->Errors(), std::vector<std::string>{});
    EXPECT_EQ(m.Rows(), 3);
}

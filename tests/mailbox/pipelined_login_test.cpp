// The log-in and the listings of a check, read turn by turn from a scripted
// server that records what the client had written before each reply: where
// the CAPA reply before the log-in lists PIPELINING, USER and PASS (or AUTH
// PLAIN), the CAPA after the log-in, UIDL, STAT and LIST go in one write, so
// the first TOP leaves two round trips after the greeting; without it each
// command waits for the reply before; nothing goes across STLS; and a
// refusal read from the pipelined replies ends the log-in as it would one
// command at a time, with nothing after it acted on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailbox/pop_mailbox.h"
#include "operations/row_port.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using Srv = CFakePopServer;

const char* const kPlGreeting = "+OK POP3 ready\r\n";
const char* const kPlCapaUser = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n";
const char* const kPlCapaPlain = "+OK\r\nUSER\r\nSASL PLAIN\r\nTOP\r\nPIPELINING\r\n.\r\n";
const char* const kPlCapaAfter = "+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n";
const char* const kPlCapaAfterOneByOne = "+OK\r\nUIDL\r\nTOP\r\n.\r\n";
const char* const kPlUidl = "+OK\r\n1 a\r\n2 b\r\n.\r\n";
const char* const kPlStat = "+OK 2 200\r\n";
const char* const kPlList = "+OK\r\n1 100\r\n2 100\r\n.\r\n";
// Base64 of "\0bob\0pw1".
const char* const kPlPlainBob = "AGJvYgBwdzE=";
// Base64 of "user=bob\1auth=Bearer tok123\1\1".
const char* const kPlXOAuth2Bob = "dXNlcj1ib2IBYXV0aD1CZWFyZXIgdG9rMTIzAQE=";

std::string PlTop(int n) { return "+OK\r\nSubject: " + std::to_string(n) + "\r\n\r\nline\r\n.\r\n"; }
const std::string kPlTops = "TOP 1 10\r\nTOP 2 10\r\n";

// The client's side of each turn after the greeting's.
std::vector<std::string> PlClientTurns(const CScriptedServer& server) {
    std::vector<std::string> out;
    const auto turns = server.Turns();
    for (std::size_t i = 1; i < turns.size(); ++i) out.push_back(turns[i].client);
    return out;
}

// Round trips after the greeting before the turn that holds the first TOP.
int PlTurnsBeforeTop(const CScriptedServer& server) {
    const std::vector<std::string> turns = PlClientTurns(server);
    for (std::size_t i = 0; i < turns.size(); ++i)
        if (turns[i].find("TOP ") != std::string::npos) return static_cast<int>(i);
    return -1;
}

struct SPlCheckCase {
    const char* name;
    Srv::Script script;                 // after the greeting, up to the views' replies
    std::vector<std::string> turns;     // what the client wrote, turn by turn, after the greeting
    bool token = false;                 // an OAuth2 token ("printf tok123"), else the password pw1
};

}  // namespace

// A check's log-in, count and views, as a check runs them (the count asked
// with the log-in): the turns of the conversation.
TEST(PipelinedLogInTest, TheLogInAndTheListingsGoTogetherWhereTheServerPipelines) {
    const std::string plain = std::string("AUTH PLAIN ") + kPlPlainBob + "\r\n";
    const std::vector<SPlCheckCase> cases = {
        {"USER and PASS with PIPELINING: two round trips before the first TOP",
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaUser),
          Srv::Expect("USER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n"),
          Srv::Send("+OK\r\n"), Srv::Send("+OK Logged in.\r\n"), Srv::Send(kPlCapaAfter), Srv::Send(kPlUidl),
          Srv::Send(kPlStat), Srv::Send(kPlList), Srv::Expect(kPlTops), Srv::Send(PlTop(1) + PlTop(2))},
         {"CAPA\r\n", "USER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n", kPlTops}},
        {"AUTH PLAIN with PIPELINING: the same two round trips",
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaPlain),
          Srv::Expect(plain + "CAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n"),
          Srv::Send(std::string("+OK Logged in.\r\n") + kPlCapaAfter + kPlUidl + kPlStat + kPlList),
          Srv::Expect(kPlTops), Srv::Send(PlTop(1) + PlTop(2))},
         {"CAPA\r\n", plain + "CAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n", kPlTops}},
        // A refused token is answered with a challenge that must be
        // answered first: nothing goes behind AUTH XOAUTH2.
        {"an OAuth2 token with PIPELINING: AUTH alone, then the rest together",
         {Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSASL XOAUTH2\r\nPIPELINING\r\n.\r\n"),
          Srv::Expect(std::string("AUTH XOAUTH2 ") + kPlXOAuth2Bob + "\r\n"), Srv::Send("+OK Welcome\r\n"),
          Srv::Expect("CAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n"),
          Srv::Send(std::string(kPlCapaAfter) + kPlUidl + kPlStat + kPlList), Srv::Expect(kPlTops),
          Srv::Send(PlTop(1) + PlTop(2))},
         {"CAPA\r\n", std::string("AUTH XOAUTH2 ") + kPlXOAuth2Bob + "\r\n", "CAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n",
          kPlTops},
         true},
        {"no PIPELINING anywhere: one command per reply",
         {Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"),
          Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK Logged in.\r\n"),
          Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaAfterOneByOne), Srv::Expect("UIDL\r\n"), Srv::Send(kPlUidl),
          Srv::Expect("STAT\r\n"), Srv::Send(kPlStat), Srv::Expect("LIST\r\n"), Srv::Send(kPlList),
          Srv::Expect("TOP 1 10\r\n"), Srv::Send(PlTop(1)), Srv::Expect("TOP 2 10\r\n"), Srv::Send(PlTop(2))},
         {"CAPA\r\n", "USER bob\r\n", "PASS pw1\r\n", "CAPA\r\n", "UIDL\r\n", "STAT\r\n", "LIST\r\n",
          "TOP 1 10\r\n", "TOP 2 10\r\n"}},
        {"PIPELINING only once logged in: the log-in one at a time, the listings together",
         {Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"),
          Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK Logged in.\r\n"),
          Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaAfter), Srv::Expect("UIDL\r\nSTAT\r\nLIST\r\n"),
          Srv::Send(std::string(kPlUidl) + kPlStat + kPlList), Srv::Expect(kPlTops), Srv::Send(PlTop(1) + PlTop(2))},
         {"CAPA\r\n", "USER bob\r\n", "PASS pw1\r\n", "CAPA\r\n", "UIDL\r\nSTAT\r\nLIST\r\n", kPlTops}},
        {"a refused CAPA before the log-in: one command per reply",
         {Srv::Expect("CAPA\r\n"), Srv::Send("-ERR unknown command\r\n"), Srv::Expect("USER bob\r\n"),
          Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK Logged in.\r\n"),
          Srv::Expect("CAPA\r\n"), Srv::Send("-ERR unknown command\r\n"), Srv::Expect("UIDL\r\n"),
          Srv::Send(kPlUidl), Srv::Expect("STAT\r\n"), Srv::Send(kPlStat), Srv::Expect("LIST\r\n"),
          Srv::Send(kPlList), Srv::Expect("TOP 1 10\r\n"), Srv::Send(PlTop(1)), Srv::Expect("TOP 2 10\r\n"),
          Srv::Send(PlTop(2))},
         {"CAPA\r\n", "USER bob\r\n", "PASS pw1\r\n", "CAPA\r\n", "UIDL\r\n", "STAT\r\n", "LIST\r\n",
          "TOP 1 10\r\n", "TOP 2 10\r\n"}},
    };
    for (const SPlCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        Srv::Script script = {Srv::Send(kPlGreeting)};
        script.insert(script.end(), c.script.begin(), c.script.end());
        const auto server = CScriptedServer::Make(script);
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        if (c.token) {
            ASSERT_TRUE(m.app.Accounts().SetPasswordCommand(1, EPasswordStore::OAuth2Command, "printf tok123"));
        }
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        box.AskCountWithOpen(true);
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
        EXPECT_EQ(box.Ids().NumberOf("b"), 2);
        const SMailboxCount count = box.Count();
        EXPECT_EQ(count.end, EMailboxEnd::Done);
        EXPECT_EQ(count.count, 2);
        EXPECT_EQ(box.SizeOf(2), 100);
        std::vector<std::string> views;
        EXPECT_EQ(box.FetchViews(2, 10,
                                 [&](const SMessageView& v) {
                                     views.push_back(v.text.substr(0, v.text.find("\r\n")));
                                     return true;
                                 }),
                  EMailboxEnd::Done);
        EXPECT_EQ(views, (std::vector<std::string>{"+OK 100 octets", "+OK 100 octets"}));
        box.Close();
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(PlClientTurns(*server), c.turns);
    }
}

// The figure the pipelining is for: with PIPELINING, the first TOP goes out
// two round trips after the greeting, against seven one command at a time.
TEST(PipelinedLogInTest, RoundTripsBeforeTheFirstTop) {
    const auto run = [](const Srv::Script& afterGreeting) {
        Srv::Script script = {Srv::Send(kPlGreeting)};
        script.insert(script.end(), afterGreeting.begin(), afterGreeting.end());
        const auto server = CScriptedServer::Make(script);
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        box.AskCountWithOpen(true);
        EXPECT_TRUE(box.Open(m.app.Accounts().AccountAt(1)));
        box.Count();
        box.FetchViews(2, 10, [](const SMessageView&) { return true; });
        box.Close();
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        return PlTurnsBeforeTop(*server);
    };
    EXPECT_EQ(run({Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaPlain),
                   Srv::Expect(std::string("AUTH PLAIN ") + kPlPlainBob + "\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n"),
                   Srv::Send(std::string("+OK\r\n") + kPlCapaAfter + kPlUidl + kPlStat + kPlList), Srv::Expect(kPlTops),
                   Srv::Send(PlTop(1) + PlTop(2))}),
              2);
    EXPECT_EQ(run({Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl), Srv::Expect("USER bob\r\n"),
                   Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"), Srv::Send("+OK\r\n"),
                   Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaAfterOneByOne), Srv::Expect("UIDL\r\n"),
                   Srv::Send(kPlUidl), Srv::Expect("STAT\r\n"), Srv::Send(kPlStat), Srv::Expect("LIST\r\n"),
                   Srv::Send(kPlList), Srv::Expect("TOP 1 10\r\n"), Srv::Send(PlTop(1)),
                   Srv::Expect("TOP 2 10\r\n"), Srv::Send(PlTop(2))}),
              7);
}

namespace {

struct SPlFailureCase {
    const char* name;
    ESecurity security;
    Srv::Script script;               // after the greeting
    std::vector<std::string> turns;   // the client's, after the greeting
    std::string info;                 // the Info cell afterwards
    ELogInProblem problem;
};

}  // namespace

// Refusals and faults in the pipelined replies end the log-in where they
// would one command at a time, in the same words: the replies after the
// refusal are not read, no listing is taken and nothing more is sent.
TEST(PipelinedLogInTest, ARefusalInThePipelineEndsTheLogInThere) {
    const std::string batch = "USER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n";
    const std::string plainBatch = std::string("AUTH PLAIN ") + kPlPlainBob + "\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n";
    const std::vector<SPlFailureCase> cases = {
        {"a refused password",
         ESecurity::None,
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaUser), Srv::Expect(batch),
          Srv::Send("+OK\r\n-ERR [AUTH] Authentication failed.\r\n"),
          Srv::Send(std::string(kPlCapaAfter) + "-ERR Unknown command\r\n-ERR Unknown command\r\n" +
                    "-ERR Unknown command\r\n"),
          Srv::ExpectClosed()},
         {"CAPA\r\n", batch},
         "ERR [AUTH] Authentication failed.",
         ELogInProblem::Refused},
        {"a refused user name",
         ESecurity::None,
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaUser), Srv::Expect(batch),
          Srv::Send("-ERR no such user\r\n-ERR No username given.\r\n"), Srv::ExpectClosed()},
         {"CAPA\r\n", batch},
         "ERR no such user",
         ELogInProblem::Refused},
        {"a password refused by AUTH PLAIN",
         ESecurity::None,
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaPlain), Srv::Expect(plainBatch),
          Srv::Send("-ERR [AUTH] Authentication failed.\r\n"), Srv::ExpectClosed()},
         {"CAPA\r\n", plainBatch},
         "ERR [AUTH] Authentication failed.",
         ELogInProblem::Refused},
        // PLAIN has nothing more to say: the server takes the CAPA behind it
        // for the client's answer, as it would the cancelling "*".
        {"AUTH PLAIN answered with a challenge, then refused",
         ESecurity::None,
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaPlain), Srv::Expect(plainBatch),
          Srv::Send("+ \r\n-ERR [AUTH] Authentication failed.\r\n-ERR Unknown command\r\n"),
          Srv::ExpectClosed()},
         {"CAPA\r\n", plainBatch},
         "ERR [AUTH] Authentication failed.",
         ELogInProblem::Refused},
        {"AUTH PLAIN answered with a challenge that does not end",
         ESecurity::None,
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaPlain), Srv::Expect(plainBatch),
          Srv::Send("+ \r\n+ \r\n"), Srv::ExpectClosed()},
         {"CAPA\r\n", plainBatch},
         "Error - The server did not end the AUTH PLAIN exchange",
         ELogInProblem::Other},
        {"the server drops after the password",
         ESecurity::None,
         {Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaUser), Srv::Expect(batch),
          Srv::Send("+OK\r\n+OK Logged in.\r\n"), Srv::Close()},
         {"CAPA\r\n", batch},
         "Error - Connection closed by the server",
         ELogInProblem::Other},
        // RFC 2595: STLS goes alone, whatever the server pipelines, and
        // nothing of the log-in goes before TLS.
        {"STLS goes alone",
         ESecurity::StartTls,
         {Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nSTLS\r\nSASL PLAIN\r\nPIPELINING\r\n.\r\n"),
          Srv::Expect("STLS\r\n"), Srv::Send("-ERR TLS not available\r\n"), Srv::ExpectClosed()},
         {"CAPA\r\n", "STLS\r\n"},
         std::string("Error - ") + CPopMailbox::kStlsRefusedText + " (ERR TLS not available)",
         ELogInProblem::Other},
    };
    for (const SPlFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Srv::Script script = {Srv::Send(kPlGreeting)};
        script.insert(script.end(), c.script.begin(), c.script.end());
        const auto server = CScriptedServer::Make(script);
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1", "check", c.security);
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        box.AskCountWithOpen(true);
        EXPECT_FALSE(box.Open(m.app.Accounts().AccountAt(1)));
        EXPECT_FALSE(box.IsOpen());
        EXPECT_FALSE(box.HasIdListing());
        EXPECT_EQ(box.LogInProblem(), c.problem);
        box.Close();
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
        EXPECT_EQ(PlClientTurns(*server), c.turns);
        EXPECT_EQ(m.Info(1), c.info);
    }
}

// A -ERR to UIDL in the pipeline is read as it is one command at a time: the
// messages are counted by LIST and listed with the id "0". An empty mailbox
// leaves the LIST that went ahead unread, and the QUIT after it still gets
// its own answer.
TEST(PipelinedLogInTest, ListingsAnsweredInThePipelineAreReadInTurn) {
    const std::string batch = "USER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\nSTAT\r\nLIST\r\n";
    {
        SCOPED_TRACE("UIDL refused");
        const auto server = CScriptedServer::Make(Srv::Script{
            Srv::Send(kPlGreeting), Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaUser), Srv::Expect(batch),
            Srv::Send(std::string("+OK\r\n+OK\r\n") + kPlCapaAfter + "-ERR no UIDL here\r\n" + kPlStat + kPlList)});
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        box.AskCountWithOpen(true);
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1)));
        EXPECT_FALSE(box.HasIdListing());
        const SMailboxCount count = box.Count();
        EXPECT_EQ(count.end, EMailboxEnd::Done);
        EXPECT_EQ(count.count, 2);
        EXPECT_EQ(box.SizeOf(1), 100);
        box.Close();
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("an empty mailbox");
        const auto server = CScriptedServer::Make(Srv::Script{
            Srv::Send(kPlGreeting), Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaUser), Srv::Expect(batch),
            Srv::Send(std::string("+OK\r\n+OK\r\n") + kPlCapaAfter + "+OK\r\n.\r\n+OK 0 0\r\n"),
            Srv::Expect("QUIT\r\n"), Srv::Send("+OK\r\n.\r\n+OK Logging out.\r\n"), Srv::ExpectClosed()});
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        box.AskCountWithOpen(true);
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1)));
        const SMailboxCount count = box.Count();
        EXPECT_TRUE(count.counted);
        EXPECT_EQ(count.count, 0);
        const SMailboxCommit out = box.LogOut();
        EXPECT_TRUE(out.accepted);
        EXPECT_EQ(out.line, "OK Logging out.");
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("a caller that does not count next");
        const auto server = CScriptedServer::Make(Srv::Script{
            Srv::Send(kPlGreeting), Srv::Expect("CAPA\r\n"), Srv::Send(kPlCapaUser),
            Srv::Expect("USER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n"),
            Srv::Send(std::string("+OK\r\n+OK\r\n") + kPlCapaAfter + kPlUidl), Srv::Expect("STAT\r\n"),
            Srv::Send(kPlStat)});
        CMailApp m;
        m.Use(server);
        m.SetAccount(1, "Home", CScriptedServer::HostCell(), "bob", "pw1");
        CRowPort port(m.Mail(), 1);
        CPopMailbox box(port.Setup());
        ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1)));
        EXPECT_EQ(box.CountOnly().count, 2);
        box.Close();
        server->Finish();
        EXPECT_EQ(server->Errors(), std::vector<std::string>{});
    }
}

// The POP3 session against a scripted server played in process: how each
// wait ends, what each reply parses to, and the exact bytes the client sent.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pop3/session.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

const char* Name(EWait w) {
    switch (w) {
    case EWait::Ok: return "Ok";
    case EWait::Stopped: return "Stopped";
    case EWait::Closed: return "Closed";
    case EWait::TimedOut: return "TimedOut";
    case EWait::ProtocolError: return "ProtocolError";
    case EWait::ConnectFailed: return "ConnectFailed";
    case EWait::OutOfBounds: return "OutOfBounds";
    }
    return "?";
}

// "Ok +OK line", "Ok -ERR line", or how the wait ended.
std::string Outcome(const SPopReply& r) {
    std::string s = Name(r.wait);
    if (r.wait == EWait::Ok || r.wait == EWait::ProtocolError)
        s += " " + (r.status.IsProtocolError() ? std::string() : std::string(1, r.status.sign)) +
             r.status.line;
    return s;
}

std::string Outcome(const SMultiLineReply& r) {
    std::string s = Outcome(static_cast<const SPopReply&>(r));
    if (!r.Ok()) return s;
    if (r.body.size() <= 64)
        s += " body=" + r.body;
    else
        s += " " + std::to_string(r.body.size()) + " bytes";
    return s + (r.cut ? " [cut]" : "");
}

// A session connected to `server`, with a pump that counts and a stop flag.
struct SClient {
    explicit SClient(const std::shared_ptr<CScriptedServer>& server,
                     std::chrono::milliseconds timeout = 60s) {
        session.SetTransport(server->NewTransport());
        session.SetTimeout(timeout);
        session.SetPump([this] {
            ++pumps;
            if (onPump) onPump();
            return false;
        });
        session.SetStopTest([this] { return stop; });
        EXPECT_TRUE(session.Connect("pop.example.test", 110)) << session.LastError();
    }
    CPopSession session;
    int pumps = 0;
    bool stop = false;
    std::function<void()> onPump;
};

using ClientSteps = std::function<std::vector<std::string>(CPopSession&)>;

struct SScenario {
    const char* name;
    Srv::Script server;
    ClientSteps client;
    std::vector<std::string> want;
    bool openAfter;              // whether the session is still open
    std::string sent;            // every byte the server received, exactly
    std::chrono::milliseconds timeout = 60s;
};

// Runs `steps` in order until one does not end Ok.
std::vector<std::string> Until(std::vector<std::function<std::string(CPopSession&)>> steps,
                               CPopSession& s) {
    std::vector<std::string> out;
    for (auto& step : steps) {
        out.push_back(step(s));
        if (out.back().rfind("Ok", 0) != 0) break;
    }
    return out;
}

}  // namespace

TEST(PopSessionTest, Scenarios) {
    const std::string greeting = "+OK Test server ready.\r\n";
    auto greet = [](CPopSession& s) { return Outcome(s.Greeting()); };
    const std::vector<SScenario> scenarios = {
        {"PlusGreeting", {Srv::Send(greeting)}, [&](CPopSession& s) { return Until({greet}, s); },
         {"Ok +OK Test server ready."}, true, ""},
        {"MinusGreeting", {Srv::Send("-ERR [SYS/TEMP] Too many connections\r\n")},
         [&](CPopSession& s) { return Until({greet}, s); },
         {"Ok -ERR [SYS/TEMP] Too many connections"}, true, ""},
        // No reply can be matched to a command after a line that is none.
        {"GreetingThatIsNoPop3", {Srv::Send("* OK IMAP4rev1 ready\r\n")},
         [&](CPopSession& s) { return Until({greet}, s); },
         {"ProtocolError * OK IMAP4rev1 ready"}, false, ""},
        {"ReplyWithoutLineEndThenClose", {Srv::Send("+OK hello"), Srv::Close()},
         [&](CPopSession& s) { return Until({greet}, s); }, {"Closed"}, false, ""},
        {"SilentServerTimesOut", {Srv::Silent()}, [&](CPopSession& s) { return Until({greet}, s); },
         {"TimedOut"}, false, "", 1s},
        // Commands end in CR LF; replies may end in a bare LF and come in
        // pieces.
        {"LogInSendsCommandsWithCrLf",
         {Srv::Send("+OK Test server "), Srv::Wait(30), Srv::Send("ready.\n"),
          Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("PASS s3cret\r\n"),
          Srv::Send("+OK Logged in.\r\n"), Srv::Expect("UIDL\r\n"),
          Srv::Send("+OK\r\n1 abc.\r\n2 def\r\n.\r\n"), Srv::ExpectClosed()},
         [&](CPopSession& s) {
             return Until({greet, [](CPopSession& s) { return Outcome(s.User("bob")); },
                           [](CPopSession& s) { return Outcome(s.Pass("s3cret")); },
                           [](CPopSession& s) { return Outcome(s.Uidl()); }},
                          s);
         },
         {"Ok +OK Test server ready.", "Ok +OK", "Ok +OK Logged in.", "Ok +OK body=1 abc.\r\n2 def\r\n"},
         true, "USER bob\r\nPASS s3cret\r\nUIDL\r\n"},
        {"PipelinedRepliesInOneSegment",
         {Srv::Send(greeting), Srv::Expect("TOP 1 0\r\nTOP 2 0\r\nDELE 1\r\n"),
          Srv::Send("+OK\r\nSubject: a\r\n\r\n.\r\n-ERR no such message\r\n+OK Marked\r\n"),
          Srv::Close()},
         [&](CPopSession& s) {
             std::vector<std::string> out = Until({greet}, s);
             EXPECT_TRUE(s.SendTop(1, 0));
             EXPECT_TRUE(s.SendTop(2, 0));
             EXPECT_TRUE(s.SendDele(1));
             EXPECT_EQ(s.Outstanding(), 3u);
             out.push_back(Outcome(s.ReadTop(4096)));
             out.push_back(Outcome(s.ReadTop(4096)));
             out.push_back(Outcome(s.ReadDele()));
             EXPECT_EQ(s.Outstanding(), 0u);
             return out;
         },
         {"Ok +OK Test server ready.", "Ok +OK body=Subject: a\r\n\r\n", "Ok -ERR no such message",
          "Ok +OK Marked"},
         true, "TOP 1 0\r\nTOP 2 0\r\nDELE 1\r\n"},
        {"DroppedInTheMiddleOfABody",
         {Srv::Send(greeting), Srv::Expect("TOP 1 10\r\n"),
          Srv::DropMidReply("+OK\r\nReturn-Path: <a@b.example>\r\nSubj")},
         [&](CPopSession& s) {
             return Until({greet, [](CPopSession& s) { return Outcome(s.Top(1, 10, 64 * 1024)); }}, s);
         },
         {"Ok +OK Test server ready.", "Closed"}, false, "TOP 1 10\r\n"},
        // 15 MB (within the TOP budget of 16 MB) through a 64 KiB cap: the
        // body is read to its end (the next reply is found) while only the
        // cap is kept.
        {"HugeBodyIsCutAndReadToItsEnd",
         {Srv::Send(greeting), Srv::Expect("TOP 1 10\r\n"), Srv::Send("+OK\r\n"),
          Srv::SendBig(15ull << 20), Srv::Expect("DELE 1\r\n"), Srv::Send("+OK after\r\n")},
         [&](CPopSession& s) {
             return Until({greet, [](CPopSession& s) { return Outcome(s.Top(1, 10, 64 * 1024)); },
                           [](CPopSession& s) { return Outcome(s.Dele(1)); }},
                          s);
         },
         {"Ok +OK Test server ready.", "Ok +OK 65536 bytes [cut]", "Ok +OK after"}, true,
         "TOP 1 10\r\nDELE 1\r\n"},
    };
    for (const SScenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        auto server = CScriptedServer::Make(sc.server);
        SClient c(server, sc.timeout);
        EXPECT_EQ(sc.client(c.session), sc.want);
        EXPECT_EQ(c.session.IsOpen(), sc.openAfter);
        c.session.Close();
        server->Finish();
        EXPECT_EQ(server->Received(), sc.sent);
        EXPECT_EQ(server->Errors(), std::vector<std::string>());
    }
}

// What the typed replies read from their lines.
TEST(PopSessionTest, TypedReplies) {
    auto server = CScriptedServer::Make(Srv::Script{
        Srv::Send("+OK ready\r\n"), Srv::Expect("STAT\r\n"), Srv::Send("+OK 3 4500\r\n"),
        Srv::Expect("LIST\r\n"), Srv::Send("+OK\r\n1 1200\r\n2 300\r\nx 5\r\n3 3000\r\n.\r\n"),
        Srv::Expect("CAPA\r\n"), Srv::Send("+OK\r\nTOP\r\nUIDL\r\npipelining\r\nSASL PLAIN\r\n.\r\n"),
        Srv::Expect("UIDL\r\n"), Srv::Send("+OK\r\n1 a\r\n2 a\r\n3 c\r\n.\r\n"),
        Srv::Expect("STAT\r\n"), Srv::Send("+OK 99999999999999 7\r\n"),
        Srv::Expect("QUIT\r\n"), Srv::Send("+OK bye\r\n"), Srv::Close()});
    SClient c(server);
    ASSERT_TRUE(c.session.Greeting().Ok());

    const SStatReply stat = c.session.Stat();
    EXPECT_TRUE(stat.parsed);
    EXPECT_EQ(stat.count, 3);
    EXPECT_EQ(stat.size, 4500);
    EXPECT_EQ(stat.countEnd, 4u);

    const SListReply list = c.session.List();
    EXPECT_EQ(list.sizeOfNumber, (std::map<long, long long>{{1, 1200}, {2, 300}, {3, 3000}}));

    const SCapaReply capa = c.session.Capa();
    EXPECT_TRUE(capa.Has("PIPELINING"));
    EXPECT_TRUE(capa.Has("SASL"));
    EXPECT_FALSE(capa.Has("STLS"));
    EXPECT_FALSE(capa.Has("UID"));

    const SUidlReply uidl = c.session.Uidl();
    EXPECT_TRUE(uidl.Ok());
    EXPECT_EQ(uidl.listing.fault, "unique id \"a\" listed twice");

    // A count of more than a billion is no mailbox: the number stops
    // growing once past it rather than overflowing.
    const SStatReply huge = c.session.Stat();
    EXPECT_EQ(huge.count, 9999999999L);
    EXPECT_EQ(huge.size, 7);

    EXPECT_EQ(Outcome(c.session.Quit()), "Ok +OK bye");
    server->Finish();
    EXPECT_EQ(server->Errors(), std::vector<std::string>());
}

// Stop in the middle of a body: the wait ends, the connection stays open,
// and the rest of the given-up reply is read and dropped before QUIT's reply
// is looked for, so QUIT gets its own reply.
TEST(PopSessionTest, StopEndsAWaitAndTheGivenUpReplyIsDropped) {
    auto server = CScriptedServer::Make(Srv::Script{
        Srv::Send("+OK ready\r\n"), Srv::Expect("TOP 1 0\r\n"), Srv::Send("+OK\r\nSubject: x\r\n"),
        Srv::Expect("QUIT\r\n"), Srv::Send("X-Rest: y\r\n.\r\n+OK Logging out.\r\n"),
        Srv::ExpectClosed()});
    SClient c(server);
    ASSERT_TRUE(c.session.Greeting().Ok());
    c.onPump = [&] {
        if (c.pumps == 3) c.stop = true;   // the third event is the Stop button
    };
    const STopReply top = c.session.Top(1, 0, 1024);
    EXPECT_EQ(top.wait, EWait::Stopped);
    EXPECT_EQ(c.pumps, 3);
    EXPECT_TRUE(c.session.IsOpen());

    c.stop = false;
    EXPECT_EQ(Outcome(c.session.Quit()), "Ok +OK Logging out.");
    c.session.Close();
    server->Finish();
    EXPECT_EQ(server->Received(), "TOP 1 0\r\nQUIT\r\n");
    EXPECT_EQ(server->Errors(), std::vector<std::string>());
}

// Waits that must read every reply ignore Stop; a silent server still ends
// them, after the time-out on the transport's clock (no time passes here).
TEST(PopSessionTest, UnstoppableWaitsEndOnTheTimeOut) {
    auto server = CScriptedServer::Make(
        Srv::Script{Srv::Send("+OK ready\r\n"), Srv::Expect("DELE 1\r\n"), Srv::Silent()});
    SClient c(server);
    ASSERT_TRUE(c.session.Greeting().Ok());
    c.stop = true;
    {
        CStopIgnored ignore(c.session);
        const SPopReply dele = c.session.Dele(1);
        EXPECT_EQ(dele.wait, EWait::TimedOut);
    }
    EXPECT_TRUE(c.session.Stoppable());
    EXPECT_EQ(c.session.LastError(), "No reply from the server");
    EXPECT_FALSE(c.session.IsOpen());
    // Slices of about 20 ms over 60 seconds of the server's clock.
    EXPECT_GE(server->Elapsed(), 60s);
    EXPECT_LT(server->Elapsed(), 61s);
    EXPECT_GE(c.pumps, 60000 / CPopSession::kSliceMs - 1);
    server->Finish();
    EXPECT_EQ(server->Errors(), std::vector<std::string>());
}

TEST(PopSessionTest, StopEndsTheWaitForASilentServer) {
    auto server = CScriptedServer::Make(Srv::Script{Srv::Silent()});
    SClient c(server);
    c.onPump = [&] { c.stop = c.pumps == 5; };
    EXPECT_EQ(c.session.Greeting().wait, EWait::Stopped);
    EXPECT_EQ(c.pumps, 5);
}

// Connections that cannot be made, and commands without a connection.
TEST(PopSessionTest, FailuresWithoutAConnection) {
    auto server = CScriptedServer::Make(Srv::Script{});
    server->refuseConnect = "Connection refused";
    CPopSession s;
    EXPECT_FALSE(s.Connect("pop.example.test", 110));   // no transport at all
    s.SetTransport(server->NewTransport());
    EXPECT_FALSE(s.Connect("pop.example.test", 110));
    EXPECT_FALSE(s.HostNotFound());
    EXPECT_EQ(s.LastError(), "Connection refused");
    EXPECT_EQ(s.LastWait(), EWait::ConnectFailed);
    EXPECT_EQ(s.Greeting().wait, EWait::Closed);
    EXPECT_EQ(s.Stat().wait, EWait::Closed);
    EXPECT_FALSE(s.SendTop(1, 0));
    EXPECT_FALSE(s.LastError().empty());
}

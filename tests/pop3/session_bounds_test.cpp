// The bounds of every reply, on the scripted server's own clock (a pause of
// seconds costs no time): the byte budget, counted to the byte, and the
// least rate once a reply has begun, which a trickle fails and a real
// server's pause does not.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pop3/server_bounds.h"
#include "pop3/session.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

// The bounds of these cases: 2 s of silence, a window of 1 s at 1 KB/s,
// budgets of 100 bytes for a TOP reply's lines and 40 for a status line.
SServerBounds SmallBounds() {
    SServerBounds b;
    b.silence = 2s;
    b.rateWindow = 1s;
    b.topBudget = 100;
    b.statusLineBudget = 40;
    return b;
}

// A TOP body of exactly `bytes` over the wire, the final ".\r\n" included.
std::string BodyOf(std::size_t bytes) {
    return "Subject: " + std::string(bytes - 9 - 7, 'x') + "\r\n\r\n.\r\n";
}

}  // namespace

TEST(PopSessionBounds, BudgetsAndTheLeastRate) {
    using Call = std::function<SPopReply(CPopSession&)>;
    const Call top = [](CPopSession& s) -> SPopReply { return s.Top(1, 10, 64 * 1024); };
    const Call stat = [](CPopSession& s) -> SPopReply { return s.Stat(); };
    struct SCase {
        const char* name;
        Srv::Script afterGreeting;
        Call call;
        EWait want;
        std::string error;   // LastError() when the wait did not end Ok
        std::size_t topBudget = 100;
    };
    const std::string ok = "+OK\r\n";
    const std::vector<SCase> cases = {
        {"a TOP body of exactly its budget",
         {Srv::Expect("TOP 1 10\r\n"), Srv::Send(ok + BodyOf(100))}, top, EWait::Ok, ""},
        {"one byte more",
         {Srv::Expect("TOP 1 10\r\n"), Srv::Send(ok + BodyOf(101))}, top, EWait::OutOfBounds,
         "The server's reply to TOP went past 100 bytes, the most it may bring; the connection "
         "was dropped"},
        {"a status line over its budget",
         {Srv::Expect("STAT\r\n"), Srv::Send("+OK 2 320 " + std::string(40, 'x') + "\r\n")}, stat,
         EWait::OutOfBounds,
         "The server's reply to STAT went past 40 bytes, the most it may bring; the connection "
         "was dropped"},
        // One byte every 1.5 s never trips the silence of 2 s.
        {"a trickle",
         {Srv::Expect("TOP 1 10\r\n"), Srv::Send(ok), Srv::Trickle(BodyOf(60), 1500)}, top,
         EWait::OutOfBounds,
         "The server's reply to TOP came slower than 1 KB/s (1 byte in 1 second); the "
         "connection was dropped"},
        // The rate counts from the reply's first byte: a server may think
        // before it answers, within the silence.
        {"a late start",
         {Srv::Expect("TOP 1 10\r\n"), Srv::Wait(1900), Srv::Send(ok), Srv::Wait(1900),
          Srv::Send(BodyOf(60))},
         top, EWait::Ok, ""},
        // A short reply that pauses inside its first window, and a longer
        // one whose every window brings its share (its first part came
        // with the status line, and counts in the first window).
        {"a pause inside the window",
         {Srv::Expect("TOP 1 10\r\n"), Srv::Send(ok + "Subject: a\r\n"), Srv::Wait(900),
          Srv::Send("\r\n.\r\n")},
         top, EWait::Ok, ""},
        {"a pause after a fast start",
         {Srv::Expect("TOP 1 10\r\n"), Srv::Send(ok + "Subject: " + std::string(1100, 'a')),
          Srv::Wait(1500), Srv::Send(std::string(1100, 'b') + "\r\n\r\n.\r\n")},
         top, EWait::Ok, "", 4096},
        {"a stall after a fast start",
         {Srv::Expect("TOP 1 10\r\n"), Srv::Send(ok + "Subject: " + std::string(1100, 'a')),
          Srv::Wait(1500), Srv::Send("b"), Srv::Wait(1500), Srv::Send("\r\n\r\n.\r\n")},
         top, EWait::OutOfBounds,
         "The server's reply to TOP came slower than 1 KB/s (1 byte in 1 second); the "
         "connection was dropped",
         4096},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Srv::Script script = {Srv::Send("+OK ready\r\n")};
        script.insert(script.end(), c.afterGreeting.begin(), c.afterGreeting.end());
        auto server = CScriptedServer::Make(script);
        CPopSession session;
        SServerBounds bounds = SmallBounds();
        bounds.topBudget = c.topBudget;
        session.SetBounds(bounds);
        session.SetTransport(server->NewTransport());
        ASSERT_TRUE(session.Connect("pop.example.test", 110));
        ASSERT_TRUE(session.Greeting().Ok());

        const SPopReply reply = c.call(session);
        EXPECT_EQ(reply.wait, c.want) << session.LastError();
        if (c.want != EWait::Ok) {
            EXPECT_EQ(session.LastError(), c.error);
            EXPECT_FALSE(session.IsOpen());
        }
        session.Close();
    }
}

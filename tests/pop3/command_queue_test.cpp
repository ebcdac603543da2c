// The command queue against a scripted server played in process: how many
// commands go ahead of their replies, that each reply reaches the handler
// with its own command, and where the queue stops.
//
// Each case's transcript interleaves what the filler could send (">TOP 3")
// with the replies the handler got ("<3 +OK Subject: 3"), so a window one
// command too wide or too narrow shows as a different order; the script's
// Expect steps check the bytes on the wire as well.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pop3/command_queue.h"
#include "pop3/session.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using QueueSrv = CFakePopServer;
using QueueCmd = SQueuedCommand;

// Builds a whole TOP reply: the "+OK" status, one header line naming the message, and the closing
// dot line. Because the handler logs the first body line, a transcript entry such as "<3 +OK
// Subject: 3" shows which message's reply arrived.
std::string QueueTopReply(long n) {
    return "+OK\r\nSubject: " + std::to_string(n) + "\r\n.\r\n";
}

// Only Top is told apart, so any other verb prints as "DELE ".
std::string QueueVerb(const QueueCmd& c) {
    return c.verb == QueueCmd::EVerb::Top ? "TOP " : "DELE ";
}

// Gives EEnd values readable names for failure messages; a value outside the three enumerators
// prints as "?".
const char* QueueEndName(CCommandQueue::EEnd end) {
    switch (end) {
    case CCommandQueue::EEnd::Done: return "Done";
    case CCommandQueue::EEnd::Ended: return "Ended";
    case CCommandQueue::EEnd::NoReply: return "NoReply";
    }
    return "?";
}

// One row of the table test. The script holds only the steps after the greeting. The transcript is
// the expected interleaving of sends and replies. The end, failed, inFlightAfter and topBudget
// fields are checked against or passed to the queue and session.
struct SQueueCase {
    const char* name;
    SPipelineWindow window;
    std::vector<QueueCmd> commands;
    QueueSrv::Script script;   // after the greeting
    std::vector<std::string> transcript;
    CCommandQueue::EEnd end;
    // The command whose reply did not come, and how its wait ended ("" when
    // every wait brought a reply).
    std::string failed;
    // Commands still counted as in flight after Run returns. In the closing-server case, TOP 3 was
    // sent but never answered, giving 1; in the silent case, TOP 2 and TOP 3 give 2.
    std::size_t inFlightAfter = 0;
    bool stopAtRefusal = false;   // the handler reads no more after a "-ERR"
    // Goes into the session's bounds. The last case lowers it to 1024, so a 4096-byte reply goes
    // past it.
    std::size_t topBudget = kTopReplyBudget;
};

// TOP n 0 with no byte estimate. Where a third argument is given, as in Top(1, 0, 60), it is the
// byte figure that HasRoom and the window weigh.
const QueueCmd kQTop1 = QueueCmd::Top(1, 0);
const QueueCmd kQTop2 = QueueCmd::Top(2, 0);
const QueueCmd kQTop3 = QueueCmd::Top(3, 0);

}  // namespace

TEST(CommandQueueTest, WindowOrderAndWhereItStops) {
    // Ten commands and 2^30 bytes: every case of three commands fits, so all three go in one write
    // before any reply is read.
    const SPipelineWindow unlimited{10, 1LL << 30};
    const std::string tops123 = "TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n";
    const std::vector<SQueueCase> cases = {
        {"a window of 1, as without PIPELINING: each reply before the next command",
         SPipelineWindow{1, 0},
         {kQTop1, kQTop2, kQTop3},
         {QueueSrv::Expect("TOP 1 0\r\n"), QueueSrv::Send(QueueTopReply(1)),
          QueueSrv::Expect("TOP 2 0\r\n"), QueueSrv::Send(QueueTopReply(2)),
          QueueSrv::Expect("TOP 3 0\r\n"), QueueSrv::Send(QueueTopReply(3))},
         {">TOP 1", "<1 +OK Subject: 1", ">TOP 2", "<2 +OK Subject: 2", ">TOP 3",
          "<3 +OK Subject: 3"},
         CCommandQueue::EEnd::Done, ""},
        {"a window of 2 commands: a new one goes as each reply is read",
         SPipelineWindow{2, 1LL << 30},
         {kQTop1, kQTop2, kQTop3},
         {QueueSrv::Expect("TOP 1 0\r\nTOP 2 0\r\n"),
          QueueSrv::Send(QueueTopReply(1) + QueueTopReply(2)), QueueSrv::Expect("TOP 3 0\r\n"),
          QueueSrv::Send(QueueTopReply(3))},
         {">TOP 1", ">TOP 2", "<1 +OK Subject: 1", ">TOP 3", "<2 +OK Subject: 2",
          "<3 +OK Subject: 3"},
         CCommandQueue::EEnd::Done, ""},
        // 60 + 60 bytes are past a window of 100; a reply larger than the
        // whole window still goes once nothing is on the way.
        {"the bytes the replies may bring narrow the window",
         SPipelineWindow{10, 100},
         {QueueCmd::Top(1, 0, 60), QueueCmd::Top(2, 0, 500), QueueCmd::Top(3, 0, 40),
          QueueCmd::Top(4, 0, 40)},
         {QueueSrv::Expect("TOP 1 0\r\n"), QueueSrv::Send(QueueTopReply(1)),
          QueueSrv::Expect("TOP 2 0\r\n"), QueueSrv::Send(QueueTopReply(2)),
          QueueSrv::Expect("TOP 3 0\r\nTOP 4 0\r\n"),
          QueueSrv::Send(QueueTopReply(3) + QueueTopReply(4))},
         {">TOP 1", "<1 +OK Subject: 1", ">TOP 2", "<2 +OK Subject: 2", ">TOP 3", ">TOP 4",
          "<3 +OK Subject: 3", "<4 +OK Subject: 4"},
         CCommandQueue::EEnd::Done, ""},
        {"an -ERR in the middle is a reply like any other",
         unlimited,
         {kQTop1, QueueCmd::Dele(2), kQTop3},
         {QueueSrv::Expect("TOP 1 0\r\nDELE 2\r\nTOP 3 0\r\n"),
          QueueSrv::Send(QueueTopReply(1) + "-ERR no such message\r\n" + QueueTopReply(3))},
         {">TOP 1", ">DELE 2", ">TOP 3", "<1 +OK Subject: 1", "<2 -ERR no such message",
          "<3 +OK Subject: 3"},
         CCommandQueue::EEnd::Done, ""},
        {"a handler that stops at the -ERR reads nothing after it",
         unlimited,
         {kQTop1, kQTop2, kQTop3},
         {QueueSrv::Expect(tops123),
          QueueSrv::Send(QueueTopReply(1) + "-ERR gone\r\n" + QueueTopReply(3))},
         {">TOP 1", ">TOP 2", ">TOP 3", "<1 +OK Subject: 1", "<2 -ERR gone"},
         CCommandQueue::EEnd::Ended, "", 1, true},
        {"a server that answers fewer replies than commands, then closes",
         unlimited,
         {kQTop1, kQTop2, kQTop3},
         {QueueSrv::Expect(tops123), QueueSrv::Send(QueueTopReply(1) + QueueTopReply(2)),
          QueueSrv::Close()},
         {">TOP 1", ">TOP 2", ">TOP 3", "<1 +OK Subject: 1", "<2 +OK Subject: 2"},
         CCommandQueue::EEnd::NoReply, "TOP 3 closed", 1},
        {"a server that answers fewer replies than commands, then falls silent",
         unlimited,
         {kQTop1, kQTop2, kQTop3},
         {QueueSrv::Expect(tops123), QueueSrv::Send(QueueTopReply(1)), QueueSrv::Silent()},
         {">TOP 1", ">TOP 2", ">TOP 3", "<1 +OK Subject: 1"},
         CCommandQueue::EEnd::NoReply, "TOP 2 timed out", 2},
        // The session's budget of a TOP reply holds inside a window: the
        // queue stops at the reply that went past it.
        {"a reply past its byte budget",
         unlimited,
         {kQTop1, kQTop2},
         {QueueSrv::Expect("TOP 1 0\r\nTOP 2 0\r\n"),
          QueueSrv::Send(QueueTopReply(1) + "+OK\r\n"), QueueSrv::SendBig(4096)},
         {">TOP 1", ">TOP 2", "<1 +OK Subject: 1"},
         CCommandQueue::EEnd::NoReply, "TOP 2 out of bounds", 1, false, 1024},
    };
    // Each case gets its own scripted server and session. The greeting is put in front of the
    // case's script so that the cases only script what follows it.
    for (const SQueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        QueueSrv::Script script = {QueueSrv::Send("+OK ready\r\n")};
        script.insert(script.end(), c.script.begin(), c.script.end());
        const auto server = CScriptedServer::Make(script);
        CPopSession session;
        SServerBounds bounds;
        // A five-second silence bound ends the wait in the silent-server case as TimedOut rather
        // than hanging the test.
        bounds.silence = std::chrono::seconds(5);
        bounds.topBudget = c.topBudget;
        session.SetBounds(bounds);
        session.SetTransport(server->NewTransport());
        ASSERT_TRUE(session.Connect("pop.example.test", 110)) << session.LastError();
        ASSERT_TRUE(session.Greeting().Ok());
        // Empties the server's received record, so that only what the queue sends is matched
        // against the case's Expect steps.
        server->TakeReceived();

        CCommandQueue queue(session, c.window);
        std::vector<std::string> transcript;
        std::size_t next = 0;
        const auto fill = [&](CCommandQueue& q) {
            // Sends while the next command's bytes still fit. In the byte-window case (window 10
            // commands, 100 bytes), TOP 1 (60) goes alone, since 60 + 500 is past 100. TOP 2 (500)
            // goes once nothing is in flight. After its reply, TOP 3 and TOP 4 (40 + 40 = 80) go
            // together.
            while (next < c.commands.size() && q.HasRoom(c.commands[next].bytes)) {
                const QueueCmd& cmd = c.commands[next++];
                EXPECT_TRUE(q.Send(cmd));
                transcript.push_back(">" + QueueVerb(cmd) + std::to_string(cmd.number));
            }
            // Always returns true, so only the handler's return can end a run early.
            return true;
        };
        // Logs "<n", the reply's sign and its status line, plus the first body line of a positive
        // TOP reply. It returns false only for a refused reply in a case with stopAtRefusal. That
        // run then ends Ended with TOP 3 still in flight.
        const auto handle = [&](const SQueuedReply& got) {
            std::string line = "<" + std::to_string(got.command.number) + " " +
                               std::string(1, got.reply.status.sign) + got.reply.status.line;
            if (got.reply.Ok() && got.command.verb == QueueCmd::EVerb::Top)
                line += " " + got.reply.body.substr(0, got.reply.body.find("\r\n"));
            transcript.push_back(line);
            return !(c.stopAtRefusal && got.reply.Refused());
        };
        const CCommandQueue::EEnd end = queue.Run(fill, handle);
        EXPECT_EQ(QueueEndName(end), std::string(QueueEndName(c.end)));
        EXPECT_EQ(transcript, c.transcript);
        EXPECT_EQ(queue.InFlight(), c.inFlightAfter);
        std::string failed;
        // The failed command and the way its wait ended become text such as "TOP 2 timed out", to
        // compare with the case. The Closed, TimedOut and OutOfBounds cases each show up here.
        if (queue.Failed()) {
            const SQueuedReply& lost = queue.FailedReply();
            const EWait w = lost.reply.wait;
            failed = QueueVerb(lost.command) + std::to_string(lost.command.number) +
                     (w == EWait::Closed     ? " closed"
                      : w == EWait::TimedOut ? " timed out"
                      : w == EWait::OutOfBounds ? " out of bounds"
                                                : " other");
            // A stopped queue sends nothing more.
            EXPECT_FALSE(queue.Send(kQTop1));
            // After a failure there is no room at all, although an empty queue otherwise always
            // has room for one group.
            EXPECT_EQ(queue.Room(5, 0), 0u);
        }
        EXPECT_EQ(failed, c.failed);
        session.Close();
        server->Finish();
        // The stream after << is only evaluated when the check fails, so front() is only reached
        // when Errors() holds at least one entry.
        EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
    }
}

// Room(limit, bytesEach, commandsEach) counts the groups of commandsEach commands, each bringing
// bytesEach bytes, that can still go. It is bounded by the window's command count, its byte count
// and the caller's limit.
TEST(CommandQueueTest, RoomCountsGroupsAgainstBothBounds) {
    const auto server = CScriptedServer::Make(
        QueueSrv::Script{QueueSrv::Send("+OK ready\r\n"), QueueSrv::ExpectClosed()});
    CPopSession session;
    session.SetTransport(server->NewTransport());
    ASSERT_TRUE(session.Connect("pop.example.test", 110));
    ASSERT_TRUE(session.Greeting().Ok());
    struct SRoomCase {
        const char* name;
        SPipelineWindow window;
        // Each already-sent TOP carries a 10-byte estimate, so two of them put 20 bytes in flight.
        std::size_t alreadySent;   // TOPs of 10 bytes on the way
        // The most groups the caller asks for.
        std::size_t limit;
        long long bytesEach;
        std::size_t commandsEach;
        std::size_t want;
    };
    // Traces: "commands bound it" gives 5 - 2 = 3. "bytes bound it" gives 20 + 30 + 30 = 80
    // fitting 100 and a third 30 reaching 110, so 2. Pairs under a window of 5 start at 0, 2 and 4
    // commands in flight, so 3 groups go, 6 commands. An empty queue gets one group even when its
    // 1000 bytes pass a byte window of 0.
    const std::vector<SRoomCase> cases = {
        {"an empty queue always has room for one group", {1, 0}, 0, 5, 1000, 2, 1},
        {"a window of 1 with one on the way", {1, 0}, 1, 5, 0, 1, 0},
        {"commands bound it", {5, 1000}, 2, 10, 0, 1, 3},
        {"pairs may go one past the window", {5, 1000}, 0, 10, 0, 2, 3},
        {"bytes bound it", {50, 100}, 2, 10, 30, 1, 2},
        {"the limit bounds it", {50, 1000}, 0, 4, 0, 1, 4},
        {"no window is a window of one", {0, 0}, 0, 5, 0, 1, 1},
    };
    for (const SRoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new queue per case over the same session, so each case starts from exactly its
        // alreadySent commands.
        CCommandQueue queue(session, c.window);
        for (std::size_t k = 0; k < c.alreadySent; ++k)
            ASSERT_TRUE(queue.Send(QueueCmd::Top(static_cast<long>(k + 1), 0, 10)));
        EXPECT_EQ(queue.Room(c.limit, c.bytesEach, c.commandsEach), c.want);
        // The bytes in flight are the sum of the sent estimates: 10 per TOP.
        EXPECT_EQ(queue.BytesInFlight(), static_cast<long long>(10 * c.alreadySent));
    }
    session.Close();
    server->Finish();
}

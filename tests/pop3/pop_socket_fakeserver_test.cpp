// The POP3 socket against a scripted server on 127.0.0.1: how each wait
// ends, and the exact bytes the client sent.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fake_pop_server.h"
#include "pop3/pop_socket.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;

namespace {

// Readable names for failure messages. Any value not listed, such as OutOfBounds, prints as "?".
const char* Name(EWait w) {
    switch (w) {
    case EWait::Ok: return "Ok";
    case EWait::Stopped: return "Stopped";
    case EWait::Closed: return "Closed";
    case EWait::TimedOut: return "TimedOut";
    case EWait::ProtocolError: return "ProtocolError";
    case EWait::ConnectFailed: return "ConnectFailed";
    }
    return "?";
}

// One thing the client does.
struct SClient {
    // Greeting waits for the greeting, Command sends and then waits for a status line, Send only
    // sends, Status only waits for a status line, and Body reads a multi-line body.
    enum EKind { Greeting, Command, Send, Status, Body } kind;
    std::string text;   // bytes to send (Command, Send)
    // Used only by Body: the most body bytes that are kept.
    std::size_t cap = 0;
};
SClient Greeting() { return {SClient::Greeting, ""}; }
// Sends the command, then waits for its status line.
SClient Command(std::string c) { return {SClient::Command, std::move(c)}; }
// Lets several commands go out in one write before any reply is read, as in the pipelined
// scenario.
SClient SendOnly(std::string c) { return {SClient::Send, std::move(c)}; }
SClient Status() { return {SClient::Status, ""}; }
SClient Body(std::size_t cap) { return {SClient::Body, "", cap}; }

// For a status wait, the wait's name, followed by the line when the wait ended Ok or
// ProtocolError. A protocol-error reply gets no sign added, so the raw line shows, as in
// "ProtocolError * OK IMAP4rev1 ready".
std::string Outcome(EWait w, const SReply& r) {
    std::string s = Name(w);
    if (w == EWait::Ok || w == EWait::ProtocolError)
        s += " " + (r.IsProtocolError() ? std::string() : std::string(1, r.sign)) + r.line;
    return s;
}

// For a body wait, only the name unless it ended Ok. A body of up to 64 bytes prints whole and a
// longer one as its size, with " [cut]" when the cap cut it. The 100 MB body through a 64 KiB cap
// gives "Ok 65536 bytes [cut]".
std::string Outcome(EWait w, const std::string& body, bool cut) {
    std::string s = Name(w);
    if (w != EWait::Ok) return s;
    if (body.size() <= 64)
        s += " body=" + body;
    else
        s += " " + std::to_string(body.size()) + " bytes";
    return s + (cut ? " [cut]" : "");
}

// Runs the client's steps until one does not end Ok; returns each outcome.
std::vector<std::string> RunClient(CPopSocket& s, const std::vector<SClient>& steps) {
    std::vector<std::string> out;
    for (const SClient& step : steps) {
        SReply reply;
        std::string body;
        bool cut = false;
        EWait w = EWait::Ok;
        switch (step.kind) {
        case SClient::Greeting:
            w = s.WaitGreeting(reply);
            out.push_back(Outcome(w, reply));
            break;
        case SClient::Command:
            // A failed send ends the run at once with the socket's error, since no wait follows
            // it.
            if (!s.Send(step.text)) {
                out.push_back("SendFailed " + s.LastError());
                return out;
            }
            w = s.WaitStatus(reply);
            out.push_back(Outcome(w, reply));
            break;
        case SClient::Send:
            if (!s.Send(step.text)) {
                out.push_back("SendFailed " + s.LastError());
                return out;
            }
            // A Send step adds no outcome, so a want list has one entry per wait: the pipelined
            // scenario has six steps and five outcomes.
            continue;
        case SClient::Status:
            w = s.WaitStatus(reply);
            out.push_back(Outcome(w, reply));
            break;
        case SClient::Body:
            w = s.WaitMultiLine(step.cap, body, cut);
            out.push_back(Outcome(w, body, cut));
            break;
        }
        // The wait that did not end Ok is still recorded before the run stops, as with the final
        // "Closed" of a dropped body.
        if (w != EWait::Ok) break;
    }
    return out;
}

// Resolves the address, then connects; it fails if either step fails, and LastError then says why.
bool Open(CPopSocket& s, int port) {
    return s.Lookup("127.0.0.1", port) && s.Connect();
}

struct SScenario {
    const char* name;
    Srv::Script server;
    std::vector<SClient> client;
    std::vector<std::string> want;
    bool openAfter;              // whether the client's socket is still open
    std::string sent;            // every byte the server received, exactly
    // The socket's wait timeout. The silent scenario lowers it to one second; the huge-body
    // scenario raises it to 60 seconds.
    std::chrono::milliseconds timeout = 10s;
    // Handed to the fake server's constructor; the huge-body scenario raises it to 120 seconds.
    std::chrono::milliseconds deadline = 10s;
};

TEST(PopSocketFakeServer, Scenarios) {
    const std::string greeting = "+OK Test server ready.\r\n";
    // Commands go out with a bare "\n" and are expected byte for byte, so the socket adds no "\r".
    // A "-ERR" greeting still waits Ok, with the sign carrying the refusal. A partial line
    // followed by a close, or silence, ends Closed or TimedOut and leaves the socket shut. A
    // non-POP3 greeting ends ProtocolError and leaves it open. The UIDL body comes back without
    // its closing dot line.
    const std::vector<SScenario> scenarios = {
        {"PlusGreeting", {Srv::Send(greeting)}, {Greeting()}, {"Ok +OK Test server ready."}, true, ""},
        {"MinusGreeting",
         {Srv::Send("-ERR [SYS/TEMP] Too many connections\r\n")},
         {Greeting()},
         {"Ok -ERR [SYS/TEMP] Too many connections"},
         true,
         ""},
        {"GreetingThatIsNoPop3",
         {Srv::Send("* OK IMAP4rev1 ready\r\n")},
         {Greeting()},
         {"ProtocolError * OK IMAP4rev1 ready"},
         true,
         ""},
        {"ReplyWithoutLineEndThenClose",
         {Srv::Send("+OK hello"), Srv::Close()},
         {Greeting()},
         {"Closed"},
         false,
         ""},
        {"SilentServerTimesOut", {Srv::Silent()}, {Greeting()}, {"TimedOut"}, false, "", 1s},
        {"LogInSendsCommandsExactlyAsGiven",
         {Srv::Send(greeting), Srv::Expect("USER bob\n"), Srv::Send("+OK\r\n"),
          Srv::Expect("PASS s3cret\n"), Srv::Send("+OK Logged in.\r\n"), Srv::Expect("UIDL\n"),
          Srv::Send("+OK\r\n1 abc.\r\n2 def\r\n.\r\n"), Srv::ExpectClosed()},
         {Greeting(), Command("USER bob\n"), Command("PASS s3cret\n"), Command("UIDL\n"), Body(4096)},
         {"Ok +OK Test server ready.", "Ok +OK", "Ok +OK Logged in.", "Ok +OK",
          "Ok body=1 abc.\r\n2 def\r\n"},
         true,
         "USER bob\nPASS s3cret\nUIDL\n"},
        {"PipelinedRepliesInOneSegment",
         {Srv::Send(greeting), Srv::Expect("STAT\nTOP 1 0\nQUIT\n"),
          Srv::Send("+OK 1 20\r\n+OK\r\nSubject: a\r\n\r\n.\r\n+OK Logging out.\r\n"), Srv::Close()},
         {Greeting(), SendOnly("STAT\nTOP 1 0\nQUIT\n"), Status(), Status(), Body(4096), Status()},
         {"Ok +OK Test server ready.", "Ok +OK 1 20", "Ok +OK", "Ok body=Subject: a\r\n\r\n",
          "Ok +OK Logging out."},
         true,
         "STAT\nTOP 1 0\nQUIT\n"},
        {"DroppedInTheMiddleOfABody",
         {Srv::Send(greeting), Srv::Expect("TOP 1 10\n"),
          Srv::DropMidReply("+OK\r\nReturn-Path: <a@b.example>\r\nSubj")},
         {Greeting(), Command("TOP 1 10\n"), Body(64 * 1024)},
         {"Ok +OK Test server ready.", "Ok +OK", "Closed"},
         false,
         "TOP 1 10\n"},
        // 100 MB through a 64 KiB cap: the body is read to its end (the next
        // reply is found) while only the cap is kept.
        {"HugeBodyIsCutAndReadToItsEnd",
         {Srv::Send(greeting), Srv::Expect("TOP 1 10\n"), Srv::Send("+OK\r\n"),
          Srv::SendBig(100ull << 20), Srv::Expect("NOOP\n"), Srv::Send("+OK after\r\n")},
         {Greeting(), Command("TOP 1 10\n"), Body(64 * 1024), Command("NOOP\n")},
         {"Ok +OK Test server ready.", "Ok +OK", "Ok 65536 bytes [cut]", "Ok +OK after"},
         true,
         "TOP 1 10\nNOOP\n",
         60s,
         120s},
    };
    for (const SScenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        Srv server(sc.server, sc.deadline);
        // A port of 0 ends the scenario before any client connects.
        ASSERT_NE(server.Port(), 0);
        CPopSocket s;
        s.SetTimeout(sc.timeout);
        ASSERT_TRUE(Open(s, server.Port())) << s.LastError();
        EXPECT_EQ(RunClient(s, sc.client), sc.want);
        // Checked before Close, so it shows the state the waits left behind.
        EXPECT_EQ(s.IsOpen(), sc.openAfter);
        s.Close();
        server.Finish();
        EXPECT_EQ(server.Received(), sc.sent);
        EXPECT_EQ(server.Errors(), std::vector<std::string>());
    }
}

// TakeReceived returns what arrived since the last call, so each check sees only the latest
// command.
TEST(PopSocketFakeServer, TranscriptSinceLastCheck) {
    Srv server({Srv::Send("+OK ready\r\n"), Srv::Expect("USER bob\n"), Srv::Send("+OK\r\n"),
                Srv::Expect("PASS pw\n"), Srv::Send("-ERR [AUTH] Authentication failed.\r\n"),
                Srv::ExpectClosed()});
    CPopSocket s;
    ASSERT_TRUE(Open(s, server.Port())) << s.LastError();
    SReply r;
    ASSERT_EQ(s.WaitGreeting(r), EWait::Ok);
    // The client sends nothing while it waits for the greeting.
    EXPECT_EQ(server.TakeReceived(), "");
    ASSERT_TRUE(s.Send("USER bob\n"));
    ASSERT_EQ(s.WaitStatus(r), EWait::Ok);
    EXPECT_EQ(server.TakeReceived(), "USER bob\n");
    ASSERT_TRUE(s.Send("PASS pw\n"));
    ASSERT_EQ(s.WaitStatus(r), EWait::Ok);
    // The sign is kept apart from the line, and the line keeps the rest of the status text, "ERR
    // ...".
    EXPECT_EQ(r.sign, '-');
    EXPECT_EQ(r.line, "ERR [AUTH] Authentication failed.");
    EXPECT_EQ(server.TakeReceived(), "PASS pw\n");
    // A refused password ends the conversation: nothing more goes out.
    s.Close();
    server.Finish();
    // Nothing arrived after the refused password; an empty Errors list also shows that the
    // script's ExpectClosed step was met.
    EXPECT_EQ(server.TakeReceived(), "");
    EXPECT_EQ(server.Errors(), std::vector<std::string>());
}

TEST(PopSocketFakeServer, StopEndsAWaitAndLeavesTheConnectionForQuit) {
    // The server goes quiet in the middle of a TOP reply; the user presses
    // Stop; QUIT must still reach the server, and its reply must be found
    // behind the rest of the abandoned body.
    Srv server({Srv::Send("+OK ready\r\n"), Srv::Expect("TOP 1 0\n"),
                Srv::Send("+OK\r\nSubject: x\r\n"), Srv::Expect("QUIT\n"),
                Srv::Send("X-Rest: y\r\n.\r\n+OK Logging out.\r\n"), Srv::ExpectClosed()});
    bool stop = false;
    int pumps = 0;
    CPopSocket s;
    // The socket keeps a pointer to this flag, so setting it from the pump is seen by the running
    // wait.
    s.SetStopFlag(&stop);
    ASSERT_TRUE(Open(s, server.Port())) << s.LastError();
    SReply r;
    ASSERT_EQ(s.WaitGreeting(r), EWait::Ok);
    ASSERT_TRUE(s.Send("TOP 1 0\n"));
    ASSERT_EQ(s.WaitStatus(r), EWait::Ok);
    // The pump runs while the socket waits. Its third call sets the flag, so the body wait ends
    // Stopped after exactly three pumps.
    s.SetPump([&] {
        if (++pumps == 3) stop = true;   // the third event is the Stop button
        return true;
    });
    std::string body;
    bool cut = false;
    EXPECT_EQ(s.WaitMultiLine(1024, body, cut), EWait::Stopped);
    EXPECT_EQ(pumps, 3);
    // Unlike Closed or TimedOut, Stopped leaves the connection open, so QUIT can still go.
    EXPECT_TRUE(s.IsOpen());

    // Cleared before QUIT so that the flag no longer asks waits to stop.
    stop = false;
    ASSERT_TRUE(s.Send("QUIT\n"));
    // The "+OK Logging out." status is found behind "X-Rest: y" and the dot line left over from
    // the abandoned TOP body.
    ASSERT_EQ(s.WaitStatus(r), EWait::Ok);
    EXPECT_EQ(r.line, "OK Logging out.");
    s.Close();
    server.Finish();
    EXPECT_EQ(server.Received(), "TOP 1 0\nQUIT\n");
    EXPECT_EQ(server.Errors(), std::vector<std::string>());
}

TEST(PopSocketFakeServer, StopEndsTheWaitForASilentServer) {
    Srv server({Srv::Silent()});
    bool stop = false;
    int pumps = 0;
    CPopSocket s;
    // A stop test callback is used here instead of a flag. It turns true when the fifth pump runs,
    // which ends the greeting wait Stopped even though the pump returns false.
    s.SetStopTest([&] { return stop; });
    s.SetPump([&] {
        stop = ++pumps == 5;
        return false;
    });
    ASSERT_TRUE(Open(s, server.Port())) << s.LastError();
    SReply r;
    EXPECT_EQ(s.WaitGreeting(r), EWait::Stopped);
    EXPECT_EQ(pumps, 5);
}

TEST(PopSocketFakeServer, RefusedConnectionIsAConnectFailure) {
    // A port that was free a moment ago: nothing listens on it.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    // Binding to port 0 on the loopback address lets the system pick a free port, which
    // getsockname then reads. The socket never listens and is closed, so a connection to that port
    // is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    close(probe);

    CPopSocket s;
    ASSERT_TRUE(s.Lookup("127.0.0.1", port)) << s.LastError();
    // The refusal may come at once or in the first wait; either way it is
    // a connect failure, not a silent server.
    if (s.Connect()) {
        SReply r;
        EXPECT_EQ(s.WaitGreeting(r), EWait::ConnectFailed);
    }
    EXPECT_FALSE(s.IsOpen());
    // The refusal is kept both as the errno and as text.
    EXPECT_EQ(s.LastErrno(), ECONNREFUSED);
    EXPECT_EQ(s.LastError(), "Connection refused");
}

TEST(PopSocketFakeServer, HostNameIsLookedUpIPv4First) {
    // The server listens on IPv4 only; "localhost" may also name ::1.
    Srv server({Srv::Send("+OK ready\r\n")});
    CPopSocket s;
    ASSERT_TRUE(s.Lookup("localhost", server.Port())) << s.LastError();
    ASSERT_TRUE(s.Connect()) << s.LastError();
    SReply r;
    EXPECT_EQ(s.WaitGreeting(r), EWait::Ok) << s.LastError();
    EXPECT_EQ(r.line, "OK ready");
}

// A socket that was never opened fails both calls without waiting, and still leaves an error text.
TEST(PopSocketFakeServer, WaitOrSendOnAClosedSocketFailsAtOnce) {
    CPopSocket s;
    SReply r;
    EXPECT_FALSE(s.Send("NOOP\n"));
    EXPECT_EQ(s.WaitStatus(r), EWait::Closed);
    EXPECT_FALSE(s.LastError().empty());
}

// A host alone gets port 110. A port must be plain digits from 1 to 65535, with no sign or space.
// A bracketed IPv6 host may have ":port" right after the "]", and its zone suffix is kept. A bare
// address with several colons is taken whole as the host. Empty hosts, empty ports and unclosed
// brackets are refused.
TEST(PopSocket, ParseHostPort) {
    struct {
        const char* cell;
        bool ok;
        const char* host;
        int port;
    } rows[] = {
        {"pop.example.com", true, "pop.example.com", 110},
        {"pop.example.com:2110", true, "pop.example.com", 2110},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"[::1]", true, "::1", 110},
        {"[fe80::1%eth0]:995", true, "fe80::1%eth0", 995},
        {"::1", true, "::1", 110},   // a bare IPv6 literal is all host
        {"2001:db8::25", true, "2001:db8::25", 110},
        {"", false, "", 0},
        {":110", false, "", 0},
        {"pop.example.com:", false, "", 0},
        {"pop.example.com:0", false, "", 0},
        {"pop.example.com:65536", false, "", 0},
        {"pop.example.com:99999999999", false, "", 0},
        {"pop.example.com:+110", false, "", 0},
        {"pop.example.com:11 0", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]:", false, "", 0},
        {"[::1]110", false, "", 0},
        {"[]:110", false, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cell);
        // Sentinels that show a refused cell leaves host and port untouched.
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(CPopSocket::ParseHostPort(row.cell, host, port), row.ok);
        if (row.ok) {
            EXPECT_EQ(host, row.host);
            EXPECT_EQ(port, row.port);
        } else {
            EXPECT_EQ(host, "unchanged");
            EXPECT_EQ(port, -1);
        }
    }
}

}  // namespace

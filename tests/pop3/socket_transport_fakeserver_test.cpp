// The socket transport against the scripted fake server on 127.0.0.1: the
// connection, the bytes each way, how a closed, reset or refused connection
// reads, and a whole session over a real socket.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "pop3/session.h"
#include "net/socket_transport.h"
#include "support/fake_pop_server.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;
using Clock = CTransport::Clock;

namespace {

// Reads until `want` bytes came or the transport says something else.
EIo ReadAtLeast(CSocketTransport& t, std::string& into, std::size_t want) {
    const auto until = Clock::now() + 5s;
    while (into.size() < want) {
        const EIo io = t.Read(into, until);
        if (io != EIo::Ok && (io != EIo::Timeout || Clock::now() >= until)) return io;
    }
    return EIo::Ok;
}

// A port of 127.0.0.1 that was free a moment ago: nothing listens on it.
int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    return ntohs(a.sin_port);
}

}  // namespace

// Bytes both ways, exactly; a read with nothing to read ends at its
// deadline; the server's orderly close reads as Closed after its last bytes.
TEST(SocketTransportFakeServer, BytesBothWaysAndAnOrderlyClose) {
    Srv server({Srv::Send("+OK ready\r\n"), Srv::Expect("NOOP\r\n"), Srv::Wait(100),
                Srv::Send("+OK\r\n"), Srv::Close()});
    ASSERT_NE(server.Port(), 0);
    CSocketTransport t;
    ASSERT_TRUE(t.Connect("127.0.0.1", server.Port())) << t.LastError();
    std::string got;
    ASSERT_EQ(ReadAtLeast(t, got, 11), EIo::Ok) << t.LastError();
    EXPECT_EQ(got, "+OK ready\r\n");
    std::size_t written = 0;
    EXPECT_EQ(t.Write("NOOP\r\n", written, Clock::now() + 5s), EIo::Ok);
    EXPECT_EQ(written, 6u);
    // The server holds its reply back: a short read times out, nothing lost.
    got.clear();
    EXPECT_EQ(t.Read(got, Clock::now() + 10ms), EIo::Timeout);
    EXPECT_EQ(got, "");
    ASSERT_EQ(ReadAtLeast(t, got, 5), EIo::Ok);
    EXPECT_EQ(got, "+OK\r\n");
    EXPECT_EQ(ReadAtLeast(t, got, 6), EIo::Closed);
    EXPECT_EQ(t.LastError(), "Connection closed by the server");
    EXPECT_FALSE(t.IsOpen());
    server.Finish();
    EXPECT_EQ(server.Received(), "NOOP\r\n");
    EXPECT_EQ(server.Errors(), std::vector<std::string>());
}

TEST(SocketTransportFakeServer, AResetReadsAsAFailure) {
    Srv server({Srv::DropMidReply("+OK\r\nSubj")});
    CSocketTransport t;
    ASSERT_TRUE(t.Connect("127.0.0.1", server.Port())) << t.LastError();
    std::string got;
    const EIo io = ReadAtLeast(t, got, 100);
    // The reset may come before the non-blocking connect is seen to finish
    // (a loaded machine): then it is the connection that failed.
    EXPECT_TRUE(io == EIo::Failed || io == EIo::Closed || io == EIo::ConnectFailed)
        << static_cast<int>(io);
    EXPECT_EQ(t.LastError().rfind("Connection ", 0), 0u) << t.LastError();
    EXPECT_FALSE(t.IsOpen());
}

TEST(SocketTransportFakeServer, RefusedConnectionIsAConnectFailure) {
    for (const int port : {FreePort(), 1}) {
        SCOPED_TRACE(port);
        CSocketTransport t;
        // The refusal may come at once or within the first read; either way
        // it is a connect failure, not a silent server.
        if (t.Connect("127.0.0.1", port)) {
            std::string got;
            EXPECT_EQ(t.Read(got, Clock::now() + 5s), EIo::ConnectFailed);
        }
        EXPECT_FALSE(t.HostNotFound());
        EXPECT_FALSE(t.IsOpen());
        EXPECT_EQ(t.LastErrno(), ECONNREFUSED);
        EXPECT_EQ(t.LastError(), "Connection refused");
    }
}

TEST(SocketTransportFakeServer, HostNameIsLookedUpIPv4First) {
    // The server listens on IPv4 only; "localhost" may also name ::1.
    Srv server({Srv::Send("+OK ready\r\n")});
    CSocketTransport t;
    ASSERT_TRUE(t.Connect("localhost", server.Port())) << t.LastError();
    std::string got;
    EXPECT_EQ(ReadAtLeast(t, got, 11), EIo::Ok) << t.LastError();
    EXPECT_EQ(got, "+OK ready\r\n");

    // An empty label: the resolver refuses it without asking any server.
    CSocketTransport none;
    EXPECT_FALSE(none.Connect("unknown-host..invalid", 110));
    EXPECT_TRUE(none.HostNotFound());
    EXPECT_FALSE(none.LastError().empty());
}

TEST(SocketTransportFakeServer, ReadOrWriteOnAClosedTransportFailsAtOnce) {
    CSocketTransport t;
    std::string got;
    std::size_t written = 1;
    EXPECT_EQ(t.Write("NOOP\r\n", written, Clock::now() + 1s), EIo::Closed);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(t.Read(got, Clock::now() + 1s), EIo::Closed);
    EXPECT_FALSE(t.LastError().empty());
}

// A log-in and a 15 MB reply (within the TOP budget of 16 MB) through a real
// socket: the session reads the body to its end while keeping only its cap
// (memory stays flat), and the next reply is the next reply.
TEST(SocketTransportFakeServer, ASessionOverTheSocket) {
    Srv server({Srv::Send("+OK ready\r\n"), Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"),
                Srv::Expect("PASS pw\r\n"), Srv::Send("+OK Logged in.\r\n"),
                Srv::Expect("TOP 1 10\r\n"), Srv::Send("+OK\r\n"), Srv::SendBig(15ull << 20),
                Srv::Expect("QUIT\r\n"), Srv::Send("+OK bye\r\n"), Srv::ExpectClosed()},
               120s);
    CPopSession s;
    int pumps = 0;
    s.SetPump([&] { return ++pumps, false; });
    s.SetTransport(std::make_unique<CSocketTransport>());
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port())) << s.LastError();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(s.Greeting().Ok());
    EXPECT_TRUE(s.User("bob").Ok());
    EXPECT_TRUE(s.Pass("pw").Ok());
    const STopReply top = s.Top(1, 10, 64 * 1024);
    EXPECT_TRUE(top.Ok()) << s.LastError();
    EXPECT_EQ(top.body.size(), 64u * 1024);
    EXPECT_TRUE(top.cut);
    EXPECT_EQ(s.Quit().status.line, "OK bye");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes more at the peak";
    EXPECT_GT(pumps, 0);
    s.Close();
    server.Finish();
    EXPECT_EQ(server.Received(), "USER bob\r\nPASS pw\r\nTOP 1 10\r\nQUIT\r\n");
    EXPECT_EQ(server.Errors(), std::vector<std::string>());
}


#pragma once
// The TCP connection to a POP3 server: host lookup, a non-blocking connect,
// sending commands and waiting for whole replies.
//
// Everything runs on the user-interface thread, so no wait may block: each
// wait polls the socket for at most kPollSliceMs, hands what arrived to the
// reply reader, calls the owner's pump once (so the window stays alive and
// the Stop button can be pressed) and then tests the stop flag. A wait ends
// on a whole reply, on Stop, on a closed connection, or after
// kPopTimeoutSeconds without a byte from the server.
//
// A typical conversation:
//   Lookup(host, port) -> Connect() -> WaitGreeting(reply)
//   Send("USER bob\n") -> WaitStatus(reply) ...
//   Send("UIDL\n") -> WaitStatus(reply) -> (on '+') WaitMultiLine(cap, body, cut)
//   Close()
// Replies may be pipelined: send several commands, then wait for each reply
// in order; bytes that arrive ahead are kept for the next wait.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "pop3/reply_reader.h"

// How long a wait lasts without a byte from the server before it gives up.
inline constexpr int kPopTimeoutSeconds = 60;

enum class EWait {
    Ok,             // a whole reply arrived
    Stopped,        // the stop flag was set; the socket stays open (QUIT may follow)
    Closed,         // the server closed the connection, or a socket error; the socket is closed
    TimedOut,       // kPopTimeoutSeconds (or the socket's own time-out) of silence; the socket is closed
    ProtocolError,  // a line that began with neither "+" nor "-" where a status was due; the
                    // offending line is in the reply's `line`; the socket stays open
    ConnectFailed,  // the connection could not be made (refused, unreachable, no answer in
                    // time); LastError() says why; the socket is closed
};

class CPopSocket {
public:
    static constexpr int kDefaultPort = 110;
    static constexpr int kPollSliceMs = 20;

    CPopSocket();
    ~CPopSocket();
    CPopSocket(const CPopSocket&) = delete;
    CPopSocket& operator=(const CPopSocket&) = delete;

    // Splits a Host cell into host and port: "host" (port 110), "host:port",
    // "[v6 literal]" or "[v6 literal]:port". A bare IPv6 literal ("::1") is
    // taken whole as the host. False when the cell is empty or the port is
    // not a number from 1 to 65535; host and port are then untouched.
    static bool ParseHostPort(const std::string& cell, std::string& host, int& port);

    // Takes one pending user-interface event and dispatches it; returns
    // whether one was dispatched. Called once per slice of every wait.
    void SetPump(std::function<bool()> pump) { pump_ = std::move(pump); }
    // The stop flag, tested after each pump.
    void SetStopTest(std::function<bool()> stop) { stop_ = std::move(stop); }
    void SetStopFlag(const bool* flag) {
        stop_ = flag ? std::function<bool()>([flag] { return *flag; }) : nullptr;
    }
    // Silence after which a wait gives up (kPopTimeoutSeconds by default).
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // Looks the host up by name (or numeric address). IPv4 addresses come
    // first, then IPv6. False when the lookup failed; LastError() says why.
    // Blocks for as long as the system's resolver takes.
    bool Lookup(const std::string& host, int port);
    // Closes any earlier connection and starts connecting to the first
    // address looked up. False when no address could even be tried (a
    // refusal that the system reports at once, as it does on this machine's
    // own addresses); LastError() says why. True means connected or under
    // way: the next wait completes the connection, trying the next address
    // when one fails.
    bool Connect();

    // Waits for the greeting; completes the connection first. May end as
    // ConnectFailed.
    EWait WaitGreeting(SReply& out) { return WaitStatus(out); }
    // Waits for one status line.
    EWait WaitStatus(SReply& out);
    // Every wait pumps, so that Stop stays live in all of them; the flag is
    // kept only so call sites can say what the wait used to be, and is not
    // acted on.
    EWait WaitStatus(bool pump, SReply& out) {
        (void)pump;
        return WaitStatus(out);
    }
    // Waits for the multi-line body after a "+" status line (TOP, UIDL,
    // LIST, RETR): the lines up to the final ".", unstuffed, with their CR LF.
    // At most `cap` bytes are kept; `cut` tells whether more came. The whole
    // body is still read, so the next reply is found where it starts.
    EWait WaitMultiLine(std::size_t cap, std::string& body, bool& cut);

    // Sends all of `bytes` (commands end in a bare LF; the caller gives them
    // whole). Waits in slices while the send buffer is full, pumping but not
    // stopping halfway through a command. False on a socket error or
    // time-out; the socket is then closed.
    bool Send(const std::string& bytes);

    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Why the last operation failed: the system's text for the error
    // ("Connection refused", "Name or service not known", ...) or
    // "Connection closed by the server" / "No reply from the server".
    const std::string& LastError() const { return lastError_; }
    // The errno of the last failure, 0 when it had none.
    int LastErrno() const { return lastErrno_; }

private:
    struct SAddress {
        sockaddr_storage addr;
        socklen_t length;
    };
    EWait Wait();
    bool StartNextAddress();
    bool FinishConnect();
    // Reads what is waiting. False when the connection ended (the socket is
    // then closed and LastError() set).
    bool ReadAvailable(bool& got);
    void Fail(int err);
    void Fail(const std::string& text);

    int fd_ = -1;
    bool connecting_ = false;
    std::vector<SAddress> addresses_;
    std::size_t nextAddress_ = 0;
    CReplyReader reader_;
    std::vector<char> buffer_;
    std::function<bool()> pump_;
    std::function<bool()> stop_;
    std::chrono::milliseconds timeout_{std::chrono::seconds(kPopTimeoutSeconds)};
    std::string lastError_;
    int lastErrno_ = 0;
};

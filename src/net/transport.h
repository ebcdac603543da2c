#pragma once
// The byte stream under a POP3 session: a TCP socket, TLS on top of one, or
// in tests a scripted stream that plays a server's part without a network.
//
// A transport never pumps events and never looks at the stop flag: it only
// moves bytes and waits at most until the deadline it is given. The session
// waits in short slices, pumping and testing Stop between them, so every
// wait of every transport stays stoppable. Time comes from Now(), so a
// scripted transport can run time-outs on a clock of its own.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include "net/layer.h"

namespace quillmere::net {

enum class EIo {
    Ok,             // bytes moved (Read: at least one byte appended; Write: all written)
    Timeout,        // the deadline passed first; nothing is lost, call again
    Closed,         // the peer closed the stream; the transport is closed
    Failed,         // a system or protocol fault (LastError() says why); the transport is closed
    ConnectFailed,  // the connection could not be made (refused, unreachable, no answer
                    // in time, or a secure layer refused to start); LastError() says why
};

class CTransport {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CTransport() = default;

    // Starts connecting to host:port (the host looked up by name or taken as
    // a numeric address). The connection completes within the first Read or
    // Write. False when it could not even be started; LastError() says why.
    virtual bool Connect(const std::string& host, int port) = 0;
    // Appends what arrives to `into`, waiting at most until `deadline` for
    // the first byte.
    virtual EIo Read(std::string& into, Clock::time_point deadline) = 0;
    // Writes `bytes`; `written` counts what went (also on Timeout, so the
    // caller can go on from there).
    virtual EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Why the last operation failed, in words a user can read.
    virtual const std::string& LastError() const = 0;
    // The errno of the last failure, 0 when it had none.
    virtual int LastErrno() const { return 0; }
    // The last Connect failed because the host name could not be looked up
    // (as opposed to a host that was found but refused or did not answer).
    virtual bool HostNotFound() const { return false; }
    virtual Clock::time_point Now() const { return Clock::now(); }
};

}  // namespace quillmere::net

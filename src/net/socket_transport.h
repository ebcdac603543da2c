#pragma once
// A TCP connection as a transport: host lookup, a non-blocking connect that
// tries each address in turn, and reads and writes that wait with poll()
// until the deadline they are given.
//
// Nothing here pumps events or looks at a stop flag: the session waits in
// short slices and does both between them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "net/transport.h"
#include "net/layer.h"

namespace quillmere::net {

class CSocketTransport : public CTransport {
public:
    CSocketTransport() = default;
    ~CSocketTransport() override;
    CSocketTransport(const CSocketTransport&) = delete;
    CSocketTransport& operator=(const CSocketTransport&) = delete;

    // Looks the host up (Lookup), closes any earlier connection and starts
    // connecting to the first address. False when the lookup failed
    // (HostNotFound() is then true) or no address could even be tried (a
    // refusal that the system reports at once); LastError() says why. True
    // means connected or under way: the next Read or Write completes the
    // connection, trying the next address when one fails.
    bool Connect(const std::string& host, int port) override;
    EIo Read(std::string& into, Clock::time_point deadline) override;
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }
    const std::string& LastError() const override { return lastError_; }
    int LastErrno() const override { return lastErrno_; }
    bool HostNotFound() const override { return hostNotFound_; }

    // Looks the host up by name (or numeric address). IPv4 addresses come
    // first, then IPv6. False when the lookup failed; LastError() says why.
    // Blocks for as long as the system's resolver takes.
    bool Lookup(const std::string& host, int port);
    // True while the connection is being made.
    bool Connecting() const { return connecting_; }

private:
    struct SAddress {
        sockaddr_storage addr;
        socklen_t length;
    };
    bool StartNextAddress();
    // Waits for `events` until the deadline, completing the connection on
    // the way. Ok: ready; Timeout; ConnectFailed or Failed (closed).
    EIo Ready(short events, Clock::time_point deadline);
    bool FinishConnect();
    void Fail(int err);
    void Fail(const std::string& text);

    int fd_ = -1;
    bool connecting_ = false;
    bool hostNotFound_ = false;
    std::vector<SAddress> addresses_;
    std::size_t nextAddress_ = 0;
    std::string lastError_;
    int lastErrno_ = 0;
};

}  // namespace quillmere::net

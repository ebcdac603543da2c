#include "net/socket_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include "net/layer.h"

namespace quillmere::net {

namespace {

// One receive takes at most this much, and one Read at most kReadsPerCall
// of them: a flood of data is handed up in pieces, so the session pumps
// between them and what waits for the reply reader stays small.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr int kReadsPerCall = 16;

// Milliseconds to the deadline, rounded up so that a wait never polls for
// 0 ms while time remains.
int MsUntil(CTransport::Clock::time_point deadline) {
    const auto left = deadline - CTransport::Clock::now();
    if (left <= CTransport::Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

}  // namespace

CSocketTransport::~CSocketTransport() { Close(); }

void CSocketTransport::Fail(int err) {
    lastErrno_ = err;
    lastError_ = std::generic_category().message(err);
}

void CSocketTransport::Fail(const std::string& text) {
    lastErrno_ = 0;
    lastError_ = text;
}

bool CSocketTransport::Lookup(const std::string& host, int port) {
    addresses_.clear();
    lastError_.clear();
    lastErrno_ = 0;
    if (host.empty()) {
        Fail("No host name");
        return false;
    }
    if (port < 1 || port > 65535) {
        Fail("Port out of range");
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM)
            Fail(errno);
        else
            Fail(gai_strerror(rc));
        return false;
    }
    for (int pass = 0; pass < 2; ++pass) {
        // IPv4 first: a server known by both kinds of address most often
        // listens on IPv4, and the IPv6 ones stay as a fallback.
        for (addrinfo* a = found; a; a = a->ai_next) {
            const bool v4 = a->ai_family == AF_INET;
            if ((pass == 0) != v4) continue;
            if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            SAddress s{};
            std::memcpy(&s.addr, a->ai_addr, a->ai_addrlen);
            s.length = a->ai_addrlen;
            addresses_.push_back(s);
        }
    }
    freeaddrinfo(found);
    if (addresses_.empty()) {
        Fail("No IPv4 or IPv6 address for the host");
        return false;
    }
    return true;
}

bool CSocketTransport::Connect(const std::string& host, int port) {
    Close();
    hostNotFound_ = false;
    if (!Lookup(host, port)) {
        hostNotFound_ = true;
        return false;
    }
    nextAddress_ = 0;
    return StartNextAddress();
}

bool CSocketTransport::StartNextAddress() {
    while (nextAddress_ < addresses_.size()) {
        const SAddress& a = addresses_[nextAddress_++];
        const int fd = socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Fail(errno);
            continue;
        }
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0 || errno == EINPROGRESS) {
            // Commands go out whole, one write for all that are queued: a
            // short one held back until the last is acknowledged (Nagle's
            // algorithm) would only add a round trip to a pipelining
            // conversation.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            connecting_ = rc != 0;
            return true;
        }
        Fail(errno);
        ::close(fd);
    }
    return false;
}

bool CSocketTransport::FinishConnect() {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err == 0) {
        connecting_ = false;
        return true;
    }
    ::close(fd_);
    fd_ = -1;
    connecting_ = false;
    Fail(err);
    return StartNextAddress();
}

void CSocketTransport::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connecting_ = false;
}

EIo CSocketTransport::Ready(short events, Clock::time_point deadline) {
    for (;;) {
        if (fd_ < 0) {
            if (lastError_.empty()) Fail("Not connected");
            return EIo::Failed;
        }
        pollfd p{fd_, static_cast<short>(connecting_ ? POLLOUT : events), 0};
        const int r = poll(&p, 1, MsUntil(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            Close();
            Fail(err);
            return EIo::Failed;
        }
        if (r == 0) return EIo::Timeout;
        if (!connecting_) return EIo::Ok;
        // Connected (then wait for what the caller wants), or this address
        // failed and the next one is under way.
        if (!FinishConnect()) return EIo::ConnectFailed;
    }
}

EIo CSocketTransport::Read(std::string& into, Clock::time_point deadline) {
    if (fd_ < 0) {
        Fail("Not connected");
        return EIo::Closed;
    }
    const EIo ready = Ready(POLLIN, deadline);
    if (ready != EIo::Ok) return ready;
    bool got = false;
    for (int k = 0; k < kReadsPerCall; ++k) {
        const std::size_t before = into.size();
        into.resize(before + kReadSize);
        const ssize_t r = recv(fd_, into.data() + before, kReadSize, 0);
        into.resize(before + static_cast<std::size_t>(r > 0 ? r : 0));
        if (r > 0) {
            got = true;
            if (static_cast<std::size_t>(r) < kReadSize) break;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The end of the stream or a fault: what came before it is handed
        // up first, the next Read reports the end.
        if (got) return EIo::Ok;
        if (r == 0) {
            Close();
            Fail("Connection closed by the server");
            return EIo::Closed;
        }
        const int err = errno;
        Close();
        Fail(err);
        return EIo::Failed;
    }
    return got ? EIo::Ok : EIo::Timeout;
}

EIo CSocketTransport::Write(std::string_view bytes, std::size_t& written,
                            Clock::time_point deadline) {
    written = 0;
    if (fd_ < 0) {
        Fail("Not connected");
        return EIo::Closed;
    }
    while (written < bytes.size()) {
        if (!connecting_) {
            const ssize_t r =
                send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (r > 0) {
                written += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                const int err = errno;
                Close();
                Fail(err);
                return EIo::Failed;
            }
        }
        const EIo ready = Ready(POLLOUT, deadline);
        if (ready != EIo::Ok) return ready;
    }
    return EIo::Ok;
}

}  // namespace quillmere::net

/*
 * Implements the non-blocking POP3 connection on the user-interface thread. Lookup fills
 * addresses_ (IPv4 first), Connect starts on the first one and later waits finish the connect,
 * moving to the next address on failure. Wait polls in short slices, feeds received bytes to
 * reader_ until it holds a whole reply, and calls the pump and stop test after each slice. Send
 * writes a whole command, polling while the buffer is full. Every failure records its text and
 * errno through Fail, and most close the socket.
 */
#include "pop3/pop_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One receive takes at most this much; a slice reads at most
// kReadsPerSlice of them before it pumps again, so a flood of data cannot
// freeze the window.
constexpr std::size_t kReadSize = 64 * 1024;
// 16 reads of 64 KB: at most 1 MB is taken from the socket per slice before the pump runs again.
constexpr int kReadsPerSlice = 16;

bool ParsePort(const std::string& text, int& port) {
    // At most five digits keeps the value below 100000, so the sum cannot overflow; signs and
    // spaces are refused.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

// Milliseconds left of `timeout` since `since`, rounded up so that a wait
// never polls for 0 ms while time remains.
long long MsLeft(Clock::time_point since, std::chrono::milliseconds timeout) {
    const auto left = timeout - (Clock::now() - since);
    if (left <= Clock::duration::zero()) return 0;
    // Rounding up turns, say, 0.3 ms left into a 1 ms poll instead of 0, which would spin without
    // waiting.
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

}  // namespace

CPopSocket::CPopSocket() : buffer_(kReadSize) {}

CPopSocket::~CPopSocket() { Close(); }

// Examples: "[::1]:995" gives "::1" and 995, "[::1]" gives port 110, "::1" has two colons and is
// taken whole, "host:" fails because ParsePort refuses the empty port, and "[]" fails as an empty
// host.
bool CPopSocket::ParseHostPort(const std::string& cell, std::string& host, int& port) {
    std::string h;
    int p = kDefaultPort;
    if (!cell.empty() && cell[0] == '[') {
        const std::size_t close = cell.find(']');
        if (close == std::string::npos) return false;
        h = cell.substr(1, close - 1);
        const std::string rest = cell.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), p))) return false;
    } else {
        const std::size_t colon = cell.find(':');
        if (colon == std::string::npos || cell.find(':', colon + 1) != std::string::npos) {
            // No port, or a bare IPv6 literal, whose colons are its own.
            h = cell;
        } else {
            h = cell.substr(0, colon);
            if (!ParsePort(cell.substr(colon + 1), p)) return false;
        }
    }
    if (h.empty()) return false;
    host = h;
    port = p;
    return true;
}

void CPopSocket::Fail(int err) {
    lastErrno_ = err;
    lastError_ = std::generic_category().message(err);
}

void CPopSocket::Fail(const std::string& text) {
    lastErrno_ = 0;
    lastError_ = text;
}

bool CPopSocket::Lookup(const std::string& host, int port) {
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
    // The service is always the decimal port, so numeric-only service lookup avoids a services
    // database search.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // Only EAI_SYSTEM leaves its cause in errno; other codes have their own text.
        if (rc == EAI_SYSTEM)
            Fail(errno);
        else
            Fail(gai_strerror(rc));
        return false;
    }
    // Pass 0 takes the IPv4 entries and pass 1 the rest, of which only IPv6 is kept.
    for (int pass = 0; pass < 2; ++pass) {
        // IPv4 first: a server known by both kinds of address most often
        // listens on IPv4, and the IPv6 ones stay as a fallback.
        for (addrinfo* a = found; a; a = a->ai_next) {
            const bool v4 = a->ai_family == AF_INET;
            if ((pass == 0) != v4) continue;
            if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
            // An address longer than sockaddr_storage would overflow the copy, so it is skipped.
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

bool CPopSocket::Connect() {
    Close();
    lastError_.clear();
    lastErrno_ = 0;
    nextAddress_ = 0;
    if (addresses_.empty()) {
        Fail("No address to connect to");
        return false;
    }
    return StartNextAddress();
}

bool CPopSocket::StartNextAddress() {
    while (nextAddress_ < addresses_.size()) {
        const SAddress& a = addresses_[nextAddress_++];
        // The socket is non-blocking, so connect returns at once and completion is seen later by
        // poll.
        const int fd = socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Fail(errno);
            continue;
        }
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length);
        } while (rc < 0 && errno == EINTR);
        // EINPROGRESS means the connect is under way: connecting_ makes the next wait poll for
        // writability and then call FinishConnect.
        if (rc == 0 || errno == EINPROGRESS) {
            fd_ = fd;
            connecting_ = rc != 0;
            return true;
        }
        Fail(errno);
        ::close(fd);
    }
    // Every address failed at once; LastError holds the last address's error.
    return false;
}

bool CPopSocket::FinishConnect() {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the asynchronous connect: 0 means connected.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err == 0) {
        connecting_ = false;
        return true;
    }
    // Only the descriptor goes: the reader still holds what the wait expects.
    ::close(fd_);
    fd_ = -1;
    connecting_ = false;
    Fail(err);
    return StartNextAddress();
}

// Resetting the reader drops any buffered bytes, which would otherwise be taken for replies on the
// next connection.
void CPopSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connecting_ = false;
    reader_.Reset();
}

bool CPopSocket::ReadAvailable(bool& got) {
    for (int k = 0; k < kReadsPerSlice; ++k) {
        const ssize_t r = recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (r > 0) {
            got = true;
            reader_.Feed(buffer_.data(), static_cast<std::size_t>(r));
            // Leave the rest in the system's buffer until it is asked for:
            // what the reader holds stays small.
            if (reader_.Complete()) return true;
            // A read shorter than the buffer means the socket is drained for now.
            if (static_cast<std::size_t>(r) < buffer_.size()) return true;
            continue;
        }
        // recv returning 0 is the server's orderly close.
        if (r == 0) {
            Close();
            Fail("Connection closed by the server");
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        const int err = errno;
        Close();
        Fail(err);
        return false;
    }
    return true;
}

EWait CPopSocket::WaitStatus(SReply& out) {
    reader_.ExpectStatus();
    const EWait w = Wait();
    if (w != EWait::Ok) return w;
    reader_.TakeStatus(out);
    // On a protocol error the socket stays open; the offending line goes into LastError, cut to
    // 200 characters.
    if (out.IsProtocolError()) {
        Fail("Unexpected reply from the server: " + out.line.substr(0, 200));
        return EWait::ProtocolError;
    }
    return EWait::Ok;
}

EWait CPopSocket::WaitMultiLine(std::size_t cap, std::string& body, bool& cut) {
    reader_.ExpectBody(cap);
    const EWait w = Wait();
    if (w != EWait::Ok) return w;
    reader_.TakeBody(body, cut);
    return EWait::Ok;
}

EWait CPopSocket::Wait() {
    // A reply that came in with the one before needs no waiting.
    if (reader_.Complete()) return EWait::Ok;
    if (fd_ < 0) {
        Fail("Not connected");
        return EWait::Closed;
    }
    // The deadline restarts with each byte received, so the time-out measures silence, not the
    // whole reply.
    auto lastByte = Clock::now();
    for (;;) {
        const long long left = MsLeft(lastByte, timeout_);
        if (left == 0) {
            if (connecting_) {
                Close();
                Fail(ETIMEDOUT);
                return EWait::ConnectFailed;
            }
            // A late reply would be taken for the answer to the next
            // command, so the connection is of no further use.
            Close();
            Fail("No reply from the server");
            return EWait::TimedOut;
        }
        // While connecting, writability signals that the connect finished, successfully or not.
        pollfd p{fd_, static_cast<short>(connecting_ ? POLLOUT : POLLIN), 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(kPollSliceMs, left)));
        if (r < 0 && errno != EINTR) {
            const int err = errno;
            Close();
            Fail(err);
            return EWait::Closed;
        }
        if (r > 0) {
            if (connecting_) {
                // FinishConnect may start the next address; connecting_ is then set again and the
                // loop keeps polling for it.
                if (!FinishConnect()) return EWait::ConnectFailed;
            } else {
                bool got = false;
                if (!ReadAvailable(got)) return EWait::Closed;
                if (got) lastByte = Clock::now();
                if (reader_.Complete()) return EWait::Ok;
            }
        }
        // The pump runs every slice, also after a partial read or an interrupted poll, so the
        // window keeps redrawing during long replies.
        if (pump_) pump_();
        // Stop leaves the socket open so that QUIT can still be sent.
        if (stop_ && stop_()) return EWait::Stopped;
    }
}

bool CPopSocket::Send(const std::string& bytes) {
    if (fd_ < 0) {
        Fail("Not connected");
        return false;
    }
    std::size_t sent = 0;
    // As in Wait, the deadline counts from the last bytes written, not from the start.
    auto lastProgress = Clock::now();
    while (sent < bytes.size()) {
        // While a connect is still under way nothing is sent; the loop only polls for writability.
        if (!connecting_) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
            const ssize_t r = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r > 0) {
                sent += static_cast<std::size_t>(r);
                lastProgress = Clock::now();
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                const int err = errno;
                Close();
                Fail(err);
                return false;
            }
        }
        const long long left = MsLeft(lastProgress, timeout_);
        if (left == 0) {
            Close();
            Fail(ETIMEDOUT);
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(kPollSliceMs, left)));
        if (r < 0 && errno != EINTR) {
            const int err = errno;
            Close();
            Fail(err);
            return false;
        }
        // Send may complete the connect itself; if FinishConnect moves to another address, the
        // loop keeps waiting for it.
        if (r > 0 && connecting_ && !FinishConnect()) return false;
        // Pump so the window stays alive, but never stop halfway through a
        // command: half a command would garble the conversation.
        if (pump_) pump_();
    }
    return true;
}

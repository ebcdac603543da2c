/*
 * Runs a scripted TCP server on a loopback port, on its own thread. The constructor opens a
 * wake-up pipe and a listening socket, then starts Run, which accepts one connection per script in
 * turn and hands each to RunSession. Every wait goes through WaitFor or Sleep, which poll the
 * socket together with the pipe's read end, so the destructor's single byte into the pipe ends any
 * wait and lets the join finish; the deadline fixed at construction caps every wait as well.
 * Received bytes and error texts live in members guarded by one mutex, which the test thread reads
 * through Received, TakeReceived and Errors.
 */
#include "fake_pop_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/layers.h"

namespace {


std::string ErrnoText(int err) { return std::generic_category().message(err); }

}  // namespace

// Only the first 200 bytes are shown, with "..." added when more exist. For example, CR LF
// followed by byte 1 becomes the text \r\n\x01.
std::string VisibleBytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes.substr(0, 200)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c == 127) {
            // "\x7f" plus its terminator needs 5 bytes, so 8 is enough.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    if (bytes.size() > 200) out += "...";
    return out;
}

CFakePopServer::CFakePopServer(Script script, std::chrono::milliseconds deadline)
    : CFakePopServer(std::vector<Script>{std::move(script)}, deadline) {}

// On any setup failure the constructor records an error and returns before starting the thread, so
// port_ stays 0 and the destructor only closes descriptors that are not -1.
CFakePopServer::CFakePopServer(std::vector<Script> sessions, std::chrono::milliseconds deadline)
    : sessions_(std::move(sessions)), deadline_(Clock::now() + deadline) {
    // The pipe is non-blocking, so the destructor's write can never block.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) {
        Error("pipe: " + ErrnoText(errno));
        return;
    }
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0) {
        Error("socket: " + ErrnoText(errno));
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the chosen port back into
    // `a`.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(listen_, 8) < 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
        Error("listen: " + ErrnoText(errno));
        ::close(listen_);
        listen_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    // The thread starts last, after port_ is set, so Port() is already valid when the constructor
    // returns.
    thread_ = std::thread([this] { Run(); });
}

CFakePopServer::~CFakePopServer() {
    if (wake_[1] >= 0) {
        const char b = 'x';
        // The byte is never read, so every later poll in the thread also sees the pipe readable
        // and returns at once.
        [[maybe_unused]] ssize_t w = write(wake_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

std::string CFakePopServer::HostCell() const { return "127.0.0.1:" + std::to_string(port_); }

// Joins without waking the thread, so it blocks until the scripts end or the deadline passes; the
// destructor then finds nothing to join.
void CFakePopServer::Finish() {
    if (thread_.joinable()) thread_.join();
}

std::string CFakePopServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// taken_ is an offset into received_. With 10 bytes recorded and taken_ at 4, the call returns the
// last 6 bytes and sets taken_ to 10.
std::string CFakePopServer::TakeReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string fresh = received_.substr(taken_);
    taken_ = received_.size();
    return fresh;
}

std::vector<std::string> CFakePopServer::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void CFakePopServer::Record(const char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(data, size);
}

void CFakePopServer::Error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(text);
}

bool CFakePopServer::WaitFor(int fd, short events, Clock::time_point limit) {
    limit = std::min(limit, deadline_);
    for (;;) {
        // Rounding up turns a 0.4 ms remainder into a 1 ms poll instead of a zero-timeout spin; a
        // past limit clamps to 0, so poll returns at once with false.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
        const int ms = static_cast<int>(std::max<long long>(0, left.count()));
        pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
        const int r = poll(p, 2, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // The wake-up is checked even when fd is ready, so a destructor's request to stop wins
        // over pending work.
        if (p[1].revents) return false;
        return true;
    }
}

void CFakePopServer::Sleep(Clock::time_point limit) {
    limit = std::min(limit, deadline_);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{wake_[0], POLLIN, 0};
        // Any result other than EINTR ends the pause, including the wake-up byte arriving.
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        return;
    }
}

bool CFakePopServer::SendAll(int fd, const char* data, std::size_t size, bool quiet) {
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE rather than SIGPIPE ending the test
        // process.
        const ssize_t r = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // The socket is non-blocking, so a full send buffer gives EAGAIN; the loop waits for
        // POLLOUT and retries.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline_)) {
                Error("sending: deadline passed with " + std::to_string(size - sent) +
                      " bytes unsent");
                return false;
            }
            continue;
        }
        if (!(quiet && (errno == EPIPE || errno == ECONNRESET))) Error("sending: " + ErrnoText(errno));
        return false;
    }
    return true;
}

long CFakePopServer::ReadSome(int fd, Clock::time_point limit, std::string& session) {
    for (;;) {
        if (!WaitFor(fd, POLLIN, limit)) return -1;
        char buf[4096];
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
            // Each chunk goes both into the shared record and into the session string that the
            // Expect steps match against.
            Record(buf, static_cast<std::size_t>(r));
            session.append(buf, static_cast<std::size_t>(r));
            return r;
        }
        if (r == 0) return 0;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return 0;   // a reset counts as the client's close
    }
}

void CFakePopServer::Run() {
    for (const Script& script : sessions_) {
        // A deadline or wake-up before the next connection ends the loop, leaving the remaining
        // scripts unrun.
        if (!WaitFor(listen_, POLLIN, deadline_)) break;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            Error("accept: " + ErrnoText(errno));
            break;
        }
        // accepted_ is atomic because Sessions() reads it from the test thread.
        ++accepted_;
        RunSession(fd, script);
        ::close(fd);
    }
    // Later connections are refused rather than left waiting in the backlog.
    ::close(listen_);
    listen_ = -1;
}

void CFakePopServer::RunSession(int fd, const Script& script) {
    std::string got;        // what this connection received
    std::size_t used = 0;   // how much of it the Expect steps have matched
    for (const SStep& step : script) {
        switch (step.kind) {
        case EStep::Send:
            if (!SendAll(fd, step.bytes.data(), step.bytes.size())) return;
            break;
        case EStep::Expect:
            // Reads until enough unmatched bytes exist; any surplus stays for the next Expect.
            // With got holding "USER a\r\nPASS" and used at 0, Expect("USER a\r\n") matches 8
            // bytes, used becomes 8, and "PASS" waits.
            while (got.size() - used < step.bytes.size()) {
                const long r = ReadSome(fd, deadline_, got);
                if (r <= 0) {
                    Error((r == 0 ? "client closed while expecting \"" : "deadline while expecting \"") +
                          VisibleBytes(step.bytes) + "\"; got \"" + VisibleBytes(got.substr(used)) + "\"");
                    return;
                }
            }
            if (got.compare(used, step.bytes.size(), step.bytes) != 0) {
                Error("expected \"" + VisibleBytes(step.bytes) + "\"; got \"" +
                      VisibleBytes(got.substr(used, step.bytes.size())) + "\"");
                return;
            }
            used += step.bytes.size();
            break;
        case EStep::Wait:
            // Nothing is read during the pause; client bytes stay in the socket buffer until a
            // later step reads them.
            Sleep(Clock::now() + std::chrono::milliseconds(step.ms));
            break;
        case EStep::Close:
            // Read what is waiting first, so it is recorded, and so the
            // close goes out as an orderly end and not as a reset.
            while (ReadSome(fd, Clock::now(), got) > 0) {
            }
            // Only the write side is shut, sending FIN; Run closes the descriptor after this
            // returns.
            shutdown(fd, SHUT_WR);
            return;
        case EStep::SendBig: {
            // Whole lines only, so the final "." starts a line of its own.
            const std::string line = "X-Filler: " + std::string(88, 'q') + "\r\n";
            std::string chunk;
            for (int i = 0; i < 640; ++i) chunk += line;
            // Each line is 100 bytes (10 + 88 + 2), and the count rounds up: size 250 gives 3
            // lines (300 bytes), while size 0 sends only ".\r\n". One chunk holds 640 lines, so
            // larger bodies resend it.
            std::uint64_t lines = (step.size + line.size() - 1) / line.size();
            const std::uint64_t perChunk = chunk.size() / line.size();
            while (lines > 0) {
                const std::uint64_t n = std::min(lines, perChunk);
                if (!SendAll(fd, chunk.data(), n * line.size())) return;
                lines -= n;
            }
            if (!SendAll(fd, ".\r\n", 3)) return;
            break;
        }
        case EStep::SendEndless: {
            const std::string line = "X-Filler: " + std::string(88, 'q') + "\r\n";
            std::string chunk;
            for (int i = 0; i < 640; ++i) chunk += line;
            // Until the client gives up (the send fails) or the deadline.
            while (Clock::now() < deadline_ && SendAll(fd, chunk.data(), chunk.size(), true)) {
            }
            return;
        }
        case EStep::Trickle:
            for (std::size_t i = 0; i < step.bytes.size(); ++i) {
                // The first byte goes out at once; the pause only separates later bytes.
                if (i > 0) Sleep(Clock::now() + std::chrono::milliseconds(step.ms));
                if (Clock::now() >= deadline_ || !SendAll(fd, &step.bytes[i], 1, true)) return;
            }
            break;
        case EStep::Silent:
            // The script ends here whether the client closes or the deadline comes.
            while (ReadSome(fd, deadline_, got) > 0) {
            }
            return;
        case EStep::DropMidReply: {
            if (!SendAll(fd, step.bytes.data(), step.bytes.size())) return;
            // A zero linger time makes the close in Run abort the connection with a reset instead
            // of an orderly FIN.
            linger l{1, 0};   // close with a reset, as a dropped line looks
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return;
        }
        case EStep::ExpectClosed:
            for (;;) {
                const long r = ReadSome(fd, deadline_, got);
                // 0 means the client closed, which is the expected outcome.
                if (r == 0) return;
                if (r < 0) {
                    Error("deadline while waiting for the client to close");
                    return;
                }
            }
        }
    }
    // The script is done: keep the connection until the client closes it,
    // recording whatever else it sends.
    while (ReadSome(fd, deadline_, got) > 0) {
    }
}

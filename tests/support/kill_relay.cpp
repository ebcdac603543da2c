/*
 * Relays each loopback connection to the configured server on one background thread, a line at a
 * time, and kills the victim process when an armed SKill matches. The constructor binds a listener
 * on a free loopback port and opens a wake pipe, then starts Loop. Loop polls the listener, the
 * pipe and both sockets of every SPair. Bytes read are split into LF-ended lines: client lines go
 * through ClientLine and server lines through ServerLine, which forward them, kill, or end the
 * pair. Arm, Disarm and HideCapability run on the test's thread and share the kill state with
 * those two under mutex_, while fired_ and victim_ are atomics read without it.
 */
#include "support/kill_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

// One relayed connection: the socket accepted from the client and the one opened to the server. It
// is used only on the relay thread.
struct CKillRelay::SPair {
    int client = -1;
    int server = -1;
    std::string fromClient;   // bytes of a line not yet whole
    std::string fromServer;
    std::string awaitedTag;   // AfterAnswer: the tag whose answer kills
    bool drainServer = false; // AfterLine: the client is gone; the server's answer is dropped
    bool clientGone = false;  // its end was read: it is not listened to any more
    // Marked during a loop turn; the pair's sockets are closed and it is erased at the end of that
    // turn.
    bool dead = false;
};

namespace {

// Repeats send until every byte is out. MSG_NOSIGNAL makes a closed peer give an error instead of
// SIGPIPE, EINTR is retried, and zero or an error returns false.
bool KillRelaySendAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Whole lines (to LF) taken off the front of `buffer`.
std::vector<std::string> KillRelayLines(std::string& buffer) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each line keeps its LF, and the unfinished tail stays in buffer for the next recv: "a\nb\nc"
    // gives "a\n" and "b\n" and leaves "c".
    for (std::size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
        lines.push_back(buffer.substr(start, lf + 1 - start));
        start = lf + 1;
    }
    buffer.erase(0, start);
    return lines;
}

}  // namespace

CKillRelay::CKillRelay(const std::string& host, int port) : host_(host), serverPort_(port) {
    // If any step fails, port_ stays 0 and no thread is started.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the chosen port back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    // The pipe lets the destructor wake a poll that is waiting.
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Loop(); });
}

CKillRelay::~CKillRelay() {
    // done_ is set before the wake byte, so the woken loop sees it and exits instead of waiting
    // out its one-second poll.
    done_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // The sockets are closed only after the join, when the loop can no longer use them.
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

// seen_ restarts at zero, so occurrence counts matching lines from this Arm on.
void CKillRelay::Arm(const SKill& kill) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    kill_ = kill;
    seen_ = 0;
    fired_ = false;
}

void CKillRelay::Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void CKillRelay::HideCapability(const std::string& capability) {
    std::lock_guard<std::mutex> lock(mutex_);
    hidden_.push_back(capability);
}

// Called only from ClientLine and ServerLine, with mutex_ held. Clearing armed_ makes one Arm kill
// at most once; with no victim set, fired_ is still raised.
void CKillRelay::Kill() {
    // Said before it is done: the test wakes from the victim's end and
    // asks at once.
    fired_ = true;
    armed_ = false;
    const pid_t victim = victim_.load();
    if (victim > 0) ::kill(victim, SIGKILL);
}

// False: the pair ends here.
bool CKillRelay::ClientLine(SPair& pair, std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // seen_ counts matching lines over all pairs, and only the line that makes it equal occurrence
    // triggers; later matches count past it and never trigger again.
    if (armed_ && line.find(kill_.line) != std::string::npos && ++seen_ == kill_.occurrence) {
        switch (kill_.when) {
        case EWhen::BeforeLine:
            Kill();
            // The line is not forwarded, and returning false ends the pair.
            return false;
        case EWhen::AfterLine:
            // The line reaches the server before the kill.
            if (!KillRelaySendAll(pair.server, line)) return false;
            Kill();
            // Whatever the server answers has nobody to go to.
            ::shutdown(pair.server, SHUT_WR);
            pair.drainServer = true;
            return true;
        case EWhen::AfterAnswer:
            // The tag is the text up to the first space plus that space, so "a7 UID MOVE 3 x"
            // awaits "a7 "; the line itself is forwarded below.
            pair.awaitedTag = line.substr(0, line.find(' ')) + " ";
            break;
        }
    }
    return KillRelaySendAll(pair.server, line);
}

bool CKillRelay::ServerLine(SPair& pair, std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An AfterLine pair drops every server line.
    if (pair.drainServer) return true;
    // The tagged answer is neither forwarded nor kept, and the pair ends.
    if (!pair.awaitedTag.empty() && line.compare(0, pair.awaitedTag.size(), pair.awaitedTag) == 0) {
        // The server has done it; the client never hears so.
        Kill();
        return false;
    }
    // Only lines starting with '*' or 'a' that contain CAPABILITY are edited. Each hidden name is
    // removed together with its leading space wherever it stands as a whole word, ending at a
    // space, ']', '\r' or the end of the line. Hiding "MOVE" removes " MOVE" but skips " MOVEX".
    // After an erase, the search resumes at the same place.
    if (line.find("CAPABILITY") != std::string::npos && !line.empty() && (line[0] == '*' || line[0] == 'a'))
        for (const std::string& hidden : hidden_)
            for (std::size_t at = line.find(" " + hidden); at != std::string::npos;
                 at = line.find(" " + hidden, at)) {
                const std::size_t end = at + 1 + hidden.size();
                if (end < line.size() && line[end] != ' ' && line[end] != ']' && line[end] != '\r') {
                    at = end;
                    continue;
                }
                line.erase(at, 1 + hidden.size());
            }
    return KillRelaySendAll(pair.client, line);
}

// The list of pairs belongs to this thread alone; a list keeps each SPair in place while others
// are erased.
void CKillRelay::Loop() {
    std::list<SPair> pairs;
    while (!done_) {
        // The listener is slot 0 and the pipe slot 1, then two slots per pair in list order. A
        // client already gone gets fd -1, which poll ignores.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (const SPair& p : pairs) {
            fds.push_back({p.clientGone ? -1 : p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        // The one-second timeout lets done_ be checked again. EINTR goes round again; any other
        // poll error ends the loop.
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
        // A pair accepted now is listened to from the next turn on.
        std::list<SPair> accepted;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // The connect to the server blocks this thread; if it fails, the client is closed
                // at once.
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_port = htons(static_cast<uint16_t>(serverPort_));
                ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
                if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                    SPair p;
                    p.client = client;
                    p.server = server;
                    accepted.push_back(std::move(p));
                } else {
                    ::close(client);
                    if (server >= 0) ::close(server);
                }
            }
        }
        // Pair slots start after the listener and pipe, matching the loop's walk over pairs in the
        // same order.
        std::size_t k = 2;
        for (SPair& p : pairs) {
            const short fromClient = fds[k++].revents;
            const short fromServer = fds[k++].revents;
            char buffer[65536];
            if (fromClient & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.client, buffer, sizeof buffer, 0);
                // The client's end was read. An AfterLine pair is kept so the server's remaining
                // answer can still be read and dropped.
                if (n <= 0) {
                    // The client is gone (killed, or done): the server hears
                    // the end as it would from a dead client.
                    p.clientGone = true;
                    if (!p.drainServer) p.dead = true;
                } else {
                    p.fromClient.append(buffer, static_cast<std::size_t>(n));
                    // Once the pair is dead or draining, further client lines are dropped.
                    for (std::string& line : KillRelayLines(p.fromClient))
                        if (!p.dead && !p.drainServer && !ClientLine(p, std::move(line))) p.dead = true;
                }
            }
            if (fromServer & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.server, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // The server closing ends the pair, a draining one included.
                    p.dead = true;
                } else {
                    p.fromServer.append(buffer, static_cast<std::size_t>(n));
                    for (std::string& line : KillRelayLines(p.fromServer))
                        if (!p.dead && !ServerLine(p, std::move(line))) p.dead = true;
                }
            }
        }
        // New pairs join only after this turn's slots have been read, so the indices into fds stay
        // aligned.
        pairs.splice(pairs.end(), accepted);
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (!it->dead) {
                ++it;
                continue;
            }
            ::close(it->client);
            ::close(it->server);
            it = pairs.erase(it);
        }
    }
    // Pairs still open when the loop ends are closed here.
    for (SPair& p : pairs) {
        ::close(p.client);
        ::close(p.server);
    }
}

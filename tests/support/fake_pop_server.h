#pragma once
// A scripted POP3 server on 127.0.0.1 for the faults a real server will not
// produce: a "-" greeting, silence, a dropped connection, a huge reply, a
// reply that never ends or that trickles in.
//
// It listens on port 0 (the system picks a free port, so tests run in
// parallel) and runs its script on its own thread, one script per
// connection it accepts, in order. Everything the client sends is recorded,
// so a test can assert the exact bytes of the conversation, "nothing else"
// included.
//
// The thread never outlives its deadline (10 s by default, counted from
// construction): every step waits in short polls against it, and the
// destructor wakes the thread at once and joins it, whatever the client did.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The CAPA reply of a server that offers no SASL mechanism: the client logs
// in with USER and PASS.
inline constexpr const char* kCapaWithoutSasl = "+OK\r\nUSER\r\nUIDL\r\n.\r\n";

// Line ends and other control bytes made visible (at most 200 bytes), for
// the error texts of the scripted servers.
std::string VisibleBytes(std::string_view bytes);

class CFakePopServer {
public:
    enum class EStep {
        Send, Expect, Wait, Close, SendBig, Silent, DropMidReply, ExpectClosed, SendEndless, Trickle
    };

    struct SStep {
        EStep kind;
        std::string bytes;
        std::uint64_t size = 0;
        int ms = 0;
    };
    using Script = std::vector<SStep>;

    // Sends the bytes as they are.
    static SStep Send(std::string bytes) { return {EStep::Send, std::move(bytes)}; }
    // Reads until as many bytes as `bytes` holds have come since the last
    // Expect and compares them exactly. A mismatch, or the client closing or
    // the deadline coming first, is recorded in Errors() and ends the
    // connection.
    static SStep Expect(std::string bytes) { return {EStep::Expect, std::move(bytes)}; }
    // Pauses (without reading) for `ms` milliseconds.
    static SStep Wait(int ms) { return {EStep::Wait, {}, 0, ms}; }
    // Closes the connection in order (after reading what is waiting) and
    // ends this connection's script.
    static SStep Close() { return {EStep::Close, {}}; }
    // Sends the lines of a multi-line body of about `size` bytes ("X-Filler:
    // ..." header lines, CR LF), then the final ".\r\n", from one small
    // buffer sent over and over.
    static SStep SendBig(std::uint64_t size) { return {EStep::SendBig, {}, size}; }
    // Answers nothing: reads and records until the client closes.
    static SStep Silent() { return {EStep::Silent, {}}; }
    // Sends `partial` and then drops the connection at once (a reset).
    static SStep DropMidReply(std::string partial) {
        return {EStep::DropMidReply, std::move(partial)};
    }
    // Reads until the client closes; an error when the deadline comes first.
    static SStep ExpectClosed() { return {EStep::ExpectClosed, {}}; }
    // Sends "X-Filler: ..." header lines for ever, never the final ".": the
    // connection's script ends when the client closes (or at the deadline).
    static SStep SendEndless() { return {EStep::SendEndless, {}}; }
    // Sends the bytes one at a time, `ms` milliseconds apart; the
    // connection's script ends early when the client closes.
    static SStep Trickle(std::string bytes, int ms) {
        return {EStep::Trickle, std::move(bytes), 0, ms};
    }

    // One script for one connection.
    explicit CFakePopServer(Script script,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // One script per connection, in the order the connections come.
    explicit CFakePopServer(std::vector<Script> sessions,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10));
    ~CFakePopServer();
    CFakePopServer(const CFakePopServer&) = delete;
    CFakePopServer& operator=(const CFakePopServer&) = delete;

    // The port it listens on (127.0.0.1); 0 when it could not listen (see
    // Errors()).
    int Port() const { return port_; }
    // "127.0.0.1:port", as a Host cell would carry it.
    std::string HostCell() const;

    // Waits until every script has run to its end (or the deadline passed).
    // After the client has closed its socket this returns promptly, and the
    // record below is complete.
    void Finish();

    // Every byte the client sent, over all connections.
    std::string Received() const;
    // The bytes recorded since the previous call. Complete only up to what
    // the script has read: after an Expect has matched, or after Finish().
    std::string TakeReceived();
    // Mismatched expectations, missed deadlines, socket errors.
    std::vector<std::string> Errors() const;
    // How many connections were accepted.
    int Sessions() const { return accepted_.load(); }

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    void RunSession(int fd, const Script& script);
    // Polls `fd` for `events` until ready, the deadline, or the wake-up
    // from the destructor. Returns false on the latter two. `limit` bounds
    // the wait further.
    bool WaitFor(int fd, short events, Clock::time_point limit);
    // `quiet`: a client that closed is no error (the steps that send until
    // it gives up).
    bool SendAll(int fd, const char* data, std::size_t size, bool quiet = false);
    // Reads what is there (waiting until `limit` for the first byte).
    // Returns bytes read, 0 on the client's close, -1 on deadline or error.
    long ReadSome(int fd, Clock::time_point limit, std::string& session);
    // Pauses until `limit`, the deadline or the wake-up.
    void Sleep(Clock::time_point limit);
    void Record(const char* data, std::size_t size);
    void Error(const std::string& text);

    std::vector<Script> sessions_;
    Clock::time_point deadline_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> accepted_{0};

    mutable std::mutex mutex_;
    std::string received_;
    std::size_t taken_ = 0;
    std::vector<std::string> errors_;
};

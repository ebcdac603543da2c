/*
 * Plays scripted server conversations for tests with no network. Each connection takes the next
 * script in order, and its steps send bytes, check what the client wrote, wait, close or reset.
 * CScriptedTransport forwards Connect, Read, Write and Close to the shared CScriptedServer by
 * connection index, and every write, read and close runs Play, which advances the script as far as
 * it can go without more from the client. Time is simulated: now_ moves only when a read has to
 * wait, jumping to the end of the wait or to the read's deadline, so Wait steps cost no real time.
 * Finish, run after the client is done, reports unopened sessions and unfinished scripts through
 * Error.
 */
#include "support/scripted_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include "support/layers.h"

namespace {

using EStep = CFakePopServer::EStep;


// SendBig makes its body in pieces of about this size, as they are read.
constexpr std::size_t kBigPiece = 1 << 20;

}  // namespace

// One connection's place in its script. `end` tells a clean close from a reset, and waitUntil is
// shared by the Wait and Trickle steps.
struct CScriptedServer::SConnection {
    enum class EEnd { Open, Closed, Reset };
    Script script;
    std::size_t step = 0;
    std::string got;          // what the client wrote on this connection
    std::size_t used = 0;     // how much of it the Expect steps matched
    std::string toClient;     // sent, not yet read
    EEnd end = EEnd::Open;
    bool clientClosed = false;
    std::optional<Clock::time_point> waitUntil;
    // SendBig lines still to be queued; set when the step starts and counted down as pieces are
    // added.
    std::uint64_t bigLines = 0;
    bool bigStarted = false;
    std::size_t trickled = 0;   // bytes of the Trickle step sent
    // Pairs of what the client wrote and the server reply that followed, returned by Turns.
    std::vector<STurn> turns;
    std::size_t turnMark = 0;   // how much of `got` the turns hold
};

// Made only inside a shared_ptr, because NewTransport calls shared_from_this, which requires one.
std::shared_ptr<CScriptedServer> CScriptedServer::Make(std::vector<Script> sessions) {
    return std::shared_ptr<CScriptedServer>(new CScriptedServer(std::move(sessions)));
}

std::shared_ptr<CScriptedServer> CScriptedServer::Make(Script script) {
    return Make(std::vector<Script>{std::move(script)});
}

// start_ and now_ begin equal, so Elapsed starts at zero.
CScriptedServer::CScriptedServer(std::vector<Script> sessions)
    : scripts_(std::move(sessions)), start_(Clock::now()), now_(start_) {}

std::unique_ptr<CTransport> CScriptedServer::NewTransport() {
    return std::make_unique<CScriptedTransport>(shared_from_this());
}

std::chrono::milliseconds CScriptedServer::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
}

// What clients wrote since the previous call, over all connections; taken_ marks how far earlier
// calls went.
std::string CScriptedServer::TakeReceived() {
    std::string fresh = received_.substr(taken_);
    taken_ = received_.size();
    return fresh;
}

// A non-empty refuseConnect refuses every connect with that text. Once every script has been used,
// connects are refused like a closed port. Play runs at once, so a greeting Send is queued before
// the first read.
bool CScriptedServer::Open(std::string& error) {
    if (!refuseConnect.empty()) {
        error = refuseConnect;
        return false;
    }
    if (static_cast<std::size_t>(sessions_started_) >= scripts_.size()) {
        error = "Connection refused";
        return false;
    }
    auto c = std::make_unique<SConnection>();
    c->script = scripts_[static_cast<std::size_t>(sessions_started_)];
    ++sessions_started_;
    connections_.push_back(c.get());
    owned_.push_back(std::move(c));
    Play(*connections_.back());
    return true;
}

// Advances until a step needs the client or time, or until the server ends. Each return leaves the
// state so that the next call resumes at the same step.
void CScriptedServer::Play(SConnection& c) {
    while (c.end == SConnection::EEnd::Open && c.step < c.script.size()) {
        const CFakePopServer::SStep& s = c.script[c.step];
        switch (s.kind) {
        // For example, the greeting Send opens turn 1 with empty client text; after the client
        // writes "USER a\r\n", the next Send opens a turn holding those 8 bytes and moves turnMark
        // to 8.
        case EStep::Send:
            // What the client wrote since the last reply began begins a turn.
            if (c.turns.empty() || c.got.size() > c.turnMark) {
                c.turns.push_back({c.got.substr(c.turnMark), std::string()});
                c.turnMark = c.got.size();
            }
            c.turns.back().server += s.bytes;
            c.toClient += s.bytes;
            ++c.step;
            break;
        case EStep::Expect: {
            // Too few bytes so far: wait for more, unless the client has closed, which fails the
            // script.
            if (c.got.size() - c.used < s.bytes.size()) {
                if (!c.clientClosed) return;
                Error("client closed while expecting \"" + VisibleBytes(s.bytes) + "\"; got \"" +
                      VisibleBytes(c.got.substr(c.used)) + "\"");
                c.end = SConnection::EEnd::Closed;
                return;
            }
            if (c.got.compare(c.used, s.bytes.size(), s.bytes) != 0) {
                Error("expected \"" + VisibleBytes(s.bytes) + "\"; got \"" +
                      VisibleBytes(c.got.substr(c.used, s.bytes.size())) + "\"");
                c.end = SConnection::EEnd::Closed;
                return;
            }
            c.used += s.bytes.size();
            ++c.step;
            break;
        }
        case EStep::Wait:
            // The deadline is fixed on the first visit, so repeated calls do not push it back.
            if (!c.waitUntil) c.waitUntil = now_ + std::chrono::milliseconds(s.ms);
            // Nobody waits for a client that has gone.
            if (now_ < *c.waitUntil && !c.clientClosed) return;
            c.waitUntil.reset();
            ++c.step;
            break;
        case EStep::Close:
            c.end = SConnection::EEnd::Closed;
            c.step = c.script.size();
            return;
        case EStep::SendBig: {
            // Whole lines only, so the final "." starts a line of its own.
            const std::string line = "X-Filler: " + std::string(88, 'q') + "\r\n";
            if (!c.bigStarted) {
                c.bigStarted = true;
                // A line is 10 + 88 + 2 = 100 bytes, rounded up: a size of 250 gives 3 lines (300
                // bytes) plus the final ".\r\n".
                c.bigLines = (s.size + line.size() - 1) / line.size();
            }
            // Queues only about kBigPiece ahead of the reader, so the body is never built whole;
            // the step returns until reads drain the queue.
            while (c.bigLines > 0 && c.toClient.size() < kBigPiece) {
                c.toClient += line;
                --c.bigLines;
            }
            if (c.bigLines > 0) return;
            c.toClient += ".\r\n";
            c.bigStarted = false;
            ++c.step;
            break;
        }
        // Stays quiet until the client closes, then ends the script without an error.
        case EStep::Silent:
            if (!c.clientClosed) return;
            c.step = c.script.size();
            return;
        case EStep::DropMidReply:
            // The queued bytes are still delivered by ReadFor before it reports the reset.
            c.toClient += s.bytes;
            c.end = SConnection::EEnd::Reset;
            c.step = c.script.size();
            return;
        case EStep::ExpectClosed:
            if (!c.clientClosed) return;
            ++c.step;
            break;
        // Refills about kBigPiece of lines whenever they are read, until the client closes.
        case EStep::SendEndless: {
            if (c.clientClosed) {
                c.step = c.script.size();
                return;
            }
            const std::string line = "X-Filler: " + std::string(88, 'q') + "\r\n";
            while (c.toClient.size() < kBigPiece) c.toClient += line;
            return;
        }
        case EStep::Trickle:
            if (c.clientClosed) {
                c.step = c.script.size();
                return;
            }
            // One byte, then a pause of s.ms of simulated time before the next.
            if (c.trickled < s.bytes.size()) {
                if (c.waitUntil && now_ < *c.waitUntil) return;
                // One byte, then the pause before the next.
                c.toClient += s.bytes[c.trickled++];
                c.waitUntil = now_ + std::chrono::milliseconds(s.ms);
                return;
            }
            c.waitUntil.reset();
            c.trickled = 0;
            ++c.step;
            break;
        }
    }
}

// Queued bytes come first, even after the server has ended, and a non-zero readPiece caps each
// read. When nothing is queued, a wait that ends by the deadline moves the clock there and plays
// on; otherwise the clock jumps to the deadline and the read times out. For example, at time 0
// with a 500 ms Wait, a deadline of 1000 moves the clock to 500 and continues, while a deadline of
// 300 times out at 300.
EIo CScriptedServer::ReadFor(std::size_t id, std::string& into, Clock::time_point deadline,
                             std::string& error, int& err) {
    SConnection& c = *connections_[id];
    for (;;) {
        Play(c);
        if (!c.toClient.empty()) {
            std::size_t n = c.toClient.size();
            if (readPiece) n = std::min(n, readPiece);
            into.append(c.toClient, 0, n);
            c.toClient.erase(0, n);
            return EIo::Ok;
        }
        if (c.end == SConnection::EEnd::Closed) {
            error = "Connection closed by the server";
            err = 0;
            return EIo::Closed;
        }
        if (c.end == SConnection::EEnd::Reset) {
            error = "Connection reset by peer";
            err = ECONNRESET;
            return EIo::Failed;
        }
        // The script waits: for time to pass, or for the client.
        if (c.waitUntil && *c.waitUntil <= deadline) {
            // max keeps the clock from ever going back.
            now_ = std::max(now_, *c.waitUntil);
            continue;
        }
        now_ = std::max(now_, deadline);
        return EIo::Timeout;
    }
}

void CScriptedServer::WriteFrom(std::size_t id, std::string_view bytes) {
    SConnection& c = *connections_[id];
    // Bytes sent after the server's end are lost, as on a socket.
    if (c.end != SConnection::EEnd::Open) return;
    // received_ collects the writes of every connection, for TakeReceived.
    received_.append(bytes);
    c.got.append(bytes);
    Play(c);
}

std::vector<CScriptedServer::STurn> CScriptedServer::Turns(std::size_t connection) const {
    // An unknown index gives no turns.
    if (connection >= connections_.size()) return {};
    return connections_[connection]->turns;
}

// True only for a reset, so writes after a clean close still succeed and are dropped by WriteFrom.
bool CScriptedServer::ServerEnded(std::size_t id) const {
    return connections_[id]->end == SConnection::EEnd::Reset;
}

void CScriptedServer::ClosedBy(std::size_t id) {
    SConnection& c = *connections_[id];
    // Only the first close counts; Play then lets Silent, ExpectClosed, Wait and the endless steps
    // finish.
    if (c.clientClosed) return;
    c.clientClosed = true;
    Play(c);
}

void CScriptedServer::Finish() {
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
        if (i >= connections_.size()) {
            Error("connection " + std::to_string(i + 1) + " was never made");
            continue;
        }
        SConnection& c = *connections_[i];
        // One more Play, so that steps which can complete now do so before the check; connections
        // are numbered from 1 in messages.
        Play(c);
        if (c.end == SConnection::EEnd::Open && c.step < c.script.size())
            Error("connection " + std::to_string(i + 1) + " stopped at step " +
                  std::to_string(c.step + 1) + " of " + std::to_string(c.script.size()));
    }
}

bool CScriptedTransport::Connect(const std::string& h, int p) {
    // Any earlier connection of this transport is closed first.
    Close();
    host = h;
    port = p;
    std::string error;
    if (!server_->Open(error)) {
        lastError_ = error;
        // Only the refusal text made when the scripts are used up gets ECONNREFUSED.
        lastErrno_ = error == "Connection refused" ? ECONNREFUSED : 0;
        return false;
    }
    // The index of the connection Open has just added, the last one made.
    id_ = static_cast<std::size_t>(server_->Sessions() - 1);
    open_ = true;
    return true;
}

EIo CScriptedTransport::Read(std::string& into, Clock::time_point deadline) {
    if (!open_) {
        lastError_ = "Not connected";
        return EIo::Closed;
    }
    const EIo io = server_->ReadFor(id_, into, deadline, lastError_, lastErrno_);
    // Closing here tells the server the client has gone.
    if (io == EIo::Closed || io == EIo::Failed) Close();
    return io;
}

// The deadline is not used: every byte is always taken at once, unless the server reset the
// connection.
EIo CScriptedTransport::Write(std::string_view bytes, std::size_t& written, Clock::time_point) {
    written = 0;
    if (!open_) {
        lastError_ = "Not connected";
        return EIo::Closed;
    }
    if (server_->ServerEnded(id_)) {
        lastError_ = "Connection reset by peer";
        lastErrno_ = ECONNRESET;
        Close();
        return EIo::Failed;
    }
    server_->WriteFrom(id_, bytes);
    written = bytes.size();
    return EIo::Ok;
}

void CScriptedTransport::Close() {
    // Only the first close reaches the server.
    if (!open_) return;
    open_ = false;
    server_->ClosedBy(id_);
}

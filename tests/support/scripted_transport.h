#pragma once
// A POP3 server's script played in process, synchronously, as a transport:
// the conversation tables of the session and of the whole core run with no
// thread, no socket and no sleep.
//
// The scripts are those of the loopback fake server (CFakePopServer::Script,
// one per connection, in order), and mean the same:
//   Send      the bytes become readable by the client;
//   Expect    the client's writes since the last Expect must match exactly
//             (a mismatch is recorded in Errors() and ends the connection);
//   Wait(ms)  nothing comes for ms milliseconds of the transport's clock;
//   Close     the server closes in order (what it sent is still read first);
//   SendBig   a multi-line body of about that size, made as it is read;
//   Silent    nothing more is sent; the client's writes are still recorded;
//   DropMidReply  the bytes, then a reset (the client reads a failure);
//   ExpectClosed  nothing more is sent until the client closes;
//   SendEndless   filler header lines for ever, made as they are read;
//   Trickle   the bytes one at a time, ms apart on the server's clock.
// Time runs on a clock of the server's own (Now()): a client that waits for
// bytes the script will not send moves the clock to its deadline at once,
// so a 60-second silence costs no time at all.
//
// The record is complete at any time: Received() holds every byte the
// client wrote (over all connections), Errors() every mismatch; Finish()
// adds an error for each connection whose script was not played to its end.
// Turns() tells the round trips apart: what the client had written when
// the server began each reply it sent after the client wrote.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/transport.h"
#include "support/fake_pop_server.h"
#include "support/layers.h"

class CScriptedServer : public std::enable_shared_from_this<CScriptedServer> {
public:
    using Script = CFakePopServer::Script;
    using Clock = CTransport::Clock;

    static std::shared_ptr<CScriptedServer> Make(std::vector<Script> sessions);
    static std::shared_ptr<CScriptedServer> Make(Script script);

    // The Host cell of an account served by this server (a name that is
    // never looked up: the transport plays the script whatever it is given).
    static std::string HostCell() { return "pop.example.test"; }

    // A transport for the next connection (the core's transport factory
    // returns these).
    std::unique_ptr<CTransport> NewTransport();

    // Connect() fails with this text (a refusal) while it is not empty.
    std::string refuseConnect;
    // At most this many bytes per Read (0: as much as is ready).
    std::size_t readPiece = 0;

    std::string Received() const { return received_; }
    // The bytes recorded since the previous call.
    std::string TakeReceived();
    std::vector<std::string> Errors() const { return errors_; }
    int Sessions() const { return sessions_started_; }
    // One turn of a connection: the bytes the client wrote since the turn
    // before, and what the server sent (Send steps) before the client wrote
    // again. The greeting's turn is the first, with nothing from the client.
    // A client that waits for each reply writes one command per turn; one
    // that pipelines writes several in one.
    struct STurn {
        std::string client;
        std::string server;
    };
    // The turns of connection `connection` (0 the first), so far.
    std::vector<STurn> Turns(std::size_t connection = 0) const;
    // Records an error for each connection whose script did not run to its
    // end; call once the client is done.
    void Finish();
    Clock::time_point Now() const { return now_; }
    // Time passed on the server's clock since it was made.
    std::chrono::milliseconds Elapsed() const;

    // --- for the transport ---
    struct SConnection;
    bool Open(std::string& error);
    // Plays the script until bytes are ready for the client, the connection
    // ends, or it waits for the client; moves the clock to `deadline` when
    // nothing came by then.
    EIo ReadFor(std::size_t id, std::string& into, Clock::time_point deadline, std::string& error,
                int& err);
    void WriteFrom(std::size_t id, std::string_view bytes);
    void ClosedBy(std::size_t id);
    bool ServerEnded(std::size_t id) const;

private:
    explicit CScriptedServer(std::vector<Script> sessions);
    // Runs the steps of connection `c` that need nothing from the client.
    void Play(SConnection& c);
    void Error(const std::string& text) { errors_.push_back(text); }

    std::vector<Script> scripts_;
    std::vector<SConnection*> connections_;
    std::vector<std::unique_ptr<SConnection>> owned_;
    int sessions_started_ = 0;
    std::string received_;
    std::size_t taken_ = 0;
    std::vector<std::string> errors_;
    Clock::time_point start_;
    Clock::time_point now_;
};

class CScriptedTransport : public CTransport {
public:
    explicit CScriptedTransport(std::shared_ptr<CScriptedServer> server) : server_(std::move(server)) {}
    ~CScriptedTransport() override { Close(); }

    bool Connect(const std::string& host, int port) override;
    EIo Read(std::string& into, Clock::time_point deadline) override;
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    const std::string& LastError() const override { return lastError_; }
    int LastErrno() const override { return lastErrno_; }
    Clock::time_point Now() const override { return server_->Now(); }

    std::string host;
    int port = 0;

private:
    std::shared_ptr<CScriptedServer> server_;
    std::size_t id_ = 0;
    bool open_ = false;
    std::string lastError_;
    int lastErrno_ = 0;
};

#pragma once
// A byte stream held in memory, for running a client transport against a
// peer in the same thread: no sockets, no threads, no waiting.
//
// The client's end is a CTransport. When it has nothing to read it calls
// the pipe's `drivePeer` once (the test's server peer takes what the client
// wrote and answers); if there is still nothing, Read returns Timeout at
// once, whatever the deadline: in these tests a Timeout means the
// conversation is stuck. Reads and writes can be cut into small pieces, to
// exercise the code that joins them again.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/transport.h"
#include "support/layers.h"

struct SMemoryPipe {
    std::string toServer;  // written by the client, not yet taken by the peer
    std::string toClient;  // written by the peer, not yet read by the client
    bool peerClosed = false;    // the peer closed its end: after toClient, Read gives Closed
    bool clientClosed = false;  // the client's transport was closed
    // Called by the client's Read when toClient is empty.
    std::function<void()> drivePeer;
    // At most this many bytes per client Read / Write call (0: no limit). A
    // Write that is cut returns Timeout with `written` telling how far it got.
    std::size_t readPiece = 0;
    std::size_t writePiece = 0;
    // Connect() fails with this text when it is not empty.
    std::string refuseConnect;
    // What the client connected to.
    std::string host;
    int port = 0;
};

class CMemoryPipeTransport : public CTransport {
public:
    // Open from the start, as a socket after connecting; Connect() reopens.
    explicit CMemoryPipeTransport(std::shared_ptr<SMemoryPipe> pipe) : pipe_(std::move(pipe)) {}

    bool Connect(const std::string& host, int port) override;
    EIo Read(std::string& into, Clock::time_point deadline) override;
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    const std::string& LastError() const override { return lastError_; }

private:
    std::shared_ptr<SMemoryPipe> pipe_;
    bool open_ = true;
    std::string lastError_;
};

/*
 * Implements the client end of an in-memory pipe over a shared SMemoryPipe. Write appends to
 * toServer and Read takes from toClient, calling drivePeer once when toClient is empty so the
 * test's peer can answer in the same thread.
 */
#include "support/memory_pipe_transport.h"

#include <algorithm>
#include "support/layers.h"

// Host and port are recorded even when the connect is refused.
bool CMemoryPipeTransport::Connect(const std::string& host, int port) {
    pipe_->host = host;
    pipe_->port = port;
    if (!pipe_->refuseConnect.empty()) {
        open_ = false;
        lastError_ = pipe_->refuseConnect;
        return false;
    }
    open_ = true;
    pipe_->clientClosed = false;
    return true;
}

EIo CMemoryPipeTransport::Read(std::string& into, Clock::time_point) {
    if (!open_) {
        lastError_ = "Not connected";
        return EIo::Closed;
    }
    // drivePeer runs at most once per Read.
    if (pipe_->toClient.empty() && pipe_->drivePeer) pipe_->drivePeer();
    if (pipe_->toClient.empty()) {
        if (pipe_->peerClosed) {
            open_ = false;
            lastError_ = "Connection closed by the server";
            return EIo::Closed;
        }
        // Returns at once; the deadline is never waited on.
        return EIo::Timeout;
    }
    std::size_t n = pipe_->toClient.size();
    // With 10 bytes waiting and readPiece 4, this Read takes 4 and leaves 6 for the next one.
    if (pipe_->readPiece) n = std::min(n, pipe_->readPiece);
    into.append(pipe_->toClient, 0, n);
    pipe_->toClient.erase(0, n);
    return EIo::Ok;
}

EIo CMemoryPipeTransport::Write(std::string_view bytes, std::size_t& written, Clock::time_point) {
    written = 0;
    if (!open_) {
        lastError_ = "Not connected";
        return EIo::Closed;
    }
    // Writing after the peer closed fails and closes this end too.
    if (pipe_->peerClosed) {
        open_ = false;
        lastError_ = "Broken pipe";
        return EIo::Failed;
    }
    std::size_t n = bytes.size();
    if (pipe_->writePiece) n = std::min(n, pipe_->writePiece);
    pipe_->toServer.append(bytes.substr(0, n));
    written = n;
    return n == bytes.size() ? EIo::Ok : EIo::Timeout;
}

void CMemoryPipeTransport::Close() {
    // clientClosed is set only when an open transport is closed.
    if (open_) pipe_->clientClosed = true;
    open_ = false;
}

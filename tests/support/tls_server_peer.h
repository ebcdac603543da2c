#pragma once
// The server's side of a TLS connection over an SMemoryPipe, run by OpenSSL
// in the test's own thread. Install() makes the client's reads drive it, so
// a client transport over the pipe can complete a handshake and talk with
// it without sockets or threads.

#include <memory>
#include <string>
#include <vector>

#include "support/memory_pipe_transport.h"
#include "support/test_certificate.h"
#include "support/layers.h"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

struct STlsPeerOptions {
    // The certificate and what else the server sends after it.
    const CTestCertificate* certificate = nullptr;
    std::vector<const CTestCertificate*> chain;
    // TLS1_1_VERSION ... TLS1_3_VERSION; 0 for OpenSSL's defaults.
    int minVersion = 0;
    int maxVersion = 0;
};

class CTlsServerPeer {
public:
    CTlsServerPeer(std::shared_ptr<SMemoryPipe> pipe, const STlsPeerOptions& options);
    ~CTlsServerPeer();
    CTlsServerPeer(const CTlsServerPeer&) = delete;
    CTlsServerPeer& operator=(const CTlsServerPeer&) = delete;

    // Sets the pipe's drivePeer to Step().
    void Install();
    // Bytes to send once the handshake is done (queued until then).
    void Send(const std::string& bytes);
    // Sends TLS's close notice after what was queued, then closes the pipe.
    void CloseAfterSending() { closeAfterSending_ = true; }
    // Takes what the client wrote, advances the handshake or reads, and
    // writes what is due into the pipe.
    void Step();

    bool Ready() const { return ready_; }  // the handshake completed
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    const std::string& Received() const { return received_; }
    // The SNI name the client sent, "" for none.
    const std::string& ServerName() const { return serverName_; }

private:
    void Drain();

    std::shared_ptr<SMemoryPipe> pipe_;
    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bio_st* in_ = nullptr;
    bio_st* out_ = nullptr;
    std::string toSend_;
    std::string received_;
    std::string error_;
    std::string serverName_;
    bool ready_ = false;
    bool failed_ = false;
    bool closeAfterSending_ = false;
};

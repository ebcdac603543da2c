/*
 * Runs the server's side of TLS through two memory BIOs: in_ holds what the client wrote and out_
 * what goes back to it. The constructor sets up the context with the certificate, chain and
 * version limits. Step, called through the pipe's drivePeer once Install has run, feeds toServer
 * into in_, advances the handshake or reads, writes queued bytes, and Drain moves out_ into
 * toClient. A failure is kept in failed_ and error_, and from then on Step does nothing.
 */
#include "support/tls_server_peer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include "support/layers.h"

CTlsServerPeer::CTlsServerPeer(std::shared_ptr<SMemoryPipe> pipe, const STlsPeerOptions& options)
    : pipe_(std::move(pipe)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) {
        failed_ = true;
        error_ = "SSL_CTX_new failed";
        return;
    }
    // A minimum of 0 keeps OpenSSL's defaults, so the security level is lowered only for an
    // explicit minimum below TLS 1.2.
    if (options.minVersion && options.minVersion < TLS1_2_VERSION) {
        // TLS 1.0 and 1.1 sign with SHA-1, which only level 0 allows.
        SSL_CTX_set_security_level(ctx_, 0);
        SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    }
    if (options.minVersion) SSL_CTX_set_min_proto_version(ctx_, options.minVersion);
    if (options.maxVersion) SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
    if (!options.certificate || SSL_CTX_use_certificate(ctx_, options.certificate->Certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, options.certificate->Key()) != 1) {
        failed_ = true;
        error_ = "the server's certificate could not be used";
        return;
    }
    for (const CTestCertificate* c : options.chain) SSL_CTX_add1_chain_cert(ctx_, c->Certificate());
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // With eof return -1, an empty BIO reads as "retry" rather than end of file, so OpenSSL
    // reports WANT_READ while the client's next bytes are still to come.
    BIO_set_mem_eof_return(in_, -1);
    BIO_set_mem_eof_return(out_, -1);
    // ssl_ takes both BIOs, and SSL_free in the destructor frees them with it.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
}

CTlsServerPeer::~CTlsServerPeer() {
    // drivePeer's lambda captures this, so it is cleared to stop the pipe from calling Step on a
    // destroyed peer.
    if (pipe_ && pipe_->drivePeer) pipe_->drivePeer = nullptr;
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
}

void CTlsServerPeer::Install() {
    pipe_->drivePeer = [this] { Step(); };
}

void CTlsServerPeer::Send(const std::string& bytes) { toSend_ += bytes; }

void CTlsServerPeer::Drain() {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out_, &data);
    if (size > 0) {
        pipe_->toClient.append(data, static_cast<std::size_t>(size));
        (void)BIO_reset(out_);
    }
}

void CTlsServerPeer::Step() {
    if (!ssl_ || failed_) return;
    if (!pipe_->toServer.empty()) {
        BIO_write(in_, pipe_->toServer.data(), static_cast<int>(pipe_->toServer.size()));
        pipe_->toServer.clear();
    }
    if (!ready_) {
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl_);
        if (r == 1) {
            ready_ = true;
            const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
            serverName_ = name ? name : "";
        } else if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
            failed_ = true;
            const unsigned long e = ERR_peek_last_error();
            const char* reason = e ? ERR_reason_error_string(e) : nullptr;
            error_ = reason ? reason : "handshake failed";
            Drain();
            pipe_->peerClosed = true;
            return;
        }
    }
    if (ready_) {
        char buf[16 * 1024];
        for (;;) {
            // Reads until no decrypted data is left.
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) break;
            received_.append(buf, static_cast<std::size_t>(n));
        }
        if (!toSend_.empty()) {
            // The queue is cleared only when the write succeeds; otherwise it is tried again on
            // the next Step.
            if (SSL_write(ssl_, toSend_.data(), static_cast<int>(toSend_.size())) > 0) toSend_.clear();
        }
        // The close notice goes only once everything queued has been written.
        if (closeAfterSending_ && toSend_.empty()) {
            SSL_shutdown(ssl_);
            Drain();
            pipe_->peerClosed = true;
            return;
        }
    }
    Drain();
}

#pragma once
// TLS on top of another transport: POP3 over TLS from the first byte (port
// 995), or after the STLS command on a plain connection.
//
// OpenSSL runs over two memory buffers, never over the socket itself: the
// inner transport does every wait, so the session's short, stoppable waits
// work the same with and without TLS, and a scripted inner transport can
// stand in for the network in tests. Callers see plain bytes.
//
// The handshake completes within the first Read or Write (or an explicit
// Handshake()), which drive the inner transport with the deadline they are
// given; a Timeout leaves it half-way, and the next call goes on from there.
//
// What is accepted:
//   - TLS 1.2 or newer;
//   - a chain that leads to an authority in the system's trust store
//     (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR
//     override) or in STlsSettings::caFile, for the host name connected to
//     (an IP literal must be among the certificate's IP addresses; a name is
//     also sent as SNI);
//   - or, when STlsSettings::pinnedFingerprint is set, exactly the
//     certificate with that fingerprint, whatever its chain, dates and names
//     say. With a pin, any other certificate is refused as Changed, even one
//     the system would trust: the user chose that one certificate.
// A refused certificate ends the connection inside the handshake, before any
// byte of the caller's goes out: the call returns EIo::ConnectFailed,
// Problem() describes the certificate and why, and LastError() is
// Problem()->Summary() (the reason and the fingerprint).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/certificate_problem.h"
#include "net/transport.h"
#include "net/layer.h"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct x509_store_ctx_st;

namespace quillmere::net {

struct STlsSettings {
    // A fingerprint in CCertificateFingerprint's stored form ("sha256:" + 64
    // lower-case hex digits), or empty for none.
    std::string pinnedFingerprint;
    // A PEM file of authorities trusted besides the system's, or empty.
    std::string caFile;
};

class CTlsTransport : public CTransport {
public:
    // `inner` carries the encrypted bytes: an unconnected socket transport
    // for Connect(), or a connected one for StartOver().
    explicit CTlsTransport(std::unique_ptr<CTransport> inner, STlsSettings settings = {});
    ~CTlsTransport() override;
    CTlsTransport(const CTlsTransport&) = delete;
    CTlsTransport& operator=(const CTlsTransport&) = delete;

    // Implicit TLS: connects the inner transport to host:port, then the
    // handshake for `host` runs within the first Read or Write.
    bool Connect(const std::string& host, int port) override;
    // TLS over the inner transport as it stands, already connected (after
    // the server's "+OK" to STLS). The handshake for `host` runs within the
    // first Read or Write. False when TLS could not be set up (an unreadable
    // caFile, no host); LastError() says why.
    bool StartOver(const std::string& host);
    // Runs the handshake now, for callers that want its outcome before they
    // read or write: Ok when done (at once when it was), Timeout to call
    // again, ConnectFailed when refused.
    EIo Handshake(Clock::time_point deadline);

    // Read: returns Ok as soon as at least one plain byte was appended; the
    // bytes OpenSSL holds already decrypted are all taken first.
    EIo Read(std::string& into, Clock::time_point deadline) override;
    // Write: `written` counts the plain bytes taken. On Timeout, part of
    // their encrypted form may still wait here; it goes out first on the
    // next Read or Write (a Write of no bytes only sends it).
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override;
    // Sends TLS's close notice when it can without waiting, then closes the
    // inner transport.
    void Close() override;
    bool IsOpen() const override;
    const std::string& LastError() const override { return lastError_; }
    int LastErrno() const override { return lastErrno_; }
    bool HostNotFound() const override { return inner_ && inner_->HostNotFound(); }
    Clock::time_point Now() const override;

    // Set when the last handshake refused the server's certificate.
    const std::optional<SCertificateProblem>& Problem() const { return problem_; }
    // The server's certificate once the handshake verified it (or the pin
    // matched).
    const std::optional<SCertificateInfo>& PeerCertificate() const { return peer_; }
    // "TLSv1.3", "TLSv1.2" after the handshake, else "".
    std::string Protocol() const;
    // The handshake completed and the connection is open.
    bool Secured() const { return state_ == EState::Open; }

private:
    enum class EState { Idle, Handshaking, Open, Closed };

    bool Begin(const std::string& host);
    void FreeTls();
    // Moves what OpenSSL wrote to the inner transport.
    EIo Flush(Clock::time_point deadline);
    // Feeds one Read of the inner transport to OpenSSL.
    EIo Fill(Clock::time_point deadline);
    EIo EnsureOpen(Clock::time_point deadline);
    // Ends the connection after a failure of `what` on the inner transport
    // (taking its words) or of TLS; returns `result`.
    EIo FailFromInner(EIo result);
    EIo FailTls(EIo result, const std::string& text);
    void Shut();

    static int VerifyChain(x509_store_ctx_st* store, void* self);
    static int RecordVerifyError(int ok, x509_store_ctx_st* store);
    int DecideChain(x509_store_ctx_st* store);

    std::unique_ptr<CTransport> inner_;
    STlsSettings settings_;
    EState state_ = EState::Idle;
    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bio_st* in_ = nullptr;   // encrypted bytes from the server, for OpenSSL to read
    bio_st* out_ = nullptr;  // encrypted bytes from OpenSSL, for the server
    std::string pendingOut_;  // taken from out_, not yet through the inner transport
    std::vector<int> verifyErrors_;
    std::optional<SCertificateProblem> problem_;
    std::optional<SCertificateInfo> peer_;
    std::string lastError_;
    int lastErrno_ = 0;
};

}  // namespace quillmere::net

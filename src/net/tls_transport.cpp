/*
 * Runs TLS through OpenSSL over two memory BIOs while an inner CTransport does all the real I/O.
 * Begin() builds the context and session, and the object moves from Idle to Handshaking to Open,
 * or to Closed on any failure. Read, Write and Handshake step SSL_do_handshake, SSL_read or
 * SSL_write, then push what OpenSSL wrote out with Flush() and feed server bytes in with Fill().
 * Certificate checking goes through VerifyChain and DecideChain: RecordVerifyError collects every
 * chain fault, then a pin or ReasonFor() decides the outcome. Every failure path ends in Shut(),
 * which closes the inner transport and frees all TLS state.
 */
#include "net/tls_transport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/certificate_fingerprint.h"
#include "net/layer.h"

namespace quillmere::net {

namespace {

// Plain bytes are encrypted a record's worth at a time, so a large Write
// never holds more than one record of ciphertext beyond the inner
// transport's own buffers.
constexpr std::size_t kPlainPiece = 16 * 1024;
// Size of the stack buffer each SSL_read fills. 16 KiB is TLS's largest plaintext record, so one
// call can take a whole record.
constexpr std::size_t kReadPiece = 16 * 1024;

// Reports the newest error on OpenSSL's thread queue and then empties the queue, so a later fault
// is never described with a stale reason. Returns "" when nothing is queued, and the full error
// string when the code has no reason text.
std::string OpenSslReason() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0) return {};
    const char* reason = ERR_reason_error_string(e);
    if (reason) return reason;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The address part of an IP literal ("::1", "fe80::1%eth0" -> "fe80::1"),
// or "" when `host` is a name.
std::string IpLiteral(const std::string& host) {
    // Sixteen bytes hold either parsed form; the parsed bytes are not used. For a name without
    // '%', find() yields npos and substr() keeps the whole string.
    unsigned char addr[16];
    if (inet_pton(AF_INET, host.c_str(), addr) == 1) return host;
    const std::string bare = host.substr(0, host.find('%'));
    if (inet_pton(AF_INET6, bare.c_str(), addr) == 1) return bare;
    return {};
}

// The name is printed into a memory BIO and copied into a std::string before BIO_free, because
// `data` points into the BIO's own storage.
std::string NameText(const X509_NAME* name) {
    if (!name) return {};
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) return {};
    // RFC 2253 order and escaping, but UTF-8 left as it is for reading.
    X509_NAME_print_ex(b, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(b, &data);
    std::string out = size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    BIO_free(b);
    return out;
}

// Returns "" for a null or unparsable time. tm_year counts from 1900 and tm_mon from 0, so both
// are shifted before printing.
std::string TimeText(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Four bytes are printed as IPv4 and sixteen as IPv6. Any other length cannot be printed as an
// address and is described only by its size.
std::string IpText(const ASN1_OCTET_STRING* ip) {
    char buf[INET6_ADDRSTRLEN] = {};
    const int len = ASN1_STRING_length(ip);
    const unsigned char* data = ASN1_STRING_get0_data(ip);
    if (len == 4 && inet_ntop(AF_INET, data, buf, sizeof buf)) return buf;
    if (len == 16 && inet_ntop(AF_INET6, data, buf, sizeof buf)) return buf;
    return "(an address of " + std::to_string(len) + " bytes)";
}

// Keeps first-seen order and drops empty and duplicate names, so a common name that repeats a
// subjectAltName is listed once.
void AddName(std::vector<std::string>& names, std::string name) {
    if (name.empty()) return;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// subjectAltName DNS and IP entries come first, then each commonName. The fingerprint stays empty
// when the SHA-256 digest fails, and DecideChain refuses such a certificate.
SCertificateInfo Describe(X509* cert) {
    SCertificateInfo info;
    if (!cert) return info;
    info.subject = NameText(X509_get_subject_name(cert));
    info.issuer = NameText(X509_get_issuer_name(cert));
    info.notBefore = TimeText(X509_get0_notBefore(cert));
    info.notAfter = TimeText(X509_get0_notAfter(cert));
    // X509_get_ext_d2i returns a decoded copy owned here, which is why GENERAL_NAMES_free follows
    // the loop.
    auto* sans = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (sans) {
        for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
            if (g->type == GEN_DNS) {
                const ASN1_STRING* s = g->d.dNSName;
                AddName(info.hostNames,
                        std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                    static_cast<std::size_t>(ASN1_STRING_length(s))));
            } else if (g->type == GEN_IPADD) {
                AddName(info.hostNames, IpText(g->d.iPAddress));
            }
        }
        GENERAL_NAMES_free(sans);
    }
    const X509_NAME* subject = X509_get_subject_name(cert);
    // Each call finds the next commonName after index `at`, starting from -1, and gives -1 when
    // there are no more. A subject with several CNs therefore adds each one.
    for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0;) {
        unsigned char* utf8 = nullptr;
        const int len =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        if (len > 0) AddName(info.hostNames, std::string(reinterpret_cast<char*>(utf8), len));
        OPENSSL_free(utf8);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &size) == 1)
        info.fingerprint = CCertificateFingerprint::FromDigest(digest, size);
    return info;
}

bool Among(int error, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), error) != set.end();
}

// The reason a user should hear first when verification found several
// faults: whether anyone vouches for the certificate at all, then whether
// it is current, then whether it names this host.
ECertificateReason ReasonFor(const std::vector<int>& errors) {
    // The order of the checks is the priority. For example, errors {expired, hostname mismatch}
    // give Expired, and a self-signed leaf wins over an unknown issuer.
    const auto any = [&](std::initializer_list<int> set) {
        return std::any_of(errors.begin(), errors.end(), [&](int e) { return Among(e, set); });
    };
    if (any({X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT})) return ECertificateReason::SelfSigned;
    if (any({X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
             X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
             X509_V_ERR_CERT_UNTRUSTED}))
        return ECertificateReason::UnknownIssuer;
    if (any({X509_V_ERR_CERT_HAS_EXPIRED})) return ECertificateReason::Expired;
    if (any({X509_V_ERR_CERT_NOT_YET_VALID})) return ECertificateReason::NotYetValid;
    if (any({X509_V_ERR_HOSTNAME_MISMATCH, X509_V_ERR_IP_ADDRESS_MISMATCH}))
        return ECertificateReason::WrongHost;
    return ECertificateReason::Other;
}

}  // namespace

// Builds nothing yet; Connect() or StartOver() sets TLS up.
CTlsTransport::CTlsTransport(std::unique_ptr<CTransport> inner, STlsSettings settings)
    : inner_(std::move(inner)), settings_(std::move(settings)) {}

CTlsTransport::~CTlsTransport() { Close(); }

// Deadlines are measured on the inner transport's clock, so they agree with the waits it performs.
CTransport::Clock::time_point CTlsTransport::Now() const {
    return inner_ ? inner_->Now() : Clock::now();
}

// A connection still handshaking counts as open, since the next Read or Write carries on with it.
bool CTlsTransport::IsOpen() const {
    return (state_ == EState::Handshaking || state_ == EState::Open) && inner_ && inner_->IsOpen();
}

std::string CTlsTransport::Protocol() const {
    if (state_ != EState::Open || !ssl_) return {};
    return SSL_get_version(ssl_);
}

// After SSL_set_bio the session owns in_ and out_, so here they are only nulled. pendingOut_ is
// cleared because its bytes belong to the freed session. Neither state_ nor inner_ is changed.
void CTlsTransport::FreeTls() {
    if (ssl_) SSL_free(ssl_);  // frees both memory buffers with it
    if (ctx_) SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    in_ = nullptr;
    out_ = nullptr;
    pendingOut_.clear();
}

void CTlsTransport::Shut() {
    if (inner_) inner_->Close();
    FreeTls();
    state_ = EState::Closed;
}

void CTlsTransport::Close() {
    if (state_ == EState::Open && ssl_ && inner_ && inner_->IsOpen()) {
        // The close notice tells the server the session ended on purpose.
        // Best effort: a full socket buffer is not waited for.
        SSL_shutdown(ssl_);
        // With a deadline of now, the inner transport is not asked to wait for room.
        Flush(Now());
    }
    // Errors left by SSL_shutdown must not show up as the reason for the next connection's fault.
    ERR_clear_error();
    Shut();
}

bool CTlsTransport::Connect(const std::string& host, int port) {
    // Also closes the inner transport, so a reused object starts from nothing. Results of the last
    // handshake are dropped as well.
    Close();
    problem_.reset();
    peer_.reset();
    lastError_.clear();
    lastErrno_ = 0;
    if (!inner_) {
        lastError_ = "No connection to run TLS over";
        return false;
    }
    if (!inner_->Connect(host, port)) {
        lastError_ = inner_->LastError();
        lastErrno_ = inner_->LastErrno();
        return false;
    }
    // A failed TLS setup closes the freshly connected inner transport, so no plain connection is
    // left open behind it.
    if (!Begin(host)) {
        inner_->Close();
        return false;
    }
    return true;
}

// Unlike Connect(), this does not call Close(): the inner connection must stay up, and no close
// notice goes out for a session that never existed.
bool CTlsTransport::StartOver(const std::string& host) {
    FreeTls();
    problem_.reset();
    peer_.reset();
    lastError_.clear();
    lastErrno_ = 0;
    state_ = EState::Idle;
    if (!inner_ || !inner_->IsOpen()) {
        lastError_ = "Not connected";
        return false;
    }
    return Begin(host);
}

bool CTlsTransport::Begin(const std::string& host) {
    FreeTls();
    state_ = EState::Idle;
    // Appends OpenSSL's queued reason when there is one, frees whatever was built so far and
    // yields false. Every failure below therefore leaves state_ Idle and no TLS objects.
    const auto fail = [&](const std::string& text) {
        const std::string reason = OpenSslReason();
        lastError_ = reason.empty() ? text : text + ": " + reason;
        lastErrno_ = 0;
        FreeTls();
        return false;
    };
    if (host.empty()) return fail("No host name for the secure connection");
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return fail("TLS could not be set up");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // A server asking to renegotiate mid-session gets refused: nothing in
    // POP3 needs it, and it has a history of attacks.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1)
        return fail("The system's trusted certificates could not be read");
    if (!settings_.caFile.empty() &&
        SSL_CTX_load_verify_locations(ctx_, settings_.caFile.c_str(), nullptr) != 1)
        return fail("The trusted certificates in " + settings_.caFile + " could not be read");
    // With SSL_VERIFY_PEER, a 0 from the verify callback aborts the handshake.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // Replaces OpenSSL's own chain check with VerifyChain, passing this object as its argument.
    SSL_CTX_set_cert_verify_callback(ctx_, &CTlsTransport::VerifyChain, this);

    ssl_ = SSL_new(ctx_);
    if (!ssl_) return fail("TLS could not be set up");
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!in_ || !out_) {
        BIO_free(in_);
        BIO_free(out_);
        in_ = out_ = nullptr;
        return fail("TLS could not be set up");
    }
    // An empty buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(in_, -1);
    BIO_set_mem_eof_return(out_, -1);
    // From here the session owns both BIOs, so their failure path above is the only place that
    // frees them directly.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    // Lets the static RecordVerifyError get back from the SSL object to this transport.
    SSL_set_app_data(ssl_, this);

    const std::string ip = IpLiteral(host);
    if (!ip.empty()) {
        // No SNI for an address: the standard allows only names there.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), ip.c_str()) != 1)
            return fail("The address " + host + " cannot be checked against a certificate");
    } else {
        // Partial wildcards such as "mail*.example" are refused. SSL_set1_host makes the name
        // check part of chain verification, so a mismatch reaches verifyErrors_ as
        // X509_V_ERR_HOSTNAME_MISMATCH.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1 || SSL_set1_host(ssl_, host.c_str()) != 1)
            return fail("The host name " + host + " cannot be used for a secure connection");
    }
    state_ = EState::Handshaking;
    return true;
}

// Static trampoline for OpenSSL's C callback; `self` is the `this` registered in Begin().
int CTlsTransport::VerifyChain(x509_store_ctx_st* store, void* self) {
    return static_cast<CTlsTransport*>(self)->DecideChain(store);
}

// Called by X509_verify_cert for each check it makes, with ok 0 on a fault. Returning 1 lets
// verification go on, so every fault of the chain is recorded rather than only the first.
int CTlsTransport::RecordVerifyError(int ok, x509_store_ctx_st* store) {
    if (!ok) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl ? static_cast<CTlsTransport*>(SSL_get_app_data(ssl)) : nullptr;
        if (self) self->verifyErrors_.push_back(X509_STORE_CTX_get_error(store));
    }
    // Go on: every fault is collected, and DecideChain() gives the verdict.
    return 1;
}

// The collector is cleared and installed before verifying, so only this handshake's faults count.
int CTlsTransport::DecideChain(x509_store_ctx_st* store) {
    verifyErrors_.clear();
    X509_STORE_CTX_set_verify_cb(store, &CTlsTransport::RecordVerifyError);
    const int verified = X509_verify_cert(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    SCertificateInfo info = Describe(leaf);

    // Records the refusal for Problem() and sets the store's error, then returns 0 so OpenSSL
    // aborts the handshake. Handshake() then reports problem_.
    const auto refuse = [&](ECertificateReason reason, int error, std::string detail) {
        SCertificateProblem p;
        p.reason = reason;
        p.certificate = info;
        p.detail = std::move(detail);
        if (reason == ECertificateReason::Changed) p.trustedFingerprint = settings_.pinnedFingerprint;
        p.text = SCertificateProblem::Text(reason, info.hostNames, p.detail);
        problem_ = std::move(p);
        X509_STORE_CTX_set_error(store, error);
        return 0;
    };
    if (!leaf || info.fingerprint.empty())
        return refuse(ECertificateReason::Other, X509_V_ERR_UNSPECIFIED, "no certificate");

    // A pin overrides everything: a matching fingerprint is accepted even with recorded faults,
    // and X509_V_OK clears the store's error for OpenSSL.
    if (!settings_.pinnedFingerprint.empty()) {
        if (info.fingerprint != settings_.pinnedFingerprint)
            return refuse(ECertificateReason::Changed, X509_V_ERR_CERT_REJECTED,
                          "not the certificate trusted by fingerprint");
        X509_STORE_CTX_set_error(store, X509_V_OK);
        peer_ = std::move(info);
        return 1;
    }
    // Both tests are needed, because the collector's return of 1 can leave `verified` at 1 even
    // though faults were recorded.
    if (verified == 1 && verifyErrors_.empty()) {
        peer_ = std::move(info);
        return 1;
    }
    const int first = verifyErrors_.empty() ? X509_STORE_CTX_get_error(store) : verifyErrors_.front();
    // A refusal never carries X509_V_OK as its code; it becomes X509_V_ERR_UNSPECIFIED instead.
    const int error = first == X509_V_OK ? X509_V_ERR_UNSPECIFIED : first;
    return refuse(ReasonFor(verifyErrors_), error, X509_verify_cert_error_string(error));
}

// The inner transport's words are taken before Shut() closes it, with "Connection lost" when it
// gave none.
EIo CTlsTransport::FailFromInner(EIo result) {
    const std::string text = inner_ ? inner_->LastError() : std::string();
    const int err = inner_ ? inner_->LastErrno() : 0;
    Shut();
    lastError_ = text.empty() ? "Connection lost" : text;
    lastErrno_ = err;
    return result;
}

EIo CTlsTransport::FailTls(EIo result, const std::string& text) {
    Shut();
    lastError_ = text;
    lastErrno_ = 0;
    return result;
}

// Everything OpenSSL has written is moved to pendingOut_ and out_ is reset. Bytes the inner
// transport took are erased, and on any non-Ok result the rest stays in pendingOut_ for the next
// call.
EIo CTlsTransport::Flush(Clock::time_point deadline) {
    if (out_) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(out_, &data);
        if (size > 0) {
            pendingOut_.append(data, static_cast<std::size_t>(size));
            (void)BIO_reset(out_);
        }
    }
    while (!pendingOut_.empty()) {
        std::size_t written = 0;
        const EIo r = inner_->Write(pendingOut_, written, deadline);
        pendingOut_.erase(0, std::min(written, pendingOut_.size()));
        if (r != EIo::Ok) return r;
    }
    return EIo::Ok;
}

// Each call makes one inner Read. Bytes received go to OpenSSL even when the result is not Ok.
EIo CTlsTransport::Fill(Clock::time_point deadline) {
    std::string chunk;
    const EIo r = inner_->Read(chunk, deadline);
    if (!chunk.empty()) BIO_write(in_, chunk.data(), static_cast<int>(chunk.size()));
    return r;
}

// Each pass steps the handshake, sends what it produced, and reads more when OpenSSL wants it. A
// Timeout returns with state_ still Handshaking, so the next call resumes from the same point.
EIo CTlsTransport::Handshake(Clock::time_point deadline) {
    if (state_ == EState::Open) return EIo::Ok;
    if (state_ != EState::Handshaking || !ssl_ || !inner_) {
        if (lastError_.empty()) lastError_ = "Not connected";
        // After a refused certificate, later calls keep answering ConnectFailed rather than
        // Closed.
        return problem_ ? EIo::ConnectFailed : EIo::Closed;
    }
    for (;;) {
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl_);
        const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
        if (r != 1 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            const std::string reason = OpenSslReason();
            // Let the server know why (the alert OpenSSL wrote), if that
            // goes without waiting.
            Flush(Now());
            // A refusal recorded by DecideChain is the real cause, so its summary wins over
            // OpenSSL's generic handshake error.
            if (problem_) return FailTls(EIo::ConnectFailed, problem_->Summary());
            if (err == SSL_ERROR_SYSCALL && reason.empty())
                return FailTls(EIo::ConnectFailed,
                               "The server ended the connection during the secure handshake");
            return FailTls(EIo::ConnectFailed, "The secure connection could not be made: " +
                                                   (reason.empty() ? std::string("unknown fault")
                                                                   : reason));
        }
        const EIo sent = Flush(deadline);
        if (sent == EIo::Timeout) return EIo::Timeout;
        if (sent != EIo::Ok) return FailFromInner(EIo::ConnectFailed);
        // Open is set only after Flush(), so the client's final handshake message is out before
        // any caller data.
        if (r == 1) {
            state_ = EState::Open;
            return EIo::Ok;
        }
        const EIo got = Fill(deadline);
        if (got == EIo::Timeout) return EIo::Timeout;
        // End of stream mid-handshake gets its own text instead of the inner transport's words.
        if (got == EIo::Closed)
            return FailTls(EIo::ConnectFailed,
                           "The server closed the connection during the secure handshake");
        if (got != EIo::Ok) return FailFromInner(EIo::ConnectFailed);
    }
}

EIo CTlsTransport::EnsureOpen(Clock::time_point deadline) {
    if (state_ == EState::Open) return EIo::Ok;
    if (state_ == EState::Handshaking) return Handshake(deadline);
    if (lastError_.empty()) lastError_ = "Not connected";
    return EIo::Closed;
}

EIo CTlsTransport::Read(std::string& into, Clock::time_point deadline) {
    const EIo open = EnsureOpen(deadline);
    if (open != EIo::Ok) return open;
    // Our own bytes still on their way (after a Write that timed out) go
    // first: the server may be waiting for them before it answers.
    const EIo sent = Flush(deadline);
    if (sent == EIo::Timeout) return EIo::Timeout;
    if (sent != EIo::Ok) return FailFromInner(sent);
    // The plaintext buffer lives on the stack for this call only.
    char buf[kReadPiece];
    for (;;) {
        // Everything OpenSSL can decrypt from what it holds, before going
        // back to the inner transport: those bytes are invisible to a poll.
        bool got = false;
        for (;;) {
            ERR_clear_error();
            // Loops until OpenSSL wants more input, draining records it already holds; a following
            // poll would not see those bytes.
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                got = true;
                continue;
            }
            const int err = SSL_get_error(ssl_, n);
            if (err == SSL_ERROR_WANT_READ) break;
            if (err == SSL_ERROR_ZERO_RETURN) {
                // The server's close notice: hand over what came before it;
                // the next Read reports the end.
                if (got) return EIo::Ok;
                return FailTls(EIo::Closed, "Connection closed by the server");
            }
            const std::string reason = OpenSslReason();
            // Bytes already appended are handed over first, and the next SSL_read meets the fault
            // again.
            if (got) return EIo::Ok;  // the fault shows again on the next Read
            return FailTls(EIo::Failed, "The secure connection failed: " +
                                            (reason.empty() ? std::string("unknown fault") : reason));
        }
        // Reading may have produced bytes to send (a key update's answer).
        const EIo answer = Flush(deadline);
        // Decrypted bytes win over a slow Flush: whatever was not sent waits in pendingOut_ for
        // the next call.
        if (got) return EIo::Ok;
        if (answer == EIo::Timeout) return EIo::Timeout;
        if (answer != EIo::Ok) return FailFromInner(answer);
        // Nothing decrypted yet, so one inner Read is fed to OpenSSL and the loop tries again.
        const EIo r = Fill(deadline);
        if (r == EIo::Timeout) return EIo::Timeout;
        if (r != EIo::Ok) return FailFromInner(r);
    }
}

EIo CTlsTransport::Write(std::string_view bytes, std::size_t& written,
                         Clock::time_point deadline) {
    written = 0;
    const EIo open = EnsureOpen(deadline);
    if (open != EIo::Ok) return open;
    // Leftovers from an earlier timed-out call go first, so a Write of no bytes only sends them.
    EIo sent = Flush(deadline);
    if (sent == EIo::Timeout) return EIo::Timeout;
    if (sent != EIo::Ok) return FailFromInner(sent);
    while (written < bytes.size()) {
        // Encrypting at most 16 KiB at a time keeps no more than one record's ciphertext waiting
        // here.
        const std::size_t piece = std::min(kPlainPiece, bytes.size() - written);
        ERR_clear_error();
        const int n = SSL_write(ssl_, bytes.data() + written, static_cast<int>(piece));
        if (n <= 0) {
            const std::string reason = OpenSslReason();
            return FailTls(EIo::Failed, "The secure connection failed: " +
                                            (reason.empty() ? std::string("unknown fault") : reason));
        }
        written += static_cast<std::size_t>(n);
        // `written` already counts this piece, so on a Timeout its ciphertext stays in pendingOut_
        // and the caller must not send those bytes again.
        sent = Flush(deadline);
        if (sent == EIo::Timeout) return EIo::Timeout;
        if (sent != EIo::Ok) return FailFromInner(sent);
    }
    return EIo::Ok;
}

}  // namespace quillmere::net

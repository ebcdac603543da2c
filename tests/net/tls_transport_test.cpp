/*
 * Drives CTlsTransport over an in-memory pipe against an OpenSSL server peer. A test certificate
 * authority, and certificates signed by it, by a second authority and by themselves, are made once
 * and shared by all tests. Each test builds a link (a pipe, a server peer installed on it, and a
 * client transport on top), queues server bytes and reads or writes through the client. The tests
 * check certificate verdicts and problem reports, data cut into pieces, protocol versions, TLS
 * started over an existing plain conversation, a handshake resumed after a timeout, each way a
 * connection ends, and trust taken from the system store.
 */
#include "net/tls_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "net/certificate_fingerprint.h"
#include "support/memory_pipe_transport.h"
#include "support/test_certificate.h"
#include "support/tls_server_peer.h"
#include "support/layers.h"

namespace {

using Clock = CTransport::Clock;

// The pipe never waits, so the deadline only has to lie ahead.
Clock::time_point Deadline() { return Clock::now() + std::chrono::seconds(30); }

// A pipe's Timeout means nothing more can come, so every loop here is
// bounded by the bytes it expects, not by time.
constexpr int kMaxCalls = 100000;

// One authority of our own plus certificates covering each verdict the transport can reach. The
// temporary folder holds the authority's PEM file for as long as the set lives.
struct SCertificates {
    CTestCertificate ca;
    CTestCertificate server;       // localhost, 127.0.0.1, ::1; signed by ca
    CTestCertificate otherHost;    // other.invalid; signed by ca
    CTestCertificate expired;      // localhost; signed by ca, ended yesterday
    CTestCertificate notYetValid;  // localhost; signed by ca, starts in ten days
    CTestCertificate strangerCa;   // an authority nobody trusts
    CTestCertificate stranger;     // localhost; signed by strangerCa
    CTestCertificate selfSigned;   // localhost; signed by itself
    CTestCertificate selfSigned2;  // the same names, another key
    CTempFolder folder;
    std::string caFile;            // ca's certificate in PEM
};

// The set is built lazily on first use and never deleted, so the references handed out stay valid
// for the whole run and key generation happens only once.
const SCertificates& Certificates() {
    static const SCertificates* made = [] {
        auto* c = new SCertificates;
        // Positional fields are: common name, DNS names, addresses, start and end in days from
        // now, and a flag set only for the two authorities.
        SCertificateSpec authority{"Quillmere Test CA", {}, {}, -1, 365, true};
        c->ca = CTestCertificate::Make(authority, nullptr);
        const SCertificateSpec local{"localhost", {"localhost"}, {"127.0.0.1", "::1"}, -1, 30, false};
        c->server = CTestCertificate::Make(local, &c->ca);
        c->otherHost = CTestCertificate::Make({"other.invalid", {"other.invalid"}, {}, -1, 30, false},
                                              &c->ca);
        // expired and notYetValid copy the server spec and move only its validity window: from 30
        // days ago to yesterday, and from 10 to 40 days ahead.
        SCertificateSpec expired = local;
        expired.notBeforeDays = -30;
        expired.notAfterDays = -1;
        c->expired = CTestCertificate::Make(expired, &c->ca);
        SCertificateSpec later = local;
        later.notBeforeDays = 10;
        later.notAfterDays = 40;
        c->notYetValid = CTestCertificate::Make(later, &c->ca);
        // The spec is reused under a new name to make a second, separate authority. Its
        // certificates share shape with ours but are not signed by the trusted one.
        authority.commonName = "Stranger CA";
        c->strangerCa = CTestCertificate::Make(authority, nullptr);
        c->stranger = CTestCertificate::Make(local, &c->strangerCa);
        c->selfSigned = CTestCertificate::Make(local, nullptr);
        c->selfSigned2 = CTestCertificate::Make(local, nullptr);
        // caFile is what TrustingTestCa passes to the transport as its extra trust file.
        c->caFile = c->folder.Write("ca.pem", c->ca.CertificatePem());
        return c;
    }();
    return *made;
}

// A client over a pipe to a server peer.
struct SLink {
    // The pipe is shared because both the client transport and the server peer read and write the
    // same two byte queues.
    std::shared_ptr<SMemoryPipe> pipe = std::make_shared<SMemoryPipe>();
    std::unique_ptr<CTlsServerPeer> server;
    std::unique_ptr<CTlsTransport> client;

    SLink(const STlsPeerOptions& peer, STlsSettings settings) {
        server = std::make_unique<CTlsServerPeer>(pipe, peer);
        // The peer is installed before the client is built, so the client's first bytes on the
        // pipe already have a server to answer them.
        server->Install();
        client = std::make_unique<CTlsTransport>(std::make_unique<CMemoryPipeTransport>(pipe),
                                                 std::move(settings));
    }
};

// An empty pin means no pinned certificate; only the test authority's file is trusted on top of
// the default store.
STlsSettings TrustingTestCa(std::string pin = {}) {
    return STlsSettings{std::move(pin), Certificates().caFile};
}

// Reads until `into` holds `size` bytes or a call ends otherwise.
EIo ReadAtLeast(CTransport& t, std::string& into, std::size_t size) {
    // Read appends to into, so the loop ends as soon as enough bytes have arrived in total.
    EIo r = EIo::Ok;
    for (int i = 0; i < kMaxCalls && into.size() < size; ++i) {
        r = t.Read(into, Deadline());
        if (r != EIo::Ok) return r;
    }
    // Running out of calls without reaching the size is reported as Timeout, so a short pipe shows
    // up as a failure instead of a hang.
    return into.size() >= size ? EIo::Ok : EIo::Timeout;
}

// Writes all of `bytes`, going on after each Timeout of a cut write.
EIo WriteAll(CTransport& t, const std::string& bytes) {
    std::size_t done = 0;
    for (int i = 0; i < kMaxCalls; ++i) {
        std::size_t written = 0;
        // A cut write reports the bytes it took in written even when it returns Timeout, so the
        // next call starts after them.
        const EIo r = t.Write(std::string_view(bytes).substr(done), written, Deadline());
        done += written;
        if (r == EIo::Ok && done == bytes.size()) return EIo::Ok;
        // Timeout only means the write was cut and the loop goes on; any other failure is returned
        // at once.
        if (r != EIo::Ok && r != EIo::Timeout) return r;
    }
    return EIo::Timeout;
}

// Uses the same fixed-width format as the certificate dates, so comparing the strings orders them
// by time: year first, then month, down to seconds.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// "2024-05-01 12:00:00 UTC"
bool LooksLikeATime(const std::string& s) {
    // Each "d" stands for one digit; every other position must match the shape literally.
    const std::string shape = "dddd-dd-dd dd:dd:dd UTC";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
    }
    return true;
}

TEST(TlsTransport, VerdictOnTheServersCertificate) {
    const SCertificates& c = Certificates();
    ASSERT_TRUE(c.ca.Valid() && c.server.Valid() && c.selfSigned2.Valid() && c.stranger.Valid());
    // The self-signed certificate's fingerprint serves as the pin in the pinned cases.
    const std::string pinSelf = c.selfSigned.Fingerprint();
    const struct {
        const char* name;
        const CTestCertificate* certificate;
        std::vector<const CTestCertificate*> chain;
        std::string host;
        std::string pin;
        bool accepted;
        ECertificateReason reason;
        std::string sni;  // the name the server saw, for accepted cases
    } cases[] = {
        {"trusted, by name", &c.server, {}, "localhost", "", true, {}, "localhost"},
        {"trusted, by IPv4 address", &c.server, {}, "127.0.0.1", "", true, {}, ""},
        {"trusted, by IPv6 address", &c.server, {}, "::1", "", true, {}, ""},
        {"trusted, host name in capitals", &c.server, {}, "LOCALHOST", "", true, {}, "LOCALHOST"},
        {"unknown authority", &c.stranger, {}, "localhost", "", false,
         ECertificateReason::UnknownIssuer, ""},
        {"unknown authority sending its root along", &c.stranger, {&c.strangerCa}, "localhost", "",
         false, ECertificateReason::UnknownIssuer, ""},
        {"issued for another host", &c.otherHost, {}, "localhost", "", false,
         ECertificateReason::WrongHost, ""},
        {"address not in the certificate", &c.server, {}, "127.0.0.2", "", false,
         ECertificateReason::WrongHost, ""},
        {"name only on the address", &c.server, {}, "localhost.localdomain", "", false,
         ECertificateReason::WrongHost, ""},
        {"expired", &c.expired, {}, "localhost", "", false, ECertificateReason::Expired, ""},
        {"not valid yet", &c.notYetValid, {}, "localhost", "", false,
         ECertificateReason::NotYetValid, ""},
        {"self-signed", &c.selfSigned, {}, "localhost", "", false, ECertificateReason::SelfSigned, ""},
        {"self-signed and pinned", &c.selfSigned, {}, "localhost", pinSelf, true, {}, "localhost"},
        {"pinned, even for another name", &c.selfSigned, {}, "other.invalid", pinSelf, true, {},
         "other.invalid"},
        {"pinned and expired", &c.expired, {}, "localhost", c.expired.Fingerprint(), true, {},
         "localhost"},
        {"pinned one, another self-signed shown", &c.selfSigned2, {}, "localhost", pinSelf, false,
         ECertificateReason::Changed, ""},
        {"pinned one, a trusted one shown", &c.server, {}, "localhost", pinSelf, false,
         ECertificateReason::Changed, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The peer options are the certificate, any extra chain certificates, and the lowest and
        // highest TLS versions, where 0 means the library's default.
        SLink link({k.certificate, k.chain, 0, 0}, TrustingTestCa(k.pin));
        link.server->Send("+OK ready\r\n");
        // Connect succeeds even for a certificate that will be refused. The verdict only shows
        // when the first read drives the handshake.
        ASSERT_TRUE(link.client->Connect(k.host, 995)) << link.client->LastError();
        std::string got;
        const EIo r = ReadAtLeast(*link.client, got, 11);
        if (k.accepted) {
            ASSERT_EQ(r, EIo::Ok) << link.client->LastError();
            EXPECT_EQ(got, "+OK ready\r\n");
            EXPECT_FALSE(link.client->Problem());
            ASSERT_TRUE(link.client->PeerCertificate());
            EXPECT_EQ(link.client->PeerCertificate()->fingerprint, k.certificate->Fingerprint());
            // The name the server received follows the host as typed, capitals included. It stays
            // empty when the host is an IP address, since TLS does not send addresses as a server
            // name.
            EXPECT_EQ(link.server->ServerName(), k.sni);
            continue;
        }
        // A refused certificate ends the read with ConnectFailed, delivers no bytes and closes the
        // transport.
        ASSERT_EQ(r, EIo::ConnectFailed);
        EXPECT_TRUE(got.empty());
        EXPECT_FALSE(link.client->IsOpen());
        ASSERT_TRUE(link.client->Problem());
        const SCertificateProblem& p = *link.client->Problem();
        EXPECT_EQ(p.reason, k.reason) << p.text << " / " << p.detail;
        EXPECT_EQ(p.certificate.fingerprint, k.certificate->Fingerprint());
        // The problem's text is exactly what Text yields for its reason, host names and detail,
        // and LastError repeats that text together with the fingerprint.
        EXPECT_EQ(p.text, SCertificateProblem::Text(k.reason, p.certificate.hostNames, p.detail));
        EXPECT_NE(link.client->LastError().find(p.text), std::string::npos);
        EXPECT_NE(link.client->LastError().find(k.certificate->Fingerprint()), std::string::npos);
        if (k.reason == ECertificateReason::Changed) {
            // Only a Changed problem names the pinned fingerprint, and LastError includes that pin
            // as well.
            EXPECT_EQ(p.trustedFingerprint, k.pin);
            EXPECT_NE(link.client->LastError().find(k.pin), std::string::npos);
        }
        // Nothing of ours reaches the server after a refusal.
        std::size_t written = 0;
        // After a refusal writes fail. Stepping the server confirms that no application byte
        // reached it.
        EXPECT_NE(link.client->Write("USER bob\r\n", written, Deadline()), EIo::Ok);
        link.server->Step();
        EXPECT_EQ(link.server->Received(), "");
    }
}

// Reads the problem reported for three refused certificates and compares its subject, issuer, host
// names, dates and fingerprint with how they were made.
TEST(TlsTransport, ProblemDescribesTheCertificate) {
    const SCertificates& c = Certificates();
    const struct {
        const char* name;
        const CTestCertificate* certificate;
        std::string subject;
        std::string issuer;
        std::vector<std::string> hostNames;
        bool endsBeforeToday;
        std::string textHas;
    } cases[] = {
        {"other host", &c.otherHost, "CN=other.invalid,O=Quillmere tests",
         "CN=Quillmere Test CA,O=Quillmere tests", {"other.invalid"}, false, "(other.invalid)"},
        {"expired", &c.expired, "CN=localhost,O=Quillmere tests",
         "CN=Quillmere Test CA,O=Quillmere tests", {"localhost", "127.0.0.1", "::1"}, true,
         "has expired"},
        {"self-signed", &c.selfSigned, "CN=localhost,O=Quillmere tests",
         "CN=localhost,O=Quillmere tests", {"localhost", "127.0.0.1", "::1"}, false, "self-signed"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SLink link({k.certificate, {}, 0, 0}, TrustingTestCa());
        ASSERT_TRUE(link.client->Connect("localhost", 995));
        // Here Handshake is called directly instead of reading, and it returns the refusal itself.
        ASSERT_EQ(link.client->Handshake(Deadline()), EIo::ConnectFailed);
        ASSERT_TRUE(link.client->Problem());
        const SCertificateInfo& info = link.client->Problem()->certificate;
        EXPECT_EQ(info.subject, k.subject);
        EXPECT_EQ(info.issuer, k.issuer);
        // Host names list the DNS names first, then the addresses, in certificate order.
        EXPECT_EQ(info.hostNames, k.hostNames);
        EXPECT_TRUE(LooksLikeATime(info.notBefore)) << info.notBefore;
        EXPECT_TRUE(LooksLikeATime(info.notAfter)) << info.notAfter;
        EXPECT_LT(info.notBefore, info.notAfter);
        // The expired certificate's end is the only one that falls before today. The certificates
        // in this table start yesterday and end 30 days ahead.
        EXPECT_EQ(info.notAfter < Today(), k.endsBeforeToday) << info.notAfter;
        EXPECT_NE(link.client->Problem()->text.find(k.textHas), std::string::npos)
            << link.client->Problem()->text;
        // The reported fingerprint is already in stored form, so Parse returns it unchanged.
        EXPECT_TRUE(CCertificateFingerprint::Parse(info.fingerprint) == info.fingerprint);
    }
}

TEST(TlsTransport, CarriesDataBothWaysInPieces) {
    const SCertificates& c = Certificates();
    std::string big;
    // About 1.5 MB of lines, much larger than one TLS record, so both directions must be split
    // over many records and calls.
    for (int i = 0; big.size() < 1500 * 1000; ++i) big += "line " + std::to_string(i) + " of a long message\r\n";
    const struct {
        const char* name;
        std::size_t readPiece;
        std::size_t writePiece;
    } cases[] = {
        {"whole", 0, 0},
        {"cut small", 1000, 777},
        {"a byte at a time during the handshake", 1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SLink link({&c.server, {}, 0, 0}, TrustingTestCa());
        // readPiece and writePiece cap how many bytes one pipe call moves, with 0 meaning no cap.
        // 1 forces the handshake to crawl byte by byte.
        link.pipe->readPiece = k.readPiece;
        link.pipe->writePiece = k.writePiece;
        link.server->Send("+OK ready\r\n");
        ASSERT_TRUE(link.client->Connect("localhost", 995));
        std::string got;
        ASSERT_EQ(ReadAtLeast(*link.client, got, 11), EIo::Ok) << link.client->LastError();
        EXPECT_EQ(got, "+OK ready\r\n");
        // The byte-at-a-time case stops after the greeting, which already proves the handshake
        // survives one-byte pieces.
        if (k.readPiece == 1) continue;  // a megabyte a byte at a time is only slow

        ASSERT_EQ(WriteAll(*link.client, "RETR 1\r\n"), EIo::Ok);
        link.server->Step();
        EXPECT_EQ(link.server->Received(), "RETR 1\r\n");

        link.server->Send(big);
        got.clear();
        ASSERT_EQ(ReadAtLeast(*link.client, got, big.size()), EIo::Ok) << link.client->LastError();
        EXPECT_TRUE(got == big);

        ASSERT_EQ(WriteAll(*link.client, big), EIo::Ok) << link.client->LastError();
        link.server->Step();
        // Received keeps everything the server has had, so the earlier 8 bytes of "RETR 1\r\n"
        // come before the big block.
        EXPECT_EQ(link.server->Received().size(), big.size() + 8);
        EXPECT_TRUE(link.server->Received().substr(8) == big);
    }
}

// The server is limited to one version at a time. The client settles on TLS 1.3 by default,
// accepts 1.2 and refuses 1.1 and 1.0.
TEST(TlsTransport, ProtocolVersions) {
    const SCertificates& c = Certificates();
    const struct {
        const char* name;
        int minVersion;
        int maxVersion;
        std::string protocol;  // "" when refused
    } cases[] = {
        {"newest", 0, 0, "TLSv1.3"},
        {"1.2 only", TLS1_2_VERSION, TLS1_2_VERSION, "TLSv1.2"},
        {"1.1 only", TLS1_1_VERSION, TLS1_1_VERSION, ""},
        {"1.0 only", TLS1_VERSION, TLS1_VERSION, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SLink link({&c.server, {}, k.minVersion, k.maxVersion}, TrustingTestCa());
        ASSERT_TRUE(link.client->Connect("localhost", 995));
        const EIo r = link.client->Handshake(Deadline());
        if (!k.protocol.empty()) {
            ASSERT_EQ(r, EIo::Ok) << link.client->LastError();
            EXPECT_EQ(link.client->Protocol(), k.protocol);
            EXPECT_TRUE(link.client->Secured());
            continue;
        }
        EXPECT_EQ(r, EIo::ConnectFailed);
        // A version refusal is not a certificate problem, so no Problem is reported and the
        // transport is not secured.
        EXPECT_FALSE(link.client->Problem());
        EXPECT_FALSE(link.client->Secured());
        // The server saw the client refuse its only version, not some other fault.
        EXPECT_NE(link.server->Error().find("unsupported protocol"), std::string::npos)
            << link.server->Error() << " / " << link.client->LastError();
        // The client's error gives the general "could not be made" wording, not the server's
        // detail.
        EXPECT_NE(link.client->LastError().find("could not be made"), std::string::npos)
            << link.client->LastError();
    }
}

TEST(TlsTransport, StartsOverAPlainConversation) {
    const SCertificates& c = Certificates();
    auto pipe = std::make_shared<SMemoryPipe>();
    // The plain transport reads the greeting and sends STLS before TLS exists. The same transport
    // is then handed to CTlsTransport, as a POP3 client would do after "+OK begin TLS".
    auto plain = std::make_unique<CMemoryPipeTransport>(pipe);
    pipe->toClient = "+OK ready\r\n";
    std::string got;
    ASSERT_EQ(plain->Read(got, Deadline()), EIo::Ok);
    std::size_t written = 0;
    ASSERT_EQ(plain->Write("STLS\r\n", written, Deadline()), EIo::Ok);
    EXPECT_EQ(pipe->toServer, "STLS\r\n");
    // The plain STLS bytes are cleared, so the server peer sees only TLS records from here on.
    pipe->toServer.clear();
    pipe->toClient = "+OK begin TLS\r\n";
    got.clear();
    ASSERT_EQ(plain->Read(got, Deadline()), EIo::Ok);

    // The peer is installed only now, after the plain exchange, so it never reads the plaintext
    // bytes.
    CTlsServerPeer server(pipe, {&c.server, {}, 0, 0});
    server.Install();
    CTlsTransport tls(std::move(plain), TrustingTestCa());
    // StartOver runs TLS on the connection already open, sending the given host as the server
    // name.
    ASSERT_TRUE(tls.StartOver("localhost")) << tls.LastError();
    ASSERT_EQ(WriteAll(tls, "CAPA\r\n"), EIo::Ok) << tls.LastError();
    server.Send("+OK\r\nUSER\r\n.\r\n");
    got.clear();
    ASSERT_EQ(ReadAtLeast(tls, got, 14), EIo::Ok) << tls.LastError();
    EXPECT_EQ(got, "+OK\r\nUSER\r\n.\r\n");
    // Only bytes written after the handshake reach the server's Received, and the plain STLS is
    // not among them.
    EXPECT_EQ(server.Received(), "CAPA\r\n");
    EXPECT_EQ(server.ServerName(), "localhost");
}

TEST(TlsTransport, HandshakeGoesOnAfterATimeout) {
    const SCertificates& c = Certificates();
    auto pipe = std::make_shared<SMemoryPipe>();
    CTlsTransport tls(std::make_unique<CMemoryPipeTransport>(pipe), TrustingTestCa());
    ASSERT_TRUE(tls.Connect("localhost", 995));
    std::string got;
    // No server yet: the hello goes out, the answer does not come.
    EXPECT_EQ(tls.Read(got, Deadline()), EIo::Timeout);
    EXPECT_TRUE(tls.IsOpen());
    EXPECT_FALSE(pipe->toServer.empty());
    CTlsServerPeer server(pipe, {&c.server, {}, 0, 0});
    server.Install();
    server.Send("+OK ready\r\n");
    // Once a server is installed, the next reads finish the same handshake and deliver its
    // greeting.
    ASSERT_EQ(ReadAtLeast(tls, got, 11), EIo::Ok) << tls.LastError();
    EXPECT_EQ(got, "+OK ready\r\n");
}

TEST(TlsTransport, EndsOfTheConnection) {
    const SCertificates& c = Certificates();
    {
        SCOPED_TRACE("the server's close notice after its last bytes");
        SLink link({&c.server, {}, 0, 0}, TrustingTestCa());
        link.server->Send("+OK bye\r\n");
        // The peer sends its close notice only after its last bytes, so the client first gets all
        // of "+OK bye" and only then sees Closed.
        link.server->CloseAfterSending();
        ASSERT_TRUE(link.client->Connect("localhost", 995));
        std::string got;
        EXPECT_EQ(ReadAtLeast(*link.client, got, 9), EIo::Ok);
        EXPECT_EQ(got, "+OK bye\r\n");
        EXPECT_EQ(link.client->Read(got, Deadline()), EIo::Closed);
        EXPECT_FALSE(link.client->IsOpen());
    }
    {
        SCOPED_TRACE("the client's close notice");
        SLink link({&c.server, {}, 0, 0}, TrustingTestCa());
        ASSERT_TRUE(link.client->Connect("localhost", 995));
        ASSERT_EQ(link.client->Handshake(Deadline()), EIo::Ok);
        // Close sends a close notice before closing the pipe, so toServer is not empty afterwards.
        link.client->Close();
        EXPECT_TRUE(link.pipe->clientClosed);
        EXPECT_FALSE(link.pipe->toServer.empty());  // the notice
        EXPECT_FALSE(link.client->IsOpen());
    }
    {
        SCOPED_TRACE("the connection refused below TLS");
        auto pipe = std::make_shared<SMemoryPipe>();
        // refuseConnect makes the pipe fail to connect. Connect fails before any TLS is tried, and
        // LastError carries the lower layer's message unchanged.
        pipe->refuseConnect = "Connection refused";
        CTlsTransport tls(std::make_unique<CMemoryPipeTransport>(pipe), TrustingTestCa());
        EXPECT_FALSE(tls.Connect("localhost", 995));
        EXPECT_EQ(tls.LastError(), "Connection refused");
    }
    {
        SCOPED_TRACE("a plain POP3 server on the TLS port");
        auto pipe = std::make_shared<SMemoryPipe>();
        // A plaintext greeting where a TLS record is expected ends the handshake with
        // ConnectFailed. It is not a certificate problem, so no Problem is set.
        pipe->toClient = "+OK Dovecot ready.\r\n";
        CTlsTransport tls(std::make_unique<CMemoryPipeTransport>(pipe), TrustingTestCa());
        ASSERT_TRUE(tls.Connect("localhost", 995));
        std::string got;
        EXPECT_EQ(tls.Read(got, Deadline()), EIo::ConnectFailed);
        EXPECT_TRUE(got.empty());
        EXPECT_FALSE(tls.Problem());
        EXPECT_NE(tls.LastError().find("could not be made"), std::string::npos) << tls.LastError();
    }
    {
        SCOPED_TRACE("the server hangs up in the handshake");
        auto pipe = std::make_shared<SMemoryPipe>();
        // Each time the pipe drives its peer, the peer marks itself closed, so the server hangs up
        // without ever answering the hello.
        pipe->drivePeer = [&pipe] { pipe->peerClosed = true; };
        CTlsTransport tls(std::make_unique<CMemoryPipeTransport>(pipe), TrustingTestCa());
        ASSERT_TRUE(tls.Connect("localhost", 995));
        EXPECT_EQ(tls.Handshake(Deadline()), EIo::ConnectFailed);
        EXPECT_NE(tls.LastError().find("closed the connection"), std::string::npos) << tls.LastError();
    }
}

// SSL_CERT_FILE and SSL_CERT_DIR are the variables OpenSSL reads for its default trust file and
// folder. Pointing both at the test folder replaces the real system store for each case.
TEST(TlsTransport, TrustsWhatTheSystemStoreNames) {
    const SCertificates& c = Certificates();
    const struct {
        const char* name;
        std::string certFile;  // SSL_CERT_FILE
        std::string caFile;
        bool accepted;
    } cases[] = {
        {"the test authority as the system's", c.caFile, "", true},
        {"an empty system store", c.folder.Write("none.pem", ""), "", false},
        {"an empty system store and our own file", c.folder.Path() + "/none.pem", c.caFile, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        setenv("SSL_CERT_FILE", k.certFile.c_str(), 1);
        setenv("SSL_CERT_DIR", c.folder.Path().c_str(), 1);
        SLink link({&c.server, {}, 0, 0}, STlsSettings{"", k.caFile});
        ASSERT_TRUE(link.client->Connect("localhost", 995));
        const EIo r = link.client->Handshake(Deadline());
        // The variables are removed right after the handshake, so later cases and tests see the
        // normal store again.
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        EXPECT_EQ(r, k.accepted ? EIo::Ok : EIo::ConnectFailed) << link.client->LastError();
        if (!k.accepted) {
            ASSERT_TRUE(link.client->Problem());
            // An empty store gives UnknownIssuer, the same verdict as for a stranger's
            // certificate.
            EXPECT_EQ(link.client->Problem()->reason, ECertificateReason::UnknownIssuer);
        }
    }
    STlsSettings missing{"", c.folder.Path() + "/missing.pem"};
    CTlsTransport tls(std::make_unique<CMemoryPipeTransport>(std::make_shared<SMemoryPipe>()), missing);
    // A trust file that does not exist makes Connect fail before any handshake, and the error
    // names the file.
    EXPECT_FALSE(tls.Connect("localhost", 995));
    EXPECT_NE(tls.LastError().find("missing.pem"), std::string::npos) << tls.LastError();
}

}  // namespace

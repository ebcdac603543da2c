#pragma once
// A POP3 conversation (RFC 1939) over any transport: one call per command,
// each returning the server's reply, read whole and parsed.
//
// Everything runs on the user-interface thread, so no wait may block: each
// wait asks the transport for at most kSliceMs, hands what arrived to the
// reply reader, calls the owner's pump once (so the window stays alive and
// the Stop button can be pressed) and then tests the owner's stop test. A
// wait ends on a whole reply, on Stop, on a closed connection, or after
// kPopTimeoutSeconds without a byte from the server, counted on the
// transport's clock.
//
// Besides the silence, every reply is bounded (server_bounds.h): it may
// bring at most its command's byte budget, and once its first byte has come
// the rest must keep coming at the least rate. Past either bound the
// connection is dropped and LastError() names the bound.
//
// A conversation:
//   SetTransport(t) -> Connect(host, port) -> Greeting() -> User(..) -> Pass(..)
//   -> Uidl() -> Stat() -> Top(1, 10, cap) ... -> Quit() -> Close()
// Secured from the first byte (RFC 8314): ConnectTls(host, port, settings) in
// place of Connect. Secured on the way (RFC 2595): Connect, Greeting, Capa,
// Stls, and on its "+OK" StartTls(host, settings), then Capa again.
//
// Commands may be pipelined (RFC 2449, when CAPA lists PIPELINING):
// Send...() queues a command and the reply it expects, Read...() sends what
// is queued in one write and takes the replies in the order the commands
// went out (the one-call forms are a Send and a Read). A reply whose wait
// ended on Stop is given up: it is read to its end and dropped before the
// reply of any later command is looked for, so a reply is never taken for
// another command's.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/certificate_problem.h"
#include "pop3/reply_reader.h"
#include "pop3/server_bounds.h"
#include "net/tls_transport.h"
#include "net/transport.h"
#include "pop3/uid_listing.h"
#include "pop3/layer.h"

namespace quillmere::pop3 {

// How long a wait lasts without a byte from the server before it gives up.
inline constexpr int kPopTimeoutSeconds = static_cast<int>(kSilenceTimeout.count());

enum class EWait {
    Ok,             // a whole reply arrived
    Stopped,        // the stop test said so; the connection stays open (QUIT may follow)
    Closed,         // the server closed the connection, or a transport fault; closed
    TimedOut,       // kPopTimeoutSeconds (or the session's own time-out) of silence; closed
    ProtocolError,  // a line that began with neither "+" nor "-" where a status was due (the
                    // line is in the reply's status); the stream cannot be trusted: closed
    ConnectFailed,  // the connection could not be made (refused, unreachable, a secure
                    // layer refused); LastError() says why; closed
    OutOfBounds,    // the reply went past its byte budget, or came slower than the least
                    // rate once begun; LastError() names the bound; closed
};

// A reply to one command.
struct SPopReply {
    EWait wait = EWait::Closed;   // how the wait for it ended
    SReply status;                // the status line, when wait is Ok (or ProtocolError)

    // A whole reply came.
    bool Answered() const { return wait == EWait::Ok; }
    bool Ok() const { return wait == EWait::Ok && status.IsOk(); }
    bool Refused() const { return wait == EWait::Ok && status.IsErr(); }
};

// STAT: "+OK count size".
struct SStatReply : SPopReply {
    // The line began "OK" and the two numbers were read (each capped at a
    // billion rather than overflowing; a missing one reads as 0).
    bool parsed = false;
    long count = 0;
    long long size = 0;
    // Where the count's digits end in status.line (for texts built on it).
    std::size_t countEnd = 0;
};

// A "+" reply with lines after it (UIDL, LIST, CAPA, TOP).
struct SMultiLineReply : SPopReply {
    std::string body;   // the lines, dots unstuffed, CR LF kept, without the final "."
    bool cut = false;   // more came than the cap allowed
};

struct SUidlReply : SMultiLineReply {
    SUidListing listing;   // read by ParseUidListing; its fault says why it was refused
};

struct SListReply : SMultiLineReply {
    std::map<long, long long> sizeOfNumber;   // the lines "number size" that could be read
};

struct SCapaReply : SMultiLineReply {
    std::vector<std::string> capabilities;   // one per line, as the server wrote it
    // True when a line's first word is `name` (compared without case).
    bool Has(const std::string& name) const;
};

using STopReply = SMultiLineReply;

class CPopSession {
public:
    static constexpr int kSliceMs = 20;
    // The most of a UIDL or LIST listing kept (and read: kListingBudget).
    static constexpr std::size_t kListingCap = kListingBudget;

    CPopSession() = default;
    ~CPopSession();
    CPopSession(const CPopSession&) = delete;
    CPopSession& operator=(const CPopSession&) = delete;

    // The transport of the next connection (the session closes any earlier
    // one). It stays the session's until replaced.
    void SetTransport(std::unique_ptr<CTransport> transport);
    CTransport* Transport() { return transport_.get(); }

    // Called once per slice of every wait; returns whether an event was
    // dispatched.
    void SetPump(std::function<bool()> pump) { pump_ = std::move(pump); }
    // Tested after each pump; true ends the wait as Stopped.
    void SetStopTest(std::function<bool()> stop) { stop_ = std::move(stop); }
    // While false, waits do not end on the stop test (a caller that must
    // read every reply it asked for looks at Stop between replies instead).
    void SetStoppable(bool stoppable) { stoppable_ = stoppable; }
    bool Stoppable() const { return stoppable_; }
    // Silence after which a wait gives up (kPopTimeoutSeconds by default).
    void SetTimeout(std::chrono::milliseconds timeout) { bounds_.silence = timeout; }
    std::chrono::milliseconds Timeout() const { return bounds_.silence; }
    // Every bound of the replies (the silence among them); the program's
    // constants unless a test sets smaller ones.
    void SetBounds(const SServerBounds& bounds) { bounds_ = bounds; }
    const SServerBounds& Bounds() const { return bounds_; }

    // Starts the connection over the transport. False when it could not
    // even be started: HostNotFound() tells a failed lookup from a refusal;
    // LastError() says why.
    bool Connect(const std::string& host, int port);
    // The same with TLS over the transport set, from the first byte: the
    // handshake runs within the first wait (the greeting's), and a refused
    // certificate ends that wait as ConnectFailed with CertificateProblem()
    // set.
    bool ConnectTls(const std::string& host, int port, const STlsSettings& settings);
    bool HostNotFound() const { return hostNotFound_; }

    // STLS (RFC 2595). After its "+OK", StartTls.
    SPopReply Stls();
    // Puts TLS over the connection as it stands, after the "+OK" to STLS, and
    // runs the handshake. Nothing may have come after that "+OK": such bytes
    // were sent before the server could have begun TLS, so anyone on the way
    // may have written them to be taken for replies on the secure connection
    // (a reply injection); they end the session (InjectionFound() is then
    // true). False, and the connection closed, on that, on a refused
    // certificate (CertificateProblem()), on Stop or a failure (LastWait()
    // says which; LastError() why).
    bool StartTls(const std::string& host, const STlsSettings& settings);
    // The last StartTls found bytes after the "+OK" to STLS.
    bool InjectionFound() const { return injection_; }
    // The connection runs over TLS and its handshake is done.
    bool Secured() const { return tls_ && tls_->Secured(); }
    // "TLSv1.3", "TLSv1.2" once secured, else "".
    std::string TlsProtocol() const { return tls_ ? tls_->Protocol() : std::string(); }
    // Set when the last handshake refused the server's certificate; cleared
    // by the next Connect, ConnectTls or StartTls.
    const std::optional<SCertificateProblem>& CertificateProblem() const { return problem_; }

    // One call per command: sends it and reads its whole reply. The replies
    // of commands sent before it and not read yet are read and dropped
    // first.
    SPopReply Greeting();
    SPopReply User(const std::string& name);
    SPopReply Pass(const std::string& password);
    // One line of a SASL log-in (RFC 5034), sent as it is: the AUTH command
    // itself, or the client's answer to the server's "+ " continuation. The
    // reply is a status line: "+OK", "-ERR", or a continuation (IsContinuation).
    SPopReply AuthLine(const std::string& line);
    // A "+" status line that is a SASL continuation ("+ <base64>", or "+"
    // alone) rather than "+OK".
    static bool IsContinuation(const SReply& status);
    SCapaReply Capa();
    SStatReply Stat();
    SListReply List();
    SUidlReply Uidl();
    // TOP n lines; at most `cap` bytes of the lines are kept, and at most
    // the TOP budget may come.
    STopReply Top(long n, int lines, std::size_t cap);
    SPopReply Dele(long n);
    SPopReply Quit();

    // The halves, for several commands on the way at once. A Send only
    // queues (false when there is no connection); the queue goes out with
    // the next Read or Flush. Each Read takes the reply of the oldest
    // command not read yet, which must be the command it names.
    //
    // The log-in and the listings: the user name and password, a line of a
    // SASL exchange, CAPA, UIDL, STAT and LIST.
    bool SendUser(const std::string& name);
    bool SendPass(const std::string& password);
    bool SendAuthLine(const std::string& line);
    bool SendCapa();
    bool SendUidl();
    bool SendStat();
    bool SendList();
    // The reply of USER, PASS or a SASL line: a status line alone.
    SPopReply ReadStatusReply();
    SCapaReply ReadCapa();
    SUidlReply ReadUidl();
    SStatReply ReadStat();
    SListReply ReadList();
    // Gives up the replies of every command sent and not read yet: each is
    // read to its end and dropped before a later command's reply is looked
    // for.
    void GiveUpUnread() { AbandonAll(); }
    bool SendTop(long n, int lines);
    STopReply ReadTop(std::size_t cap);
    bool SendDele(long n);
    SPopReply ReadDele();
    // RETR n: the whole message. Its lines are not kept but handed to
    // `sink` piece by piece (of about `piece` bytes, dots unstuffed, CR LF
    // kept) as they are read, after a "+" status line; the reply holds the
    // status line. At most the RETR budget may come, at the least rate.
    bool SendRetr(long n);
    SPopReply ReadRetr(const CReplyReader::BodySink& sink, std::size_t piece);
    // Writes the queued commands. False when the write failed (LastWait()
    // says how; the connection is then closed).
    bool Flush();
    // Commands sent whose replies have not been read (or dropped) yet.
    std::size_t Outstanding() const { return pending_.size(); }

    void Close();
    bool IsOpen() const { return transport_ && transport_->IsOpen(); }
    // How the last wait or send ended.
    EWait LastWait() const { return lastWait_; }
    // Why the last operation failed: the system's text for the error
    // ("Connection refused", "Name or service not known", ...) or
    // "Connection closed by the server" / "No reply from the server" /
    // "Unexpected reply from the server: ...".
    const std::string& LastError() const { return lastError_; }
    int LastErrno() const { return lastErrno_; }

private:
    struct SPending {
        bool multiLine = false;   // a "+" status line has lines after it
        std::size_t budget = 0;   // the most bytes the lines after it may bring
        std::string verb;         // the command's first word; empty for the greeting
        bool statusRead = false;
        bool abandoned = false;   // its wait ended on Stop: read and dropped later
    };

    // Queues `command` + CR LF and its reply; `budget` bounds the lines of a
    // multi-line reply.
    bool Send(const std::string& command, bool multiLine, std::size_t budget = 0);
    SPopReply Command(const std::string& command);
    // The status line of the oldest reply awaited.
    EWait ReadStatus(SReply& out);
    // The lines after it (after a "+" status of a multi-line command).
    EWait ReadBody(std::size_t cap, std::string& body, bool& cut);
    EWait ReadStreamedBody(const CReplyReader::BodySink& sink, std::size_t piece);
    void ReadMultiLine(SMultiLineReply& reply, std::size_t cap);
    // Reads and drops the replies given up at the front of the queue.
    EWait DrainAbandoned();
    void AbandonFirst();
    void AbandonAll();
    EWait Wait();
    // Ends the connection on a bound the reply awaited went past.
    EWait OutOfBounds(const std::string& what);
    // "reply to TOP", "greeting": the reply awaited, for the texts.
    std::string Awaited() const;
    EWait FailFromTransport(EIo io);
    void Fail(const std::string& text, int err = 0);

    std::unique_ptr<CTransport> transport_;
    CReplyReader reader_;
    std::deque<SPending> pending_;
    std::string inbox_;
    std::string outbox_;   // commands queued, not written yet
    std::function<bool()> pump_;
    std::function<bool()> stop_;
    bool stoppable_ = true;
    SServerBounds bounds_;
    EWait lastWait_ = EWait::Ok;
    bool hostNotFound_ = false;
    bool injection_ = false;
    // The TLS layer of the transport, when the session put one on (owned by
    // transport_).
    CTlsTransport* tls_ = nullptr;
    std::optional<SCertificateProblem> problem_;
    std::string lastError_;
    int lastErrno_ = 0;
};

// Lifts the stop test of a session for as long as it lives.
class CStopIgnored {
public:
    explicit CStopIgnored(CPopSession& session) : session_(session), was_(session.Stoppable()) {
        session_.SetStoppable(false);
    }
    ~CStopIgnored() { session_.SetStoppable(was_); }
    CStopIgnored(const CStopIgnored&) = delete;
    CStopIgnored& operator=(const CStopIgnored&) = delete;

private:
    CPopSession& session_;
    bool was_;
};

}  // namespace quillmere::pop3

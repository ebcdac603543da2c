#pragma once
// An IMAP conversation (RFC 9051, RFC 3501) over any transport: one call per
// command, each returning a typed result with the server's words, never
// throwing.
//
// The session generates the tags and reads every byte through the response
// reader (response_reader.h), whose caps hold for each response: a server's
// line, literal or list is never trusted to be small. Untagged responses that
// come between are collected where a call asks for them (EXISTS, FETCH, LIST,
// CAPABILITY) and otherwise ignored. An untagged BYE ends the session at any
// time: the call that saw it fails with the server's words.
//
// Everything runs on the user-interface thread, as the POP3 session does: a
// wait asks the transport for at most kSliceMs, hands what came to the
// reader, calls the owner's pump and then the stop test. A wait ends on a
// whole response, on Stop, on a closed connection, on a fault of the reader,
// or after the time-out without progress on the command at the head of the
// queue (counted on the transport's clock, from when that command reached
// the head), or once a response has begun, when it comes slower than the
// least rate. Progress is a response that serves the command: its data, a
// continuation, its tagged answer. Untagged lines that carry nothing for it
// (a keep-alive "* OK still working", an alert, a FETCH of flags nobody
// asked for) do not count, so a server cannot hold a session for ever by
// chattering. Unlike POP3, ending an IMAP connection early commits
// nothing, so a wait that ends on Stop or on any fault closes the connection:
// what came after could not be matched to a command safely.
//
// A conversation:
//   SetTransport(t) -> Connect(host, 143) -> Greeting() -> Capability()
//   -> StartTls(host, settings) -> LogIn(user, password) -> Examine("INBOX")
//   -> ListMessages() -> FetchViews(uids, ...) -> Logout()
// Secured from the first byte: ConnectTls(host, 993, settings) instead of
// Connect, and no StartTls.
//
// Credentials go out only when the caller asks for a log-in: the caller asks
// once the connection is as secure as the account wants. StartTls never falls
// back: when STARTTLS is not offered or refused, the connection is closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/response_reader.h"
#include "net/certificate_problem.h"
#include "net/tls_transport.h"
#include "net/transport.h"
#include "imap/layer.h"

namespace quillmere::imap {

enum class EImapStatus {
    Ok,      // the tagged OK
    No,      // the tagged NO: the server refused; the connection stays open
    Bad,     // the tagged BAD
    Failed,  // no tagged answer: see EImapFault
};

enum class EImapFault {
    None,
    NotConnected,   // no open connection
    ConnectFailed,  // the connection or its TLS could not be made (CertificateProblem())
    Closed,         // the server closed the connection, or a transport fault
    TimedOut,       // the time-out passed without a byte from the server
    Stopped,        // the stop test said so
    Bye,            // the server said BYE (its words are the result's text)
    Unreadable,     // bytes that are no IMAP, past a cap, or an answer out of turn
    OutOfBounds,    // the answer to a command went past its byte budget, or a response
                    // came slower than the least rate once begun
    Injection,      // bytes came after the OK to STARTTLS, before TLS began
    NotOffered,     // the server lacks what the call needs (STARTTLS, MOVE, UIDPLUS,
                    // a log-in it allows); nothing was sent
    Invalid,        // the caller's argument cannot be sent (a NUL byte); nothing was sent
};

// The outcome of one call.
struct SImapResult {
    EImapStatus status = EImapStatus::Failed;
    EImapFault fault = EImapFault::NotConnected;
    // The tagged response's response code, without brackets ("READ-ONLY").
    std::string code;
    // The server's words (the tagged response's text, or BYE's), or, when
    // the session failed on its own, why.
    std::string text;

    bool Ok() const { return status == EImapStatus::Ok; }
    // The server answered with a tagged NO or BAD.
    bool Refused() const { return status == EImapStatus::No || status == EImapStatus::Bad; }
};

// EXAMINE: the folder as it stands.
struct SImapFolderState : SImapResult {
    std::uint64_t exists = 0;
    std::uint64_t uidValidity = 0;
    std::uint64_t uidNext = 0;   // 0 when the server named none
    bool readOnly = false;       // the OK carried [READ-ONLY]
};

struct SImapMessageSize {
    std::uint32_t uid = 0;
    std::uint64_t size = 0;   // RFC822.SIZE
};

// Every message's UID and size, in UID order.
struct SImapListing : SImapResult {
    std::vector<SImapMessageSize> messages;
};

// One message of FetchViews: its header as sent (with the empty line that
// ends it) and the first bytes of its body.
struct SImapMessageView {
    std::uint32_t uid = 0;
    std::uint64_t size = 0;   // RFC822.SIZE
    std::string header;
    std::string text;         // at most the byte cap asked for
    // Its message sequence number, as the FETCH named it (ListViews: the
    // message's number in the folder examined).
    std::uint64_t sequence = 0;
};

// A view whose partial body ends before `lines` lines while the body goes
// on past it is fetched again with `bytes` of body (one UID FETCH of its
// text, sent at once) before it is handed over. With lines below 0, or
// bytes no more than the partial, no view is fetched again.
struct SImapFollowUp {
    int lines = -1;
    std::size_t bytes = 0;
};

// The messages a UID COPY or UID MOVE made in the target folder, as the
// server's COPYUID code named them (RFC 4315): the target's UIDVALIDITY and
// each source UID with its new UID. Empty when the server did not say.
struct SImapCopyUids {
    std::uint32_t uidValidity = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> uids;   // source, target
    // The target UID of `source`, 0 when not named.
    std::uint32_t TargetOf(std::uint32_t source) const;
    // Reads "COPYUID 38505 304,319:320 3956:3958" into this; false when the
    // code is no COPYUID or its sets do not pair up.
    bool Read(const std::string& code);
};

// One message's flags and a part of its header, from FetchStates.
struct SImapMessageState {
    std::uint32_t uid = 0;
    std::vector<std::string> flags;
    std::string header;   // the header part asked for, as sent
    // Compared without case ("\Deleted").
    bool Has(std::string_view flag) const;
};

struct SImapStates : SImapResult {
    std::vector<SImapMessageState> messages;   // in UID order, each once
};

// The UIDs a UID SEARCH found, ascending, each once.
struct SImapSearch : SImapResult {
    std::vector<std::uint32_t> uids;
};

struct SImapFolder {
    std::string name;     // as the server sent it (modified UTF-7): what commands take
    std::string display;  // decoded to UTF-8 (the sent name when it does not decode)
    std::vector<std::string> attributes;   // "\HasNoChildren", "\Junk", ...
    bool Has(std::string_view attribute) const;
};

struct SImapFolderList : SImapResult {
    std::vector<SImapFolder> folders;
    // The first folder with the \Junk attribute, or nullptr.
    const SImapFolder* Junk() const;
};

class CImapSession {
public:
    static constexpr int kSliceMs = 20;
    // Silence after which a wait gives up.
    static constexpr std::chrono::seconds kTimeout{60};
    // UIDs per UID FETCH of the views, and per command of a set (MOVE, STORE,
    // ...), which keeps every command line short.
    static constexpr std::size_t kChunkUids = 500;
    // Bytes of view commands sent and not yet answered: every chunk goes at
    // once, so the round trip is paid once, as long as their lines stay
    // within what the socket buffers hold (a client that writes while the
    // server's answers pile up unread could wait on a server waiting on it).
    static constexpr std::size_t kCommandBytesAhead = 32 * 1024;
    // Bytes of the body a view asks for by default.
    static constexpr std::size_t kViewTextBytes = 16 * 1024;
    // The most messages a listing takes, and folders a LIST.
    static constexpr std::size_t kMessageLimit = 1u << 20;
    static constexpr std::size_t kFolderLimit = 100000;
    // A server that never ends its answer with the tagged line, sending
    // untagged responses each within the reader's caps, is cut off here.
    static constexpr std::size_t kCommandBudget = 64u << 20;
    // What the views may bring for each message asked for, besides the
    // body's bytes asked: all of a view command's answers together, untagged
    // responses included, stay within this times the messages asked for.
    static constexpr std::size_t kViewBudgetPerUid = 128u << 10;
    // The least rate of a response once begun, as for POP3's replies.
    static constexpr std::size_t kMinimumRate = 1024;
    static constexpr std::chrono::seconds kRateWindow{10};

    CImapSession() = default;
    ~CImapSession();
    CImapSession(const CImapSession&) = delete;
    CImapSession& operator=(const CImapSession&) = delete;

    void SetTransport(std::unique_ptr<CTransport> transport);
    CTransport* Transport() { return transport_.get(); }
    // Called once per slice of every wait.
    void SetPump(std::function<bool()> pump) { pump_ = std::move(pump); }
    // Tested after each pump; true ends the wait (and the connection).
    void SetStopTest(std::function<bool()> stop) { stop_ = std::move(stop); }
    // While false, waits do not end on the stop test (a caller in the middle
    // of a change on the server finishes it first).
    void SetStoppable(bool stoppable) { stoppable_ = stoppable; }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // The most bytes the answer to one command may bring, untagged responses
    // included (kCommandBudget unless a test sets less). A view command may
    // bring kViewBudgetPerUid and its body's bytes for each UID it names
    // instead.
    void SetCommandBudget(std::size_t bytes) { commandBudget_ = bytes; }
    // Once a response has begun, each `window` must bring `bytesPerSecond`
    // on average (kMinimumRate over kRateWindow unless a test sets others).
    void SetRateBound(std::chrono::milliseconds window, std::size_t bytesPerSecond) {
        rateWindow_ = window;
        minimumRate_ = bytesPerSecond;
    }

    // Starts the connection. False when it could not even be started.
    bool Connect(const std::string& host, int port);
    // TLS from the first byte; the handshake runs within the greeting's wait.
    bool ConnectTls(const std::string& host, int port, const STlsSettings& settings);
    bool HostNotFound() const { return hostNotFound_; }
    // Why the last Connect or ConnectTls returned false.
    const std::string& ConnectError() const { return connectError_; }

    // The server's first response: OK or PREAUTH is Ok (PreAuthenticated()
    // tells which), BYE fails with its words.
    SImapResult Greeting();
    bool PreAuthenticated() const { return preauth_; }

    // CAPABILITY. The list is also taken from [CAPABILITY ...] codes.
    SImapResult Capability();
    const std::vector<std::string>& Capabilities() const { return caps_; }
    // Compared without case; "AUTH=PLAIN" for a mechanism.
    bool HasCapability(std::string_view name) const;

    // STARTTLS, only when the capabilities list it; then TLS over the
    // connection and CAPABILITY again. Any byte that came after the tagged OK
    // ends the session (fault Injection). On every failure the connection is
    // closed: there is no going on in plain text.
    SImapResult StartTls(const std::string& host, const STlsSettings& settings);
    bool Secured() const { return tls_ && tls_->Secured(); }
    std::string TlsProtocol() const { return tls_ ? tls_->Protocol() : std::string(); }
    const std::optional<SCertificateProblem>& CertificateProblem() const { return problem_; }

    // Log-in with a password: AUTHENTICATE PLAIN when offered, else LOGIN,
    // unless LOGINDISABLED is listed (fault NotOffered, nothing sent).
    SImapResult LogIn(const std::string& user, const std::string& password);
    // Log-in with an OAuth2 access token: OAUTHBEARER, else XOAUTH2.
    SImapResult LogInWithToken(const std::string& user, const std::string& token,
                               const std::string& host, int port);
    // The single ways, for a caller that chose: LOGIN with each string quoted
    // or sent as a literal where its bytes need one.
    SImapResult Login(const std::string& user, const std::string& password);
    // AUTHENTICATE with a base64 initial response (net/sasl), on the command
    // line where SASL-IR is offered, else after the server's "+". A challenge
    // after it (an OAuth2 error) is answered as the mechanism wants and its
    // decoded text kept in Challenge().
    SImapResult Authenticate(const std::string& mechanism, const std::string& initialResponse);
    const std::string& Challenge() const { return challenge_; }

    // EXAMINE: read-only, so nothing becomes \Seen. The name in UTF-8.
    SImapFolderState Examine(const std::string& folder);
    // SELECT: the same, read-write, for the commands that change the folder
    // (UID MOVE, STORE, EXPUNGE); the views still only peek.
    SImapFolderState Select(const std::string& folder);
    // UID FETCH 1:* (UID RFC822.SIZE) of the folder examined or selected.
    SImapListing ListMessages();
    // The header and first `textBytes` of the body of each UID, kChunkUids to
    // a command, every command on the way at once (within
    // kCommandBytesAhead). `onView` gets each message as soon as it is whole
    // (a UID asked for, once), in the order the server sent them; a view
    // fetched again for `followUp` holds back those after it until it is
    // whole. Returning false hands no more and sends no further command
    // (those on the way are still read). `onProgress` gets the messages done
    // and the number asked for.
    SImapResult FetchViews(const std::vector<std::uint32_t>& uids, std::size_t textBytes,
                           const std::function<bool(SImapMessageView&)>& onView,
                           const std::function<void(std::size_t, std::size_t)>& onProgress = {},
                           const SImapFollowUp& followUp = {});
    // The listing and the views together, in one command: the UID, size,
    // flags, header and first `textBytes` of the body of messages 1 to
    // `last` of the folder examined or selected ("UID FETCH 1:*" when that
    // is all of them, as the folder's EXISTS counted, else "FETCH 1:last").
    // Each view carries its sequence number: message n of the folder as it
    // was opened. A FETCH of a number past `last`, of a number or a UID
    // already handed, is no view. `onView` and `followUp` as for FetchViews.
    SImapResult ListViews(std::size_t last, std::size_t textBytes,
                          const std::function<bool(SImapMessageView&)>& onView,
                          const SImapFollowUp& followUp = {});
    // The folder's message count by its EXISTS, once examined or selected.
    std::uint64_t Exists() const { return exists_; }

    // UID FETCH <set> <items> ("(UID FLAGS)"), each FETCH's data list to
    // `onData`: for what the calls above do not ask.
    SImapResult UidFetch(const std::vector<std::uint32_t>& uids, const std::string& items,
                         const std::function<void(const SImapValue&)>& onData);

    // The flags and header part (`part`: "HEADER", or "HEADER.FIELDS
    // (MESSAGE-ID)") of each of `uids` that the folder still holds (a UID
    // no longer there is simply not answered), kChunkUids to a command; with
    // `uids` empty, of every message of the folder (UID FETCH 1:*). Nothing
    // is marked \Seen.
    SImapStates FetchStates(const std::vector<std::uint32_t>& uids, const std::string& part);

    // UID SEARCH HEADER <field> <value> in the folder examined or selected:
    // the messages whose `field` holds `value` (the server compares without
    // case, and a part of the field matches too: the caller checks what it
    // finds). The value goes quoted, or as a literal where it must.
    SImapSearch UidSearchHeader(const std::string& field, const std::string& value);
    // LIST "" "*" RETURN (SPECIAL-USE) where SPECIAL-USE is offered, else a
    // plain LIST (whose attributes may still name \Junk).
    SImapFolderList ListSpecialUse();
    // CREATE; the name in UTF-8.
    SImapResult Create(const std::string& folder);

    // APPEND of `message` (its bytes as they are, always a literal: "{n}"
    // and the server's "+" before it, or "{n+}" at once where LITERAL+ is
    // offered) to `folder` (UTF-8), with `flags` ("\\Seen"; "" for none)
    // and `dateTime` (AppendDateText; "" for the server's own time). A NUL
    // in the message is refused (Invalid): plain IMAP literals carry none.
    // A refusal before the literal (a tagged NO instead of "+") sends none
    // of it. The OK's code may name the new UID ("APPENDUID v uid").
    SImapResult Append(const std::string& folder, const std::string& flags, const std::string& dateTime,
                       std::string_view message);
    // An APPEND date-time, "07-Dec-2026 10:00:00 +0100": the moment
    // `unixSeconds` at `offsetMinutes` east of UTC.
    static std::string AppendDateText(std::int64_t unixSeconds, int offsetMinutes);

    // The UID commands, each over the set written compactly ("1:5,7"), in
    // commands of at most kChunkUids UIDs; the first refusal ends the call.
    // `copied`, when given, receives what the server's COPYUID codes named.
    SImapResult UidMove(const std::vector<std::uint32_t>& uids, const std::string& folder,
                        SImapCopyUids* copied = nullptr);
    SImapResult UidCopy(const std::vector<std::uint32_t>& uids, const std::string& folder,
                        SImapCopyUids* copied = nullptr);
    // UID STORE <set> <item>, the item as given ("+FLAGS.SILENT (\Deleted)").
    SImapResult UidStore(const std::vector<std::uint32_t>& uids, const std::string& item);
    // UID EXPUNGE (UIDPLUS): only the given messages go. Without UIDPLUS it
    // is refused (fault NotOffered): a plain EXPUNGE would also remove every
    // other message marked \Deleted by someone else.
    SImapResult UidExpunge(const std::vector<std::uint32_t>& uids);
    // The messages into `folder` and out of the one examined: UID MOVE where
    // MOVE is offered, else UID COPY, UID STORE +FLAGS.SILENT (\Deleted) and
    // UID EXPUNGE, which needs UIDPLUS (else NotOffered before any command).
    SImapResult MoveMessages(const std::vector<std::uint32_t>& uids, const std::string& folder,
                             SImapCopyUids* copied = nullptr);
    // UID STORE \Deleted and UID EXPUNGE of exactly these (needs UIDPLUS).
    SImapResult DeleteMessages(const std::vector<std::uint32_t>& uids);

    // LOGOUT, then closes.
    SImapResult Logout();
    void Close();
    bool IsOpen() const { return transport_ && transport_->IsOpen(); }

    // The sorted UIDs without repeats, as an IMAP set: "1:5,7,9:12".
    static std::string UidSetText(std::vector<std::uint32_t> uids);
    // Folder names beyond ASCII in IMAP's modified UTF-7 and back.
    static std::string EncodeFolderName(std::string_view utf8);
    static bool DecodeFolderName(std::string_view name, std::string& utf8);

private:
    // Takes an untagged response of the command running; true when it
    // served the command (its silence clock starts again).
    using Handler = std::function<bool(SImapResponse&)>;
    // Answers a continuation (after the command's own pieces are sent):
    // true with the line to send, false to cancel the command.
    using ContinuationHandler = std::function<bool(const SImapResponse&, std::string&)>;

    SImapResult Fault(EImapFault fault, std::string text);
    // The fault of the connection, closing it.
    SImapResult Lost(EImapFault fault, std::string text);
    std::string NextTag();
    bool Queue(std::string_view bytes);
    bool Flush(SImapResult& failure);
    // The next response, after the untagged ones every call looks at
    // (capabilities; BYE ends the session).
    bool NextResponse(SImapResponse& out, SImapResult& failure);
    void LookAtCodes(const std::string& code);
    SImapResult AfterLogIn(SImapResult result, std::uint64_t capsBefore);
    // Sends a command of one or more pieces (a literal's bytes begin a new
    // piece, sent after the server's "+" unless LITERAL+ was offered) and
    // reads to its tagged answer.
    SImapResult Run(std::vector<std::string> pieces, const Handler& untagged = {},
                    const ContinuationHandler& continuation = {});
    // The command at the head of the queue made progress (or reached the
    // head): its silence is counted from now.
    void Progressed();
    SImapFolderState OpenFolder(const char* verb, const std::string& folder);
    // The reading of FetchViews and ListViews: `commands` (without tags) go
    // out within kCommandBytesAhead, their FETCHes are made views, `accept`
    // says whether a view is one asked for and not had (and takes it), and
    // follow-ups go out as `followUp` says. `budget`: the bytes all answers
    // may bring, each follow-up adding its own share.
    SImapResult ReadViews(std::vector<std::string> commands, std::size_t budget, std::size_t textBytes,
                          const SImapFollowUp& followUp,
                          const std::function<bool(const SImapMessageView&)>& accept,
                          const std::function<bool(SImapMessageView&)>& onView,
                          const std::function<void()>& onDone);
    SImapResult RunSet(const std::string& verb, const std::vector<std::uint32_t>& uids,
                       const std::string& rest, SImapCopyUids* copied = nullptr);
    static SImapResult FromTagged(const SImapResponse& r);
    // Appends `s` as an IMAP string to the command's pieces: quoted where it
    // can be, else a literal. False when it holds a NUL.
    bool AppendString(std::vector<std::string>& pieces, std::string_view s) const;
    bool LiteralPlus() const;

    std::unique_ptr<CTransport> transport_;
    CTlsTransport* tls_ = nullptr;
    CImapResponseReader reader_;
    std::string inbox_;
    std::string outbox_;
    std::function<bool()> pump_;
    std::function<bool()> stop_;
    bool stoppable_ = true;
    std::chrono::milliseconds timeout_{kTimeout};
    std::uint64_t tagNumber_ = 0;
    std::size_t commandBudget_ = kCommandBudget;
    std::chrono::milliseconds rateWindow_{kRateWindow};
    std::size_t minimumRate_ = kMinimumRate;
    std::size_t budget_ = kCommandBudget;   // of the answers awaited now
    std::size_t received_ = 0;              // bytes since the budget was set
    // When the command at the head of the queue last made progress.
    CTransport::Clock::time_point quietSince_{};
    bool hostNotFound_ = false;
    std::string connectError_;
    bool preauth_ = false;
    bool loggingOut_ = false;
    std::uint64_t exists_ = 0;
    bool examined_ = false;
    std::vector<std::string> caps_;
    std::uint64_t capsSeen_ = 0;   // counts the times the server named its capabilities
    std::string challenge_;
    std::optional<SCertificateProblem> problem_;
};

// The stored text of a message seen over IMAP as a POP3 TOP would have
// given it, so that rows and identification are the same over both: the
// status line "+OK <size> octets", CR LF, the header as sent, and the first
// `lines` lines of the body (a last line the server ended without CR LF gets
// one, as POP3's TOP adds it; a line cut by the view's byte cap stays cut),
// all cut to `cap` bytes.
std::string ImapStoredText(const SImapMessageView& view, int lines, std::size_t cap);

}  // namespace quillmere::imap

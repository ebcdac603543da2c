/*
 * Drives one POP3 conversation over a CTransport and matches each server reply to the command that
 * asked for it. Send only queues a command: its bytes go to outbox_ and an SPending entry
 * (multi-line or not, byte budget, first word) goes to the back of pending_. The Read... calls
 * first Flush the outbox, then take replies in the order of pending_, so several commands can be
 * sent before their replies are read. Each wait runs in short slices bounded by the silence
 * time-out and by a minimum rate once a reply has begun, calling pump_ and stop_ between slices. A
 * wait that is stopped leaves its command marked abandoned, and its reply is read and dropped
 * before the next one is taken.
 */
#include "pop3/session.h"
#include "base/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include "pop3/layer.h"

namespace quillmere::pop3 {

namespace {

// Leading decimal digits of `text` from `i` on, capped at a billion: more
// is no mailbox, and a longer number must not overflow.
long long Digits(const std::string& text, std::size_t& i) {
    // At most ten digits are taken into the value (after nine it is below 10^9, one more step
    // makes it at most 9999999999), so it cannot overflow; `i` still moves past every digit, so
    // the caller sees where the number ends.
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (value < 1000000000LL) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return value;
}

}  // namespace

// Compares `name` with the first word of each capability line, ignoring case: "sasl" matches "SASL
// PLAIN". With no space in the line, find gives npos and min makes the whole line the word.
bool SCapaReply::Has(const std::string& name) const {
    for (const std::string& line : capabilities) {
        const std::size_t end = std::min(line.find(' '), line.size());
        if (end != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < end && same; ++i) same = ascii::Lower(line[i]) == ascii::Lower(name[i]);
        if (same) return true;
    }
    return false;
}

CPopSession::~CPopSession() { Close(); }

// tls_ points into the transport chain being replaced, so it is cleared along with it.
void CPopSession::SetTransport(std::unique_ptr<CTransport> transport) {
    Close();
    tls_ = nullptr;
    transport_ = std::move(transport);
}

void CPopSession::Fail(const std::string& text, int err) {
    lastError_ = text;
    lastErrno_ = err;
}

// Replies still due belong to the closed connection, so the reader, the pending commands and the
// unsent bytes all go; lastError_ is kept so a caller can still read why.
void CPopSession::Close() {
    if (transport_) transport_->Close();
    reader_.Reset();
    pending_.clear();
    outbox_.clear();
}

// Flags and error text of an earlier connection are cleared first, so every value read after a
// failure comes from this attempt.
bool CPopSession::Connect(const std::string& host, int port) {
    Close();
    hostNotFound_ = false;
    injection_ = false;
    problem_.reset();
    lastError_.clear();
    lastErrno_ = 0;
    if (!transport_) {
        Fail("No connection to make");
        lastWait_ = EWait::ConnectFailed;
        return false;
    }
    if (!transport_->Connect(host, port)) {
        hostNotFound_ = transport_->HostNotFound();
        Fail(transport_->LastError(), transport_->LastErrno());
        transport_->Close();
        lastWait_ = EWait::ConnectFailed;
        return false;
    }
    return true;
}

// With tls_ already set, the existing TLS wrapper is reused and only Connect runs again.
bool CPopSession::ConnectTls(const std::string& host, int port, const STlsSettings& settings) {
    // TLS goes over a plain transport, never over the TLS of a connection
    // before: the caller sets a fresh transport for each connection.
    if (transport_ && !tls_) {
        auto tls = std::make_unique<CTlsTransport>(std::move(transport_), settings);
        tls_ = tls.get();
        transport_ = std::move(tls);
    }
    return Connect(host, port);
}

SPopReply CPopSession::Stls() { return Command("STLS"); }

// To be called after an "+OK" to STLS has been read; a session that is closed or already in TLS
// fails with Closed.
bool CPopSession::StartTls(const std::string& host, const STlsSettings& settings) {
    injection_ = false;
    problem_.reset();
    if (!IsOpen() || tls_) {
        Fail("Not connected");
        lastWait_ = EWait::Closed;
        return false;
    }
    // The reply reader holds whatever came in with the "+OK": the server
    // cannot have sent it in TLS, so it is no reply of the secure connection
    // and must not be taken for one (RFC 2595 section 4, RFC 7457 2.2).
    if (reader_.Buffered() > 0 || !pending_.empty() || !outbox_.empty()) {
        injection_ = true;
        Close();
        Fail("The server sent more after its answer to STLS, before TLS began");
        lastWait_ = EWait::ProtocolError;
        return false;
    }
    // The TLS transport takes ownership of the plain one; tls_ keeps a non-owning pointer for the
    // TLS-only calls.
    auto tls = std::make_unique<CTlsTransport>(std::move(transport_), settings);
    tls_ = tls.get();
    transport_ = std::move(tls);
    reader_.Reset();
    if (!tls_->StartOver(host)) {
        Fail(tls_->LastError(), tls_->LastErrno());
        Close();
        lastWait_ = EWait::ConnectFailed;
        return false;
    }
    // The handshake now, in the same short, stoppable slices as any wait,
    // so that a refused certificate is known before a command is written.
    const auto start = transport_->Now();
    // The silence bound counts from the start of the handshake, not from the last byte, so the
    // handshake as a whole takes at most bounds_.silence.
    for (;;) {
        const auto now = transport_->Now();
        if (now - start >= bounds_.silence) {
            Close();
            Fail("No reply from the server");
            lastWait_ = EWait::TimedOut;
            return false;
        }
        const auto deadline =
            std::min(now + std::chrono::milliseconds(kSliceMs), start + bounds_.silence);
        const EIo io = tls_->Handshake(deadline);
        if (io == EIo::Ok) {
            lastWait_ = EWait::Ok;
            return true;
        }
        if (io != EIo::Timeout) {
            lastWait_ = FailFromTransport(io);
            return false;
        }
        // Between slices the owner may pump and stop; a stop closes the connection, as half a
        // handshake cannot be resumed.
        if (pump_) pump_();
        if (stoppable_ && stop_ && stop_()) {
            Close();
            Fail("Stopped");
            lastWait_ = EWait::Stopped;
            return false;
        }
    }
}

// The TLS problem, error text and errno are read from the transport before Close; ConnectFailed
// and Closed keep their own kind, any other failure reads as a lost connection and maps to Closed.
EWait CPopSession::FailFromTransport(EIo io) {
    if (tls_ && tls_->Problem()) problem_ = *tls_->Problem();
    const std::string why = transport_->LastError();
    const int err = transport_->LastErrno();
    Close();
    switch (io) {
    case EIo::ConnectFailed:
        Fail(why.empty() ? "Not able to connect" : why, err);
        return EWait::ConnectFailed;
    case EIo::Closed:
        Fail(why.empty() ? "Connection closed by the server" : why, err);
        return EWait::Closed;
    default:
        Fail(why.empty() ? "Connection lost" : why, err);
        return EWait::Closed;
    }
}

// Nothing is written here: Flush, called by ReadStatus, sends the queued bytes. The order of
// pending_ is the order replies are expected in, so a caller that sends several commands must read
// their replies in the same order.
bool CPopSession::Send(const std::string& command, bool multiLine, std::size_t budget) {
    if (!IsOpen()) {
        Fail("Not connected");
        lastWait_ = EWait::Closed;
        return false;
    }
    // RFC 1939: every command ends in CR LF.
    outbox_ += command;
    outbox_ += "\r\n";
    // Only the first word: the rest may be a password.
    pending_.push_back({multiLine, budget, command.substr(0, command.find(' '))});
    return true;
}

// The silence bound counts from the last slice that wrote bytes, so a slow but moving write is not
// cut off; unlike a wait, a write is never stopped.
bool CPopSession::Flush() {
    if (outbox_.empty()) return true;
    if (!IsOpen()) {
        outbox_.clear();
        Fail("Not connected");
        lastWait_ = EWait::Closed;
        return false;
    }
    std::string_view rest = outbox_;
    auto lastProgress = transport_->Now();
    while (!rest.empty()) {
        const auto now = transport_->Now();
        if (now - lastProgress >= bounds_.silence) {
            Close();
            Fail(std::generic_category().message(ETIMEDOUT), ETIMEDOUT);
            lastWait_ = EWait::Closed;
            return false;
        }
        const auto slice = std::chrono::milliseconds(kSliceMs);
        std::size_t written = 0;
        const EIo io =
            transport_->Write(rest, written,
                              std::min(now + slice, lastProgress + bounds_.silence));
        // The min keeps remove_prefix in range should the transport report more than it was given.
        rest.remove_prefix(std::min(written, rest.size()));
        if (written > 0) lastProgress = transport_->Now();
        if (io == EIo::Ok) break;
        if (io != EIo::Timeout) {
            lastWait_ = FailFromTransport(io);
            return false;
        }
        // Pump so the window stays alive, but never stop halfway through a
        // command: half a command would garble the conversation.
        if (pump_) pump_();
    }
    outbox_.clear();
    return true;
}

std::string CPopSession::Awaited() const {
    // The greeting's entry is an empty SPending, so its verb is empty.
    if (pending_.empty() || pending_.front().verb.empty()) return "greeting";
    return "reply to " + pending_.front().verb;
}

// Always closes and returns OutOfBounds; `what` completes a sentence such as "The server's reply
// to LIST came slower than ...".
EWait CPopSession::OutOfBounds(const std::string& what) {
    // The rest of the reply would be taken for the answer to the next
    // command, so the connection is of no further use.
    const std::string text =
        "The server's " + Awaited() + " " + what + "; the connection was dropped";
    Close();
    Fail(text);
    return EWait::OutOfBounds;
}

namespace {

// "10 seconds", "1 second", "0.2 seconds".
std::string SecondsText(std::chrono::milliseconds span) {
    const long long ms = span.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    while (text.back() == '0') text.pop_back();
    return text + " seconds";
}

}  // namespace

// Reads until the reader holds a complete item, feeding it every read. Returns Stopped without
// closing: the reply is still on its way, and the caller marks its command abandoned so it is
// drained later.
EWait CPopSession::Wait() {
    // A reply that came in with the one before needs no waiting.
    if (reader_.Complete()) return EWait::Ok;
    if (reader_.OverBudget())
        return OutOfBounds("went past " + BoundText(reader_.Budget()) + ", the most it may bring");
    if (!IsOpen()) {
        Fail("Not connected");
        return EWait::Closed;
    }
    auto lastByte = transport_->Now();
    // Once the reply has begun, each window of rateWindow from its first
    // byte must bring minimumRate bytes a second: a trickle that never
    // falls silent for long is no reply.
    const auto window = bounds_.rateWindow;
    // Bytes each window must bring: 1024 bytes/s over a 10 000 ms window is 1024 * 10000 / 1000 =
    // 10240; over a 200 ms test window it is 204. A zero window counts as 1 ms.
    const std::uint64_t perWindow =
        static_cast<std::uint64_t>(bounds_.minimumRate) *
        static_cast<std::uint64_t>(std::max<long long>(window.count(), 1)) / 1000;
    // A reply whose first part came in with the reply before has begun,
    // and that part counts in its first window.
    bool begun = reader_.Reading() && reader_.ItemBytes() > 0;
    auto windowStart = lastByte;
    std::uint64_t windowBytes = begun ? reader_.ItemBytes() : 0;
    for (;;) {
        const auto now = transport_->Now();
        if (now - lastByte >= bounds_.silence) {
            // A late reply would be taken for the answer to the next
            // command, so the connection is of no further use.
            Close();
            Fail("No reply from the server");
            return EWait::TimedOut;
        }
        // When a window ends with too few bytes the reply is given up; otherwise a fresh window
        // starts with a zero count.
        if (begun && now - windowStart >= window) {
            if (windowBytes < perWindow)
                return OutOfBounds("came slower than " + BoundText(bounds_.minimumRate) + "/s (" +
                                   std::to_string(windowBytes) +
                                   (windowBytes == 1 ? " byte in " : " bytes in ") +
                                   SecondsText(window) + ")");
            windowStart = now;
            windowBytes = 0;
        }
        // The slice also ends at the window's end, so a slow reply is judged on time and not up to
        // one slice late.
        auto deadline =
            std::min(now + std::chrono::milliseconds(kSliceMs), lastByte + bounds_.silence);
        if (begun) deadline = std::min(deadline, windowStart + window);
        inbox_.clear();
        const EIo io = transport_->Read(inbox_, deadline);
        if (io == EIo::Ok) {
            reader_.Feed(inbox_.data(), inbox_.size());
            if (reader_.OverBudget())
                return OutOfBounds("went past " + BoundText(reader_.Budget()) +
                                   ", the most it may bring");
            lastByte = transport_->Now();
            if (!begun) {
                begun = true;
                windowStart = lastByte;
            }
            windowBytes += inbox_.size();
            if (reader_.Complete()) return EWait::Ok;
        } else if (io != EIo::Timeout) {
            return FailFromTransport(io);
        }
        if (pump_) pump_();
        if (stoppable_ && stop_ && stop_()) return EWait::Stopped;
    }
}

void CPopSession::AbandonFirst() {
    for (SPending& p : pending_) {
        if (p.abandoned) continue;
        p.abandoned = true;
        return;
    }
}

// Reads and drops the replies of abandoned commands at the front of pending_. A reader already
// reading (an item whose wait was stopped) is left to finish that item; otherwise the next item is
// asked for. A body is read with cap 0, so nothing of it is kept. After a multi-line command's
// "+OK" the same entry stays at the front and its body is drained next.
EWait CPopSession::DrainAbandoned() {
    while (!pending_.empty() && pending_.front().abandoned) {
        SPending& p = pending_.front();
        if (!reader_.Reading() && !reader_.Complete()) {
            if (!p.statusRead)
                reader_.ExpectStatus(bounds_.statusLineBudget);
            else
                reader_.ExpectBody(0, p.budget);
        }
        const EWait w = Wait();
        if (w != EWait::Ok) return w;
        if (!p.statusRead) {
            SReply dropped;
            reader_.TakeStatus(dropped);
            p.statusRead = true;
            if (p.multiLine && dropped.IsOk()) continue;
        } else {
            std::string dropped;
            bool cut = false;
            reader_.TakeBody(dropped, cut);
        }
        pending_.pop_front();
    }
    return EWait::Ok;
}

// Flush and drain come first, so the status read belongs to the front command. The entry stays in
// pending_ only after an "+OK" to a multi-line command, since then a body follows.
EWait CPopSession::ReadStatus(SReply& out) {
    out = SReply();
    if (pending_.empty()) {
        Fail("No reply is awaited");
        return lastWait_ = EWait::Closed;
    }
    if (!Flush()) return lastWait_;
    EWait w = DrainAbandoned();
    if (w == EWait::Ok) {
        reader_.ExpectStatus(bounds_.statusLineBudget);
        w = Wait();
    }
    if (w == EWait::Ok) {
        reader_.TakeStatus(out);
        SPending& p = pending_.front();
        p.statusRead = true;
        if (out.IsProtocolError()) {
            // Nothing after it can be matched to a command any more.
            Close();
            Fail("Unexpected reply from the server: " + out.line.substr(0, 200));
            return lastWait_ = EWait::ProtocolError;
        }
        if (!p.multiLine || !out.IsOk()) pending_.pop_front();
    } else if (w == EWait::Stopped) {
        AbandonFirst();
    }
    return lastWait_ = w;
}

// With no command pending the budget is 0, so the first byte of any body already goes over it.
EWait CPopSession::ReadBody(std::size_t cap, std::string& body, bool& cut) {
    body.clear();
    cut = false;
    reader_.ExpectBody(cap, pending_.empty() ? 0 : pending_.front().budget);
    const EWait w = Wait();
    if (w == EWait::Ok) {
        reader_.TakeBody(body, cut);
        pending_.pop_front();
    } else if (w == EWait::Stopped) {
        AbandonFirst();
    }
    return lastWait_ = w;
}

// The pieces already went to `sink`; TakeBody only returns the reader to Idle and yields an empty
// string.
EWait CPopSession::ReadStreamedBody(const CReplyReader::BodySink& sink, std::size_t piece) {
    reader_.ExpectBodyStreamed(sink, piece, pending_.empty() ? 0 : pending_.front().budget);
    const EWait w = Wait();
    if (w == EWait::Ok) {
        std::string none;
        bool cut = false;
        reader_.TakeBody(none, cut);
        pending_.pop_front();
    } else if (w == EWait::Stopped) {
        AbandonFirst();
    }
    return lastWait_ = w;
}

// A body is read only after an "+OK" status; an "-ERR" ends the reply with no body.
void CPopSession::ReadMultiLine(SMultiLineReply& reply, std::size_t cap) {
    reply.wait = ReadStatus(reply.status);
    if (!reply.Ok()) return;
    reply.wait = ReadBody(cap, reply.body, reply.cut);
}

void CPopSession::AbandonAll() {
    for (SPending& p : pending_) p.abandoned = true;
}

// Every reply still owed is marked abandoned, so ReadStatus drains them and the status it returns
// is the answer to this command.
SPopReply CPopSession::Command(const std::string& command) {
    SPopReply reply;
    AbandonAll();
    if (!Send(command, false)) {
        reply.wait = lastWait_;
        return reply;
    }
    reply.wait = ReadStatus(reply.status);
    return reply;
}

// The greeting has no command, so an empty entry stands in the queue for it.
SPopReply CPopSession::Greeting() {
    SPopReply reply;
    if (!IsOpen()) {
        Fail("Not connected");
        reply.wait = lastWait_ = EWait::Closed;
        return reply;
    }
    // The greeting is the reply to the connection itself.
    pending_.push_back(SPending{});
    reply.wait = ReadStatus(reply.status);
    return reply;
}

SPopReply CPopSession::User(const std::string& name) { return Command("USER " + name); }

SPopReply CPopSession::Pass(const std::string& password) { return Command("PASS " + password); }

SPopReply CPopSession::AuthLine(const std::string& line) { return Command(line); }

bool CPopSession::SendUser(const std::string& name) { return Send("USER " + name, false); }

bool CPopSession::SendPass(const std::string& password) { return Send("PASS " + password, false); }

bool CPopSession::SendAuthLine(const std::string& line) { return Send(line, false); }

SPopReply CPopSession::ReadStatusReply() {
    SPopReply reply;
    reply.wait = ReadStatus(reply.status);
    return reply;
}

// A "+" whose text is empty or starts with a space, as against "+OK".
bool CPopSession::IsContinuation(const SReply& status) {
    return status.IsOk() && (status.line.empty() || status.line[0] == ' ');
}

SCapaReply CPopSession::Capa() {
    AbandonAll();
    if (!SendCapa()) {
        SCapaReply reply;
        reply.wait = lastWait_;
        return reply;
    }
    return ReadCapa();
}

bool CPopSession::SendCapa() { return Send("CAPA", true, bounds_.capaBudget); }

// Splits the body into lines, dropping a trailing CR and empty lines; a capability line is kept
// whole, its parameters included.
SCapaReply CPopSession::ReadCapa() {
    SCapaReply reply;
    ReadMultiLine(reply, 64 * 1024);
    if (!reply.Ok()) return reply;
    for (std::size_t pos = 0; pos < reply.body.size();) {
        std::size_t end = reply.body.find('\n', pos);
        if (end == std::string::npos) end = reply.body.size();
        std::string line = reply.body.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) reply.capabilities.push_back(line);
        pos = end + 1;
    }
    return reply;
}

SStatReply CPopSession::Stat() {
    AbandonAll();
    if (!SendStat()) {
        SStatReply reply;
        reply.wait = lastWait_;
        return reply;
    }
    return ReadStat();
}

bool CPopSession::SendStat() { return Send("STAT", false); }

// "+OK 2 320" arrives as line "OK 2 320": parsing starts at index 3 whatever is at index 2, giving
// count 2, countEnd 4 and then size 320. Without a leading "OK" nothing is parsed and parsed stays
// false.
SStatReply CPopSession::ReadStat() {
    SStatReply reply;
    reply.wait = ReadStatus(reply.status);
    const std::string& line = reply.status.line;
    if (!reply.Ok() || line.compare(0, 2, "OK") != 0) return reply;
    reply.parsed = true;
    std::size_t i = std::min<std::size_t>(3, line.size());
    reply.count = static_cast<long>(Digits(line, i));
    reply.countEnd = i;
    if (i < line.size() && line[i] == ' ') {
        ++i;
        reply.size = Digits(line, i);
    }
    return reply;
}

SListReply CPopSession::List() {
    AbandonAll();
    if (!SendList()) {
        SListReply reply;
        reply.wait = lastWait_;
        return reply;
    }
    return ReadList();
}

bool CPopSession::SendList() { return Send("LIST", true, bounds_.listingBudget); }

// Each "number size" line fills sizeOfNumber; a line without digits, a space and more digits, or
// with a number below 1, is skipped. A trailing CR is left out because Digits stops at it.
SListReply CPopSession::ReadList() {
    SListReply reply;
    // The cap equals the budget, and the budget counts every byte that comes, so a listing within
    // its budget is never cut.
    ReadMultiLine(reply, bounds_.listingBudget);
    if (!reply.Ok()) return reply;
    for (std::size_t pos = 0; pos < reply.body.size();) {
        std::size_t end = reply.body.find('\n', pos);
        if (end == std::string::npos) end = reply.body.size();
        const std::string line = reply.body.substr(pos, end - pos);
        pos = end + 1;
        std::size_t i = 0;
        const long long number = Digits(line, i);
        if (i == 0 || i >= line.size() || line[i] != ' ') continue;
        ++i;
        const std::size_t start = i;
        const long long size = Digits(line, i);
        if (i == start || number < 1) continue;
        reply.sizeOfNumber.emplace(static_cast<long>(number), size);
    }
    return reply;
}

SUidlReply CPopSession::Uidl() {
    AbandonAll();
    if (!SendUidl()) {
        SUidlReply reply;
        reply.wait = lastWait_;
        return reply;
    }
    return ReadUidl();
}

bool CPopSession::SendUidl() { return Send("UIDL", true, bounds_.listingBudget); }

SUidlReply CPopSession::ReadUidl() {
    SUidlReply reply;
    ReadMultiLine(reply, bounds_.listingBudget);
    if (reply.Ok()) reply.listing = ParseUidListing(reply.body, reply.cut);
    return reply;
}

bool CPopSession::SendTop(long n, int lines) {
    return Send("TOP " + std::to_string(n) + " " + std::to_string(lines), true,
                bounds_.topBudget);
}

STopReply CPopSession::ReadTop(std::size_t cap) {
    STopReply reply;
    ReadMultiLine(reply, cap);
    return reply;
}

// Send and read in one step, after dropping any replies still owed; SendTop with ReadTop split the
// same work for pipelined use.
STopReply CPopSession::Top(long n, int lines, std::size_t cap) {
    STopReply reply;
    AbandonAll();
    if (!SendTop(n, lines)) {
        reply.wait = lastWait_;
        return reply;
    }
    ReadMultiLine(reply, cap);
    return reply;
}

bool CPopSession::SendDele(long n) { return Send("DELE " + std::to_string(n), false); }

SPopReply CPopSession::ReadDele() {
    SPopReply reply;
    reply.wait = ReadStatus(reply.status);
    return reply;
}

bool CPopSession::SendRetr(long n) {
    return Send("RETR " + std::to_string(n), true, bounds_.retrBudget);
}

// The message body is streamed to `sink` only after an "+OK"; an "-ERR" status comes back with no
// body read.
SPopReply CPopSession::ReadRetr(const CReplyReader::BodySink& sink, std::size_t piece) {
    SPopReply reply;
    reply.wait = ReadStatus(reply.status);
    if (reply.Ok()) reply.wait = ReadStreamedBody(sink, piece);
    return reply;
}

SPopReply CPopSession::Dele(long n) { return Command("DELE " + std::to_string(n)); }

SPopReply CPopSession::Quit() { return Command("QUIT"); }

}  // namespace quillmere::pop3

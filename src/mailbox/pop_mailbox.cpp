#include "mailbox/pop_mailbox.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "net/sasl.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

namespace {

// A stored text whose first line ("+OK ...") names no size gets one from
// the LIST reply: "+OK <octets> octets", the form of a server that does
// give it. The Size cell, the offline file, the journal and every reader of
// a stored text take the size from that line, so it is filled in where the
// server answered TOP with a bare "+OK" (Dovecot does).
void GiveSizeLine(std::string& text, long long octets, std::size_t cap) {
    const std::size_t eol = text.find("\r\n");
    if (eol == std::string::npos || text.compare(0, 3, "+OK") != 0) return;
    // "+OK", a blank, digits, then a blank or the line's end: a size.
    std::size_t i = 3;
    if (i < eol && text[i] == ' ') {
        const std::size_t digits = ++i;
        while (i < eol && text[i] >= '0' && text[i] <= '9') ++i;
        if (i > digits && (i == eol || text[i] == ' ')) return;
    }
    text.replace(0, eol, "+OK " + std::to_string(octets) + " octets");
    if (text.size() > cap) text.resize(cap);
}

}  // namespace

CPopMailbox::CPopMailbox(const SMailboxSetup& setup) : setup_(setup), frame_(setup_) {
    session_.SetPump([this] {
        if (setup_.port) setup_.port->Pump();
        return true;
    });
    session_.SetStopTest([this] { return StopPressed(); });
    session_.SetBounds(setup_.bounds);
}

// --- the log-in --------------------------------------------------------------------

bool CPopMailbox::Open(const SAccount& account) {
    sizes_.clear();
    deleteAsked_ = false;
    withIds_ = true;
    return frame_.LogIn(account, *this);
}

bool CPopMailbox::LogIn(const SAccount& account) {
    sizes_.clear();
    deleteAsked_ = false;
    withIds_ = false;
    return frame_.LogIn(account, *this);
}

ILogInSteps::EConnect CPopMailbox::Connect(const SConnectionSettings& connection) {
    uidl_ = SUidlReply();
    capa_ = SCapaReply();
    capaAhead_ = uidlAhead_ = statAhead_ = listAhead_ = false;
    session_.SetTransport(setup_.transports());
    bool started = false;
    if (connection.security == ESecurity::Tls) {
        STlsSettings tls;
        tls.pinnedFingerprint = connection.pinnedFingerprint;
        started = session_.ConnectTls(connection.host, connection.port, tls);
    } else {
        started = session_.Connect(connection.host, connection.port);
    }
    if (started) return EConnect::Started;
    return session_.HostNotFound() ? EConnect::HostNotFound : EConnect::Failed;
}

ILogInSteps::EStep CPopMailbox::Greet(const SConnectionSettings& connection) {
    SPopReply reply = session_.Greeting();
    if (!reply.Answered()) return WaitFailed();
    if (reply.Refused()) {
        session_.Close();
        frame_.Fail(EMailFailure::ServerError, reply.status.line, ELogInDetail::GreetingRefused);
        return EStep::Failed;
    }
    frame_.Reply(EServerReply::Greeting, EProtocol::Pop3, reply.status.line);
    if (connection.security != ESecurity::StartTls) return EStep::Done;

    // RFC 2595: the server must say it can, and agree; anything else ends
    // here, never in plain text.
    frame_.Step(ELogInStep::Securing);
    const SCapaReply before = session_.Capa();
    if (!before.Answered()) return WaitFailed();
    if (!before.Ok() || !before.Has("STLS")) return RefuseInsecure(kNoStlsText);
    reply = session_.Stls();
    if (!reply.Answered()) return WaitFailed();
    if (!reply.Ok()) return RefuseInsecure(std::string(kStlsRefusedText) + " (" + reply.status.line + ")");
    STlsSettings tls;
    tls.pinnedFingerprint = connection.pinnedFingerprint;
    if (!session_.StartTls(connection.host, tls)) {
        if (session_.InjectionFound()) return RefuseInsecure(kInjectionText);
        return WaitFailed();
    }
    // What the server said before TLS may have been changed on the way
    // (RFC 2595 section 4): ask again.
    capa_ = session_.Capa();
    if (!capa_.Answered()) return WaitFailed();
    return EStep::Done;
}

ILogInSteps::EStep CPopMailbox::Authenticate(const SCredentialResult& credentials,
                                             const SConnectionSettings& connection) {
    const EStep loggedIn = SendSecret(credentials, connection);
    if (loggedIn != EStep::Done) return loggedIn;
    // Whether the server takes several commands at once (RFC 2449), asked
    // again: a server may offer more once the user is known. A server
    // without CAPA refuses it and is talked to one command at a time. Where
    // the server pipelines but nothing went behind the log-in (an OAuth2
    // exchange, which must be answered first), CAPA goes now with what
    // follows it.
    if (LogInPipelined() && !capaAhead_ && !SendBehindLogIn(true)) return WaitFailed();
    if (capaAhead_) {
        capaAhead_ = false;
        capa_ = session_.ReadCapa();
    } else {
        capa_ = session_.Capa();
    }
    if (!capa_.Answered()) return WaitFailed();
    if (!withIds_) return EStep::Done;
    // A server that lists PIPELINING only once the user is known gets the
    // listings together.
    if (!uidlAhead_ && Pipelining() && !SendBehindLogIn(false)) return WaitFailed();
    frame_.Step(ELogInStep::ListingIds);
    if (uidlAhead_) {
        uidlAhead_ = false;
        uidl_ = session_.ReadUidl();
    } else {
        uidl_ = session_.Uidl();
    }
    // A server without UIDL refuses it; its messages are then listed with
    // the id "0", as when no listing is known.
    if (!uidl_.Answered()) return WaitFailed();
    return EStep::Done;
}

bool CPopMailbox::SendBehindLogIn(bool capa) {
    if (capa) {
        if (!session_.SendCapa()) return false;
        capaAhead_ = true;
    }
    if (!withIds_) return true;
    if (!session_.SendUidl()) return false;
    uidlAhead_ = true;
    if (!countWithOpen_) return true;
    if (!session_.SendStat()) return false;
    statAhead_ = true;
    if (!session_.SendList()) return false;
    listAhead_ = true;
    return true;
}

void CPopMailbox::DropAhead() {
    if (capaAhead_ || uidlAhead_ || statAhead_ || listAhead_) session_.GiveUpUnread();
    capaAhead_ = uidlAhead_ = statAhead_ = listAhead_ = false;
}

ILogInSteps::EStep CPopMailbox::SendSecret(const SCredentialResult& credentials,
                                           const SConnectionSettings& connection) {
    const SAccount& account = frame_.Account();
    // The mechanisms offered on this connection as it now stands (after
    // STLS the answer was taken on the secure connection already).
    if (!capa_.Answered()) {
        capa_ = session_.Capa();
        if (!capa_.Answered()) return WaitFailed();
    }
    std::vector<std::string> mechanisms;
    if (capa_.Ok()) {
        for (const std::string& line : capa_.capabilities) {
            std::vector<std::string> listed;
            if (!CSasl::ParseSaslCapability(line, listed)) continue;
            for (std::string& m : listed)
                if (!CSasl::HasMechanism(mechanisms, m)) mechanisms.push_back(std::move(m));
        }
    }
    std::string response;
    if (credentials.kind == ECredentialKind::OAuth2Token) {
        if (CSasl::HasMechanism(mechanisms, "OAUTHBEARER")) {
            if (!CSasl::OAuthBearerResponse(account.user, connection.host, connection.port, credentials.secret,
                                            response))
                return EndLogIn("The user name or token cannot be sent with OAUTHBEARER");
            return SaslLogIn("OAUTHBEARER", response);
        }
        if (CSasl::HasMechanism(mechanisms, "XOAUTH2")) {
            if (!CSasl::XOAuth2Response(account.user, credentials.secret, response))
                return EndLogIn("The user name or token cannot be sent with XOAUTH2");
            return SaslLogIn("XOAUTH2", response);
        }
        return EndLogIn(kNoOAuth2Text);
    }
    if (CSasl::HasMechanism(mechanisms, "PLAIN")) {
        if (!CSasl::PlainResponse(account.user, credentials.secret, response))
            return EndLogIn("The user name or password cannot be sent with AUTH PLAIN");
        return SaslLogIn("PLAIN", response);
    }
    return UserAndPass(account.user, credentials.secret);
}

ILogInSteps::EStep CPopMailbox::UserAndPass(const std::string& user, const std::string& password) {
    // Where the server pipelines, USER, PASS and what follows the log-in go
    // in one write; each reply is still read in turn, and the first refusal
    // ends the log-in with the rest unread.
    const bool pipelined = LogInPipelined();
    frame_.Step(ELogInStep::SendingUser);
    SPopReply reply;
    if (pipelined) {
        if (!session_.SendUser(user) || !session_.SendPass(password) || !SendBehindLogIn(true))
            return WaitFailed();
        reply = session_.ReadStatusReply();
    } else {
        reply = session_.User(user);
    }
    if (!reply.Answered()) return WaitFailed();
    if (reply.Refused()) return LogInRefused(reply.status.line);
    frame_.Reply(EServerReply::LogIn, EProtocol::Pop3, reply.status.line);

    frame_.Step(ELogInStep::SendingPassword);
    reply = pipelined ? session_.ReadStatusReply() : session_.Pass(password);
    if (!reply.Answered()) return WaitFailed();
    if (reply.Refused()) return LogInRefused(reply.status.line);
    frame_.Reply(EServerReply::LogIn, EProtocol::Pop3, reply.status.line);
    return EStep::Done;
}

ILogInSteps::EStep CPopMailbox::SaslLogIn(const std::string& mechanism, const std::string& initialResponse) {
    frame_.Step(ELogInStep::SendingUser, "AUTH " + mechanism);
    const SSaslAuthLines lines = CSasl::AuthLines(mechanism, initialResponse);
    // PLAIN is over once its response is sent, so what follows the log-in
    // may go right behind that line where the server pipelines. An OAuth2
    // server answers a refused token with a challenge that must be answered
    // before anything else: nothing goes behind those.
    const bool behind = LogInPipelined() && mechanism == "PLAIN";
    // Sends a line of the exchange and reads its answer; behind the
    // client's last line goes what follows the log-in.
    const auto exchange = [&](const std::string& line, bool last) {
        if (!(behind && last)) return session_.AuthLine(line);
        SPopReply sent;
        if (!session_.SendAuthLine(line) || !SendBehindLogIn(true)) {
            sent.wait = session_.LastWait();
            return sent;
        }
        return session_.ReadStatusReply();
    };
    SPopReply reply = exchange(lines.command, lines.response.empty());
    if (!reply.Answered()) return WaitFailed();
    // A response too long for the command line goes after the first "+ ".
    if (!lines.response.empty() && CPopSession::IsContinuation(reply.status)) {
        reply = exchange(lines.response, true);
        if (!reply.Answered()) return WaitFailed();
    }
    std::string challenge;
    if (CPopSession::IsContinuation(reply.status) && capaAhead_) {
        // PLAIN's whole response went, and the server still asks: it takes
        // the first command sent behind for the client's answer, as it would
        // the cancelling "*", and ends the exchange with its reply to it.
        capaAhead_ = uidlAhead_ = statAhead_ = listAhead_ = false;
        reply = session_.ReadStatusReply();
        if (!reply.Answered()) return WaitFailed();
        if (!reply.Refused()) return EndLogIn("The server did not end the AUTH " + mechanism + " exchange");
    } else if (CPopSession::IsContinuation(reply.status)) {
        // After the whole response, a "+ " is the server's word on why it
        // refuses: OAuth2 servers send a JSON error (RFC 7628) that the
        // client acknowledges with an empty line, and the "-ERR" follows.
        // PLAIN has nothing more to say, so the exchange is cancelled.
        std::string decoded;
        const bool oauth = mechanism != "PLAIN";
        if (oauth && CSasl::DecodeChallenge("+" + reply.status.line, decoded))
            challenge = CSasl::ChallengeText(decoded);
        reply = session_.AuthLine(oauth ? CSasl::kErrorAcknowledgement : CSasl::kCancel);
        if (!reply.Answered()) return WaitFailed();
        if (CPopSession::IsContinuation(reply.status))
            return EndLogIn("The server did not end the AUTH " + mechanism + " exchange");
    }
    std::string shown = reply.status.line;
    if (!challenge.empty()) shown += " (" + challenge + ")";
    if (!reply.Ok()) return LogInRefused(shown);
    frame_.Reply(EServerReply::LogIn, EProtocol::Pop3, shown);
    return EStep::Done;
}

ILogInSteps::EStep CPopMailbox::WaitFailed() {
    const EWait w = session_.LastWait();
    if (w == EWait::Stopped) {
        session_.Close();
        frame_.Stopped();
        return EStep::Failed;
    }
    if (const auto& problem = session_.CertificateProblem()) return RefuseInsecure(problem->Summary());
    if (w == EWait::ConnectFailed) {
        session_.Close();
        frame_.Fail(EMailFailure::ConnectFailed, session_.LastError());
        return EStep::Failed;
    }
    ReportConnectionFailure();
    return EStep::Failed;
}

ILogInSteps::EStep CPopMailbox::EndLogIn(const std::string& why) {
    session_.Close();
    frame_.Fail(EMailFailure::ServerError, why);
    return EStep::Failed;
}

ILogInSteps::EStep CPopMailbox::LogInRefused(const std::string& serverLine) {
    session_.Close();
    // The server's "-ERR" line is the whole answer.
    frame_.Refused(serverLine, ELogInDetail::ServerLine);
    return EStep::Refused;
}

ILogInSteps::EStep CPopMailbox::RefuseInsecure(const std::string& why) {
    const bool certificate = session_.CertificateProblem().has_value();
    session_.Close();
    frame_.Insecure(why, certificate);
    return certificate ? EStep::CertificateRefused : EStep::Failed;
}

SPipelineWindow CPopMailbox::Window() const {
    if (!Pipelining()) return {1, 0};
    SPipelineWindow w = setup_.window;
    if (w.commands < 1) w.commands = 1;
    return w;
}

// --- failures and the count ----------------------------------------------------------------

std::string CPopMailbox::LastError() const { return frame_.Hide(session_.LastError()); }

std::string CPopMailbox::FailureText() const {
    std::string why = session_.LastError();
    if (session_.LastWait() == EWait::TimedOut)
        why += " in " + std::to_string(session_.Timeout().count() / 1000) + " seconds";
    if (why.empty()) why = "Connection lost";
    return frame_.Hide(why);
}

void CPopMailbox::ReportConnectionFailure() {
    const std::string why = FailureText();
    const EMailFailure kind =
        session_.LastWait() == EWait::TimedOut ? EMailFailure::TimedOut : EMailFailure::ConnectionLost;
    session_.Close();
    frame_.Fail(kind, why);
}

SStatReply CPopMailbox::RequestStat(long& mailCount) {
    mailCount = 0;
    SStatReply stat;
    if (statAhead_) {
        statAhead_ = false;
        stat = session_.ReadStat();
    } else {
        DropAhead();
        stat = session_.Stat();
    }
    if (!stat.Answered()) {
        if (stat.wait != EWait::Stopped) ReportConnectionFailure();
        return stat;
    }
    frame_.Reply(EServerReply::Count, EProtocol::Pop3, stat.status.line, stat.parsed ? stat.countEnd : 0);
    if (!stat.parsed) return stat;
    mailCount = stat.count;
    // The count is only the server's word; a listing names each message.
    if (uidl_.Ok() && uidl_.listing.Valid())
        mailCount = std::min<long>(mailCount, static_cast<long>(uidl_.listing.Size()));
    return stat;
}

bool CPopMailbox::ViewOf(long number, const STopReply& top, SMessageView& view) {
    // The text is kept as the server sent it: the window shows mail in its
    // own case and decodes what is encoded, while the parser and the
    // identifier read the lowered form they derive from it.
    view.number = number;
    view.text.clear();
    view.refused = false;
    if (top.Refused()) {
        view.refused = true;
        view.text = "-" + frame_.Hide(top.status.line);
        return true;
    }
    if (!top.Ok()) {
        if (top.wait != EWait::Stopped) ReportConnectionFailure();
        return false;
    }
    view.text = "+" + top.status.line + "\r\n";
    if (view.text.size() > kStoredTextCap) view.text.resize(kStoredTextCap);
    view.text.append(top.body, 0, kStoredTextCap - view.text.size());
    if (const std::optional<long long> size = SizeOf(number)) GiveSizeLine(view.text, *size, kStoredTextCap);
    return true;
}

const SUidListing& CPopMailbox::Ids() const {
    static const SUidListing none;
    return uidl_.Ok() ? uidl_.listing : none;
}

bool CPopMailbox::HasIdListing() const { return uidl_.Ok(); }

SMailboxCount CPopMailbox::Count() {
    SMailboxCount out;
    long mailCount = 0;
    const SStatReply stat = RequestStat(mailCount);
    // LIST, when it went with the log-in, is read only for a message.
    if (!stat.parsed || mailCount < 1) DropAhead();
    if (!stat.Answered()) {
        // A broken connection has been reported and closed by RequestStat.
        out.end = stat.wait == EWait::Stopped ? EMailboxEnd::Stopped : EMailboxEnd::Failed;
        return out;
    }
    if (!stat.parsed) return out;
    out.counted = true;
    out.count = mailCount;
    if (mailCount < 1) return out;
    SListReply list;
    if (listAhead_) {
        listAhead_ = false;
        list = session_.ReadList();
    } else {
        list = session_.List();
    }
    if (!list.Answered() && list.wait != EWait::Stopped) {
        ReportConnectionFailure();
        out.end = EMailboxEnd::Failed;
        return out;
    }
    // STAT's count is only the server's word: a count of two billion would
    // send a TOP for each. A listing names each message, so the count is the
    // smaller of the two (a server numbers its messages 1 to n in a session).
    if (HasIdListing()) {
        out.count = std::min<long>(mailCount, static_cast<long>(Ids().Size()));
    } else if (list.Ok()) {
        out.count = std::min<long>(mailCount, static_cast<long>(list.sizeOfNumber.size()));
    } else if (list.Refused()) {
        out.end = EMailboxEnd::Failed;
        out.fault =
            "The server refused both UIDL and LIST, so its message count cannot be confirmed; no "
            "message was listed";
        return out;
    }
    sizes_ = std::move(list.sizeOfNumber);
    return out;
}

SMailboxCount CPopMailbox::CountOnly() {
    SMailboxCount out;
    long mailCount = 0;
    const SStatReply stat = RequestStat(mailCount);
    DropAhead();
    if (!stat.Answered()) {
        // A broken connection has been reported and closed by RequestStat.
        out.end = stat.wait == EWait::Stopped ? EMailboxEnd::Stopped : EMailboxEnd::Failed;
        return out;
    }
    out.counted = stat.parsed;
    out.count = stat.parsed ? mailCount : 0;
    return out;
}

std::optional<long long> CPopMailbox::SizeOf(long number) const {
    const auto it = sizes_.find(number);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
}

// --- views, copies, deletions ------------------------------------------------------------

EMailboxEnd CPopMailbox::FetchViews(long last, int lines,
                                    const std::function<bool(const SMessageView&)>& take) {
    DropAhead();
    const auto bytesOf = [&](long n) {
        const auto it = sizes_.find(n);
        return it == sizes_.end() ? static_cast<long long>(kStoredTextCap) : it->second;
    };
    CCommandQueue queue(session_, Window(), kStoredTextCap);
    long next = 1;
    const auto fill = [&](CCommandQueue& q) {
        if (StopPressed()) return false;
        while (next <= last && !StopPressed() && q.HasRoom(bytesOf(next))) {
            q.Send(SQueuedCommand::Top(next, lines, bytesOf(next)));
            ++next;
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        SMessageView view;
        ViewOf(got.command.number, got.reply, view);
        return take(view);
    };
    switch (queue.Run(fill, handle)) {
    case CCommandQueue::EEnd::Done: return EMailboxEnd::Done;
    case CCommandQueue::EEnd::Ended: return StopPressed() ? EMailboxEnd::Stopped : EMailboxEnd::Ended;
    case CCommandQueue::EEnd::NoReply: break;
    }
    // Stop: the message being waited for is not viewed, since nothing of it
    // (or only a part) has come. Anything else is reported by ViewOf.
    SMessageView lost;
    ViewOf(queue.FailedReply().command.number, queue.FailedReply().reply, lost);
    return queue.FailedReply().reply.wait == EWait::Stopped ? EMailboxEnd::Stopped : EMailboxEnd::Failed;
}

EMailboxEnd CPopMailbox::FetchHeaders(const std::vector<long>& numbers,
                                      const std::function<void(const SMessageView&)>& take) {
    DropAhead();
    CStopIgnored ignoreStop(session_);
    CCommandQueue queue(session_, Window(), kStoredTextCap);
    std::size_t next = 0;
    const auto fill = [&](CCommandQueue& q) {
        while (next < numbers.size() && q.HasRoom()) q.Send(SQueuedCommand::Top(numbers[next++], 0));
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        SMessageView view;
        ViewOf(got.command.number, got.reply, view);
        take(view);
        return true;
    };
    if (queue.Run(fill, handle) == CCommandQueue::EEnd::Done) return EMailboxEnd::Done;
    // ViewOf reports the failure and closes the connection.
    SMessageView lost;
    ViewOf(queue.FailedReply().command.number, queue.FailedReply().reply, lost);
    return EMailboxEnd::Failed;
}

EMailboxEnd CPopMailbox::ListSizes() {
    CStopIgnored ignoreStop(session_);
    SListReply list;
    if (listAhead_ && !capaAhead_ && !uidlAhead_ && !statAhead_) {
        listAhead_ = false;
        list = session_.ReadList();
    } else {
        DropAhead();
        list = session_.List();
    }
    if (!list.Answered()) {
        ReportConnectionFailure();
        return EMailboxEnd::Failed;
    }
    if (list.Ok()) sizes_ = std::move(list.sizeOfNumber);
    return EMailboxEnd::Done;
}

EMailboxEnd CPopMailbox::FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                                     const WholeDone& done) {
    DropAhead();
    // Every copy asked for is read to its end: a copy cut short by Stop
    // would only be thrown away.
    CStopIgnored ignoreStop(session_);
    CCommandQueue queue(session_, Window(), kStoredTextCap);
    queue.SetPieceSink([&](const SQueuedCommand& command, std::string_view part) {
        if (piece) piece(command.number, part);
    });
    std::size_t next = 0;
    const auto fill = [&](CCommandQueue& q) {
        while (next < numbers.size()) {
            // A message of no listed size counts as one of the window's
            // bytes whole: it goes alone.
            const long long bytes = SizeOf(numbers[next]).value_or(q.Window().bytes);
            if (!q.HasRoom(bytes)) break;
            if (!q.Send(SQueuedCommand::Retr(numbers[next], bytes))) return true;
            ++next;
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        if (done) done(got.command.number, got.reply.status.IsOk(), frame_.Hide(got.reply.status.line));
        return true;
    };
    if (queue.Run(fill, handle) != CCommandQueue::EEnd::Done) return Lost(queue);
    if (next < numbers.size()) {
        // A command could not go: the connection is gone.
        ReportConnectionFailure();
        return EMailboxEnd::Failed;
    }
    return EMailboxEnd::Done;
}

EMailboxEnd CPopMailbox::Lost(const CCommandQueue& queue) {
    if (queue.FailedReply().reply.wait == EWait::Stopped) return EMailboxEnd::Stopped;
    ReportConnectionFailure();
    return EMailboxEnd::Failed;
}

SMailboxDeletion CPopMailbox::Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                                     const DeleteAsking& asking) {
    DropAhead();
    // The answers of what went are read whatever Stop says; Stop only ends
    // the asking.
    CStopIgnored ignoreStop(session_);
    CCommandQueue queue(session_, Window(), kStoredTextCap);
    SMailboxDeletion out;
    std::size_t next = 0;
    bool lost = false;   // a command could not go: the connection is gone
    const auto fill = [&](CCommandQueue& q) {
        while (out.end == EMailboxEnd::Done && !lost && next < numbers.size() && q.HasRoom()) {
            if (StopPressed()) out.end = EMailboxEnd::Stopped;
            else if (asking && !asking(numbers[next])) out.end = EMailboxEnd::Ended;
            else if (!q.Send(SQueuedCommand::Dele(numbers[next]))) lost = true;
            else {
                deleteAsked_ = true;
                ++next;
            }
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        answer(got.command.number, got.reply.status.IsOk(), frame_.Hide(got.reply.status.line));
        return true;
    };
    if (queue.Run(fill, handle) != CCommandQueue::EEnd::Done) {
        out.end = Lost(queue);
    } else if (lost) {
        ReportConnectionFailure();
        out.end = EMailboxEnd::Failed;
    }
    out.neverAsked.assign(numbers.begin() + static_cast<std::ptrdiff_t>(next), numbers.end());
    return out;
}

SMailboxDeletion CPopMailbox::CopyAndDelete(const SMailboxStream& stream) {
    // Every copy asked for is read to its end, and every answer to a DELE:
    // Stop only ends the asking.
    CStopIgnored ignoreStop(session_);
    CCommandQueue queue(session_, Window(), kStoredTextCap);
    queue.SetPieceSink([&](const SQueuedCommand& command, std::string_view part) {
        if (stream.piece) stream.piece(command.number, part);
    });
    SMailboxDeletion out;
    std::set<long> deleteAsked;
    std::deque<long> toDelete;   // cleared, not yet asked
    std::size_t next = 0;        // the next message to fetch
    bool asking = true;
    bool lost = false;           // a command could not go: the connection is gone
    const auto fill = [&](CCommandQueue& q) {
        if (stream.cleared)
            for (long n : stream.cleared()) toDelete.push_back(n);
        if (asking && (StopPressed() || (stream.goOn && !stream.goOn()))) {
            asking = false;
            out.end = StopPressed() ? EMailboxEnd::Stopped : EMailboxEnd::Ended;
        }
        // The deletions first: what they wait for has come.
        while (asking && !lost && !toDelete.empty() && q.HasRoom()) {
            const long n = toDelete.front();
            if (stream.asking && !stream.asking(n)) {
                asking = false;
                out.end = EMailboxEnd::Ended;
                break;
            }
            if (!q.Send(SQueuedCommand::Dele(n))) {
                lost = true;
                break;
            }
            deleteAsked_ = true;
            deleteAsked.insert(n);
            toDelete.pop_front();
            if (StopPressed()) {
                asking = false;
                out.end = EMailboxEnd::Stopped;
            }
        }
        while (asking && !lost && next < stream.numbers.size()) {
            const long n = stream.numbers[next];
            const bool headerOnly = stream.headerOnly.count(n) != 0;
            // A message of no listed size counts as one of the window's
            // bytes whole: it goes alone. A header alone counts as nothing,
            // as in FetchHeaders: it is small beside any copy.
            const long long bytes = headerOnly ? 0 : SizeOf(n).value_or(q.Window().bytes);
            if (!q.HasRoom(bytes)) break;
            if (!q.Send(headerOnly ? SQueuedCommand::Top(n, 0, bytes) : SQueuedCommand::Retr(n, bytes))) {
                lost = true;
                break;
            }
            ++next;
            if (StopPressed()) {
                asking = false;
                out.end = EMailboxEnd::Stopped;
            }
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        const long n = got.command.number;
        switch (got.command.verb) {
        case SQueuedCommand::EVerb::Dele:
            if (stream.answer) stream.answer(n, got.reply.status.IsOk(), frame_.Hide(got.reply.status.line));
            break;
        case SQueuedCommand::EVerb::Retr:
            if (stream.done) stream.done(n, got.reply.status.IsOk(), frame_.Hide(got.reply.status.line));
            break;
        case SQueuedCommand::EVerb::Top: {
            SMessageView view;
            ViewOf(n, got.reply, view);
            if (stream.header) stream.header(view);
            break;
        }
        }
        return true;
    };
    if (queue.Run(fill, handle) != CCommandQueue::EEnd::Done) {
        out.end = Lost(queue);
    } else if (lost) {
        ReportConnectionFailure();
        out.end = EMailboxEnd::Failed;
    }
    for (long n : stream.numbers)
        if (!deleteAsked.count(n)) out.neverAsked.push_back(n);
    return out;
}

EMailboxEnd CPopMailbox::Sweep(const SMailboxSweep& sweep) {
    DropAhead();
    CStopIgnored ignoreStop(session_);
    CCommandQueue queue(session_, Window(), kStoredTextCap);
    // Each TOP counts as a whole stored text against the window's bytes.
    const long long topBytes = static_cast<long long>(kStoredTextCap);
    // A DELE that no reply decides goes right behind its TOP; without
    // PIPELINING each reply is read before the next command all the same.
    const bool withView = sweep.deleteEach && queue.Window().commands > 1;
    long next = 1;
    bool sending = true;
    const auto dele = [&](long n) {
        if (!sending) return;
        if (sweep.deleting && !sweep.deleting(n)) {
            sending = false;
            return;
        }
        if (queue.Send(SQueuedCommand::Dele(n))) deleteAsked_ = true;
    };
    const auto fill = [&](CCommandQueue& q) {
        if (StopPressed()) sending = false;
        long end = next;
        if (sending && next <= sweep.last)
            end = next + static_cast<long>(q.Room(static_cast<std::size_t>(sweep.last - next + 1),
                                                  topBytes, withView ? 2 : 1));
        if (end > next && sweep.asking) {
            std::vector<long> numbers;
            for (long n = next; n < end; ++n) numbers.push_back(n);
            if (!sweep.asking(numbers, withView)) {
                end = next;
                sending = false;
            }
        }
        // Stop is looked at before each message; the DELE of one already
        // asked for still goes with it.
        for (; next < end && !StopPressed() && sending; ++next) {
            q.Send(SQueuedCommand::Top(next, sweep.lines, topBytes));
            if (withView) dele(next);
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        const long n = got.command.number;
        if (got.command.verb == SQueuedCommand::EVerb::Dele) {
            if (sweep.answer) sweep.answer(n, got.reply.status.IsOk(), frame_.Hide(got.reply.status.line));
            return true;
        }
        SMessageView view;
        ViewOf(n, got.reply, view);
        // The judge has looked at Stop: what it lets go goes.
        if (sweep.judge && sweep.judge(view) && !withView) dele(n);
        return true;
    };
    if (queue.Run(fill, handle) != CCommandQueue::EEnd::Done) return Lost(queue);
    return StopPressed() ? EMailboxEnd::Stopped : EMailboxEnd::Done;
}

SMailboxCommit CPopMailbox::Commit() {
    CStopIgnored ignoreStop(session_);
    const SPopReply quit = session_.Quit();
    SMailboxCommit out;
    out.answered = quit.Answered();
    out.accepted = quit.Ok();
    if (out.answered) out.line = frame_.Hide(quit.status.line);
    session_.Close();
    return out;
}

SMailboxCommit CPopMailbox::LogOut() {
    // QUIT commits every DELE of the session: after one, only a dropped
    // connection leaves the messages where they are.
    if (!deleteAsked_ && session_.IsOpen()) return Commit();
    session_.Close();
    return SMailboxCommit();
}

void CPopMailbox::Close() { session_.Close(); }

bool CPopMailbox::IsOpen() const { return session_.IsOpen(); }

}  // namespace quillmere::mailbox

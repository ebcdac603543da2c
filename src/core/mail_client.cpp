#include "core/mail_client.h"

#include <algorithm>

#include "accounts/account_columns.h"
#include "core/app_core.h"
#include "core/check_operation.h"
#include "core/direct_deletion.h"
#include "core/marked_deletion.h"
#include "core/window_words.h"
#include "base/blocking_call.h"
#include "base/masked_text.h"
#include "net/sasl.h"
#include "net/secret_forms.h"
#include "net/socket_transport.h"
#include "base/working_folder.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

// A cell holding a byte below the blank (a line break above all) would let
// the cell's text end our command early and start one of its own.
bool HoldsControlByte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

CMailClient::CMailClient(CAppCore& app)
    : app_(app), factory_([] { return std::make_unique<CSocketTransport>(); }),
      events_(std::make_unique<CWindowWords>(*this)) {
    session_.SetPump([this] {
        app_.Context().Yield();
        return true;
    });
    session_.SetStopTest([this] { return app_.Context().stopFlag.load(); });
}

CMailClient::~CMailClient() = default;

SCheckResult CMailClient::CheckMarkedAccounts(bool dryRun) {
    return CCheckOperation(*this, dryRun).CheckMarkedAccounts();
}

SCheckResult CMailClient::CheckThisAccount(int row, int col) {
    return CCheckOperation(*this).CheckThisAccount(row, col);
}

SAccountOutcome CMailClient::RetrieveHeaders(int row) {
    return CCheckOperation(*this).RetrieveHeaders(row);
}

SMarkedDeletionResult CMailClient::DeleteMarkedMessages(bool dryRun) {
    return CMarkedDeletion(*this).Run(dryRun);
}

SDirectDeletionResult CMailClient::DeleteDirect(int row,
                                                std::optional<SDirectDeletionRequest> request) {
    return CDirectDeletion(*this).Run(row, request);
}

SPipelineWindow CMailClient::Window() const {
    if (!Pipelining()) return {1, 0};
    SPipelineWindow w = window_;
    if (w.commands < 1) w.commands = 1;
    return w;
}

void CMailClient::SetEvents(std::unique_ptr<IMailEvents> events) {
    events_ = events ? std::move(events) : std::make_unique<CWindowWords>(*this);
}

EMailFailure CMailClient::FailureOf(int row) const {
    const ELogInProblem problem = LogInProblem(row);
    const auto it = failures_.find(row);
    const EMailFailure kind = it == failures_.end() ? EMailFailure::None : it->second.kind;
    if (kind != EMailFailure::None) {
        // The log-in knows a refused certificate whatever protocol refused it.
        if (kind == EMailFailure::Insecure && problem == ELogInProblem::Certificate)
            return EMailFailure::Certificate;
        return kind;
    }
    switch (problem) {
    case ELogInProblem::Credentials: return EMailFailure::Credentials;
    case ELogInProblem::Certificate: return EMailFailure::Certificate;
    case ELogInProblem::Refused: return EMailFailure::LogInRefused;
    case ELogInProblem::Other: return EMailFailure::ServerError;
    case ELogInProblem::None: break;
    }
    return EMailFailure::None;
}

std::string CMailClient::ConnectFailureWords() const {
    return secureFailure_.empty() ? session_.LastError() : secureFailure_;
}

void CMailClient::SetTransportFactory(TransportFactory factory) { factory_ = std::move(factory); }

void CMailClient::SetReplyTimeout(std::chrono::milliseconds timeout) { session_.SetTimeout(timeout); }

bool CMailClient::Busy() const { return app_.Runner().Conversing(); }

CMailClient::CBusyScope::CBusyScope(CMailClient& mail) : conversation_(mail.App().Runner()) {}

bool CMailClient::RefuseIfBusy() {
    if (!Busy()) return false;
    SetAccountStatus(kBusyText);
    return true;
}

std::string CMailClient::HideSecrets(std::string text) const {
    for (const std::string& secret : secrets_) text = MaskedText(std::move(text), secret);
    return text;
}

void CMailClient::SetInfo(int row, const std::string& text) {
    if (row < 1) return;
    const std::string shown = HideSecrets(text);
    app_.Accounts().sheet.SetCellText(row, AccountCol::Info, shown);
    lastInfo_[row] = shown;
}

std::string CMailClient::LastInfo(int row) const {
    const auto it = lastInfo_.find(row);
    return it == lastInfo_.end() ? std::string() : it->second;
}

void CMailClient::InfoMessage(const std::string& text) {
    SetInfo(row_, text);
    app_.Context().Changed(EModel::Accounts);
}

void CMailClient::SetAccountStatus(const std::string& text) {
    app_.Accounts().statusLine = HideSecrets(text);
    app_.Context().Changed(EModel::Accounts);
}

void CMailClient::ReadReplyLine(const SReply& reply) {
    app_.Accounts().statusLine = HideSecrets(reply.line);
    if (inLogIn_) SetInfo(row_, reply.line);
    app_.Context().Changed(EModel::Accounts);
}

std::string CMailClient::FailureText() const {
    std::string why = session_.LastError();
    if (session_.LastWait() == EWait::TimedOut)
        why += " in " + std::to_string(session_.Timeout().count() / 1000) + " seconds";
    if (why.empty()) why = "Connection lost";
    return why;
}

std::string CMailClient::ErrorStatusText(const std::string& why) const {
    const auto& account = app_.Accounts().current;
    return CWindowWords::ErrorStatusText(account.name, account.host, why);
}

void CMailClient::ReportLogInFailure(EMailFailure kind, const std::string& words,
                                     ELogInDetail detail, bool noteKind) {
    SLogInFailure f;
    f.row = row_;
    f.kind = kind;
    f.detail = detail;
    f.account = app_.Accounts().current.name;
    f.host = app_.Accounts().current.host;
    // Whatever the failure carries from here on (Info cells, status lines,
    // the CLI, notifications) is without the secrets logged in with.
    f.words = HideSecrets(words);
    if (row_ >= 1) {
        SRowFailure& kept = failures_[row_];
        if (noteKind) kept.kind = kind;
        kept.logIn = f;
    }
    events_->LogInFailed(f);
}

std::optional<SLogInFailure> CMailClient::LogInFailureOf(int row) const {
    const auto it = failures_.find(row);
    if (it == failures_.end()) return std::nullopt;
    return it->second.logIn;
}

void CMailClient::ReportLogInStep(ELogInStep step, const std::string& detail) {
    SMailProgress p;
    p.phase = EMailPhase::LoggingIn;
    p.step = step;
    p.detail = detail;
    p.row = row_;
    p.account = app_.Accounts().current.name;
    p.host = app_.Accounts().current.host;
    events_->Progress(p);
}

void CMailClient::ReportConnectionFailure() {
    const std::string why = FailureText();
    const EMailFailure kind =
        session_.LastWait() == EWait::TimedOut ? EMailFailure::TimedOut : EMailFailure::ConnectionLost;
    session_.Close();
    ReportLogInFailure(kind, why);
}

std::string CMailClient::ConnectFailureText() const {
    if (!secureFailure_.empty()) return ErrorStatusText(secureFailure_);
    SLogInFailure f;
    f.kind = EMailFailure::ConnectFailed;
    f.account = app_.Accounts().current.name;
    f.host = app_.Accounts().current.host;
    f.words = session_.LastError();
    return CWindowWords::LogInFailureInfoText(f);
}

// --- validation and log-in ------------------------------------------------------

bool CMailClient::ReadyAccount(int row) {
    if (!ValidateAccount(row)) {
        ReportLogInFailure(EMailFailure::NotValid, std::string(), ELogInDetail::NotReady);
        return false;
    }
    if (app_.Accounts().accountsChanged)
        app_.Accounts().SaveAccounts(app_.Context().folder.WorkingPath(SWorkingFiles::kAccount));
    return true;
}

bool CMailClient::ValidateAccount(int row) {
    auto& sheet = app_.Accounts().sheet;
    auto& account = app_.Accounts().current;
    if (row < 1 || row > AccountCol::kCapacity) {
        row_ = 0;
        return false;
    }
    row_ = row;
    ForgetFailure(row);
    int errors = 0;
    ReportLogInStep(ELogInStep::Validating);

    // The record as the row stood before the prompts below go into it.
    const SAccount record = app_.Accounts().AccountAt(row);
    auto take = [&](const std::string& cell, int col, const char* prompt, std::string* into) {
        if (cell.empty() || cell == prompt) {
            sheet.SetCellText(row, col, prompt);
            ++errors;
        } else if (into) {
            *into = cell;
        }
    };
    take(record.host, AccountCol::Host, "Enter Host name!!!", &account.host);
    take(record.user, AccountCol::User, "Enter User name!!!", &account.user);
    take(record.email, AccountCol::Email, "Enter Email Address!!!", &account.email);
    take(record.passwordShown, AccountCol::Password, "Enter PassWord!!!", nullptr);
    if (errors > 0) {
        ReportLogInFailure(EMailFailure::NotValid, std::string(), ELogInDetail::MissingCells);
        return false;
    }
    const std::string& password = app_.Accounts().passwords[static_cast<std::size_t>(row)];
    if (HoldsControlByte(account.host) || HoldsControlByte(account.user) ||
        HoldsControlByte(password)) {
        ReportLogInFailure(EMailFailure::NotValid, std::string(), ELogInDetail::ControlBytes);
        return false;
    }
    account.password = password;
    account.name = record.Label();
    return true;
}

bool CMailClient::LogInWaitFailed() {
    const EWait w = session_.LastWait();
    if (w == EWait::Stopped) {
        session_.Close();
        ReportLogInFailure(EMailFailure::Stopped);
        return false;
    }
    if (const auto& problem = session_.CertificateProblem()) return RefuseInsecure(problem->Summary());
    if (w == EWait::ConnectFailed) {
        session_.Close();
        connectFailed_ = true;
        ReportLogInFailure(EMailFailure::ConnectFailed, session_.LastError());
        return false;
    }
    ReportConnectionFailure();
    return false;
}

bool CMailClient::RefuseInsecure(const std::string& why) {
    const EMailFailure kind =
        session_.CertificateProblem() ? EMailFailure::Certificate : EMailFailure::Insecure;
    session_.Close();
    connectFailed_ = true;
    secureFailure_ = why;
    ReportLogInFailure(kind, why);
    return false;
}

bool CMailClient::ConnectSecurely(const SConnectionSettings& connection) {
    STlsSettings tls;
    tls.pinnedFingerprint = connection.pinnedFingerprint;
    SPopReply reply = session_.Greeting();
    if (!reply.Answered()) return LogInWaitFailed();
    if (reply.Refused()) {
        session_.Close();
        ReportLogInFailure(EMailFailure::ServerError, reply.status.line,
                           ELogInDetail::GreetingRefused);
        return false;
    }
    ReadReplyLine(reply.status);
    if (connection.security != ESecurity::StartTls) return true;

    // RFC 2595: the server must say it can, and agree; anything else ends
    // here, never in plain text.
    ReportLogInStep(ELogInStep::Securing);
    const SCapaReply before = session_.Capa();
    if (!before.Answered()) return LogInWaitFailed();
    if (!before.Ok() || !before.Has("STLS")) return RefuseInsecure(kNoStlsText);
    reply = session_.Stls();
    if (!reply.Answered()) return LogInWaitFailed();
    if (!reply.Ok())
        return RefuseInsecure(std::string(kStlsRefusedText) + " (" + reply.status.line + ")");
    if (!session_.StartTls(connection.host, tls)) {
        if (session_.InjectionFound()) return RefuseInsecure(kInjectionText);
        return LogInWaitFailed();
    }
    // What the server said before TLS may have been changed on the way
    // (RFC 2595 section 4): ask again.
    capa_ = session_.Capa();
    if (!capa_.Answered()) return LogInWaitFailed();
    return true;
}

bool CMailClient::OfferTrust(int row, const std::optional<SCertificateProblem>& problem) {
    if (!problem || problem->certificate.fingerprint.empty()) return false;
    SCertificateView view = problem->View();
    view.server = server_;
    view.accountRow = row;
    const std::string fingerprint = problem->certificate.fingerprint;
    if (!app_.Ui().TrustCertificateDialog(app_.Accounts().current.name, view)) return false;
    auto& accounts = app_.Accounts();
    if (!accounts.TrustCertificate(row, fingerprint)) return false;
    accounts.SaveAccounts(app_.Context().folder.WorkingPath(SWorkingFiles::kAccount));
    app_.Context().Changed(EModel::Accounts);
    return true;
}

bool CMailClient::TakeCredentials(int row, SCredentialResult& credentials) {
    credentialFailures_.erase(row);
    const SCredentialRequest request =
        CAccountCredentials(app_.Accounts(), app_.Accounts().SecretStore()).RequestOf(row);
    // A keyring may wait for the user to unlock it, a command for its
    // output: the window stays alive meanwhile. The request is a copy, so
    // nothing the pumped events change is read by the worker.
    // Stop ends the wait at once (the call is abandoned; it holds only
    // copies).
    SCredentialResult stopped;
    stopped.ok = false;
    credentials = RunBlocking(
        app_.Context(), [request] { return CAccountCredentials::Resolve(request); }, stopped);
    if (!credentials.ok && credentials.error.empty() && app_.Context().stopFlag) {
        row_ = row;
        // Stop is no failure of the account's kind, but what ended this
        // log-in is kept as any other end is.
        ReportLogInFailure(EMailFailure::Stopped, std::string(), ELogInDetail::None, false);
        return false;
    }
    if (credentials.ok) {
        // From now on whatever the server says back is shown without it, in
        // whatever form it went out.
        const std::optional<SConnectionSettings> connection = app_.Accounts().ConnectionOf(row);
        const std::string user = app_.Accounts().AccountAt(row).user;
        for (std::string& form : SecretForms(user, credentials.secret, connection ? connection->host : std::string(),
                                             connection ? connection->port : 0))
            if (std::find(secrets_.begin(), secrets_.end(), form) == secrets_.end())
                secrets_.push_back(std::move(form));
        // A longer form is masked whole before a shorter one inside it.
        std::stable_sort(secrets_.begin(), secrets_.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return true;
    }
    // Never a silent fallback: the account is not checked, and says why.
    credentialFailures_.insert(row);
    row_ = row;
    ReportLogInFailure(EMailFailure::Credentials, credentials.error);
    return false;
}

bool CMailClient::LogIn(int row, bool withUidl) {
    return LogInWith(
        row,
        [&](const SCredentialResult& credentials) { return LogInOnce(row, withUidl, credentials); },
        [this] { return session_.CertificateProblem(); });
}

bool CMailClient::LogInWith(int row, const std::function<ELogIn(const SCredentialResult&)>& once,
                            const std::function<std::optional<SCertificateProblem>()>& problem) {
    logInProblems_.erase(row);
    SCredentialResult credentials;
    if (!TakeCredentials(row, credentials)) {
        logInProblems_[row] = ELogInProblem::Credentials;
        return false;
    }
    // A certificate the user trusts in the dialog is tried once: a server
    // that then shows yet another one is refused as changed.
    for (int attempt = 0;; ++attempt) {
        const ELogIn result = once(credentials);
        if (result == ELogIn::Done) return true;
        if (result == ELogIn::Refused) {
            logInProblems_[row] = ELogInProblem::Refused;
            return false;
        }
        if (result == ELogIn::Failed) {
            logInProblems_[row] = ELogInProblem::Other;
            return false;
        }
        if (attempt > 0 || !OfferTrust(row, problem())) {
            logInProblems_[row] = ELogInProblem::Certificate;
            return false;
        }
    }
}

void CMailClient::BeginLogIn(int row) {
    row_ = row;
    ForgetFailure(row);
    uidl_ = SUidlReply();
    capa_ = SCapaReply();
    connectFailed_ = false;
    secureFailure_.clear();
    ReportLogInStep(ELogInStep::Starting);
}

void CMailClient::ReportHostNotFound(int row) {
    ReportLogInFailure(EMailFailure::HostNotFound);
    app_.Accounts().SetCheckState(row, EAccountCheck::Check);
    app_.Context().Changed(EModel::Accounts);
}

void CMailClient::ReportConnectFailed(const std::string& why) {
    connectFailed_ = true;
    ReportLogInFailure(EMailFailure::ConnectFailed, why);
}

CMailClient::ELogIn CMailClient::WaitFailed() {
    LogInWaitFailed();
    return session_.CertificateProblem() ? ELogIn::CertificateRefused : ELogIn::Failed;
}

CMailClient::ELogIn CMailClient::EndLogIn(const std::string& why) {
    session_.Close();
    ReportLogInFailure(EMailFailure::ServerError, why);
    return ELogIn::Failed;
}

CMailClient::ELogIn CMailClient::LogInOnce(int row, bool withUidl,
                                           const SCredentialResult& credentials) {
    // Only the log-in's own replies go into the Info cell.
    struct SInLogIn {
        bool& flag;
        explicit SInLogIn(bool& f) : flag(f) { flag = true; }
        ~SInLogIn() { flag = false; }
    } inLogIn(inLogIn_);

    BeginLogIn(row);

    const std::optional<SConnectionSettings> connection = app_.Accounts().ConnectionOf(row);
    bool started = false;
    bool found = connection.has_value();
    if (found) {
        server_ = JoinHostCell(connection->host, connection->port);
        session_.SetTransport(factory_());
        if (connection->security == ESecurity::Tls) {
            STlsSettings tls;
            tls.pinnedFingerprint = connection->pinnedFingerprint;
            started = session_.ConnectTls(connection->host, connection->port, tls);
        } else {
            started = session_.Connect(connection->host, connection->port);
        }
        found = started || !session_.HostNotFound();
    }
    if (!found) {
        session_.Close();
        ReportHostNotFound(row);
        return ELogIn::Failed;
    }
    ReportLogInStep(ELogInStep::HostFound);
    if (!started) return WaitFailed();

    ReportLogInStep(ELogInStep::Waiting);
    if (!ConnectSecurely(*connection))
        return session_.CertificateProblem() ? ELogIn::CertificateRefused : ELogIn::Failed;
    // The last guard of the password: it goes out in plain text only when
    // the user chose so.
    if (connection->Encrypted() && !session_.Secured()) {
        RefuseInsecure("The connection is not secure; the password was not sent");
        return ELogIn::Failed;
    }

    const ELogIn loggedIn = Authenticate(credentials);
    if (loggedIn != ELogIn::Done) return loggedIn;
    // Whether the server takes several commands at once (RFC 2449), asked
    // again: a server may offer more once the user is known. A server
    // without CAPA refuses it and is talked to one command at a time.
    capa_ = session_.Capa();
    if (!capa_.Answered()) return WaitFailed();
    if (!withUidl) return ELogIn::Done;

    ReportLogInStep(ELogInStep::ListingIds);
    uidl_ = session_.Uidl();
    // A server without UIDL refuses it; its messages are then listed with
    // the id "0", as when no listing is known.
    if (!uidl_.Answered()) return WaitFailed();
    return ELogIn::Done;
}

CMailClient::ELogIn CMailClient::Authenticate(const SCredentialResult& credentials) {
    const auto& account = app_.Accounts().current;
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

    if (credentials.kind == ECredentialKind::OAuth2Token) {
        const std::optional<SConnectionSettings> connection = app_.Accounts().ConnectionOf(row_);
        std::string response;
        if (CSasl::HasMechanism(mechanisms, "OAUTHBEARER")) {
            if (!connection || !CSasl::OAuthBearerResponse(account.user, connection->host,
                                                           connection->port, credentials.secret,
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
        std::string response;
        if (!CSasl::PlainResponse(account.user, credentials.secret, response))
            return EndLogIn("The user name or password cannot be sent with AUTH PLAIN");
        return SaslLogIn("PLAIN", response);
    }

    ReportLogInStep(ELogInStep::SendingUser);
    SPopReply reply = session_.User(account.user);
    if (!reply.Answered()) return WaitFailed();
    if (reply.Refused()) return LogInRefused(reply.status.line);
    ReadReplyLine(reply.status);

    ReportLogInStep(ELogInStep::SendingPassword);
    reply = session_.Pass(credentials.secret);
    if (!reply.Answered()) return WaitFailed();
    if (reply.Refused()) return LogInRefused(reply.status.line);
    ReadReplyLine(reply.status);
    return ELogIn::Done;
}

CMailClient::ELogIn CMailClient::LogInRefused(const std::string& serverLine) {
    session_.Close();
    // The server's "-ERR" line is the whole answer.
    ReportLogInFailure(EMailFailure::LogInRefused, serverLine, ELogInDetail::ServerLine);
    return ELogIn::Refused;
}

CMailClient::ELogIn CMailClient::SaslLogIn(const std::string& mechanism,
                                           const std::string& initialResponse) {
    ReportLogInStep(ELogInStep::SendingUser, "AUTH " + mechanism);
    const SSaslAuthLines lines = CSasl::AuthLines(mechanism, initialResponse);
    SPopReply reply = session_.AuthLine(lines.command);
    if (!reply.Answered()) return WaitFailed();
    // A response too long for the command line goes after the first "+ ".
    if (!lines.response.empty() && CPopSession::IsContinuation(reply.status)) {
        reply = session_.AuthLine(lines.response);
        if (!reply.Answered()) return WaitFailed();
    }
    std::string challenge;
    if (CPopSession::IsContinuation(reply.status)) {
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
    SReply shown = reply.status;
    if (!challenge.empty()) shown.line += " (" + challenge + ")";
    if (!reply.Ok()) return LogInRefused(shown.line);
    ReadReplyLine(shown);
    return ELogIn::Done;
}

// --- STAT and TOP ------------------------------------------------------------------

SStatReply CMailClient::RequestStat(long& mailCount) {
    mailCount = 0;
    SStatReply stat = session_.Stat();
    if (!stat.Answered()) {
        if (stat.wait != EWait::Stopped) ReportConnectionFailure();
        return stat;
    }
    ReadReplyLine(stat.status);
    InfoMessage(stat.status.line);
    if (!stat.parsed) return stat;
    mailCount = stat.count;
    // The count is only the server's word; a listing names each message.
    if (uidl_.Ok() && uidl_.listing.Valid())
        mailCount = std::min<long>(mailCount, static_cast<long>(uidl_.listing.Size()));
    const std::string& line = stat.status.line;
    const std::size_t blank = line.find(' ', stat.countEnd);
    if (blank != std::string::npos) {
        std::string countLine = line;
        countLine.insert(blank + 1, "messages, size ");
        InfoMessage(countLine);
    }
    return stat;
}

bool CMailClient::TopText(const STopReply& top, std::string& text, bool& refused) {
    // The text is kept as the server sent it: the window shows mail in its
    // own case and decodes what is encoded, while the parser and the
    // identifier read the lowered form they derive from it.
    text.clear();
    refused = false;
    if (top.Refused()) {
        refused = true;
        text = "-" + top.status.line;
        return true;
    }
    if (!top.Ok()) {
        if (top.wait != EWait::Stopped) ReportConnectionFailure();
        return false;
    }
    text = "+" + top.status.line + "\r\n";
    if (text.size() > kStoredTextCap) text.resize(kStoredTextCap);
    text.append(top.body, 0, kStoredTextCap - text.size());
    return true;
}

}  // namespace quillmere::core

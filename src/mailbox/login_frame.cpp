#include "mailbox/login_frame.h"

#include "net/secret_forms.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

bool CLogInFrame::LogIn(const SAccount& account, ILogInSteps& steps) {
    account_ = account;
    failure_ = SLogInFailure();
    problem_ = ELogInProblem::None;
    SCredentialResult credentials;
    if (!TakeCredentials(credentials)) {
        problem_ = ELogInProblem::Credentials;
        return false;
    }
    // A certificate the user trusts in the dialog is tried once: a server
    // that then shows yet another one is refused as changed.
    for (int attempt = 0;; ++attempt) {
        const ILogInSteps::EStep result = Once(credentials, steps);
        // A sign-in's access token the server refused may have been revoked
        // before its time: once more with a fresh one from the provider.
        if (result == ILogInSteps::EStep::Refused && credentials.fromSignIn && !credentials.refreshed) {
            if (!TakeCredentials(credentials, true)) {
                problem_ = ELogInProblem::Credentials;
                return false;
            }
            continue;
        }
        switch (result) {
        case ILogInSteps::EStep::Done: return true;
        case ILogInSteps::EStep::Refused: problem_ = ELogInProblem::Refused; return false;
        case ILogInSteps::EStep::Failed: problem_ = ELogInProblem::Other; return false;
        case ILogInSteps::EStep::CertificateRefused: break;
        }
        if (attempt > 0 || !OfferTrust(steps.CertificateProblem())) {
            problem_ = ELogInProblem::Certificate;
            return false;
        }
    }
}

bool CLogInFrame::TakeCredentials(SCredentialResult& credentials, bool forceRefresh) {
    credentials = setup_.port->Credentials(account_, forceRefresh);
    // Never sent to the server, but hidden from what is shown all the same.
    if (!credentials.refreshToken.empty()) masks_.Add({credentials.refreshToken});
    if (!credentials.ok && credentials.error.empty() && setup_.stop && setup_.stop->load()) {
        Stopped();
        return false;
    }
    if (!credentials.ok) {
        // Never a silent fallback: the account is not checked, and says why.
        Fail(EMailFailure::Credentials, credentials.error,
             credentials.signInNeeded ? ELogInDetail::SignInNeeded : ELogInDetail::None);
        return false;
    }
    // From now on whatever the server says back is shown without it, in
    // whatever form it went out.
    const std::optional<SConnectionSettings> connection = account_.Connection();
    masks_.Add(SecretForms(account_.user, credentials.secret, connection ? connection->host : std::string(),
                           connection ? connection->port : 0));
    return true;
}

ILogInSteps::EStep CLogInFrame::Once(const SCredentialResult& credentials, ILogInSteps& steps) {
    using EStep = ILogInSteps::EStep;
    // What an earlier attempt ran into says nothing of this one.
    failure_ = SLogInFailure();
    Step(ELogInStep::Starting);
    const std::optional<SConnectionSettings> connection = account_.Connection();
    const ILogInSteps::EConnect connect =
        connection ? steps.Connect(*connection) : ILogInSteps::EConnect::HostNotFound;
    if (connect == ILogInSteps::EConnect::HostNotFound) {
        steps.Drop();
        Fail(EMailFailure::HostNotFound);
        return EStep::Failed;
    }
    server_ = JoinHostCell(connection->host, connection->port);
    Step(ELogInStep::HostFound);
    if (connect == ILogInSteps::EConnect::Failed) {
        const std::string why = steps.ConnectError();
        steps.Drop();
        Fail(EMailFailure::ConnectFailed, why);
        return EStep::Failed;
    }
    Step(ELogInStep::Waiting);
    const EStep greeted = steps.Greet(*connection);
    if (greeted != EStep::Done) return greeted;
    // The last guard of the secret: it goes out in plain text only when the
    // user chose so.
    if (connection->Encrypted() && !steps.Secured()) {
        steps.Drop();
        Insecure("The connection is not secure; the password was not sent", false);
        return EStep::Failed;
    }
    return steps.Authenticate(credentials, *connection);
}

bool CLogInFrame::OfferTrust(const std::optional<SCertificateProblem>& problem) {
    if (!problem || problem->certificate.fingerprint.empty()) return false;
    SCertificateView view = problem->View();
    view.server = server_;
    if (!setup_.port->TrustCertificate(account_, view)) return false;
    account_.certificate = problem->certificate.fingerprint;
    return true;
}

void CLogInFrame::Step(ELogInStep step, const std::string& detail) {
    SMailProgress p;
    p.phase = EMailPhase::LoggingIn;
    p.step = step;
    p.detail = detail;
    p.account = account_.Label();
    p.host = account_.host;
    setup_.events->Progress(p);
}

void CLogInFrame::Reply(EServerReply of, EProtocol protocol, const std::string& line, std::size_t countEnd) {
    SServerReply r;
    r.of = of;
    r.protocol = protocol;
    r.account = account_.Label();
    r.line = Hide(line);
    r.countEnd = countEnd;
    setup_.events->ServerReply(r);
}

void CLogInFrame::Fail(EMailFailure kind, const std::string& words, ELogInDetail detail) {
    SLogInFailure f;
    f.kind = kind;
    f.detail = detail;
    f.account = account_.Label();
    f.host = account_.host;
    // Whatever the failure carries from here on (Info cells, status lines,
    // the CLI, notifications) is without the secret logged in with.
    f.words = Hide(words);
    failure_ = f;
    setup_.events->LogInFailed(f);
}

void CLogInFrame::Refused(const std::string& serverWords, ELogInDetail detail) {
    Fail(EMailFailure::LogInRefused, setup_.port->RefusalWords(account_, Hide(serverWords)), detail);
}

void CLogInFrame::Insecure(const std::string& why, bool certificate) {
    Fail(certificate ? EMailFailure::Certificate : EMailFailure::Insecure, why);
}

EMailFailure CLogInFrame::FailureKind() const {
    if (failure_.kind != EMailFailure::None) return failure_.kind;
    switch (problem_) {
    case ELogInProblem::Credentials: return EMailFailure::Credentials;
    case ELogInProblem::Certificate: return EMailFailure::Certificate;
    case ELogInProblem::Refused: return EMailFailure::LogInRefused;
    case ELogInProblem::Other: return EMailFailure::ServerError;
    case ELogInProblem::None: break;
    }
    return EMailFailure::None;
}

bool CLogInFrame::ConnectFailed() const {
    return failure_.kind == EMailFailure::ConnectFailed || failure_.kind == EMailFailure::Insecure ||
           failure_.kind == EMailFailure::Certificate;
}

}  // namespace quillmere::mailbox

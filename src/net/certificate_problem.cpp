/*
 * Turns a certificate refusal into words: the fixed sentence for each reason, a one-line summary
 * with the fingerprints for error messages, and a view for the user interface. Text() is static,
 * so a problem can be worded before it is filled in. View() calls it when no text was stored.
 */
#include "net/certificate_problem.h"
#include "net/layer.h"

namespace quillmere::net {

std::string SCertificateProblem::Text(ECertificateReason reason,
                                      const std::vector<std::string>& hostNames,
                                      const std::string& detail) {
    switch (reason) {
    case ECertificateReason::UnknownIssuer:
        return "The server's certificate is not trusted: it was issued by an unknown authority.";
    case ECertificateReason::SelfSigned:
        return "The server's certificate is not trusted: it is self-signed.";
    case ECertificateReason::Expired:
        return "The server's certificate has expired.";
    case ECertificateReason::NotYetValid:
        return "The server's certificate is not valid yet.";
    // Names are joined with ", " in the order given, so {"a", "b"} gives "(a, b)", and a
    // certificate with no names gives "(none)".
    case ECertificateReason::WrongHost: {
        std::string names;
        for (const std::string& n : hostNames) {
            if (!names.empty()) names += ", ";
            names += n;
        }
        if (names.empty()) names = "none";
        return "The server's certificate was issued for another host name (" + names + ").";
    }
    case ECertificateReason::Changed:
        return "The server's certificate changed since you trusted it.";
    case ECertificateReason::Other:
        break;
    }
    // Other and any value outside the listed reasons end here. An empty detail reads "unknown
    // fault", so the sentence never ends in ": .".
    return "The server's certificate is not trusted: " + (detail.empty() ? "unknown fault" : detail) +
           ".";
}

std::string SCertificateProblem::Summary() const {
    // For Changed, both fingerprints are shown, because the new one alone would not say what was
    // trusted before.
    if (reason == ECertificateReason::Changed)
        return text + " (trusted " + trustedFingerprint + ", now " + certificate.fingerprint + ")";
    return text + " (certificate " + certificate.fingerprint + ")";
}

SCertificateView SCertificateProblem::View() const {
    SCertificateView view;
    // A problem whose text was never set is worded here from its reason, names and detail. A text
    // that was set is shown as it stands.
    view.reason = text.empty() ? Text(reason, certificate.hostNames, detail) : text;
    view.subject = certificate.subject;
    view.issuer = certificate.issuer;
    view.notBefore = certificate.notBefore;
    view.notAfter = certificate.notAfter;
    view.hostNames = certificate.hostNames;
    view.fingerprint = certificate.fingerprint;
    // The trusted fingerprint is passed on only for Changed; for any other reason the view's field
    // stays at its default, whatever the problem holds.
    if (reason == ECertificateReason::Changed) view.trustedFingerprint = trustedFingerprint;
    return view;
}

}  // namespace quillmere::net

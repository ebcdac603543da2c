#pragma once
// Why a server's certificate was refused, with what the certificate says
// about itself, so that a user can decide whether to trust it anyway (by
// its fingerprint, see certificate_fingerprint.h).
//
// No OpenSSL types here: the command line and the window show these.

#include <string>
#include <vector>

#include "base/certificate_view.h"
#include "net/layer.h"

namespace quillmere::net {

enum class ECertificateReason {
    UnknownIssuer,  // the chain does not lead to an authority the system trusts
    SelfSigned,     // the server's certificate signed itself and is not trusted as such
    Expired,        // the certificate (or one in its chain) is past its end date
    NotYetValid,    // the certificate (or one in its chain) starts later
    WrongHost,      // valid, but for other host names than the one connected to
    Changed,        // a certificate was trusted by fingerprint, and this is another one
    Other,          // anything else the verification found (see `detail`)
};

// What a certificate says about itself.
struct SCertificateInfo {
    std::string subject;                 // RFC 2253 form: "CN=mail.example.org,O=Example"
    std::string issuer;                  // same form
    std::string notBefore;               // "2024-05-01 12:00:00 UTC"
    std::string notAfter;
    std::vector<std::string> hostNames;  // subject alternative names (DNS names, IP
                                         // addresses), then common names not among them
    std::string fingerprint;             // "sha256:" + 64 lower-case hex digits
};

struct SCertificateProblem {
    ECertificateReason reason = ECertificateReason::Other;
    // One or two sentences for the user, from Text().
    std::string text;
    // The server's own certificate (the leaf of the chain it sent).
    SCertificateInfo certificate;
    // For Changed: the fingerprint that was trusted. Empty otherwise.
    std::string trustedFingerprint;
    // OpenSSL's words for the first fault it found ("certificate has expired").
    std::string detail;

    // The sentence for a reason:
    //   UnknownIssuer  The server's certificate is not trusted: it was issued by an unknown authority.
    //   SelfSigned     The server's certificate is not trusted: it is self-signed.
    //   Expired        The server's certificate has expired.
    //   NotYetValid    The server's certificate is not valid yet.
    //   WrongHost      The server's certificate was issued for another host name (a, b).
    //   Changed        The server's certificate changed since you trusted it.
    //   Other          The server's certificate is not trusted: <detail>.
    static std::string Text(ECertificateReason reason, const std::vector<std::string>& hostNames,
                            const std::string& detail);

    // One line for an error message: the text, then the fingerprint(s):
    //   "<text> (certificate sha256:...)"
    //   "<text> (trusted sha256:..., now sha256:...)"    for Changed
    std::string Summary() const;

    // What the user interface shows of it: the reason, the certificate and,
    // for Changed, the fingerprint trusted before. The caller adds the
    // server and the account row.
    SCertificateView View() const;
};

}  // namespace quillmere::net

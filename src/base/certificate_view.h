#pragma once
// What a user is shown about a server certificate that was refused, so that
// they can decide whether to trust it for one account: plain texts, filled
// by the connection code from its own description of the problem
// (SCertificateProblem::View in pop3), shown by the user interface
// (CCoreUserInterface::TrustCertificateDialog in core).

#include <string>
#include <vector>

namespace quillmere::base {

struct SCertificateView {
    // The server connected to ("pop.example.org:995") and the account row it
    // belongs to (1 to 20; 0 when not known).
    std::string server;
    int accountRow = 0;
    // Why the certificate was refused, one or two sentences
    // ("The server's certificate is not trusted: it is self-signed.").
    std::string reason;
    // What the certificate says about itself.
    std::string subject;                 // "CN=mail.example.org,O=Example"
    std::string issuer;
    std::string notBefore;               // "2024-05-01 12:00:00 UTC"
    std::string notAfter;
    std::vector<std::string> hostNames;  // the names (and addresses) it was issued for
    std::string fingerprint;             // "sha256:" + 64 lower-case hex digits
    // When the account trusted another certificate: that one's fingerprint.
    std::string trustedFingerprint;

    // The host names joined by ", " ("none" when there are none).
    std::string HostNamesText() const;
    // The certificate described in lines (no line feed after the last),
    // each "label: value", for a text-only user interface:
    //   Server: pop.example.org:995
    //   Subject: CN=...
    //   Issuer: CN=...
    //   Valid: 2024-05-01 12:00:00 UTC to 2025-05-01 12:00:00 UTC
    //   Host names: pop.example.org, 127.0.0.1
    //   Fingerprint: sha256:...
    //   Trusted before: sha256:...        (only when set)
    // Lines whose value is empty are left out.
    std::string Details() const;
};

}  // namespace quillmere::base

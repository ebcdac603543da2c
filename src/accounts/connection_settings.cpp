/*
 * Turns the cells of an account row, and command-line words, into connection settings and back.
 * ResolveConnection drives the others: SplitHostCell takes the host and optional port, the
 * Security cell or else the port picks the encryption, DefaultPort fills in a missing port, and
 * PinFromText normalises the trusted certificate. Each *Text function also serves as its parser's
 * table, so a written cell always parses back to the same value.
 */
#include "accounts/connection_settings.h"
#include "base/ascii.h"
#include "base/fingerprint.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

// Decimal digits only (no sign, no blanks), 1 to 65535.
bool ParsePort(std::string_view text, int& port) {
    // More than five digits is refused before the loop, so the value stays at most 99999 and
    // cannot overflow int.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

}  // namespace

const char* SecurityText(ESecurity security) {
    switch (security) {
    case ESecurity::Tls: return "TLS";
    case ESecurity::StartTls: return "STARTTLS";
    case ESecurity::None: return "None (plain text)";
    }
    // Reached only for a value outside the enum; such a value reads as TLS, never as plain text.
    return "TLS";
}

std::optional<ESecurity> ParseSecurity(std::string_view text) {
    text = ascii::TrimBlanks(text);
    for (ESecurity s : {ESecurity::Tls, ESecurity::StartTls, ESecurity::None})
        if (ascii::EqualsNoCase(text, SecurityText(s))) return s;
    // Besides the exact cell texts, the short word "none" is accepted as plain text.
    if (ascii::EqualsNoCase(text, "none")) return ESecurity::None;
    return std::nullopt;
}

int DefaultPort(ESecurity security, EProtocol protocol) {
    if (protocol == EProtocol::Imap) return security == ESecurity::Tls ? kImapsPort : kImapPort;
    return security == ESecurity::Tls ? kPop3sPort : kPop3Port;
}

ESecurity SecurityForPort(int port, EProtocol protocol) {
    // Only the protocol's plain port gives STARTTLS. For IMAP, 143 gives StartTls, while 993, 0 or
    // 8143 give Tls.
    return port == DefaultPort(ESecurity::StartTls, protocol) ? ESecurity::StartTls : ESecurity::Tls;
}

const char* ProtocolText(EProtocol protocol) {
    return protocol == EProtocol::Imap ? "IMAP" : "POP3";
}

std::optional<EProtocol> ParseProtocol(std::string_view text) {
    text = ascii::TrimBlanks(text);
    for (EProtocol p : {EProtocol::Pop3, EProtocol::Imap})
        if (ascii::EqualsNoCase(text, ProtocolText(p))) return p;
    return std::nullopt;
}

std::optional<EProtocol> ProtocolForPort(int port) {
    if (port == kImapPort || port == kImapsPort) return EProtocol::Imap;
    if (port == kPop3Port || port == kPop3sPort) return EProtocol::Pop3;
    return std::nullopt;
}

const char* JunkActionText(EJunkAction action) {
    return action == EJunkAction::Delete ? "Delete" : "Move to Junk";
}

std::optional<EJunkAction> ParseJunkAction(std::string_view text) {
    text = ascii::TrimBlanks(text);
    for (EJunkAction a : {EJunkAction::MoveToJunk, EJunkAction::Delete})
        if (ascii::EqualsNoCase(text, JunkActionText(a))) return a;
    if (ascii::EqualsNoCase(text, "move")) return EJunkAction::MoveToJunk;
    return std::nullopt;
}

bool SplitHostCell(const std::string& cell, std::string& host, int& port) {
    std::string h;
    int p = 0;
    // Bracketed form: "[::1]:993" gives host "::1" and port 993, and "[::1]" gives port 0.
    // "[::1]x" fails because the text after ']' must start with ':'.
    if (!cell.empty() && cell[0] == '[') {
        const std::size_t close = cell.find(']');
        if (close == std::string::npos) return false;
        h = cell.substr(1, close - 1);
        const std::string_view rest = std::string_view(cell).substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), p))) return false;
    } else {
        const std::size_t colon = cell.find(':');
        // Only a single colon separates a port. "fe80::1" has two colons, so it is taken whole
        // with port 0. "host:" fails in ParsePort on the empty text.
        if (colon == std::string::npos || cell.find(':', colon + 1) != std::string::npos) {
            // No port, or a bare IPv6 literal, whose colons are its own.
            h = cell;
        } else {
            h = cell.substr(0, colon);
            if (!ParsePort(std::string_view(cell).substr(colon + 1), p)) return false;
        }
    }
    // "[]" and ":993" leave an empty host. Outputs are written only after every check, so a
    // failure leaves them untouched.
    if (h.empty()) return false;
    host = h;
    port = p;
    return true;
}

std::string JoinHostCell(const std::string& host, int port) {
    if (port == 0) return host;
    // Any colon marks an IPv6 literal, which is bracketed so that SplitHostCell reads it back:
    // ("::1", 993) becomes "[::1]:993".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<std::string> PinFromText(std::string_view text) {
    if (auto fingerprint = CFingerprint::Parse(text)) return fingerprint->Text();
    return std::nullopt;
}

std::optional<SConnectionSettings> ResolveConnection(const std::string& hostCell,
                                                     const std::string& securityCell,
                                                     const std::string& certificateCell,
                                                     EProtocol protocol) {
    SConnectionSettings s;
    s.protocol = protocol;
    int port = 0;
    if (!SplitHostCell(hostCell, s.host, port)) return std::nullopt;
    if (ascii::TrimBlanks(securityCell).empty())
        s.security = SecurityForPort(port, protocol);
    else
        s.security = ParseSecurity(securityCell).value_or(ESecurity::Tls);
    // A POP3 cell "mail.example" with Security "STARTTLS" has port 0, so it gets DefaultPort,
    // which is 110.
    s.port = port != 0 ? port : DefaultPort(s.security, protocol);
    // A certificate text that does not parse leaves the pin empty, and plain-text accounts never
    // get a pin.
    if (s.Encrypted()) s.pinnedFingerprint = PinFromText(certificateCell).value_or(std::string());
    return s;
}

}  // namespace quillmere::accounts

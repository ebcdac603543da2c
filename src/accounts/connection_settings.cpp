#include "accounts/connection_settings.h"
#include "base/ascii.h"

namespace {

// Decimal digits only (no sign, no blanks), 1 to 65535.
bool ParsePort(std::string_view text, int& port) {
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

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

const char* SecurityText(ESecurity security) {
    switch (security) {
    case ESecurity::Tls: return "TLS";
    case ESecurity::StartTls: return "STARTTLS";
    case ESecurity::None: return "None (plain text)";
    }
    return "TLS";
}

std::optional<ESecurity> ParseSecurity(std::string_view text) {
    text = ascii::TrimBlanks(text);
    for (ESecurity s : {ESecurity::Tls, ESecurity::StartTls, ESecurity::None})
        if (ascii::EqualsNoCase(text, SecurityText(s))) return s;
    if (ascii::EqualsNoCase(text, "none")) return ESecurity::None;
    return std::nullopt;
}

int DefaultPort(ESecurity security) { return security == ESecurity::Tls ? kPop3sPort : kPop3Port; }

ESecurity SecurityForPort(int port) { return port == kPop3Port ? ESecurity::StartTls : ESecurity::Tls; }

bool SplitHostCell(const std::string& cell, std::string& host, int& port) {
    std::string h;
    int p = 0;
    if (!cell.empty() && cell[0] == '[') {
        const std::size_t close = cell.find(']');
        if (close == std::string::npos) return false;
        h = cell.substr(1, close - 1);
        const std::string_view rest = std::string_view(cell).substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), p))) return false;
    } else {
        const std::size_t colon = cell.find(':');
        if (colon == std::string::npos || cell.find(':', colon + 1) != std::string::npos) {
            // No port, or a bare IPv6 literal, whose colons are its own.
            h = cell;
        } else {
            h = cell.substr(0, colon);
            if (!ParsePort(std::string_view(cell).substr(colon + 1), p)) return false;
        }
    }
    if (h.empty()) return false;
    host = h;
    port = p;
    return true;
}

std::string JoinHostCell(const std::string& host, int port) {
    if (port == 0) return host;
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<std::string> PinFromText(std::string_view text) {
    static constexpr std::string_view kPrefix = "sha256:";
    static constexpr std::size_t kDigits = 64;
    text = ascii::TrimBlanks(text);
    if (text.size() < kPrefix.size() || !ascii::EqualsNoCase(text.substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    const std::string_view hex = text.substr(kPrefix.size());
    // 64 digits, or 32 pairs with a colon between each two.
    const bool colons = hex.size() == kDigits / 2 * 3 - 1;
    if (!colons && hex.size() != kDigits) return std::nullopt;
    std::string out(kPrefix);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const char c = ascii::Lower(hex[i]);
        if (colons && i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        if (!IsHex(c)) return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<SConnectionSettings> ResolveConnection(const std::string& hostCell,
                                                     const std::string& securityCell,
                                                     const std::string& certificateCell) {
    SConnectionSettings s;
    int port = 0;
    if (!SplitHostCell(hostCell, s.host, port)) return std::nullopt;
    if (ascii::TrimBlanks(securityCell).empty())
        s.security = SecurityForPort(port);
    else
        s.security = ParseSecurity(securityCell).value_or(ESecurity::Tls);
    s.port = port != 0 ? port : DefaultPort(s.security);
    if (s.Encrypted()) s.pinnedFingerprint = PinFromText(certificateCell).value_or(std::string());
    return s;
}

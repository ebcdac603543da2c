/*
 * Builds and reads the text of a POP3 SASL log-in, keeping no state between calls. Base64 goes
 * through OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock, wrapped to check lengths and, when
 * decoding, the alphabet and padding. The response builders refuse separator bytes and then
 * encode; AuthLines decides whether the result rides on the AUTH line, and DecodeChallenge strips
 * the "+ " and decodes strictly for ChallengeText to make printable.
 */
#include "net/sasl.h"

#include <openssl/evp.h>

#include <climits>
#include "net/layer.h"

namespace quillmere::net {

namespace {

// Only the standard alphabet; "=" is judged by the caller, and "-" or "_" are refused.
bool IsBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// ASCII only, so the result never depends on the locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// RFC 4422 mechanism names: 1 to 20 of upper-case letters, digits, "-", "_".
bool IsMechanismName(std::string_view name) {
    if (name.empty() || name.size() > 20) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    return true;
}

bool Holds(const std::string& text, char c) { return text.find(c) != std::string::npos; }

}  // namespace

// The bound keeps the buffer length within an int. E.g. 5 bytes get 4 * 2 + 1 = 9 chars: 8 of
// base64 and the zero EVP_EncodeBlock writes, cut off by the resize.
std::string CSasl::Base64Encode(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length; no SASL message comes near it.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3 - 3)) return "";
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool CSasl::Base64Decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX / 2)) return false;
    // EVP_DecodeBlock skips blanks and does not report padding, so the text
    // is checked here first and the padding's zero bytes taken off after.
    std::size_t padding = 0;
    // Once a "=" is seen only "=" may follow, and only in the last two places: "QQ==" counts a
    // padding of 2, while "QQ=A" and "Q===" fail.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            if (i + 2 < text.size()) return false;  // only the last two may be "="
            ++padding;
        } else if (padding > 0 || !IsBase64Char(c)) {
            return false;
        }
    }
    if (text.empty()) return true;
    // E.g. "QQ==": the buffer holds 3, EVP_DecodeBlock returns 3 counting the padding as zero
    // bytes, and 3 - 2 leaves the one byte "A".
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding) return false;
    out.resize(static_cast<std::size_t>(n) - padding);
    bytes = std::move(out);
    return true;
}

// The leading zero byte is an empty authorisation identity. E.g. user "u" and password "p" give
// the four bytes "\0u\0p", sent as "AHUAcA==".
bool CSasl::PlainResponse(const std::string& user, const std::string& password, std::string& response) {
    response.clear();
    if (Holds(user, '\0') || Holds(password, '\0')) return false;
    std::string message;
    message.reserve(user.size() + password.size() + 2);
    message += '\0';
    message += user;
    message += '\0';
    message += password;
    response = Base64Encode(message);
    return true;
}

bool CSasl::XOAuth2Response(const std::string& user, const std::string& token, std::string& response) {
    response.clear();
    for (const std::string* field : {&user, &token})
        if (Holds(*field, '\0') || Holds(*field, '\x01')) return false;
    // The literal is split after each "\x01" so the hex digit "a" of "auth" is not read into the
    // escape, which would make "\x01a" the single byte 0x1A.
    response = Base64Encode("user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01");
    return true;
}

bool CSasl::OAuthBearerResponse(const std::string& user, const std::string& host, int port, const std::string& token,
                                std::string& response) {
    response.clear();
    for (const std::string* field : {&user, &host, &token})
        if (Holds(*field, '\0') || Holds(*field, '\x01')) return false;
    if (port < 1 || port > 65535) return false;
    // The GS2 header's authorisation identity is a "saslname": its "," and
    // "=" would end or garble the header, so they travel escaped.
    std::string saslname;
    // E.g. "a,b=c" becomes "a=2Cb=3Dc".
    for (char c : user) {
        if (c == ',')
            saslname += "=2C";
        else if (c == '=')
            saslname += "=3D";
        else
            saslname += c;
    }
    // The GS2 header "n,a=<saslname>," (no channel binding), then key=value pairs each ended by
    // 0x01, with one more 0x01 closing the message.
    response = Base64Encode("n,a=" + saslname + ",\x01" "host=" + host + "\x01" "port=" + std::to_string(port) +
                            "\x01" "auth=Bearer " + token + "\x01\x01");
    return true;
}

SSaslAuthLines CSasl::AuthLines(std::string_view mechanism, const std::string& initialResponse) {
    SSaslAuthLines lines;
    lines.command = "AUTH " + std::string(mechanism);
    // An empty response on the command line is written "=", so it differs from having none.
    const std::string response = initialResponse.empty() ? "=" : initialResponse;
    // The 1 is the space and the 2 the CRLF the session adds. E.g. "AUTH XOAUTH2" is 12
    // characters, so a response of up to 255 - 12 - 1 - 2 = 240 fits.
    if (lines.command.size() + 1 + response.size() + 2 <= kMaxAuthLine)
        lines.command += " " + response;
    else
        lines.response = initialResponse;  // after "+ ", an empty response is an empty line
    return lines;
}

// Words are split on spaces, tabs, CR and LF and upper-cased, so "sasl plain" is read as a SASL
// line.
bool CSasl::ParseSaslCapability(std::string_view line, std::vector<std::string>& mechanisms) {
    mechanisms.clear();
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        const std::size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        if (i > start) {
            std::string word(line.substr(start, i - start));
            for (char& c : word) c = Upper(c);
            words.push_back(std::move(word));
        }
    }
    if (words.empty() || words[0] != "SASL") return false;
    for (std::size_t w = 1; w < words.size(); ++w)
        if (IsMechanismName(words[w]) && !HasMechanism(mechanisms, words[w])) mechanisms.push_back(words[w]);
    return true;
}

bool CSasl::HasMechanism(const std::vector<std::string>& mechanisms, std::string_view name) {
    for (const std::string& m : mechanisms) {
        if (m.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < m.size() && same; ++i) same = Upper(m[i]) == Upper(name[i]);
        if (same) return true;
    }
    return false;
}

// Trailing CR and LF go first. "+" and "+ " give true with nothing decoded; "+abc" without the
// space fails; spaces after the base64 are cut, so "+ QQ== " yields "A".
bool CSasl::DecodeChallenge(std::string_view line, std::string& decoded) {
    decoded.clear();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty() || line[0] != '+') return false;
    line.remove_prefix(1);
    if (line.empty()) return true;
    if (line[0] != ' ') return false;
    line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return Base64Decode(line, decoded);
}

std::string CSasl::ChallengeText(std::string_view decoded) {
    constexpr std::size_t kMax = 300;
    std::string text;
    for (char c : decoded.substr(0, kMax)) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes below 0x20 become spaces, 0x20 to 0x7E stay, 0x7F and above become "?"; past 300
        // bytes "..." is appended.
        text += u < 0x20 ? ' ' : u < 0x7f ? c : '?';
    }
    if (decoded.size() > kMax) text += "...";
    return text;
}

}  // namespace quillmere::net

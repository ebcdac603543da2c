/*
 * Turns a certificate's SHA-256 digest into one canonical text form ("sha256:" plus 64 lower-case
 * hex digits) and reads a typed fingerprint back into that form. Parse strips blanks, checks the
 * prefix case-insensitively, decodes 32 hex pairs with or without colons and hands the bytes to
 * FromDigest, so a fingerprint typed in any accepted form compares equal to one computed by OfDer.
 */
#include "pop3/certificate_fingerprint.h"
#include "base/ascii.h"

#include <openssl/evp.h>

namespace {

// Maps one hex digit of either case to its value; -1 tells Parse the character is not a digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> CCertificateFingerprint::Parse(std::string_view typed) {
    while (!typed.empty() && ascii::IsBlank(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && ascii::IsBlank(typed.back())) typed.remove_suffix(1);
    if (typed.size() < kPrefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        const char c = typed[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kPrefix[i]) return std::nullopt;
    }
    const std::string_view hex = typed.substr(kPrefix.size());
    // With colons the text is 32 pairs plus 31 separators, 32*3-1 = 95 characters; without them it
    // is 64, and any other length is refused.
    const bool colons = hex.size() == kDigestSize * 3 - 1;
    if (!colons && hex.size() != kDigestSize * 2) return std::nullopt;
    unsigned char digest[kDigestSize];
    const std::size_t step = colons ? 3 : 2;
    // Pair i starts at i*step: with colons pair 1 is at 3, after "AB:"; without them it is at 2.
    for (std::size_t i = 0; i < kDigestSize; ++i) {
        const std::size_t at = i * step;
        const int high = HexValue(hex[at]);
        const int low = HexValue(hex[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The last pair has no colon after it, so only the first 31 pairs are checked for one.
        if (colons && i + 1 < kDigestSize && hex[at + 2] != ':') return std::nullopt;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    // Re-encoding the decoded bytes makes upper-case and colon-separated input come out in the
    // stored lower-case form.
    return FromDigest(digest, kDigestSize);
}

std::string CCertificateFingerprint::FromDigest(const unsigned char* digest, std::size_t size) {
    if (!digest || size != kDigestSize) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kPrefix);
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return out;
}

std::string CCertificateFingerprint::OfDer(std::string_view der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest returns 1 on success and sets size to the digest length, 32 for SHA-256;
    // FromDigest refuses any other size with "".
    if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return FromDigest(digest, size);
}

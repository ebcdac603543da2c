/*
 * Reads typed certificate fingerprints and builds their one stored form from raw digest bytes;
 * Parse decodes the hex digits into a digest and hands it to FromDigest, so both paths give the
 * same lower-case text.
 */
#include "base/fingerprint.h"

#include "base/ascii.h"

namespace quillmere::base {

namespace {

// Hex digits of either case are accepted; -1 makes Parse reject the input.
int FingerprintHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<CFingerprint> CFingerprint::Parse(std::string_view typed) {
    typed = ascii::TrimBlanks(typed);
    if (!ascii::StartsWithNoCase(typed, kPrefix)) return std::nullopt;
    const std::string_view hex = typed.substr(kPrefix.size());
    // The colon form is 32 pairs plus 31 colons, 95 characters; the bare form is 64.
    const bool colons = hex.size() == kDigestSize * 3 - 1;
    if (!colons && hex.size() != kDigestSize * 2) return std::nullopt;
    unsigned char digest[kDigestSize];
    const std::size_t step = colons ? 3 : 2;
    for (std::size_t i = 0; i < kDigestSize; ++i) {
        const std::size_t at = i * step;
        const int high = FingerprintHexValue(hex[at]);
        const int low = FingerprintHexValue(hex[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // No colon is checked after the last pair, where `at + 2` would lie past the end.
        if (colons && i + 1 < kDigestSize && hex[at + 2] != ':') return std::nullopt;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    // Re-encoding through FromDigest makes upper-case or colon-separated input equal the stored
    // form.
    return FromDigest(digest, kDigestSize);
}

std::optional<CFingerprint> CFingerprint::FromDigest(const unsigned char* digest, std::size_t size) {
    if (!digest || size != kDigestSize) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kPrefix);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, so byte 0x3f becomes "3f".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return CFingerprint(std::move(out));
}

}  // namespace quillmere::base

#pragma once
// The SHA-256 fingerprint of a server's certificate, the form in which a
// user trusts ("pins") one certificate for an account.
//
// One form is stored, compared and shown: "sha256:" followed by the 64
// lower-case hex digits of the digest of the certificate's DER bytes, with
// no separators ("sha256:3f2a...e9"). Users may type it with a colon between
// each pair of digits (as `openssl x509 -fingerprint -sha256` prints them)
// and in any case; Parse() turns that into the stored form.
//
// The one reader of that text for every layer: the account table reads a
// typed Certificate cell with it, the CLI's trust command and the
// connection's certificate check compare what it gives.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::base {

class CFingerprint {
public:
    static constexpr std::string_view kPrefix = "sha256:";
    static constexpr std::size_t kDigestSize = 32;

    // Reads a typed fingerprint: "sha256:" (any case) then either 64 hex
    // digits or 32 pairs of them separated by single colons, any case;
    // spaces and tabs around the whole are ignored. Nothing for anything
    // else.
    static std::optional<CFingerprint> Parse(std::string_view typed);

    // The fingerprint of a digest of kDigestSize bytes; nothing for another
    // size.
    static std::optional<CFingerprint> FromDigest(const unsigned char* digest, std::size_t size);

    // The stored form.
    const std::string& Text() const { return text_; }

    friend bool operator==(const CFingerprint&, const CFingerprint&) = default;

private:
    explicit CFingerprint(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace quillmere::base

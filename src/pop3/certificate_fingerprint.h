#pragma once
// The SHA-256 fingerprint of a server's certificate, the form in which a
// user trusts ("pins") one certificate for an account.
//
// One form is stored, compared and shown: "sha256:" followed by the 64
// lower-case hex digits of the digest of the certificate's DER bytes, with
// no separators ("sha256:3f2a...e9"). Users may type it with a colon between
// each pair of digits (as `openssl x509 -fingerprint -sha256` prints them)
// and in any case; Parse() turns that into the stored form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CCertificateFingerprint {
public:
    static constexpr std::string_view kPrefix = "sha256:";
    static constexpr std::size_t kDigestSize = 32;

    // Reads a typed fingerprint: "sha256:" (any case) then either 64 hex
    // digits or 32 pairs of them separated by single colons, any case;
    // spaces and tabs around the whole are ignored. Returns the stored form,
    // or nothing for anything else.
    static std::optional<std::string> Parse(std::string_view typed);

    // The stored form of a digest of kDigestSize bytes ("" for another size).
    static std::string FromDigest(const unsigned char* digest, std::size_t size);

    // The fingerprint of a certificate given as its DER bytes.
    static std::string OfDer(std::string_view der);
};

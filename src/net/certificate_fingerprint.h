#pragma once
// The fingerprint of a server's certificate as the connection takes it: the
// stored form of base/fingerprint.h, made from the certificate's DER bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/fingerprint.h"
#include "net/layer.h"

namespace quillmere::net {

class CCertificateFingerprint {
public:
    static constexpr std::string_view kPrefix = CFingerprint::kPrefix;
    static constexpr std::size_t kDigestSize = CFingerprint::kDigestSize;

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

}  // namespace quillmere::net

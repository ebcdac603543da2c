/*
 * Passes typed fingerprints and SHA-256 digests through CFingerprint and returns its text form, or
 * empty on failure.
 */
#include "net/certificate_fingerprint.h"
#include "base/fingerprint.h"

#include <openssl/evp.h>
#include "net/layer.h"

namespace quillmere::net {

std::optional<std::string> CCertificateFingerprint::Parse(std::string_view typed) {
    if (auto fingerprint = CFingerprint::Parse(typed)) return fingerprint->Text();
    return std::nullopt;
}

std::string CCertificateFingerprint::FromDigest(const unsigned char* digest, std::size_t size) {
    if (auto fingerprint = CFingerprint::FromDigest(digest, size)) return fingerprint->Text();
    return {};
}

std::string CCertificateFingerprint::OfDer(std::string_view der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A digest that cannot be computed gives "", the same as FromDigest gives for a digest of the
    // wrong size.
    if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return FromDigest(digest, size);
}

}  // namespace quillmere::net

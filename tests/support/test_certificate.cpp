/*
 * Builds test certificates with OpenSSL: Make generates a P-256 key and fills a version 3
 * certificate with a random serial, dates offset from now, a subject and the extensions the spec
 * asks for, then signs it with the issuer's key or its own. The certificate and key sit in shared
 * pointers, so copies of a CTestCertificate share them, and any failed step returns an empty
 * result. CertificatePem and Fingerprint read the held certificate back out, and CTempFolder makes
 * a scratch folder and removes it with its files.
 */
#include "support/test_certificate.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include "support/layers.h"

namespace {

// Adds one extension written in OpenSSL's configuration text. The context names the issuer so that
// "keyid:always" can copy the issuer's key identifier. It is false when the text cannot be made
// into an extension or cannot be added.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

CTestCertificate CTestCertificate::Make(const SCertificateSpec& wanted, const CTestCertificate* issuer) {
    CTestCertificate out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return out;
    // Owned from here on, so every early return below frees the key and, from 381 on, the
    // certificate too.
    std::shared_ptr<evp_pkey_st> keyHolder(key, EVP_PKEY_free);
    X509* cert = X509_new();
    if (!cert) return out;
    std::shared_ptr<x509_st> certHolder(cert, X509_free);

    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial a positive DER integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_set_version(cert, X509_VERSION_3);
    // Days become seconds: the defaults -1 and 30 give a window from one day ago to thirty days
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), wanted.notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), wanted.notAfterDays * 86400L);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Quillmere tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(wanted.commonName.c_str()), -1,
                               -1, 0);
    // With no issuer the certificate is self-signed: its issuer name is its own subject, and its
    // own key signs it.
    X509* signer = issuer ? issuer->Certificate() : cert;
    EVP_PKEY* signerKey = issuer ? issuer->Key() : key;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    X509_set_pubkey(cert, key);

    // Authorities may sign certificates and revocation lists, while server certificates get the
    // usages of a TLS server key. The && chain stops at the first extension that fails.
    bool ok = AddExtension(cert, signer, NID_basic_constraints,
                           wanted.authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
              AddExtension(cert, signer, NID_subject_key_identifier, "hash") &&
              AddExtension(cert, signer, NID_key_usage,
                           wanted.authority ? "critical,keyCertSign,cRLSign"
                                          : "critical,digitalSignature,keyEncipherment");
    // Only issued certificates point back to the key that signed them.
    if (issuer) ok = ok && AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    std::string sans;
    for (const std::string& d : wanted.dnsNames) sans += (sans.empty() ? "DNS:" : ",DNS:") + d;
    for (const std::string& a : wanted.ipAddresses) sans += (sans.empty() ? "IP:" : ",IP:") + a;
    if (!sans.empty()) ok = ok && AddExtension(cert, signer, NID_subject_alt_name, sans);
    if (!wanted.authority) ok = ok && AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    // A failed extension or signature leaves out without a certificate or key, so Valid() is
    // false.
    if (!ok || X509_sign(cert, signerKey, EVP_sha256()) <= 0) return out;
    out.cert_ = std::move(certHolder);
    out.key_ = std::move(keyHolder);
    return out;
}

std::string CTestCertificate::CertificatePem() const {
    if (!cert_) return {};
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert_.get());
    char* data = nullptr;
    // The memory BIO's data has no terminating zero, so the returned length bounds the copy.
    const long size = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(b);
    return out;
}

// Hashes the DER encoding with SHA-256. Each of the 32 digest bytes becomes two hex digits; a byte
// of 10, for instance, is written "0a".
std::string CTestCertificate::Fingerprint() const {
    if (!cert_) return {};
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert_.get(), &der);
    if (len <= 0) return {};
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(der, static_cast<std::size_t>(len), digest, &size, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    std::string out = "sha256:";
    char hex[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

CTempFolder::CTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, and the destructor then
    // removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

CTempFolder::~CTempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string CTempFolder::Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    // Binary mode writes the text's line endings as given. A failed open or write is not reported.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

#pragma once
// Certificates made at test time with OpenSSL: authorities, server
// certificates signed by them or by themselves, with chosen names and
// dates. Keys are P-256, quick to make.

#include <memory>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;

struct SCertificateSpec {
    std::string commonName;
    std::vector<std::string> dnsNames;     // subject alternative names
    std::vector<std::string> ipAddresses;  // subject alternative names
    long notBeforeDays = -1;               // from now; negative is in the past
    long notAfterDays = 30;
    bool authority = false;                // may sign other certificates
};

class CTestCertificate {
public:
    // Signed by `issuer`, or by itself when `issuer` is null. An empty
    // certificate (Valid() false) when OpenSSL failed.
    static CTestCertificate Make(const SCertificateSpec& wanted, const CTestCertificate* issuer);

    bool Valid() const { return cert_ && key_; }
    x509_st* Certificate() const { return cert_.get(); }
    evp_pkey_st* Key() const { return key_.get(); }
    std::string CertificatePem() const;
    // "sha256:" + 64 lower-case hex digits, worked out here on its own.
    std::string Fingerprint() const;

private:
    std::shared_ptr<x509_st> cert_;
    std::shared_ptr<evp_pkey_st> key_;
};

// A folder under the system's temporary folder, removed with its files
// when the object goes.
class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    const std::string& Path() const { return path_; }
    // Writes `text` to Path()/name and returns the file's path.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

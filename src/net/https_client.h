#pragma once
// Requests to the web addresses of a sign-in provider (its token and device
// endpoints), through libcurl.
//
// Trusted as the mail servers are: an https:// address is verified against
// the system's authorities, which honour SSL_CERT_FILE and SSL_CERT_DIR as
// the mail connections do (OpenSSL's default paths, not a bundle of
// libcurl's own), with the host name checked, and never with verification
// off. Plain http:// is taken only for a loopback address (127.0.0.0/8,
// ::1): a provider run on this machine for tests. No redirect is followed
// (a token endpoint that sends one elsewhere is not the one configured),
// and only HTTPS, or HTTP to that loopback address, is ever spoken.
//
// Every call is bounded: a time-out for the connection and for the whole
// exchange, and a cap on the answer's size. A call blocks; Stop (`stop`,
// looked at several times a second) ends it early. It may run on any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "net/layer.h"

namespace quillmere::net {

struct SHttpAnswer {
    // An answer came (whatever its status). When false, `error` says why in
    // the user's words (no connection, a certificate refused, time-out...).
    bool answered = false;
    long status = 0;
    std::string body;
    std::string contentType;
    std::string error;
    // The request ended on Stop.
    bool stopped = false;
};

struct SHttpOptions {
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
    std::chrono::milliseconds timeout = std::chrono::seconds(45);
    // Far above any token answer; a server sending more is cut off.
    std::size_t maxBody = 1024 * 1024;
    const std::atomic<bool>* stop = nullptr;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

class CHttpsClient {
public:
    // Why `url` may not be asked, or "" when it may: it must be https://,
    // or http:// to a loopback address, with a host.
    static std::string AddressProblem(const std::string& url);
    // Whether `host` (as a URL names it, IPv6 in brackets or not) is a
    // loopback address.
    static bool IsLoopbackAddress(const std::string& host);
    // `text` percent-encoded for a query or a form (RFC 3986 unreserved
    // characters kept).
    static std::string Escape(const std::string& text);
    // `fields` as application/x-www-form-urlencoded.
    static std::string FormBody(const FormFields& fields);

    // POSTs `fields` as a form to `url`, asking for JSON.
    static SHttpAnswer PostForm(const std::string& url, const FormFields& fields,
                                const SHttpOptions& options = {});
    // GETs `url`.
    static SHttpAnswer Get(const std::string& url, const SHttpOptions& options = {});
};

}  // namespace quillmere::net

/*
 * Makes single HTTPS (or loopback HTTP) GET and form POST requests with libcurl and returns the
 * status, content type and body, or an error sentence. Perform checks the address first, sets up
 * one easy handle with fixed trust, protocol and timeout settings, and collects the body through
 * TakeBody into an STransfer. LookAtStop watches the caller's stop flag through the same
 * STransfer. When a transfer fails, the flags the callbacks set choose which error is reported.
 */
#include "net/https_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>

#include "net/layer.h"

namespace quillmere::net {

namespace {

// libcurl's global set-up is not thread-safe in older releases; done once,
// before the first request of any thread.
void GlobalInit() {
    // call_once also makes threads that arrive together wait until the set-up has finished, not
    // only run it once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Shared by both callbacks for one transfer; they record why it ended so that Perform can say so
// after curl_easy_perform returns.
struct STransfer {
    std::string body;
    std::size_t maxBody = 0;
    bool tooLarge = false;
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
};

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<STransfer*>(user);
    const std::size_t n = size * count;
    // The limit covers the whole body, not each chunk. With maxBody 1024 and 1000 bytes held, a
    // 50-byte chunk is refused (1050 > 1024). With maxBody 0, any non-empty body is refused.
    if (t->body.size() + n > t->maxBody) {
        t->tooLarge = true;
        return 0;   // ends the transfer with CURLE_WRITE_ERROR
    }
    t->body.append(data, n);
    return n;
}

int LookAtStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<STransfer*>(user);
    if (t->stop && t->stop->load()) {
        t->stopped = true;
        // A non-zero return aborts the transfer. The stop flag is only looked at when libcurl
        // calls back, so a stop takes effect at the next progress call, not at once.
        return 1;
    }
    return 0;
}

// The trust of the mail connections (tls_transport.cpp): OpenSSL's default
// paths, which honour SSL_CERT_FILE and SSL_CERT_DIR, and TLS 1.2 at least.
CURLcode SetUpTrust(CURL*, void* sslCtx, void*) {
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    // Without trust paths no certificate could be verified, so this is reported as a bad CA file
    // rather than passed over.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    return CURLE_OK;
}

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::string();
    std::string out(text);
    // The part's text is allocated by libcurl and must be given back with curl_free once it has
    // been copied.
    curl_free(text);
    return out;
}

// Used only to word error messages; an address libcurl cannot parse gives "".
std::string HostOf(const std::string& address) {
    std::unique_ptr<CURLU, SUrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::string();
    return UrlPart(url.get(), CURLUPART_HOST);
}

// Requests run on threads of their own that end soon after (a sign-in's
// blocking calls): what OpenSSL keeps for this thread (its error queue) is
// given back now rather than left to the thread's end, which the program's
// own end may overtake.
struct SThreadOpenSslRelease {
    ~SThreadOpenSslRelease() {
        ERR_clear_error();
        OPENSSL_thread_stop();
    }
};

SHttpAnswer Perform(const std::string& address, const FormFields* form, const SHttpOptions& options) {
    // Declared first so that it is destroyed last, after the easy handle and lists have been
    // cleaned up, on every return path.
    const SThreadOpenSslRelease release;
    SHttpAnswer answer;
    answer.error = CHttpsClient::AddressProblem(address);
    if (!answer.error.empty()) return answer;
    GlobalInit();
    std::unique_ptr<CURL, SEasyDeleter> easy(curl_easy_init());
    if (!easy) {
        answer.error = "the web request could not be set up";
        return answer;
    }
    STransfer transfer;
    transfer.maxBody = options.maxBody;
    transfer.stop = options.stop;
    // libcurl writes its own description here during the transfer, so the array must outlive
    // curl_easy_perform.
    char errorText[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SListDeleter> headers(
        curl_slist_append(nullptr, "Accept: application/json"));
    const std::string body = form ? CHttpsClient::FormBody(*form) : std::string();
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    // Only these two, whatever the address or a server says.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would reach the whole process rather
    // than this request's thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // With no bundle file or directory, trust comes only from the default paths that SetUpTrust
    // gives the OpenSSL context.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &SetUpTrust);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillmere");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off by default; without this, LookAtStop would never be called and a
    // stop would go unnoticed.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &LookAtStop);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    if (form) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The size is set before the copy so that libcurl copies that many bytes, and the local
        // body does not have to outlive the handle.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
        // Stopped is tested first: an abort or a refused write also gives a generic failure code,
        // and only the flags tell these cases apart from a network fault.
        answer.stopped = transfer.stopped;
        const std::string host = HostOf(address);
        if (transfer.stopped)
            answer.error = "stopped";
        else if (transfer.tooLarge)
            answer.error = host + " sent an answer larger than " +
                           std::to_string(options.maxBody / 1024) + " KB";
        else if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
            answer.error = "the certificate of " + host + " is not trusted (" +
                           (errorText[0] ? std::string(errorText) : curl_easy_strerror(code)) + ")";
        else if (code == CURLE_OPERATION_TIMEDOUT)
            answer.error = host + " did not answer in time";
        else
            answer.error = host + " could not be reached (" +
                           (errorText[0] ? std::string(errorText) : curl_easy_strerror(code)) + ")";
        return answer;
    }
    // Any HTTP status counts as an answer, 4xx and 5xx included; callers read status to judge it.
    answer.answered = true;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
    const char* type = nullptr;
    // The server may send no Content-Type, in which case libcurl gives null and contentType stays
    // empty.
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.contentType = type;
    answer.body = std::move(transfer.body);
    answer.error.clear();
    return answer;
}

}  // namespace

// Only literal addresses count: "localhost" or any other name gives false. "[::1]" is stripped to
// "::1" and is true, and every IPv4 address with 127 as its first byte is true.
bool CHttpsClient::IsLoopbackAddress(const std::string& hostText) {
    std::string host = hostText;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Checks run in this order: an empty address, an address libcurl cannot parse, no host, then the
// scheme. A parsed https address with a host is always accepted.
std::string CHttpsClient::AddressProblem(const std::string& address) {
    if (address.empty()) return "no address is given";
    GlobalInit();
    std::unique_ptr<CURLU, SUrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return "'" + address + "' is no web address";
    const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    const std::string host = UrlPart(url.get(), CURLUPART_HOST);
    if (host.empty()) return "'" + address + "' names no host";
    if (scheme == "https") return std::string();
    if (scheme == "http") {
        if (IsLoopbackAddress(host)) return std::string();
        return "'" + address + "' is not secure: a provider's address must start with https:// "
               "(http:// is taken only for a loopback address such as 127.0.0.1)";
    }
    return "'" + address + "' must start with https://";
}

// Keeps letters, digits and "-._~" and percent-encodes every other byte in upper-case hex, space
// included (never '+'): "a b&" gives "a%20b%26".
std::string CHttpsClient::Escape(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string CHttpsClient::FormBody(const FormFields& fields) {
    std::string body;
    // Names and values are both escaped, so an '=' or '&' inside them cannot split a field. Fields
    // are written in the order the container gives them, and no fields give an empty body.
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += Escape(name) + "=" + Escape(value);
    }
    return body;
}

SHttpAnswer CHttpsClient::PostForm(const std::string& url, const FormFields& fields,
                                   const SHttpOptions& options) {
    // A non-null form makes Perform send a POST.
    return Perform(url, &fields, options);
}

SHttpAnswer CHttpsClient::Get(const std::string& url, const SHttpOptions& options) {
    // A null form makes Perform send a GET with no body.
    return Perform(url, nullptr, options);
}

}  // namespace quillmere::net

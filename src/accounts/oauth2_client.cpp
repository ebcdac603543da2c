/*
 * Builds the browser address and the token, refresh and device requests of an OAuth2 sign-in, and
 * turns the provider's JSON answers into STokenAnswer or SDeviceAnswer. MakePkce comes first: its
 * state and challenge go into AuthorizationUrl, and its verifier later goes into ExchangeCode.
 * ExchangeCode, Refresh and PollDevice differ only in their form fields. All three go through
 * AskForTokens, which adds the client secret, posts with the shared stop flag and a size cap, and
 * sorts the answer by status and the error member. StartDevice posts to the device address and
 * reads out the codes shown to the user.
 */
#include "accounts/oauth2_client.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>

#include "net/https_client.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

using ClientJson = nlohmann::json;

// A token answer bigger than this is no token answer.
constexpr std::size_t kMaxTokenAnswer = 256 * 1024;

// Fills n bytes from OpenSSL's generator; on failure the result is empty rather than partly
// filled.
std::string RandomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        bytes.clear();
    return bytes;
}

std::string JsonString(const ClientJson& doc, const char* key) {
    const auto it = doc.find(key);
    // A missing member, or one of another type such as a number or null, gives an empty string,
    // which the callers treat as absent.
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number member, also when a provider sends it as a string ("3599").
std::int64_t JsonSeconds(const ClientJson& doc, const char* key, std::int64_t otherwise) {
    const auto it = doc.find(key);
    if (it == doc.end()) return otherwise;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    // A float is cut toward zero, so 3599.9 gives 3599.
    if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        // Only plain digits, at most 11 of them, are parsed. Eleven digits stay far below the
        // int64 limit, so stoll cannot throw. A sign, a blank or a fraction such as "3599.5" falls
        // back to `otherwise`.
        if (!text.empty() && text.size() < 12 && text.find_first_not_of("0123456789") == std::string::npos)
            return std::stoll(text);
    }
    return otherwise;
}

// The provider's error code and description, as one text.
std::string ProviderError(const ClientJson& doc) {
    std::string text = JsonString(doc, "error");
    const std::string description = JsonString(doc, "error_description");
    // Joins the two as "code: description"; either part alone stands without the colon.
    if (!description.empty()) text += (text.empty() ? "" : ": ") + description;
    return text;
}

SHttpOptions OptionsWith(const std::atomic<bool>* stop) {
    SHttpOptions options;
    options.stop = stop;
    // Every request of this client shares the stop flag and the kMaxTokenAnswer cap on the body.
    options.maxBody = kMaxTokenAnswer;
    return options;
}

}  // namespace

COAuth2Client::COAuth2Client(SOAuth2Provider provider, const std::atomic<bool>* stop)
    : provider_(std::move(provider)), stop_(stop) {}

std::int64_t COAuth2Client::Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string COAuth2Client::Base64Url(const std::string& bytes) {
    static const char* const kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Each full group of 3 bytes becomes 4 characters of 6 bits each, high bits first.
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives 2 characters and two leftover bytes give 3, with no '=' padding. For
    // example, the byte 0x61 gives v = 0x610000 and indexes 24 and 16, so "YQ". 32 bytes are 10
    // groups plus 2 bytes, 43 characters; 16 bytes give 22.
    if (bytes.size() - i == 1) {
        const unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string COAuth2Client::Challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Hashes the verifier's characters as they are sent, not the random bytes behind them; the
    // 32-byte digest encodes to 43 characters.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return Base64Url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

SPkce COAuth2Client::MakePkce() {
    SPkce pkce;
    // 32 bytes: 43 characters, the least RFC 7636 allows and 256 bits.
    pkce.verifier = Base64Url(RandomBytes(32));
    pkce.challenge = Challenge(pkce.verifier);
    pkce.state = Base64Url(RandomBytes(16));
    return pkce;
}

std::string COAuth2Client::AuthorizationUrl(const std::string& redirectUri, const SPkce& pkce,
                                            const std::string& loginHint) const {
    FormFields fields = {{"response_type", "code"},
                         {"client_id", provider_.clientId},
                         {"redirect_uri", redirectUri},
                         {"scope", provider_.Scope()},
                         {"state", pkce.state},
                         {"code_challenge", pkce.challenge},
                         {"code_challenge_method", "S256"}};
    // Provider extras follow the standard fields, and login_hint comes last, only when given.
    for (const auto& extra : provider_.authorizationExtras) fields.push_back(extra);
    if (!loginHint.empty()) fields.emplace_back("login_hint", loginHint);
    const std::string& base = provider_.authorizationUrl;
    // Appends with '&' when the provider's address already carries a query, so its own parameters
    // are kept.
    return base + (base.find('?') == std::string::npos ? "?" : "&") + CHttpsClient::FormBody(fields);
}

STokenAnswer COAuth2Client::AskForTokens(const std::string& what, const FormFields& given) const {
    STokenAnswer answer;
    FormFields fields = given;
    if (!provider_.clientSecret.empty()) fields.emplace_back("client_secret", provider_.clientSecret);
    // Taken before the request is sent, so time spent waiting for the answer makes the stored
    // expiry earlier, never later.
    const std::int64_t askedAt = Now();
    const SHttpAnswer http = CHttpsClient::PostForm(provider_.tokenUrl, fields, OptionsWith(stop_));
    if (!http.answered) {
        // Stopped when the HTTP client reports that the stop flag ended the request, otherwise
        // Unreachable, with the client's reason either way.
        answer.kind = http.stopped ? ETokenAnswer::Stopped : ETokenAnswer::Unreachable;
        answer.error = http.error;
        return answer;
    }
    answer.status = http.status;
    // Parses without exceptions; a body that is not JSON comes back discarded.
    const ClientJson doc = ClientJson::parse(http.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        answer.kind = ETokenAnswer::Error;
        answer.error = provider_.Shown() + " answered the " + what + " with HTTP status " +
                       std::to_string(http.status) + " and no JSON";
        return answer;
    }
    const std::string code = JsonString(doc, "error");
    // Success needs both status 200 and no error member; a 200 that carries an error member falls
    // to the error mapping below.
    if (http.status == 200 && code.empty()) {
        answer.tokens.accessToken = JsonString(doc, "access_token");
        answer.tokens.refreshToken = JsonString(doc, "refresh_token");
        answer.refreshGiven = !answer.tokens.refreshToken.empty();
        const std::int64_t lifetime = JsonSeconds(doc, "expires_in", 0);
        // A missing, zero or negative expires_in leaves expiresAt and lifetime at 0; asked at 1000
        // with expires_in 3599, expiresAt is 4599.
        answer.tokens.expiresAt = lifetime > 0 ? askedAt + lifetime : 0;
        answer.tokens.lifetime = lifetime > 0 ? lifetime : 0;
        if (answer.tokens.accessToken.empty()) {
            answer.kind = ETokenAnswer::Error;
            answer.error = provider_.Shown() + " answered the " + what + " without an access token";
            return answer;
        }
        answer.kind = ETokenAnswer::Tokens;
        return answer;
    }
    answer.error = ProviderError(doc);
    // A JSON error answer with neither member still gets a reason, such as "HTTP status 400".
    if (answer.error.empty())
        answer.error = "HTTP status " + std::to_string(http.status);
    // Pending and SlowDown are the answers a device poll gets while the user has not finished; an
    // unknown code becomes Error.
    if (code == "authorization_pending") answer.kind = ETokenAnswer::Pending;
    else if (code == "slow_down") answer.kind = ETokenAnswer::SlowDown;
    else if (code == "access_denied") answer.kind = ETokenAnswer::Denied;
    else if (code == "expired_token") answer.kind = ETokenAnswer::Expired;
    else if (code == "invalid_grant") answer.kind = ETokenAnswer::InvalidGrant;
    else answer.kind = ETokenAnswer::Error;
    return answer;
}

STokenAnswer COAuth2Client::ExchangeCode(const std::string& code, const std::string& redirectUri,
                                         const std::string& verifier) const {
    // The redirect_uri must match the one the browser was sent with, and the verifier must be the
    // one whose challenge went there.
    return AskForTokens("code", {{"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", redirectUri},
                                 {"client_id", provider_.clientId},
                                 {"code_verifier", verifier}});
}

STokenAnswer COAuth2Client::Refresh(const std::string& refreshToken) const {
    return AskForTokens("refresh", {{"grant_type", "refresh_token"},
                                    {"refresh_token", refreshToken},
                                    {"client_id", provider_.clientId}});
}

STokenAnswer COAuth2Client::PollDevice(const std::string& deviceCode) const {
    return AskForTokens("device code", {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                        {"device_code", deviceCode},
                                        {"client_id", provider_.clientId}});
}

SDeviceAnswer COAuth2Client::StartDevice() const {
    SDeviceAnswer answer;
    // A provider without a device address, such as the built-in Google, fails at once, before any
    // request.
    if (provider_.deviceUrl.empty()) {
        answer.error = provider_.Shown() + " gives no device code for mail";
        return answer;
    }
    FormFields fields = {{"client_id", provider_.clientId}, {"scope", provider_.Scope()}};
    const SHttpAnswer http = CHttpsClient::PostForm(provider_.deviceUrl, fields, OptionsWith(stop_));
    if (!http.answered) {
        answer.stopped = http.stopped;
        answer.error = http.error;
        return answer;
    }
    const ClientJson doc = ClientJson::parse(http.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        answer.error = provider_.Shown() + " answered with HTTP status " + std::to_string(http.status) +
                       " and no JSON";
        return answer;
    }
    answer.deviceCode = JsonString(doc, "device_code");
    answer.userCode = JsonString(doc, "user_code");
    answer.verificationUri = JsonString(doc, "verification_uri");
    // Google (and RFC drafts) spell it verification_url.
    if (answer.verificationUri.empty()) answer.verificationUri = JsonString(doc, "verification_url");
    answer.verificationUriComplete = JsonString(doc, "verification_uri_complete");
    answer.expiresIn = JsonSeconds(doc, "expires_in", 0);
    answer.interval = JsonSeconds(doc, "interval", 5);
    // An interval of 0 or less, whether sent or parsed, would mean polling without pause, so it
    // becomes 5, as a missing one does.
    if (answer.interval < 1) answer.interval = 5;
    // All four are needed: status 200, a device code, a user code and a verification address. If
    // any is missing, the provider's error text, or a generic one with the status, is returned and
    // ok stays false.
    if (http.status != 200 || answer.deviceCode.empty() || answer.userCode.empty() ||
        answer.verificationUri.empty()) {
        answer.error = ProviderError(doc);
        if (answer.error.empty())
            answer.error = provider_.Shown() + " gave no device code (HTTP status " +
                           std::to_string(http.status) + ")";
        return answer;
    }
    answer.ok = true;
    return answer;
}

}  // namespace quillmere::accounts

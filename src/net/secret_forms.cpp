/*
 * Lists the forms in which a secret could appear in a mail session's text: as is, escaped as an
 * IMAP quoted string, and as the base64 PLAIN, XOAUTH2 and OAUTHBEARER responses, without repeats
 * and longest first; an empty secret yields none.
 */
#include "net/secret_forms.h"

#include <algorithm>

#include "net/sasl.h"
#include "net/layer.h"

namespace quillmere::net {

std::vector<std::string> SecretForms(const std::string& user, const std::string& secret,
                                     const std::string& host, int port) {
    std::vector<std::string> forms;
    if (secret.empty()) return forms;
    // E.g. the quoted form is dropped when the secret holds no '"' or '\\', since it then equals
    // the secret.
    const auto add = [&](std::string form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    };
    add(secret);
    // IMAP's quoted string (a literal carries the raw bytes).
    std::string quoted;
    for (char c : secret) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    add(quoted);
    std::string response;
    // A form whose builder refuses the bytes is simply left out.
    if (CSasl::PlainResponse(user, secret, response)) add(response);
    if (CSasl::XOAuth2Response(user, secret, response)) add(response);
    if (CSasl::OAuthBearerResponse(user, host, port, secret, response)) add(response);
    // Stable, so forms of equal length keep the order they were added in.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return forms;
}

}  // namespace quillmere::net

// Every form a secret goes out in is a form a server may echo: the masks
// must know them all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/masked_text.h"
#include "net/sasl.h"
#include "net/secret_forms.h"
#include "support/layers.h"

namespace {

std::string SecretMasked(std::string text, const std::vector<std::string>& forms) {
    for (const std::string& f : forms) text = MaskedText(std::move(text), f);
    return text;
}

}  // namespace

// Each way the password or token is sent, echoed back in a server's
// refusal, is shown as the mask and nothing of it is left.
TEST(SecretForms, EveryFormSentIsMasked) {
    const std::string user = "ann", secret = "Se\"cr\\et9", host = "imap.example.org";
    const int port = 993;
    const std::vector<std::string> forms = SecretForms(user, secret, host, port);
    std::string plain, xoauth2, oauthbearer;
    ASSERT_TRUE(CSasl::PlainResponse(user, secret, plain));
    ASSERT_TRUE(CSasl::XOAuth2Response(user, secret, xoauth2));
    ASSERT_TRUE(CSasl::OAuthBearerResponse(user, host, port, secret, oauthbearer));
    const struct {
        const char* name;
        std::string sent;
    } cases[] = {
        {"raw (POP3 PASS, an IMAP literal)", secret},
        {"IMAP quoted string", "Se\\\"cr\\\\et9"},
        {"SASL PLAIN", plain},
        {"XOAUTH2", xoauth2},
        {"OAUTHBEARER", oauthbearer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = SecretMasked("NO [AUTHENTICATIONFAILED] " + c.sent + " is wrong", forms);
        EXPECT_EQ(shown, std::string("NO [AUTHENTICATIONFAILED] ") + kMaskedSecret + " is wrong");
    }
    // Longest first: no shorter form is masked inside a longer one, which
    // would leave the rest of the longer one standing.
    for (std::size_t i = 1; i < forms.size(); ++i) EXPECT_GE(forms[i - 1].size(), forms[i].size());
}

TEST(SecretForms, NoSecretNoForms) { EXPECT_TRUE(SecretForms("ann", "", "h", 1).empty()); }

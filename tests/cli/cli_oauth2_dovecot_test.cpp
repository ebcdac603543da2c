// quillmere-cli logging in to the private Dovecot with an OAuth2 token that
// the account's token command prints. The server takes the token through
// AUTH OAUTHBEARER or XOAUTH2 only (it has no password for that user) and
// asks a small introspection endpoint on loopback whether the token is
// active, so these cases pass only when the whole SASL exchange is right:
// the right token lists the mailbox, a wrong one is refused with the
// server's own explanation shown, over plain POP3 and over TLS alike.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/working_folder.h"
#include "support/cli_runner.h"
#include "support/cli_dovecot_fixture.h"
#include "support/layers.h"

namespace {

bool OAuthOutputHas(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How the account reaches the server.
struct SRoute {
    const char* name;
    bool tls;   // the POP3-over-TLS port, else the plain port without TLS
};

const SRoute kRoutes[] = {{"plain", false}, {"tls", true}};

}  // namespace

class CliOAuth2DovecotTest : public CCliDovecotFixture {
protected:
    void SetUp() override {
        CCliDovecotFixture::SetUp();
        if (IsSkipped()) return;
        oauth_ = OAuthUser();
        if (oauth_.name.empty())
            GTEST_SKIP() << "the private Dovecot has no OAuth2 user: QM_DOVECOT_OAUTH_USER and "
                            "QM_DOVECOT_OAUTH_TOKEN are not set (started by an older "
                            "scripts/dovecot-ctl?)";
    }

    // account-set for row 1 with a token command printing `token` (without
    // a line end, as a token helper would), by `route`.
    SCliRun SetTokenAccount(const SRoute& route, const std::string& token) {
        std::string host = HostPort();
        if (route.tls) {
            // The child verifies the server with the test authority.
            setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
            host = Host() + ":" + std::to_string(TlsPort());
        }
        return Cli({"account-set", "1", "Token", host, oauth_.name, "me@example.org",
                    "--oauth2-token-command", "printf %s '" + token + "'", "--security",
                    route.tls ? "tls" : "none"});
    }
    bool RouteUsable(const SRoute& route) { return !route.tls || (TlsPort() > 0 && !CaFile().empty()); }

    SUser oauth_;
    std::string dir_;
};

TEST_F(CliOAuth2DovecotTest, TheRightTokenLogsInAndListsTheMailbox) {
    ClearMailbox(oauth_.name);
    Deliver(oauth_.name, "From: Ann <ann@example.org>\nSubject: First\n\nbody\n");
    Deliver(oauth_.name, "From: Bob <bob@example.org>\nSubject: Second\n\nbody\n");
    for (const SRoute& route : kRoutes) {
        SCOPED_TRACE(route.name);
        if (!RouteUsable(route)) {
            ADD_FAILURE() << "the private Dovecot has no TLS port or test authority";
            continue;
        }
        const SCliRun set = SetTokenAccount(route, oauth_.password);
        ASSERT_EQ(set.status, 0) << set.err;
        const std::string file = std::string(route.name) + ".msg";
        const SCliRun check = Cli({"check", "-o", file});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, "Token - You have 2 mails\nTotal 1 accounts checked, 2 mails\n");

        const SCliRun rows = Cli({"rows", file});
        ASSERT_EQ(rows.status, 0) << rows.err;
        const std::vector<std::string> lines = SplitText(rows.out, '\n');
        ASSERT_EQ(lines.size(), 3u) << rows.out;
        EXPECT_TRUE(OAuthOutputHas(lines[1], "first")) << lines[1];
        EXPECT_TRUE(OAuthOutputHas(lines[2], "second")) << lines[2];
    }
    ClearMailbox(oauth_.name);
}

TEST_F(CliOAuth2DovecotTest, AWrongTokenIsRefusedWithTheServersReason) {
    // A near miss: the endpoint calls it inactive. (Each refusal slows the
    // server's later log-ins from loopback a little, so there are few.)
    const std::string token = oauth_.password + "x";
    for (const SRoute& route : kRoutes) {
        SCOPED_TRACE(route.name);
        if (!RouteUsable(route)) {
            ADD_FAILURE() << "the private Dovecot has no TLS port or test authority";
            continue;
        }
        ASSERT_EQ(SetTokenAccount(route, token).status, 0);
        const SCliRun check = Cli({"check", "-o", "none.msg"});
        EXPECT_EQ(check.status, 1) << check.out;
        // Dovecot explains the refusal in a JSON challenge (RFC 7628), which
        // the program acknowledges and shows after the -ERR line.
        EXPECT_TRUE(OAuthOutputHas(check.err, "row 1 (Token): ERR [AUTH] Authentication failed. "
                                   "({\"status\":"))
            << check.err;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.msg"));
    }
}

// quillmere-cli signing an account in with an OAuth2 provider, against a
// local authorization server (scripts/oauth2_token_endpoint.py --authorize)
// whose access tokens the private Dovecot takes: a sign-in passes here only
// when the whole exchange is right (PKCE, state, redirect, client secret),
// and a check only when the token it sends is one the server still takes.
// The browser is a small client that follows the printed address to the
// program's loopback listener. No test talks to a real provider.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "support/cli_dovecot_fixture.h"
#include "support/oauth2_authority.h"
#include "support/layers.h"

namespace {

const char* const kClientId = "qm-test-client";
const char* const kClientSecret = "qm-client-secret-7f3a";
const char* const kTokenFile = "Quillmere_OAuth2Tokens";

bool SignInHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class CliSignInDovecotTest : public CCliDovecotFixture {
protected:
    void SetUp() override {
        CCliDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (COAuth2Authority::IssuedDir().empty() || COAuth2Authority::CaFile().empty())
            GTEST_SKIP() << "the private Dovecot has no folder for issued tokens "
                            "(QM_DOVECOT_OAUTH_ISSUED_DIR: started by an older scripts/dovecot-ctl?)";
        ca_ = COAuth2Authority::CaFile();
        // Every command run here trusts the test authority, as the mail
        // connections' tests do; a test that must not unsets it for its run.
        const char* before = std::getenv("SSL_CERT_FILE");
        certFileBefore_ = before ? std::optional<std::string>(before) : std::nullopt;
        setenv("SSL_CERT_FILE", ca_.c_str(), 1);
    }
    void TearDown() override {
        if (certFileBefore_) setenv("SSL_CERT_FILE", certFileBefore_->c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
        CCliDovecotFixture::TearDown();
    }
    std::optional<std::string> certFileBefore_;

    // Starts the authorization server for the leased user.
    void StartAuthority(int accessLifetime = 3600) {
        COAuth2Authority::SOptions options;
        options.user = user_.name;
        options.clientId = kClientId;
        options.clientSecret = kClientSecret;
        options.accessLifetime = accessLifetime;
        ASSERT_TRUE(authority_.Start(options)) << authority_.Error();
        const std::string& base = authority_.Base();
        const SCliRun add = Cli({"oauth2-provider", "add", "local", "--auth-url", base + "/authorize",
                                 "--token-url", base + "/token", "--device-url", base + "/device",
                                 "--scope", "mail", "offline", "--client-id", kClientId,
                                 "--client-secret", kClientSecret});
        ASSERT_EQ(add.status, 0) << add.err;
    }

    // Row `row` signs in with the local provider, its tokens in the token
    // file; over POP3 or IMAP, in plain text (the server is on loopback).
    void SetAccount(int row, bool imap) {
        const std::string host = Host() + ":" + std::to_string(imap ? ImapPort() : Port());
        const SCliRun set = Cli({"account-set", std::to_string(row), imap ? "Imap" : "Pop", host,
                                 user_.name, "me@example.org", "--oauth2-provider", "local",
                                 "--password-store", "file", "--security", "none", "--protocol",
                                 imap ? "imap" : "pop3"});
        ASSERT_EQ(set.status, 0) << set.err;
    }

    // `sign-in ROW` with a browser that follows the address it prints.
    // `trusted`: the program trusts the test authority (SSL_CERT_FILE).
    int SignInWithBrowser(int row, bool trusted, std::string* err = nullptr, std::string* out = nullptr) {
        CBackgroundCli cli;
        std::vector<std::string> env, unset;
        if (trusted) env.push_back("SSL_CERT_FILE=" + ca_);
        else unset = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
        EXPECT_TRUE(cli.Start(dir_, {"sign-in", std::to_string(row)}, env, unset));
        const std::string url = cli.WaitForLine(authority_.Base() + "/authorize?", 30);
        EXPECT_FALSE(url.empty()) << cli.Out() << cli.Err();
        if (!url.empty()) {
            // The user's browser trusts the provider, whatever the program does.
            const SBrowsed page = Browse(url, ca_);
            EXPECT_EQ(page.lastUrl.rfind("http://127.0.0.1:", 0), 0u) << page.lastUrl << page.error;
            EXPECT_EQ(page.status, 200) << page.body << page.error;
        }
        const int status = cli.Wait(60);
        if (err) *err = cli.Err();
        if (out) *out = cli.Out();
        return status;
    }

    std::string TokenFile() { return dir_ + "/" + kTokenFile; }

    // The refresh token kept for the leased user.
    std::string KeptRefreshToken() {
        std::string text;
        if (!ReadWholeFile(TokenFile(), text)) return std::string();
        const auto doc = nlohmann::json::parse(text, nullptr, false);
        if (!doc.is_object()) return std::string();
        for (const auto& entry : doc["tokens"]) {
            const auto secret = nlohmann::json::parse(entry.value("secret", ""), nullptr, false);
            if (secret.is_object()) return secret.value("refresh_token", "");
        }
        return std::string();
    }

    COAuth2Authority authority_;
    std::string ca_;
};

TEST_F(CliSignInDovecotTest, BrowserSignInLogsInOverPop3AndImap) {
    StartAuthority();
    SetAccount(1, false);
    SetAccount(2, true);
    Deliver(user_.name, "From: Ann <ann@example.org>\nSubject: First\n\nbody\n");
    Deliver(user_.name, "From: Bob <bob@example.org>\nSubject: Second\n\nbody\n");

    std::string err, out;
    ASSERT_EQ(SignInWithBrowser(1, true, &err, &out), 0) << err << out;
    EXPECT_TRUE(SignInHas(out, "Pop is signed in with local; the sign-in is kept in the token file")) << out;
    // The code went to the token endpoint once, with the verifier and the
    // client secret the server checked.
    EXPECT_EQ(authority_.TokenRequests("authorization_code").size(), 1u);

    // The tokens are in the owner-only token file, never in the account file.
    struct stat st{};
    ASSERT_EQ(::stat(TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string refresh = KeptRefreshToken();
    ASSERT_FALSE(refresh.empty());
    std::string accountFile;
    ASSERT_TRUE(ReadWholeFile(dir_ + "/Quillmere_Account.vts", accountFile));
    EXPECT_FALSE(SignInHas(accountFile, refresh));

    // One sign-in serves both rows of the user at the provider.
    const SCliRun check = Cli({"check", "-o", "both.msg"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(SignInHas(check.out, "Total 2 accounts checked, 4 mails\n")) << check.out;
    // The access token was fresh: nothing was refreshed.
    EXPECT_TRUE(authority_.TokenRequests("refresh_token").empty());

    const SCliRun accounts = Cli({"accounts"});
    ASSERT_EQ(accounts.status, 0);
    const std::vector<std::string> lines = SplitText(accounts.out, '\n');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(SignInHas(lines[0], "\tOAuth2 Provider")) << lines[0];
    EXPECT_TRUE(SignInHas(lines[1], "\toauth2 sign-in: token file\t")) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].rfind('\t') + 1), "local");

    // The client secret is the user's registration: never printed.
    const SCliRun providers = Cli({"oauth2-provider"});
    ASSERT_EQ(providers.status, 0);
    EXPECT_FALSE(SignInHas(providers.out, kClientSecret));
    EXPECT_TRUE(SignInHas(providers.out, "local\tno\tqm-test-client\t****\t")) << providers.out;
}

TEST_F(CliSignInDovecotTest, DeviceSignInPollsAsTheProviderAsks) {
    StartAuthority();
    SetAccount(1, true);
    Deliver(user_.name, "From: Ann <ann@example.org>\nSubject: First\n\nbody\n");

    CBackgroundCli cli;
    ASSERT_TRUE(cli.Start(dir_, {"sign-in", "1", "--device"}, {"SSL_CERT_FILE=" + ca_}));
    const std::string line = cli.WaitForLine("To sign in Imap with local, open ", 30);
    EXPECT_TRUE(SignInHas(line, "/device-login on any device and enter the code QMTEST-1234")) << cli.Out();
    ASSERT_EQ(cli.Wait(60), 0) << cli.Out() << cli.Err();

    // authorization_pending after the interval (1 s), slow_down after it
    // again, then tokens five seconds later than the interval.
    const auto polls = authority_.TokenRequests("urn:ietf:params:oauth:grant-type:device_code");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].answer, "authorization_pending");
    EXPECT_EQ(polls[1].answer, "slow_down");
    EXPECT_EQ(polls[2].answer, "tokens");
    EXPECT_GE(polls[1].time - polls[0].time, 0.9);
    EXPECT_GE(polls[2].time - polls[1].time, 5.9);

    const SCliRun check = Cli({"check", "-o", "one.msg"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "Imap - You have 1 mails\nTotal 1 accounts checked, 1 mails\n");
}

TEST_F(CliSignInDovecotTest, AnExpiredOrRefusedAccessTokenIsRefreshedWithoutTheUser) {
    // Access tokens that live a few seconds.
    constexpr int kLifetime = 6;
    StartAuthority(kLifetime);
    SetAccount(1, false);
    Deliver(user_.name, "From: Ann <ann@example.org>\nSubject: First\n\nbody\n");
    ASSERT_EQ(SignInWithBrowser(1, true), 0);
    const auto signedIn = std::chrono::steady_clock::now();

    const SCliRun fresh = Cli({"check", "-o", "a.msg"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(authority_.TokenRequests("refresh_token").size(), 0u);

    // Once it has expired (the server no longer takes it either), the next
    // check gets a new one first.
    std::this_thread::sleep_until(signedIn + std::chrono::seconds(kLifetime + 1));
    const SCliRun expired = Cli({"check", "-o", "b.msg"});
    EXPECT_EQ(expired.status, 0) << expired.err;
    EXPECT_EQ(authority_.TokenRequests("refresh_token").size(), 1u);

    // A token the server stops taking before its time is refreshed once
    // and the log-in tried again.
    ASSERT_TRUE(authority_.DropAccessTokens());
    const SCliRun refused = Cli({"check", "-o", "c.msg"});
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.out, "Pop - You have 1 mails\nTotal 1 accounts checked, 1 mails\n");
    EXPECT_EQ(authority_.TokenRequests("refresh_token").size(), 2u);
}

TEST_F(CliSignInDovecotTest, ARevokedSignInAsksToSignInAgain) {
    StartAuthority();
    SetAccount(1, false);
    ASSERT_EQ(SignInWithBrowser(1, true), 0);
    const std::string refresh = KeptRefreshToken();
    ASSERT_FALSE(refresh.empty());
    // The user revoked the app at the provider: its refresh token and the
    // access tokens it brought are no longer taken.
    ASSERT_TRUE(authority_.Revoke(refresh));

    const SCliRun check = Cli({"check", "-o", "none.msg"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_TRUE(SignInHas(check.err, "local no longer accepts the sign-in of Pop (invalid_grant: the refresh "
                               "token was revoked). Please sign in again with: quillmere-cli sign-in 1"))
        << check.err;
    // One refresh was asked (after the server refused the access token), and
    // nothing more: a revoked sign-in is not retried.
    EXPECT_EQ(authority_.TokenRequests("refresh_token").size(), 1u);
    EXPECT_FALSE(SignInHas(check.err, refresh));
}

TEST_F(CliSignInDovecotTest, AnAnswerWithAnotherStateIsRefused) {
    StartAuthority();
    SetAccount(1, false);
    ASSERT_TRUE(authority_.WrongStateNext());
    std::string err;
    EXPECT_EQ(SignInWithBrowser(1, true, &err), 1);
    EXPECT_TRUE(SignInHas(err, "does not belong to this sign-in (its state differs)")) << err;
    // The code was never exchanged, and nothing was kept.
    EXPECT_TRUE(authority_.TokenRequests("authorization_code").empty());
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));
}

TEST_F(CliSignInDovecotTest, AProviderWithAnUntrustedCertificateIsRefused) {
    StartAuthority();
    SetAccount(1, false);
    // Without the test authority the program does not trust the provider's
    // certificate: the code it got from the browser is never sent.
    std::string err;
    EXPECT_EQ(SignInWithBrowser(1, false, &err), 1);
    EXPECT_TRUE(SignInHas(err, "the certificate of 127.0.0.1 is not trusted")) << err;
    EXPECT_TRUE(authority_.TokenRequests("authorization_code").empty());
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));
}

TEST_F(CliSignInDovecotTest, APasswordRefusedByAProvidersHostSaysHowToSignIn) {
    // A provider of one's own that serves the test server's host: a wrong
    // password there is answered with how to sign in with it instead.
    const SCliRun add = Cli({"oauth2-provider", "add", "local", "--auth-url",
                             "https://127.0.0.1:9/authorize", "--token-url", "https://127.0.0.1:9/token",
                             "--scope", "mail", "--client-id", kClientId, "--host", Host()});
    ASSERT_EQ(add.status, 0) << add.err;
    ASSERT_EQ(Cli({"account-set", "1", "Pop", HostPort(), user_.name, "me@example.org", "wrong1",
                   "--password-store", "file", "--security", "none"})
                  .status,
              0);
    const SCliRun check = Cli({"check", "-o", "none.msg"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(SignInHas(check.err, "local needs signing in with the browser (OAuth2) rather than a password"))
        << check.err;
    EXPECT_TRUE(SignInHas(check.err, "--oauth2-provider local, then sign in with: quillmere-cli sign-in 1"))
        << check.err;
}

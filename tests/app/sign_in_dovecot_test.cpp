// The window's "Sign in with the provider..." end to end: the core asks the
// user interface to open the browser (here a small client that follows the
// address to the loopback listener), keeps the tokens in the keyring (a
// store in memory), and the account's next check logs in with them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>

#include "accounts/memory_secret_store.h"
#include "accounts/oauth2_provider.h"
#include "accounts/oauth2_tokens.h"
#include "base/file_io.h"
#include "support/dovecot.h"
#include "support/mail_app.h"
#include "support/oauth2_authority.h"
#include "support/layers.h"

class SignInDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (COAuth2Authority::IssuedDir().empty() || COAuth2Authority::CaFile().empty())
            GTEST_SKIP() << "the private Dovecot has no folder for issued tokens "
                            "(QM_DOVECOT_OAUTH_ISSUED_DIR: started by an older scripts/dovecot-ctl?)";
        // The program trusts the provider as it trusts the mail servers.
        const char* before = std::getenv("SSL_CERT_FILE");
        if (before) certFileBefore_ = before;
        hadCertFile_ = before != nullptr;
        setenv("SSL_CERT_FILE", COAuth2Authority::CaFile().c_str(), 1);
    }
    void TearDown() override {
        if (hadCertFile_) setenv("SSL_CERT_FILE", certFileBefore_.c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
        CDovecotFixture::TearDown();
    }
    std::string certFileBefore_;
    bool hadCertFile_ = false;
};

TEST_F(SignInDovecotTest, TheRowMenusSignInOpensTheBrowserAndTheCheckLogsInWithIt) {
    COAuth2Authority authority;
    COAuth2Authority::SOptions options;
    options.user = user_.name;
    options.clientSecret = "window-secret-9c1";
    ASSERT_TRUE(authority.Start(options)) << authority.Error();

    CMailApp m;
    auto keyring = std::make_shared<CMemorySecretStore>();
    m.app.UseSecretStore(keyring);
    COAuth2Providers providers;
    SOAuth2Provider p;
    p.name = "local";
    p.authorizationUrl = authority.Base() + "/authorize";
    p.tokenUrl = authority.Base() + "/token";
    p.scopes = {"mail"};
    p.clientId = options.clientId;
    p.clientSecret = options.clientSecret;
    ASSERT_EQ(providers.Add(p), "");
    ASSERT_TRUE(providers.Save(m.dir + "/" + COAuth2Providers::kFileName));
    auto& s = m.app.Accounts().sheet;
    s.SetCellText(1, AccountCol::Check, "check");
    s.SetCellText(1, AccountCol::Name, "Work");
    s.SetCellText(1, AccountCol::Host, HostPort());
    s.SetCellText(1, AccountCol::User, user_.name);
    s.SetCellText(1, AccountCol::Email, "me@example.org");
    m.app.Accounts().SetSecurity(1, ESecurity::None);
    ASSERT_TRUE(m.app.Accounts().SetOAuth2Provider(1, "local", EPasswordStore::Keyring));
    Deliver(user_.name, "From: Ann <ann@example.org>\nSubject: Hello\n\nbody\n");

    // The user's browser: it follows the address while the core waits.
    std::thread browser;
    SBrowsed page;
    m.ui.onOpenBrowser = [&](const std::string& url) {
        browser = std::thread([&page, url] { page = Browse(url, COAuth2Authority::CaFile()); });
        return true;
    };
    m.app.Accounts().currentRow = 1;
    m.app.OnAccountCommand(AccountRowCmd::SignIn);
    if (browser.joinable()) browser.join();
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_NE(page.body.find("You can close this window"), std::string::npos) << page.body;
    ASSERT_EQ(m.ui.boxes.size(), 1u);
    EXPECT_EQ(m.ui.boxes[0].text,
              "Work is signed in with local; the sign-in is kept in the test password store (memory).");

    // The keyring holds the sign-in under the user at the provider; the
    // account file holds none of it.
    SSecretKey key{user_.name, "", "", "local"};
    const SSecretResult kept = keyring->Get(key);
    ASSERT_TRUE(kept.Ok());
    const auto tokens = SOAuth2Tokens::FromJson(kept.secret);
    ASSERT_TRUE(tokens);
    ASSERT_TRUE(m.app.Accounts().SaveAccounts(m.dir + "/Quillmere_Account.vts"));
    std::string accountFile;
    ASSERT_TRUE(ReadWholeFile(m.dir + "/Quillmere_Account.vts", accountFile));
    EXPECT_EQ(accountFile.find(tokens->refreshToken), std::string::npos);

    const SCheckResult check = m.app.Mail().CheckMarkedAccounts();
    EXPECT_EQ(m.Rows(), 1) << m.Info(1);
    // Neither the token nor the client secret shows in what the user sees.
    for (const std::string& secret : {tokens->accessToken, tokens->refreshToken, options.clientSecret})
        EXPECT_EQ(m.app.Mail().HideSecrets("[" + secret + "]"), "[****]");
}

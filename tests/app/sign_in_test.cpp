// The sign-in operation as the window calls it, without a provider to talk
// to: the row menu offers it to an account that signs in with a provider,
// what cannot be signed in says why, and Stop ends the wait for the browser.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "accounts/account_table.h"
#include "accounts/oauth2_provider.h"
#include "base/file_io.h"
#include "app/app_core.h"
#include "app/sign_in.h"
#include "support/app_fixture.h"
#include "support/layers.h"

namespace {

class SignInTest : public CAppFixture {
protected:
    // Row 1 signs in with a provider of the user's own on a port where
    // nothing answers (the tests here never get as far as asking it).
    void SetUpAccount() {
        COAuth2Providers providers;
        SOAuth2Provider p;
        p.name = "local";
        p.authorizationUrl = "http://127.0.0.1:9/authorize";
        p.tokenUrl = "http://127.0.0.1:9/token";
        p.scopes = {"mail"};
        p.clientId = "client";
        ASSERT_EQ(providers.Add(p), "");
        ASSERT_TRUE(providers.Save(Path(COAuth2Providers::kFileName)));
        CAccountTable& accounts = app.Accounts();
        accounts.sheet.SetCellText(1, AccountCol::Name, "Work");
        accounts.sheet.SetCellText(1, AccountCol::Host, "127.0.0.1:110");
        accounts.sheet.SetCellText(1, AccountCol::User, "ann");
        accounts.sheet.SetCellText(1, AccountCol::Email, "ann@example.org");
        ASSERT_TRUE(accounts.SetOAuth2Provider(1, "local", EPasswordStore::File));
    }

    static bool HasEntry(const std::vector<SMenuEntry>& menu, int id) {
        return std::any_of(menu.begin(), menu.end(), [id](const SMenuEntry& e) { return e.id == id; });
    }
};

}  // namespace

TEST_F(SignInTest, TheRowMenuOffersItToAnAccountWithAProvider) {
    SetUpAccount();
    EXPECT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Password), "(oauth2: local)");
    const std::vector<SMenuEntry> menu = app.Accounts().OnAccountRightClick(1, AccountCol::Check);
    const auto it = std::find_if(menu.begin(), menu.end(),
                                 [](const SMenuEntry& e) { return e.id == AccountRowCmd::SignIn; });
    ASSERT_NE(it, menu.end());
    EXPECT_EQ(it->text, "Sign in with the provider...");

    // A provider typed into its cell is taken as account-set takes it.
    CAccountTable& accounts = app.Accounts();
    accounts.OnAccountCellClicked(2, AccountCol::OAuth2Provider);
    accounts.sheet.SetCellText(2, AccountCol::Host, "imap.gmail.com");
    std::string typed = " google ";
    bool cancel = false;
    accounts.OnAccountEditEnded(typed, cancel);
    EXPECT_EQ(typed, "google");
    EXPECT_EQ(accounts.sheet.CellText(2, AccountCol::Password), "(oauth2: google)");

    // A password typed in is the user's choice of a password over the sign-in.
    ASSERT_TRUE(app.Accounts().StorePassword(1, "apppassword1", EPasswordStore::File));
    EXPECT_EQ(app.Accounts().OAuth2ProviderOf(1), "");
    EXPECT_FALSE(HasEntry(app.Accounts().OnAccountRightClick(1, AccountCol::Check), AccountRowCmd::SignIn));
}

TEST_F(SignInTest, StopEndsTheWaitForTheBrowserAndKeepsNothing) {
    SetUpAccount();
    // The browser opens, but the user never finishes: Stop, a few looks later.
    ui.onOpenBrowser = [](const std::string&) { return true; };
    int looks = 0;
    ui.onPump = [&] {
        if (++looks == 5) app.Context().stopFlag = true;
        return true;
    };
    app.Accounts().currentRow = 1;
    app.OnAccountCommand(AccountRowCmd::SignIn);
    ASSERT_EQ(ui.browserUrls.size(), 1u);
    const std::string& url = ui.browserUrls[0];
    EXPECT_EQ(url.rfind("http://127.0.0.1:9/authorize?response_type=code&client_id=client&"
                        "redirect_uri=http%3A%2F%2F127.0.0.1%3A", 0),
              0u)
        << url;
    EXPECT_NE(url.find("&code_challenge_method=S256"), std::string::npos);
    EXPECT_NE(url.find("&login_hint=ann"), std::string::npos);
    EXPECT_EQ(app.Accounts().statusLine, "Sign-in of Work stopped; nothing was kept.");
    // A Stop is no error to be shown in a box.
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(FileExists(Path("Quillmere_OAuth2Tokens")));
}

TEST_F(SignInTest, WhatCannotSignInSaysWhy) {
    CAccountTable& accounts = app.Accounts();
    accounts.sheet.SetCellText(1, AccountCol::Name, "Work");
    accounts.sheet.SetCellText(1, AccountCol::Host, "imap.gmail.com");
    accounts.sheet.SetCellText(1, AccountCol::User, "ann@gmail.com");
    accounts.sheet.SetCellText(1, AccountCol::Email, "ann@gmail.com");
    CSignInWindowWords words(app);

    // No provider named.
    SSignInResult r = app.SignIn(1, ESignInFlow::Browser, &words);
    EXPECT_EQ(r.end, ESignInEnd::NotSetUp);
    EXPECT_NE(r.words.find("does not sign in with a provider"), std::string::npos) << r.words;

    // Google without the user's client registration.
    ASSERT_TRUE(accounts.SetOAuth2Provider(1, "google", EPasswordStore::File));
    r = app.SignIn(1, ESignInFlow::Browser, &words);
    EXPECT_EQ(r.end, ESignInEnd::NotSetUp);
    EXPECT_NE(r.words.find("oauth2-provider set google --client-id ID --client-secret SECRET"),
              std::string::npos)
        << r.words;

    // Google gives no device code for mail: said, with what to do instead.
    COAuth2Providers providers;
    ASSERT_EQ(providers.SetClient("google", "id", std::nullopt), "");
    ASSERT_TRUE(providers.Save(Path(COAuth2Providers::kFileName)));
    r = app.SignIn(1, ESignInFlow::Device, &words);
    EXPECT_EQ(r.end, ESignInEnd::NoDeviceFlow);
    const std::string text = CSignIn::ResultText(r);
    EXPECT_NE(text.find("Google gives no device code for mail"), std::string::npos) << text;
    EXPECT_NE(text.find("quillmere-cli sign-in 1"), std::string::npos) << text;
    EXPECT_NE(text.find("app password"), std::string::npos) << text;
    EXPECT_TRUE(ui.browserUrls.empty());
}

// The parts of signing in with a provider that need no provider: PKCE, the
// addresses a provider may have, the providers file, the tokens and where
// they are kept.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "accounts/memory_secret_store.h"
#include "accounts/oauth2_client.h"
#include "accounts/oauth2_provider.h"
#include "accounts/oauth2_tokens.h"
#include "base/file_io.h"
#include "net/https_client.h"
#include "support/layers.h"

namespace {

class COAuth2Folder : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-oauth2-XXXXXX";
        // mkdtemp fills in the six X's in place, so the template must be a writable array; an
        // ASSERT here ends the test before any file is made when no directory could be created.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // remove_all also takes the providers and token files the test left behind, so every test
    // starts with a folder of its own and an empty one.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

SOAuth2Provider OwnProvider() {
    SOAuth2Provider p;
    p.name = "example";
    p.authorizationUrl = "https://login.example.org/authorize";
    p.tokenUrl = "https://login.example.org/token";
    p.scopes = {"imap", "offline_access"};
    p.hosts = {"IMAP.example.org"};
    p.clientId = "client-1";
    return p;
}

}  // namespace

TEST(OAuth2Pkce, ChallengeIsTheS256OfTheVerifier) {
    // RFC 7636, appendix B.
    EXPECT_EQ(COAuth2Client::Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // MakePkce is expected to give a 43-character verifier from the URL-safe alphabet without
    // padding, a challenge derived from it by Challenge, and a fresh verifier and state on every
    // call.
    const SPkce a = COAuth2Client::MakePkce(), b = COAuth2Client::MakePkce();
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_EQ(a.verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(a.challenge, COAuth2Client::Challenge(a.verifier));
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_NE(a.state, b.state);
}

TEST(OAuth2Pkce, TheBrowsersAddressCarriesEverythingEncoded) {
    SOAuth2Provider p = OwnProvider();
    p.authorizationExtras = {{"access_type", "offline"}};
    const SPkce pkce{"v", "ch", "st"};
    // The expected address fixes the order of the query: the standard parameters, then the
    // provider's own extras, then login_hint last. ':' and '/' in the redirect become %3A and %2F,
    // scopes are joined by %20, and '@' becomes %40.
    EXPECT_EQ(COAuth2Client(p).AuthorizationUrl("http://127.0.0.1:5000/", pkce, "me@example.org"),
              "https://login.example.org/authorize?response_type=code&client_id=client-1&"
              "redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F&scope=imap%20offline_access&state=st&"
              "code_challenge=ch&code_challenge_method=S256&access_type=offline&"
              "login_hint=me%40example.org");
}

// AddressProblem returns "" for an address it takes and a reason otherwise. Plain http is taken
// only for a literal loopback address, which covers all of 127.x.x.x and [::1]; any name,
// localhost included, is refused.
TEST(OAuth2Addresses, OnlyHttpsOrALoopbackHttpAddress) {
    const struct {
        const char* url;
        bool taken;
    } kCases[] = {
        {"https://login.example.org/token", true},
        {"https://127.0.0.1:8443/token", true},
        {"http://127.0.0.1:8080/token", true},
        {"http://127.1.2.3/token", true},
        {"http://[::1]:8080/token", true},
        {"http://login.example.org/token", false},
        {"http://localhost/token", false},      // a name may lead anywhere
        {"http://10.0.0.1/token", false},
        {"ftp://login.example.org/", false},
        {"https://", false},
        {"login.example.org/token", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CHttpsClient::AddressProblem(c.url).empty(), c.taken) << CHttpsClient::AddressProblem(c.url);
    }
    // Refused before anything is sent.
    const SHttpAnswer plain = CHttpsClient::PostForm("http://login.example.org/token", {{"a", "b"}});
    // PostForm checks the address first, so a refused one comes back unanswered with the reason,
    // and nothing is sent.
    EXPECT_FALSE(plain.answered);
    EXPECT_NE(plain.error.find("is not secure"), std::string::npos) << plain.error;
}

TEST_F(COAuth2Folder, ProvidersFileKeepsClientsAndOwnProvidersOwnerOnly) {
    const std::string path = dir_ + "/" + COAuth2Providers::kFileName;
    COAuth2Providers providers;
    // A missing file still loads, giving the built-ins only. Find ignores case, and ServingHost
    // returns the provider serving a host, or null when none does.
    ASSERT_TRUE(providers.Load(path));   // none yet: the built-ins
    ASSERT_NE(providers.Find("Google"), nullptr);
    EXPECT_FALSE(providers.Find("google")->Configured());
    EXPECT_TRUE(providers.Find("google")->deviceUrl.empty());
    EXPECT_FALSE(providers.Find("microsoft")->deviceUrl.empty());
    EXPECT_EQ(providers.ServingHost("IMAP.gmail.com"), providers.Find("google"));
    EXPECT_EQ(providers.ServingHost("outlook.office365.com"), providers.Find("microsoft"));
    EXPECT_EQ(providers.ServingHost("pop.example.net"), nullptr);

    // SetClient and Add return "" on success. Save must leave the file at mode 0600, since it
    // holds client secrets.
    EXPECT_EQ(providers.SetClient("google", "id-g", std::string("secret-g")), "");
    EXPECT_EQ(providers.Add(OwnProvider()), "");
    ASSERT_TRUE(providers.Save(path));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    COAuth2Providers again;
    ASSERT_TRUE(again.Load(path));
    const SOAuth2Provider* google = again.Find("google");
    ASSERT_NE(google, nullptr);
    EXPECT_EQ(google->clientId, "id-g");
    EXPECT_EQ(google->clientSecret, "secret-g");
    // A built-in's addresses are the program's, not the file's.
    EXPECT_EQ(google->tokenUrl, COAuth2Providers::BuiltIns()[0].tokenUrl);
    const SOAuth2Provider* own = again.Find("EXAMPLE");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->scopes, (std::vector<std::string>{"imap", "offline_access"}));
    EXPECT_TRUE(own->Serves("imap.example.org"));
    EXPECT_EQ(own->clientId, "client-1");
}

TEST_F(COAuth2Folder, AProviderThatCannotBeUsedIsRefusedAndADamagedFileSaysSo) {
    COAuth2Providers providers;
    SOAuth2Provider p = OwnProvider();
    p.name = "google";
    EXPECT_NE(providers.Add(p).find("is built in"), std::string::npos);
    p = OwnProvider();
    p.tokenUrl = "http://login.example.org/token";
    EXPECT_NE(providers.Add(p).find("is not secure"), std::string::npos);
    p = OwnProvider();
    p.name = "bad name";
    EXPECT_NE(providers.Add(p).find("cannot name a provider"), std::string::npos);
    p = OwnProvider();
    p.scopes.clear();
    EXPECT_EQ(providers.Add(p), "it has no scope to ask for");
    EXPECT_EQ(providers.All().size(), COAuth2Providers::BuiltIns().size());

    const std::string path = dir_ + "/" + COAuth2Providers::kFileName;
    ASSERT_TRUE(WriteFileAtomically(path, "{\"version\": 1, \"providers\": 3}"));
    std::string error;
    // When "providers" is not a list, Load fails with a reason but keeps the built-ins, so Find
    // still answers.
    EXPECT_FALSE(providers.Load(path, &error));
    EXPECT_NE(error.find("has no list of providers"), std::string::npos) << error;
    EXPECT_NE(providers.Find("microsoft"), nullptr);
}

TEST(OAuth2Tokens, KeptAsJsonAndRefreshedBeforeTheyExpire) {
    // The fields are refresh token, access token, expiry time and lifetime. As these cases fix it,
    // access stops being valid at expiry minus the smaller of the margin and a tenth of the
    // lifetime: 1000-120 = 880 for the hour's token, and 1000-1 = 999 for the ten-second one.
    SOAuth2Tokens t{"rt", "at", 1000, 3600};
    const auto back = SOAuth2Tokens::FromJson(t.ToJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->refreshToken, "rt");
    EXPECT_EQ(back->accessToken, "at");
    EXPECT_EQ(back->expiresAt, 1000);
    // An hour's token is renewed two minutes early; a token given for
    // seconds only in the last tenth of its life.
    EXPECT_TRUE(t.AccessValidAt(1000 - 121, 120));
    EXPECT_FALSE(t.AccessValidAt(1000 - 120, 120));
    const SOAuth2Tokens brief{"rt", "at", 1000, 10};
    EXPECT_TRUE(brief.AccessValidAt(998, 120));
    EXPECT_FALSE(brief.AccessValidAt(999, 120));
    // FromJson gives an empty result for JSON without a refresh token and for text that is not
    // JSON at all.
    EXPECT_FALSE(SOAuth2Tokens::FromJson("{\"access_token\": \"at\"}"));   // no sign-in without a refresh token
    EXPECT_FALSE(SOAuth2Tokens::FromJson("secret1"));
}

TEST_F(COAuth2Folder, TheTokenFileKeepsEachSignInApartAndOwnerOnly) {
    // Entries are kept apart by user, host and the provider field. A second Put for ann replaces
    // her entry and leaves bob's alone. A key without a provider is refused, so a password can
    // never land in this file.
    CTokenFileStore store(dir_ + "/" + CTokenFileStore::kFileName);
    SSecretKey ann{"ann", "imap.gmail.com", "Ann", "google"};
    SSecretKey bob{"bob", "imap.gmail.com", "Bob", "google"};
    SSecretKey password{"ann", "imap.gmail.com", "Ann"};
    EXPECT_EQ(store.Get(ann).status, ESecretStatus::NotFound);
    ASSERT_TRUE(store.Put(ann, "{\"refresh_token\": \"a\"}").Ok());
    ASSERT_TRUE(store.Put(bob, "{\"refresh_token\": \"b\"}").Ok());
    ASSERT_TRUE(store.Put(ann, "{\"refresh_token\": \"a2\"}").Ok());
    EXPECT_EQ(store.Get(ann).secret, "{\"refresh_token\": \"a2\"}");
    EXPECT_EQ(store.Get(bob).secret, "{\"refresh_token\": \"b\"}");
    // It keeps no password.
    EXPECT_EQ(store.Put(password, "secret").status, ESecretStatus::Failed);
    struct stat st{};
    ASSERT_EQ(::stat(store.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(store.Erase(ann).Ok());
    EXPECT_EQ(store.Get(ann).status, ESecretStatus::NotFound);
    EXPECT_TRUE(store.Get(bob).Ok());
    // A file it cannot read is never replaced.
    ASSERT_TRUE(WriteFileAtomically(store.Path(), "not json"));
    // When the existing file cannot be parsed, Put fails rather than rewrite it, so the unreadable
    // contents stay on disk as they were.
    EXPECT_EQ(store.Put(bob, "x").status, ESecretStatus::Failed);
    std::string kept;
    ASSERT_TRUE(ReadWholeFile(store.Path(), kept));
    EXPECT_EQ(kept, "not json");
}

TEST(OAuth2Tokens, APasswordAndASignInOfOneUserAreKeptApart) {
    CMemorySecretStore store;
    const SSecretKey password{"ann", "imap.gmail.com", "Ann"};
    const SSecretKey tokens{"ann", "imap.gmail.com", "Ann", "google"};
    ASSERT_TRUE(store.Put(password, "app-password").Ok());
    // The fourth key field alone keeps a password and tokens for the same user, host and name
    // apart in one store.
    ASSERT_TRUE(store.Put(tokens, "{\"refresh_token\": \"r\"}").Ok());
    EXPECT_EQ(store.Get(password).secret, "app-password");
    EXPECT_EQ(store.Get(tokens).secret, "{\"refresh_token\": \"r\"}");
    // The sign-in is the user's at the provider, whichever of its hosts.
    const SSecretKey pop{"ann", "pop.gmail.com", "Ann", "google"};
    // A key with a provider is matched without its host, so a sign-in stored under the IMAP host
    // is found from the POP host too.
    EXPECT_EQ(store.Get(pop).secret, "{\"refresh_token\": \"r\"}");
}

TEST(OAuth2Advice, APasswordRefusedByAProviderIsToldHowToSignIn) {
    const COAuth2Providers providers;
    // SignInAdvice puts the given account number into the commands it suggests, here 3.
    const std::string google = SignInAdvice(*providers.Find("google"), 3);
    EXPECT_NE(google.find("Google needs signing in with the browser"), std::string::npos) << google;
    EXPECT_NE(google.find("account-set 3 NAME HOST USER EMAIL --oauth2-provider google"), std::string::npos);
    EXPECT_NE(google.find("quillmere-cli sign-in 3"), std::string::npos);
    EXPECT_NE(google.find("app password"), std::string::npos);
    // Microsoft offers no app passwords for these accounts.
    EXPECT_EQ(SignInAdvice(*providers.Find("microsoft"), 1).find("app password"), std::string::npos);
}

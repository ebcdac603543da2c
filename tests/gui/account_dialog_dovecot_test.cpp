// The account dialog's Test connection against the private Dovecot: a good
// IMAP account says it logged in and offers the server's folders for the
// folder and the junk folder; a wrong password and a host that does not
// exist say why, in red, and the dialog stays as it was filled in.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "accounts/memory_secret_store.h"
#include "accounts/oauth2_provider.h"
#include "accounts/oauth2_tokens.h"
#include "operations/mail_commands.h"
#include "gui/account_dlg.h"
#include "support/dovecot.h"
#include "support/frame_fixture.h"
#include "support/oauth2_authority.h"
#include "support/layers.h"

class AccountDialogDovecotTest : public CDovecotFixture {
protected:
    static void SetUpTestSuite() { EnsureQApplication(); }
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
        char tmpl[] = "/tmp/qm-accdlg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        previous_ = std::filesystem::current_path();
        ui_.SetCore(&app_);
        app_.Start(dir_);
        app_.Mail().SetReplyTimeout(std::chrono::seconds(10));
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::current_path(previous_);
            std::filesystem::remove_all(dir_);
        }
        CDovecotFixture::TearDown();
    }
    // Fills the dialog for the leased user on the plain IMAP port.
    void Fill(CAccountDlg& d, const std::string& host, const std::string& password) {
        d.NameField()->setText(QStringLiteral("Work"));
        d.EmailField()->setText(QString::fromStdString(user_.name + "@example.org"));
        d.ServerField()->setText(QString::fromStdString(host));
        d.SecurityBox()->setCurrentIndex(d.SecurityBox()->findText(QStringLiteral("None"), Qt::MatchStartsWith));
        d.PortBox()->setValue(ImapPort());
        d.UserField()->setText(QString::fromStdString(user_.name));
        d.PasswordField()->setText(QString::fromStdString(password));
    }
    // Presses Test connection and waits for its end (the job runs here,
    // on this thread, as in the program's tests without a worker).
    void Test(CAccountDlg& d) {
        QSignalSpy ended(&d, &CAccountDlg::testEnded);
        QTest::mouseClick(d.TestButton(), Qt::LeftButton);
        ASSERT_EQ(ended.count(), 1);
        EXPECT_FALSE(d.Testing());
        EXPECT_TRUE(d.OkButton()->isEnabled());
    }

    std::string dir_;
    std::filesystem::path previous_;
    CRecordingQtUi ui_;
    CAppCore app_{ui_};
};

TEST_F(AccountDialogDovecotTest, TestConnectionListsTheFoldersToChooseFrom) {
    CAccountDlg d(app_, 1);
    Fill(d, Host(), user_.password);
    d.FolderBox()->setCurrentText(QStringLiteral("INBOX"));
    Test(d);
    EXPECT_TRUE(d.LastTest().ok) << d.LastTest().text;
    EXPECT_TRUE(d.ResultLine()->text().startsWith(QStringLiteral("Logged in to ")))
        << d.ResultLine()->text().toStdString();
    EXPECT_NE(d.FolderBox()->findText(QStringLiteral("INBOX")), -1);
    EXPECT_EQ(d.FolderBox()->currentText(), QStringLiteral("INBOX"));
    // The junk folders: the server's choice first, then every folder.
    EXPECT_TRUE(d.JunkFolderBox()->itemText(0).startsWith(QStringLiteral("(the server's Junk folder)")));
    EXPECT_EQ(d.JunkFolderBox()->count(), d.FolderBox()->count() + 1);
    // The row the test borrowed is empty again; nothing was saved.
    EXPECT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Host), "");
    EXPECT_FALSE(std::filesystem::exists(app_.Context().folder.WorkingPath(SWorkingFiles::kAccount)));
}

TEST_F(AccountDialogDovecotTest, AWrongPasswordOrAMissingHostSaysWhy) {
    const struct {
        const char* name;
        std::string host;
        std::string password;
        const char* says;
    } cases[] = {
        {"wrong password", Host(), "wrong", "Authentication failed"},
        {"no such host", "no-such-host.invalid", "secret", "Could not find Host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAccountDlg d(app_, 1);
        Fill(d, c.host, c.password);
        Test(d);
        EXPECT_FALSE(d.LastTest().ok);
        EXPECT_NE(d.ResultLine()->text().indexOf(QString::fromLatin1(c.says)), -1)
            << d.ResultLine()->text().toStdString();
        EXPECT_FALSE(d.ResultLine()->styleSheet().isEmpty());   // in red
        EXPECT_EQ(d.ServerField()->text(), QString::fromStdString(c.host));
        EXPECT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Host), "");
    }
}

// Sign in with a provider of the user's own, on loopback: the provider is
// chosen (no password then), Sign in opens the browser (here a small client
// that follows the address to the program's listener) and says how it
// ended; the sign-in is kept in the keyring under the user at the provider,
// the borrowed row is as it was, and OK makes the account sign in with it.
TEST_F(AccountDialogDovecotTest, SignInKeepsTheProvidersSignInForTheAccount) {
    if (COAuth2Authority::IssuedDir().empty() || COAuth2Authority::CaFile().empty())
        GTEST_SKIP() << "the private Dovecot has no folder for issued tokens";
    const char* before = std::getenv("SSL_CERT_FILE");
    const std::string certFileBefore = before ? before : "";
    setenv("SSL_CERT_FILE", COAuth2Authority::CaFile().c_str(), 1);
    COAuth2Authority authority;
    COAuth2Authority::SOptions options;
    options.user = user_.name;
    ASSERT_TRUE(authority.Start(options)) << authority.Error();
    auto keyring = std::make_shared<CMemorySecretStore>();
    app_.UseSecretStore(keyring);
    COAuth2Providers providers;
    SOAuth2Provider p;
    p.name = "local";
    p.authorizationUrl = authority.Base() + "/authorize";
    p.tokenUrl = authority.Base() + "/token";
    p.scopes = {"mail"};
    p.clientId = options.clientId;
    ASSERT_EQ(providers.Add(p), "");
    ASSERT_TRUE(providers.Save(dir_ + "/" + COAuth2Providers::kFileName));

    CAccountDlg d(app_, 1);
    Fill(d, Host(), "");
    d.StoreBox()->setCurrentIndex(d.StoreBox()->findData(static_cast<int>(EPasswordStore::Keyring)));
    EXPECT_FALSE(d.SignInButton()->isEnabled());   // no provider chosen
    const int local = d.ProviderBox()->findData(QStringLiteral("local"));
    ASSERT_NE(local, -1);
    d.ProviderBox()->setCurrentIndex(local);
    EXPECT_TRUE(d.SignInButton()->isEnabled());
    EXPECT_FALSE(d.PasswordField()->isEnabled());
    EXPECT_EQ(d.ProviderBox()->accessibleName(), QStringLiteral("Provider"));

    std::thread browser;
    SBrowsed page;
    ui_.onOpenBrowser = [&](const std::string& url) {
        browser = std::thread([&page, url] { page = Browse(url, COAuth2Authority::CaFile()); });
        return true;
    };
    QSignalSpy ended(&d, &CAccountDlg::signInEnded);
    QTest::mouseClick(d.SignInButton(), Qt::LeftButton);
    if (browser.joinable()) browser.join();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_TRUE(d.LastSignIn().Ok()) << d.LastSignIn().words;
    EXPECT_TRUE(d.ResultLine()->text().startsWith(QStringLiteral("Work is signed in with local")))
        << d.ResultLine()->text().toStdString();
    EXPECT_TRUE(d.ResultLine()->styleSheet().isEmpty());
    const SSecretResult kept = keyring->Get(SSecretKey{user_.name, "", "", "local"});
    ASSERT_TRUE(kept.Ok());
    EXPECT_TRUE(SOAuth2Tokens::FromJson(kept.secret));
    EXPECT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Host), "");

    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted) << d.ResultLine()->text().toStdString();
    EXPECT_EQ(app_.Accounts().OAuth2ProviderOf(1), "local");
    EXPECT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Password), "(oauth2: local)");

    if (before) setenv("SSL_CERT_FILE", certFileBefore.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
}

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
#include <string>

#include "operations/mail_commands.h"
#include "gui/account_dlg.h"
#include "support/dovecot.h"
#include "support/frame_fixture.h"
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

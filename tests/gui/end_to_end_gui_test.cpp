// The whole program driven as a user drives it, against the private Dovecot:
// type an account in, Check!, Auto*, correct a mark, Delete!, and confirm on
// the server that exactly the marked messages are gone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "gui/main_frame.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_view.h"
#include "passes/tarnwick.h"
#include "accounts/account_columns.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "messages/message_row.h"
#include "support/dovecot.h"
#include "support/qt_application.h"
#include "support/layers.h"

namespace {

// The Qt user interface with the modal parts scripted: message boxes are
// recorded and answered Yes/OK, the Help Wizard is recorded.
class CScriptedQtUi : public CQtUserInterface {
public:
    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon) override {
        boxes.push_back(text);
        return buttons == EButtons::Ok || buttons == EButtons::OkCancel ? EAnswer::Ok : EAnswer::Yes;
    }
    bool ChooseFile(const SFileDialog&, std::string&) override { return false; }
    void ShowHelpWizard(const std::string& text) override { wizard.push_back(text); }
    // Delete!'s question, answered Delete as the user does here.
    EDeleteChoice AskDeleteMarked(const SDeleteQuestion& q, bool&) override {
        questions.push_back(q);
        return EDeleteChoice::Delete;
    }
    std::vector<std::string> boxes;
    std::vector<std::string> wizard;
    std::vector<SDeleteQuestion> questions;
};

std::string Message(int n, const std::string& from, const std::string& subject,
                    const std::string& body) {
    return "Return-Path: <" + from + ">\r\nFrom: " + from + "\r\nTo: qm@example.com\r\nSubject: " +
           subject + "\r\nDate: Mon, 06 Jan 2003 10:11:1" + std::to_string(n % 10) +
           " +0100\r\nMessage-ID: <m" + std::to_string(n) + "@example.com>\r\n\r\n" + body + "\r\n";
}

class EndToEndTest : public CDovecotFixture {
protected:
    static void SetUpTestSuite() {
        EnsureQApplication();
    }

    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/qm-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        previous_ = std::filesystem::current_path();
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::current_path(previous_);
            std::filesystem::remove_all(dir_);
        }
        CDovecotFixture::TearDown();
    }

    // Types `text` into a cell the way the grid's editor commits it, after
    // clicking the cell.
    static void Type(CQtSheetView* grid, int row, int col, const QString& text) {
        QModelIndex index = grid->SheetModel()->index(row - 1, col - 1);
        emit grid->cellClicked(row, col);
        ASSERT_TRUE(grid->SheetModel()->setData(index, text, Qt::EditRole));
    }
    static void Click(QWidget* parent, const char* name) {
        auto* button = parent->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::string dir_;
    std::filesystem::path previous_;
};

TEST_F(EndToEndTest, CheckIdentifyCorrectAndDeleteExactlyTheMarkedMessages) {
    const SUser user = user_;
    // Five messages: two offers, three letters from friends.
    Deliver(user.name, Message(1, "deals@offers.example", "cheap pills now", "buy cheap pills today"));
    Deliver(user.name, Message(2, "ann@friends.example", "lunch on friday", "see you at noon"));
    Deliver(user.name, Message(3, "win@offers.example", "you won a prize", "claim your prize today"));
    Deliver(user.name, Message(4, "bob@friends.example", "photos", "here are the photos"));
    Deliver(user.name, Message(5, "cy@friends.example", "pills for the trip", "bring motion pills"));
    const std::vector<std::string> uids = ServerUids(user.name, user.password);
    ASSERT_EQ(uids.size(), 5u);

    // A keyword table that knows one spam word, as a user would have left it.
    {
        CSheet keywords;
        const double settings[7] = {500, 0, 0, 0, 0.1, 1.0, 1};
        for (int r = 0; r < 7; ++r) keywords.SetCellNumber(r + 1, 1, settings[r]);
        keywords.SetCellText(8, 1, "prize");
        keywords.SetCellText(8, 2, "SPAM");
        keywords.SetCellText(8, 3, "#5.000");
        keywords.SetCellNumber(8, 4, 3);
        ASSERT_TRUE(keywords.WriteFile(dir_ + "/Quillmere_KeyWord.vts"));
    }

    CScriptedQtUi ui;
    CAppCore app(ui);
    ui.SetCore(&app);
    app.Start(dir_);
    app.Settings().helpWizardEnabled = false;
    CMainFrame frame(app, ui);
    ui.SetParentWindow(&frame);
    frame.resize(1100, 800);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    // Enter the account into the first row of the empty table.
    EXPECT_EQ(app.Accounts().sheet.LastUsedRow(), 0);
    CQtSheetView* accounts = frame.AccountPane()->Grid();
    Type(accounts, 1, AccountCol::Name, "Friends");
    Type(accounts, 1, AccountCol::Host, QString::fromStdString(HostPort()));
    Type(accounts, 1, AccountCol::User, QString::fromStdString(user.name));
    Type(accounts, 1, AccountCol::Email, "qm@example.com");
    Type(accounts, 1, AccountCol::Password, QString::fromStdString(user.password));
    // The plain port: the user chooses plain text in the Security cell.
    Type(accounts, 1, AccountCol::Security, "None");
    EXPECT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Security), "None (plain text)");
    EXPECT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Password),
              std::string(user.password.size(), '*'));
    // Nothing is marked until the user marks it: a click on the first column.
    ASSERT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Check), "");
    emit accounts->cellClicked(1, AccountCol::Check);
    ASSERT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Check), "check");
    ASSERT_EQ(app.Accounts().sheet.CellText(2, AccountCol::Check), "");

    Click(frame.AccountPane(), "check");
    ASSERT_EQ(app.Headers().RowCount(), 5) << app.Accounts().statusLine;
    EXPECT_EQ(app.Accounts().sheet.CellText(1, AccountCol::Check), "checked");

    Click(frame.HeaderPane(), "auto");
    ASSERT_NE(app.Tarnwick(), nullptr);
    EXPECT_FALSE(app.Tarnwick()->visible);   // shown for the pass, hidden again

    // Find rows by subject (identification sorts by Subject).
    auto rowOf = [&](const std::string& subject) {
        for (int r = 1; r <= app.Headers().RowCount(); ++r)
            if (app.Headers().sheet.CellText(r, MessageCol::Subject) == subject) return r;
        return 0;
    };
    const int prize = rowOf("you won a prize");
    const int pills = rowOf("cheap pills now");
    const int trip = rowOf("pills for the trip");
    ASSERT_TRUE(prize && pills && trip);
    EXPECT_EQ(app.Headers().sheet.CellText(prize, MessageCol::Status), "SPAM*");

    // The user marks the other offer by hand, and changes their mind about a
    // friend's message after marking it.
    CQtSheetView* headers = frame.HeaderPane()->Grid();
    emit headers->cellDoubleClicked(pills, MessageCol::Status);   // "" -> SPAM
    emit headers->cellRightClicked(trip, MessageCol::Status);     // "" -> SPAM
    emit headers->cellRightClicked(trip, MessageCol::Status);     // SPAM -> Keep
    ASSERT_EQ(app.Headers().sheet.CellText(pills, MessageCol::Status), "SPAM");
    ASSERT_EQ(app.Headers().sheet.CellText(trip, MessageCol::Status), "Keep");
    const std::string prizeUid = app.Headers().sheet.CellText(prize, MessageCol::Uid);
    const std::string pillsUid = app.Headers().sheet.CellText(pills, MessageCol::Uid);

    Click(frame.HeaderPane(), "delete");
    // Asked first: two marked on one account, the prize offer by the
    // identifier alone.
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].messages, 2);
    EXPECT_EQ(ui.questions[0].accounts, 1);
    EXPECT_EQ(ui.questions[0].unreviewed, 1);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back(), "Total 2 mails from 1 account deleted.");

    std::vector<std::string> left = ServerUids(user.name, user.password);
    std::vector<std::string> expected;
    for (const std::string& u : uids)
        if (u != prizeUid && u != pillsUid) expected.push_back(u);
    EXPECT_EQ(left, expected);
    // Rows are back in retrieval order, the deleted ones marked.
    for (int r = 1; r <= 5; ++r)
        EXPECT_EQ(app.Headers().sheet.CellNumber(r, MessageCol::NRow), r);
    int deleted = 0;
    for (int r = 1; r <= 5; ++r)
        if (app.Headers().sheet.CellText(r, MessageCol::Status).rfind("Deleted", 0) == 0) ++deleted;
    EXPECT_EQ(deleted, 2);
}

}  // namespace

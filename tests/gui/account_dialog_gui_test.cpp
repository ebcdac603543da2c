// The account dialog in the window: opened by "Add account..." on the first
// free row, by a double-click on an account's cell or row number; the usual
// ports follow the protocol and security it shows; OK writes the row and
// the account file, Cancel nothing. Edits typed into the grid reach the
// account file as soon as the cell is left, without the Info cells losing
// what they say.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

#include <string>
#include <vector>

#include "accounts/account_table.h"
#include "gui/account_dlg.h"
#include "gui/qt_sheet_view.h"
#include "gui/view_account.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

class AccountDialogTest : public FrameFixture {
protected:
    CQtSheetView* Grid() const { return frame_->AccountPane()->Grid(); }
    QWindow* Window() const { return frame_->windowHandle(); }
    QPoint CellInWindow(int row, int col) const {
        const QModelIndex index = Grid()->model()->index(row - 1, col - 1);
        Grid()->scrollTo(index);
        return Grid()->viewport()->mapTo(frame_.get(), Grid()->visualRect(index).center());
    }
    // The account file as saved now.
    CSheet Saved() const {
        CSheet saved;
        EXPECT_TRUE(saved.ReadFile(app_.Context().folder.WorkingPath(SWorkingFiles::kAccount)));
        return saved;
    }
    void SetWork(int row) {
        SAccount work;
        work.name = "Work";
        work.host = "imap.example.org";
        work.user = "bob";
        work.email = "bob@example.org";
        app_.Accounts().SetAccount(row, work);
        app_.Accounts().sheet.SetCellText(row, AccountCol::Protocol, "IMAP");
        ASSERT_TRUE(app_.Accounts().SetPassword(row, "abc123"));
        app_.Context().Changed(EModel::Accounts);
    }
    static void Choose(QComboBox* box, const char* text) {
        const int at = box->findText(QString::fromUtf8(text), Qt::MatchStartsWith);
        ASSERT_GE(at, 0) << text;
        box->setCurrentIndex(at);
    }
    // What the dialog shows of the connection.
    static std::string Connection(const CAccountDlg& d) {
        return d.ProtocolBox()->currentText().toStdString() + " " +
               d.SecurityBox()->currentText().section(QLatin1Char(' '), 0, 0).toStdString() + " " +
               std::to_string(d.PortBox()->value());
    }
};

TEST_F(AccountDialogTest, AddAccountWritesTheFirstFreeRowAndTheAccountFile) {
    SetWork(1);
    int shown = 0;
    frame_->AccountPane()->SetDialogShower([&](CAccountDlg& d) {
        ++shown;
        EXPECT_TRUE(d.NewAccount());
        EXPECT_EQ(d.Row(), 2);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Add account"));
        EXPECT_EQ(Connection(d), "IMAP TLS 993");
        EXPECT_FALSE(d.SignInButton()->isEnabled());
        EXPECT_TRUE(d.FolderBox()->isEnabled());
        // The usual ports follow what is chosen; a typed port chooses.
        Choose(d.ProtocolBox(), "POP3");
        EXPECT_EQ(Connection(d), "POP3 TLS 995");
        EXPECT_FALSE(d.FolderBox()->isEnabled());
        Choose(d.SecurityBox(), "STARTTLS");
        EXPECT_EQ(Connection(d), "POP3 STARTTLS 110");
        d.PortBox()->setValue(993);
        EXPECT_EQ(Connection(d), "IMAP TLS 993");
        EXPECT_TRUE(d.JunkActionBox()->isEnabled());

        // OK on an incomplete form says what is missing and writes nothing.
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_NE(d.ResultLine()->text().indexOf(QStringLiteral("Please enter the server")), -1);

        d.NameField()->setText(QStringLiteral("Home"));
        d.EmailField()->setText(QStringLiteral("ann@example.net"));
        d.ServerField()->setText(QStringLiteral("mail.example.net"));
        d.UserField()->setText(QStringLiteral("ann"));
        d.PasswordField()->setText(QStringLiteral("pw42"));
        Choose(d.JunkActionBox(), "Delete");
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted) << d.ResultLine()->text().toStdString();
    });
    frame_->findChild<QAction*>(QStringLiteral("addAccountAction"))->trigger();
    ASSERT_EQ(shown, 1);

    const CSheet& rows = app_.Accounts().sheet;
    EXPECT_EQ(rows.CellText(2, AccountCol::Name), "Home");
    EXPECT_EQ(rows.CellText(2, AccountCol::Host), "mail.example.net");
    EXPECT_EQ(rows.CellText(2, AccountCol::Protocol), "IMAP");
    EXPECT_EQ(rows.CellText(2, AccountCol::Security), "TLS");
    EXPECT_EQ(rows.CellText(2, AccountCol::JunkAction), "Delete");
    EXPECT_EQ(rows.CellText(2, AccountCol::Check), "check");
    EXPECT_EQ(rows.CellText(2, AccountCol::Password), "****");
    EXPECT_EQ(app_.Accounts().passwords[2], "pw42");
    // The file has it already, and the first account as it was.
    const CSheet saved = Saved();
    EXPECT_EQ(saved.CellText(2, AccountCol::Host), "mail.example.net");
    EXPECT_EQ(saved.CellText(2, AccountCol::Info), ScramblePassword("pw42"));
    EXPECT_EQ(saved.CellText(1, AccountCol::Host), "imap.example.org");
}

TEST_F(AccountDialogTest, ADoubleClickOpensTheAccountAndCancelChangesNothing) {
    SetWork(1);
    const SAccount before = app_.Accounts().AccountAt(1);
    std::vector<int> rows;
    frame_->AccountPane()->SetDialogShower([&](CAccountDlg& d) {
        rows.push_back(d.Row());
        if (d.Row() != 1) {
            EXPECT_TRUE(d.NewAccount());
            d.reject();
            return;
        }
        EXPECT_FALSE(d.NewAccount());
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit account Work"));
        EXPECT_EQ(d.ServerField()->text(), QStringLiteral("imap.example.org"));
        EXPECT_EQ(Connection(d), "IMAP TLS 993");
        EXPECT_EQ(d.PasswordField()->placeholderText(), QStringLiteral("(unchanged)"));
        d.ServerField()->setText(QStringLiteral("elsewhere.example.org"));
        d.reject();
    });
    QTest::mouseDClick(Window(), Qt::LeftButton, {}, CellInWindow(1, AccountCol::Host));
    QApplication::processEvents();
    // The row number of an empty row: a new account there.
    QHeaderView* numbers = Grid()->verticalHeader();
    QTest::mouseDClick(numbers->viewport(), Qt::LeftButton, {},
                       QPoint(5, numbers->sectionViewportPosition(3 - 1) + 3));
    QApplication::processEvents();
    EXPECT_EQ(rows, (std::vector<int>{1, 3}));
    EXPECT_EQ(app_.Accounts().AccountAt(1), before);
    EXPECT_EQ(app_.Accounts().sheet.CellText(3, AccountCol::Host), "");
}

// A cell typed into reaches the account file when the user leaves it; the
// Info cells keep the last check's words on the screen.
TEST_F(AccountDialogTest, AnEditReachesTheAccountFileWhenTheCellIsLeft) {
    SetWork(1);
    app_.Accounts().sheet.SetCellText(1, AccountCol::Info, "Error - the server said no");
    app_.Context().Changed(EModel::Accounts);
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));

    QTest::mouseClick(Window(), Qt::LeftButton, {}, CellInWindow(1, AccountCol::Name));
    QApplication::processEvents();
    QTest::keyClick(Grid(), Qt::Key_H);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ome"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Name), "home");

    CSheet saved = Saved();
    EXPECT_EQ(saved.CellText(1, AccountCol::Name), "home");
    // The file's column 7 carries the password, the screen's the words.
    EXPECT_EQ(saved.CellText(1, AccountCol::Info), ScramblePassword("abc123"));
    EXPECT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Info), "Error - the server said no");

    // A mark taken away with a click is saved as well.
    ASSERT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Check), "");
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CellInWindow(1, AccountCol::Check));
    QApplication::processEvents();
    ASSERT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Check), "check");
    EXPECT_EQ(Saved().CellText(1, AccountCol::Check), "check");
}

}  // namespace

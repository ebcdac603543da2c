// The window's commands from the keyboard and the menu bar: the menus hold
// what the arrows hold, with the command bar's buttons and their shortcuts
// (F5 Check!, F6 Auto*, Esc Stop, none for Delete!); Space moves the marks
// of the selected rows; the selection and the Preview stay with the
// message through Auto* and a sort; Auto* opens the Tarnwick without the
// Help Wizard's introduction; the "Delete!" question has mnemonics and
// offers no "Don't ask again" where it is asked whatever the tick says.

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_bar.h"
#include "gui/command_bar_window.h"
#include "gui/qt_sheet_view.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "gui/view_preview.h"
#include "messages/message_row.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

class WindowCommandsTest : public FrameFixture {
protected:
    CQtSheetView* Headers() const { return frame_->HeaderPane()->Grid(); }
    CQtSheetView* Accounts() const { return frame_->AccountPane()->Grid(); }
    QWindow* Window() const { return frame_->windowHandle(); }
    QPoint CellInWindow(CQtSheetView* grid, int row, int col) const {
        const QModelIndex index = grid->model()->index(row - 1, col - 1);
        grid->scrollTo(index);
        return grid->viewport()->mapTo(frame_.get(), grid->visualRect(index).center());
    }
    void Click(CQtSheetView* grid, int row, int col, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseClick(Window(), Qt::LeftButton, keys, CellInWindow(grid, row, col));
        QApplication::processEvents();
    }
    // Messages with these subjects, retrieved in this order.
    void List(const Strings& subjects) {
        for (const std::string& s : subjects)
            app_.Headers().AddRetrievedMessage("Work", "u-" + s,
                                               "+OK\r\nFrom: a@example.org\r\nSubject: " + s +
                                                   "\r\n\r\nbody of " + s + "\r\n");
        app_.Context().Changed(EModel::Headers);
        QApplication::processEvents();
    }
    std::string Status(int row) const { return app_.Headers().sheet.CellText(row, MessageCol::Status); }
    std::string SubjectOf(int row) const { return app_.Headers().sheet.CellText(row, MessageCol::Subject); }
    // The rows the window shows selected, by their subjects.
    Strings SelectedSubjects() const {
        Strings out;
        for (int row : Headers()->SelectedRows()) out.push_back(SubjectOf(row));
        return out;
    }
    static Strings Texts(const QMenu* menu, bool withShortcuts = false) {
        Strings out;
        for (const QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            std::string text = a->text().toStdString();
            if (withShortcuts && !a->shortcut().isEmpty()) text += "\t" + a->shortcut().toString().toStdString();
            out.push_back(text);
        }
        return out;
    }
    static Strings Texts(const std::vector<SMenuEntry>& entries) {
        Strings out;
        for (const SMenuEntry& e : entries)
            if (!e.IsSeparator()) out.push_back(e.text);
        return out;
    }
};

TEST_F(WindowCommandsTest, TheMenuBarHoldsTheArrowsCommandsAndTheButtonsShortcuts) {
    SAccount work;
    work.name = "Work & Play";
    work.host = "pop.example.org";
    work.user = "bob";
    app_.Accounts().SetAccount(1, work);
    frame_->RebuildMenus();
    CCommandBarWindow* bar = frame_->CommandBar();
    using E = CCommandBarWindow::EMenu;

    Strings accounts = {"&Check Marked Accounts\tF5", "S&top\tEsc"};
    for (const std::string& t : Texts(bar->MenuEntries(E::Accounts)))
        accounts.push_back(t == "Check Work & Play" ? "Check Work && Play" : t);
    accounts.insert(accounts.end(), {"A&dd account\u2026", "&Edit account\u2026"});
    EXPECT_EQ(Texts(frame_->Menu(0), true), accounts);
    Strings tarnwick = {"&Auto* (Run the Tarnwick)\tF6"};
    for (const std::string& t : Texts(CCommandBar::TarnwickMenu())) tarnwick.push_back(t);
    EXPECT_EQ(Texts(frame_->Menu(1), true), tarnwick);
    EXPECT_EQ(Texts(frame_->Menu(2)), Texts(CCommandBar::HeadersMenu()));
    EXPECT_EQ(Texts(frame_->Menu(3)), Texts(CCommandBar::HelpMenu()));

    // No single key deletes: no action of the window has a shortcut but
    // the three, none of them Delete!'s.
    Strings shortcuts;
    for (const QAction* a : frame_->findChildren<QAction*>())
        if (!a->shortcut().isEmpty()) shortcuts.push_back(a->shortcut().toString().toStdString());
    std::sort(shortcuts.begin(), shortcuts.end());
    EXPECT_EQ(shortcuts, (Strings{"Esc", "F5", "F6"}));

    // An entry does what the arrow's entry does.
    for (QAction* a : frame_->Menu(3)->actions())
        if (a->text() == QStringLiteral("Readme.txt")) a->trigger();
    ASSERT_TRUE(WaitForIdle());
    ASSERT_NE(ui_.HelpWindow(), nullptr);
    EXPECT_TRUE(ui_.HelpWindow()->source().toString().endsWith(QStringLiteral("Readme.txt")));
    EXPECT_NE(ui_.HelpWindow()->toPlainText().indexOf(QStringLiteral("Three easy steps")), -1);
    ui_.HelpWindow()->close();
}

TEST_F(WindowCommandsTest, TheShortcutsCheckRunTheTarnwickAndStop) {
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    // Escape in a cell being typed into ends the typing, and stops nothing.
    Click(Accounts(), 1, AccountCol::Name);
    QTest::keyClick(Accounts(), Qt::Key_W);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->text(), QStringLiteral("w"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(app_.Context().stopFlag);
    EXPECT_EQ(app_.Accounts().sheet.CellText(1, AccountCol::Name), "");

    Headers()->setFocus();
    // F5: Check! on an empty table says so.
    QTest::keyClick(Headers(), Qt::Key_F5);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ui_.boxes, Strings{"The Account Window is empty - nothing to check."});
    // Esc: Stop.
    QTest::keyClick(Headers(), Qt::Key_Escape);
    EXPECT_TRUE(app_.Context().stopFlag);
    // F6: Auto* makes the Tarnwick.
    QTest::keyClick(Headers(), Qt::Key_F6);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_NE(app_.Tarnwick(), nullptr);
}

// Space moves the marks of every selected row one step, all to the next
// mark of the first: a user marks by keyboard what a double-click marks.
TEST_F(WindowCommandsTest, SpaceMovesTheMarksOfTheSelectedRows) {
    List({"a", "b", "c"});
    app_.Headers().sheet.SetCellText(2, MessageCol::Status, "Keep");
    Click(Headers(), 1, MessageCol::Subject);
    Click(Headers(), 2, MessageCol::Subject, Qt::ShiftModifier);
    ASSERT_EQ(Headers()->SelectedRows(), (std::vector<int>{1, 2}));
    QTest::keyClick(Headers(), Qt::Key_Space);
    EXPECT_EQ((Strings{Status(1), Status(2), Status(3)}), (Strings{"SPAM", "SPAM", ""}));
    QTest::keyClick(Headers(), Qt::Key_Space);
    EXPECT_EQ((Strings{Status(1), Status(2), Status(3)}), (Strings{"Keep", "Keep", ""}));
    // The selection stays for the next step.
    EXPECT_EQ(Headers()->SelectedRows(), (std::vector<int>{1, 2}));
    // One row alone.
    Click(Headers(), 3, MessageCol::Subject);
    QTest::keyClick(Headers(), Qt::Key_Space);
    EXPECT_EQ((Strings{Status(1), Status(2), Status(3)}), (Strings{"Keep", "Keep", "SPAM"}));
}

// Auto* sorts by Subject and a heading click by its column: the row the
// user reads moves, and the selection, the current row and the Preview go
// with it.
TEST_F(WindowCommandsTest, TheSelectionAndThePreviewStayWithTheMessage) {
    List({"delta", "bravo", "charlie", "alpha"});
    Click(Headers(), 3, MessageCol::From);   // charlie
    const QString preview = frame_->PreviewPane()->TextBox()->toPlainText();
    ASSERT_NE(preview.indexOf(QStringLiteral("body of charlie")), -1);
    auto expectCharlie = [&](int row) {
        EXPECT_EQ(SubjectOf(row), "charlie");
        EXPECT_EQ(SelectedSubjects(), Strings{"charlie"});
        EXPECT_EQ(Headers()->currentIndex().row() + 1, row);
        EXPECT_EQ(app_.Headers().currentRow, row);
        EXPECT_EQ(frame_->PreviewPane()->TextBox()->toPlainText(), preview);
    };
    {
        SCOPED_TRACE("Auto*");
        QTest::mouseClick(frame_->HeaderPane()->findChild<QPushButton*>(QStringLiteral("auto")), Qt::LeftButton);
        ASSERT_TRUE(WaitForIdle());
        expectCharlie(3);   // alpha, bravo, charlie, delta
    }
    {
        SCOPED_TRACE("a heading click");
        QHeaderView* heading = Headers()->horizontalHeader();
        QTest::mouseClick(heading->viewport(), Qt::LeftButton, {},
                          QPoint(heading->sectionViewportPosition(MessageCol::Subject - 1) + 5, 5));
        ASSERT_TRUE(WaitForIdle());
        expectCharlie(2);   // by Subject, descending: delta, charlie, bravo, alpha
        ASSERT_EQ(SubjectOf(1), "delta");
    }
}

// Auto* opens the Tarnwick window for its pass and hides it after: the
// window's introduction stays away, as for a direct deletion; the pass's
// closing words are the only Help Wizard text.
TEST_F(WindowCommandsTest, AutoOpensTheTarnwickWithoutTheIntroduction) {
    app_.Settings().helpWizardEnabled = true;
    List({"a", "b"});
    frame_->CommandBar()->Auto();
    ASSERT_TRUE(WaitForIdle());
    // Past the introduction's timer.
    QTest::qWait(600);
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(ui_.wizard.size(), 1u);
    EXPECT_EQ(ui_.wizard[0].rfind("Tarnwick (TWK) has finished the identification process.", 0), 0u);
}

// The question: Alt+D deletes, Alt+S simulates, Return and Escape cancel;
// a question asked whatever the tick says has no tick.
TEST_F(WindowCommandsTest, TheDeleteQuestionHasMnemonicsAndATickOnlyWhereItCounts) {
    for (bool always : {false, true}) {
        SCOPED_TRACE(always ? "always asked" : "asked as switched on");
        Strings buttons;
        bool tick = false;
        ui_.SetDeleteQuestionShown([&](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons()) buttons.push_back(b->text().toStdString());
            tick = box.checkBox() != nullptr;
            if (tick) EXPECT_EQ(box.checkBox()->text(), QStringLiteral("Don't &ask again (when I choose Delete)"));
            // Each choice has its mnemonic; Simulate is chosen.
            for (QAbstractButton* b : box.buttons())
                if (QKeySequence::mnemonic(b->text()) == QKeySequence(Qt::ALT | Qt::Key_S))
                    QTimer::singleShot(0, b, &QAbstractButton::click);
            QTimer::singleShot(5000, &box, [&box] { box.done(QMessageBox::Cancel); });
        });
        SDeleteQuestion q;
        q.text = "1 marked mail on 1 account will be deleted from the server.";
        q.messages = 1;
        q.alwaysAsked = always;
        bool again = true;
        EXPECT_EQ(ui_.CQtUserInterface::AskDeleteMarked(q, again), EDeleteChoice::Simulate);
        EXPECT_FALSE(again);
        EXPECT_EQ(tick, !always);
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (Strings{"&Delete", "&Simulate", "Cancel"}));
        EXPECT_EQ(QKeySequence::mnemonic(QStringLiteral("&Delete")), QKeySequence(Qt::ALT | Qt::Key_D));
    }
}

}  // namespace

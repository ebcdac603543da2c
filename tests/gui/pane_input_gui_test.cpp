// The mouse and keys on the panes' grids: which cells a user may change and
// how, and how many steps a click moves a Status mark.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <string>

#include "accounts/account_columns.h"
#include "gui/qt_sheet_view.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "messages/message_row.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

class PaneInputTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        CSheet& s = app_.Headers().sheet;
        for (int row = 1; row <= 3; ++row) {
            s.SetCellText(row, MessageCol::From, "ann (ann@example.org)");
            s.SetCellText(row, MessageCol::Subject, "subject " + std::to_string(row));
            s.SetCellText(row, MessageCol::Uid, "uid" + std::to_string(row));
            s.SetCellNumber(row, MessageCol::NRow, row);
        }
    }
    CQtSheetView* Headers() const { return frame_->HeaderPane()->Grid(); }
    CQtSheetView* Accounts() const { return frame_->AccountPane()->Grid(); }

    // The centre of a cell (1-based) in the main window's coordinates: mouse
    // events sent to the window go the whole way a user's do, context menu
    // and double-click detection included.
    QPoint CellInWindow(CQtSheetView* grid, int row, int col) const {
        const QModelIndex index = grid->model()->index(row - 1, col - 1);
        grid->scrollTo(index);
        const QPoint inViewport = grid->visualRect(index).center();
        return grid->viewport()->mapTo(frame_.get(), inViewport);
    }
    QWindow* Window() const { return frame_->windowHandle(); }
    std::string Status(int row) const {
        return app_.Headers().sheet.CellText(row, MessageCol::Status);
    }
    static bool Editing(CQtSheetView* grid) {
        // An open editor is a line edit on the grid's viewport.
        for (QLineEdit* editor : grid->viewport()->findChildren<QLineEdit*>())
            if (editor->isVisible()) return true;
        return false;
    }
};

TEST_F(PaneInputTest, HeaderMessageCellsOpenNoEditor) {
    CQtSheetView* grid = Headers();
    for (int col : {MessageCol::From, MessageCol::Subject, MessageCol::Uid}) {
        SCOPED_TRACE(col);
        const std::string before = app_.Headers().sheet.CellText(2, col);
        QTest::mouseDClick(Window(), Qt::LeftButton, {}, CellInWindow(grid, 2, col));
        QApplication::processEvents();
        EXPECT_FALSE(Editing(grid));
        // Neither typing nor the edit key opens one on the current cell.
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(1, col - 1));
        QTest::keyClicks(grid, QStringLiteral("x"));
        QTest::keyClick(grid, Qt::Key_F2);
        QTest::keyClick(grid, Qt::Key_Delete);
        QTest::keyClick(grid, Qt::Key_Backspace);
        EXPECT_FALSE(Editing(grid));
        EXPECT_EQ(app_.Headers().sheet.CellText(2, col), before);
    }
    // The Status cell's double-click is its mark, and no editor either.
    QTest::mouseDClick(Window(), Qt::LeftButton, {}, CellInWindow(grid, 1, MessageCol::Status));
    QApplication::processEvents();
    EXPECT_FALSE(Editing(grid));
    EXPECT_EQ(Status(1), "SPAM");
}

// Blank -> SPAM -> Keep -> blank: one step per click or double-click,
// whichever button.
TEST_F(PaneInputTest, EachClickOrDoubleClickMovesAMarkOneStep) {
    struct SCase {
        const char* name;
        Qt::MouseButton button;
        bool doubleClick;
    };
    const SCase cases[] = {
        {"right click", Qt::RightButton, false},
        {"right double-click", Qt::RightButton, true},
        {"left double-click", Qt::LeftButton, true},
    };
    const char* const cycle[] = {"SPAM", "Keep", "", "SPAM"};
    int row = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        for (const char* expected : cycle) {
            const QPoint at = CellInWindow(Headers(), row, MessageCol::Status);
            if (c.doubleClick)
                QTest::mouseDClick(Window(), c.button, {}, at);
            else
                QTest::mouseClick(Window(), c.button, {}, at);
            QApplication::processEvents();
            EXPECT_EQ(Status(row), expected);
        }
    }
}

TEST_F(PaneInputTest, DeleteAndBackspaceClearTheSelectedAccountCells) {
    CSheet& s = app_.Accounts().sheet;
    s.SetCellText(1, AccountCol::Name, "Home");
    s.SetCellText(1, AccountCol::Host, "pop.example.org");
    s.SetCellText(1, AccountCol::User, "ann");
    CQtSheetView* grid = Accounts();
    struct SCase {
        const char* name;
        Qt::Key key;
        int col;
    };
    const SCase cases[] = {{"Delete", Qt::Key_Delete, AccountCol::Name},
                           {"Backspace", Qt::Key_Backspace, AccountCol::Host}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(Window(), Qt::LeftButton, {}, CellInWindow(grid, 1, c.col));
        QApplication::processEvents();
        ASSERT_FALSE(s.EditLocked());
        QTest::keyClick(grid, c.key);
        EXPECT_EQ(s.CellText(1, c.col), "");
        EXPECT_FALSE(Editing(grid));
    }
    EXPECT_EQ(s.CellText(1, AccountCol::User), "ann");

    // Several cells at once: a range of the row.
    s.SetCellText(1, AccountCol::Name, "Home");
    s.SetCellText(1, AccountCol::Host, "pop.example.org");
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CellInWindow(grid, 1, AccountCol::Name));
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::ShiftModifier,
                      CellInWindow(grid, 1, AccountCol::User));
    QApplication::processEvents();
    QTest::keyClick(grid, Qt::Key_Delete);
    for (int col : {AccountCol::Name, AccountCol::Host, AccountCol::User})
        EXPECT_EQ(s.CellText(1, col), "") << col;

    // The mark column is locked by its click: Delete leaves the mark.
    s.SetCellText(2, AccountCol::Name, "Work");
    QTest::mouseClick(Window(), Qt::LeftButton, {}, CellInWindow(grid, 2, AccountCol::Check));
    QApplication::processEvents();
    ASSERT_EQ(s.CellText(2, AccountCol::Check), "check");
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(s.CellText(2, AccountCol::Check), "check");
}

}  // namespace

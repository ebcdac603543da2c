// The account id is kept in the account sheet and never shown: its column
// stays hidden in the Account window, also after the accounts are read
// again (which resets the grid).

#include <gtest/gtest.h>

#include <QApplication>

#include "accounts/account_columns.h"
#include "gui/qt_sheet_view.h"
#include "gui/view_account.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

using AccountIdColumnTest = FrameFixture;

TEST_F(AccountIdColumnTest, TheIdColumnIsNeverShown) {
    CQtSheetView* grid = frame_->AccountPane()->Grid();
    auto& accounts = app_.Accounts();
    accounts.sheet.SetCellText(1, AccountCol::Name, "Work");
    accounts.sheet.SetCellText(1, AccountCol::Host, "pop.example.org");
    ASSERT_FALSE(accounts.EnsureAccountId(1).empty());
    QApplication::processEvents();
    ASSERT_GE(grid->SheetModel()->columnCount(), AccountCol::Id);
    EXPECT_TRUE(grid->isColumnHidden(AccountCol::Id - 1));
    for (int c = 1; c <= AccountCol::Count; ++c) EXPECT_FALSE(grid->isColumnHidden(c - 1)) << c;

    ASSERT_TRUE(accounts.SaveAccounts(dir_ + "/ids.vts"));
    accounts.LoadAccounts(dir_ + "/ids.vts");
    frame_->AccountPane()->Refresh();
    QApplication::processEvents();
    ASSERT_GE(grid->SheetModel()->columnCount(), AccountCol::Id);
    EXPECT_TRUE(grid->isColumnHidden(AccountCol::Id - 1));
    EXPECT_FALSE(grid->isColumnHidden(AccountCol::Name - 1));
}

}  // namespace

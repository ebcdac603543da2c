#include "gui/view_account.h"

#include <QCursor>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "gui/account_dlg.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_accessible_names.h"
#include "gui/qt_sheet_view.h"
#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "gui/layer.h"

namespace quillmere::gui {

CViewAccount::CViewAccount(CAppCore& app, CQtUserInterface& ui, QWidget* parent)
    : CQtPane(app, "accountWindow", parent) {
    QPushButton* all = AddButton("All", "Select or de-select all accounts", "all", "All accounts");
    QPushButton* check = AddButton("Check!", "Check selected accounts", "check");
    clear_ = AddButton("Clear", "Clear or restore all accounts", "clear", "Clear or restore accounts");
    // The caption turns to "Restore" after a clear: leave room for it.
    clear_->setMaximumWidth(clear_->fontMetrics().horizontalAdvance(QStringLiteral("Restore")) + 28);
    QPushButton* save = AddButton("Save", nullptr, "save", "Save accounts");
    QPushButton* load = AddButton("Load", nullptr, "load", "Load accounts");
    status_ = AddStatusLine("accountStatus", "Account status window", app_.Accounts().statusLine,
                            "Account window status");

    grid_ = new CQtSheetView(&app_.Accounts().sheet, this);
    grid_->setObjectName(QStringLiteral("accountGrid"));
    CQtAccessibleNames::NameTable(grid_, QStringLiteral("Accounts"));
    // Room for every account the table can hold, so a new one can be typed in.
    grid_->SheetModel()->SetMinimumRows(CAccountTable::kCapacity);
    grid_->SetKeyColumns({AccountCol::Name, AccountCol::Host, AccountCol::Info});
    // A password typed in shows as dots; the sheet then stores asterisks.
    grid_->SetPasswordColumn(AccountCol::Password);
    // The account id is the program's, not the user's: never shown.
    grid_->SetHiddenColumns({AccountCol::Id});
    // An Info cell holds a reason that may run to several lines (a keyring's
    // answer): its tool tip shows the whole text; other cells keep the
    // pane's help.
    grid_->SheetModel()->SetToolTipText([this](int row, int col) {
        if (col != AccountCol::Info) return std::string();
        return app_.Accounts().sheet.CellText(row, col);
    });
    grid_->setToolTip(QStringLiteral(
        "Account Window - Enter account info here. Click on 1st column to mark, right-click for "
        "more options"));
    Layout()->addWidget(grid_, 1);

    connect(all, &QPushButton::clicked, this, [this] { Command([this] { app_.Accounts().OnAll(); }); });
    connect(check, &QPushButton::clicked, this, [this] { Job([this] { app_.Mail().CheckMarkedAccounts(); }); });
    connect(clear_, &QPushButton::clicked, this, [this] { Command([this] { app_.Accounts().OnClearRestore(); }); });
    connect(save, &QPushButton::clicked, this, [this] { Command([this] { app_.Accounts().OnSaveAccounts(); }); });
    connect(load, &QPushButton::clicked, this, [this] { Command([this] { app_.Accounts().OnLoadAccounts(); }); });

    connect(grid_, &CQtSheetView::cellClicked, this, [this](int row, int col) {
        if (row < 1 || col < 1) return;
        Command([&] {
            app_.Accounts().OnAccountCellClicked(row, col);
            // A mark set or taken away is an edit of the row as well.
            if (col == AccountCol::Check) app_.SaveAccountEdits();
        });
    });
    // A double-click on the check cell checks the account; on any other
    // cell, or on the row's number, it opens the account dialog. Cells are
    // still typed into from the keyboard (typing, F2).
    grid_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(grid_, &CQtSheetView::cellDoubleClicked, this, [this](int row, int col) {
        if (row < 1 || col < 1) return;
        if (col != AccountCol::Check) {
            OpenAccountDialog(row);
            return;
        }
        Job([this, row, col] { app_.Mail().CheckThisAccount(row, col); });
    });
    connect(grid_->verticalHeader(), &QHeaderView::sectionDoubleClicked, this,
            [this](int section) { OpenAccountDialog(section + 1); });
    connect(grid_, &CQtSheetView::contentsChanged, this, [this] { SaveEdits(); });
    connect(grid_, &CQtSheetView::cellRightClicked, this, &CViewAccount::OnRightClick);
    connect(grid_, &CQtSheetView::editEnded, this,
            [this](QByteArray& text, bool& cancel) {
                std::string edited = text.toStdString();
                // The cell may have been reached by keyboard (or cleared with
                // Delete): the edited cell, not the last clicked one, is the
                // one the table checks.
                if (grid_->EditingRow() > 0) {
                    app_.Accounts().currentRow = grid_->EditingRow();
                    app_.Accounts().currentCol = grid_->EditingCol();
                }
                // An edit that ends while a long operation runs is stored as
                // typed; the password capture needs the command to run.
                if (!Command([&] { app_.Accounts().OnAccountEditEnded(edited, cancel); })) return;
                text = QByteArray::fromStdString(edited);
            },
            Qt::DirectConnection);

    ui.SetRefresher(EPane::Accounts, [this] { Refresh(); }, this);
    Refresh();
}

void CViewAccount::Refresh() {
    ShowStatusLine(app_.Accounts().statusLine);
    clear_->setText(QString::fromStdString(app_.Accounts().ClearButtonCaption()));
    if (savePending_ && !app_.Busy()) SaveEdits();
}

void CViewAccount::SaveEdits() {
    // An edit stored while a command ran did not pass the table's edit
    // handler, which notes it: noted here.
    savePending_ = !app_.RunCommand([this] {
        app_.Accounts().unsavedEdits = true;
        app_.SaveAccountEdits();
    });
}

void CViewAccount::AddAccount() {
    if (app_.Busy()) return;
    for (int row = 1; row <= AccountCol::kCapacity; ++row) {
        const SAccount a = app_.Accounts().AccountAt(row);
        if (a.host.empty() && a.user.empty() && a.name.empty() && a.email.empty()) {
            OpenAccountDialog(row);
            return;
        }
    }
    app_.Ui().MessageBox("The Account Window holds 20 accounts, the most it can. Clear a row to add another.",
                         EButtons::Ok, EIcon::Information);
}

void CViewAccount::EditAccount() {
    const QModelIndex at = grid_->currentIndex();
    const int row = at.isValid() ? at.row() + 1 : app_.Accounts().currentRow;
    if (row < 1 || row > AccountCol::kCapacity) {
        app_.Ui().MessageBox("Click the account to edit first (any of its cells).", EButtons::Ok, EIcon::Information);
        return;
    }
    OpenAccountDialog(row);
}

void CViewAccount::OpenAccountDialog(int row) {
    // Only the first 20 rows hold accounts; the dialog is for changing
    // them, not while a command uses them.
    if (row < 1 || row > AccountCol::kCapacity || app_.Busy()) return;
    CAccountDlg dialog(app_, row, this);
    if (showDialog_)
        showDialog_(dialog);
    else
        dialog.exec();
    Refresh();
}

void CViewAccount::OnRightClick(int row, int col) {
    if (app_.Busy()) return;
    std::vector<SMenuEntry> entries;
    Command([&] { entries = app_.Accounts().OnAccountRightClick(row, col); });
    if (entries.empty()) return;
    QMenu menu(this);
    for (const SMenuEntry& e : entries) {
        if (e.IsSeparator()) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(CQtUserInterface::Decode(e.text));
        a->setData(e.id);
    }
    QAction* chosen = menu.exec(QCursor::pos());
    if (chosen) {
        int id = chosen->data().toInt();
        Job([this, id] {
            app_.OnAccountCommand(id);
            // A connection or junk setting changed is saved at once.
            app_.SaveAccountEdits();
        });
    }
}

}  // namespace quillmere::gui

#include "gui/dlg_ignored_words.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include <string>

#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_model.h"
#include "gui/qt_sheet_view.h"
#include "identifier/ignored_words.h"
#include "gui/qt_accessible_names.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// 161 by 236 dialog units of the program's dialog font.
constexpr int kIgnoredWordsWidth = 260;
constexpr int kIgnoredWordsHeight = 400;

}  // namespace

CDlgIgnoredWords::CDlgIgnoredWords(CIgnoredWords& list, CQtUserInterface& ui, QWidget* parent)
    : QDialog(parent), list_(list), ui_(ui) {
    setObjectName(QStringLiteral("ignoredWordsWindow"));
    setWindowTitle(QStringLiteral("Ignored KeyWords"));
    setModal(true);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grid_ = new CQtSheetView(&list_.sheet, this);
    grid_->setObjectName(QStringLiteral("ignoredWordsGrid"));
    CQtAccessibleNames::NameTable(grid_, QStringLiteral("Ignored words"));
    grid_->setToolTip(QStringLiteral(
        "List of words to be ignored, eg. 'you','the', 'to', etc. Click on top row to sort."));
    // One spare row below the list to type a new word into.
    grid_->SheetModel()->SetSpareRows(1);
    grid_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grid_);
    resize(kIgnoredWordsWidth, kIgnoredWordsHeight);

    connect(grid_, &CQtSheetView::cellClicked, this, [this](int row, int col) {
        list_.OnCellClicked(row, col);
    });
    connect(grid_, &CQtSheetView::editEnded, this, [this](QByteArray& text, bool&) {
        std::string bytes = text.toStdString();
        list_.OnEditEnded(bytes);
        text = QByteArray::fromStdString(bytes);
    });
    connect(grid_, &CQtSheetView::contentsChanged, this, [this] { list_.OnContentsChanged(); });
    ui_.SetRefresher(EPane::IgnoredWords, [this] { grid_->viewport()->update(); }, this);
}

CDlgIgnoredWords::~CDlgIgnoredWords() { ui_.SetRefresher(EPane::IgnoredWords, nullptr, nullptr); }

void CDlgIgnoredWords::done(int result) {
    // A word still being typed is stored before the question, not lost: the
    // editor commits when it loses the focus.
    grid_->setFocus();
    if (list_.IsOpen() && !list_.CloseList()) return;
    QDialog::done(result);
}

}  // namespace quillmere::gui

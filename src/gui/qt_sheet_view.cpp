#include "gui/qt_sheet_view.h"

#include "sheet/sheet.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <climits>
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// The editor of a password column: a line edit that echoes dots.
class CPasswordDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setEchoMode(QLineEdit::Password);
            line->setObjectName(QStringLiteral("passwordEditor"));
        }
        return editor;
    }
};

}  // namespace

CQtSheetView::CQtSheetView(CSheet* sheet, QWidget* parent)
    : QTableView(parent), model_(new CQtSheetModel(sheet, this)) {
    setModel(model_);
    // Fixed row heights keep a view of 20,000 rows from measuring every row.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
    // Tab leaves the grid for the next control; the arrow keys move between
    // cells.
    setTabKeyNavigation(false);
    // Editing starts from the keyboard or a double-click, and only where the
    // model allows it (the sheet's edit lock, which click handlers change).
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);

    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& i) { emit cellClicked(i.row() + 1, i.column() + 1); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& i) { emit cellDoubleClicked(i.row() + 1, i.column() + 1); });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        emit cellClicked(0, section + 1);
        // The heading flips its arrow by itself on a click; the sheet says
        // whether, and how, the rows were sorted.
        ShowSortIndicator();
    });
    connect(verticalHeader(), &QHeaderView::sectionClicked, this,
            [this](int section) { emit cellClicked(section + 1, 0); });

    model_->SetEditFilter([this](int row, int col, QByteArray& text) {
        bool cancel = false;
        editingRow_ = row;
        editingCol_ = col;
        emit editEnded(text, cancel);
        editingRow_ = editingCol_ = 0;
        return !cancel;
    });
    connect(model_, &CQtSheetModel::userEdited, this, [this](int, int) { emit contentsChanged(); });

    connect(model_, &CQtSheetModel::sheetFormatChanged, this, &CQtSheetView::ApplyFormat);
    connect(model_, &QAbstractItemModel::columnsInserted, this, &CQtSheetView::ApplyFormat);
    connect(model_, &QAbstractItemModel::modelReset, this, &CQtSheetView::HideColumns);
    connect(model_, &CQtSheetModel::sheetSelectionChanged, this, &CQtSheetView::ShowSheetSelection);
    // A reset clears the view's selection; the sheet still has one.
    connect(model_, &QAbstractItemModel::modelReset, this, &CQtSheetView::ShowSheetSelection);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CQtSheetView::MirrorSelection);
    // A sort moves every row (a reset); clearing or refilling the list ends
    // the order a sort made.
    connect(model_, &QAbstractItemModel::modelReset, this, &CQtSheetView::ShowSortIndicator);
    connect(model_, &QAbstractItemModel::dataChanged, this, &CQtSheetView::ShowSortIndicator);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &CQtSheetView::ShowSortIndicator);

    ApplyFormat();
    ShowSheetSelection();
    ShowSortIndicator();
}

void CQtSheetView::SetPasswordColumn(int col) {
    if (col < 1) return;
    setItemDelegateForColumn(col - 1, new CPasswordDelegate(this));
}

void CQtSheetView::SetHiddenColumns(std::vector<int> columns) {
    hiddenColumns_ = std::move(columns);
    HideColumns();
}

void CQtSheetView::HideColumns() {
    for (int col : hiddenColumns_)
        if (col >= 1 && col <= model_->columnCount() && !isColumnHidden(col - 1))
            setColumnHidden(col - 1, true);
}

void CQtSheetView::ShowSortIndicator() {
    const int key = Sheet()->SortKey();
    QHeaderView* heading = horizontalHeader();
    if (key == 0 || std::abs(key) > model_->columnCount()) {
        if (heading->isSortIndicatorShown()) heading->setSortIndicatorShown(false);
        return;
    }
    heading->setSortIndicator(std::abs(key) - 1, key > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (!heading->isSortIndicatorShown()) heading->setSortIndicatorShown(true);
}

void CQtSheetView::ApplyFormat() {
    const CSheet* sheet = Sheet();
    setShowGrid(sheet->GridLines());
    QFont font = model_->SheetFont();
    setFont(font);
    verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
    for (int c = 0; c < model_->columnCount(); ++c) {
        int width = sheet->ColumnWidth(c + 1);
        if (width > 0) setColumnWidth(c, std::max(kMinColumnPixels, width / kUnitsPerPixel));
    }
    HideColumns();
    FitKeyColumns();
}

void CQtSheetView::SetKeyColumns(std::vector<int> columns) {
    keyColumns_ = std::move(columns);
    ApplyFormat();
}

void CQtSheetView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    FitKeyColumns();
}

void CQtSheetView::FitKeyColumns() {
    if (keyColumns_.empty()) return;
    const CSheet* sheet = Sheet();
    const int last = std::min(*std::max_element(keyColumns_.begin(), keyColumns_.end()),
                              model_->columnCount());
    if (last < 1) return;
    // The sheet's widths are what each column wants.
    std::vector<int> want(last);
    int total = 0;
    for (int c = 0; c < last; ++c) {
        const int width = sheet->ColumnWidth(c + 1);
        want[c] = width > 0 ? std::max(kMinColumnPixels, width / kUnitsPerPixel)
                            : horizontalHeader()->defaultSectionSize();
        total += want[c];
    }
    std::vector<int> give = want;
    int excess = total - viewport()->width();
    // Two rounds: the other columns before the last key column, then the
    // key columns; each column gives in proportion to its width above the
    // narrow width.
    for (bool keys : {false, true}) {
        if (excess <= 0) break;
        int spare = 0;
        for (int c = 0; c < last; ++c) {
            const bool key =
                std::find(keyColumns_.begin(), keyColumns_.end(), c + 1) != keyColumns_.end();
            if (key == keys) spare += std::max(0, give[c] - kNarrowColumnPixels);
        }
        if (spare <= 0) continue;
        const int take = std::min(excess, spare);
        for (int c = 0; c < last; ++c) {
            const bool key =
                std::find(keyColumns_.begin(), keyColumns_.end(), c + 1) != keyColumns_.end();
            if (key != keys) continue;
            const int room = std::max(0, give[c] - kNarrowColumnPixels);
            // Rounded up, so that the columns together give enough.
            give[c] -= static_cast<int>((static_cast<long long>(room) * take + spare - 1) / spare);
        }
        excess -= take;
    }
    for (int c = 0; c < last; ++c)
        if (columnWidth(c) != give[c]) setColumnWidth(c, give[c]);
}

void CQtSheetView::ShowSheetSelection() {
    if (mirroringSelection_) return;
    const CSheet* sheet = Sheet();
    const int rows = model_->rowCount(), cols = model_->columnCount();
    QItemSelectionModel* sel = selectionModel();
    showingSheetSelection_ = true;
    int top = sheet->SelTopRow() == -1 ? 0 : sheet->SelTopRow() - 1;
    int bottom = sheet->SelBottomRow() == -1 ? rows - 1 : sheet->SelBottomRow() - 1;
    int left = std::max(0, sheet->SelLeftCol() - 1);
    int right = sheet->SelLastCol() >= CSheet::kWholeRows ? cols - 1 : sheet->SelLastCol() - 1;
    top = std::max(top, 0);
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, cols - 1);
    if (top > bottom || left > right || top >= rows || left >= cols) {
        sel->clearSelection();
    } else {
        QModelIndex first = model_->index(top, left);
        sel->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        sel->select(QItemSelection(first, model_->index(bottom, right)),
                    QItemSelectionModel::ClearAndSelect);
        // Putting the cursor on one cell (the first cell after a sort) brings
        // it into view; a line of one row (a message followed through a
        // sort) comes into view without the columns scrolling; larger
        // selections leave the scroll position alone.
        if (top == bottom && left == right) {
            scrollTo(first);
        } else if (top == bottom) {
            const int across = horizontalScrollBar()->value();
            scrollTo(first);
            horizontalScrollBar()->setValue(across);
        }
    }
    showingSheetSelection_ = false;
}

void CQtSheetView::MirrorSelection() {
    if (showingSheetSelection_) return;
    const QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty()) return;
    int top = INT_MAX, left = INT_MAX, bottom = -1, right = -1;
    for (const QItemSelectionRange& r : selection) {
        top = std::min(top, r.top());
        left = std::min(left, r.left());
        bottom = std::max(bottom, r.bottom());
        right = std::max(right, r.right());
    }
    const int rows = model_->rowCount(), cols = model_->columnCount();
    // A one-column sheet makes every cell a whole row; only call it that
    // when there is more than one column to tell apart (and so for rows).
    bool wholeRows = left == 0 && right == cols - 1 && cols > 1;
    bool wholeCols = top == 0 && bottom == rows - 1 && rows > 1;
    CSheet* sheet = Sheet();
    mirroringSelection_ = true;
    if (wholeRows && wholeCols)
        sheet->SelectRange(-1, -1, -1, -1);
    else if (wholeRows)
        sheet->SelectRange(top + 1, -1, bottom + 1, -1);
    else if (wholeCols)
        sheet->SelectRange(-1, left + 1, -1, right + 1);
    else
        sheet->SelectRange(top + 1, left + 1, bottom + 1, right + 1);
    mirroringSelection_ = false;
}

void CQtSheetView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) rightPressSeen_ = true;
    QTableView::mousePressEvent(event);
}

void CQtSheetView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

bool CQtSheetView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && state() == EditingState &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QTableView::event(event);
}

std::vector<int> CQtSheetView::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& cell : selectionModel()->selectedIndexes()) rows.push_back(cell.row() + 1);
    if (rows.empty() && currentIndex().isValid()) rows.push_back(currentIndex().row() + 1);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void CQtSheetView::keyPressEvent(QKeyEvent* event) {
    if (spaceIsCommand_ && event->key() == Qt::Key_Space && state() != EditingState &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        event->accept();
        if (!event->isAutoRepeat()) emit spacePressed();
        return;
    }
    const bool clearKey = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (!clearKey || state() == EditingState || editTriggers() == NoEditTriggers ||
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        const int before = currentIndex().row();
        QTableView::keyPressEvent(event);
        const QModelIndex now = currentIndex();
        if (state() != EditingState && now.isValid() && now.row() != before)
            emit currentRowMoved(now.row() + 1, now.column() + 1);
        return;
    }
    event->accept();
    QModelIndexList cells = selectionModel()->selectedIndexes();
    if (cells.isEmpty() && currentIndex().isValid()) cells << currentIndex();
    std::sort(cells.begin(), cells.end());
    for (const QModelIndex& cell : cells) {
        // The edit handlers may lock the sheet or change the selection.
        if (!(model_->flags(cell) & Qt::ItemIsEditable)) continue;
        if (model_->data(cell, Qt::EditRole).toString().isEmpty()) continue;
        model_->setData(cell, QString(), Qt::EditRole);
    }
}

void CQtSheetView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse && event->spontaneous()) {
        // The second press of a double-click reaches the view only as the
        // double-click, yet the window system still raises a context menu
        // event for it: a menu event with no press of its own belongs to a
        // double-click.
        const bool ownPress = rightPressSeen_;
        rightPressSeen_ = false;
        if (!ownPress) {
            event->accept();
            return;
        }
    }
    QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        QTableView::contextMenuEvent(event);
        return;
    }
    event->accept();
    emit cellRightClicked(index.row() + 1, index.column() + 1);
}

}  // namespace quillmere::gui

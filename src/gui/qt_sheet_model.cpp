/*
 * Presents a CSheet as a Qt table without copying its cells: each data() call reads the sheet,
 * turning 0-based model indices into the sheet's 1-based rows and columns. The model keeps only
 * its shown row and column counts, which the sheet's observer calls keep in step through begin/end
 * notifications, with SyncRows and SyncColumns growing or trimming the ends to what DesiredRows
 * and DesiredColumns ask. While an insert or remove is being announced, the pending fields let
 * SheetRow map the view's old numbering onto the already changed sheet. Edits pass through an
 * optional filter before being stored as a number or as text.
 */
#include "gui/qt_sheet_model.h"

#include <QBrush>
#include <QColor>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// ASCII reads the same under Latin-1 and UTF-8, so such bytes skip the decoder.
bool IsAscii(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A number typed over a number cell stays a number; anything else is text.
// Parsing does not follow the locale, as the sheet's own number text does not.
bool ParseWholeNumber(const QByteArray& text, double& out) {
    const char* begin = text.constData();
    const char* end = begin + text.size();
    if (begin == end) return false;
    // std::from_chars accepts no leading whitespace or plus sign, so " 12" or "+12" stays text;
    // the whole text must be used, so "12abc" is text too.
    auto res = std::from_chars(begin, end, out);
    return res.ec == std::errc() && res.ptr == end;
}

// The sheet's alignment codes, applied to every cell alike; any code not listed falls to the
// default case.
Qt::Alignment Alignment(int horizontal, int vertical, bool number) {
    Qt::Alignment h;
    switch (horizontal) {
    case 2: h = Qt::AlignLeft; break;
    case 3: h = Qt::AlignHCenter; break;
    case 4: h = Qt::AlignRight; break;
    // General alignment: numbers right, everything else left.
    default: h = number ? Qt::AlignRight : Qt::AlignLeft; break;   // general
    }
    Qt::Alignment v;
    switch (vertical) {
    case 1: v = Qt::AlignTop; break;
    case 3: v = Qt::AlignBottom; break;
    default: v = Qt::AlignVCenter; break;
    }
    return h | v;
}

}  // namespace

CQtSheetModel::CQtSheetModel(CSheet* sheet, QObject* parent)
    : QAbstractTableModel(parent), sheet_(sheet) {
    // Counts are taken before observing, so the first observer call compares against the sheet as
    // it was then.
    rows_ = DesiredRows();
    cols_ = DesiredColumns();
    UpdateFont();
    sheet_->AddObserver(this);
}

// Pairs with AddObserver in the constructor, so the sheet stops calling a destroyed model.
CQtSheetModel::~CQtSheetModel() { sheet_->RemoveObserver(this); }

QString CQtSheetModel::DecodeBytes(const std::string& bytes) {
    if (IsAscii(bytes)) return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    // Stateless, so that a multi-byte sequence cut off at the end counts as
    // invalid instead of being held back for more input; a leading BOM is
    // shown rather than silently dropped.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!decoder.hasError()) return text;
    // Invalid UTF-8 falls back to Latin-1, where each byte is one character.
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

void CQtSheetModel::SetDisplayText(DisplayText provider) {
    displayText_ = std::move(provider);
    // A new provider can change any shown text, so the whole grid's DisplayRole is refreshed; with
    // no cells nothing is emitted.
    if (rows_ > 0 && cols_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1), {Qt::DisplayRole});
}

void CQtSheetModel::SetMinimumRows(int minimum) {
    minimumRows_ = std::max(0, minimum);
    SyncRows();
}

void CQtSheetModel::SetSpareRows(int spare) {
    spareRows_ = std::max(0, spare);
    SyncRows();
}

int CQtSheetModel::DesiredRows() const {
    // Example: last used row 10, spare 1, minimum 5 gives 11 rows, never more than kMaxRows.
    return std::min(CSheet::kMaxRows, std::max(sheet_->LastUsedRow() + spareRows_, minimumRows_));
}

int CQtSheetModel::DesiredColumns() const {
    int cols = std::max(1, sheet_->LastUsedCol());
    // Columns past the used ones are kept up to the last with a heading: last used column 3 and a
    // heading on column 5 give 5 columns. At least one column is always shown.
    for (int c = CSheet::kMaxCols; c > cols; --c) {
        if (!sheet_->ColumnHeading(c).empty()) return c;
    }
    return cols;
}

void CQtSheetModel::UpdateFont() {
    font_ = QFont(QString::fromStdString(sheet_->FontName()));
    // A size of 0 or less keeps the font's default point size.
    if (sheet_->FontSize() > 0) font_.setPointSize(sheet_->FontSize());
}

int CQtSheetModel::SheetRow(int row) const {
    // Example: inserting 3 rows at 5 maps view row 6 (old 7) to sheet row 10; removing 3 at 5 maps
    // old 6 to 0 and old 9 to 6.
    int old = row + 1;
    switch (pending_) {
    case EPending::Insert:
        return old < pendingAt_ ? old : old + pendingCount_;
    case EPending::Remove:
        if (old < pendingAt_) return old;
        if (old >= pendingAt_ + pendingCount_) return old - pendingCount_;
        return 0;
    default:
        return old;
    }
}

void CQtSheetModel::SyncRows() {
    int want = DesiredRows();
    if (want > rows_) {
        // New rows are added only at the end, as rows past the sheet's used rows.
        beginInsertRows(QModelIndex(), rows_, want - 1);
        rows_ = want;
        endInsertRows();
    } else if (want < rows_) {
        beginRemoveRows(QModelIndex(), want, rows_ - 1);
        rows_ = want;
        endRemoveRows();
    }
}

void CQtSheetModel::SyncColumns() {
    int want = DesiredColumns();
    if (want > cols_) {
        beginInsertColumns(QModelIndex(), cols_, want - 1);
        cols_ = want;
        endInsertColumns();
    } else if (want < cols_) {
        beginRemoveColumns(QModelIndex(), want, cols_ - 1);
        cols_ = want;
        endRemoveColumns();
    }
}

// --- following the sheet ------------------------------------------------------

void CQtSheetModel::SheetCellsChanged(int top, int bottom) {
    // Columns first, so the dataChanged below spans every column now shown.
    SyncColumns();
    SyncRows();
    // The changed range is clipped to the shown rows: top 0 and bottom 50 with 20 rows shown
    // refresh model rows 0 to 19.
    int last = std::min(bottom, rows_);
    top = std::max(top, 1);
    if (top <= last) emit dataChanged(index(top - 1, 0), index(last - 1, cols_ - 1));
}

void CQtSheetModel::SheetRowsInserted(int at, int count) {
    if (count > 0 && at >= 1 && at <= rows_ + 1) {
        // At most up to kMaxRows shown; an insert at rows_ + 1 appends.
        count = std::min(count, CSheet::kMaxRows - rows_);
        if (count > 0) {
            // The pending state covers only beginInsertRows, when the view may read rows under the
            // old numbering; rows_ grows before it is cleared.
            pending_ = EPending::Insert;
            pendingAt_ = at;
            pendingCount_ = count;
            beginInsertRows(QModelIndex(), at - 1, at - 1 + count - 1);
            rows_ += count;
            pending_ = EPending::None;
            endInsertRows();
        }
    }
    SyncColumns();
    SyncRows();
}

void CQtSheetModel::SheetRowsRemoved(int at, int count) {
    if (count > 0 && at >= 1 && at <= rows_) {
        // Rows past the shown ones are left out of the removal, so last never exceeds rows_.
        int last = std::min(at + count - 1, rows_);
        pending_ = EPending::Remove;
        pendingAt_ = at;
        pendingCount_ = count;
        beginRemoveRows(QModelIndex(), at - 1, last - 1);
        rows_ -= last - at + 1;
        pending_ = EPending::None;
        endRemoveRows();
    }
    SyncColumns();
    SyncRows();
}

void CQtSheetModel::SheetReset() {
    beginResetModel();
    rows_ = DesiredRows();
    cols_ = DesiredColumns();
    UpdateFont();
    endResetModel();
    // A reset can change the font and headings too, so views reapply the format.
    emit sheetFormatChanged();
}

void CQtSheetModel::SheetFormatChanged() {
    UpdateFont();
    SyncColumns();
    SyncRows();
    // cols_ is at least 1, so this range is never empty.
    emit headerDataChanged(Qt::Horizontal, 0, cols_ - 1);
    if (rows_ > 0) {
        emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1),
                         {Qt::FontRole, Qt::TextAlignmentRole});
    }
    emit sheetFormatChanged();
}

void CQtSheetModel::SheetSelectionChanged() { emit sheetSelectionChanged(); }

// --- QAbstractItemModel -----------------------------------------------------

int CQtSheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int CQtSheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant CQtSheetModel::data(const QModelIndex& idx, int role) const {
    // Indices past the counts are rejected, since the view may ask while the counts change.
    if (!idx.isValid() || idx.row() >= rows_ || idx.column() >= cols_) return QVariant();
    int row = SheetRow(idx.row());
    int col = idx.column() + 1;
    // A row being removed shows nothing.
    if (row == 0) return QVariant();
    const CSheet::SCell* cell = sheet_->Cell(row, col);
    bool number = cell && cell->kind == CSheet::ECellKind::Number;
    switch (role) {
    case Qt::DisplayRole:
        if (displayText_) {
            // The provider is asked even for empty cells, so it can show text where the sheet has
            // none.
            const std::string shown = displayText_(row, col);
            if (shown.empty()) return QVariant();
            return DecodeBytes(shown);
        }
        if (!cell || cell->kind == CSheet::ECellKind::Empty) return QVariant();
        return DecodeBytes(sheet_->CellText(row, col));
    case Qt::EditRole:
        // The editor always starts from the cell's stored text, never the provider's.
        return DecodeBytes(sheet_->CellText(row, col));
    case Qt::ForegroundRole: {
        // Black is the grid's plain text colour; leave it to the palette so
        // that a dark desktop theme stays readable.
        std::uint32_t c = sheet_->CellColour(row, col);
        if (c == CSheet::kBlack) return QVariant();
        // Red is taken from the lowest byte, green from the next, blue from the third.
        return QBrush(QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
    }
    case Qt::ToolTipRole: {
        if (!toolTipText_) return QVariant();
        const std::string tip = toolTipText_(row, col);
        if (tip.empty()) return QVariant();
        return DecodeBytes(tip);
    }
    case Qt::FontRole:
        return font_;
    case Qt::TextAlignmentRole:
        // Alignment is sheet-wide; only the cell's kind picks the side under general alignment.
        return int(Alignment(sheet_->HorizontalAlignment(), sheet_->VerticalAlignment(), number));
    default:
        return QVariant();
    }
}

QVariant CQtSheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section < 0) return QVariant();
    if (role == Qt::FontRole) return font_;
    if (role != Qt::DisplayRole) return QVariant();
    // Row headings are always 1-based row numbers.
    if (orientation == Qt::Vertical) return QString::number(section + 1);
    std::string heading = sheet_->ColumnHeading(section + 1);
    // A column without a heading shows its 1-based number.
    if (heading.empty()) return QString::number(section + 1);
    return DecodeBytes(heading);
}

Qt::ItemFlags CQtSheetModel::flags(const QModelIndex& idx) const {
    if (!idx.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The lock is read on every call, so a change takes effect at the next edit attempt.
    if (!sheet_->EditLocked()) f |= Qt::ItemIsEditable;
    return f;
}

bool CQtSheetModel::setData(const QModelIndex& idx, const QVariant& value, int role) {
    // Only EditRole within the shown range is stored.
    if (role != Qt::EditRole || !idx.isValid() || idx.row() >= rows_ || idx.column() >= cols_)
        return false;
    // A handler of the edit may open a message box; the editor losing focus
    // to it commits again, and that second commit must not run the handler
    // twice.
    if (inEdit_ || sheet_->EditLocked()) return false;
    int row = idx.row() + 1, col = idx.column() + 1;
    // Edits use idx.row() + 1 without SheetRow, since no insert or remove is pending while the
    // user edits.
    const std::string old = sheet_->CellText(row, col);
    const QString typed = value.toString();
    // Leaving a cell without changing it is no edit; this also keeps bytes
    // that were shown as Latin-1 from being rewritten as UTF-8.
    if (typed == DecodeBytes(old)) return true;

    QByteArray text = typed.toUtf8();
    // The kind is read before the filter runs, and that kind decides whether the text may stay a
    // number.
    bool wasNumber = sheet_->CellKind(row, col) == CSheet::ECellKind::Number;
    inEdit_ = true;
    bool keep = !editFilter_ || editFilter_(row, col, text);
    inEdit_ = false;
    if (!keep) return false;

    double number = 0;
    // A number cell stays a number only when the whole filtered text parses; otherwise it becomes
    // text.
    if (wasNumber && ParseWholeNumber(text, number))
        sheet_->SetCellNumber(row, col, number);
    else
        sheet_->SetCellText(row, col, text.toStdString());
    // Emitted only for stored edits, never for an unchanged cell or a dropped edit.
    emit userEdited(row, col);
    return true;
}

}  // namespace quillmere::gui

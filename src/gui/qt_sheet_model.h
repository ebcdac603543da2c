#pragma once
// A table model over a CSheet. The sheet stays the only store of the data:
// the model keeps just its row and column counts, and follows the sheet's
// observer calls so that a view of 20,000 rows is updated row by row.
//
// The sheet must outlive the model.

#include "sheet/sheet.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QFont>
#include <QString>

#include <functional>
#include <string>
#include "gui/layer.h"

namespace quillmere::gui {

class CQtSheetModel : public QAbstractTableModel, public CSheetObserver {
    Q_OBJECT
public:
    explicit CQtSheetModel(CSheet* sheet, QObject* parent = nullptr);
    ~CQtSheetModel() override;

    CSheet* Sheet() const { return sheet_; }

    // Rows shown: the sheet's used rows plus `spare` empty rows to type
    // into, and at least `minimum` rows (a table with a fixed capacity shows
    // all of it). Both start at 0.
    void SetMinimumRows(int minimum);
    void SetSpareRows(int spare);

    // Called with an edited text before it is stored (1-based row and
    // column). It may rewrite the text; returning false drops the edit.
    using EditFilter = std::function<bool(int row, int col, QByteArray& text)>;
    void SetEditFilter(EditFilter filter) { editFilter_ = std::move(filter); }

    // Where set, the text shown for a cell (1-based row and column, bytes
    // as for DecodeBytes) instead of the cell's own: a window whose cells
    // hold a form made for the program (the Header window's parsed header
    // cells) shows a form made for reading. Editing, sorting and every other
    // reader of the sheet still see the cell. An empty text shows nothing.
    using DisplayText = std::function<std::string(int row, int col)>;
    void SetDisplayText(DisplayText provider);

    // Where set, the tool tip of a cell (1-based row and column, bytes as
    // for DecodeBytes): what the cell cannot show whole, or what lies behind
    // it. An empty text leaves the view's own tool tip.
    using ToolTipText = std::function<std::string(int row, int col)>;
    void SetToolTipText(ToolTipText provider) { toolTipText_ = std::move(provider); }

    // Bytes as the user sees them: UTF-8 where the bytes are valid UTF-8,
    // else Latin-1. The stored bytes never change by being shown.
    static QString DecodeBytes(const std::string& bytes);

    // --- QAbstractItemModel -------------------------------------------------
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QFont SheetFont() const { return font_; }

signals:
    // The sheet's selection changed; the view shows it.
    void sheetSelectionChanged();
    // Headings, widths, font, grid lines or edit lock changed.
    void sheetFormatChanged();
    // The user's edit of a cell was stored (1-based row and column).
    void userEdited(int row, int col);

private:
    // CSheetObserver
    void SheetCellsChanged(int top, int bottom) override;
    void SheetRowsInserted(int at, int count) override;
    void SheetRowsRemoved(int at, int count) override;
    void SheetReset() override;
    void SheetFormatChanged() override;
    void SheetSelectionChanged() override;

    int DesiredRows() const;
    int DesiredColumns() const;
    // Grows or shrinks the shown rows and columns at their ends, where the
    // sheet's rows are empty, to what the sheet now needs.
    void SyncRows();
    void SyncColumns();
    void UpdateFont();
    // The sheet row shown in model row `row` (0-based); 0 when that row was
    // just removed. While rows are being inserted or removed the sheet has
    // already changed but the view still sees the old numbering.
    int SheetRow(int row) const;

    CSheet* sheet_;
    int rows_ = 0;
    int cols_ = 1;
    int minimumRows_ = 0;
    int spareRows_ = 0;
    QFont font_;
    EditFilter editFilter_;
    DisplayText displayText_;
    ToolTipText toolTipText_;
    bool inEdit_ = false;

    enum class EPending { None, Insert, Remove };
    EPending pending_ = EPending::None;
    int pendingAt_ = 0;
    int pendingCount_ = 0;
};

}  // namespace quillmere::gui

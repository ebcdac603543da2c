#pragma once
// The sheet: the data store behind every list of the program (accounts,
// message rows, keywords, ignored words). Windows only show a sheet; all
// reads and writes of list data go through these operations.
//
// Rows and columns count from 1; a sheet has kMaxCols columns. A cell is
// empty, holds text (8-bit bytes) or holds a number (double). A range is
// (top row, left column, bottom row, right column); -1 for both rows means
// whole columns, -1 for both columns whole rows, all four -1 the whole sheet.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "sheet/layer.h"

namespace quillmere::sheet {

class CSheet;

// Told about every change so that a view can follow it row by row.
class CSheetObserver {
public:
    virtual ~CSheetObserver() = default;
    // Cells in rows top..bottom changed (text, number or colour).
    virtual void SheetCellsChanged(int top, int bottom) = 0;
    // count rows were inserted before row `at` (rows at.. moved down).
    virtual void SheetRowsInserted(int at, int count) = 0;
    // Rows at..at+count-1 were removed (rows below moved up).
    virtual void SheetRowsRemoved(int at, int count) = 0;
    // Anything else: whole content replaced, sorted, headings, widths, fonts,
    // grid lines, selection.
    virtual void SheetReset() = 0;
    // Headings, widths, font, alignment, grid lines or edit lock changed; no
    // cell did. An observer that does not tell the two apart gets a reset.
    virtual void SheetFormatChanged() { SheetReset(); }
    // The selection changed (SelectRange). Views that show the selection
    // follow it; a content reset does not imply it.
    virtual void SheetSelectionChanged() {}
    // Rows top..top+from.size()-1 were sorted: the row now at top+i was row
    // from[i] before. Whoever keeps a row by its number (the current row of
    // a list) can follow it; anyone else sees a reset.
    virtual void SheetRowsSorted(int top, const std::vector<int>& from) {
        (void)top;
        (void)from;
        SheetReset();
    }
};

struct SSheetRange {
    int top = -1, left = -1, bottom = -1, right = -1;
};

class CSheet {
public:
    static constexpr int kMaxCols = 256;
    // Rows beyond this are ignored by writes and rejected in files, so that a
    // damaged file cannot make the sheet allocate without bound.
    static constexpr int kMaxRows = 1 << 20;
    static constexpr int kWholeRows = 256;   // selection last column for whole rows
    static constexpr std::uint32_t kBlack = 0x000000;

    // Colours are 0x00BBGGRR, as the program's colour literals are written.
    static constexpr std::uint32_t Rgb(int r, int g, int b) {
        return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16);
    }

    enum class ECellKind : std::uint8_t { Empty, Text, Number };

    struct SCell {
        ECellKind kind = ECellKind::Empty;
        bool ownColour = false;          // else the column's colour applies
        std::uint32_t colour = kBlack;
        double number = 0.0;
        std::string text;
    };

    CSheet();
    // A copy takes the content and display state, never the observers: they
    // watch one particular sheet. Assigning over a sheet tells its own
    // observers that everything changed.
    CSheet(const CSheet& other);
    CSheet(CSheet&& other);
    CSheet& operator=(const CSheet& other);
    CSheet& operator=(CSheet&& other);
    ~CSheet() = default;

    // --- cells -------------------------------------------------------------
    // Text of a cell; a number cell gives its shortest exact decimal form
    // ("6.321", "1000", "0.5"), an empty cell "".
    std::string CellText(int row, int col) const;
    // Number of a cell; a text cell gives 0, an empty cell 0.
    double CellNumber(int row, int col) const;
    ECellKind CellKind(int row, int col) const;
    std::uint32_t CellColour(int row, int col) const;
    const SCell* Cell(int row, int col) const;   // nullptr when never written
    // Writing "" makes the cell empty. Writing below the last used row extends
    // the sheet.
    void SetCellText(int row, int col, const std::string& text);
    void SetCellNumber(int row, int col, double value);
    void SetCellColour(int row, int col, std::uint32_t colour);

    // --- headings and widths ----------------------------------------------
    std::string ColumnHeading(int col) const;     // "" when not set
    void SetColumnHeading(int col, const std::string& text);
    int ColumnWidth(int col) const;               // control units; 0 = default
    void SetColumnWidth(int col, int width);
    int ColumnOfHeading(const std::string& heading) const;  // 0 when none

    // --- extent ------------------------------------------------------------
    // Number of rows holding data (a row whose cells are all empty at the end
    // does not count), and the highest column holding data.
    int LastUsedRow() const;
    int LastUsedCol() const;

    // --- selection -----------------------------------------------------------
    // Whole rows (-1 columns) are kept as columns 1..kWholeRows, so that
    // SelLastCol() tells whole-row selections apart; whole columns keep -1
    // rows.
    void SelectRange(int top, int left, int bottom, int right);
    void SelectRange(const SSheetRange& r) { SelectRange(r.top, r.left, r.bottom, r.right); }
    int SelTopRow() const { return selection_.top; }
    int SelBottomRow() const { return selection_.bottom; }
    int SelLeftCol() const { return selection_.left; }
    int SelLastCol() const { return selection_.right; }
    // The text of the selected cells. For one whole column: the used rows of
    // that column from the top, one a line ("\n" between lines, none after
    // the last). Otherwise rows joined by "\n", cells of a row by "\t".
    std::string SelectionText() const;
    // While the headings are selected, alignment and font calls format the
    // headings (no cell colour changes); the next SelectRange ends it.
    void SetHeadingSelection(bool corner, bool rowHeadings, bool colHeadings);
    bool HeadingSelection() const { return headingSelection_; }
    // Codes: horizontal 1 general, 2 left, 3 centre, 4 right; vertical 1 top,
    // 2 centre, 3 bottom. The sheet shows one alignment for every cell.
    void SetAlignment(int horizontal, bool wordWrap, int vertical, int orientation);
    int HorizontalAlignment() const { return alignH_; }
    int VerticalAlignment() const { return alignV_; }
    bool WordWrap() const { return wordWrap_; }
    // Applies the font to the selection: name and size are sheet-wide (the
    // grid shows one font), the colour goes to every selected cell. A whole
    // column selected sets that column's colour, which every cell without a
    // colour of its own shows (also rows written later); the whole sheet
    // selected resets every column and cell to the colour.
    void SetSelectionFont(const std::string& name, int size, std::uint32_t colour);
    const std::string& FontName() const { return fontName_; }
    int FontSize() const { return fontSize_; }

    // --- ranges ------------------------------------------------------------
    void ClearRange(int top, int left, int bottom, int right, int kind = 3);
    void DeleteRows(int top, int bottom);     // whole rows; rows below move up
    void InsertRows(int at, int count);       // empty rows before `at`
    // Sort rows top..bottom (cells of columns left..right move with their
    // row). Keys: column number, negative for descending, 0 for none.
    // Ascending: empty < numbers < texts (texts by byte code); descending is
    // the exact reverse. Equal rows keep their order.
    void Sort(int top, int left, int bottom, int right, int key1, int key2 = 0, int key3 = 0);
    // The same, with rows whose key cells are equal ordered by `tie` (given
    // the two rows' numbers before the sort; below 0 puts the first one
    // first): for an order that no cell holds. It follows key1's direction,
    // so a descending sort is still the exact reverse of an ascending one.
    using FRowTie = std::function<int(int rowA, int rowB)>;
    void Sort(int top, int left, int bottom, int right, int key1, const FRowTie& tie);
    // The first key of the last sort of the whole list (from row 1), so a
    // view can show which column the rows are in order of; 0 when they are
    // in no order a sort made (never sorted, cleared, read, or forgotten by
    // the owner of the rows after it filled them anew).
    int SortKey() const { return sortKey_; }
    void ForgetSort() { sortKey_ = 0; }

    // --- files -------------------------------------------------------------
    // What ReadFile accepts. A file the user opens may be plain text; a
    // working file the program wrote itself (accounts, keywords) is always a
    // whole sheet file, and one that is not is damaged: read as plain text it
    // would come back empty, and the next save would replace what it held.
    enum class EReadMode { SheetOrPlainText, SheetOnly };

    // Reads a sheet file (our own format) or, in SheetOrPlainText mode, a
    // plain text file (one line per row into column 1). The content is
    // replaced only when the file could be read. Returns false with a reason
    // in `error`.
    bool ReadFile(const std::string& path, std::string* error = nullptr,
                  EReadMode mode = EReadMode::SheetOrPlainText);
    // Writes the sheet in our own format, atomically (temporary file in the
    // same folder, flushed, renamed over the old one). `fileMode` as for
    // WriteFileAtomically: kKeepFileMode keeps the old file's permissions
    // (a new file is owner-only).
    bool WriteFile(const std::string& path, std::string* error = nullptr, int fileMode = -1) const;
    // The same formats to and from memory.
    std::string Serialize() const;
    bool Deserialize(const std::string& bytes, std::string* error = nullptr,
                     EReadMode mode = EReadMode::SheetOrPlainText);

    // --- display state -------------------------------------------------------
    void SetGridLines(bool on);
    bool GridLines() const { return gridLines_; }
    void SetEditLocked(bool locked);
    bool EditLocked() const { return editLocked_; }
    void SetSelectionDisplay(int mode);
    int SelectionDisplay() const { return selectionDisplay_; }
    void SetDisplayOptionA(int v) { displayA_ = v; }
    void SetDisplayOptionB(int v) { displayB_ = v; }
    int DisplayOptionA() const { return displayA_; }
    int DisplayOptionB() const { return displayB_; }
    void SetPostLoadSwitch(bool v) { postLoad_ = v; }
    bool PostLoadSwitch() const { return postLoad_; }

    // The grid formatting sequence, run on every grid after it is filled.
    void FormatGrid(const std::string& fontName, int fontSize);
    // The shorter sequence of a font change: heading selection, font, whole
    // sheet, font, first cell.
    void ApplyFont(const std::string& fontName, int fontSize);

    // Empties every cell (headings and widths stay).
    void ClearAll();

    // --- observers ---------------------------------------------------------
    void AddObserver(CSheetObserver* o);
    void RemoveObserver(CSheetObserver* o);
    // While a batch runs, observers get one SheetReset at its end instead of
    // a call per change (used by long operations on big tables).
    void BeginBatch();
    void EndBatch();

private:
    void SortRows(int top, int left, int bottom, int right, const std::array<int, 3>& keys,
                  const FRowTie* tie);
    template <typename Other>
    void TakeContent(Other&& other);
    void ResetContent();   // what is left in a sheet moved from: empty
    SCell& MutableCell(int row, int col);
    void NotifyCells(int top, int bottom);
    void NotifyInserted(int at, int count);
    void NotifyRemoved(int at, int count);
    void NotifyReset();
    void NotifyFormat();
    void NotifySelection();
    void NotifySorted(int top, const std::vector<int>& from);
    void TrimTrailingRows();
    // Cell bookkeeping shared by every write: keeps the per-column data
    // counts and the last used row in step.
    void SetData(int row, int col, ECellKind kind, double number, const std::string* text);
    void EmptyCell(int row, int col, SCell& cell, bool keepColour);
    bool RowHasData(int row) const;
    void RebuildCounts();
    // Resolves -1 ends of a range against the used extent.
    SSheetRange Resolve(int top, int left, int bottom, int right) const;

    std::vector<std::vector<SCell>> rows_;   // rows_[r-1][c-1]; rows may be short
    int widest_ = 0;                         // the most cells a row was given
    int lastUsedRow_ = 0;                    // rows_ may hold colour-only rows below it
    std::vector<int> colDataCount_;          // [c-1]: cells of that column holding data
    std::vector<std::string> headings_;      // [c-1]
    std::vector<int> widths_;                // [c-1]
    std::vector<std::uint32_t> columnColours_;  // [c-1]
    SSheetRange selection_{1, 1, 1, 1};
    bool headingSelection_ = false;
    int alignH_ = 1, alignV_ = 1;
    bool wordWrap_ = false;
    std::string fontName_ = "Arial";
    int fontSize_ = 8;
    bool gridLines_ = true;
    bool editLocked_ = false;
    int selectionDisplay_ = 1;
    int displayA_ = 1, displayB_ = 1;
    bool postLoad_ = true;
    int sortKey_ = 0;
    std::vector<CSheetObserver*> observers_;
    int batchDepth_ = 0;
    bool batchDirty_ = false;
    bool batchSelection_ = false;
};

}  // namespace quillmere::sheet

/*
 * Implements CSheet, an in-memory grid of typed cells (empty, text or number) that may carry a
 * colour of their own. Around the cells it keeps per-column headings, widths and colours, a
 * selection, sheet-wide display settings, and the text file format described below. Cells are
 * stored as a ragged vector of rows, each a vector of cells; colDataCount_ and lastUsedRow_ cache
 * how many data cells each column holds and the last row holding data. SetData, EmptyCell and
 * TrimTrailingRows keep those caches in step cell by cell, and RebuildCounts recomputes them after
 * bulk replacement. Changes are reported to observers through the Notify functions, which only set
 * flags between BeginBatch and the outermost EndBatch. Deserialize parses into a separate sheet
 * and replaces content only when the whole file has parsed, so a failed read leaves this sheet as
 * it was.
 */
#include "sheet/sheet.h"

#include "base/file_io.h"
#include "base/working_folder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>
#include "sheet/layer.h"

namespace quillmere::sheet {

// Sheet files (".vts", the account and keyword files) are our own text format.
//
//   QUILLMERE-SHEET 1                 first line: magic word and format version
//   H <col> <text>                    column heading
//   W <col> <width>                   column width (control units, >= 0)
//   K <col> <colour>                  column colour
//   T <row> <col> <text>              text cell
//   N <row> <col> <number>            number cell
//   C <row> <col> <colour>            a cell's own colour (also of empty cells)
//   END <records>                     last line: how many records stand between
//                                     the first line and this one
//
// Every line ends in "\n" (a "\r" before it is tolerated, so a file that went
// through a Windows editor still reads). Fields are separated by one blank;
// <text> is the rest of the line, its bytes as they are except "\\" -> "\\\\",
// tab -> "\\t", line feed -> "\\n", carriage return -> "\\r", and every other
// byte below 0x20 and 0x7F as "\\xHH"; bytes above 127 stay raw, so UTF-8
// stays readable. <number> is the shortest decimal that reads back as the same
// double ("0.1", "1e-300", "inf", "nan"), always with "." whatever the locale.
// <colour> is hexadecimal 0x00BBGGRR without a prefix. Rows and columns count
// from 1. The END record makes a cut-off file detectable: a file without it,
// with a wrong count, or with anything after it is rejected and the sheet
// keeps its content. Records come in the order above, cells row by row, but a
// reader must not depend on the order; a later record for the same cell wins.
//
// A file that does not start with the magic word is plain text: one line per
// row into column 1, split on "\n", a trailing "\r" stripped from each line,
// a final line feed adding no row. Plain text leaves headings, widths and
// column colours as they are.

namespace {

// Deserialize compares only the file's first bytes with this word to choose between the sheet
// format and plain text.
constexpr std::string_view kMagic = "QUILLMERE-SHEET";
// The version Serialize writes, and the only one Deserialize accepts; a file with any other number
// is refused, lower or higher.
constexpr int kFormatVersion = 1;

// Colour-only cells are not data: they count neither in colDataCount_ nor for lastUsedRow_.
bool IsData(const CSheet::SCell& c) { return c.kind != CSheet::ECellKind::Empty; }
// A default cell has neither data nor an own colour; such cells are popped off row ends, so rows
// never end in one after trimming.
bool IsDefault(const CSheet::SCell& c) { return !IsData(c) && !c.ownColour; }

// std::to_chars without a format gives the shortest text that reads back as the same double,
// always with '.', so 0.1 becomes "0.1" and infinity "inf"; 64 bytes hold any double.
std::string FormatNumber(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// The whole view must be consumed and the value must fit T, so "", "12x" and an overflowing number
// all fail; there is no prefix handling, so a colour is read as plain hex digits.
template <typename T>
bool ParseInt(std::string_view s, T& out, int base = 10) {
    if (s.empty()) return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// std::from_chars accepts "inf" and "nan", so every value FormatNumber writes reads back.
bool ParseDouble(std::string_view s, double& out) {
    if (s.empty()) return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Worked example: the text a, tab, b, byte 0x01 becomes "a\\tb\\x01"; the byte's high nibble 0 and
// low nibble 1 index kHex.
void AppendEscaped(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    // Iterating as unsigned char keeps bytes above 127 at 128..255, so they fall to the raw-copy
    // branch and ch >> 4 stays a valid kHex index.
    for (unsigned char ch : text) {
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (ch < 0x20 || ch == 0x7F) {
                out += "\\x";
                out += kHex[ch >> 4];
                out += kHex[ch & 15];
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
}

// Reverses AppendEscaped. Returns false on a backslash at the very end, on an unknown escape
// letter, or on "\\x" without two hex digits after it; out may then hold a partial result.
bool Unescape(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char ch = in[i];
        if (ch != '\\') {
            out += ch;
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i >= in.size()) return false;
        switch (in[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': {
            unsigned v = 0;
            // Needs two characters after the 'x': for "\\x4" at the end, i + 2 equals the size and
            // the read fails. "\\x0A" yields byte 10.
            if (i + 2 >= in.size()) return false;
            if (!ParseInt(in.substr(i + 1, 2), v, 16)) return false;
            out += static_cast<char>(v);
            // Skips the two hex digits; the loop's ++i then steps past the second one.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Splits off the next blank-separated field.
std::string_view NextField(std::string_view& rest) {
    // "12 hello world" gives "12" and leaves "hello world"; without a blank the whole rest is the
    // field and rest becomes empty. Two blanks in a row give an empty field, which ParseInt then
    // rejects.
    std::size_t sp = rest.find(' ');
    std::string_view field = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    return field;
}

// Three-way order of two cells for sorting ascending: empty, then numbers by
// value, then texts by unsigned byte code. NaN sorts after every other number
// so that the order stays a strict weak ordering.
int CompareCells(const CSheet::SCell* a, const CSheet::SCell* b) {
    // A null pointer (a cell outside storage) ranks as empty, so rows shorter than the key column
    // sort with the empty cells.
    auto rank = [](const CSheet::SCell* c) {
        if (!c || c->kind == CSheet::ECellKind::Empty) return 0;
        return c->kind == CSheet::ECellKind::Number ? 1 : 2;
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 1) {
        bool na = std::isnan(a->number), nb = std::isnan(b->number);
        // Two NaNs compare equal, and a NaN is greater than any other number, including infinity.
        if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
        if (a->number < b->number) return -1;
        if (b->number < a->number) return 1;
        return 0;
    }
    if (ra == 2) {
        // A prefix sorts first: "ab" comes before "abc".
        int c = a->text.compare(b->text);   // char_traits<char> compares as unsigned char
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Two empty cells compare equal, so the stable sort keeps their rows in their old order.
    return 0;
}

}  // namespace

// The per-column vectors are sized to kMaxCols up front, so column code indexes [col - 1]
// directly; rows_ starts empty and grows only on writes.
CSheet::CSheet()
    : headings_(kMaxCols), widths_(kMaxCols, 0), columnColours_(kMaxCols, kBlack) {
    colDataCount_.assign(kMaxCols, 0);
}

// Serves both copying and moving. Forwarding o for a vector member moves it only when o is an
// rvalue; each forward names a single member, so only that member is moved. Scalars are passed as
// lvalues and copied. Observers and batch state are not taken, so each sheet keeps its own list.
template <typename Other>
void CSheet::TakeContent(Other&& o) {
    // Every member but the observers and the batch state.
    auto take = [](auto& mine, auto&& theirs) { mine = std::forward<decltype(theirs)>(theirs); };
    take(rows_, std::forward<Other>(o).rows_);
    take(lastUsedRow_, o.lastUsedRow_);
    take(colDataCount_, std::forward<Other>(o).colDataCount_);
    take(headings_, std::forward<Other>(o).headings_);
    take(widths_, std::forward<Other>(o).widths_);
    take(columnColours_, std::forward<Other>(o).columnColours_);
    take(selection_, o.selection_);
    take(headingSelection_, o.headingSelection_);
    take(alignH_, o.alignH_);
    take(alignV_, o.alignV_);
    take(wordWrap_, o.wordWrap_);
    take(fontName_, std::forward<Other>(o).fontName_);
    take(fontSize_, o.fontSize_);
    take(gridLines_, o.gridLines_);
    take(editLocked_, o.editLocked_);
    take(selectionDisplay_, o.selectionDisplay_);
    take(displayA_, o.displayA_);
    take(displayB_, o.displayB_);
    take(postLoad_, o.postLoad_);
    take(sortKey_, o.sortKey_);
}

// The new sheet has no observers, so nobody is told of the copy.
CSheet::CSheet(const CSheet& other) { TakeContent(other); }

// The source is left as an empty sheet, and its observers are told of a reset because the content
// they watched has left. The new sheet has no observers to tell.
CSheet::CSheet(CSheet&& other) {
    TakeContent(std::move(other));
    other.ResetContent();
    other.NotifyReset();
}

// Clears cells, headings, widths, column colours and the sort key; RebuildCounts then sets
// lastUsedRow_ and every column count to 0. Selection, font and display settings stay as they are.
void CSheet::ResetContent() {
    rows_.clear();
    sortKey_ = 0;
    headings_.assign(kMaxCols, std::string());
    widths_.assign(kMaxCols, 0);
    columnColours_.assign(kMaxCols, kBlack);
    RebuildCounts();
}

// This sheet keeps its observers; they hear of a reset, and also of a selection change, because
// selection_ was copied too.
CSheet& CSheet::operator=(const CSheet& other) {
    if (this != &other) {
        TakeContent(other);
        NotifyReset();
        NotifySelection();
    }
    return *this;
}

// Both sides notify: the emptied source's observers hear a reset, and this sheet's observers hear
// a reset and a selection change.
CSheet& CSheet::operator=(CSheet&& other) {
    if (this != &other) {
        TakeContent(std::move(other));
        other.ResetContent();
        other.NotifyReset();
        NotifyReset();
        NotifySelection();
    }
    return *this;
}

// --- cells -----------------------------------------------------------------

const CSheet::SCell* CSheet::Cell(int row, int col) const {
    // Null covers both out-of-range positions and positions past a short stored row; every reader
    // treats null as an empty cell.
    if (row < 1 || col < 1 || row > static_cast<int>(rows_.size())) return nullptr;
    const auto& r = rows_[row - 1];
    if (col > static_cast<int>(r.size())) return nullptr;
    return &r[col - 1];
}

// Numbers are worded by FormatNumber, so 0.5 reads "0.5"; empty and absent cells give "".
std::string CSheet::CellText(int row, int col) const {
    const SCell* c = Cell(row, col);
    if (!c) return std::string();
    switch (c->kind) {
    case ECellKind::Text: return c->text;
    case ECellKind::Number: return FormatNumber(c->number);
    default: return std::string();
    }
}

double CSheet::CellNumber(int row, int col) const {
    const SCell* c = Cell(row, col);
    // Text cells also give 0.0, so a caller needs CellKind to tell a text cell from a zero.
    return c && c->kind == ECellKind::Number ? c->number : 0.0;
}

CSheet::ECellKind CSheet::CellKind(int row, int col) const {
    const SCell* c = Cell(row, col);
    return c ? c->kind : ECellKind::Empty;
}

std::uint32_t CSheet::CellColour(int row, int col) const {
    const SCell* c = Cell(row, col);
    // A cell's own colour wins over its column's colour; columns outside 1..kMaxCols fall back to
    // kBlack.
    if (c && c->ownColour) return c->colour;
    if (col >= 1 && col <= kMaxCols) return columnColours_[col - 1];
    return kBlack;
}

// Grows storage to reach (row, col) and has no range check of its own: each caller passes a row
// and column of at least 1 that it has checked or resolved.
CSheet::SCell& CSheet::MutableCell(int row, int col) {
    if (static_cast<int>(rows_.size()) < row) rows_.resize(row);
    auto& r = rows_[row - 1];
    if (static_cast<int>(r.size()) < col) {
        // A row is written a cell at a time, left to right or in any order;
        // grown a cell at a time it would keep up to twice the cells it
        // holds. It gets at once as many as the widest row has.
        widest_ = std::max(widest_, col);
        // Reserves only when capacity is short. For example, once a row 5 cells wide exists, the
        // first write to column 1 of a new row reserves 5 cells, so growing that row up to column
        // 5 needs no further allocation.
        if (static_cast<int>(r.capacity()) < col) r.reserve(static_cast<std::size_t>(widest_));
        r.resize(col);
    }
    return r[col - 1];
}

bool CSheet::RowHasData(int row) const {
    // Colour-only cells do not count; rows past storage have no data.
    if (row < 1 || row > static_cast<int>(rows_.size())) return false;
    for (const SCell& c : rows_[row - 1])
        if (IsData(c)) return true;
    return false;
}

// The column count rises only when a cell turns from empty to data, so overwriting text with a
// number leaves it as it stands. A null text clears the text, since number cells hold none. Here
// lastUsedRow_ can only grow.
void CSheet::SetData(int row, int col, ECellKind kind, double number, const std::string* text) {
    SCell& c = MutableCell(row, col);
    if (!IsData(c)) ++colDataCount_[col - 1];
    c.kind = kind;
    c.number = number;
    if (text)
        c.text = *text;
    else
        c.text.clear();
    if (row > lastUsedRow_) lastUsedRow_ = row;
}

void CSheet::EmptyCell(int /*row*/, int col, SCell& c, bool keepColour) {
    // The count falls only if the cell held data. Swapping with an empty string also frees the
    // text's buffer, which clear() would keep. No trimming happens here; callers trim afterwards.
    if (IsData(c)) --colDataCount_[col - 1];
    c.kind = ECellKind::Empty;
    c.number = 0.0;
    std::string().swap(c.text);
    // SetCellText("") keeps an own colour, while ClearRange drops it.
    if (!keepColour) {
        c.ownColour = false;
        c.colour = kBlack;
    }
}

void CSheet::SetCellText(int row, int col, const std::string& text) {
    // Positions out of range are ignored without any notification.
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return;
    // Empty text empties the cell instead of storing an empty text, so a Text cell with no text
    // does not arise through this call. Emptying a cell outside storage changes nothing, but
    // observers are still told.
    if (text.empty()) {
        if (static_cast<int>(rows_.size()) >= row &&
            static_cast<int>(rows_[row - 1].size()) >= col) {
            EmptyCell(row, col, rows_[row - 1][col - 1], true);
            TrimTrailingRows();
        }
    } else {
        SetData(row, col, ECellKind::Text, 0.0, &text);
    }
    NotifyCells(row, row);
}

void CSheet::SetCellNumber(int row, int col, double value) {
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return;
    // Any double is stored, NaN and infinities included.
    SetData(row, col, ECellKind::Number, value, nullptr);
    NotifyCells(row, row);
}

void CSheet::SetCellColour(int row, int col, std::uint32_t colour) {
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols) return;
    // May create cells, even rows, below the last used row; they stay in storage but leave
    // lastUsedRow_ where it is.
    SCell& c = MutableCell(row, col);
    c.ownColour = true;
    c.colour = colour;
    NotifyCells(row, row);
}

// --- headings and widths -------------------------------------------------

std::string CSheet::ColumnHeading(int col) const {
    if (col < 1 || col > kMaxCols) return std::string();
    return headings_[col - 1];
}

void CSheet::SetColumnHeading(int col, const std::string& text) {
    if (col < 1 || col > kMaxCols) return;
    headings_[col - 1] = text;
    NotifyFormat();
}

int CSheet::ColumnWidth(int col) const {
    if (col < 1 || col > kMaxCols) return 0;
    return widths_[col - 1];
}

void CSheet::SetColumnWidth(int col, int width) {
    if (col < 1 || col > kMaxCols) return;
    // Negative widths become 0, and 0 is the width Serialize leaves out of the file.
    widths_[col - 1] = std::max(0, width);
    NotifyFormat();
}

int CSheet::ColumnOfHeading(const std::string& heading) const {
    // Exact match from the left; the first matching column wins, and 0 means no match.
    for (int c = 0; c < kMaxCols; ++c)
        if (headings_[c] == heading) return c + 1;
    return 0;
}

// --- extent ----------------------------------------------------------------

int CSheet::LastUsedRow() const { return lastUsedRow_; }

int CSheet::LastUsedCol() const {
    // Scans the counts from the right; 0 when no column holds data.
    for (int c = kMaxCols; c >= 1; --c)
        if (colDataCount_[c - 1] > 0) return c;
    return 0;
}

// Only the last stored row is trimmed on each pass, so a row in the middle keeps its trailing
// default cells. Afterwards lastUsedRow_ is walked down to the last row with data, which may lie
// above rows kept for their colours.
void CSheet::TrimTrailingRows() {
    // Colour-only rows may stay in storage below the last used row (a colour
    // can be set before the text), but rows with nothing at all go.
    while (!rows_.empty()) {
        auto& r = rows_.back();
        while (!r.empty() && IsDefault(r.back())) r.pop_back();
        if (!r.empty()) break;
        rows_.pop_back();
    }
    // Example: 5 stored rows where row 5 is colour-only and row 4 holds text; storage stays at 5
    // rows, and lastUsedRow_ goes from 5 to 4.
    if (lastUsedRow_ > static_cast<int>(rows_.size())) lastUsedRow_ = static_cast<int>(rows_.size());
    while (lastUsedRow_ > 0 && !RowHasData(lastUsedRow_)) --lastUsedRow_;
}

void CSheet::RebuildCounts() {
    // A full scan, used after bulk replacement: Deserialize, ClearAll and ResetContent.
    colDataCount_.assign(kMaxCols, 0);
    lastUsedRow_ = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        for (std::size_t c = 0; c < rows_[r].size(); ++c) {
            if (IsData(rows_[r][c])) {
                ++colDataCount_[c];
                lastUsedRow_ = static_cast<int>(r) + 1;
            }
        }
    }
}

// -1 at both row ends means rows 1..lastUsedRow_, and -1 at both column ends means every column;
// the result is then clamped to the sheet. On an empty sheet a whole-rows range resolves to 1..0,
// which callers treat as empty. A single -1 at the bottom or right stays negative and also gives
// an empty range.
SSheetRange CSheet::Resolve(int top, int left, int bottom, int right) const {
    SSheetRange r{top, left, bottom, right};
    if (top == -1 && bottom == -1) {
        r.top = 1;
        r.bottom = lastUsedRow_;
    }
    if (left == -1 && right == -1) {
        r.left = 1;
        r.right = kMaxCols;
    }
    r.top = std::max(r.top, 1);
    r.left = std::max(r.left, 1);
    r.bottom = std::min(r.bottom, kMaxRows);
    r.right = std::min(r.right, kMaxCols);
    return r;
}

// --- selection -------------------------------------------------------------

void CSheet::SelectRange(int top, int left, int bottom, int right) {
    // A whole-row selection is stored as columns 1..kWholeRows. The rows keep their -1, so top ==
    // bottom == -1 still marks whole columns for SelectionText and SetSelectionFont.
    if (left == -1 && right == -1) {
        left = 1;
        right = kWholeRows;
    }
    selection_ = SSheetRange{top, left, bottom, right};
    // A cell selection ends heading selection, so the next SetSelectionFont colours cells again.
    headingSelection_ = false;
    NotifySelection();
}

std::string CSheet::SelectionText() const {
    const SSheetRange& s = selection_;
    std::string out;
    // One whole column lists rows 1..lastUsedRow_ of that column, a row per line. With rows 1 and
    // 3 holding "a" and "c", the result is "a\n\nc".
    if (s.top == -1 && s.bottom == -1 && s.left == s.right) {
        for (int r = 1; r <= lastUsedRow_; ++r) {
            if (r > 1) out += '\n';
            out += CellText(r, s.left);
        }
        return out;
    }
    SSheetRange r = Resolve(s.top, s.left, s.bottom, s.right);
    // Whole rows would give 255 tabs a line; stop at the last used column.
    r.right = std::min(r.right, std::max(LastUsedCol(), r.left));
    // An empty sheet or an inverted range gives "".
    if (r.bottom < r.top || r.right < r.left) return out;
    for (int row = r.top; row <= r.bottom; ++row) {
        if (row > r.top) out += '\n';
        for (int col = r.left; col <= r.right; ++col) {
            if (col > r.left) out += '\t';
            out += CellText(row, col);
        }
    }
    return out;
}

void CSheet::SetHeadingSelection(bool /*corner*/, bool rowHeadings, bool colHeadings) {
    // Only records whether headings are selected; the corner flag is ignored and nobody is
    // notified. Its effect shows in SetSelectionFont.
    headingSelection_ = rowHeadings || colHeadings;
}

void CSheet::SetAlignment(int horizontal, bool wordWrap, int vertical, int /*orientation*/) {
    // Alignment is one setting for the whole sheet rather than per cell; the orientation is
    // ignored, and nobody is notified when nothing changes.
    if (alignH_ == horizontal && alignV_ == vertical && wordWrap_ == wordWrap) return;
    alignH_ = horizontal;
    alignV_ = vertical;
    wordWrap_ = wordWrap;
    NotifyFormat();
}

void CSheet::SetSelectionFont(const std::string& name, int size, std::uint32_t colour) {
    // The font is sheet-wide; only the colour goes to the selected cells or columns.
    if (name != fontName_ || size != fontSize_) {
        fontName_ = name;
        fontSize_ = size;
        NotifyFormat();
    }
    // With the headings selected the call formats the headings only; the
    // cells keep their colours.
    if (headingSelection_) return;

    const SSheetRange& s = selection_;
    if (s.top == -1 && s.bottom == -1) {
        // Whole columns (the whole sheet is columns 1..256): the column colour
        // applies from now on, and no cell keeps a colour of its own.
        int left = std::max(s.left, 1), right = std::min(s.right, kMaxCols);
        if (right < left) return;
        // Setting the column colour and then dropping own colours makes every cell of these
        // columns show the new colour; rows kept only for their colours may then be trimmed away.
        for (int c = left; c <= right; ++c) columnColours_[c - 1] = colour;
        for (auto& row : rows_) {
            int end = std::min(right, static_cast<int>(row.size()));
            for (int c = left; c <= end; ++c) {
                row[c - 1].ownColour = false;
                row[c - 1].colour = kBlack;
            }
        }
        TrimTrailingRows();
        NotifyCells(1, std::max(1, lastUsedRow_));
        return;
    }
    SSheetRange r = Resolve(s.top, s.left, s.bottom, s.right);
    // A whole-row selection is cut back to the used columns, so colouring does not create cells
    // across every column; on a sheet without data it stops at column 1.
    if (s.right == kWholeRows && s.left == 1)
        r.right = std::min(r.right, std::max(1, LastUsedCol()));
    if (r.bottom < r.top || r.right < r.left) return;
    for (int row = r.top; row <= r.bottom; ++row) {
        for (int col = r.left; col <= r.right; ++col) {
            // Every selected cell gets an own colour, which creates storage even for empty cells.
            SCell& c = MutableCell(row, col);
            c.ownColour = true;
            c.colour = colour;
        }
    }
    NotifyCells(r.top, r.bottom);
}

// --- ranges ------------------------------------------------------------------

void CSheet::ClearRange(int top, int left, int bottom, int right, int /*kind*/) {
    // Both kinds leave the cells empty, own colours included; a later write
    // to a cleared cell must not inherit the colour of a row that was there.
    SSheetRange r = Resolve(top, left, bottom, right);
    // Only stored rows and stored cells can hold anything, so the range is clipped to storage and
    // cells past a short row are skipped.
    int lastRow = std::min(r.bottom, static_cast<int>(rows_.size()));
    if (lastRow < r.top || r.right < r.left) return;
    for (int row = r.top; row <= lastRow; ++row) {
        auto& cells = rows_[row - 1];
        int end = std::min(r.right, static_cast<int>(cells.size()));
        for (int col = r.left; col <= end; ++col) EmptyCell(row, col, cells[col - 1], false);
    }
    TrimTrailingRows();
    // The remembered sort column is forgotten once no data is left.
    if (lastUsedRow_ < 1) sortKey_ = 0;
    // Observers are told of the rows as they stood before trimming.
    NotifyCells(r.top, lastRow);
}

void CSheet::DeleteRows(int top, int bottom) {
    top = std::max(top, 1);
    if (bottom < top) return;
    int stored = static_cast<int>(rows_.size());
    int usedBefore = lastUsedRow_;
    if (top <= stored) {
        int end = std::min(bottom, stored);
        // Column counts are lowered before the rows are erased, while their cells can still be
        // read.
        for (int row = top; row <= end; ++row) {
            auto& cells = rows_[row - 1];
            for (std::size_t c = 0; c < cells.size(); ++c)
                if (IsData(cells[c])) --colDataCount_[c];
        }
        rows_.erase(rows_.begin() + (top - 1), rows_.begin() + end);
        // Lowered by the number of deleted rows at or above the last used row. With lastUsedRow_
        // at 10, deleting 4..6 gives 7, and deleting 8..20 gives 10 - 3 = 7; the trim then walks
        // it down if row 7 is empty.
        if (top <= lastUsedRow_) lastUsedRow_ -= std::min(bottom, lastUsedRow_) - top + 1;
        TrimTrailingRows();
    }
    // Only the rows that lay within the used rows before are reported; deleting rows below them
    // tells no one.
    if (top <= usedBefore) NotifyRemoved(top, std::min(bottom, usedBefore) - top + 1);
}

void CSheet::InsertRows(int at, int count) {
    at = std::max(at, 1);
    if (count <= 0) return;
    int stored = static_cast<int>(rows_.size());
    // Inserting past storage changes nothing stored, since rows there already read as empty.
    if (at <= stored) {
        // The insertion is capped so storage stays within kMaxRows: with kMaxRows - 1 rows stored,
        // at most 1 row goes in.
        count = std::min(count, kMaxRows - stored);
        if (count <= 0) return;
        rows_.insert(rows_.begin() + (at - 1), static_cast<std::size_t>(count), std::vector<SCell>());
    }
    // Example: lastUsedRow_ 5 with 6 rows stored; InsertRows(3, 2) stores 8 rows, sets
    // lastUsedRow_ to 7 and reports (3, 2). Inserting below the used rows moves nothing and
    // reports nothing.
    if (at <= lastUsedRow_) {
        lastUsedRow_ += count;
        NotifyInserted(at, count);
    }
}

void CSheet::Sort(int top, int left, int bottom, int right, int key1, int key2, int key3) {
    // A positive key sorts its column ascending, a negative key descending, and 0 means unused.
    SortRows(top, left, bottom, right, {key1, key2, key3}, nullptr);
}

void CSheet::Sort(int top, int left, int bottom, int right, int key1, const FRowTie& tie) {
    // The tie-breaker is called with sheet row numbers as they stood before the sort, and its
    // result is applied in key1's direction.
    SortRows(top, left, bottom, right, {key1, 0, 0}, tie ? &tie : nullptr);
}

void CSheet::SortRows(int top, int left, int bottom, int right, const std::array<int, 3>& sortKeys,
                      const FRowTie* tie) {
    const int key1 = sortKeys[0], key2 = sortKeys[1], key3 = sortKeys[2];
    SSheetRange r = Resolve(top, left, bottom, right);
    // Fewer than two rows leave nothing to sort.
    if (r.bottom <= r.top || r.right < r.left) return;

    struct SKey {
        int col;
        bool descending;
    };
    std::vector<SKey> keys;
    for (int k : {key1, key2, key3}) {
        // A key of -3 means column 3 descending; zero keys and columns past kMaxCols are dropped.
        int col = k < 0 ? -k : k;
        if (k != 0 && col <= kMaxCols) keys.push_back({col, k < 0});
    }
    if (keys.empty()) return;

    const int n = r.bottom - r.top + 1;
    // Rows past the stored ones are empty and take part in the sort like any
    // other empty row.
    if (static_cast<int>(rows_.size()) < r.bottom) rows_.resize(r.bottom);

    // Look the key cells up once; the comparator then only follows pointers.
    std::vector<const SCell*> keyCells(static_cast<std::size_t>(n) * keys.size());
    for (int i = 0; i < n; ++i)
        for (std::size_t k = 0; k < keys.size(); ++k)
            keyCells[i * keys.size() + k] = Cell(r.top + i, keys[k].col);

    // order[i] becomes the offset from r.top of the row that ends at position i; stable_sort keeps
    // equal rows in their old order.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            int c = CompareCells(keyCells[a * keys.size() + k], keyCells[b * keys.size() + k]);
            // Ascending puts empty cells first, then numbers, then texts; descending puts texts
            // first and empty cells last.
            if (c != 0) return keys[k].descending ? c > 0 : c < 0;
        }
        if (tie) {
            const int c = (*tie)(r.top + a, r.top + b);
            // The tie-breaker's result follows key1's direction, whatever direction the later keys
            // have.
            if (c != 0) return keys[0].descending ? c > 0 : c < 0;
        }
        return false;
    });

    auto first = rows_.begin() + (r.top - 1);
    // When the range covers every column, whole row vectors are moved.
    if (r.left == 1 && r.right == kMaxCols) {
        // Whole rows move: permute the row vectors themselves.
        std::vector<std::vector<SCell>> moved(n);
        // The rows go through a copy because permuting in place would overwrite rows not yet read.
        for (int i = 0; i < n; ++i) moved[i] = std::move(first[order[i]]);
        for (int i = 0; i < n; ++i) first[i] = std::move(moved[i]);
    } else {
        // Only columns left..right move; the cells outside stay where they are.
        std::vector<std::vector<SCell>> parts(n);
        // Each row's cells in columns left..right are lifted out, and default cells are left in
        // their place.
        for (int i = 0; i < n; ++i) {
            auto& cells = first[i];
            int end = std::min(r.right, static_cast<int>(cells.size()));
            for (int c = r.left; c <= end; ++c) parts[i].push_back(std::move(cells[c - 1]));
            for (int c = r.left; c <= end; ++c) cells[c - 1] = SCell();
        }
        for (int i = 0; i < n; ++i) {
            auto& part = parts[order[i]];
            if (part.empty()) continue;
            auto& cells = first[i];
            // Example: left 3 with a part of 2 cells needs a row of at least 4 cells.
            std::size_t need = static_cast<std::size_t>(r.left - 1) + part.size();
            if (cells.size() < need) cells.resize(need);
            for (std::size_t c = 0; c < part.size(); ++c) cells[r.left - 1 + c] = std::move(part[c]);
        }
        // Trailing default cells left behind by the move are dropped.
        for (int i = 0; i < n; ++i) {
            auto& cells = first[i];
            while (!cells.empty() && IsDefault(cells.back())) cells.pop_back();
        }
    }
    // Sorting moves cells within their columns, so the column counts stand;
    // only the last used row can move (empty rows sorted to the bottom).
    lastUsedRow_ = static_cast<int>(rows_.size());
    // Starting from the end of storage, the trim walks lastUsedRow_ down to the last row with
    // data.
    TrimTrailingRows();
    // Recorded only for sorts from row 1: the first non-zero key, sign included.
    if (r.top == 1) sortKey_ = key1 != 0 ? key1 : (key2 != 0 ? key2 : key3);
    std::vector<int> from(order.size());
    // from[i] is the old row number whose content now sits at row r.top + i; with r.top 2 and
    // order {1, 0}, from is {3, 2}.
    for (std::size_t i = 0; i < order.size(); ++i) from[i] = r.top + order[i];
    NotifySorted(r.top, from);
}

// --- files -------------------------------------------------------------------

std::string CSheet::Serialize() const {
    std::string out;
    out.reserve(64 + rows_.size() * 64);
    out += kMagic;
    out += ' ';
    out += std::to_string(kFormatVersion);
    out += '\n';
    long records = 0;
    char hex[16];
    // std::to_chars in base 16 writes lowercase hex without leading zeros, so 0xFF is written
    // "ff"; ParseInt reads it back in base 16.
    auto colour = [&](std::uint32_t v) {
        auto res = std::to_chars(hex, hex + sizeof hex, v, 16);
        return std::string(hex, res.ptr);
    };
    // Only values that differ from a new sheet's are written: no empty headings, zero widths or
    // kBlack column colours.
    for (int c = 1; c <= kMaxCols; ++c) {
        if (!headings_[c - 1].empty()) {
            out += "H " + std::to_string(c) + ' ';
            AppendEscaped(out, headings_[c - 1]);
            out += '\n';
            ++records;
        }
        if (widths_[c - 1] != 0) {
            out += "W " + std::to_string(c) + ' ' + std::to_string(widths_[c - 1]) + '\n';
            ++records;
        }
        if (columnColours_[c - 1] != kBlack) {
            out += "K " + std::to_string(c) + ' ' + colour(columnColours_[c - 1]) + '\n';
            ++records;
        }
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const auto& cells = rows_[r];
        // Empty cells without an own colour write nothing; a data cell with an own colour writes
        // two records.
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const SCell& cell = cells[c];
            std::string where = std::to_string(r + 1) + ' ' + std::to_string(c + 1) + ' ';
            if (cell.kind == ECellKind::Text) {
                out += "T " + where;
                AppendEscaped(out, cell.text);
                out += '\n';
                ++records;
            } else if (cell.kind == ECellKind::Number) {
                out += "N " + where + FormatNumber(cell.number) + '\n';
                ++records;
            }
            if (cell.ownColour) {
                out += "C " + where + colour(cell.colour) + '\n';
                ++records;
            }
        }
    }
    // Counts every record between the first line and this one, which Deserialize checks.
    out += "END " + std::to_string(records) + '\n';
    return out;
}

bool CSheet::Deserialize(const std::string& bytes, std::string* error, EReadMode mode) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // A sheet of its own with no observers, so its setters tell nobody, and a failure leaves this
    // sheet unchanged.
    CSheet fresh;
    std::string_view all(bytes);

    // An empty file also fails this test; outside SheetOnly mode it reads as plain text with no
    // rows.
    if (all.substr(0, kMagic.size()) != kMagic) {
        if (mode == EReadMode::SheetOnly)
            return fail(all.empty() ? "The sheet file is empty."
                                    : "The sheet file is damaged: its first line is not the "
                                      "sheet file's first line.");
        // Plain text: one line per row into column 1.
        std::size_t pos = 0;
        int row = 0;
        while (pos < all.size()) {
            // "a\r\nb\n" gives rows "a" and "b", and "a\n\nb" leaves row 2 empty; the final line
            // feed adds no row because pos then reaches the end.
            std::size_t nl = all.find('\n', pos);
            std::string_view line =
                all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Checked before writing, so a file of exactly kMaxRows lines is accepted.
            if (++row > kMaxRows) return fail("The file has more than " + std::to_string(kMaxRows) + " lines.");
            if (!line.empty()) fresh.SetCellText(row, 1, std::string(line));
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        // Plain text replaces the cells only; headings, widths and column colours stay as they
        // were.
        rows_ = std::move(fresh.rows_);
        sortKey_ = 0;
        RebuildCounts();
        NotifyReset();
        return true;
    }

    long records = 0;
    bool ended = false;
    std::size_t pos = 0;
    int lineNo = 0;
    std::string text;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        // Every line, END included, must end in a line feed.
        if (nl == std::string_view::npos)
            return fail("The sheet file is incomplete: its last line is cut off.");
        std::string_view line = all.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto bad = [&](const char* what) {
            return fail("The sheet file is damaged: " + std::string(what) + " on line " +
                        std::to_string(lineNo) + ".");
        };
        // Any line after END is refused, an empty one too.
        if (ended) return bad("text after the end line");
        // The first field of the first line is skipped, and only the field after it is read as the
        // version.
        if (lineNo == 1) {
            std::string_view rest = line;
            NextField(rest);
            int version = 0;
            if (!ParseInt(rest, version)) return bad("no format version");
            if (version != kFormatVersion)
                return fail("The sheet file has format version " + std::to_string(version) +
                            ", which this version of the program cannot read.");
            continue;
        }
        std::string_view rest = line;
        std::string_view tag = NextField(rest);
        if (tag == "END") {
            // The count must equal the records seen so far.
            long count = -1;
            if (!ParseInt(rest, count)) return bad("a malformed end line");
            if (count != records) return bad("a record count that does not match");
            ended = true;
            continue;
        }
        // Counted before it is checked; a bad record fails the whole read anyway.
        ++records;
        if (tag == "H" || tag == "W" || tag == "K") {
            int col = 0;
            if (!ParseInt(NextField(rest), col) || col < 1 || col > kMaxCols)
                return bad("a column out of range");
            if (tag == "H") {
                if (!Unescape(rest, text)) return bad("a malformed text");
                // Column records are written straight into fresh's vectors; the range check above
                // guards the index.
                fresh.headings_[col - 1] = text;
            } else if (tag == "W") {
                int width = 0;
                if (!ParseInt(rest, width) || width < 0) return bad("a malformed width");
                fresh.widths_[col - 1] = width;
            } else {
                std::uint32_t colour = 0;
                if (!ParseInt(rest, colour, 16)) return bad("a malformed colour");
                fresh.columnColours_[col - 1] = colour;
            }
        } else if (tag == "T" || tag == "N" || tag == "C") {
            int row = 0, col = 0;
            if (!ParseInt(NextField(rest), row) || row < 1 || row > kMaxRows)
                return bad("a row out of range");
            if (!ParseInt(NextField(rest), col) || col < 1 || col > kMaxCols)
                return bad("a column out of range");
            if (tag == "T") {
                if (!Unescape(rest, text)) return bad("a malformed text");
                // Goes through SetCellText, so an empty text makes an empty cell and a later
                // record for the same cell overwrites it.
                fresh.SetCellText(row, col, text);
            } else if (tag == "N") {
                double v = 0;
                if (!ParseDouble(rest, v)) return bad("a malformed number");
                fresh.SetCellNumber(row, col, v);
            } else {
                std::uint32_t colour = 0;
                if (!ParseInt(rest, colour, 16)) return bad("a malformed colour");
                fresh.SetCellColour(row, col, colour);
            }
        } else {
            return bad("an unknown record");
        }
    }
    if (!ended) return fail("The sheet file is incomplete: its end line is missing.");

    // Trims rows that records left empty, such as a T record with empty text; RebuildCounts then
    // sets the counts for this sheet.
    fresh.TrimTrailingRows();
    rows_ = std::move(fresh.rows_);
    headings_ = std::move(fresh.headings_);
    widths_ = std::move(fresh.widths_);
    columnColours_ = std::move(fresh.columnColours_);
    sortKey_ = 0;
    RebuildCounts();
    NotifyReset();
    return true;
}

bool CSheet::ReadFile(const std::string& path, std::string* error, EReadMode mode) {
    std::string bytes, why;
    // A read error is passed on as it stands, while a parse error gets the path appended in
    // parentheses.
    if (!ReadWholeFile(path, bytes, &why)) {
        if (error) *error = why;
        return false;
    }
    if (!Deserialize(bytes, &why, mode)) {
        if (error) *error = why + " (" + path + ")";
        return false;
    }
    return true;
}

bool CSheet::WriteFile(const std::string& path, std::string* error, int fileMode) const {
    // Writes the whole serialized sheet and returns what WriteFileAtomically returns.
    return WriteFileAtomically(path, Serialize(), error, fileMode);
}

// --- display state -------------------------------------------------------

void CSheet::SetGridLines(bool on) {
    // This setter and the two after it notify only when the value changes.
    if (gridLines_ == on) return;
    gridLines_ = on;
    NotifyFormat();
}

void CSheet::SetEditLocked(bool locked) {
    if (editLocked_ == locked) return;
    editLocked_ = locked;
    NotifyFormat();
}

void CSheet::SetSelectionDisplay(int mode) {
    if (selectionDisplay_ == mode) return;
    selectionDisplay_ = mode;
    NotifyFormat();
}

// With the headings selected, the font applies and the colour is skipped. With the whole sheet
// then selected, the colour 0 becomes the colour of the selected columns and clears own colours
// there; the repeated alignment changes nothing. The selection ends at cell 1,1.
void CSheet::FormatGrid(const std::string& fontName, int fontSize) {
    SetHeadingSelection(false, true, true);
    SetAlignment(2, false, 2, 0);
    SetSelectionFont(fontName, fontSize, 0);
    SelectRange(-1, -1, -1, -1);
    SetAlignment(2, false, 2, 0);
    SetSelectionFont(fontName, fontSize, 0);
    SelectRange(1, 1, 1, 1);
    SetDisplayOptionB(1);
    SetDisplayOptionA(1);
}

// Runs FormatGrid's font steps without its alignment and display options.
void CSheet::ApplyFont(const std::string& fontName, int fontSize) {
    SetHeadingSelection(false, true, true);
    SetSelectionFont(fontName, fontSize, 0);
    SelectRange(-1, -1, -1, -1);
    SetSelectionFont(fontName, fontSize, 0);
    SelectRange(1, 1, 1, 1);
}

void CSheet::ClearAll() {
    // Unlike ResetContent, this keeps headings, widths and column colours.
    rows_.clear();
    sortKey_ = 0;
    RebuildCounts();
    NotifyReset();
}

// --- observers -------------------------------------------------------------

void CSheet::AddObserver(CSheetObserver* o) {
    // Null and duplicate observers are ignored; the list holds the pointer as given.
    if (o && std::find(observers_.begin(), observers_.end(), o) == observers_.end())
        observers_.push_back(o);
}

void CSheet::RemoveObserver(CSheetObserver* o) {
    // Removes every entry equal to o; an unknown pointer changes nothing.
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

// Batches nest, and only the outermost EndBatch sends notices.
void CSheet::BeginBatch() { ++batchDepth_; }

void CSheet::EndBatch() {
    // An EndBatch without a matching BeginBatch is ignored, and inner ends only lower the depth.
    if (batchDepth_ == 0 || --batchDepth_ > 0) return;
    // Deferred changes to cells, rows, format or the reset collapse into one SheetReset, since
    // their ranges were not kept; a selection change is sent on its own after it.
    bool dirty = std::exchange(batchDirty_, false);
    bool selection = std::exchange(batchSelection_, false);
    // Observers may remove themselves while told; walk a copy.
    auto list = observers_;
    if (dirty)
        for (auto* o : list) o->SheetReset();
    if (selection)
        for (auto* o : list) o->SheetSelectionChanged();
}

void CSheet::NotifyCells(int top, int bottom) {
    // This notifier and those after it defer during a batch; each delivers to a copy of the list,
    // so an observer that removes itself does not disturb the loop.
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        return;
    }
    auto list = observers_;
    for (auto* o : list) o->SheetCellsChanged(top, bottom);
}

void CSheet::NotifyInserted(int at, int count) {
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        return;
    }
    auto list = observers_;
    for (auto* o : list) o->SheetRowsInserted(at, count);
}

void CSheet::NotifyRemoved(int at, int count) {
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        return;
    }
    auto list = observers_;
    for (auto* o : list) o->SheetRowsRemoved(at, count);
}

void CSheet::NotifyReset() {
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        return;
    }
    auto list = observers_;
    for (auto* o : list) o->SheetReset();
}

void CSheet::NotifySorted(int top, const std::vector<int>& from) {
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        return;
    }
    auto list = observers_;
    for (auto* o : list) o->SheetRowsSorted(top, from);
}

void CSheet::NotifyFormat() {
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        return;
    }
    auto list = observers_;
    for (auto* o : list) o->SheetFormatChanged();
}

void CSheet::NotifySelection() {
    if (batchDepth_ > 0) {
        // Sets its own flag, so after a batch observers get SheetSelectionChanged rather than a
        // reset.
        batchSelection_ = true;
        return;
    }
    auto list = observers_;
    for (auto* o : list) o->SheetSelectionChanged();
}

}  // namespace quillmere::sheet

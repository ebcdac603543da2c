// The sheet is the data store of every list, so these tests pin down the
// behaviour other parts lean on: sort order, row bookkeeping, the selection
// text of a column, and files that survive a round trip or are refused whole.

#include "sheet/sheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "support/layers.h"

namespace {

using Kind = CSheet::ECellKind;

// Cells in the tables below are written as: "" empty, "#<number>" a number,
// anything else a text.
void Put(CSheet& s, int row, int col, const std::string& cell) {
    // An empty table entry writes nothing, so the cell keeps what it had, which is Empty in a
    // fresh sheet.
    if (cell.empty()) return;
    // A leading '#' marks a number parsed from the bytes after it, so "#-1.5" stores the number
    // -1.5 while "-1.5" would store a text.
    if (cell[0] == '#')
        s.SetCellNumber(row, col, std::strtod(cell.c_str() + 1, nullptr));
    else
        s.SetCellText(row, col, cell);
}

// Reads rows 1..rows of one column through CellText, so numbers come back in their text form and
// empty cells as "", letting a test compare a whole column with one vector.
std::vector<std::string> Column(const CSheet& s, int col, int rows) {
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) out.push_back(s.CellText(r, col));
    return out;
}

std::filesystem::path MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sheet-test-XXXXXX").string();
    // mkdtemp rewrites the six X characters inside tmpl's own buffer and creates the folder; on
    // failure the EXPECT marks the test failed and an empty path is returned.
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

// --- sorting ---------------------------------------------------------------

struct SSortCase {
    const char* name;
    // Each inner vector holds the cells of columns 1, 2 and 3 of one row in Put's notation; a row
    // may list fewer than three.
    std::vector<std::vector<std::string>> rows;   // key columns 1..3 per row
    // Signed key columns handed straight to Sort: the number is the column, a minus sign sorts
    // that key descending and 0 means no key, as the cases below show.
    int key1, key2, key3;
    // The "r<n>" ids written into column 4 record where each input row ended up.
    std::vector<std::string> expectedIds;         // column 4 after the sort
};

class SheetSort : public ::testing::TestWithParam<SSortCase> {};

// Rows go in at 1..n with their id in column 4, and the whole sheet is sorted, so the id column
// travels with its row.
TEST_P(SheetSort, OrdersRowsByKeys) {
    const SSortCase& c = GetParam();
    CSheet s;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        for (std::size_t k = 0; k < c.rows[r].size(); ++k) Put(s, int(r) + 1, int(k) + 1, c.rows[r][k]);
        s.SetCellText(int(r) + 1, 4, "r" + std::to_string(r + 1));
    }
    // All four range bounds of -1 make the sort cover the whole sheet; only the keys come from the
    // case.
    s.Sort(-1, -1, -1, -1, c.key1, c.key2, c.key3);
    EXPECT_EQ(Column(s, 4, int(c.rows.size())), c.expectedIds);
}

// "A" (0x41) < "a" (0x61) < "b" < "\xe9" (above 127 sorts as unsigned).
const std::vector<std::vector<std::string>> kMixed = {
    {"b"}, {"#2"}, {""}, {"A"}, {"#-1.5"}, {"\xe9t\xe9"}, {"a"}, {"#10"}};

// Worked first case: the empty r3 comes first, then numbers by value (-1.5, 2, 10 as r5, r2, r8),
// then texts by unsigned byte (A, a, b, \xe9 as r4, r7, r1, r6). The stable cases show equal keys
// keep their input order in both directions, so descending is the exact reverse only when no keys
// tie. In ThreeKeys the "a" rows split by column 2 (w before x) and the x rows by column 3
// descending, giving r3, r1, r5, r2, then r4. Each case's name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, SheetSort,
    ::testing::Values(
        SSortCase{"AscendingEmptyThenNumbersThenTexts", kMixed, 1, 0, 0,
                  {"r3", "r5", "r2", "r8", "r4", "r7", "r1", "r6"}},
        SSortCase{"DescendingIsTheExactReverse", kMixed, -1, 0, 0,
                  {"r6", "r1", "r7", "r4", "r8", "r2", "r5", "r3"}},
        SSortCase{"NumbersByValueNotByText", {{"#10"}, {"#9"}, {"#-3"}, {"#0.5"}}, 1, 0, 0,
                  {"r3", "r4", "r2", "r1"}},
        SSortCase{"TextsByByteCodeNotByNumberValue", {{"10"}, {"9"}, {"-3"}}, 1, 0, 0,
                  {"r3", "r1", "r2"}},
        SSortCase{"NumericTextSortsAsText", {{"#5"}, {"5"}, {"#50"}}, -1, 0, 0,
                  {"r2", "r3", "r1"}},
        SSortCase{"StableAscending", {{"x"}, {"y"}, {"x"}, {""}, {"x"}, {""}}, 1, 0, 0,
                  {"r4", "r6", "r1", "r3", "r5", "r2"}},
        SSortCase{"StableDescending", {{"x"}, {"y"}, {"x"}, {""}, {"x"}, {""}}, -1, 0, 0,
                  {"r2", "r1", "r3", "r5", "r4", "r6"}},
        SSortCase{"TwoKeysSecondBreaksTies",
                  {{"b", "#1"}, {"a", "#1"}, {"b", "#3"}, {"a", "#2"}}, 1, -2, 0,
                  {"r4", "r2", "r3", "r1"}},
        SSortCase{"TwoKeysDescendingThenAscending",
                  {{"#1", "y"}, {"#2", "x"}, {"#1", "x"}, {"#2", ""}}, -1, 2, 0,
                  {"r4", "r2", "r3", "r1"}},
        SSortCase{"ThreeKeys",
                  {{"a", "x", "#3"}, {"a", "x", "#1"}, {"a", "w", "#9"}, {"b", "a", "#0"},
                   {"a", "x", "#2"}},
                  1, 2, -3, {"r3", "r1", "r5", "r2", "r4"}},
        SSortCase{"ZeroKeysAfterTheFirstAreIgnored", {{"b", "z"}, {"a", "y"}}, 1, 0, 0,
                  {"r2", "r1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sort(1, 2, 3, 3, 2) takes rows 1..3 and columns 2..3 with absolute column 2 as key, so column
// 3's tags follow their keys while columns 1 and 4 stay put.
TEST(SheetSortRange, OnlyColumnsInsideTheRangeMoveAndColoursGoWithTheirCells) {
    CSheet s;
    const char* keys[] = {"c", "a", "b"};
    for (int r = 1; r <= 3; ++r) {
        s.SetCellText(r, 1, "left" + std::to_string(r));
        s.SetCellText(r, 2, keys[r - 1]);
        s.SetCellText(r, 3, std::string("tag-") + keys[r - 1]);
        s.SetCellText(r, 4, "right" + std::to_string(r));
    }
    // The red mark sits on "c" in row 1; after the sort "c" is in row 3, so the colour must be
    // found there and (1,2) must fall back to kBlack.
    s.SetCellColour(1, 2, CSheet::Rgb(255, 0, 0));
    s.Sort(1, 2, 3, 3, 2);
    EXPECT_EQ(Column(s, 2, 3), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Column(s, 3, 3), (std::vector<std::string>{"tag-a", "tag-b", "tag-c"}));
    EXPECT_EQ(Column(s, 1, 3), (std::vector<std::string>{"left1", "left2", "left3"}));
    EXPECT_EQ(Column(s, 4, 3), (std::vector<std::string>{"right1", "right2", "right3"}));
    EXPECT_EQ(s.CellColour(3, 2), CSheet::Rgb(255, 0, 0));
    EXPECT_EQ(s.CellColour(1, 2), CSheet::kBlack);
}

TEST(SheetSortRange, RowsOutsideTheRangeStayAndEmptyRowsInsideComeFirst) {
    CSheet s;
    const char* words[] = {"keep-top", "d", "", "b", "keep-bottom"};
    for (int r = 1; r <= 5; ++r) Put(s, r, 1, words[r - 1]);
    // Rows 2..4 only; the empty row 3 rises to the top of that block.
    s.Sort(2, 1, 4, 1, 1);
    // Only rows 2..4 reorder: "d", "", "b" become "", "b", "d"; rows 1 and 5 stay, so the last
    // used row is still 5.
    EXPECT_EQ(Column(s, 1, 5), (std::vector<std::string>{"keep-top", "", "b", "d", "keep-bottom"}));
    EXPECT_EQ(s.LastUsedRow(), 5);
}

TEST(SheetSortRange, SortingTwentyThousandRowsKeepsEveryRow) {
    CSheet s;
    const int n = 20000;
    for (int r = 1; r <= n; ++r) {
        // Because 7919 shares no factor with 20000, (r * 7919) % n takes every value 0..19999
        // exactly once, so the keys are distinct and start out unordered.
        s.SetCellText(r, 1, "subject " + std::to_string((r * 7919) % n));
        // Column 2 holds 1..n and lies inside the sorted columns, so each number must travel with
        // its key.
        s.SetCellNumber(r, 2, r);
    }
    s.Sort(1, 1, n, CSheet::kMaxCols, 1);
    double sum = 0;
    for (int r = 1; r <= n; ++r) {
        sum += s.CellNumber(r, 2);
        if (r > 1) {
            // std::string comparison orders bytes as unsigned char, matching the text order the
            // kMixed cases expect.
            ASSERT_LE(s.CellText(r - 1, 1), s.CellText(r, 1));
        }
    }
    // The sum 1 + ... + 20000 = 200010000 is exact in a double; losing or duplicating a single row
    // changes it.
    EXPECT_EQ(sum, double(n) * (n + 1) / 2);
    EXPECT_EQ(s.LastUsedRow(), n);
}

// --- cells ---------------------------------------------------------------------

// The sort a view shows: the first key of the last sort of the whole list,
// until the rows are refilled, cleared or read anew.
TEST(SheetSortRange, TheLastSortOfTheWholeListIsKept) {
    // Each case runs one action on a fresh three-row sheet and names the SortKey expected
    // afterwards.
    struct SCase {
        const char* name;
        void (*act)(CSheet&);
        int key;
    };
    // Sort(1, -1, 3, -1, -2, 1) covers all three used rows, so its first key -2 is kept; with key1
    // 0 the kept key is the second, 3; sorting only rows 2..3 leaves 0; clearing one cell keeps 1,
    // while clearing everything, ForgetSort and ClearAll drop it; assignment carries the source's
    // -1 across.
    const SCase cases[] = {
        {"never sorted", [](CSheet&) {}, 0},
        {"descending by 2", [](CSheet& s) { s.Sort(1, -1, 3, -1, -2, 1); }, -2},
        {"by the second key alone", [](CSheet& s) { s.Sort(1, 1, 3, CSheet::kMaxCols, 0, 3); }, 3},
        {"a part of the list", [](CSheet& s) { s.Sort(2, 1, 3, CSheet::kMaxCols, 1); }, 0},
        {"cleared to empty", [](CSheet& s) { s.Sort(1, 1, 3, CSheet::kMaxCols, 1); s.ClearRange(-1, -1, -1, -1); }, 0},
        {"a cell cleared", [](CSheet& s) { s.Sort(1, 1, 3, CSheet::kMaxCols, 1); s.ClearRange(1, 1, 1, 1); }, 1},
        {"forgotten", [](CSheet& s) { s.Sort(1, 1, 3, CSheet::kMaxCols, 1); s.ForgetSort(); }, 0},
        {"all cleared", [](CSheet& s) { s.Sort(1, 1, 3, CSheet::kMaxCols, 1); s.ClearAll(); }, 0},
        {"copied", [](CSheet& s) { CSheet o; o.SetCellText(1, 1, "x"); o.SetCellText(2, 1, "a"); o.Sort(1, 1, 2, CSheet::kMaxCols, -1); s = o; }, -1},
    };
    for (const SCase& c : cases) {
        // SCOPED_TRACE tags every failure in this iteration with the case name.
        SCOPED_TRACE(c.name);
        CSheet s;
        for (int r = 1; r <= 3; ++r) {
            // Column 1 holds c, b, a ('d' - r), column 2 "1".."3" and column 3 b, c, d ('a' + r),
            // so every key column has distinct values.
            s.SetCellText(r, 1, std::string(1, static_cast<char>('d' - r)));
            s.SetCellText(r, 2, std::to_string(r));
            s.SetCellText(r, 3, std::string(1, static_cast<char>('a' + r)));
        }
        c.act(s);
        EXPECT_EQ(s.SortKey(), c.key);
    }
}

// Expects the shortest text that reads back to the same double: 0.1 prints as "0.1", not its
// longer binary expansion, while 1/3 needs sixteen digits.
TEST(SheetCells, NumberTextIsTheShortestExactForm) {
    struct {
        double value;
        const char* text;
    } cases[] = {{6.321, "6.321"}, {1000, "1000"}, {0.5, "0.5"},     {0.1, "0.1"},
                 {-2, "-2"},       {1e-300, "1e-300"}, {1.0 / 3, "0.3333333333333333"},
                 {123456789012.0, "123456789012"}};
    CSheet s;
    for (const auto& c : cases) {
        s.SetCellNumber(1, 1, c.value);
        EXPECT_EQ(s.CellText(1, 1), c.text) << c.value;
        // strtod of the text must return the identical double, so the form is both short and
        // lossless.
        EXPECT_EQ(std::strtod(s.CellText(1, 1).c_str(), nullptr), c.value);
    }
}

TEST(SheetCells, KindsNumbersAndOutOfRangeAddresses) {
    CSheet s;
    s.SetCellText(2, 3, "12");
    s.SetCellNumber(2, 4, 12.5);
    EXPECT_EQ(s.CellKind(2, 3), Kind::Text);
    EXPECT_EQ(s.CellNumber(2, 3), 0.0);   // a text cell has no number
    EXPECT_EQ(s.CellNumber(2, 4), 12.5);
    EXPECT_EQ(s.CellKind(1, 1), Kind::Empty);
    // Cell returns nullptr for an address never written.
    EXPECT_EQ(s.Cell(9, 9), nullptr);
    // Writes outside the sheet are ignored rather than growing it.
    s.SetCellText(0, 1, "x");
    // kMaxCols + 1 and kMaxRows + 1 are one past the valid 1-based ranges, just as row 0 is below
    // them.
    s.SetCellText(1, CSheet::kMaxCols + 1, "x");
    s.SetCellText(CSheet::kMaxRows + 1, 1, "x");
    // Only the writes at (2,3) and (2,4) count, so the extent stays at row 2, column 4.
    EXPECT_EQ(s.LastUsedRow(), 2);
    EXPECT_EQ(s.LastUsedCol(), 4);
    // Text is bytes: NUL and bytes above 127 survive.
    std::string bytes("a\0b\xff\xc3\xa9", 6);
    s.SetCellText(1, 1, bytes);
    // The string was built with an explicit length of 6, so its embedded NUL is part of the value
    // rather than ending it.
    EXPECT_EQ(s.CellText(1, 1), bytes);
}

TEST(SheetCells, HeadingsWidthsAndHeadingLookup) {
    CSheet s;
    s.SetColumnHeading(2, "Status");
    s.SetColumnHeading(5, "nROW");
    s.SetColumnWidth(2, 900);
    // Headings are matched by exact bytes; a heading found nowhere gives 0, which is no valid
    // column.
    EXPECT_EQ(s.ColumnOfHeading("Status"), 2);
    EXPECT_EQ(s.ColumnOfHeading("status"), 0);   // exact, case-sensitive
    EXPECT_EQ(s.ColumnOfHeading("nROW"), 5);
    EXPECT_EQ(s.ColumnWidth(2), 900);
    // A column whose width was never set reports 0.
    EXPECT_EQ(s.ColumnWidth(3), 0);
    EXPECT_EQ(s.LastUsedCol(), 0);   // headings are not data
}

// --- rows and extent ---------------------------------------------------------

CSheet Numbered(int n) {
    CSheet s;
    // Column 1 holds "w1".."wn", so every row holds data and LastUsedRow equals n.
    for (int r = 1; r <= n; ++r) s.SetCellText(r, 1, "w" + std::to_string(r));
    return s;
}

TEST(SheetRows, DeleteMovesRowsUpAndInsertMovesThemDown) {
    CSheet s = Numbered(5);
    // DeleteRows takes a first and last row: (2, 3) removes w2 and w3.
    s.DeleteRows(2, 3);
    EXPECT_EQ(Column(s, 1, 3), (std::vector<std::string>{"w1", "w4", "w5"}));
    EXPECT_EQ(s.LastUsedRow(), 3);
    // InsertRows takes a position and a count: (2, 2) opens two empty rows before w4.
    s.InsertRows(2, 2);
    EXPECT_EQ(Column(s, 1, 5), (std::vector<std::string>{"w1", "", "", "w4", "w5"}));
    EXPECT_EQ(s.LastUsedRow(), 5);
    // After this the six rows are "", w1, "", "", w4, w5.
    s.InsertRows(1, 1);
    EXPECT_EQ(s.CellText(2, 1), "w1");
    // Deleting past the end takes only what is there; the empty rows 3 and 4
    // left at the end no longer count.
    s.DeleteRows(5, 100);
    // DeleteRows(5, 100) removed w4 and w5 at rows 5..6, leaving the empty rows 3 and 4 last.
    EXPECT_EQ(s.LastUsedRow(), 2);
    EXPECT_EQ(s.CellText(2, 1), "w1");
    s.DeleteRows(1, 4);
    EXPECT_EQ(s.LastUsedRow(), 0);
}

TEST(SheetRows, DeletingTheLastRowsLeavesNoTrailingEmptyRows) {
    CSheet s = Numbered(6);
    // Writing "" empties rows 4 and 5, but w6 below them still holds the extent at 6.
    s.SetCellText(5, 1, "");
    s.SetCellText(4, 1, "");
    EXPECT_EQ(s.LastUsedRow(), 6);   // holes above data do not shrink it
    s.DeleteRows(6, 6);
    EXPECT_EQ(s.LastUsedRow(), 3);   // the empty rows 4 and 5 are now at the end
}

TEST(SheetRows, LastUsedRowAndColumnFollowClearing) {
    CSheet s = Numbered(4);
    s.SetCellText(2, 7, "far");
    EXPECT_EQ(s.LastUsedCol(), 7);
    s.ClearRange(-1, 7, -1, 7, 1);   // whole column 7
    EXPECT_EQ(s.LastUsedCol(), 1);
    EXPECT_EQ(s.CellText(2, 1), "w2");   // other columns untouched

    // ClearRange takes top, left, bottom, right: this clears rows 3..4 of column 1, leaving w1 and
    // w2.
    s.ClearRange(3, 1, 4, 1, 3);
    EXPECT_EQ(s.LastUsedRow(), 2);
    s.SetCellText(2, 1, "");
    // Once row 2 is emptied, row 1 is the last one holding data.
    EXPECT_EQ(s.LastUsedRow(), 1);

    // A colour alone is not data.
    s.SetCellColour(10, 1, CSheet::Rgb(0, 0, 255));
    EXPECT_EQ(s.LastUsedRow(), 1);
    // ... and the colour waits for the text written later.
    s.SetCellText(10, 1, "late");
    EXPECT_EQ(s.LastUsedRow(), 10);
    EXPECT_EQ(s.CellColour(10, 1), CSheet::Rgb(0, 0, 255));

    // All four bounds at -1 clear every cell of the sheet.
    s.ClearRange(-1, -1, -1, -1, 3);
    EXPECT_EQ(s.LastUsedRow(), 0);
    EXPECT_EQ(s.LastUsedCol(), 0);
    EXPECT_EQ(s.CellColour(10, 1), CSheet::kBlack);   // a cleared cell keeps no colour
}

TEST(SheetRows, ClearAllKeepsHeadingsAndWidths) {
    CSheet s = Numbered(3);
    s.SetColumnHeading(1, "PATTERN/KEYWORD");
    s.SetColumnWidth(1, 3000);
    // ClearAll removes the cells but leaves column headings and widths in place.
    s.ClearAll();
    EXPECT_EQ(s.LastUsedRow(), 0);
    EXPECT_EQ(s.ColumnHeading(1), "PATTERN/KEYWORD");
    EXPECT_EQ(s.ColumnWidth(1), 3000);
}

// --- selection ---------------------------------------------------------------

TEST(SheetSelection, WholeColumnGivesItsUsedRowsOneALine) {
    // The last used row is 5 because of column 2, so column 1 yields five lines joined by "\n":
    // alpha, "", 2.5, d\xe9j\xe0 and an empty fifth row, which leaves a trailing "\n"; the number
    // shows in its text form.
    CSheet s;
    Put(s, 1, 1, "alpha");
    Put(s, 3, 1, "#2.5");
    Put(s, 4, 1, "d\xe9j\xe0");
    Put(s, 5, 2, "other column sets the last row");
    s.SelectRange(-1, 1, -1, 1);
    EXPECT_EQ(s.SelectionText(), "alpha\n\n2.5\nd\xe9j\xe0\n");
    s.SelectRange(-1, 2, -1, 2);
    // Rows 1..4 of column 2 are empty, giving four "\n" before the only text, and no newline
    // follows the last row.
    EXPECT_EQ(s.SelectionText(), "\n\n\n\nother column sets the last row");

    CSheet empty;
    empty.SelectRange(-1, 1, -1, 1);
    // An empty sheet has no used rows, so a whole-column selection gives "".
    EXPECT_EQ(empty.SelectionText(), "");
}

TEST(SheetSelection, SelectionTextOfAColumnReadsBackRowForRow) {
    CSheet s;
    const char* words[] = {"the", "", "", "and", "x y"};
    for (int r = 1; r <= 5; ++r) Put(s, r, 1, words[r - 1]);
    s.SelectRange(-1, 1, -1, 1);
    CSheet back;
    // The selection text has no magic word, so Deserialize reads it as plain text, one line per
    // row; row 5 holds data, so no row is dropped as a trailing empty line.
    ASSERT_TRUE(back.Deserialize(s.SelectionText()));
    EXPECT_EQ(back.LastUsedRow(), 5);
    EXPECT_EQ(Column(back, 1, 5), Column(s, 1, 5));
}

TEST(SheetSelection, RangesAndWholeRows) {
    CSheet s;
    Put(s, 1, 1, "a");
    Put(s, 1, 2, "b");
    Put(s, 2, 1, "c");
    Put(s, 2, 3, "#4");
    s.SelectRange(1, 1, 2, 2);
    // Cells in a row are joined by "\t" and rows by "\n": (1,1)-(2,2) gives "a\tb" and "c\t", the
    // latter ending with the empty (2,2).
    EXPECT_EQ(s.SelectionText(), "a\tb\nc\t");
    // Left and right of -1 select the whole of row 2; SelLastCol then reports kWholeRows and the
    // text runs to the last used column, 3, giving c, an empty cell and 4.
    s.SelectRange(2, -1, 2, -1);
    EXPECT_EQ(s.SelLastCol(), CSheet::kWholeRows);
    EXPECT_EQ(s.SelTopRow(), 2);
    EXPECT_EQ(s.SelectionText(), "c\t\t4");
    s.SelectRange(3, 1, 2, 1);   // bottom above top: nothing selected
    EXPECT_EQ(s.SelectionText(), "");
}

// --- colours and formatting ------------------------------------------------------

TEST(SheetColours, ColumnColourAppliesToCellsWithoutTheirOwn) {
    CSheet s;
    const auto red = CSheet::Rgb(255, 125, 129), blue = CSheet::Rgb(0, 0, 255);
    s.SetCellText(1, 1, "SPAM");
    s.SetCellColour(1, 1, blue);
    s.SelectRange(-1, 1, -1, 1);
    // SetSelectionFont on a whole-column selection gives column 1 a format colour.
    s.SetSelectionFont("Arial", 8, red);
    EXPECT_EQ(s.CellColour(1, 1), red);    // the column format overrides the cell's
    EXPECT_EQ(s.CellColour(50, 1), red);   // rows written later show it too
    EXPECT_EQ(s.CellColour(1, 2), CSheet::kBlack);

    // A single cell selected afterwards gets its own colour, which wins over the column's at
    // (2,1), while (3,1) keeps the column's red.
    s.SelectRange(2, 1, 2, 1);
    s.SetSelectionFont("Arial", 8, blue);
    EXPECT_EQ(s.CellColour(2, 1), blue);
    EXPECT_EQ(s.CellColour(3, 1), red);
}

TEST(SheetColours, FormatGridResetsColoursAndEndsOnTheFirstCell) {
    CSheet s;
    s.SetCellText(3, 2, "Keep");
    s.SetCellColour(3, 2, CSheet::Rgb(0, 0, 255));
    s.SelectRange(-1, 4, -1, 4);
    s.SetSelectionFont("Arial", 8, CSheet::Rgb(1, 2, 3));
    // The selection is moved off (1,1) first, so the later checks show FormatGrid itself returns
    // it to the first cell.
    s.SelectRange(5, 5, 6, 6);
    s.FormatGrid("Courier", 10);
    // Both the cell's own blue and column 4's format colour are expected back at kBlack, while the
    // text stays.
    EXPECT_EQ(s.CellColour(3, 2), CSheet::kBlack);
    EXPECT_EQ(s.CellColour(9, 4), CSheet::kBlack);
    EXPECT_EQ(s.FontName(), "Courier");
    EXPECT_EQ(s.FontSize(), 10);
    EXPECT_EQ(s.SelTopRow(), 1);
    EXPECT_EQ(s.SelLeftCol(), 1);
    EXPECT_EQ(s.SelBottomRow(), 1);
    EXPECT_EQ(s.SelLastCol(), 1);
    EXPECT_EQ(s.HorizontalAlignment(), 2);
    EXPECT_EQ(s.CellText(3, 2), "Keep");
}

TEST(SheetColours, HeadingSelectionFontLeavesCellColoursAlone) {
    CSheet s;
    s.SetCellText(1, 1, "x");
    s.SetCellColour(1, 1, CSheet::Rgb(0, 0, 255));
    s.SelectRange(1, 1, 1, 1);
    // With these heading flags set, SetSelectionFont is expected to change the font name but leave
    // the blue of the selected cell (1,1).
    s.SetHeadingSelection(false, true, true);
    s.SetSelectionFont("Times", 12, 0);
    EXPECT_EQ(s.CellColour(1, 1), CSheet::Rgb(0, 0, 255));
    EXPECT_EQ(s.FontName(), "Times");
}

// --- files -------------------------------------------------------------------

CSheet RichSheet() {
    // Builds content that stresses the file format: texts with tab, CR and LF, backslash sequences
    // that look like escapes, bytes above 127, a NUL (explicit length 10), blanks at both ends and
    // a text reading like the END record; numbers at the extremes of double, -0.0 and infinity; a
    // colour on an empty cell; and a cell in column 256.
    CSheet s;
    s.SetColumnHeading(1, "PATTERN/KEYWORD");
    s.SetColumnHeading(3, "odd \\ heading\twith tab");
    s.SetColumnWidth(1, 4500);
    // Column 256 is the highest column the damaged-file cases below accept, since 257 is refused.
    s.SetColumnWidth(256, 1);
    s.SelectRange(-1, 2, -1, 2);
    s.SetSelectionFont("Arial", 8, CSheet::Rgb(255, 125, 129));
    s.SetCellText(1, 1, "tab\there");
    s.SetCellText(2, 1, "crlf\r\nlf\ncr\r");
    s.SetCellText(3, 1, "back\\slash \\n not a newline \\x41");
    s.SetCellText(4, 1, "bytes \xe9\xff\x80 and utf-8 \xc3\xa9");
    s.SetCellText(5, 1, std::string("nul\0byte\x7f\x01", 10));
    s.SetCellText(6, 1, " leading and trailing blanks ");
    s.SetCellText(7, 1, "END 0");
    s.SetCellNumber(1, 2, 0.1);
    s.SetCellNumber(2, 2, 1e-300);
    s.SetCellNumber(3, 2, 1.0 / 3);
    s.SetCellNumber(4, 2, -0.0);
    s.SetCellNumber(5, 2, 1.7976931348623157e308);
    s.SetCellNumber(6, 2, 4.9406564584124654e-324);
    s.SetCellNumber(7, 2, INFINITY);
    s.SetCellColour(2, 1, CSheet::Rgb(0, 0, 255));
    // This colour on a cell without data must survive the round trip although it does not count
    // toward the extent.
    s.SetCellColour(9, 5, CSheet::Rgb(1, 2, 3));   // colour of an empty cell
    s.SetCellText(12, 256, "far corner");
    return s;
}

void ExpectSameContent(const CSheet& a, const CSheet& b) {
    // The extents are ASSERTed first because the loop below relies on a's LastUsedRow; an ASSERT
    // failure returns only from this helper.
    ASSERT_EQ(a.LastUsedRow(), b.LastUsedRow());
    ASSERT_EQ(a.LastUsedCol(), b.LastUsedCol());
    for (int c = 1; c <= CSheet::kMaxCols; ++c) {
        EXPECT_EQ(a.ColumnHeading(c), b.ColumnHeading(c)) << c;
        EXPECT_EQ(a.ColumnWidth(c), b.ColumnWidth(c)) << c;
    }
    // Scanning two rows past the last used row catches stray cells a reader might add; every
    // column up to kMaxCols is checked.
    for (int r = 1; r <= a.LastUsedRow() + 2; ++r) {
        for (int c = 1; c <= CSheet::kMaxCols; ++c) {
            EXPECT_EQ(a.CellKind(r, c), b.CellKind(r, c)) << r << "," << c;
            EXPECT_EQ(a.CellText(r, c), b.CellText(r, c)) << r << "," << c;
            EXPECT_EQ(a.CellColour(r, c), b.CellColour(r, c)) << r << "," << c;
            double x = a.CellNumber(r, c), y = b.CellNumber(r, c);
            EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << r << "," << c;   // -0.0 too
        }
    }
}

TEST(SheetFile, RoundTripKeepsEveryByteNumberColourHeadingAndWidth) {
    auto dir = MakeTempDir();
    std::string path = (dir / "Quillmere_KeyWord.vts").string();
    CSheet original = RichSheet();
    std::string error;
    ASSERT_TRUE(original.WriteFile(path, &error)) << error;

    CSheet back;
    // A cell at (40,40) pre-loaded into the target must vanish, because reading replaces the whole
    // sheet; otherwise the extent check would see row 40.
    back.SetCellText(40, 40, "replaced by the file");
    ASSERT_TRUE(back.ReadFile(path, &error)) << error;
    ExpectSameContent(original, back);
    // Equal Serialize output shows the read-back sheet writes the very same bytes again.
    EXPECT_EQ(back.Serialize(), original.Serialize());
    // remove_all runs only when the ASSERTs above pass, so a failure leaves the folder behind.
    std::filesystem::remove_all(dir);
}

TEST(SheetFile, NanSurvivesAsNan) {
    CSheet s;
    s.SetCellNumber(1, 1, std::nan(""));
    CSheet back;
    ASSERT_TRUE(back.Deserialize(s.Serialize()));
    // NaN never compares equal to itself, so isnan is checked instead of comparing values.
    EXPECT_TRUE(std::isnan(back.CellNumber(1, 1)));
}

TEST(SheetFile, EveryTruncationIsRefusedAndLeavesTheSheetAlone) {
    const std::string bytes = RichSheet().Serialize();
    CSheet target;
    target.SetCellText(1, 1, "unchanged");
    target.SetColumnHeading(1, "mine");
    // The target's serialized form before the loop is the yardstick every refused read must leave
    // intact.
    const std::string before = target.Serialize();
    // Cutting inside the magic word leaves a plain text line, which is a
    // legitimate file; start past it.
    for (std::size_t n = std::strlen("QUILLMERE-SHEET"); n < bytes.size(); ++n) {
        std::string error;
        ASSERT_FALSE(target.Deserialize(bytes.substr(0, n), &error)) << "cut at " << n;
        // Each refusal must also give a reason in error.
        ASSERT_FALSE(error.empty());
    }
    EXPECT_EQ(target.Serialize(), before);
}

TEST(SheetFile, DamagedFilesAreRefusedWithAReason) {
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"newer version", "QUILLMERE-SHEET 2\nEND 0\n"},
        {"no version", "QUILLMERE-SHEET\nEND 0\n"},
        {"unknown record", "QUILLMERE-SHEET 1\nZ 1 1 x\nEND 1\n"},
        {"row zero", "QUILLMERE-SHEET 1\nT 0 1 x\nEND 1\n"},
        {"column past the sheet", "QUILLMERE-SHEET 1\nT 1 257 x\nEND 1\n"},
        {"row past the limit", "QUILLMERE-SHEET 1\nT 99999999999 1 x\nEND 1\n"},
        {"bad escape", "QUILLMERE-SHEET 1\nT 1 1 a\\qb\nEND 1\n"},
        {"escape cut short", "QUILLMERE-SHEET 1\nT 1 1 a\\x4\nEND 1\n"},
        {"bad number", "QUILLMERE-SHEET 1\nN 1 1 1.2.3\nEND 1\n"},
        {"locale comma", "QUILLMERE-SHEET 1\nN 1 1 1,5\nEND 1\n"},
        {"bad colour", "QUILLMERE-SHEET 1\nC 1 1 blue\nEND 1\n"},
        {"negative width", "QUILLMERE-SHEET 1\nW 1 -5\nEND 1\n"},
        {"count too low", "QUILLMERE-SHEET 1\nT 1 1 x\nT 2 1 y\nEND 1\n"},
        {"count too high", "QUILLMERE-SHEET 1\nT 1 1 x\nEND 2\n"},
        {"text after end", "QUILLMERE-SHEET 1\nT 1 1 x\nEND 1\nT 2 1 y\n"},
        {"no end", "QUILLMERE-SHEET 1\nT 1 1 x\n"},
    };
    // The cases show the format: a "QUILLMERE-SHEET 1" header, one record per line such as T for
    // text and N for number with row and column, and a final END whose number must equal the count
    // of records before it; anything else, or anything after END, is refused.
    for (const auto& c : cases) {
        CSheet s;
        s.SetCellText(1, 1, "before");
        std::string error;
        EXPECT_FALSE(s.Deserialize(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // Each case starts from "before" at (1,1) and must end with that cell and an extent of row
        // 1, so a refused file changes nothing.
        EXPECT_EQ(s.CellText(1, 1), "before") << c.name;
        EXPECT_EQ(s.LastUsedRow(), 1) << c.name;
    }
}

TEST(SheetFile, CrLfLinesAreAcceptedInOurOwnFormat) {
    CSheet s;
    // Lines may end in CRLF; the CR before each LF is not part of the value, while the escape \r
    // inside the text yields a real CR byte.
    ASSERT_TRUE(s.Deserialize("QUILLMERE-SHEET 1\r\nT 1 1 a\\rb\r\nN 2 1 7\r\nEND 2\r\n"));
    EXPECT_EQ(s.CellText(1, 1), "a\rb");
    EXPECT_EQ(s.CellNumber(2, 1), 7.0);
}

TEST(SheetFile, PlainTextIsOneLinePerRowInColumnOne) {
    struct {
        std::string bytes;
        std::vector<std::string> rows;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\n\nthree", {"one", "", "three"}},
        {"a\tb\\c \xe9\n", {"a\tb\\c \xe9"}},
        {"12\n0.5\n", {"12", "0.5"}},
        {"\n\nlast", {"", "", "last"}},
        {"trailing\n\n\n", {"trailing"}},
    };
    // Without the magic word the bytes are plain text: each line becomes a Text cell in column 1,
    // CRLF endings and trailing empty lines are dropped, leading and inner empty lines stay as
    // empty rows, and tabs, backslashes and digits are taken literally, so "12" stays a text.
    for (const auto& c : cases) {
        CSheet s;
        s.SetColumnHeading(1, "PATTERN/KEYWORD");
        // The old content at (30,3) must go, while column 1's heading survives the read.
        s.SetCellText(30, 3, "old content goes");
        ASSERT_TRUE(s.Deserialize(c.bytes));
        EXPECT_EQ(s.LastUsedRow(), int(c.rows.size())) << c.bytes;
        EXPECT_EQ(Column(s, 1, int(c.rows.size())), c.rows) << c.bytes;
        // An empty input leaves no used column at all.
        EXPECT_EQ(s.LastUsedCol(), c.rows.empty() ? 0 : 1);
        for (int r = 1; r <= int(c.rows.size()); ++r)
            if (!c.rows[r - 1].empty()) {
                EXPECT_EQ(s.CellKind(r, 1), Kind::Text);
            }
        EXPECT_EQ(s.ColumnHeading(1), "PATTERN/KEYWORD");
    }
}

TEST(SheetFile, AWorkingFileMustBeAWholeSheetFile) {
    // Every cut of a sheet file, even one inside the magic word, and a
    // damaged first byte are refused when only a sheet file will do; the
    // same bytes still read as plain text for a file the user opens.
    const std::string bytes = RichSheet().Serialize();
    std::string damaged = bytes;
    damaged[0] = 'X';
    // The cases cover empty input, partial magic words, a first byte changed to 'X', plain text
    // and every seventh prefix of a real sheet file.
    std::vector<std::string> cases{"", "Q", "QUILLMERE-SHEE", damaged, "plain text\n"};
    for (std::size_t n = 1; n < bytes.size(); n += 7) cases.push_back(bytes.substr(0, n));
    for (const auto& c : cases) {
        CSheet s;
        s.SetCellText(1, 1, "before");
        std::string error;
        // SheetOnly refuses anything that is not a complete sheet file, including bytes the
        // default mode takes as plain text.
        EXPECT_FALSE(s.Deserialize(c, &error, CSheet::EReadMode::SheetOnly)) << c.substr(0, 20);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(s.CellText(1, 1), "before");
    }
    CSheet s;
    // The default mode accepts the damaged bytes, reading them as plain text.
    EXPECT_TRUE(s.Deserialize(damaged));
    EXPECT_TRUE(s.Deserialize(bytes, nullptr, CSheet::EReadMode::SheetOnly));
    // The full file read in SheetOnly mode must equal a freshly built RichSheet.
    ExpectSameContent(RichSheet(), s);
}

TEST(SheetFile, WriteFileSetsTheModeAskedForElseKeepsTheOldOne) {
    auto dir = MakeTempDir();
    const std::string path = (dir / "mode.vts").string();
    // modeOf reads the file's current permission bits on each call.
    auto modeOf = [&] { return std::filesystem::status(path).permissions(); };
    using P = std::filesystem::perms;
    CSheet s;
    s.SetCellText(1, 1, "x");
    ASSERT_TRUE(s.WriteFile(path));
    // The mode is set by hand after the first write, so the next check does not depend on the
    // process umask.
    std::filesystem::permissions(path, P::owner_read | P::owner_write | P::group_read | P::others_read);
    ASSERT_TRUE(s.WriteFile(path));   // kept
    EXPECT_EQ(modeOf(), P::owner_read | P::owner_write | P::group_read | P::others_read);
    // The third argument is a mode: octal 0600 leaves only owner read and write.
    ASSERT_TRUE(s.WriteFile(path, nullptr, 0600));   // tightened
    EXPECT_EQ(modeOf(), P::owner_read | P::owner_write);
    std::filesystem::remove_all(dir);
}

TEST(SheetFile, ReadingAMissingFileOrWritingIntoAMissingFolderFails) {
    auto dir = MakeTempDir();
    CSheet s;
    s.SetCellText(1, 1, "stay");
    std::string error;
    EXPECT_FALSE(s.ReadFile((dir / "absent.vts").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.CellText(1, 1), "stay");
    error.clear();
    // The parent folder does not exist, so the write must fail with a reason.
    EXPECT_FALSE(s.WriteFile((dir / "no-such-folder" / "x.vts").string(), &error));
    EXPECT_FALSE(error.empty());

    // A refused file on disk leaves an earlier good one readable.
    std::string good = (dir / "good.vts").string();
    ASSERT_TRUE(s.WriteFile(good));
    // A sheet file without its END line, written through a temporary ofstream that flushes and
    // closes at the end of the statement.
    std::ofstream(dir / "bad.vts") << "QUILLMERE-SHEET 1\nT 1 1 x\n";
    CSheet t;
    EXPECT_FALSE(t.ReadFile((dir / "bad.vts").string(), &error));
    // The error must name the refused file.
    EXPECT_NE(error.find("bad.vts"), std::string::npos);
    // A failed read leaves t usable, and the good file written before still reads.
    EXPECT_TRUE(t.ReadFile(good));
    EXPECT_EQ(t.CellText(1, 1), "stay");
    std::filesystem::remove_all(dir);
}

// --- observers -------------------------------------------------------------

class CRecordingObserver : public CSheetObserver {
public:
    // Each callback appends one readable string, so a whole run compares against a single vector.
    std::vector<std::string> events;
    void SheetCellsChanged(int top, int bottom) override {
        events.push_back("cells " + std::to_string(top) + "-" + std::to_string(bottom));
    }
    void SheetRowsInserted(int at, int count) override {
        events.push_back("insert " + std::to_string(at) + "+" + std::to_string(count));
    }
    void SheetRowsRemoved(int at, int count) override {
        events.push_back("remove " + std::to_string(at) + "+" + std::to_string(count));
    }
    void SheetReset() override { events.push_back("reset"); }
    void SheetFormatChanged() override { events.push_back("format"); }
    void SheetSelectionChanged() override { events.push_back("selection"); }
};

TEST(SheetObservers, ChangesAreReportedRowByRowAndBatchesCollapse) {
    CSheet s = Numbered(5);
    CRecordingObserver o;
    s.AddObserver(&o);
    s.SetCellText(6, 2, "new");
    s.InsertRows(2, 3);
    s.InsertRows(100, 1);            // below the data: nothing visible moves
    s.DeleteRows(7, 200);            // only rows 7..9 existed
    s.ClearRange(1, 1, 2, 1, 3);
    s.SelectRange(1, 1, 1, 1);
    s.SetColumnHeading(1, "H");
    s.Sort(-1, -1, -1, -1, 1);
    // The write at (6,2) reports one row; InsertRows(2, 3) pushes that row down to 9; inserting at
    // row 100 below the data sends nothing; DeleteRows(7, 200) reports only the three rows 7..9
    // that existed; the clear reports rows 1..2; a heading counts as format; and a whole-sheet
    // sort reports a reset rather than per-row changes.
    EXPECT_EQ(o.events, (std::vector<std::string>{"cells 6-6", "insert 2+3", "remove 7+3",
                                                  "cells 1-2", "selection", "format", "reset"}));

    o.events.clear();
    s.BeginBatch();
    s.BeginBatch();
    for (int r = 1; r <= 100; ++r) s.SetCellText(r, 1, "x");
    s.SelectRange(2, 2, 2, 2);
    s.EndBatch();
    // Closing the inner batch sends nothing, since batches nest and only the outermost EndBatch
    // delivers.
    EXPECT_TRUE(o.events.empty());
    s.EndBatch();
    // The hundred cell writes collapse into one reset, followed by the selection change held back
    // during the batch.
    EXPECT_EQ(o.events, (std::vector<std::string>{"reset", "selection"}));

    s.RemoveObserver(&o);
    o.events.clear();
    s.SetCellText(1, 1, "unseen");
    // After RemoveObserver the recorder hears nothing more.
    EXPECT_TRUE(o.events.empty());
}

TEST(SheetObservers, CopiesDoNotInheritObserversAndAssignmentResets) {
    CSheet watched = Numbered(3);
    CRecordingObserver o;
    watched.AddObserver(&o);

    CSheet copy = watched;
    copy.SetCellText(1, 1, "changed in the copy");
    // A copy starts without observers, so its writes neither reach o nor touch watched's cells.
    EXPECT_TRUE(o.events.empty());
    EXPECT_EQ(watched.CellText(1, 1), "w1");

    watched = Numbered(7);
    // Assigning into watched keeps watched's own observer, which sees the new content as a reset
    // plus a selection change.
    EXPECT_EQ(o.events, (std::vector<std::string>{"reset", "selection"}));
    EXPECT_EQ(watched.LastUsedRow(), 7);

    CSheet moved = std::move(copy);
    EXPECT_EQ(moved.CellText(1, 1), "changed in the copy");
    EXPECT_EQ(copy.LastUsedRow(), 0);   // NOLINT: a moved-from sheet is empty and usable
    EXPECT_EQ(copy.LastUsedCol(), 0);
    // The moved-from sheet accepts new writes and tracks its extent as usual.
    copy.SetCellText(2, 2, "reused");
    EXPECT_EQ(copy.LastUsedRow(), 2);
}

}  // namespace

// The table model and view over a sheet: the model must stay consistent for
// Qt's views while the program changes the sheet underneath it, show bytes
// readably without changing them, and hand the grid's events to the program.

#include "gui/qt_sheet_model.h"
#include "gui/qt_sheet_view.h"
#include "gui/qt_soft_button.h"
#include "sheet/sheet.h"
#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>
#include "support/layers.h"

namespace {

// The model tester reports through Qt's log; collect what it says.
std::vector<std::string> gModelWarnings;

// Installed for the whole suite, this handler keeps every non-debug message from the
// "qt.modeltest" category, which is where QAbstractItemModelTester in Warning mode reports its
// findings; messages from any other category are dropped, not printed. The category pointer is
// checked for null before a string is built from it.
void CollectModelWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && context.category && std::string(context.category) == "qt.modeltest")
        gModelWarnings.push_back(text.toStdString());
}

// The suite setup makes sure a QApplication exists and installs the collector once; SetUp empties
// the collected warnings so each test judges only what its own tester reported.
class SheetGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureQApplication();
        qInstallMessageHandler(CollectModelWarnings);
    }
    void SetUp() override { gModelWarnings.clear(); }
};

// Takes 1-based sheet coordinates and subtracts one for the model's 0-based index, so Shown(m, 3,
// 2) reads index(2, 1); an invalid variant converts to an empty string.
QString Shown(const CQtSheetModel& m, int row, int col) {
    return m.data(m.index(row - 1, col - 1), Qt::DisplayRole).toString();
}

// Writes two texts and a number into columns 1 to 3, so a sheet filled only by this helper has
// three columns; the number is half the row, e.g. row 7 holds 3.5.
void FillRow(CSheet& s, int row, const std::string& tag) {
    s.SetCellText(row, 1, "from-" + tag);
    s.SetCellText(row, 2, "subject " + tag);
    s.SetCellNumber(row, 3, row * 0.5);
}

// Checks that the shown rows are the sheet's rows, cell for cell.
void ExpectModelShowsSheet(const CQtSheetModel& m, const CSheet& s) {
    // The model may have more rows than the sheet uses when a minimum row count pads it, so the
    // loop also walks padding rows, where the sheet's empty text must equal the empty display.
    ASSERT_GE(m.rowCount(), s.LastUsedRow());
    for (int r = 1; r <= m.rowCount(); ++r) {
        for (int c = 1; c <= m.columnCount(); ++c) {
            ASSERT_EQ(Shown(m, r, c).toStdString(), s.CellText(r, c)) << r << "," << c;
        }
    }
}

// Runs the same sequence of inserts, deletes, a sort, clears, column growth, a batch and a reload
// twice, once with no minimum row count and once with 30; the attached tester checks each model
// signal against the model's state, and the test fails if it logged anything.
TEST_F(SheetGui, ModelStaysConsistentWhileTheSheetChanges) {
    for (int minimumRows : {0, 30}) {
        SCOPED_TRACE(minimumRows);
        CSheet s;
        CQtSheetModel m(&s);
        m.SetMinimumRows(minimumRows);
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);

        for (int r = 1; r <= 120; ++r) FillRow(s, r, std::to_string(r));   // append
        // With 120 rows and a minimum of 30 the count is 120: the minimum only pads a shorter
        // sheet.
        EXPECT_EQ(m.rowCount(), std::max(120, minimumRows));
        EXPECT_EQ(m.columnCount(), 3);
        s.InsertRows(10, 5);                     // in the middle
        s.InsertRows(1, 1);                      // at the top
        s.SetCellText(3, 1, "written into an inserted row");
        s.DeleteRows(50, 60);                    // in the middle
        s.DeleteRows(100, 500);                  // the tail, past the end
        s.Sort(-1, -1, -1, -1, -2, 1);           // mixed kinds, descending
        s.ClearRange(80, 1, 200, 3, 3);          // bottom rows: the sheet shrinks
        s.SetCellText(40, 6, "new column");      // columns grow
        s.SetColumnHeading(9, "far heading");
        s.ClearRange(-1, 6, -1, 6, 1);           // and the data column goes again
        s.SetColumnHeading(9, "");
        ExpectModelShowsSheet(m, s);
        // Once column 6 is cleared and the heading on column 9 is emptied, the count drops back to
        // 3, so the columns follow what is used now, not the widest the sheet ever was.
        EXPECT_EQ(m.columnCount(), 3);
        EXPECT_EQ(m.rowCount(), std::max(s.LastUsedRow(), minimumRows));

        // Fifty writes and a deletion inside one batch must still leave the tester satisfied and
        // the model matching the sheet after EndBatch.
        s.BeginBatch();
        for (int r = 1; r <= 50; ++r) s.SetCellText(r, 4, "batched");
        s.DeleteRows(1, 3);
        s.EndBatch();
        ExpectModelShowsSheet(m, s);

        ASSERT_TRUE(s.Deserialize("one\ntwo\n"));
        EXPECT_EQ(m.rowCount(), std::max(2, minimumRows));
        // An emptied sheet still shows one column and exactly the minimum rows, 0 or 30.
        s.ClearAll();
        EXPECT_EQ(m.rowCount(), minimumRows);
        EXPECT_EQ(m.columnCount(), 1);
        EXPECT_TRUE(gModelWarnings.empty()) << gModelWarnings.front();
    }
}

// Twenty thousand appends must reach the views as rowsInserted signals and never as a reset; only
// one or more insertions are required, so appends may be grouped.
TEST_F(SheetGui, AppendingManyRowsInsertsRowsWithoutResets) {
    CSheet s;
    CQtSheetModel m(&s);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    const int n = 20000;
    for (int r = 1; r <= n; ++r) FillRow(s, r, std::to_string(r));
    EXPECT_EQ(m.rowCount(), n);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GE(inserted.count(), 1);
    EXPECT_EQ(Shown(m, n, 2), QString("subject %1").arg(n));
    // A single row removed in the middle goes as a row removal too.
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    s.DeleteRows(5000, 5000);
    ASSERT_EQ(removed.count(), 1);
    // The rowsRemoved arguments are (parent, first, last); sheet row 5000 is model row 4999, and
    // afterwards that row shows the former row 5001.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 4999);
    EXPECT_EQ(Shown(m, 5000, 2), QString("subject 5001"));
    EXPECT_EQ(resets.count(), 0);
}

// A cell is shown as UTF-8 only when all of its bytes form valid UTF-8; otherwise every byte is
// shown as Latin-1. For every case, writing back the shown string unchanged must restore the
// original bytes, including the Latin-1 ones.
TEST_F(SheetGui, BytesAreShownAsUtf8WhenValidElseLatin1) {
    struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xc3\xa9 \xe2\x82\xac", QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac")},
        {"caf\xe9", QString::fromLatin1("caf\xe9")},
        {"cut \xc3", QString::fromLatin1("cut \xc3")},                  // sequence cut off
        {"\xc3\xa9 then \xff", QString::fromLatin1("\xc3\xa9 then \xff")},   // one bad byte spoils it
        {"\xc0\xaf", QString::fromLatin1("\xc0\xaf")},                  // overlong form
        {"\xef\xbb\xbf" "bom", QChar(0xFEFF) + QString("bom")},   // shown, not dropped
    };
    CSheet s;
    CQtSheetModel m(&s);
    for (const auto& c : cases) {
        s.SetCellText(1, 1, c.bytes);
        EXPECT_EQ(Shown(m, 1, 1), c.shown) << c.bytes;
        // The static DecodeBytes must give exactly what data() shows for the same bytes.
        EXPECT_EQ(CQtSheetModel::DecodeBytes(c.bytes), c.shown) << c.bytes;
        // Confirming the shown text unchanged keeps the stored bytes.
        EXPECT_TRUE(m.setData(m.index(0, 0), c.shown));
        EXPECT_EQ(s.CellText(1, 1), c.bytes);
    }
    // A typed text is stored as UTF-8.
    EXPECT_TRUE(m.setData(m.index(0, 0), QString::fromUtf8("gr\xc3\xbc\xc3\x9f")));
    EXPECT_EQ(s.CellText(1, 1), "gr\xc3\xbc\xc3\x9f");
}

// The provider receives 1-based row and column and returns the bytes to show; an empty result
// makes DisplayRole invalid, not an empty string. The edit role and the comparison in setData
// still use the stored cell text.
TEST_F(SheetGui, ADisplayTextProviderChangesOnlyWhatIsShown) {
    CSheet s;
    s.SetCellText(1, 1, "=?utf-8?q?caf=c3=a9?=");
    s.SetCellText(1, 2, "kept");
    s.SetCellNumber(2, 1, 3);
    CQtSheetModel m(&s);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.SetDisplayText([&s](int row, int col) {
        if (row == 1 && col == 1) return std::string("caf\xc3\xa9");
        if (row == 2 && col == 1) return std::string();   // shows nothing
        return s.CellText(row, col);
    });
    // Installing the provider emits exactly one dataChanged.
    EXPECT_EQ(changed.count(), 1);   // the view repaints what it showed
    EXPECT_EQ(Shown(m, 1, 1), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(Shown(m, 1, 2), QStringLiteral("kept"));
    EXPECT_FALSE(m.data(m.index(1, 0), Qt::DisplayRole).isValid());
    // Editing starts from, and compares with, the cell itself.
    EXPECT_EQ(m.data(m.index(0, 0), Qt::EditRole).toString(), QStringLiteral("=?utf-8?q?caf=c3=a9?="));
    EXPECT_TRUE(m.setData(m.index(0, 0), QStringLiteral("=?utf-8?q?caf=c3=a9?=")));
    EXPECT_EQ(s.CellText(1, 1), "=?utf-8?q?caf=c3=a9?=");
    EXPECT_TRUE(m.setData(m.index(0, 1), QStringLiteral("typed")));
    EXPECT_EQ(s.CellText(1, 2), "typed");
    EXPECT_EQ(Shown(m, 1, 2), QStringLiteral("typed"));
    EXPECT_TRUE(gModelWarnings.empty());
}

// A heading widens the model to its column; columns without a heading are labelled with their
// 1-based number, so model column 2 shows "3" and vertical section 6 shows "7".
TEST_F(SheetGui, HeadingsColoursAndEditability) {
    CSheet s;
    CQtSheetModel m(&s);
    s.SetColumnHeading(2, "Status");
    s.SetColumnHeading(4, "nROW");
    EXPECT_EQ(m.columnCount(), 4);   // a heading makes its column visible
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Status");
    EXPECT_EQ(m.headerData(2, Qt::Horizontal).toString(), "3");
    EXPECT_EQ(m.headerData(6, Qt::Vertical).toString(), "7");

    s.SetCellText(1, 2, "SPAM");
    s.SetCellColour(1, 2, CSheet::Rgb(255, 125, 129));
    s.SetCellText(1, 1, "plain");
    auto fg = m.data(m.index(0, 1), Qt::ForegroundRole).value<QBrush>().color();
    EXPECT_EQ(fg, QColor(255, 125, 129));
    // A cell without a colour returns no foreground, leaving the view's default.
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::ForegroundRole).isValid());

    s.FormatGrid("Courier", 11);
    EXPECT_EQ(m.data(m.index(0, 0), Qt::FontRole).value<QFont>().family(), "Courier");
    EXPECT_EQ(m.data(m.index(0, 0), Qt::FontRole).value<QFont>().pointSize(), 11);

    // While the sheet is locked, the editable flag goes and setData refuses, leaving the stored
    // text as it was.
    s.SetEditLocked(true);
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m.setData(m.index(0, 0), "typed"));
    EXPECT_EQ(s.CellText(1, 1), "plain");
    s.SetEditLocked(false);
    EXPECT_TRUE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);

    // A number typed over a number stays a number; other typing is text.
    s.SetCellNumber(2, 3, 0.25);
    EXPECT_TRUE(m.setData(m.index(1, 2), "0.75"));
    EXPECT_EQ(s.CellKind(2, 3), CSheet::ECellKind::Number);
    EXPECT_EQ(s.CellNumber(2, 3), 0.75);
    // Row 2, column 1 holds no number, so "007" is stored as text with its leading zeros kept.
    EXPECT_TRUE(m.setData(m.index(1, 0), "007"));
    EXPECT_EQ(s.CellKind(2, 1), CSheet::ECellKind::Text);
    EXPECT_EQ(s.CellText(2, 1), "007");
}

// The editEnded handler gets the typed bytes and a cancel flag by reference, and sees EditingRow
// and EditingCol as 1-based while it runs; the sheet stores whatever text the handler leaves.
// EditingRow is 0 afterwards, and contentsChanged fires once for each stored edit.
TEST_F(SheetGui, EditEndedMayRewriteOrCancelBeforeTheSheetStores) {
    CSheet s;
    s.SetCellText(1, 1, "x");
    s.SetCellText(2, 6, "old");
    CQtSheetView view(&s);
    QAbstractItemModel* m = view.model();
    QSignalSpy changed(&view, &CQtSheetView::contentsChanged);
    std::vector<QByteArray> seen;
    bool cancelNext = false;
    std::vector<std::pair<int, int>> cells;
    QObject::connect(&view, &CQtSheetView::editEnded, [&](QByteArray& text, bool& cancel) {
        seen.push_back(text);
        cells.emplace_back(view.EditingRow(), view.EditingCol());
        if (cancelNext) {
            cancel = true;
            return;
        }
        // Keeps the length and masks every byte, so "secret" is stored as "******".
        text = QByteArray(text.size(), '*');
    });

    EXPECT_TRUE(m->setData(m->index(1, 5), "secret"));
    EXPECT_EQ(s.CellText(2, 6), "******");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "secret");
    EXPECT_EQ(cells[0], std::make_pair(2, 6));
    EXPECT_EQ(view.EditingRow(), 0);
    EXPECT_EQ(changed.count(), 1);

    cancelNext = true;
    // A cancelled edit makes setData return false, stores nothing and emits no contentsChanged.
    EXPECT_FALSE(m->setData(m->index(1, 5), "other"));
    EXPECT_EQ(s.CellText(2, 6), "******");
    EXPECT_EQ(changed.count(), 1);
}

// A view selection is written into the sheet with 1-based bounds; a selection spanning all three
// model columns counts as whole rows. A whole single column makes SelTopRow -1, and SelectionText
// lists that column's cells one per line. A selection made by the program is shown in the view
// without being written back, and it survives the model reset caused by a sort.
TEST_F(SheetGui, SelectionsGoBothWays) {
    CSheet s;
    for (int r = 1; r <= 10; ++r) FillRow(s, r, std::to_string(r));
    CQtSheetView view(&s);
    QItemSelectionModel* sel = view.selectionModel();
    QAbstractItemModel* m = view.model();

    // The user selects whole rows 5..9: the sheet sees last column 256.
    sel->select(QItemSelection(m->index(4, 0), m->index(8, 2)), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(s.SelTopRow(), 5);
    EXPECT_EQ(s.SelBottomRow(), 9);
    EXPECT_EQ(s.SelLastCol(), CSheet::kWholeRows);

    // One cell.
    sel->select(m->index(2, 1), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(s.SelTopRow(), 3);
    EXPECT_EQ(s.SelLeftCol(), 2);
    EXPECT_EQ(s.SelBottomRow(), 3);
    EXPECT_EQ(s.SelLastCol(), 2);

    // The whole of column 1: its selection text is the column.
    sel->select(QItemSelection(m->index(0, 0), m->index(9, 0)), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(s.SelTopRow(), -1);
    EXPECT_EQ(s.SelectionText().substr(0, 14), "from-1\nfrom-2\n");

    // The program selects; the view shows it, also after a sort resets the model.
    s.SelectRange(2, 2, 3, 3);
    EXPECT_TRUE(sel->isSelected(m->index(1, 1)));
    EXPECT_TRUE(sel->isSelected(m->index(2, 2)));
    EXPECT_FALSE(sel->isSelected(m->index(0, 0)));
    EXPECT_EQ(s.SelTopRow(), 2);   // showing it did not write anything back
    s.Sort(-1, -1, -1, -1, -3);
    EXPECT_TRUE(sel->isSelected(m->index(1, 1)));
    s.SelectRange(1, 1, 1, 1);
    EXPECT_EQ(sel->currentIndex(), m->index(0, 0));
    EXPECT_EQ(sel->selectedIndexes().size(), 1);
}

// With the sheet locked, clicks, double-clicks and context menus on a cell arrive as 1-based row
// and column, e.g. model index (2, 1) gives "3,2". A click on the header arrives as row 0. A
// double-click may add further click events, so only the first, the last and the presence of the
// others are checked.
TEST_F(SheetGui, MouseEventsBecomeGridEvents) {
    CSheet s;
    s.SetColumnHeading(1, "Status");
    for (int r = 1; r <= 5; ++r) FillRow(s, r, std::to_string(r));
    s.SetEditLocked(true);
    CQtSheetView view(&s);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    std::vector<std::string> events;
    auto rec = [&](const char* what) {
        return [&events, what](int row, int col) {
            events.push_back(std::string(what) + " " + std::to_string(row) + "," + std::to_string(col));
        };
    };
    QObject::connect(&view, &CQtSheetView::cellClicked, rec("click"));
    QObject::connect(&view, &CQtSheetView::cellDoubleClicked, rec("double"));
    QObject::connect(&view, &CQtSheetView::cellRightClicked, rec("right"));

    QPoint cell = view.visualRect(view.model()->index(2, 1)).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, cell, view.viewport()->mapToGlobal(cell));
    QApplication::sendEvent(view.viewport(), &menu);
    QHeaderView* header = view.horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));

    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "click 3,2");
    EXPECT_NE(std::find(events.begin(), events.end(), "double 3,2"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "right 3,2"), events.end());
    EXPECT_EQ(events.back(), "click 0,1");
    // A locked sheet opened no editor on the double-click.
    EXPECT_TRUE(view.findChildren<QLineEdit*>().isEmpty());
}

// A sheet width of 1500 shows as 100 pixels and 3000 as 200, a ratio of 15 units per pixel; a
// width of 15 is raised to kMinColumnPixels. The grid lines follow SetGridLines while the view
// exists.
TEST_F(SheetGui, ViewFollowsGridLinesAndWidths) {
    CSheet s;
    s.SetCellText(1, 3, "x");
    s.SetColumnWidth(1, 1500);
    s.SetColumnWidth(2, 15);   // raised to the minimum
    CQtSheetView view(&s);
    EXPECT_EQ(view.columnWidth(0), 100);
    EXPECT_EQ(view.columnWidth(1), CQtSheetView::kMinColumnPixels);
    EXPECT_TRUE(view.showGrid());
    s.SetGridLines(false);
    EXPECT_FALSE(view.showGrid());
    s.SetColumnWidth(3, 3000);
    EXPECT_EQ(view.columnWidth(2), 200);
}

// A single click emits clicked once, and the button's text is used as its tooltip.
TEST_F(SheetGui, SoftButtonRaisesClicked) {
    CQtSoftButton button(QIcon(), "Stop");
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    button.click();
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button.toolTip(), "Stop");
}

}  // namespace

// The main frame on a small screen (800 x 600): the status lines still say
// what they are about, and the columns a user needs first stay in view.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>

#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "gui/qt_sheet_view.h"
#include "gui/qt_status_line.h"
#include "gui/view_account.h"
#include "gui/view_header.h"
#include "messages/message_row.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

// Runs the shared frame fixture with the frame sized to 800 by 600.
class SmallScreenTest : public FrameFixture {
protected:
    QSize FrameSize() const override { return QSize(800, 600); }
};

// For each pane, the long text is written into the core's status string and both panes are
// refreshed. The line must keep the full text, show its start and end joined by U+2026, and use
// the whole text as its tooltip. A short text then clears the elision and restores the pane's own
// tooltip.
TEST_F(SmallScreenTest, LongStatusTextsShowBothEndsAndTheWholeTextAsTip) {
    const std::string longText =
        "No account has been checked - please enter account info and click 'Check' or "
        "'Check All' to select.";
    struct SCase {
        const char* name;
        std::string* text;
        QLineEdit* box;
        const char* tip;
    };
    const SCase cases[] = {
        {"accounts", &app_.Accounts().statusLine, frame_->AccountPane()->StatusLine(),
         "Account status window"},
        {"headers", &app_.Headers().statusLine, frame_->HeaderPane()->StatusLine(),
         "Status display"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* line = qobject_cast<CQtStatusLine*>(c.box);
        ASSERT_NE(line, nullptr);
        *c.text = longText;
        frame_->AccountPane()->Refresh();
        frame_->HeaderPane()->Refresh();
        QApplication::processEvents();
        EXPECT_EQ(line->text().toStdString(), longText);
        ASSERT_TRUE(line->Elided()) << line->width();
        const QString shown = line->ShownText();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("No acc"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("select."))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(line->toolTip().toStdString(), longText);

        *c.text = "Ready.";
        frame_->AccountPane()->Refresh();
        frame_->HeaderPane()->Refresh();
        EXPECT_FALSE(line->Elided());
        EXPECT_EQ(line->ShownText(), QStringLiteral("Ready."));
        EXPECT_EQ(line->toolTip(), QString::fromLatin1(c.tip));
    }
}

// The keys are 1-based column numbers that must stay fully inside the viewport when it is not
// scrolled.
struct SGrid {
    const char* name;
    CQtSheetView* grid;
    std::vector<int> keys;
};

// At 800 pixels wide, each key column must lie between 0 and the viewport's right edge and be at
// least kNarrowColumnPixels wide. At 2400 wide, every column up to the last key takes the sheet's
// width divided by kUnitsPerPixel, using integer division.
TEST_F(SmallScreenTest, TheColumnsNeededFirstStayInViewAndAWideWindowShowsTheSheetWidths) {
    const SGrid grids[] = {
        {"accounts", frame_->AccountPane()->Grid(),
         {AccountCol::Name, AccountCol::Host, AccountCol::Info}},
        {"headers", frame_->HeaderPane()->Grid(),
         {MessageCol::Status, MessageCol::From, MessageCol::Subject}},
    };
    for (const SGrid& g : grids) {
        SCOPED_TRACE(g.name);
        ASSERT_EQ(g.grid->horizontalScrollBar()->value(), 0);
        const int right = g.grid->viewport()->width();
        for (int col : g.keys) {
            const int left = g.grid->columnViewportPosition(col - 1);
            EXPECT_GE(left, 0) << col;
            EXPECT_LE(left + g.grid->columnWidth(col - 1), right) << col;
            // Still wide enough to read a few words.
            EXPECT_GE(g.grid->columnWidth(col - 1), CQtSheetView::kNarrowColumnPixels) << col;
        }
    }

    frame_->resize(2400, 900);
    QApplication::processEvents();
    for (const SGrid& g : grids) {
        SCOPED_TRACE(g.name);
        const CSheet* sheet = g.grid->Sheet();
        for (int col = 1; col <= g.keys.back(); ++col)
            EXPECT_EQ(g.grid->columnWidth(col - 1),
                      sheet->ColumnWidth(col) / CQtSheetView::kUnitsPerPixel)
                << col;
    }
}

}  // namespace

// The Header window's list: rows filled from stored texts, marking, "All",
// "Clear", heading sorts, the preview text and the click tool tip, and the
// message numbers that name each row's text and reasoning.

#include "messages/header_list.h"

#include <gtest/gtest.h>

#include <set>

#include "base/file_io.h"
#include "messages/header_parser.h"
#include "support/header_lists.h"
#include "support/layers.h"

namespace {

// Appends CRLF after every line, the last one included, so an empty entry gives the blank line
// that ends the header: Lines({"a", "", "b"}) gives "a\r\n\r\nb\r\n".
std::string Lines(std::initializer_list<std::string> lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// A small stored text whose subject names it.
std::string Message(const std::string& subject) {
    // The subject is also used for the sender's address and the body, so a row's subject cell is
    // enough to rebuild the exact stored text the row came from, which the message-number test
    // relies on.
    return Lines({"+ok 2048 octets", "from: " + subject + "@sender.example",
                  "subject: " + subject, "", "body of " + subject});
}

// The tests work through h. The names app, ctx and ui are not declared here; they are used as the
// fixture provides them.
class HeaderListTest : public CHeadersFixture {
protected:
    // Bound once when the fixture is built, so every test and helper works on the same list object
    // that the application owns.
    CHeaderList& h = app.Headers();

    // Rows from (status, account, uid, subject) as retrieval makes them.
    void AddRows(const std::vector<std::vector<std::string>>& rows) {
        // Each row vector is read by position as status, account, uid, subject. A vector with
        // fewer than four entries would be indexed past its end.
        for (const auto& r : rows) {
            h.AddRetrievedMessage(r[1], r[2], Message(r[3]));
            // The status is written after the add, and to the last row. This relies on
            // AddRetrievedMessage appending below the existing rows while the counter has not been
            // reset.
            h.sheet.SetCellText(h.RowCount(), MessageCol::Status, r[0]);
        }
    }
    // Rows run from 1 to RowCount. Row 0 is the heading row that the sort tests click.
    std::vector<std::string> Column(int col) const {
        std::vector<std::string> out;
        for (int r = 1; r <= h.RowCount(); ++r) out.push_back(h.sheet.CellText(r, col));
        return out;
    }
    using Strings = std::vector<std::string>;
};

}  // namespace

// --- filling rows -------------------------------------------------------------------

TEST_F(HeaderListTest, FillMessageRowPutsTheWorkedExampleIntoItsColumns) {
    // One message fills every parsed cell: a To line folded onto a second line, a Cc line, a
    // quoted display name, angle brackets in Return-Path and a date with a weekday.
    const std::string a1 = "ann@one.example", a2 = "bert@two.example", a4 = "cleo@four.example";
    const std::string a3 = "jsmith@example.com";   // the address of account row "Name1"
    const std::string stored = Lines({"+ok 2345 octets", "return-path: <" + a1 + ">",
                                      "from: \"ann b\" <" + a1 + ">", "to: " + a2 + ",", " " + a3,
                                      "cc: " + a4, "subject: hello there",
                                      "date: mon, 06 jan 2003 10:11:12 +0100", "", "one"});
    // Row 4 is filled while rows 1 to 3 stay empty, so the fill writes straight into the row it is
    // given.
    h.sheet.SetCellText(4, MessageCol::Status, "Keep");
    std::vector<EModel> changes;
    // Records every model notification the fill raises. The last check only needs Headers to be
    // among them; order and other notifications do not matter.
    ctx.changed = [&](EModel model) { changes.push_back(model); };

    h.FillMessageRow("Name1", 4, "uid-7", stored);

    const CSheet& s = h.sheet;
    EXPECT_EQ(s.CellText(4, MessageCol::Status), "Keep");   // never written by the fill
    // The quotes are dropped and the address moves into parentheses after the name.
    EXPECT_EQ(s.CellText(4, MessageCol::From), "ann b (" + a1 + ")");
    EXPECT_EQ(s.CellText(4, MessageCol::Subject), "hello there");
    // 2345 octets / 1024 = 2.290..., shown with two decimals and padded on the left to seven
    // characters.
    EXPECT_EQ(s.CellText(4, MessageCol::Size), "  2.29k");
    // The weekday is dropped, but the leading zero and the lowered month stay as the stored text
    // has them.
    EXPECT_EQ(s.CellText(4, MessageCol::Date), "06 jan 2003");
    // The account's own address a3, taken from the folded continuation of To, is put first. The
    // other addresses keep their To-then-Cc order.
    EXPECT_EQ(s.CellText(4, MessageCol::ToCc), a3 + ", " + a2 + ", " + a4);
    EXPECT_EQ(s.CellText(4, MessageCol::ReturnPath), a1);
    EXPECT_EQ(s.CellText(4, MessageCol::For), "Name1");
    EXPECT_EQ(s.CellText(4, MessageCol::Uid), "uid-7");
    EXPECT_EQ(s.CellKind(4, MessageCol::NRow), CSheet::ECellKind::Number);
    // The row-number column holds a numeric cell, not text, equal to the row that was filled.
    EXPECT_EQ(s.CellNumber(4, MessageCol::NRow), 4.0);
    EXPECT_NE(std::find(changes.begin(), changes.end(), EModel::Headers), changes.end());
}

// The second fill of the same row has no subject line. The subject cell keeps "first", while size
// and account are overwritten: 5000 / 1024 = 4.882..., shown as "  4.88k".
TEST_F(HeaderListTest, AMissingLabelLeavesItsCellAsItWas) {
    h.FillMessageRow("Name1", 1, "1", Message("first"));
    h.FillMessageRow("Name2", 1, "2", Lines({"+ok 5000 octets", "", "no headers"}));
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::Subject), "first");
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::Size), "  4.88k");
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::For), "Name2");
}

// --- marking ------------------------------------------------------------------------

TEST_F(HeaderListTest, MarkToggleCyclesEmptySpamKeepWithTheirColours) {
    // One unmarked row. headersChanged is cleared first so the final check shows that the clicks
    // set it.
    AddRows({{"", "Name1", "1", "a"}});
    h.headersChanged = false;
    const struct {
        const char* word;
        std::uint32_t colour;
    } cycle[] = {{"SPAM", CSheet::Rgb(255, 125, 129)},
                 {"Keep", CSheet::Rgb(0, 0, 255)},
                 {"", CSheet::Rgb(255, 125, 129)},
                 {"SPAM", CSheet::Rgb(255, 125, 129)}};
    // The cycle runs empty, SPAM, Keep, empty, SPAM. The empty word keeps the spam colour; only
    // Keep turns blue.
    for (const auto& step : cycle) {
        h.OnMarkToggle(1, MessageCol::Status);
        EXPECT_EQ(h.sheet.CellText(1, MessageCol::Status), step.word);
        EXPECT_EQ(h.sheet.CellColour(1, MessageCol::Status), step.colour) << step.word;
    }
    EXPECT_TRUE(h.headersChanged);
}

// Words ending in "*" come from the identifier. A click moves them by their stem and drops the
// star, while both Deleted forms stay untouched. headersChanged is set only when the word actually
// changes.
TEST_F(HeaderListTest, MarkToggleTreatsIdentifierWordsByPrefixAndLeavesDeletedAlone) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {{"SPAM*", "Keep"},
                 {"Keep*", ""},
                 // The review band is the identifier's doubt: a click marks it.
                 {"Unsure*", "SPAM"},
                 {"Deleted", "Deleted"},
                 {"Deleted*", "Deleted*"}};
    for (const auto& c : cases) {
        // The list is emptied before each case so the case's word always sits on row 1.
        h.ClearAllMessages();
        AddRows({{c.before, "Name1", "1", "a"}});
        h.headersChanged = false;
        h.OnMarkToggle(1, MessageCol::Status);
        EXPECT_EQ(h.sheet.CellText(1, MessageCol::Status), c.after) << c.before;
        EXPECT_EQ(h.headersChanged, std::string(c.before) != c.after) << c.before;
    }
}

// Only the Status cells of rows 1 to RowCount react. The From click, the heading row 0 and row 5
// below the single row all leave the list as it was.
TEST_F(HeaderListTest, MarkToggleOutsideTheStatusCellsOfListedRowsDoesNothing) {
    AddRows({{"", "Name1", "1", "a"}});
    h.OnMarkToggle(1, MessageCol::From);
    h.OnMarkToggle(0, MessageCol::Status);
    h.OnMarkToggle(5, MessageCol::Status);   // below the list: no row naming no message
    EXPECT_EQ(h.RowCount(), 1);
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::Status), "");
}

// With markAllToggle true, All marks the rows whose word is empty, SPAM* or SPAM (rows 1, 2 and
// 7), giving the count 3. The next All resets those same three, so the SPAM* row comes back empty,
// without its star.
TEST_F(HeaderListTest, AllSkipsKeptAndDeletedRowsAndAlternates) {
    AddRows({{"", "n", "1", "a"},        {"SPAM*", "n", "2", "b"}, {"Keep", "n", "3", "c"},
             {"Keep*", "n", "4", "d"},   {"Deleted", "n", "5", "e"},
             {"Deleted*", "n", "6", "f"}, {"SPAM", "n", "7", "g"}});
    // The flag picks what the next All does: true marks, false resets. Each call flips it, as this
    // test and the next one show.
    h.markAllToggle = true;
    h.OnAll();
    EXPECT_EQ(Column(MessageCol::Status),
              (Strings{"SPAM", "SPAM", "Keep", "Keep*", "Deleted", "Deleted*", "SPAM"}));
    EXPECT_EQ(h.statusLine, "3 mails were set to be SPAM for deletion.");
    h.OnAll();
    EXPECT_EQ(Column(MessageCol::Status),
              (Strings{"", "", "Keep", "Keep*", "Deleted", "Deleted*", ""}));
    EXPECT_EQ(h.statusLine, "3 mails were reset and will not be deleted.");
    EXPECT_TRUE(h.headersChanged);

    // Unlike All, the count here covers kept and deleted rows too: all 7 of 7.
    h.OnMarkAllUnconditional();   // the menu's variant touches every row
    EXPECT_EQ(Column(MessageCol::Status), Strings(7, "SPAM"));
    EXPECT_EQ(h.statusLine, "All 7 mails were set to be SPAM for deletion.");
    h.OnMarkAllUnconditional();
    EXPECT_EQ(Column(MessageCol::Status), Strings(7, ""));
    EXPECT_EQ(h.statusLine, "All 7 mails were reset and will not be deleted.");
}

TEST_F(HeaderListTest, AfterClearingTheFirstAllResetsAndTheSecondMarks) {
    // ClearAllMessages leaves the flag false. With one SPAM row and one empty row, the first All
    // therefore resets both and reports 2, and the second marks both.
    AddRows({{"", "n", "1", "a"}});
    h.ClearAllMessages();
    AddRows({{"SPAM", "n", "1", "a"}, {"", "n", "2", "b"}});
    h.OnAll();
    EXPECT_EQ(h.statusLine, "2 mails were reset and will not be deleted.");
    h.OnAll();
    EXPECT_EQ(h.statusLine, "2 mails were set to be SPAM for deletion.");
}

// On zero rows each operation shows one box and stops. The four texts arrive in call order, no
// dialog opens, and SaveOfflineFile returns false.
TEST_F(HeaderListTest, OperationsOnAnEmptyListSaySoAndChangeNothing) {
    h.OnAll();
    h.OnMarkAllUnconditional();
    h.OnClear();
    EXPECT_FALSE(h.SaveOfflineFile());
    EXPECT_EQ(ui.BoxTexts(), (Strings{"The Header Window is empty - nothing to select.",
                                      "The Header Window is empty - nothing to select.",
                                      "The Header Window is empty - nothing to clear.",
                                      "The Header Window is empty - nothing to save."}));
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(h.RowCount(), 0);
}

// --- clearing -----------------------------------------------------------------------

TEST_F(HeaderListTest, ClearNoRemovesOnlyDeletedRows) {
    // Rows 1 and 3 carry Deleted and Deleted*, so No removes two of the four rows and leaves b and
    // d in their order.
    AddRows({{"Deleted", "n", "1", "a"}, {"", "n", "2", "b"}, {"Deleted*", "n", "3", "c"},
             {"Keep", "n", "4", "d"}});
    // The answer is queued before OnClear because the question box is shown during that call.
    ui.QueueAnswer(EAnswer::No);
    h.OnClear();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "Clear all messages?\r\n\r\n'Yes' to clear all, 'No' to clear only those Deleted");
    EXPECT_EQ(ui.boxes[0].buttons, EButtons::YesNoCancel);
    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"b", "d"}));
    EXPECT_EQ(h.statusLine, "Header Window - 2 of 4 mails cleared");
    EXPECT_TRUE(h.headersChanged);
}

// With no Deleted row, No removes nothing but still reports, counting 0 of the 3 rows.
TEST_F(HeaderListTest, ClearNoWithoutDeletedRowsReportsNoneCleared) {
    AddRows({{"", "n", "1", "a"}, {"SPAM", "n", "2", "b"}, {"Keep", "n", "3", "c"}});
    ui.QueueAnswer(EAnswer::No);
    h.OnClear();
    EXPECT_EQ(h.statusLine, "Header Window - 0 of 3 mails cleared");
    EXPECT_EQ(h.RowCount(), 3);
}

TEST_F(HeaderListTest, ClearYesEmptiesEverythingAndCancelNothing) {
    AddRows({{"SPAM", "n", "1", "a"}, {"", "n", "2", "b"}});
    ui.QueueAnswer(EAnswer::Cancel);
    h.OnClear();
    EXPECT_EQ(h.RowCount(), 2);

    // Set false first so the check after Yes shows that clearing sets it again.
    h.identificationPending = false;
    ui.QueueAnswer(EAnswer::Yes);
    // Yes resets more than the rows. The message counter, the preview, the change and All flags,
    // the To, Cc heading and the Return-Path width all go back to their set-up values.
    h.OnClear();
    EXPECT_EQ(h.RowCount(), 0);
    EXPECT_EQ(h.statusLine, "Header Window - All mails cleared");
    EXPECT_EQ(h.messages.Counter(), 0);
    EXPECT_EQ(h.previewText, "");
    EXPECT_TRUE(h.identificationPending);
    EXPECT_FALSE(h.headersChanged);
    EXPECT_FALSE(h.markAllToggle);
    EXPECT_EQ(h.sheet.ColumnHeading(MessageCol::ToCc), "To, Cc");
    EXPECT_EQ(h.sheet.ColumnWidth(MessageCol::ReturnPath), 10000);
}

// --- message numbers -------------------------------------------------------------------

TEST_F(HeaderListTest, MessageNumbersStayUniqueAfterClearingDeletedRowsAndRetrievingAgain) {
    // Rows a to d get numbers 1 to 4. Row b is Deleted, so answering No takes it out.
    AddRows({{"", "n", "1", "a"}, {"Deleted", "n", "2", "b"}, {"", "n", "3", "c"},
             {"", "n", "4", "d"}});
    ui.QueueAnswer(EAnswer::No);
    h.OnClear();   // rows a, c, d keep numbers 1, 3, 4; the counter goes to 3
    // With the counter at 3, simply taking counter + 1 for e would collide with d's number 4. The
    // five-element set below checks that no number is handed out twice.
    h.AddRetrievedMessage("n", "5", Message("e"));
    h.AddRetrievedMessage("n", "6", Message("f"));

    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"a", "c", "d", "e", "f"}));
    std::set<long> numbers;
    for (int r = 1; r <= h.RowCount(); ++r) {
        const long n = h.MessageNumberOfRow(r);
        numbers.insert(n);
        // Every row still names its own stored text.
        EXPECT_EQ(h.messages.Text(n), Message(h.sheet.CellText(r, MessageCol::Subject))) << r;
    }
    EXPECT_EQ(numbers.size(), 5u);
}

TEST_F(HeaderListTest, ARetrievalOverAListedRowStartsItAfresh) {
    // The rows get numbers 1 to 3. Row b, number 2, gets a reasoning that must survive the
    // retrieval.
    AddRows({{"SPAM", "n", "1", "a"}, {"Keep", "n", "2", "b"}, {"", "n", "3", "c"}});
    h.messages.SetReasoning(2, "old reasoning");
    h.OnCellClicked(0, MessageCol::Subject);   // descending: c, b, a
    h.messages.SetCounter(0);                  // a new check of all marked accounts

    // With the counter at 0, the retrieval lands on row 1, which after the sort is c, and
    // overwrites it. The new text gets a fresh number, an empty reasoning and an empty status,
    // while a and b keep theirs.
    h.AddRetrievedMessage("n", "9", Message("new"));

    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"new", "b", "a"}));
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::Status), "");
    EXPECT_EQ(h.sheet.CellText(2, MessageCol::Status), "Keep");
    const long fresh = h.MessageNumberOfRow(1);
    EXPECT_NE(fresh, h.MessageNumberOfRow(2));
    EXPECT_NE(fresh, h.MessageNumberOfRow(3));
    EXPECT_EQ(h.messages.Text(fresh), Message("new"));
    EXPECT_EQ(h.messages.Reasoning(fresh), "");
    EXPECT_EQ(h.messages.Text(h.MessageNumberOfRow(3)), Message("a"));
    EXPECT_EQ(h.messages.Reasoning(h.MessageNumberOfRow(2)), "old reasoning");

    // A header the new message lacks leaves its cell empty, not the old
    // message's value.
    h.messages.SetCounter(1);
    // Counter 1 makes this retrieval overwrite row 2, b. Unlike FillMessageRow above, the From
    // cell comes out empty, so the whole row is written anew rather than cell by cell.
    h.AddRetrievedMessage("n", "10", Lines({"+ok 100 octets", "subject: no sender", "", "x"}));
    EXPECT_EQ(h.sheet.CellText(2, MessageCol::Subject), "no sender");
    EXPECT_EQ(h.sheet.CellText(2, MessageCol::From), "");
    EXPECT_EQ(h.sheet.CellText(2, MessageCol::Status), "");
}

// --- heading sorts -----------------------------------------------------------------------

TEST_F(HeaderListTest, HeadingClicksAlternateDescendingAndAscending) {
    // Subjects are added out of order. The first click on heading row 0 sorts descending; the
    // second click on the same heading sorts ascending.
    AddRows({{"", "n", "1", "beta"}, {"", "n", "2", "alpha"}, {"", "n", "3", "gamma"}});
    h.OnCellClicked(0, MessageCol::Subject);
    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"gamma", "beta", "alpha"}));
    h.OnCellClicked(0, MessageCol::Subject);
    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"alpha", "beta", "gamma"}));
    // Rows keep their message numbers when they move.
    EXPECT_EQ(h.MessageNumberOfRow(1), 2);
    EXPECT_EQ(h.sheet.SelTopRow(), 1);
}

TEST_F(HeaderListTest, ForAndUidSortWithEachOtherAsAscendingSecondKey) {
    // Two accounts, a and b, each with two UIDs, are added out of order so that both sort keys
    // matter.
    AddRows({{"", "b", "2", "w"}, {"", "a", "9", "x"}, {"", "b", "1", "y"}, {"", "a", "3", "z"}});
    auto pairs = [&] {
        Strings out;
        for (int r = 1; r <= h.RowCount(); ++r)
            out.push_back(h.sheet.CellText(r, MessageCol::For) + h.sheet.CellText(r, MessageCol::Uid));
        return out;
    };
    h.OnCellClicked(0, MessageCol::For);   // descending by account, UIDs ascending
    EXPECT_EQ(pairs(), (Strings{"b1", "b2", "a3", "a9"}));
    h.OnCellClicked(0, MessageCol::For);
    EXPECT_EQ(pairs(), (Strings{"a3", "a9", "b1", "b2"}));

    // After the ascending sort, row 1 is a3; this turns it into a5 before the UID sort.
    h.sheet.SetCellText(1, MessageCol::Uid, "5");   // now a5, a9, b1, b2
    h.OnCellClicked(0, MessageCol::Uid);   // descending by UID, accounts ascending
    EXPECT_EQ(pairs(), (Strings{"a9", "a5", "b2", "b1"}));
}

// Each row's score is the number in parentheses that opens its reasoning. Row f has no reasoning
// at all.
TEST_F(HeaderListTest, TheStatusHeadingSortsEachWordByItsScore) {
    AddRows({{"Unsure*", "n", "1", "a"}, {"", "n", "2", "b"},        {"Unsure*", "n", "3", "c"},
             {"SPAM*", "n", "4", "d"},   {"Unsure*", "n", "5", "e"}, {"Unsure*", "n", "6", "f"}});
    // Scores as the reasoning starts with them; "f" has none.
    const std::pair<long, const char*> reasonings[] = {
        {1, " (0.61) Unsure: x 0.9"}, {2, " (0.01) y 0.1"}, {3, " (0.9987) Unsure: z 0.99"},
        {4, " (0.999) w 0.99"},       {5, " (0.75) Unsure: v 0.8"}};
    // The numbers here are message numbers. In this test they match the order the rows were added,
    // from 1 for a to 5 for e.
    for (const auto& [n, text] : reasonings) h.messages.SetReasoning(n, text);
    // Descending: the review band first, its most spam-like message on top.
    h.OnCellClicked(0, MessageCol::Status);
    // Traced: the Unsure* rows come first by score (c 0.9987, e 0.75, a 0.61), then f with no
    // score, then SPAM* d, then the empty b. The word's band ranks before the score, so d's 0.999
    // does not lift it above a.
    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"c", "e", "a", "f", "d", "b"}));
    // Ascending is the exact reverse.
    h.OnCellClicked(0, MessageCol::Status);
    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"b", "d", "f", "a", "e", "c"}));
}

TEST_F(HeaderListTest, TheSortDirectionIsSharedAcrossColumns) {
    AddRows({{"", "n", "1", "b"}, {"", "n", "2", "a"}});
    h.OnCellClicked(0, MessageCol::From);      // descending, the next one ascends
    h.OnCellClicked(0, MessageCol::Subject);
    EXPECT_EQ(Column(MessageCol::Subject), (Strings{"a", "b"}));
    // The flag holds the direction of the next click. After the ascending Subject sort it is
    // false, so the next heading click descends.
    EXPECT_FALSE(h.headingSortAscending);
}

// --- the current message ---------------------------------------------------------------

// The message the Preview shows stays the current and selected one through
// every sort: the row it lands on becomes the current row and carries the
// selection, whatever the list was sorted by.
TEST_F(HeaderListTest, TheCurrentMessageAndItsSelectionGoWithItThroughASort) {
    // Clicking beta's Subject cell makes row 1 current, selects its line and fills the preview.
    // The preview text is kept for comparison.
    AddRows({{"", "n", "1", "beta"}, {"", "n", "2", "alpha"}, {"", "n", "3", "gamma"}});
    h.OnCellClicked(1, MessageCol::Subject);   // beta: its line selected, previewed
    const std::string preview = h.previewText;
    ASSERT_EQ(h.ShownMessage(), 1);
    // Traced: the Subject click descends (gamma, beta, alpha), putting beta on row 2. The next
    // Subject click ascends, also leaving beta on row 2. The Uid click descends by UID 3, 2, 1,
    // putting beta last. The NRow click ascends and puts beta first.
    const struct {
        int column;
        int row;   // where beta stands then
    } sorts[] = {{MessageCol::Subject, 2}, {MessageCol::Subject, 2}, {MessageCol::Uid, 3},
                 {MessageCol::NRow, 1}};
    for (const auto& sort : sorts) {
        SCOPED_TRACE(sort.column);
        // The direction alternates across all headings, and the expected rows above follow that
        // alternation.
        h.OnCellClicked(0, sort.column);
        ASSERT_EQ(h.sheet.CellText(sort.row, MessageCol::Subject), "beta");
        EXPECT_EQ(h.currentRow, sort.row);
        EXPECT_EQ(h.sheet.SelTopRow(), sort.row);
        EXPECT_EQ(h.sheet.SelBottomRow(), sort.row);
        EXPECT_EQ(h.sheet.SelLeftCol(), MessageCol::From);   // the whole message line, as clicked
        EXPECT_EQ(h.previewText, preview);
        EXPECT_EQ(h.ShownMessage(), h.MessageNumberOfRow(h.currentRow));
    }
    // A sort made by an operation (Auto*, Delete!) moves them alike.
    h.sheet.Sort(1, 1, 3, CSheet::kMaxCols, -MessageCol::Subject);
    EXPECT_EQ(h.currentRow, 2);
    EXPECT_EQ(h.sheet.SelTopRow(), 2);
    EXPECT_EQ(h.MessageNumberOfRow(h.currentRow), 1);
}

// Rows taken out before the current one move it up with them; when its
// own row goes, the row in its place becomes current and is previewed.
TEST_F(HeaderListTest, TheCurrentMessageFollowsRowsTakenOut) {
    AddRows({{"", "n", "1", "a"}, {"", "n", "2", "b"}, {"", "n", "3", "c"}, {"", "n", "4", "d"}});
    h.OnCellClicked(3, MessageCol::Subject);   // c
    // RemoveMessages names messages by account and UID and returns how many rows it took out.
    // Removing a, which sits above c, moves c from row 3 to row 2, and the current row follows it.
    EXPECT_EQ(h.RemoveMessages("n", {"1"}), 1);
    EXPECT_EQ(h.currentRow, 2);
    EXPECT_EQ(h.sheet.SelTopRow(), 2);
    EXPECT_EQ(h.sheet.CellText(2, MessageCol::Subject), "c");
    EXPECT_EQ(h.ShownMessage(), 3);

    EXPECT_EQ(h.RemoveMessages("n", {"3"}), 1);   // c itself: d takes its place
    EXPECT_EQ(h.currentRow, 2);
    EXPECT_EQ(h.ShownMessage(), h.MessageNumberOfRow(2));
    EXPECT_EQ(h.previewText, h.PreviewText(Message("d")));

    // Once no row is left, ShownMessage is 0 and the preview is empty rather than a placeholder.
    EXPECT_EQ(h.RemoveMessages("n", {"2", "4"}), 2);   // the list empties
    EXPECT_EQ(h.ShownMessage(), 0);
    EXPECT_EQ(h.previewText, "");
}

// Space on the selected rows: every row takes the next mark of the first
// row whose mark can move; deleted rows keep theirs; the selection stays.
TEST_F(HeaderListTest, SpaceGivesTheSelectedRowsTheFirstRowsNextMark) {
    const struct {
        const char* name;
        Strings before;
        std::vector<int> rows;
        Strings after;
    } cases[] = {
        {"empty first", {"", "Keep", "SPAM*"}, {1, 2, 3}, {"SPAM", "SPAM", "SPAM"}},
        {"SPAM* first", {"SPAM*", "", "Keep"}, {1, 2, 3}, {"Keep", "Keep", "Keep"}},
        {"Keep first", {"Keep*", "SPAM", ""}, {1, 2, 3}, {"", "", ""}},
        {"a deleted first row yields", {"Deleted", "", "SPAM"}, {1, 2, 3}, {"Deleted", "SPAM", "SPAM"}},
        {"only the rows given", {"", "", ""}, {2}, {"", "SPAM", ""}},
        {"nothing to move", {"Deleted", "Deleted*", ""}, {1, 2}, {"Deleted", "Deleted*", ""}},
    };
    // Traced for "a deleted first row yields": row 1 is Deleted, so row 2's empty word decides the
    // next mark, SPAM. Rows 2 and 3 take it while row 1 keeps Deleted. In "nothing to move", rows
    // 1 and 2 are deleted and row 3 is not passed, so the return is 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.ClearAllMessages();
        AddRows({{c.before[0], "n", "1", "a"}, {c.before[1], "n", "2", "b"}, {c.before[2], "n", "3", "c"}});
        // Rows 1 to 3 are selected before the cycle. The checks at the end show that CycleMarks
        // leaves this selection in place.
        h.sheet.SelectRange(1, 2, 3, 4);
        h.headersChanged = false;
        // The returned count decides headersChanged, which is set exactly when at least one row's
        // mark moved.
        const int moved = h.CycleMarks(c.rows);
        EXPECT_EQ(Column(MessageCol::Status), c.after);
        EXPECT_EQ(h.headersChanged, moved > 0);
        for (int r = 1; r <= 3; ++r) {
            const std::string word = h.sheet.CellText(r, MessageCol::Status);
            // Only SPAM and Keep are checked for colour, each against the list's named constant.
            if (word == "SPAM" || word == "Keep")
                EXPECT_EQ(h.sheet.CellColour(r, MessageCol::Status),
                          word == "Keep" ? CHeaderList::kKeepColour : CHeaderList::kSpamColour);
        }
        EXPECT_EQ(h.sheet.SelTopRow(), 1);
        EXPECT_EQ(h.sheet.SelBottomRow(), 3);
    }
}

// --- clicks and the preview ----------------------------------------------------------------

TEST_F(HeaderListTest, ShowMessageTextsFollowThePreviewAndHeaderBoxes) {
    // One filled slot, number 1; slot 2 is never filled.
    AddRows({{"", "n", "1", "a"}});
    const std::string stored = Message("a");
    // The expected texts are: the body alone; the whole stored text, "+ok" line included, when the
    // header box is on; and placeholders for an unfilled slot and for a preview that is switched
    // off.
    const struct {
        bool preview, header;
        long number;
        std::string expected;
    } cases[] = {
        {true, false, 1, "body of a\r\n"},
        {true, true, 1, stored},
        {true, false, 2, "No message to show"},       // a slot never filled
        {false, false, 1, "No message for preview."},
        {false, false, 2, "No message to show"},
    };
    for (const auto& c : cases) {
        h.previewBox = c.preview;
        h.headerBox = c.header;
        // Preset so that each case proves ShowMessage wrote the preview rather than leaving it as
        // it was.
        h.previewText = "before";
        h.ShowMessage(c.number);
        EXPECT_EQ(h.previewText, c.expected) << c.preview << c.header << c.number;
    }
    // Number 0 names no message and gets the same text as an unfilled slot.
    h.ShowMessage(0);
    EXPECT_EQ(h.previewText, "No message to show");
}

TEST_F(HeaderListTest, HeaderAndPreviewBoxesShowTheCurrentRowAgain) {
    AddRows({{"", "n", "1", "a"}, {"", "n", "2", "b"}});
    h.OnCellClicked(2, MessageCol::Subject);
    EXPECT_EQ(h.previewText, "body of b\r\n");
    // Toggling the header box shows the current row again, this time as the full stored text.
    h.OnHeaderBox();
    EXPECT_EQ(h.previewText, Message("b"));
    // Turning the preview off also disables the header box and shows the placeholder. Turning it
    // back on enables the header box again.
    h.OnPreviewBox();
    EXPECT_FALSE(h.previewBox);
    EXPECT_FALSE(h.headerBoxEnabled);
    EXPECT_EQ(h.previewText, "No message for preview.");
    h.OnPreviewBox();
    EXPECT_TRUE(h.headerBoxEnabled);
    // The header box, still on, is switched off, and the body comes back.
    h.OnHeaderBox();
    EXPECT_FALSE(h.headerBox);
    EXPECT_EQ(h.previewText, "body of b\r\n");
}

TEST_F(HeaderListTest, ClickToolTipTellsStatusAndReasoning) {
    AddRows({{"", "n", "1", "a"}, {"SPAM*", "n", "2", "b"}});
    h.OnCellClicked(2, MessageCol::From);
    EXPECT_EQ(h.currentRow, 2);
    // While identification is pending, the tip gives the number, the word and a prompt instead of
    // reasoning. A click on any cell selects the line from From to NRow.
    EXPECT_EQ(h.toolTip, "#2 SPAM* Run Tarnwick to identify Spams and get Reasoning");
    EXPECT_EQ(h.sheet.SelLeftCol(), MessageCol::From);
    EXPECT_EQ(h.sheet.SelLastCol(), MessageCol::NRow);

    h.identificationPending = false;
    // Empty trailing items such as ", , " do not appear in the tip.
    h.messages.SetReasoning(2, "[From: Not In ReturnPath] 0.900, cheap 0.500, , ");
    h.OnCellClicked(2, MessageCol::Status);
    EXPECT_EQ(h.toolTip, "#2 SPAM* [From: Not In ReturnPath] 0.900, cheap 0.500");

    // For a 205-character reasoning, the tip keeps the 199 x's and ends before the comma.
    h.messages.SetReasoning(2, std::string(199, 'x') + ", tail");
    h.OnCellClicked(2, MessageCol::Status);
    EXPECT_EQ(h.toolTip, "#2 SPAM* " + std::string(199, 'x'));

    h.OnCellClicked(3, MessageCol::Status);   // below the list: ignored
    EXPECT_EQ(h.currentRow, 2);
}

// --- set-up ---------------------------------------------------------------------------------

TEST_F(HeaderListTest, SetUpCountsRowsAndFirstShowNumbersThem) {
    // The count on an empty sheet is 0, written "mail". One subject makes it 1, still "mail"; two
    // make "mails". An unlisted row's Status cell already has the spam colour, while its other
    // cells are black.
    h.SetUpHeaderGrid();
    EXPECT_EQ(h.statusLine, "Header Window - Total 0 mail");
    EXPECT_EQ(h.sheet.CellColour(5, MessageCol::Status), CSheet::Rgb(255, 125, 129));
    EXPECT_EQ(h.sheet.CellColour(5, MessageCol::From), CSheet::kBlack);
    // The subject is written straight into the sheet, with no retrieval, and SetUpHeaderGrid still
    // counts the row.
    h.sheet.SetCellText(1, MessageCol::Subject, "x");
    h.SetUpHeaderGrid();
    EXPECT_EQ(h.statusLine, "Header Window - Total 1 mail");
    h.sheet.SetCellText(2, MessageCol::Subject, "y");
    h.headersChanged = true;
    // OnFirstShow recounts, numbers rows 1 and 2 in order, clears headersChanged and sets
    // identificationPending.
    h.OnFirstShow();
    EXPECT_EQ(h.statusLine, "Header Window - Total 2 mails");
    EXPECT_EQ(h.MessageNumberOfRow(1), 1);
    EXPECT_EQ(h.MessageNumberOfRow(2), 2);
    EXPECT_FALSE(h.headersChanged);
    EXPECT_TRUE(h.identificationPending);
}

// The text is read as a whole number; empty and non-numeric text both give 0.
TEST_F(HeaderListTest, LinesBoxSetsTheTopLineCount) {
    const struct {
        const char* text;
        int count;
    } cases[] = {{"20", 20}, {"0", 0}, {"4", 4}, {"", 0}, {"x", 0}};
    for (const auto& c : cases) {
        h.OnLinesChanged(c.text);
        EXPECT_EQ(app.Context().topLineCount, c.count) << c.text;
    }
}

// --- what the window shows: decoded cells and preview ------------------------------------

// A message kept in its own case, with encoded words in From and Subject.
std::string Encoded(const std::string& subjectWord) {
    // The status line and labels keep their own case. From is a Q word, Subject is a B word built
    // from the argument, and the body is quoted-printable, with a soft break joining "soft" and
    // "break".
    return Lines({"+OK 2048 octets", "From: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <Juergen@Example.org>",
                  "Subject: Re: =?utf-8?b?" + subjectWord + "?=",
                  "Date: 7 May 2002 09:08:07 +0200", "Content-Type: text/plain; charset=utf-8",
                  "Content-Transfer-Encoding: quoted-printable", "",
                  "Gr=C3=BC=C3=9Fe aus K=C3=B6ln,", "soft=", "break"});
}

// Rows 1 and 2 hold the same message, one in its own case and one lowered; row 3 holds a plain
// message.
TEST_F(HeaderListTest, DisplayCellsAreDecodedWhileTheCellsKeepTheParsersText) {
    // "Préis ÜBER alles" in base64
    const std::string stored = Encoded("UHLDqWlzIMOcQkVSIGFsbGVz");
    h.AddRetrievedMessage("n", "1", stored);
    h.AddRetrievedMessage("n", "2", LowerStoredText(stored));   // written by an older version
    h.AddRetrievedMessage("n", "3", Message("plain"));

    // The cells are what the lowered text gives, for both texts.
    for (int r = 1; r <= 2; ++r) {
        SCOPED_TRACE(r);
        // Both rows hold the encoded word as the lowered text gives it, since the parser works on
        // the lowered form.
        EXPECT_EQ(h.sheet.CellText(r, MessageCol::Subject), "re: =?utf-8?b?uhldqwlzimocqkvsigfsbgvz?=");
        EXPECT_EQ(h.sheet.CellText(r, MessageCol::From),
                  "=?utf-8?q?j=c3=bcrgen_m=c3=bcller?= (juergen@example.org)");
        EXPECT_EQ(h.sheet.CellText(r, MessageCol::Date), "y 2002");   // no weekday to skip
    }
    const struct {
        int row, col;
        std::string shown;
    } cases[] = {
        {1, MessageCol::Subject, "Re: Pr\xC3\xA9is \xC3\x9C" "BER alles"},
        {1, MessageCol::From, "J\xC3\xBCrgen M\xC3\xBCller <Juergen@Example.org>"},
        {1, MessageCol::Date, "7 May 2002"},
        {1, MessageCol::Size, h.sheet.CellText(1, MessageCol::Size)},
        {1, MessageCol::Uid, "1"},
        {1, MessageCol::NRow, "1"},
        // Lowering spoilt the base64 word: the cell is shown. The Q word and
        // the date come through, in the case the text has.
        {2, MessageCol::Subject, "re: =?utf-8?b?uhldqwlzimocqkvsigfsbgvz?="},
        {2, MessageCol::From, "j\xC3\xBCrgen m\xC3\xBCller <juergen@example.org>"},
        {2, MessageCol::Date, "7 May 2002"},
        {3, MessageCol::Subject, "plain"},
        {3, MessageCol::From, "plain@sender.example"},
        {3, MessageCol::Date, ""},
        {4, MessageCol::Subject, ""},   // below the list
    };
    // DisplayCell decodes from the row's stored text, not from the cell. Row 1 decodes fully. In
    // row 2 the lowered B word does not decode, so the cell text shows, while the Q word still
    // decodes in lowered case and the date comes out capitalised. Size, Uid and NRow show their
    // cell text; a missing Date and row 4 below the list give "".
    for (const auto& c : cases) EXPECT_EQ(h.DisplayCell(c.row, c.col), c.shown) << c.row << "/" << c.col;

    // The shown text follows its message: after a sort, after a new text in
    // the slot, and for a row whose slot is empty.
    h.OnCellClicked(0, MessageCol::Uid);   // descending: 3, 2, 1
    EXPECT_EQ(h.DisplayCell(3, MessageCol::Subject), "Re: Pr\xC3\xA9is \xC3\x9C" "BER alles");
    h.messages.SetText(1, Encoded("U2Vjb25k"));   // "Second"
    EXPECT_EQ(h.DisplayCell(3, MessageCol::Subject), "Re: Second");
    // An empty slot makes the row fall back to its cell text.
    h.messages.SetText(1, std::string());
    EXPECT_EQ(h.DisplayCell(3, MessageCol::Subject), h.sheet.CellText(3, MessageCol::Subject));
    // After clearing, the new message on row 1 shows its own subject, not text left in an old
    // slot.
    h.ClearAllMessages();
    h.AddRetrievedMessage("n", "9", Message("after"));
    EXPECT_EQ(h.DisplayCell(1, MessageCol::Subject), "after");
}

TEST_F(HeaderListTest, ThePreviewShowsTheDecodedBody) {
    const std::string qp = Encoded("eA==");
    const std::string base64 =
        Lines({"+OK 99 octets", "Subject: =?iso-8859-1?q?Caf=E9?=", "Content-Type: text/plain; charset=utf-8",
               "Content-Transfer-Encoding: base64", "", "R3LDvMOfZSwgV29ybGQh", "QUJD"});
    // Message 1 has a quoted-printable body and message 2 a base64 body, both declared UTF-8.
    h.AddRetrievedMessage("n", "1", qp);
    h.AddRetrievedMessage("n", "2", base64);
    // Traced: in the quoted-printable body, "soft=" joins its line to "break", and the CRLF
    // between real lines becomes "\n". The two base64 lines decode to parts that follow each other
    // with no line break.
    const struct {
        long number;
        bool header;
        std::string expected;
    } cases[] = {
        {1, false, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln,\nsoftbreak"},
        {2, false, "Gr\xC3\xBC\xC3\x9F" "e, World!ABC"},
        // The header lines as written, without the server's line, then the body.
        {2, true,
         "Subject: =?iso-8859-1?q?Caf=E9?=\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: base64\n\nGr\xC3\xBC\xC3\x9F" "e, World!ABC"},
    };
    for (const auto& c : cases) {
        h.headerBox = c.header;
        h.ShowMessage(c.number);
        EXPECT_EQ(h.previewText, c.expected) << c.number << c.header;
    }
    // A text an older version lowered shows what it has.
    h.messages.SetText(2, LowerStoredText(base64));
    h.headerBox = false;
    h.ShowMessage(2);
    EXPECT_EQ(h.previewText, "r3ldvmofzswgv29ybgqh\r\nqujd\r\n");
}

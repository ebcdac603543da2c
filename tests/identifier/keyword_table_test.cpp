// The keyword table: Update's score arithmetic, the keyword file, and the
// editing operations. Update itself is tested with the learning pass
// (tests/core/update_pass_test.cpp).

#include <gtest/gtest.h>

#include <cmath>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "identifier/group_scores.h"
#include "identifier/keyword_table.h"
#include "support/identifier_fixture.h"
#include "support/layers.h"

namespace {

// Tests the keyword table's score arithmetic, its keyword file, and its editing commands. Each
// fixture test reaches the identifier through Twk() and fills it through AddKeyword. Answers
// queued on ui reply to the identifier's message boxes in the order they are asked. The saved file
// holds seven settings rows in column 1 ahead of the keyword rows. Sorting by a heading reads the
// header list's direction flag and flips it.
class KeywordTable : public CIdentifierFixture {};

TEST(GroupScores, SharesAndFinalScores) {
    // 100 equal groups: every share 1, g 10, final (1 - e^-1) x 10.
    SGroupScores equal = ComputeGroupScores(std::vector<double>(100, 3.0));
    EXPECT_FLOAT_EQ(equal.g, 10.0f);
    EXPECT_EQ(equal.share[42], 1.0);
    EXPECT_EQ(TruncateScore(equal.final[42]), 6.321);

    // A single group holds the whole share of 100, and its truncated final score is 1000.
    SGroupScores one = ComputeGroupScores({7.0});
    EXPECT_EQ(one.share[0], 100.0);
    EXPECT_EQ(TruncateScore(one.final[0]), 1000.0);

    // Shares are cut, not rounded: 1/3 of 100 is 33.333.
    SGroupScores third = ComputeGroupScores({1.0, 1.0, 1.0});
    EXPECT_EQ(third.share[0], 33.333);

    // An empty list and all-zero counts both leave nothing to share out, so the scores are not
    // computable and every final score stays 0.
    for (const auto& counts : {std::vector<double>{}, std::vector<double>{0.0, 0.0}}) {
        SGroupScores none = ComputeGroupScores(counts);
        EXPECT_FALSE(none.computable);
        for (float f : none.final) EXPECT_EQ(f, 0.0f);
    }
}

TEST_F(KeywordTable, SaveAndLoadKeepSettingsRowsAndKeywords) {
    AddKeyword("cheap", "", "2.5", 3);
    AddKeyword("bob", "Keep", "*1.000", 1);
    CKeywordIdentifier& t = Twk();
    t.averageScore = 1.25f;
    t.minimumScore = 0.5f;
    t.maximumScore = 7.0f;
    t.sortedFlag = true;
    t.maxMessagesUsed = 1200;
    t.keywordThreshold = 0.02f;
    t.spamThreshold = 3.5f;
    t.keywordsChanged = true;
    ASSERT_TRUE(t.SaveKeywords());
    EXPECT_FALSE(t.keywordsChanged);
    EXPECT_EQ(t.keywords.LastUsedRow(), 2);   // the settings rows went again

    // The file is read back raw: rows 1 to 7 are maxMessagesUsed, averageScore, minimumScore,
    // maximumScore, keywordThreshold, spamThreshold and the sorted flag as 1. The first keyword
    // follows on row 8. 0.02f is compared as a widened float because the threshold is a float.
    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path(SWorkingFiles::kKeyword)));
    const double expected[7] = {1200, 1.25, 0.5, 7.0, 0.02f, 3.5, 1};
    for (int r = 1; r <= 7; ++r) EXPECT_EQ(file.CellNumber(r, 1), expected[r - 1]) << "row " << r;
    EXPECT_EQ(file.CellText(8, KeywordCol::Pattern), "cheap");

    // After the destroy, the identifier Twk() returns can only get these values from the file just
    // written.
    app.DestroyTarnwick();
    CKeywordIdentifier& again = Twk();
    EXPECT_EQ(again.maxMessagesUsed, 1200);
    EXPECT_FLOAT_EQ(again.keywordThreshold, 0.02f);
    EXPECT_FLOAT_EQ(again.spamThreshold, 3.5f);
    EXPECT_FLOAT_EQ(again.averageScore, 1.25f);
    EXPECT_FALSE(again.sortedFlag);   // always re-sorted before the first pass
    EXPECT_EQ(again.keywordCount, 2);
    // The "Keep" rule's score comes back as its text "*1.000", and the plain keyword's score comes
    // back as the number 2.5.
    EXPECT_EQ(again.keywords.CellText(2, KeywordCol::Score), "*1.000");
    EXPECT_EQ(again.keywords.CellNumber(1, KeywordCol::Score), 2.5);
}

// Values at or below the minimum fall back to the defaults: 0 messages becomes 500, 0.0005 becomes
// 0.1 and 0.001 becomes 1.0. The keyword on file row 8 becomes table row 1.
TEST_F(KeywordTable, LoadAppliesDefaultsToMissingOrTooSmallSettings) {
    CSheet file;
    const double settings[7] = {0, 0, 0, 0, 0.0005, 0.001, 0};
    for (int r = 1; r <= 7; ++r) file.SetCellNumber(r, 1, settings[r - 1]);
    file.SetCellText(8, 1, "cheap");
    ASSERT_TRUE(file.WriteFile(Path(SWorkingFiles::kKeyword)));
    CKeywordIdentifier& t = Twk();
    EXPECT_EQ(t.maxMessagesUsed, 500);
    EXPECT_FLOAT_EQ(t.keywordThreshold, 0.1f);
    EXPECT_FLOAT_EQ(t.spamThreshold, 1.0f);
    EXPECT_EQ(t.keywords.LastUsedRow(), 1);
}

// Saving an empty table shows a box, returns true and writes no file.
TEST_F(KeywordTable, SavingAnEmptyTableWritesNothing) {
    EXPECT_TRUE(Twk().SaveKeywords());
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"The KeyWord Window is empty - nothing to save."});
    EXPECT_FALSE(FileExists(Path(SWorkingFiles::kKeyword)));
}

TEST_F(KeywordTable, StatusCycleConvertsTheScore) {
    AddKeyword("cheap", "", "1.5");
    CKeywordIdentifier& t = Twk();
    const struct {
        const char* status;
        const char* score;
        std::uint32_t colour;
    } cycle[] = {{"Ignore", "1.5", CSheet::kBlack},
                 {"Keep", "*1.5", CSheet::Rgb(0, 0, 255)},
                 {"SPAM", "#1.5", CSheet::Rgb(255, 125, 129)},
                 {"", "1.5", CSheet::kBlack}};
    // Each right-click on Status moves the row to the next status. "Keep" prefixes the score with
    // "*" and "SPAM" prefixes it with "#". Going back to no status removes the prefix, so the
    // score is a number again.
    for (const auto& step : cycle) {
        t.OnKeywordCellRightClicked(1, KeywordCol::Status);
        EXPECT_EQ(t.keywords.CellText(1, KeywordCol::Status), step.status);
        EXPECT_EQ(t.keywords.CellText(1, KeywordCol::Score), step.score);
        EXPECT_EQ(t.keywords.CellColour(1, KeywordCol::Status), step.colour);
    }
    EXPECT_EQ(t.keywords.CellKind(1, KeywordCol::Score), CSheet::ECellKind::Number);
    // Clicks on other columns or below the table change nothing.
    t.OnKeywordCellRightClicked(1, KeywordCol::Score);
    t.OnKeywordCellClicked(5, KeywordCol::Status, app.Headers().headingSortAscending);
    EXPECT_EQ(t.keywords.CellText(1, KeywordCol::Status), "");
    EXPECT_EQ(t.keywords.LastUsedRow(), 1);
}

TEST_F(KeywordTable, AddDeleteAndClear) {
    CKeywordIdentifier& t = Twk();
    AddKeyword("cheap", "", "3", 5);
    AddKeyword("bob", "Keep", "*1.000", 2);
    AddKeyword("pills", "SPAM", "#2.000", 4);
    AddKeyword("you", "Ignore", "0.5", 9);
    AddKeyword("today", "", "0.2", 1);

    // The added row takes row 1 as an empty "Keep" rule with score "*0" and pushes the five rows
    // down, so there are 6 keywords.
    t.OnAddKeyword();
    EXPECT_EQ(t.keywords.CellText(1, KeywordCol::Status), "Keep");
    EXPECT_EQ(t.keywords.CellText(1, KeywordCol::Score), "*0");
    EXPECT_EQ(t.keywords.CellNumber(1, KeywordCol::Count), 0.0);
    EXPECT_EQ(t.keywordCount, 6);

    // Deleting the first row asks; No keeps it.
    t.keywords.SelectRange(1, 1, 1, 5);
    ui.QueueAnswer(EAnswer::No);
    t.OnDeleteKeywords();
    EXPECT_EQ(ui.BoxTexts().back(), "Do you want to delete the first row?");
    EXPECT_EQ(t.keywords.LastUsedRow(), 6);
    t.OnDeleteKeywords();   // Yes
    EXPECT_EQ(t.keywords.LastUsedRow(), 5);
    // A selection that does not end on row 1 does not ask.
    const std::size_t boxes = ui.boxes.size();
    // After the first row is deleted the rows are cheap, bob, pills, you, today, so row 5 is
    // "today".
    t.keywords.SelectRange(5, 1, 5, 5);
    t.OnDeleteKeywords();
    EXPECT_EQ(ui.boxes.size(), boxes);
    EXPECT_EQ(KeywordRow("today"), 0);

    // Clear with No keeps the marked rows only.
    ui.QueueAnswer(EAnswer::No);
    // No drops "cheap" and keeps "bob", "pills" and "you", whose statuses are Keep, SPAM and
    // Ignore, which leaves 3 rows.
    t.OnClearKeywords();
    EXPECT_EQ(ui.BoxTexts().back(),
              "Clear all keywords?\r\n\r\n'Yes' to clear all, 'No' to clear all except those "
              "marked with 'Keep', 'SPAM' and 'Ignore'.");
    EXPECT_EQ(t.keywords.LastUsedRow(), 3);
    EXPECT_EQ(KeywordRow("cheap"), 0);
    EXPECT_NE(KeywordRow("bob"), 0);
    EXPECT_EQ(t.keywordCount, 3);

    ui.QueueAnswer(EAnswer::Cancel);
    t.OnClearKeywords();
    EXPECT_EQ(t.keywords.LastUsedRow(), 3);
    // Yes empties every row but keeps the column headings.
    ui.QueueAnswer(EAnswer::Yes);
    t.OnClearKeywords();
    EXPECT_EQ(t.keywords.LastUsedRow(), 0);
    EXPECT_EQ(t.keywords.ColumnHeading(1), "PATTERN/KEYWORD");
}

TEST_F(KeywordTable, HeadingClicksShareTheDirectionWithTheHeaderList) {
    AddKeyword("b", "", "1", 1);
    AddKeyword("a", "", "3", 1);
    AddKeyword("c", "", "2", 1);
    CKeywordIdentifier& t = Twk();
    app.Headers().headingSortAscending = false;
    // With the flag false, the Score click sorts descending: a (3), c (2), b (1). It then sets
    // sortedFlag and turns the shared flag to true, so the next click sorts ascending.
    t.OnKeywordCellClicked(0, KeywordCol::Score, app.Headers().headingSortAscending);   // descending
    EXPECT_EQ(t.keywords.CellText(1, KeywordCol::Pattern), "a");
    EXPECT_TRUE(t.sortedFlag);
    EXPECT_TRUE(app.Headers().headingSortAscending);
    // The ascending Pattern sort gives a, b, c, clears sortedFlag and flips the shared flag back
    // to false.
    t.OnKeywordCellClicked(0, KeywordCol::Pattern, app.Headers().headingSortAscending);   // ascending
    EXPECT_EQ(t.keywords.CellText(1, KeywordCol::Pattern), "a");
    EXPECT_EQ(t.keywords.CellText(3, KeywordCol::Pattern), "c");
    EXPECT_FALSE(t.sortedFlag);
    EXPECT_FALSE(app.Headers().headingSortAscending);
}

}  // namespace

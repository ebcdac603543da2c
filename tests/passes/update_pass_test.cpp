// The learning pass and Update: grouping and scores of the learnt table, what
// is learnt from which rows, Stop, the full table, the field check before the
// pass, and the ignored words filtering it.

#include <gtest/gtest.h>

#include <cmath>

#include "passes/update_pass.h"
#include "identifier/ignored_words.h"
#include "identifier/keyword_table.h"
#include "support/tarnwick_fixture.h"
#include "support/layers.h"

namespace {

// Everything a message offers besides its words, so that a test can learn
// exactly the words it names.
const std::string kAllPatterns =
    "[Subject: Empty][Subject: Short <10][ReturnPath: Empty][From: Empty]"
    "[From: Not In ReturnPath][To: Empty][To: Wrong][Body: Empty][Body: Short <10][Body: NoWord]";

class KeywordTable : public CTarnwickFixture {
protected:
    // A message with nothing but these body words (and no header cells).
    int AddWords(const std::string& body, const std::string& status = "") {
        SRow r;
        r.from = r.toCc = r.returnPath = "";
        r.body = body;
        r.status = status;
        return AddRow(r);
    }
    double Score(const std::string& k) { return Id().keywords.CellNumber(KeywordRow(k), KeywordCol::Score); }
    double Count(const std::string& k) { return Id().keywords.CellNumber(KeywordRow(k), KeywordCol::Count); }
    std::string Cell(const std::string& k, int col) { return Id().keywords.CellText(KeywordRow(k), col); }
};

TEST_F(KeywordTable, HundredEqualGroupsScore6321AndOneKeyword1000) {
    std::string body;
    // Two capitals never stand together in the pattern texts filtered out;
    // extraction reads the body lowered, as every stored text is read.
    for (char a = 'A'; a < 'A' + 10; ++a)
        for (char b = 'A'; b < 'A' + 10; ++b) body += std::string{' ', 'X', a, b};
    AddWords(body);
    Id().SetIgnoredText(kAllPatterns);
    CUpdatePass(Twk()).OnUpdateKeywords();
    ASSERT_EQ(Id().keywords.LastUsedRow(), 100) << Twk().statusText;
    EXPECT_EQ(Score("xaa"), 6.321);
    EXPECT_EQ(Score("xjj"), 6.321);
    EXPECT_EQ(Id().keywordCount, 100);
}

TEST_F(KeywordTable, OneDistinctKeywordScores1000) {
    AddWords("winner winner winner");
    Id().SetIgnoredText(kAllPatterns);
    const SPassResult r = CUpdatePass(Twk()).OnUpdateKeywords();
    ASSERT_EQ(Id().keywords.LastUsedRow(), 1);
    EXPECT_EQ(Score("winner"), 1000.0);
    EXPECT_EQ(Count("winner"), 3.0);
    EXPECT_EQ(r.kind, EPassResult::Ok);
    EXPECT_EQ(r.processed, 1);
    EXPECT_EQ(r.considered, 1);
    EXPECT_TRUE(Id().sortedFlag);
    EXPECT_TRUE(Id().keywordsChanged);
}

TEST_F(KeywordTable, UpdatingTwiceDoublesCountsAndKeepsScores) {
    AddWords("cheap pills cheap offer today");
    AddWords("cheap watches today only");
    Id().SetIgnoredText(kAllPatterns);
    Id().OnLearnAll();
    CUpdatePass(Twk()).OnUpdateKeywords();
    const int rows = Id().keywords.LastUsedRow();
    const double cheap = Score("cheap"), today = Score("today");
    EXPECT_EQ(Count("cheap"), 3.0);

    CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_EQ(Id().keywords.LastUsedRow(), rows);
    EXPECT_EQ(Count("cheap"), 6.0);
    EXPECT_EQ(Count("today"), 4.0);
    EXPECT_EQ(Score("cheap"), cheap);
    EXPECT_EQ(Score("today"), today);
    // Ordered by score, highest first.
    const CSheet& k = Id().keywords;
    for (int r = 2; r <= k.LastUsedRow(); ++r)
        EXPECT_GE(k.CellNumber(r - 1, KeywordCol::Score), k.CellNumber(r, KeywordCol::Score));
}

TEST_F(KeywordTable, LearntSendersBecomeKeepRowsAndUserStatusesSurvive) {
    SRow kept;
    kept.status = "Keep";
    kept.body = "lunch tomorrow please";
    AddRow(kept);
    AddWords("cheap pills today", "SPAM");
    Id().SetIgnoredText(kAllPatterns);
    AddKeyword("pills", "SPAM", "#5.000", 4);
    CUpdatePass(Twk()).OnUpdateKeywords();

    const std::string sender = "[From: Sender] ann@example.org";
    EXPECT_EQ(Cell(sender, KeywordCol::Status), "Keep");
    const std::string score = Cell(sender, KeywordCol::Score);
    EXPECT_EQ(score.substr(0, 1), "*");
    EXPECT_EQ(Id().keywords.CellColour(KeywordRow(sender), KeywordCol::Status), CSheet::Rgb(0, 0, 255));
    // The user's "SPAM" row kept its status and gained the new occurrence.
    EXPECT_EQ(Cell("pills", KeywordCol::Status), "SPAM");
    EXPECT_EQ(Cell("pills", KeywordCol::Score).substr(0, 1), "#");
    EXPECT_EQ(Count("pills"), 5.0);
    // Texts sort before numbers: the "Keep" row first, then "SPAM", then the rest.
    EXPECT_EQ(Id().keywords.CellText(1, KeywordCol::Status), "Keep");
    EXPECT_EQ(Id().keywords.CellText(2, KeywordCol::Status), "SPAM");
}

TEST_F(KeywordTable, OnlyTheSingleLowestRowIsTrimmed) {
    // One heavy row makes every newly learnt word's share round to 0.
    AddKeyword("heavy", "", "1", 1.0e7);
    AddWords("alpha beta gamma delta");
    Id().SetIgnoredText(kAllPatterns);
    CUpdatePass(Twk()).OnUpdateKeywords();
    const CSheet& k = Id().keywords;
    ASSERT_EQ(k.LastUsedRow(), 4);   // heavy + three of the four zero rows
    EXPECT_EQ(k.CellText(1, KeywordCol::Pattern), "heavy");
    for (int r = 2; r <= 4; ++r) EXPECT_EQ(k.CellNumber(r, KeywordCol::Score), 0.0);
    // Equal scores and counts keep their alphabetical order: the last went.
    EXPECT_EQ(KeywordRow("gamma"), 0);
    EXPECT_NE(KeywordRow("delta"), 0);
}

TEST_F(KeywordTable, ATableOfOneKeptSenderIsNotTrimmed) {
    SRow kept;
    kept.status = "Keep";
    kept.from = "bob (bob@friend.example)";
    kept.returnPath = "bob@friend.example";
    kept.toCc = "";
    AddRow(kept);
    Id().SetIgnoredText(kAllPatterns + "[From: Host] friend.example");
    CUpdatePass(Twk()).OnUpdateKeywords();
    ASSERT_EQ(Id().keywords.LastUsedRow(), 1);
    EXPECT_EQ(Cell("[From: Sender] bob@friend.example", KeywordCol::Score), "*1000.000");
}

TEST_F(KeywordTable, NothingToScoreEndsClearlyWithoutNaN) {
    AddWords("ignored words only");
    Id().SetIgnoredText(kAllPatterns + " ignored words only");
    // An added row that was typed in but never learnt: its count is 0.
    Id().OnAddKeyword();
    Id().keywords.SetCellText(1, KeywordCol::Pattern, "typed");
    const SPassResult nothingNew = CUpdatePass(Twk()).OnUpdateKeywords();
    ASSERT_EQ(Id().keywords.LastUsedRow(), 1);
    EXPECT_EQ(Cell("typed", KeywordCol::Score), "*0.000");
    EXPECT_EQ(nothingNew.kind, EPassResult::NothingNew);
    EXPECT_EQ(nothingNew.processed, 1);
    EXPECT_EQ(nothingNew.considered, 1);

    // An added row left without text: no group at all.
    Id().keywords.ClearAll();
    Id().OnAddKeyword();
    const SPassResult empty = CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_EQ(Id().keywords.LastUsedRow(), 0);
    EXPECT_EQ(empty.kind, EPassResult::NothingToDo);
    EXPECT_EQ(empty.nothing, ENothingToDo::EmptyTable);
}

TEST_F(KeywordTable, UpdateRefusesAnEmptyListAndListsWithoutLearnableRows) {
    CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{
                                 "The Header Window is empty - nothing to update.\n\nCheck mails or "
                                 "load an existing file and try again."});
    ui.boxes.clear();
    AddWords("cheap pills today", "Deleted");
    AddWords("cheap pills today", "Deleted*");
    const SPassResult none = CUpdatePass(Twk()).OnUpdateKeywords();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text.substr(0, 51), "The Tarnwick could not find any message to process.");
    EXPECT_EQ(none.kind, EPassResult::NothingToDo);
    EXPECT_EQ(none.nothing, ENothingToDo::NoMessage);
    EXPECT_EQ(Id().keywords.LastUsedRow(), 0);
    // Learn All takes them.
    Id().OnLearnAll();
    const SPassResult all = CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_EQ(all.kind, EPassResult::Ok);
    EXPECT_EQ(all.processed, 2);
    EXPECT_EQ(all.considered, 2);
}

TEST_F(KeywordTable, RowsWithoutUidAreMarkedDeletedAndNotLearnt) {
    SRow gone;
    gone.uid = "";
    gone.body = "never learnt words";
    const int row = AddRow(gone);
    AddWords("cheap pills today");
    CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_EQ(Status(row), "Deleted");
    EXPECT_EQ(KeywordRow("never"), 0);
    EXPECT_NE(KeywordRow("cheap"), 0);
}

TEST_F(KeywordTable, StopEndsTheLearningPassAndUpdateScoresWhatWasLearnt) {
    AddWords("first message words");
    AddWords("second message words");
    AddWords("third message words");
    int pumps = 0;
    ui.onPump = [&] {
        if (++pumps == 2) app.Context().stopFlag = true;
        return pumps == 2;
    };
    const SPassResult r = CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_NE(KeywordRow("first"), 0);
    EXPECT_EQ(KeywordRow("second"), 0);
    // What was learnt is scored: an update like any other, of one message.
    EXPECT_EQ(r.kind, EPassResult::Ok);
    EXPECT_EQ(r.processed, 1);
    EXPECT_EQ(r.considered, 3);
}

TEST_F(KeywordTable, TheTableStopsGrowingAt16384Rows) {
    std::string body;
    for (int i = 0; i < 17000; ++i) body += " w";
    AddWords(body);
    AddWords("after the table filled");
    Id().OnLearnAll();
    ASSERT_TRUE(CUpdatePass(Twk()).LearnMessages());
    EXPECT_EQ(Id().keywords.LastUsedRow(), 16384);
    EXPECT_EQ(KeywordRow("after"), 0);
}

TEST_F(Tarnwick, UpdateGoesOnAfterTheRangeMessage) {
    AddMessage("cheap pills here", "buy cheap now");
    CTarnwick& t = Twk();
    t.shown.maxMessagesUsed = "6000";
    const SPassResult r = CUpdatePass(t).OnUpdateKeywords();
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].text, "Please enter an integer between 1 and 5000.");
    EXPECT_EQ(r.kind, EPassResult::Ok);
    EXPECT_EQ(r.processed, 1);
    EXPECT_EQ(r.considered, 1);
    // The bad value is not taken: the field shows the member again.
    EXPECT_EQ(t.shown.maxMessagesUsed, "500");
}

class IgnoredWords : public CTarnwickFixture {
protected:
    CIgnoredWords& list = app.IgnoredWords();
};

// What is saved is what the next opening reads, and what the identifier
// filters with.
TEST_F(IgnoredWords, ASavedListFiltersTheNextLearningPass) {
    AddMessage("cheap pills now", "buy cheap pills now");
    AddKeyword("pills", "Ignore", "1");
    ui.QueueAnswer(EAnswer::Ok);    // no file yet
    ui.QueueAnswer(EAnswer::Yes);   // save
    ui.QueueAnswer(EAnswer::Yes);   // remove from the table
    list.MoveIgnoredKeywords();
    ASSERT_EQ(Id().keywords.LastUsedRow(), 0);

    Id().OnLearnAll();
    CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_GT(KeywordRow("cheap"), 0);
    EXPECT_EQ(KeywordRow("pills"), 0);

    app.DestroyTarnwick();
    EXPECT_EQ(Id().IgnoredText(), "pills");
}

}  // namespace

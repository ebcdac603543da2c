// The Tarnwick's window state: opening, field exchange, spin steps, the close
// box, the introduction and the ignored-words text, and the window's forms of
// the identifier's commands (save takes what the boxes show, a heading click
// shares the Header list's direction, a typed keyword marks the lists changed).

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "support/tarnwick_fixture.h"
#include "support/layers.h"

namespace {

TEST_F(Tarnwick, FirstStartWithoutFilesShowsTheDefaults) {
    CTarnwick& t = Twk();
    CKeywordIdentifier& id = t.Identifier();
    EXPECT_EQ(t.shown.maxMessagesUsed, "500");
    EXPECT_EQ(t.shown.spamThreshold, "1");
    EXPECT_EQ(t.shown.keywordThreshold, "0.1");
    EXPECT_EQ(t.shown.average, "0");
    EXPECT_EQ(t.shown.minimum, "0");
    EXPECT_EQ(t.shown.maximum, "0");
    EXPECT_EQ(id.keywords.LastUsedRow(), 0);
    EXPECT_EQ(id.learnOption, 1);
    EXPECT_EQ(t.statusText, "Ready");
    EXPECT_FALSE(id.keywordsChanged);
    EXPECT_TRUE(t.visible);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(id.keywords.ColumnHeading(KeywordCol::Found), "FOUND");
}

// One case of the field read: `field` is a pointer to the member of the shown texts that the case
// overwrites, so a single test body can aim at any box.
struct SFieldCase {
    const char* name;
    std::string CTarnwick::SFieldTexts::*field;
    std::string typed;
    std::string message;   // "" when the read succeeds
};

class FieldExchange : public CTarnwickFixture,
                      public ::testing::WithParamInterface<SFieldCase> {};

// Four boxes get good new values, then the case's box gets its own text, which may be one of those
// four or another box such as the keyword count.
TEST_P(FieldExchange, ReportsTheFirstBadFieldAndKeepsItAndTheLaterOnes) {
    const SFieldCase& c = GetParam();
    CTarnwick& t = Twk();
    CKeywordIdentifier& id = t.Identifier();
    // Every field is typed over; the bad one stops the read where it stands.
    t.shown.maxMessagesUsed = "700";
    t.shown.keywordThreshold = "0.2";
    t.shown.spamThreshold = "2.5";
    t.shown.minimum = "3";
    t.shown.*c.field = c.typed;
    // The expectations below show the read order: the maximum is taken before any bad field, and
    // the spam threshold is taken only after the keyword count and keyword threshold, since it
    // keeps 1 whichever of them is bad.
    const bool ok = t.ReadFields();
    if (c.message.empty()) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(ui.boxes.empty());
        return;
    }
    EXPECT_FALSE(ok);
    // Exactly one box, which means the read stops at the first bad field and does not go on to
    // report later ones.
    ASSERT_EQ(ui.BoxTexts(), std::vector<std::string>{c.message});
    // The fields before the bad one took their new values, the bad one and
    // those after it kept theirs.
    const bool maxBad = c.field == &CTarnwick::SFieldTexts::maxMessagesUsed;
    EXPECT_EQ(id.maxMessagesUsed, maxBad ? 500 : 700);
    EXPECT_FLOAT_EQ(id.spamThreshold, 1.0f);
    EXPECT_FLOAT_EQ(id.minimumScore, 0.0f);
}

// The spaces in " 900 " are accepted; "nan" and the empty text count as not a number at all, so
// they get the plain message rather than the range one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldExchange,
    ::testing::Values(
        SFieldCase{"all_good", &CTarnwick::SFieldTexts::maxMessagesUsed, " 900 ", ""},
        SFieldCase{"max_not_integer", &CTarnwick::SFieldTexts::maxMessagesUsed, "12a",
                   "Please enter an integer."},
        SFieldCase{"max_6000", &CTarnwick::SFieldTexts::maxMessagesUsed, "6000",
                   "Please enter an integer between 1 and 5000."},
        SFieldCase{"max_0", &CTarnwick::SFieldTexts::maxMessagesUsed, "0",
                   "Please enter an integer between 1 and 5000."},
        SFieldCase{"keyword_count_negative", &CTarnwick::SFieldTexts::keywordCount, "-1",
                   "Please enter an integer between 0 and 16838."},
        SFieldCase{"keyword_threshold_text", &CTarnwick::SFieldTexts::keywordThreshold, "abc",
                   "Please enter a number."},
        SFieldCase{"keyword_threshold_nan", &CTarnwick::SFieldTexts::keywordThreshold, "nan",
                   "Please enter a number."},
        SFieldCase{"spam_threshold_101", &CTarnwick::SFieldTexts::spamThreshold, "101",
                   "Please enter a number between 0 and 100."},
        SFieldCase{"spam_threshold_empty", &CTarnwick::SFieldTexts::spamThreshold, "",
                   "Please enter a number."}),
    [](const auto& info) { return std::string(info.param.name); });

// `step` is a pointer to one of the window's spin handlers, and its flag is true for up;
// `shownAfterEach` holds the box text expected after the matching entry of `ups`.
struct SSpinCase {
    const char* name;
    void (CTarnwick::*step)(bool);
    std::string CTarnwick::SFieldTexts::*field;
    std::string start;
    std::vector<bool> ups;
    std::vector<std::string> shownAfterEach;
};

class SpinSteps : public CTarnwickFixture, public ::testing::WithParamInterface<SSpinCase> {};

TEST_P(SpinSteps, StepAndStopAtTheFloor) {
    const SSpinCase& c = GetParam();
    CTarnwick& t = Twk();
    t.shown.*c.field = c.start;
    // The start text is read once, so the steps begin from a value the identifier has already
    // taken.
    ASSERT_TRUE(t.ReadFields());
    for (std::size_t i = 0; i < c.ups.size(); ++i) {
        (t.*c.step)(c.ups[i]);
        EXPECT_EQ(t.shown.*c.field, c.shownAfterEach[i]) << "after step " << i + 1;
    }
    // What the field shows is what the next read takes.
    EXPECT_TRUE(t.ReadFields());
    EXPECT_EQ(t.shown.*c.field, c.shownAfterEach.back());
}

// The cases give the floors and steps: 0.15 down shows 0.1 and a further step down stays at 0.1;
// the keyword threshold moves by 0.001 and stops at 0.001; the maximum goes from 150 down to 100,
// then up to 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpinSteps,
    ::testing::Values(
        SSpinCase{"spam_down_twice", &CTarnwick::StepSpamThreshold,
                  &CTarnwick::SFieldTexts::spamThreshold, "0.15", {false, false}, {"0.1", "0.1"}},
        SSpinCase{"spam_up", &CTarnwick::StepSpamThreshold, &CTarnwick::SFieldTexts::spamThreshold,
                  "0.1", {true, true}, {"0.2", "0.3"}},
        SSpinCase{"keyword_down_to_floor", &CTarnwick::StepKeywordThreshold,
                  &CTarnwick::SFieldTexts::keywordThreshold, "0.003", {false, false, false},
                  {"0.002", "0.001", "0.001"}},
        SSpinCase{"max_messages_down", &CTarnwick::StepMaxMessagesUsed,
                  &CTarnwick::SFieldTexts::maxMessagesUsed, "150", {false, true}, {"100", "200"}}),
    [](const auto& info) { return std::string(info.param.name); });

// No read comes first, so the step works from the typed "2" and not from the identifier's value: 2
// + 0.1 shows "2.1".
TEST_F(Tarnwick, SpinStartsFromWhatWasTyped) {
    CTarnwick& t = Twk();
    t.shown.spamThreshold = "2";
    t.StepSpamThreshold(true);
    EXPECT_EQ(t.shown.spamThreshold, "2.1");
}

// Stepping up has no limit: 4950 + 100 shows 5050, and only the next read refuses it with the
// range message.
TEST_F(Tarnwick, SpinUpHasNoUpperBoundUntilTheNextRead) {
    CTarnwick& t = Twk();
    t.shown.maxMessagesUsed = "4950";
    t.StepMaxMessagesUsed(true);
    EXPECT_EQ(t.shown.maxMessagesUsed, "5050");
    EXPECT_FALSE(t.ReadFields());
    EXPECT_EQ(ui.BoxTexts().back(), "Please enter an integer between 1 and 5000.");
}

// Closing with no changes only hides the window, and the later calls on `t` show that the instance
// lives on.
TEST_F(Tarnwick, CloseBox) {
    AddKeyword("cheap", "", "1.5");
    CTarnwick& t = Twk();
    CKeywordIdentifier& id = t.Identifier();
    // Nothing changed: hidden without a question, the instance stays.
    id.keywordsChanged = false;
    EXPECT_EQ(t.OnCloseWindow(), CTarnwick::ECloseResult::Hidden);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(t.visible);

    // A status change asks; Cancel leaves everything as it was.
    id.CycleStatus(1, KeywordCol::Status);
    ui.QueueAnswer(EAnswer::Cancel);
    EXPECT_EQ(t.OnCloseWindow(), CTarnwick::ECloseResult::Stayed);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Do you want to save the changes?"});
    EXPECT_EQ(id.keywords.CellText(1, KeywordCol::Status), "Ignore");
    EXPECT_TRUE(id.keywordsChanged);
    EXPECT_FALSE(FileExists(Path(SWorkingFiles::kKeyword)));

    // No closes the window without writing the keyword file; Yes writes it.
    ui.QueueAnswer(EAnswer::No);
    EXPECT_EQ(t.OnCloseWindow(), CTarnwick::ECloseResult::Closed);
    EXPECT_FALSE(FileExists(Path(SWorkingFiles::kKeyword)));

    ui.QueueAnswer(EAnswer::Yes);
    EXPECT_EQ(t.OnCloseWindow(), CTarnwick::ECloseResult::Closed);
    EXPECT_TRUE(FileExists(Path(SWorkingFiles::kKeyword)));
}

// When the save chosen at close fails, the window stays open and the changed mark is kept; the
// second box reports the failure after the question.
TEST_F(Tarnwick, CloseKeepsTheWindowWhenTheSaveFails) {
    AddKeyword("cheap", "", "1.5");
    CTarnwick& t = Twk();
    CKeywordIdentifier& id = t.Identifier();
    id.keywordsChanged = true;
    // A folder where the keyword file should be cannot be replaced.
    std::filesystem::create_directory(Path(SWorkingFiles::kKeyword));
    ui.QueueAnswer(EAnswer::Yes);
    EXPECT_EQ(t.OnCloseWindow(), CTarnwick::ECloseResult::Stayed);
    EXPECT_TRUE(id.keywordsChanged);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_NE(ui.boxes[1].text.find("Could not save the keyword file"), std::string::npos);
}

// Opening arms the introduction timer, and firing it shows the text once and disarms it; Hide then
// Show arms it again, but with the help wizard switched off the firing adds no text.
TEST_F(Tarnwick, IntroductionFollowsTheHelpWizardSwitch) {
    CTarnwick& t = Twk();
    EXPECT_TRUE(t.introTimerPending);
    t.IntroTimerFired();
    EXPECT_FALSE(t.introTimerPending);
    ASSERT_EQ(ui.helpWizard.size(), 1u);
    EXPECT_EQ(ui.helpWizard[0],
              "Tarnwick (TWK)\r\n\r\nUse the menu function 'Show/Hide Tarnwick' to display or "
              "hide TWK. It has 2 main functions:\r\n\r\n1. Identify (or Auto*) - to identify "
              "spams\r\n\r\n2. Update - to update TWK\r\n\r\nSee Help for further explanation.");
    t.Hide();
    t.Show();
    EXPECT_TRUE(t.introTimerPending);
    app.Settings().helpWizardEnabled = false;
    t.IntroTimerFired();
    EXPECT_EQ(ui.helpWizard.size(), 1u);
}

TEST_F(Tarnwick, IgnoredWordsFileIsReadAtOpeningAndCutToWholeLines) {
    std::string words;
    while (words.size() < 12000) words += "word" + std::to_string(words.size()) + "\n";
    ASSERT_TRUE(WriteFileAtomically(Path(SWorkingFiles::kIgnored), words));
    CTarnwick& t = Twk();
    CKeywordIdentifier& id = t.Identifier();
    const std::string& text = id.IgnoredText();
    EXPECT_LE(text.size(), 9999u);
    EXPECT_GT(text.size(), 9900u);
    // The kept text is a prefix of the file that ends right before a newline, so the cut falls
    // between lines.
    EXPECT_EQ(words.compare(0, text.size(), text), 0);
    EXPECT_EQ(words[text.size()], '\n');   // no word is kept half
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("longer than 9,999 bytes"), std::string::npos);

    // A short text is stored whole; for it the call gives false.
    EXPECT_FALSE(id.SetIgnoredText("you\nthe\n"));
    EXPECT_EQ(id.IgnoredText(), "you\nthe\n");
}

// What the boxes show is what gets saved, even when nothing wrote it back
// into the identifier's values yet; a typed value the range check refuses is
// reported and the value before it is saved instead.
TEST_F(Tarnwick, SaveTakesWhatTheBoxesShow) {
    AddKeyword("cheap", "", "2.5", 3);
    CTarnwick& t = Twk();
    t.shown.maxMessagesUsed = "1200";
    t.shown.keywordThreshold = "0.02";
    t.shown.spamThreshold = "3.5";
    ASSERT_TRUE(t.SaveKeywords());
    EXPECT_TRUE(ui.boxes.empty());
    CSheet file;
    ASSERT_TRUE(file.ReadFile(Path(SWorkingFiles::kKeyword)));
    // Row 1 holds the maximum, row 5 the keyword threshold and row 6 the spam threshold. The
    // threshold is compared through a float because it is stored at float precision.
    EXPECT_EQ(file.CellNumber(1, 1), 1200);
    EXPECT_EQ(file.CellNumber(5, 1), static_cast<double>(0.02f));
    EXPECT_EQ(file.CellNumber(6, 1), 3.5);
    // Saving also puts the shown values into the identifier.
    EXPECT_EQ(t.Identifier().maxMessagesUsed, 1200);

    // 6000 is refused with the range message, yet the save still goes ahead, using the previous
    // 1200.
    t.shown.maxMessagesUsed = "6000";
    ASSERT_TRUE(t.SaveKeywords());
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Please enter an integer between 1 and 5000."});
    ASSERT_TRUE(file.ReadFile(Path(SWorkingFiles::kKeyword)));
    EXPECT_EQ(file.CellNumber(1, 1), 1200);
}

// The click direction comes from the Header list's flag, and each click flips it. With the flag
// false, the Score heading sorts descending, so "a" (3) comes first and the flag turns true; the
// Pattern heading then sorts ascending, so "c" comes last and the flag turns false again.
TEST_F(Tarnwick, HeadingClickAndTypingReachTheHeaderList) {
    AddKeyword("b", "", "1", 1);
    AddKeyword("a", "", "3", 1);
    AddKeyword("c", "", "2", 1);
    CTarnwick& t = Twk();
    CKeywordIdentifier& id = t.Identifier();
    app.Headers().headingSortAscending = false;
    t.OnKeywordCellClicked(0, KeywordCol::Score);   // descending
    EXPECT_EQ(id.keywords.CellText(1, KeywordCol::Pattern), "a");
    EXPECT_TRUE(app.Headers().headingSortAscending);
    t.OnKeywordCellClicked(0, KeywordCol::Pattern);   // ascending
    EXPECT_EQ(id.keywords.CellText(3, KeywordCol::Pattern), "c");
    EXPECT_FALSE(app.Headers().headingSortAscending);

    // A typed change in the keyword table marks both the Header list and the keyword lists as
    // changed.
    app.Headers().headersChanged = false;
    t.OnKeywordContentsChanged();
    EXPECT_TRUE(app.Headers().headersChanged);
    EXPECT_TRUE(id.keywordsChanged);
}

}  // namespace

// The Tarnwick's presenter: each typed event and result of a pass in, the
// status text and progress the window has always shown out.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "messages/header_list.h"
#include "passes/pass_events.h"
#include "presenters/tarnwick_presenter.h"
#include "support/tarnwick_fixture.h"
#include "support/layers.h"

namespace {

// Builds a bare result with only the phase, kind and nothing-to-do reason set; every other field
// keeps SPassResult's defaults, so each table row states only what it tests.
SPassResult TwkPresenterResult(EPassPhase phase, EPassResult kind,
                               ENothingToDo nothing = ENothingToDo::None) {
    SPassResult r;
    r.phase = phase;
    r.kind = kind;
    r.nothing = nothing;
    return r;
}

// One table row: a named result to hand to Finished, and the exact status text expected
// afterwards. The name becomes the gtest instance name, so it must be a valid identifier and
// unique in the table.
struct STwkPresenterResultCase {
    const char* name;
    SPassResult result;
    std::string status;   // what the status text reads afterwards
};

// Takes r by value and returns the copy with the counts and learned text filled in, so it can wrap
// TwkPresenterResult. Example: With(Result(Updating, Ok), 3, 500) must read "Update OK - 3 of 500
// messages processed."
SPassResult TwkPresenterWith(SPassResult r, int processed, int considered, std::string learned = "") {
    r.processed = processed;
    r.considered = considered;
    r.learned = std::move(learned);
    return r;
}

// Learning-phase Ok result. The counts text goes into learned, which the expected status puts
// after a semicolon: (3, 1, 2) reads "3 learnt, 1 moved, 2 unchanged; " followed by that text.
SPassResult TwkPresenterLearnt(long learnt, long moved, long unchanged, std::string counts) {
    SPassResult r = TwkPresenterResult(EPassPhase::Learning, EPassResult::Ok);
    r.learnt = learnt;
    r.moved = moved;
    r.unchanged = unchanged;
    r.learned = std::move(counts);
    return r;
}

// Failed result with a reason. The table shows the reason changes the wording: in Learning a
// non-empty why gives "Update failed - nothing learnt." and an empty one leaves the status alone,
// while in Identifying an empty why reads "Ready".
SPassResult TwkPresenterFailed(EPassPhase phase, std::string why) {
    SPassResult r = TwkPresenterResult(phase, EPassResult::Failed);
    r.why = std::move(why);
    return r;
}

// Seeded as the status before each Finished call. A row expecting exactly this text is one where
// the presenter must not write the status; it is also the fallback when ResultText gives no value.
const std::string kTwkPresenterBefore = "Before the pass";

// In every phase an EmptyList reason leaves the status untouched. Update counts read "N of M
// messages processed", and an Ok update cut short by Stop still reads "Update OK". Stopped reads
// "Ready" in Identifying but "Stopped - nothing learnt." in Learning.
const STwkPresenterResultCase kTwkPresenterResultCases[] = {
    {"IdentifiedReady", TwkPresenterResult(EPassPhase::Identifying, EPassResult::Ok), "Ready"},
    {"IdentifyStoppedIsReadyToo", TwkPresenterResult(EPassPhase::Identifying, EPassResult::Stopped),
     "Ready"},
    {"IdentifyFailedStoreIsReady", TwkPresenterFailed(EPassPhase::Identifying, ""), "Ready"},
    {"IdentifiedWithTooFewLearnt",
     TwkPresenterWith(TwkPresenterResult(EPassPhase::Identifying, EPassResult::Ok), 2, 0,
                      "learnt from your marks: 20 spam and 20 good messages - too few to mark "
                      "much: mark at least 180 more \"SPAM\", then Update."),
     "Ready - learnt from your marks: 20 spam and 20 good messages - too few to mark much: mark "
     "at least 180 more \"SPAM\", then Update."},
    {"IdentifyEmptyListLeavesStatus",
     TwkPresenterResult(EPassPhase::Identifying, EPassResult::NothingToDo, ENothingToDo::EmptyList),
     kTwkPresenterBefore},
    {"UpdateOk", TwkPresenterWith(TwkPresenterResult(EPassPhase::Updating, EPassResult::Ok), 3, 500),
     "Update OK - 3 of 500 messages processed."},
    // The ends of the update pass's own tests: one message of one, two of
    // two (Learn All), one learnt before Stop of three.
    {"UpdateOkOneOfOne", TwkPresenterWith(TwkPresenterResult(EPassPhase::Updating, EPassResult::Ok), 1, 1),
     "Update OK - 1 of 1 messages processed."},
    {"UpdateOkTwoOfTwo", TwkPresenterWith(TwkPresenterResult(EPassPhase::Updating, EPassResult::Ok), 2, 2),
     "Update OK - 2 of 2 messages processed."},
    {"UpdateStoppedOneOfThree",
     TwkPresenterWith(TwkPresenterResult(EPassPhase::Updating, EPassResult::Ok), 1, 3),
     "Update OK - 1 of 3 messages processed."},
    {"UpdateNothingNewOneOfOne",
     TwkPresenterWith(TwkPresenterResult(EPassPhase::Updating, EPassResult::NothingNew), 1, 1),
     "Update found nothing new to learn - 1 of 1 messages processed."},
    {"UpdateNothingNew",
     TwkPresenterWith(TwkPresenterResult(EPassPhase::Updating, EPassResult::NothingNew), 2, 2),
     "Update found nothing new to learn - 2 of 2 messages processed."},
    {"UpdateNoMessage",
     TwkPresenterResult(EPassPhase::Updating, EPassResult::NothingToDo, ENothingToDo::NoMessage),
     "Ready"},
    {"UpdateEmptyTable",
     TwkPresenterResult(EPassPhase::Updating, EPassResult::NothingToDo, ENothingToDo::EmptyTable),
     "Filter is empty!"},
    {"UpdateEmptyListLeavesStatus",
     TwkPresenterResult(EPassPhase::Updating, EPassResult::NothingToDo, ENothingToDo::EmptyList),
     kTwkPresenterBefore},
    {"LearntFromMarks",
     TwkPresenterLearnt(3, 1, 2, "learnt from your marks: 4 spam and 2 good messages."),
     "Update OK - 3 learnt, 1 moved, 2 unchanged; learnt from your marks: 4 spam and 2 good "
     "messages."},
    // The learning pass's own tests: marks learnt, moved and learnt again.
    {"LearntOneNew", TwkPresenterLearnt(1, 0, 0, "learnt from your marks: 1 spam and 0 good messages."),
     "Update OK - 1 learnt, 0 moved, 0 unchanged; learnt from your marks: 1 spam and 0 good "
     "messages."},
    {"LearntOneMoved", TwkPresenterLearnt(0, 1, 2, "learnt from your marks: 2 spam and 1 good messages."),
     "Update OK - 0 learnt, 1 moved, 2 unchanged; learnt from your marks: 2 spam and 1 good "
     "messages."},
    {"LearnStopped", TwkPresenterResult(EPassPhase::Learning, EPassResult::Stopped),
     "Stopped - nothing learnt."},
    {"LearnFailed", TwkPresenterFailed(EPassPhase::Learning, "disk I/O error"),
     "Update failed - nothing learnt."},
    {"LearnStoreUnopenedLeavesStatus", TwkPresenterFailed(EPassPhase::Learning, ""),
     kTwkPresenterBefore},
    {"LearnNothingMarked",
     TwkPresenterResult(EPassPhase::Learning, EPassResult::NothingToDo, ENothingToDo::NothingMarked),
     "Ready"},
    {"LearnEmptyListLeavesStatus",
     TwkPresenterResult(EPassPhase::Learning, EPassResult::NothingToDo, ENothingToDo::EmptyList),
     kTwkPresenterBefore},
};

// Each instance gets its own CTarnwick from CTarnwickFixture and one row of the table.
class TwkPresenterResults : public CTarnwickFixture,
                            public ::testing::WithParamInterface<STwkPresenterResultCase> {};

TEST_P(TwkPresenterResults, WritesTheWindowsStatusText) {
    const STwkPresenterResultCase& c = GetParam();
    CTarnwick& t = Twk();
    // Seeding the status lets a row that expects kTwkPresenterBefore prove the presenter left the
    // text alone.
    t.statusText = kTwkPresenterBefore;
    t.progress = 42;
    CTarnwickPresenter presenter(t);
    // Finished is the only call, with no Started, Step or Progress before it, so the status comes
    // from the result alone.
    presenter.Finished(c.result);
    EXPECT_EQ(t.statusText, c.status);
    // The bar stays where the pass left it unless the result places it.
    EXPECT_EQ(t.progress, 42);
    // The CLI prints the same words.
    EXPECT_EQ(CTarnwickPresenter::ResultText(c.result).value_or(kTwkPresenterBefore), c.status);
}

// The name generator gives each instance the row's name, so a failure shows as, for example,
// Table/TwkPresenterResults.WritesTheWindowsStatusText/UpdateEmptyTable.
INSTANTIATE_TEST_SUITE_P(Table, TwkPresenterResults, ::testing::ValuesIn(kTwkPresenterResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One step event: its step and progress value, the status text it must leave, and where the bar
// must stand after it.
struct STwkPresenterStepCase {
    EPassStep step;
    int progress;          // the event's
    std::string status;
    int shownProgress;     // the bar afterwards (it stood at 37)
};

class TwkPresenterSteps : public CTarnwickFixture {};

// A progress of -1 leaves the bar where it stood, and any value from 0 to 100 is placed as given.
// The status text is set for every step, and the texts are compared exactly, dots included:
// "Computing score..." has three.
TEST_F(TwkPresenterSteps, EachStepShowsItsTextAndPlacesTheBarWhenGiven) {
    const STwkPresenterStepCase cases[] = {
        {EPassStep::Analyzing, -1, "Analyzing..", 37},
        {EPassStep::Identifying, -1, "Identifying spams..", 37},
        {EPassStep::LearningFromMarks, 0, "Learning from your marks..", 0},
        {EPassStep::Classifying, -1, "Classifying..", 37},
        {EPassStep::Grouping, 0, "Grouping..", 0},
        {EPassStep::ComputingScore, 100, "Computing score...", 100},
        {EPassStep::PostProcessing, 100, "Post processing..", 100},
        {EPassStep::DeletingEmptyRows, 100, "Deleting Empty Rows..", 100},
        {EPassStep::KeepTest, -1, "Direct Deletion..", 37},
    };
    CTarnwick& t = Twk();
    CTarnwickPresenter presenter(t);
    for (const STwkPresenterStepCase& c : cases) {
        // Reset before each step, so a row that expects 37 proves this step left the bar alone and
        // not that an earlier row put it there.
        t.progress = 37;
        // Every step is sent in the Updating phase, so these rows expect the text to depend on the
        // step only.
        presenter.Step(EPassPhase::Updating, c.step, c.progress);
        EXPECT_EQ(t.statusText, c.status);
        EXPECT_EQ(t.progress, c.shownProgress) << c.status;
    }
}

// The expected bars match done*100/total truncated: 1 of 3 gives 33, 2 of 3 gives 66 and 3 of 3
// gives 100. A negative done (-1 of 3) or a zero total (4 of 0) leaves the bar at 55 rather than
// dividing by zero.
TEST_F(TwkPresenterSteps, ProgressPlacesTheBarAndCountsAndShowsTheFields) {
    struct SCase {
        int done, total;
        int bar;   // it stood at 55
    } const cases[] = {{0, 5, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {-1, 3, 55}, {4, 0, 55}};
    CTarnwick& t = Twk();
    CTarnwickPresenter presenter(t);
    for (const SCase& c : cases) {
        t.progress = 55;
        // A typed text is replaced by the value when the fields are shown.
        t.shown.spamThreshold = "typed";
        // The processed, spam and kept counts must reach the window's fields on every call,
        // including the rows that leave the bar alone.
        SPassProgress p;
        p.done = c.done;
        p.total = c.total;
        p.processed = 7;
        p.spam = 3;
        p.kept = 1;
        presenter.Progress(p);
        EXPECT_EQ(t.progress, c.bar) << c.done << " of " << c.total;
        EXPECT_EQ(t.processedCount, 7);
        EXPECT_EQ(t.spamCount, 3);
        EXPECT_EQ(t.keptCount, 1);
        // Progress rewrites the shown threshold field on each call, here to "1", whatever text was
        // typed into it.
        EXPECT_EQ(t.shown.spamThreshold, "1");
    }
}

// What an identification counted, and why the learned method marked little,
// on the Header window's line.
TEST_F(TwkPresenterSteps, IdentifiedCountsAndTheLearnedShortfallMakeTheHeaderLine) {
    // The line always starts "Total S of P identified as spams". Kept above zero adds ", K to be
    // kept", review above zero adds ". R to review", and a non-empty learned text follows " The
    // learned method has ". Example: 9, 1, 1, 3 reads "Total 1 of 9 identified as spams, 1 to be
    // kept. 3 to review." and then the shortfall.
    struct SCase {
        int processed, spam, kept, review;
        std::string learned;   // the result's
        std::string line;
    } const cases[] = {
        {4, 3, 0, 0, "", "Total 3 of 4 identified as spams."},
        {4, 1, 1, 0, "", "Total 1 of 4 identified as spams, 1 to be kept."},
        {5, 1, 0, 2, "", "Total 1 of 5 identified as spams. 2 to review."},
        {2, 1, 1, 1, "", "Total 1 of 2 identified as spams, 1 to be kept. 1 to review."},
        // The identification pass's own tests: a "Keep" rule kept one of
        // four; the learned method with nothing learnt.
        {4, 1, 1, 0, "", "Total 1 of 4 identified as spams, 1 to be kept."},
        {2, 1, 0, 0,
         "learnt from your marks: 0 spam and 0 good messages - too few to mark much: mark at "
         "least 200 more \"SPAM\" and 200 more \"Keep\", then Update.",
         "Total 1 of 2 identified as spams. The learned method has learnt from your marks: 0 "
         "spam and 0 good messages - too few to mark much: mark at least 200 more \"SPAM\" and "
         "200 more \"Keep\", then Update."},
        // Rows waiting for review, with the learned method's shortfall.
        {9, 1, 1, 3, "learnt from your marks: 20 spam and 20 good messages - too few to mark much.",
         "Total 1 of 9 identified as spams, 1 to be kept. 3 to review. The learned method has "
         "learnt from your marks: 20 spam and 20 good messages - too few to mark much."},
        {2, 0, 0, 0, "learnt from 1 spam and 0 good messages: it needs more",
         "Total 0 of 2 identified as spams. The learned method has learnt from 1 spam and 0 good "
         "messages: it needs more"},
    };
    // One presenter and window serve every row, so each expected line also proves Identified and
    // Finished together replace the previous row's line rather than adding to it.
    CTarnwick& t = Twk();
    CTarnwickPresenter presenter(t);
    for (const SCase& c : cases) {
        SPassProgress counts;
        counts.processed = c.processed;
        counts.spam = c.spam;
        counts.kept = c.kept;
        counts.review = c.review;
        // The counts arrive through Identified, but the learned shortfall only comes with the
        // Finished result, so both calls are made, in this order, before the line is checked.
        presenter.Identified(counts);
        SPassResult r = TwkPresenterResult(EPassPhase::Identifying, EPassResult::Ok);
        r.learned = c.learned;
        presenter.Finished(r);
        EXPECT_EQ(t.Headers().statusLine, c.line);
        // The result of the pass alone words the same line.
        r.processed = c.processed;
        r.spam = c.spam;
        r.kept = c.kept;
        r.review = c.review;
        // IdentifiedText builds the same line from the result alone once the counts are copied
        // onto it, without any call to Identified.
        EXPECT_EQ(CTarnwickPresenter::IdentifiedText(r), c.line);
    }
    // Only an identification's end adds to the line.
    t.Headers().statusLine = "kept";
    // A Learning-phase result, which must leave the Header line as it was.
    presenter.Finished(TwkPresenterLearnt(1, 0, 0, "learnt from 1 spam"));
    EXPECT_EQ(t.Headers().statusLine, "kept");
}

// Started stores the row count it is given in messageCount. TakeTypedSettings parses the shown
// threshold text "2.5" into the identifier's float setting, the reverse of Progress writing that
// field.
TEST_F(TwkPresenterSteps, StartedTakesTheRowCountAndTypedSettingsAreRead) {
    CTarnwick& t = Twk();
    CTarnwickPresenter presenter(t);
    presenter.Started(EPassPhase::Identifying, 12);
    EXPECT_EQ(t.messageCount, 12);
    t.shown.spamThreshold = "2.5";
    presenter.TakeTypedSettings();
    EXPECT_FLOAT_EQ(t.Identifier().spamThreshold, 2.5f);
}

}  // namespace

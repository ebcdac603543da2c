// The keyword identifier without any window: learnt and used through the
// passes with a Header list and a report of its own, never making the
// Tarnwick, and the typed results those passes give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/identify_pass.h"
#include "passes/learn_pass.h"
#include "passes/pass_events.h"
#include "passes/update_pass.h"
#include "identifier/keyword_identifier.h"
#include "support/tarnwick_fixture.h"
#include "support/layers.h"

namespace {

// Everything a message offers besides its words, so that only the words
// named in a test are learnt.
const std::string kAloneAllPatterns =
    "[Subject: Empty][Subject: Short <10][ReturnPath: Empty][From: Empty]"
    "[From: Not In ReturnPath][To: Empty][To: Wrong][Body: Empty][Body: Short <10][Body: NoWord]";

// Records what a pass reports, in order.
class CAloneRecorder : public CPassReport {
public:
    // Each Started records the message count the pass announces.
    void Started(EPassPhase, int messages) override { started.push_back(messages); }
    void TakeTypedSettings() override { ++settingsTaken; }
    void Step(EPassPhase, EPassStep step, int) override { steps.push_back(step); }
    void Progress(const SPassProgress& p) override {
        // Only reports with a count of zero or more are logged, while last keeps every report, so
        // the log shows one entry per message handled.
        if (p.done >= 0) done.push_back(p.done);
        last = p;
    }
    void Identified(const SPassProgress& counts) override { identified.push_back(counts); }
    void Finished(const SPassResult& r) override { results.push_back(r); }

    std::vector<int> started;
    int settingsTaken = 0;
    std::vector<EPassStep> steps;
    std::vector<int> done;
    SPassProgress last;
    std::vector<SPassProgress> identified;
    std::vector<SPassResult> results;
};

class KeywordIdentifierAlone : public CTarnwickFixture {
protected:
    // Sender, recipients and return path are blanked so only the subject and body give strings.
    // The uid prefix is joined to the subject, so an empty prefix still leaves a uid.
    int AddWords(const std::string& subject, const std::string& body, const std::string& uid = "u") {
        SRow r;
        r.from = r.toCc = r.returnPath = "";
        r.subject = subject;
        r.body = body;
        r.uid = uid + subject;
        return AddRow(r);
    }
    // The identifier is built on the fixture's context alone, with no Tarnwick.
    CKeywordIdentifier id{ctx};
    CAloneRecorder report;
};

TEST_F(KeywordIdentifierAlone, LearnsThenIdentifiesWithoutTheTarnwick) {
    // Every message pattern is ignored, so only the words are learnt.
    id.SetIgnoredText(kAloneAllPatterns);
    id.keywordThreshold = 0.001f;
    id.spamThreshold = 0.5f;
    id.learnOption = 1;
    for (int i = 0; i < 3; ++i) AddWords("offer" + std::to_string(i), "cheap pills now");

    const SPassResult updated = CUpdatePass(id, app.Headers(), nullptr, report).OnUpdateKeywords();
    EXPECT_EQ(updated.kind, EPassResult::Ok);
    EXPECT_EQ(updated.processed, 3);
    EXPECT_EQ(updated.considered, 3);   // at most Max Messages Used (1000)
    // The update reports its steps in this order, once each.
    EXPECT_EQ(report.steps,
              (std::vector<EPassStep>{EPassStep::Analyzing, EPassStep::Classifying,
                                      EPassStep::Grouping, EPassStep::ComputingScore,
                                      EPassStep::PostProcessing, EPassStep::DeletingEmptyRows}));
    EXPECT_EQ(report.done, (std::vector<int>{1, 2, 3}));
    EXPECT_GT(id.keywordCount, 0);
    EXPECT_TRUE(id.keywordsChanged);
    EXPECT_TRUE(id.sortedFlag);

    const int stranger = AddWords("hello", "quokka zebra");
    // The recorder is reset so the identify pass's reports are checked alone.
    report = CAloneRecorder{};
    const SPassResult identified = CIdentifyPass(id, app.Headers(), nullptr, report).OnIdentify();
    EXPECT_EQ(identified.kind, EPassResult::Ok);
    EXPECT_EQ(identified.processed, 4);
    EXPECT_EQ(identified.spam, 3);
    EXPECT_EQ(report.last.spam, 3);
    EXPECT_EQ(report.done, (std::vector<int>{1, 2, 3, 4}));
    // Three words learnt three times each score far beyond the threshold
    // (above 90 the mark is "SPAM"); the stranger's words were never learnt.
    for (int i = 0; i < 3; ++i) {
        const int row = RowOfSubject("offer" + std::to_string(i));
        // Comparing four characters accepts both "SPAM" and "SPAM*".
        EXPECT_EQ(Status(row).substr(0, 4), "SPAM") << i;
        EXPECT_NE(Reasoning(row).find("pills"), std::string::npos) << Reasoning(row);
    }
    (void)stranger;
    EXPECT_EQ(Status(RowOfSubject("hello")), "");
    // The stranger's unlearnt words score 0 and leave the row unmarked.
    EXPECT_EQ(Reasoning(RowOfSubject("hello")), " (0.000) ");
    // The Header line's counts, told once (the presenter words them).
    ASSERT_EQ(report.identified.size(), 1u);
    EXPECT_EQ(report.identified[0].spam, 3);
    EXPECT_EQ(report.identified[0].processed, 4);
    EXPECT_EQ(report.identified[0].kept, 0);
    EXPECT_EQ(report.identified[0].review, 0);
    // No window state was made for any of it.
    EXPECT_EQ(app.Tarnwick(), nullptr);
}

TEST_F(KeywordIdentifierAlone, ResultsSayHowEachPassEnded) {
    // One pass outcome per case: how many rows the list holds, whether their uids are cleared,
    // whether Stop is pressed at the first pump, and what the update and identify passes must
    // return.
    struct SCase {
        const char* name;
        int rows;            // messages in the list
        bool withoutUid;     // rows deleted on the server
        bool stop;           // Stop at the first row
        EPassResult update;
        ENothingToDo updateWhy;
        EPassResult identify;
    } const cases[] = {
        {"empty list", 0, false, false, EPassResult::NothingToDo, ENothingToDo::EmptyList,
         EPassResult::NothingToDo},
        {"only deleted rows", 2, true, false, EPassResult::NothingToDo, ENothingToDo::NoMessage,
         EPassResult::Ok},
        {"stopped at once", 2, false, true, EPassResult::NothingToDo, ENothingToDo::NoMessage,
         EPassResult::Stopped},
        {"learnt", 2, false, false, EPassResult::Ok, ENothingToDo::None, EPassResult::Ok},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        app.Headers().sheet.ClearAll();
        for (int i = 0; i < c.rows; ++i)
            AddWords("m" + std::to_string(i), "lucky winner", c.withoutUid ? "" : "u");
        // AddWords never leaves a uid empty, so the Uid cells are cleared here to stand for rows
        // deleted on the server.
        if (c.withoutUid)
            for (int r = 1; r <= c.rows; ++r) app.Headers().sheet.SetCellText(r, MessageCol::Uid, "");
        ui.onPump = [&] {
            // With c.stop set, the first pump raises the stop flag. The update then learns nothing
            // and the identify pass ends as Stopped.
            if (c.stop) ctx.stopFlag = true;
            return false;
        };
        id.SetIgnoredText(kAloneAllPatterns);
        // Old boxes are cleared so the check below sees only this case's refusals.
        ui.boxes.clear();
        const SPassResult u = CUpdatePass(id, app.Headers(), nullptr, report).OnUpdateKeywords();
        EXPECT_EQ(u.kind, c.update);
        EXPECT_EQ(u.nothing, c.updateWhy);
        // Every refusal was told in a message; a pass that learnt was not.
        EXPECT_EQ(ui.boxes.empty(), c.update == EPassResult::Ok);
        const SPassResult i = CIdentifyPass(id, app.Headers(), nullptr, report).OnIdentify();
        EXPECT_EQ(i.kind, c.identify);
        // The flag is lowered so it does not carry into the next case.
        ctx.stopFlag = false;
    }
}

TEST_F(KeywordIdentifierAlone, LearningFromMarksCountsSpamAndGood) {
    struct SCase {
        const char* name;
        std::vector<std::string> marks;
        EPassResult kind;
        int spam, kept;
    } const cases[] = {
        {"nothing marked", {"", "SPAM*"}, EPassResult::NothingToDo, 0, 0},
        {"spam and good", {"SPAM", "Keep", "SPAM", ""}, EPassResult::Ok, 2, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        app.Headers().sheet.ClearAll();
        for (std::size_t i = 0; i < c.marks.size(); ++i) {
            const int row = AddWords("s" + std::to_string(i), "some words here " + std::to_string(i));
            app.Headers().sheet.SetCellText(row, MessageCol::Status, c.marks[i]);
        }
        // The pass is kept as an object so its Result can be read after OnLearnFromMarks.
        CLearnPass pass(id, app.Headers(), nullptr, report);
        pass.OnLearnFromMarks();
        const SPassResult& r = pass.Result();
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.spam, c.spam);
        EXPECT_EQ(r.kept, c.kept);
        if (c.kind == EPassResult::Ok) {
            EXPECT_EQ(r.learned, "learnt from your marks: 2 spam and 1 good messages.");
        }
    }
    EXPECT_EQ(app.Tarnwick(), nullptr);
}

}  // namespace

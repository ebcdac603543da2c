// The identification pass: the rules, the exact lookup and its score, the
// status written, the reasoning, the statistics and the range of rows
// examined.

#include <gtest/gtest.h>

#include "passes/identify_pass.h"
#include "passes/update_pass.h"
#include "support/tarnwick_fixture.h"
#include "support/layers.h"

namespace {

class Identification : public CTarnwickFixture {};

// One keyword-table row as three texts. The score keeps any leading "*" or "#", which the rule
// cases below depend on.
struct SKeyword {
    std::string text, status, score;
};

// One rule case: the keyword rows in table order, the body of a single message, the status the row
// carries before the pass ("previous"), and the status and reasoning the pass must leave.
struct SRuleCase {
    const char* name;
    std::vector<SKeyword> table;
    std::string body;
    std::string previous;
    std::string status;      // expected
    std::string reasoning;   // expected; "" = not checked
};

class Rules : public CTarnwickFixture, public ::testing::WithParamInterface<SRuleCase> {};

// Each case starts from its own table and a one-row Header list, so row 1 is the message under
// test.
TEST_P(Rules, DecideTheStatus) {
    const SRuleCase& c = GetParam();
    for (const SKeyword& k : c.table) AddKeyword(k.text, k.status, k.score);
    SRow r;
    // The subject is the same in every case and holds none of the cases' keywords, so only the
    // body decides the match.
    r.subject = "hello world";
    r.body = c.body;
    r.status = c.previous;
    AddRow(r);
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(1), c.status);
    // An empty expected reasoning leaves that column unchecked for cases that test only the
    // status.
    if (!c.reasoning.empty()) {
        EXPECT_EQ(Reasoning(1), c.reasoning);
    }
}

// A Keep row ("*" score) ends as "Keep*" with a 0.000 score; a SPAM row ("#" score) ends as
// "SPAM*" with 98.000 and "(SPAM)". Keep matches inside a word and ignores case. SPAM needs a word
// start and only tries the first occurrence: in "the cashier has cash now" the rule fails and the
// exact lookup gives plain "SPAM" at 99. An earlier Keep row wins over a later SPAM row, and a
// SPAM rule replaces the identifier's own "Keep*".
INSTANTIATE_TEST_SUITE_P(
    KeepAndSpamRules, Rules,
    ::testing::Values(
        SRuleCase{"keep_worked_example", {{"bob", "Keep", "*1.000"}}, "from bob today", "", "Keep*",
                  " (0.000) bob"},
        SRuleCase{"spam_worked_example", {{"cash", "SPAM", "#1.000"}}, "get cash now", "", "SPAM*",
                  " (98.000) cash (SPAM)"},
        SRuleCase{"keep_is_a_substring", {{"bob", "Keep", "*1.000"}}, "ask bobby", "", "Keep*", ""},
        SRuleCase{"keep_key_is_lowered", {{"BOB", "Keep", "*1.000"}}, "ask bobby", "", "Keep*", ""},
        SRuleCase{"keep_pattern_only_protects_all", {{"[From: Sender] ", "Keep", "*1.000"}},
                  "anything at all", "", "Keep*", " (0.000) "},
        SRuleCase{"keep_empty_protects_all", {{"", "Keep", "*0"}}, "anything at all", "", "Keep*",
                  ""},
        SRuleCase{"keep_after_pattern", {{"[From: Sender] carol@x.example", "Keep", "*1.000"}},
                  "mail carol@x.example now", "", "Keep*", " (0.000) carol@x.example"},
        SRuleCase{"spam_before_period", {{"cash", "SPAM", "#1.000"}}, "get cash.", "", "SPAM*", ""},
        SRuleCase{"spam_before_hyphen", {{"cash", "SPAM", "#1.000"}}, "get cash-back", "", "SPAM*",
                  ""},
        SRuleCase{"spam_not_inside_a_word", {{"cash", "SPAM", "#1.000"}}, "ask the cashier", "", "",
                  " (0.000) "},
        // No rule match here; the word itself still meets its "SPAM" row in
        // the exact lookup (99, not the rule's 98).
        SRuleCase{"spam_not_after_bracket", {{"cash", "SPAM", "#1.000"}}, "get (cash now", "", "SPAM",
                  " (99.000) cash (SPAM)"},
        SRuleCase{"spam_first_occurrence_only", {{"cash", "SPAM", "#1.000"}},
                  "the cashier has cash now", "", "SPAM", " (99.000) cash (SPAM)"},
        SRuleCase{"spam_later_row_matches", {{"cash", "SPAM", "#2.000"}, {"loan", "SPAM", "#1.000"}},
                  "ask the cashier for a loan today", "", "SPAM*", " (98.000) loan (SPAM)"},
        SRuleCase{"keep_wins_over_spam",
                  {{"bob", "Keep", "*1.000"}, {"cash", "SPAM", "#1.000"}},
                  "bob sends cash now", "", "Keep*", " (0.000) bob"},
        SRuleCase{"spam_rule_overrides_earlier_keep", {{"cash", "SPAM", "#1.000"}}, "get cash now",
                  "Keep*", "SPAM*", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Classification, Rules,
    ::testing::Values(
        SRuleCase{"earlier_keep_stays_above_threshold", {{"pills", "", "5"}}, "pills pills", "Keep*",
                  "Keep*", " (10.000) pills, "},
        SRuleCase{"exact_spam_keyword_beats_earlier_keep",
                  {{"free", "", "0.5"}, {"pills", "SPAM", "0.2"}}, "free pills", "Keep*", "SPAM",
                  " (99.000) free, pills (SPAM)"},
        SRuleCase{"earlier_deleted_above", {{"pills", "", "5"}}, "pills now", "Deleted", "Deleted*", ""},
        SRuleCase{"earlier_deleted_below", {{"pills", "", "0.5"}}, "pills now", "Deleted*", "Deleted",
                  ""},
        SRuleCase{"earlier_spam_below_becomes_empty", {{"pills", "", "0.5"}}, "pills now", "SPAM*", "",
                  " (0.500) pills, "},
        SRuleCase{"two_matches_above_threshold", {{"pills", "", "0.6"}, {"cheap", "", "0.6"}},
                  "cheap pills", "", "SPAM*", " (1.200) cheap, pills, "},
        SRuleCase{"ignore_row_ends_the_message", {{"pills", "", "5"}, {"cheap", "Ignore", "3"}},
                  "cheap pills", "", "", " (0.000) "},
        SRuleCase{"below_keyword_threshold_stops_the_walk",
                  {{"pills", "", "0.5"}, {"low", "", "0.05"}, {"cheap", "", "0.02"}},
                  "cheap pills", "", "", " (0.500) pills, "}),
    [](const auto& info) { return std::string(info.param.name); });

// Trace: the short subject "free cash" gives 0.5, "free" 1.2 more (1.7) and "cash" 0.8 more (2.5).
// The walk ends after the third match, so "pills" at 3 is never added despite two occurrences.
TEST_F(Identification, ReasoningWorkedExampleStopsAtTheThirdMatch) {
    AddKeyword("[Subject: Short <10]", "", "0.5");
    AddKeyword("free", "", "1.2");
    AddKeyword("cash", "", "0.8");
    AddKeyword("pills", "", "3");
    SRow r;
    r.subject = "free cash";
    r.body = "pills pills";
    AddRow(r);
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(1), "SPAM*");
    EXPECT_EQ(Reasoning(1), " (2.500) [Subject: Short <10], free, cash, ");
    // "SPAM*" rows get this status-cell colour.
    EXPECT_EQ(app.Headers().sheet.CellColour(1, MessageCol::Status), CSheet::Rgb(255, 125, 129));
    // FOUND counts the matches of this pass only.
    const CSheet& k = Id().keywords;
    EXPECT_EQ(k.CellNumber(KeywordRow("free"), KeywordCol::Found), 1.0);
    // "pills" was never reached, so its FOUND cell is left empty rather than set to 0.
    EXPECT_EQ(k.CellKind(KeywordRow("pills"), KeywordCol::Found), CSheet::ECellKind::Empty);
    // A second pass over the same list must not raise FOUND to 2; each pass resets the counts.
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(k.CellNumber(KeywordRow("free"), KeywordCol::Found), 1.0);
}

// A score of 92 under a spam threshold of 95 is still marked plain "SPAM" and counted, because
// scores above 90 are treated as certain spam.
TEST_F(Identification, ThresholdAbove90WritesSpamForScoresBetween) {
    AddKeyword("pills", "", "92");
    AddMessage("hello world", "pills now");
    Twk().shown.spamThreshold = "95";
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(1), "SPAM");
    EXPECT_EQ(Twk().spamCount, 1);
}

TEST_F(Identification, StatisticsStatusLineAndHelpWizard) {
    AddKeyword("bob", "Keep", "*1.000");
    AddKeyword("pills", "", "3");
    AddKeyword("cheap", "", "0.5");
    AddMessage("a pills", "pills pills");   // 3 x 3 = 9: spam
    AddMessage("b cheap", "cheap talk");    // 0.5 + 0.5, not above 1
    AddMessage("c bob", "hi bob");          // rule: kept
    AddMessage("d none", "nothing here");   // 0
    // Four rows: 9 (spam), 1 (not above the threshold), a Keep rule (kept) and 0, which yields the
    // counts checked below.
    const SPassResult r = CIdentifyPass(Twk()).OnIdentify();
    CTarnwick& t = Twk();
    const CKeywordIdentifier& id = t.Identifier();
    EXPECT_EQ(t.processedCount, 4);
    EXPECT_EQ(t.spamCount, 1);
    EXPECT_EQ(t.keptCount, 1);
    EXPECT_FLOAT_EQ(id.maximumScore, 9.0f);
    EXPECT_FLOAT_EQ(id.minimumScore, 0.0f);
    // The rule-decided row counts in the divisor and adds nothing.
    EXPECT_FLOAT_EQ(id.averageScore, (9.0f + 1.0f + 0.0f) / 4.0f);
    // The Header line's counts (its words are the presenter's).
    EXPECT_EQ(r.kind, EPassResult::Ok);
    EXPECT_EQ(r.processed, 4);
    EXPECT_EQ(r.spam, 1);
    EXPECT_EQ(r.kept, 1);
    EXPECT_EQ(r.review, 0);
    EXPECT_EQ(r.learned, "");
    EXPECT_FALSE(app.Headers().identificationPending);
    EXPECT_TRUE(app.Headers().headersChanged);
    ASSERT_EQ(ui.helpWizard.size(), 1u);
    // Only the first sentence of the help text is compared, so the rest can change wording freely.
    EXPECT_EQ(ui.helpWizard[0].substr(0, 55), "Tarnwick (TWK) has finished the identification process.");
    // Sorted by subject afterwards.
    EXPECT_EQ(app.Headers().sheet.CellText(1, MessageCol::Subject), "a pills");
}

// The user's "SPAM" and "Keep" stand against a rule, the scores and the
// learned method alike; only unmarked rows and the identifier's own starred
// marks are scored, and only they are counted. A learned method that has
// learnt too little says so on the status line.
TEST_F(Identification, SafeDefaultUsersMarksStandInBothMethods) {
    // The rule rows are shared by every message and by both methods of the loop below.
    AddKeyword("bob", "Keep", "*1.000");
    AddKeyword("cash", "SPAM", "#1.000");
    struct SMessage {
        const char* subject;
        const char* body;
        const char* mark;
        const char* after;   // the status the pass leaves
    } const messages[] = {
        {"a condemned", "get cash now", "Keep", "Keep"},   // a SPAM rule would condemn it
        {"b protected", "hi bob", "SPAM", "SPAM"},         // a Keep rule would keep it
        {"c plain", "nothing here", "SPAM", "SPAM"},       // no score would unmark it
        {"d unmarked", "get cash now", "", "SPAM*"},
        {"e starred", "nothing here", "SPAM*", ""},        // the identifier's own mark
    };
    // The table pairs each message with the mark it starts with and the status the pass must
    // leave. Only the unmarked row and the starred row are scored, so two rows count as processed.
    for (const SMessage& m : messages) AddMessage(m.subject, m.body, m.mark);
    struct SMethod {
        EIdentifyMethod method;
        const char* learned;   // what the learned method still lacks
    } const methods[] = {
        {EIdentifyMethod::Keywords, ""},
        {EIdentifyMethod::Learned,
         "learnt from your marks: 0 spam and 0 good messages - too few to mark much: mark at "
         "least 200 more \"SPAM\" and 200 more \"Keep\", then Update."},
    };
    for (const SMethod& method : methods) {
        SCOPED_TRACE(CIdentifyMethod::Name(method.method));
        // Marks and reasoning are reset before each method, because the previous method's pass
        // rewrote the unmarked and starred rows.
        for (const SMessage& m : messages) {
            const int r = RowOfSubject(m.subject);
            app.Headers().sheet.SetCellText(r, MessageCol::Status, m.mark);
            // The reasoning store is keyed by the row's NRow cell, not by the sheet row number.
            app.Headers().messages.SetReasoning(
                static_cast<long>(app.Headers().sheet.CellNumber(r, MessageCol::NRow)), "mine");
        }
        Id().method = method.method;
        const SPassResult result = CIdentifyPass(Twk()).OnIdentify();
        for (const SMessage& m : messages) {
            const int r = RowOfSubject(m.subject);
            EXPECT_EQ(Status(r), m.after) << m.subject;
            // The reasoning stays "mine" exactly when the pass left the status untouched, so a
            // kept user mark is also left unscored.
            EXPECT_EQ(Reasoning(r) == "mine", std::string(m.mark) == m.after) << m.subject;
        }
        EXPECT_EQ(Twk().processedCount, 2);
        EXPECT_EQ(result.processed, 2);
        EXPECT_EQ(result.spam, 1);
        EXPECT_EQ(result.kept, 0);
        // Only the learned method reports a shortfall; with nothing learnt it asks for 200 more of
        // each mark.
        EXPECT_EQ(result.learned, method.learned);
    }
}

TEST_F(Identification, EmptyListIsRefused) {
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{
                                 "The Header Window is empty - nothing to filter.\n\nCheck mails or "
                                 "load an existing file and try again."});
}

TEST_F(Identification, WholeRowSelectionLimitsThePass) {
    AddKeyword("pills", "", "5");
    for (int i = 1; i <= 10; ++i) {
        // Zero-padded subjects keep the rows in insertion order when the list is sorted by
        // subject.
        const int row = AddMessage("m" + std::string(i < 10 ? "0" : "") + std::to_string(i), "pills now");
        app.Headers().sheet.SetCellText(row, MessageCol::Status, "Keep*");
        app.Headers().messages.SetReasoning(row, "old");
    }
    // Column -1 selects whole rows 5 to 9, and only those five rows are identified.
    app.Headers().sheet.SelectRange(5, -1, 9, -1);
    std::vector<int> progress;
    // Progress is sampled at each pump; returning false never asks for a stop. Five rows give 0,
    // 20, 40, 60, 80 and finally 100.
    ui.onPump = [&] {
        progress.push_back(Twk().progress);
        return false;
    };
    CTarnwick& t = Twk();
    CIdentifyPass(t).OnIdentify();
    EXPECT_EQ(t.processedCount, 5);
    EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60, 80}));
    EXPECT_EQ(t.progress, 100);
    for (int r = 1; r <= 10; ++r) {
        const bool inside = r >= 5 && r <= 9;
        // Rows outside the selection keep their old reasoning; the rows inside get the new score
        // for "pills" at 5.
        EXPECT_EQ(Reasoning(r), inside ? " (5.000) pills, " : "old") << "row " << r;
    }
}

TEST_F(Identification, SelectionPastTheListMakesNoRows) {
    AddMessage("m1", "pills now");
    AddMessage("m2", "pills now");
    // The selection runs past the last row. Only row 2 is processed, and no empty rows are created
    // up to row 40.
    app.Headers().sheet.SelectRange(2, -1, 40, -1);
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Twk().processedCount, 1);
    EXPECT_EQ(app.Headers().sheet.LastUsedRow(), 2);
}

TEST_F(Identification, RowsWithoutUidAndTheStopButton) {
    // A row without a unique id was deleted on the server. It is marked "Deleted", gets no
    // reasoning and is not counted.
    SRow gone;
    gone.subject = "a";
    gone.uid = "";
    AddRow(gone);
    AddMessage("b", "pills");
    AddMessage("c", "pills");
    int pumps = 0;
    // The stop flag goes up at the third pump. Only "b" gets scored, and "c" keeps an empty
    // reasoning.
    ui.onPump = [&] {
        if (++pumps == 3) app.Context().stopFlag = true;
        return pumps == 3;
    };
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(1), "Deleted");
    EXPECT_EQ(Reasoning(1), "");
    EXPECT_EQ(Twk().processedCount, 1);
    EXPECT_EQ(Reasoning(3), "");
}

// The learner: what is learnt and marked moves the verdict of the next pass.
TEST_F(Identification, TrainScoreRetrainAndWatchTheVerdictMove) {
    const int probe = AddMessage("cheap pills for you", "buy cheap pills now, cheap pills today");
    // With an empty keyword table the probe is not marked.
    CIdentifyPass(Twk()).OnIdentify();
    ASSERT_EQ(Status(RowOfSubject("cheap pills for you")), "");

    // Learn from messages that keep saying the same words.
    for (int i = 0; i < 5; ++i) AddMessage("cheap pills offer", "cheap pills cheap pills");
    AddMessage("meeting", "agenda for the meeting on monday");
    Twk().shown.spamThreshold = "5";
    // The update learns keywords from the list, after which the repeated words mark the probe as
    // spam.
    CUpdatePass(Twk()).OnUpdateKeywords();
    CIdentifyPass(Twk()).OnIdentify();
    ASSERT_TRUE(IsSpamStatus(Status(RowOfSubject("cheap pills for you"))));
    (void)probe;

    // The user says this sender's mail is wanted and learns again: the sender
    // becomes a "Keep" row and protects the same message.
    const int row = RowOfSubject("cheap pills for you");
    // The user's "Keep" on the probe makes the next update learn its sender as a "Keep" row.
    app.Headers().sheet.SetCellText(row, MessageCol::Status, "Keep");
    CUpdatePass(Twk()).OnUpdateKeywords();
    EXPECT_EQ(Id().keywords.CellText(KeywordRow("[From: Sender] ann@example.org"), KeywordCol::Status),
              "Keep");
    // The mark is cleared so the pass scores the row again instead of leaving the user's mark
    // standing.
    app.Headers().sheet.SetCellText(RowOfSubject("cheap pills for you"), MessageCol::Status, "");
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(RowOfSubject("cheap pills for you")), "Keep*");
    // The Keep rule's reasoning names the text after the "[From: Sender] " pattern, at a score of
    // 0.000.
    EXPECT_EQ(Reasoning(RowOfSubject("cheap pills for you")), " (0.000) ann@example.org");
}

}  // namespace

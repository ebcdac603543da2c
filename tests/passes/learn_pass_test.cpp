// The learned method inside the Tarnwick: learning the Header list's own
// marks (once per message, moved when the mark changes, rolled back by
// Stop), and identification that lets the explicit "Keep" and "SPAM" rules
// decide before the learnt statistics.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "passes/identify_pass.h"
#include "passes/learn_pass.h"
#include "identifier/learned_identifier.h"
#include "messages/message_row.h"
#include "support/tarnwick_fixture.h"
#include "support/layers.h"

namespace {

class LearnedMethod : public CTarnwickFixture {
protected:
    int uid_ = 100;

    int AddSpam(const std::string& status, const std::string& extra = "") {
        SRow r;
        r.uid = std::to_string(++uid_);
        r.subject = "cheap pills offer " + r.uid;
        r.from = "deals (deals@bulk.example)";
        r.returnPath = "bounce@bulk.example";
        r.body = "buy cheap pills viagra casino winner now " + extra;
        r.status = status;
        return AddRow(r);
    }
    int AddGood(const std::string& status, const std::string& from = "ann (ann@example.org)") {
        SRow r;
        r.uid = std::to_string(++uid_);
        r.subject = "project meeting notes " + r.uid;
        r.from = from;
        r.body = "agenda for the project meeting on monday with the budget review";
        r.status = status;
        return AddRow(r);
    }
    // Twenty marked of each kind, learnt.
    void LearnTwentyEach() {
        for (int i = 0; i < 20; ++i) AddSpam("SPAM");
        for (int i = 0; i < 20; ++i) AddGood("Keep");
        Id().method = EIdentifyMethod::Learned;
        ASSERT_TRUE(CLearnPass(Twk()).OnLearnFromMarks());
    }
    const CLearnedStore& Store() { return Id().Learned()->Store(); }
    void ClearRows() { app.Headers().sheet.ClearRange(-1, -1, -1, -1); }
};

TEST_F(LearnedMethod, ADamagedStoreIsToldThroughTheWindowAndLearningStartsAfresh) {
    LearnTwentyEach();
    app.DestroyTarnwick();
    {
        // 64 bytes overwritten in the middle of the store, where a page
        // begins (bytes in a page's unused space would harm nothing).
        const std::string path = Path(CLearnedIdentifier::kFileName);
        const auto pages = std::filesystem::file_size(path) / 4096;
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, static_cast<long>(pages / 2 * 4096), SEEK_SET), 0);
        const std::string junk(64, '\x5a');
        ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), f), junk.size());
        std::fclose(f);
    }
    const int unmarked = AddSpam("");
    const std::string subject = app.Headers().sheet.CellText(unmarked, MessageCol::Subject);
    auto damageBoxes = [&] {
        int n = 0;
        for (const std::string& text : ui.BoxTexts())
            n += text.find("was damaged") != std::string::npos ? 1 : 0;
        return n;
    };
    ui.boxes.clear();
    Id().method = EIdentifyMethod::Learned;

    // The identification that finds the damage says so and marks nothing.
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(damageBoxes(), 1);
    EXPECT_EQ(Status(RowOfSubject(subject)), "");
    // Learning goes on into the new store, and identification with it.
    ASSERT_TRUE(CLearnPass(Twk()).OnLearnFromMarks());
    EXPECT_EQ(Store().SpamTotal(), 20);
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(RowOfSubject(subject)), "SPAM*");
    EXPECT_EQ(damageBoxes(), 1);
}

TEST_F(LearnedMethod, OnlyTheUsersOwnMarksAreCollectedWithTheirAccount) {
    app.Accounts().sheet.SetCellText(1, AccountCol::Name, "Home");
    app.Accounts().sheet.SetCellText(1, AccountCol::Email, "Me@Example.COM");
    struct SCase {
        std::string status;
        bool learnt;
    } cases[] = {{"SPAM", true}, {"Keep", true},     {"SPAM*", false}, {"Keep*", false},
                 {"", false},    {"Deleted", false}, {"spam", false},  {"Delete", false}};
    for (const SCase& c : cases) {
        SRow r;
        r.uid = "u-" + c.status;
        r.forName = "home";
        r.status = c.status;
        r.subject = "s " + c.status;
        AddRow(r);
    }
    SRow gone;   // deleted on the server: no unique id
    gone.uid = "";
    gone.status = "SPAM";
    AddRow(gone);

    const std::vector<SLearnedMark> marks = CLearnPass(Twk()).CollectMarks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].uid, "u-SPAM");
    EXPECT_TRUE(marks[0].spam);
    EXPECT_EQ(marks[1].uid, "u-Keep");
    EXPECT_FALSE(marks[1].spam);
    for (const SLearnedMark& m : marks) {
        EXPECT_EQ(m.account, "home");
        EXPECT_EQ(m.accountAddress, "me@example.com");
        EXPECT_NE(m.stored.find("subject: s "), std::string::npos);
    }
    EXPECT_EQ(CExtraction::AccountAddressOf(&app.Accounts().sheet, "HOME"), "me@example.com");
    EXPECT_EQ(CExtraction::AccountAddressOf(&app.Accounts().sheet, "nobody"), "");
    EXPECT_EQ(CExtraction::AccountAddressOf(&app.Accounts().sheet, ""), "");
    EXPECT_EQ(CExtraction::AccountAddressOf(nullptr, "home"), "");
}

TEST_F(LearnedMethod, LearningAgainChangesNothingAndAChangedMarkMoves) {
    const int spam = AddSpam("SPAM");
    AddSpam("SPAM");
    AddGood("Keep");
    AddGood("");   // not marked
    Id().method = EIdentifyMethod::Learned;

    struct SStep {
        const char* name;
        const char* firstStatus;   // the first spam row's mark before the learn
        std::size_t learnt, moved, unchanged;
        long spamTotal, hamTotal;
    } steps[] = {
        {"first", "SPAM", 3, 0, 0, 2, 1},
        {"again", "SPAM", 0, 0, 3, 2, 1},
        {"re-marked good", "Keep", 0, 1, 2, 1, 2},
        {"re-marked again", "Keep", 0, 0, 3, 1, 2},
        {"back to spam", "SPAM", 0, 1, 2, 2, 1},
    };
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.name);
        app.Headers().sheet.SetCellText(spam, MessageCol::Status, s.firstStatus);
        CLearnPass pass(Twk());
        ASSERT_TRUE(pass.OnLearnFromMarks());
        EXPECT_EQ(pass.Outcome().learnt, s.learnt);
        EXPECT_EQ(pass.Outcome().moved, s.moved);
        EXPECT_EQ(pass.Outcome().unchanged, s.unchanged);
        EXPECT_EQ(Store().SpamTotal(), s.spamTotal);
        EXPECT_EQ(Store().HamTotal(), s.hamTotal);
        // What the status text says (the presenter's words): the counts and
        // what the store now holds.
        EXPECT_EQ(pass.Result().kind, EPassResult::Ok);
        EXPECT_EQ(pass.Result().learnt, s.learnt);
        EXPECT_EQ(pass.Result().moved, s.moved);
        EXPECT_EQ(pass.Result().unchanged, s.unchanged);
        EXPECT_EQ(pass.Result().learned, "learnt from your marks: " + std::to_string(s.spamTotal) +
                                             " spam and " + std::to_string(s.hamTotal) + " good messages.");
    }
    // The store is the working folder's file: a new Tarnwick reads it back.
    app.DestroyTarnwick();
    EXPECT_EQ(Id().Learned()->Store().SpamTotal(), 2);
}

TEST_F(LearnedMethod, StopRollsTheWholeLearnBackAndNothingMarkedIsSaid) {
    AddGood("");
    Id().method = EIdentifyMethod::Learned;
    EXPECT_FALSE(CLearnPass(Twk()).OnLearnFromMarks());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("could not find any message marked 'SPAM' or 'Keep'"),
              std::string::npos);

    for (int i = 0; i < 4; ++i) AddSpam("SPAM");
    int pumps = 0;
    ui.onPump = [&] {
        if (++pumps == 2) app.Context().stopFlag = true;
        return pumps == 2;
    };
    CLearnPass pass(Twk());
    EXPECT_FALSE(pass.OnLearnFromMarks());
    EXPECT_EQ(pass.Result().kind, EPassResult::Stopped);
    EXPECT_EQ(Store().SpamTotal(), 0);
    ui.onPump = nullptr;
    EXPECT_TRUE(CLearnPass(Twk()).OnLearnFromMarks());
    EXPECT_EQ(Store().SpamTotal(), 4);

    ClearRows();
    EXPECT_FALSE(CLearnPass(Twk()).OnLearnFromMarks());
    EXPECT_NE(ui.boxes.back().text.find("The Header Window is empty"), std::string::npos);
}

struct SExplicitCase {
    const char* name;
    struct SKeyword {
        std::string text, status, score;
    };
    std::vector<SKeyword> rows;   // in the table's SCORE order
    bool spammy;            // the message looks like the learnt spam
    std::string status;     // expected
    std::string reasoning;  // expected prefix
};

class ExplicitRules : public LearnedMethod, public ::testing::WithParamInterface<SExplicitCase> {};

TEST_P(ExplicitRules, DecideBeforeTheStatistics) {
    const SExplicitCase& c = GetParam();
    LearnTwentyEach();
    for (const auto& k : c.rows) AddKeyword(k.text, k.status, k.score);
    ClearRows();
    const int row = c.spammy ? AddSpam("") : AddGood("", "bob (bob@friend.example)");
    const std::string subject = app.Headers().sheet.CellText(row, MessageCol::Subject);
    CIdentifyPass(Twk()).OnIdentify();
    const int now = RowOfSubject(subject);
    EXPECT_EQ(Status(now), c.status);
    EXPECT_EQ(Reasoning(now).substr(0, c.reasoning.size()), c.reasoning) << Reasoning(now);
}

INSTANTIATE_TEST_SUITE_P(
    LearnedMethod, ExplicitRules,
    ::testing::Values(
        // At 1, with the cut-off near it, as many decimals as tell them apart.
        SExplicitCase{"statistics_spam", {}, true, "SPAM*", " (1.0"},
        SExplicitCase{"statistics_good", {}, false, "", " (0.0"},
        SExplicitCase{"kept_sender_rule_beats_spam",
                      {{"[From: Sender] deals@bulk.example", "Keep", "*1.000"}}, true, "Keep*",
                      " (0.000) deals@bulk.example"},
        // After a scored row the "Keep" row is no rule; the sender's string
        // still meets it in the lookup.
        SExplicitCase{"kept_sender_row_beats_spam",
                      {{"zzz", "", "1.0"}, {"[From: Sender] deals@bulk.example", "Keep", "0.9"}},
                      true, "Keep", " (-1.000) [From: Sender] deals@bulk.example (Keep)"},
        SExplicitCase{"spam_rule_beats_good", {{"meeting", "SPAM", "#1.000"}}, false, "SPAM*",
                      " (98.000) meeting (SPAM)"},
        SExplicitCase{"spam_row_beats_good", {{"zzz", "", "1.0"}, {"budget", "SPAM", "0.9"}}, false,
                      "SPAM", " (99.000) budget (SPAM)"},
        // Scored rows add nothing in this method, however high.
        SExplicitCase{"scored_rows_are_no_rules",
                      {{"budget", "", "50"}, {"agenda", "", "50"}, {"review", "", "50"}}, false, "",
                      " (0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LearnedMethod, TheThreeBandsKeptMarksAndTheStatistics) {
    LearnTwentyEach();
    ClearRows();
    SRow stranger;   // nothing learnt is in it
    stranger.subject = "zebra";
    stranger.body = "quokka";
    stranger.from = "zed (zed@elsewhere.example)";
    stranger.returnPath = "zed@elsewhere.example";
    stranger.uid = "x1";
    AddRow(stranger);
    AddSpam("Keep");
    AddSpam("");
    const SPassResult first = CIdentifyPass(Twk()).OnIdentify();
    // No clue either way: a score of 0.5, good or in doubt as the review
    // cut-off has it.
    const SLearnedCutoffs cut = Id().Learned()->Cutoffs();
    EXPECT_EQ(Status(RowOfSubject("zebra")), 0.5 <= cut.ham ? "" : "Unsure*");
    EXPECT_EQ(Reasoning(RowOfSubject("zebra")).substr(0, 9), " (0.500) ");
    // The user's own "Keep" stands whatever the statistics say.
    EXPECT_EQ(Status(RowOfSubject("cheap pills offer 141")), "Keep");
    EXPECT_EQ(Status(RowOfSubject("cheap pills offer 142")), "SPAM*");
    EXPECT_EQ(Twk().spamCount, 1);
    // The user's "Keep" is not scored, so not counted; twenty of each learnt
    // are too few, and the line says so.
    // (The Header line's words for these counts are the presenter's.)
    const std::string shortfall =
        "learnt from your marks: 20 spam and 20 good messages - too few to mark much: mark at "
        "least 180 more \"SPAM\" and 180 more \"Keep\", then Update.";
    EXPECT_EQ(first.learned, shortfall);
    if (0.5 <= cut.ham) {
        EXPECT_EQ(first.processed, 2);
        EXPECT_EQ(first.spam, 1);
        EXPECT_EQ(first.kept, 0);
        EXPECT_EQ(first.review, 0);
    }
    EXPECT_LE(Id().maximumScore, 1.0f);
    EXPECT_GT(Id().maximumScore, 0.9f);

    // A message between the kinds: the spam's words from a colleague the
    // good mail comes from, more of them in each candidate; the first that
    // scores between the review cut-off and 1 (a score of 1 is spam
    // whatever the cut-off). The user moves the spam cut-off just past its
    // score: identified again, it waits for review in the band's own
    // colour, and the line says how many do.
    const char* spamWords[] = {"cheap pills", "cheap pills viagra casino", "buy cheap pills viagra casino winner now",
                               "buy cheap pills viagra casino winner now, cheap offer, deals"};
    SRow mixed;
    double score = 0.0;
    std::string scores;
    for (int i = 0; i < 8; ++i) {
        // The colleague's, then the bulk sender's.
        const bool bulk = i >= 4;
        SRow m;
        m.uid = "m" + std::to_string(i);
        m.subject = "project meeting notes and " + std::string(spamWords[i % 4]) + (bulk ? " from deals" : "");
        m.from = bulk ? "deals (deals@bulk.example)" : "ann (ann@example.org)";
        if (bulk) m.returnPath = "bounce@bulk.example";
        m.body = "agenda for the project meeting on monday, " + std::string(spamWords[i % 4]);
        m.status = "";
        const int row = AddRow(m);
        const std::string text =
            app.Headers().messages.Text(static_cast<long>(app.Headers().sheet.CellNumber(row, MessageCol::NRow)));
        const double s = Id().Learned()->Identify(text, "").score;
        scores += " " + std::to_string(s);
        if (score == 0.0 && s > cut.ham && s < 1.0) {
            mixed = m;
            score = s;
        }
    }
    ASSERT_GT(score, cut.ham) << "no message between the kinds:" << scores;
    ASSERT_LT(score, 1.0);
    std::string error;
    const double mine = std::nextafter(score, 1.0);
    ASSERT_TRUE(Id().Learned()->SetUserSpamCutoff(mine, mine < cut.spam, error)) << error;
    app.Headers().sheet.SelectRange(1, 1, 1, 1);
    const SPassResult again = CIdentifyPass(Twk()).OnIdentify();
    const int now = RowOfSubject(mixed.subject);
    EXPECT_EQ(Status(now), "Unsure*");
    EXPECT_EQ(app.Headers().sheet.CellColour(now, MessageCol::Status), kReviewStatusColour);
    EXPECT_NE(Reasoning(now).find("Unsure: "), std::string::npos) << Reasoning(now);
    int review = 0;
    for (int r = 1; r <= app.Headers().RowCount(); ++r) review += Status(r) == "Unsure*";
    EXPECT_EQ(again.review, review);
    EXPECT_EQ(again.learned, shortfall);
    // At the score itself it is spam; taken back, the computed cut-off
    // decides again.
    ASSERT_TRUE(Id().Learned()->SetUserSpamCutoff(score, score < cut.spam, error)) << error;
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(RowOfSubject(mixed.subject)), "SPAM*");
    ASSERT_TRUE(Id().Learned()->SetUserSpamCutoff(std::nullopt, false, error)) << error;
    CIdentifyPass(Twk()).OnIdentify();
    EXPECT_EQ(Status(RowOfSubject(mixed.subject)) == "SPAM*", score >= cut.spam);
}

TEST_F(LearnedMethod, TheKeywordMethodIgnoresWhatWasLearnt) {
    LearnTwentyEach();
    ClearRows();
    AddSpam("");
    Id().method = EIdentifyMethod::Keywords;
    CIdentifyPass(Twk()).OnIdentify();   // an empty keyword table marks nothing
    EXPECT_EQ(Status(1), "");
    EXPECT_EQ(Reasoning(1), " (0.000) ");
}

TEST_F(LearnedMethod, TheChoiceIsSavedAndReadBackAtOpen) {
    EXPECT_EQ(Id().method, EIdentifyMethod::Keywords);
    EXPECT_FALSE(FileExists(Path(CIdentifyMethod::kFileName)));
    EXPECT_TRUE(Twk().SetMethod(EIdentifyMethod::Learned));
    EXPECT_EQ(Twk().statusText, "Ready - learnt from your marks: 0 spam and 0 good messages.");
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path(CIdentifyMethod::kFileName), bytes));
    EXPECT_EQ(bytes, "learned\n");
    app.DestroyTarnwick();
    EXPECT_EQ(Id().method, EIdentifyMethod::Learned);
    EXPECT_EQ(Twk().statusText, "Ready - learnt from your marks: 0 spam and 0 good messages.");
    EXPECT_TRUE(Twk().SetMethod(EIdentifyMethod::Keywords));
    EXPECT_EQ(Twk().statusText, "Ready");
    app.DestroyTarnwick();
    EXPECT_EQ(Id().method, EIdentifyMethod::Keywords);
}

}  // namespace

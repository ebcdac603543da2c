// The scoring of one message on numbers alone: what the strings found in the
// table add up to, where the message is decided, the reasons text and the
// verdict, without a table, a Header list or a pass.

#include "identifier/scoring.h"

#include <gtest/gtest.h>

#include <map>

#include "messages/message_row.h"
#include "sheet/sheet.h"
#include "support/layers.h"

namespace {

// Colours the verdict tests compare against, built with CSheet::Rgb so they equal what the scorer
// returns; kLightRed is the colour of the verdicts the keyword score decides, and kRed comes only
// from the spam rule.
constexpr std::uint32_t kBlue = CSheet::Rgb(0, 0, 255);
constexpr std::uint32_t kRed = CSheet::Rgb(255, 0, 0);
constexpr std::uint32_t kLightRed = CSheet::Rgb(255, 125, 129);
constexpr std::uint32_t kGreyBlue = CSheet::Rgb(128, 128, 192);

// One ScoreStrings case: a table of hits (a status word, empty for a plain keyword, and a score),
// the message's strings in order, the threshold, and the expected score, match count and reasons
// text.
struct SScoreCase {
    const char* name;
    std::map<std::string, SKeywordHit> table;
    std::vector<std::string> strings;
    float spamThreshold;
    float score;          // expected
    int matchCount;
    std::string reasons;
    std::size_t looked;   // strings looked up before the message was decided
};

class ScoreStringsCases : public ::testing::TestWithParam<SScoreCase> {};

// The lookup records every string it is asked for, so the test checks both the count ScoreStrings
// reports and how many lookups it really made.
TEST_P(ScoreStringsCases, AddUpAndStopWhereThePassStops) {
    const SScoreCase& c = GetParam();
    std::vector<std::string> asked;
    // A string missing from the table is no hit: in nothing_found both strings are looked up, yet
    // the score stays 0 with no reasons.
    auto lookup = [&](const std::string& s) -> std::optional<SKeywordHit> {
        asked.push_back(s);
        auto it = c.table.find(s);
        if (it == c.table.end()) return std::nullopt;
        return it->second;
    };
    std::size_t looked = 0;
    // looked is an out parameter, set to the number of strings ScoreStrings looked up before it
    // decided the message or ran out of strings.
    const SMessageScore m = ScoreStrings(c.strings, lookup, c.spamThreshold, &looked);
    EXPECT_FLOAT_EQ(m.score, c.score);
    EXPECT_EQ(m.matchCount, c.matchCount);
    EXPECT_EQ(m.reasons, c.reasons);
    EXPECT_EQ(looked, c.looked);
    // Nothing after the deciding string is even looked up.
    EXPECT_EQ(asked.size(), c.looked);
}

// Traces: in third_match the sum goes 0.5, 1.7, 2.5, so it passes 1.0 at b but stops only after c,
// and d is never asked for. At 2.0 against 2.0 the pass goes on. A Keep row sets -1 and a SPAM row
// 99, and neither counts as a match. An Ignore row ends the pass without adding its 3. "he" lies
// inside "cheap, ", so it scores but is not named. Negative scores subtract: -0.5 + 0.25 = -0.25.
INSTANTIATE_TEST_SUITE_P(
    Scoring, ScoreStringsCases,
    ::testing::Values(
        SScoreCase{"nothing_found", {{"x", {"", 5}}}, {"a", "b"}, 1.0f, 0.0f, 0, "", 2},
        SScoreCase{"scores_add_and_repeats_are_named_once",
                   {{"pills", {"", 0.5}}, {"cheap", {"", 0.25}}},
                   {"pills", "cheap", "pills"}, 10.0f, 1.25f, 3, "pills, cheap, ", 3},
        // Above the threshold, but only the third match decides.
        SScoreCase{"third_match_over_threshold_stops",
                   {{"a", {"", 0.5}}, {"b", {"", 1.2}}, {"c", {"", 0.8}}, {"d", {"", 3}}},
                   {"a", "b", "c", "d", "d"}, 1.0f, 2.5f, 3, "a, b, c, ", 3},
        SScoreCase{"at_threshold_goes_on", {{"a", {"", 0.5}}},
                   {"a", "a", "a", "a"}, 2.0f, 2.0f, 4, "a, ", 4},
        SScoreCase{"keep_row_decides", {{"a", {"", 2}}, {"bob", {"Keep", 0}}},
                   {"a", "bob", "a"}, 1.0f, -1.0f, 1, "a, bob (Keep)", 2},
        SScoreCase{"spam_row_decides", {{"a", {"", 0.5}}, {"pills", {"SPAM", 0.2}}},
                   {"a", "pills", "a"}, 100.0f, 99.0f, 1, "a, pills (SPAM)", 2},
        SScoreCase{"ignore_row_ends_as_it_stands", {{"a", {"", 5}}, {"the", {"Ignore", 3}}},
                   {"a", "the", "a"}, 1.0f, 5.0f, 1, "a, ", 2},
        // A string contained in the reasons already is not named again.
        SScoreCase{"contained_keyword_not_named", {{"cheap", {"", 1}}, {"he", {"", 1}}},
                   {"cheap", "he"}, 10.0f, 2.0f, 2, "cheap, ", 2},
        SScoreCase{"negative_scores_subtract", {{"a", {"", -0.5}}, {"b", {"", 0.25}}},
                   {"a", "b"}, 1.0f, -0.25f, 2, "a, b, ", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// EXPECT_EQ, not EXPECT_FLOAT_EQ: the score must equal the float sum built step by step below, and
// the threshold of 100 keeps the pass from stopping.
TEST(Scoring, AddKeywordHitSumsInSinglePrecision) {
    // The pass sums float by float; 0.1 ten times is not exactly 1 then.
    SMessageScore m;
    float expected = 0.0f;
    for (int i = 0; i < 10; ++i) {
        AddKeywordHit(m, "w", SKeywordHit{"", 0.1}, 100.0f);
        expected += static_cast<float>(0.1);
    }
    EXPECT_EQ(m.score, expected);
    EXPECT_EQ(m.matchCount, 10);
}

// One JudgeScore case: the final score, the status the row had before, the threshold, and the
// expected status word, colour and flags.
struct SJudgeCase {
    const char* name;
    float score;
    std::string previous;
    float spamThreshold;
    std::string status;   // expected
    std::uint32_t colour;
    bool spam;
    bool inStatistics;
};

class JudgeScoreCases : public ::testing::TestWithParam<SJudgeCase> {};

// kept is false in every JudgeScore verdict; only KeepRuleResult sets it.
TEST_P(JudgeScoreCases, StatusColourAndCounts) {
    const SJudgeCase& c = GetParam();
    const SVerdict v = JudgeScore(c.score, c.previous, c.spamThreshold);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.colour, c.colour);
    EXPECT_EQ(v.spam, c.spam);
    EXPECT_EQ(v.inStatistics, c.inStatistics);
    EXPECT_FALSE(v.kept);
}

// Traces: 91 is spam even against a threshold of 95 and a previous "Keep", and it is left out of
// the statistics. 90 falls to the threshold and is below it. A negative score gives Keep whatever
// came before. A previous status beginning "Keep" stays, but "Kee" is too short to count. For a
// deleted row, the star on "Deleted" follows whether the score is over the threshold.
INSTANTIATE_TEST_SUITE_P(
    Scoring, JudgeScoreCases,
    ::testing::Values(
        SJudgeCase{"above_90_is_spam_whatever_the_threshold", 91.0f, "Keep", 95.0f, "SPAM",
                   kLightRed, true, false},
        SJudgeCase{"exactly_90_is_judged_by_threshold", 90.0f, "", 95.0f, "", kLightRed, false, true},
        SJudgeCase{"negative_is_keep", -1.0f, "SPAM", 1.0f, "Keep", kBlue, false, false},
        SJudgeCase{"earlier_keep_stays", 10.0f, "Keep*", 1.0f, "Keep*", kBlue, false, false},
        SJudgeCase{"above_threshold", 1.5f, "", 1.0f, "SPAM*", kLightRed, true, true},
        SJudgeCase{"at_threshold_is_not_spam", 1.0f, "", 1.0f, "", kLightRed, false, true},
        SJudgeCase{"earlier_spam_below_becomes_empty", 0.5f, "SPAM", 1.0f, "", kLightRed, false, true},
        SJudgeCase{"deleted_above", 5.0f, "Deleted", 1.0f, "Deleted*", kGreyBlue, true, true},
        SJudgeCase{"deleted_below", 0.5f, "Deleted*", 1.0f, "Deleted", kGreyBlue, false, true},
        SJudgeCase{"short_previous_is_no_keep", 0.0f, "Kee", 1.0f, "", kLightRed, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The learned method's three bands as status words: each band against the
// status a row had before the pass.
TEST(Scoring, JudgeLearnedPutsEachBandInItsWord) {
    // Each case sets a band against a previous status. Review gives "Unsure*" in the review
    // colour, and Good clears the identifier's own marks. A Keep status stays as it was. A deleted
    // row never enters review, and its star only follows Spam.
    const struct {
        ELearnedBand band;
        const char* previous;
        const char* status;
        std::uint32_t colour;
        bool spam, review;
    } cases[] = {
        {ELearnedBand::Spam, "", "SPAM*", kLightRed, true, false},
        {ELearnedBand::Review, "", "Unsure*", kReviewStatusColour, false, true},
        {ELearnedBand::Good, "", "", kLightRed, false, false},
        // The identifier's own marks are judged again.
        {ELearnedBand::Good, "Unsure*", "", kLightRed, false, false},
        {ELearnedBand::Spam, "Unsure*", "SPAM*", kLightRed, true, false},
        {ELearnedBand::Review, "SPAM*", "Unsure*", kReviewStatusColour, false, true},
        // Kept stays kept; a deleted message has nothing left to review.
        {ELearnedBand::Review, "Keep*", "Keep*", kBlue, false, false},
        {ELearnedBand::Spam, "Keep", "Keep", kBlue, false, false},
        {ELearnedBand::Review, "Deleted*", "Deleted", kGreyBlue, false, false},
        {ELearnedBand::Spam, "Deleted", "Deleted*", kGreyBlue, true, false},
    };
    for (const auto& c : cases) {
        // The loop runs inside one test, so the trace names which previous-to-expected pair
        // failed.
        SCOPED_TRACE(std::string(c.previous) + " -> " + c.status);
        const SVerdict v = JudgeLearned(c.band, c.previous);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.colour, c.colour);
        EXPECT_EQ(v.spam, c.spam);
        EXPECT_EQ(v.review, c.review);
        EXPECT_FALSE(v.kept);
    }
    // Not one of them begins with "SPAM" unless it is spam.
    EXPECT_FALSE(IsSpamStatus(kReviewStatus));
}

// The Keep rule gives score 0 and the spam rule 98 with "(SPAM)" added to its reason.
// ReasoningText writes a space, the score to three decimals in parentheses, a space, then the
// reasons: -1 gives " (-1.000) x (Keep)", and 2.0005 shows no fourth decimal.
TEST(Scoring, RulesAndReasoning) {
    const SRuleResult keep = KeepRuleResult("bob");
    EXPECT_EQ(keep.verdict.status, "Keep*");
    EXPECT_EQ(keep.verdict.colour, kBlue);
    EXPECT_TRUE(keep.verdict.kept);
    EXPECT_FALSE(keep.verdict.spam);
    EXPECT_EQ(ReasoningText(keep.score, keep.reasons), " (0.000) bob");

    const SRuleResult spam = SpamRuleResult("cash");
    EXPECT_EQ(spam.verdict.status, "SPAM*");
    EXPECT_EQ(spam.verdict.colour, kRed);
    EXPECT_TRUE(spam.verdict.spam);
    EXPECT_FALSE(spam.verdict.inStatistics);
    EXPECT_EQ(ReasoningText(spam.score, spam.reasons), " (98.000) cash (SPAM)");

    EXPECT_EQ(ReasoningText(-1.0f, "x (Keep)"), " (-1.000) x (Keep)");
    EXPECT_EQ(ReasoningText(2.0005f, ""), " (2.000) ");
}

}  // namespace

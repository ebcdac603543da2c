// The arithmetic of the learned method against closed forms.

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "identifier/learned_scoring.h"
#include "support/layers.h"

namespace {

SLearnedSettings Robinson(double s = 1.0, double x = 0.5, double minDev = 0.1,
                          std::size_t maxClues = 150) {
    SLearnedSettings t;
    t.strength = s;
    t.neutral = x;
    t.minDeviation = minDev;
    t.maxClues = maxClues;
    return t;
}

struct SProbabilityCase {
    const char* name;
    STokenCounts counts;
    long spamTotal, hamTotal;
    double s, x;
    double expected;
};

TEST(LearnedScoring, TokenProbabilityFollowsRobinson) {
    const SProbabilityCase cases[] = {
        // Never seen: the neutral x.
        {"unseen", {0, 0}, 10, 10, 1.0, 0.5, 0.5},
        {"unseen, other x", {0, 0}, 10, 10, 1.0, 0.4, 0.4},
        // Only in spam: p = 1, n = 3 -> (0.5 + 3)/4.
        {"spam only", {3, 0}, 10, 10, 1.0, 0.5, 3.5 / 4.0},
        // Only in ham: p = 0 -> 0.5/(1 + 2).
        {"ham only", {0, 2}, 10, 10, 1.0, 0.5, 0.5 / 3.0},
        // Ratios, not counts: 1 of 2 spam, 1 of 4 ham -> p = 2/3, n = 2.
        {"ratios", {1, 1}, 2, 4, 1.0, 0.5, (0.5 + 2.0 * 2.0 / 3.0) / 3.0},
        // s = 0 gives p itself.
        {"no strength", {1, 1}, 2, 4, 0.0, 0.5, 2.0 / 3.0},
        // A larger s pulls further toward x: (2·0.5 + 1·1)/(2 + 1).
        {"strong prior", {1, 0}, 5, 5, 2.0, 0.5, 2.0 / 3.0},
        // No spam learnt: the ham side alone, p = 0.
        {"no spam learnt", {0, 1}, 0, 5, 1.0, 0.5, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(TokenSpamProbability(c.counts, c.spamTotal, c.hamTotal, Robinson(c.s, c.x)),
                    c.expected, 1e-12);
    }
}

TEST(LearnedScoring, Chi2QMatchesTheEvenDegreeSeries) {
    struct SCase {
        double x2;
        std::size_t dof;
        double expected;
    } cases[] = {
        {0.0, 2, 1.0},
        {3.0, 2, std::exp(-1.5)},
        {3.0, 4, std::exp(-1.5) * (1 + 1.5)},
        {5.0, 6, std::exp(-2.5) * (1 + 2.5 + 2.5 * 2.5 / 2)},
        {1e4, 4, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x2 << " with " << c.dof);
        EXPECT_NEAR(Chi2Q(c.x2, c.dof), c.expected, 1e-12);
    }
    // Near the mean of a many-clue message e^-m underflows; the tail does
    // not (about a half at the mean).
    const double q = Chi2Q(3000.0, 3000);
    EXPECT_GT(q, 0.45);
    EXPECT_LT(q, 0.55);
}

TEST(LearnedScoring, FisherCombinationClosedForms) {
    // One clue scores itself: S = f, H = 1 − f.
    for (double f : {0.01, 0.3, 0.5, 0.8, 0.99}) EXPECT_NEAR(CombineFisher({f}), f, 1e-12);
    // Two clues: chi2Q(−2 ln P, 4) = P(1 − ln P).
    auto tail = [](double p) { return p * (1 - std::log(p)); };
    struct SCase {
        double a, b;
    } pairs[] = {{0.9, 0.8}, {0.99, 0.2}, {0.3, 0.4}, {0.6, 0.6}};
    for (const auto& c : pairs) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        const double s = 1 - tail((1 - c.a) * (1 - c.b));
        const double h = 1 - tail(c.a * c.b);
        EXPECT_NEAR(CombineFisher({c.a, c.b}), (1 + s - h) / 2, 1e-12);
    }
    // Opposite clues cancel; none at all is neutral.
    EXPECT_NEAR(CombineFisher({0.9, 0.1}), 0.5, 1e-12);
    EXPECT_NEAR(CombineFisher({}), 0.5, 1e-12);
    // Certain clues stay finite.
    EXPECT_TRUE(std::isfinite(CombineFisher({1.0, 0.0, 1.0})));
}

TEST(LearnedScoring, CluesAreTheStrongestBeyondTheMinimumDeviation) {
    // Totals 10/10, s = 1, x = 0.5: f = (0.5 + n p)/(1 + n).
    const std::vector<STokenCounts> counts = {
        {9, 0},   // 0: f = 9.5/10 = 0.95
        {0, 0},   // 1: 0.5, no clue
        {1, 1},   // 2: 0.5, no clue
        {0, 4},   // 3: 0.5/5 = 0.1
        {1, 0},   // 4: 1.5/2 = 0.75
        {3, 2},   // 5: p = 0.6, (0.5 + 3)/6 = 0.583.. below min_dev 0.1
    };
    const SLearnedScore all = ScoreTokenCounts(counts, 10, 10, Robinson());
    ASSERT_EQ(all.clues.size(), 3u);
    EXPECT_EQ(all.clues[0].token, 0u);
    EXPECT_EQ(all.clues[1].token, 3u);
    EXPECT_EQ(all.clues[2].token, 4u);
    EXPECT_NEAR(all.score, CombineFisher({0.95, 0.1, 0.75}), 1e-12);

    const SLearnedScore two = ScoreTokenCounts(counts, 10, 10, Robinson(1.0, 0.5, 0.1, 2));
    ASSERT_EQ(two.clues.size(), 2u);
    EXPECT_NEAR(two.score, CombineFisher({0.95, 0.1}), 1e-12);

    const SLearnedScore none = ScoreTokenCounts({{0, 0}, {2, 2}}, 10, 10, Robinson());
    EXPECT_TRUE(none.clues.empty());
    EXPECT_EQ(none.score, 0.5);
}

TEST(LearnedScoring, CluesOfEqualStrengthGoByTheirTokensBytes) {
    // Three tokens equally strong for spam, one weaker for good mail,
    // given in two orders: with room for two clues the same two are taken
    // (the first by their bytes) and the score is the same.
    const std::vector<STokenCounts> counts = {{4, 0}, {4, 0}, {0, 2}, {4, 0}};
    const std::vector<std::string_view> texts = {"viagra", "cash", "meeting", "bonus"};
    const std::vector<std::string_view> reversedTexts(texts.rbegin(), texts.rend());
    const std::vector<STokenCounts> reversedCounts(counts.rbegin(), counts.rend());
    const SLearnedSettings two = Robinson(1.0, 0.5, 0.1, 2);
    const SLearnedScore a = ScoreTokenCounts(counts, 10, 10, two, texts);
    const SLearnedScore b = ScoreTokenCounts(reversedCounts, 10, 10, two, reversedTexts);
    ASSERT_EQ(a.clues.size(), 2u);
    ASSERT_EQ(b.clues.size(), 2u);
    EXPECT_EQ(texts[a.clues[0].token], "bonus");
    EXPECT_EQ(texts[a.clues[1].token], "cash");
    EXPECT_EQ(reversedTexts[b.clues[0].token], "bonus");
    EXPECT_EQ(reversedTexts[b.clues[1].token], "cash");
    EXPECT_EQ(a.score, b.score);
    // Without the texts the order given decides.
    const SLearnedScore byIndex = ScoreTokenCounts(counts, 10, 10, two);
    EXPECT_EQ(texts[byIndex.clues[0].token], "viagra");
    // Every clue counts whatever `ordered` says; only the first come sorted.
    const SLearnedScore all = ScoreTokenCounts(counts, 10, 10, Robinson(1.0, 0.5, 0.1, 0), texts, 1);
    EXPECT_EQ(all.clues.size(), 4u);
    EXPECT_EQ(texts[all.clues[0].token], "bonus");
    EXPECT_NEAR(all.score, ScoreTokenCounts(counts, 10, 10, Robinson(1.0, 0.5, 0.1, 0), texts).score, 1e-12);
}

}  // namespace

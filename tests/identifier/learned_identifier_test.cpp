// The learned method end to end on small hand-made mail: tokens, the choice
// of the spam cut-off from the user's marks, verdicts and reasoning.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identifier/learned_identifier.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;

// A stored text as retrieval keeps it: the TOP reply, lower case, CR LF.
std::string Stored(const std::string& from, const std::string& subject, const std::string& body) {
    std::string text = "return-path: <" + from + ">\r\nfrom: " + from + "\r\nto: me@example.org\r\nsubject: " +
                       subject + "\r\n\r\n" + body + "\r\n";
    return "+ok " + std::to_string(text.size()) + " octets\r\n" + text;
}

TEST(LearnedTokens, AreTheExtractionStringsAndHeaderWordsEachOnce) {
    const std::string text = Stored("deals@shop.example", "free free offer", "free pills, free offer");
    CLearnedTokens plain(false);
    const std::vector<std::string> p = plain.Of(text, "me@example.org");
    auto has = [](const std::vector<std::string>& v, const std::string& t) {
        return std::find(v.begin(), v.end(), t) != v.end();
    };
    EXPECT_TRUE(has(p, "free"));
    EXPECT_TRUE(has(p, "pills"));
    EXPECT_TRUE(has(p, "[From: Host] shop.example"));
    EXPECT_FALSE(has(p, "[To: Wrong]"));   // addressed to the account
    EXPECT_FALSE(has(p, "subject:free"));
    EXPECT_EQ(std::count(p.begin(), p.end(), "free"), 1);
    // Another account: the message is not addressed to it.
    EXPECT_TRUE(has(plain.Of(text, "other@example.net"), "[To: Wrong]"));

    CLearnedTokens words(true);
    const std::vector<std::string> w = words.Of(text, "me@example.org");
    for (const char* t : {"subject:free", "subject:offer", "from:deals", "from:shop.example", "to:example.org"})
        EXPECT_TRUE(has(w, t)) << t;
    std::vector<std::string> sorted = w;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // The body is not a header.
    EXPECT_FALSE(has(w, "subject:pills"));
}

// Scores made from log-odds, as the cut-offs are chosen in them.
double FromLogOdds(double z) { return 1.0 / (1.0 + std::exp(-z)); }

std::vector<double> Scores(std::initializer_list<std::pair<int, double>> runs) {
    std::vector<double> v;
    for (const auto& [count, z] : runs)
        for (int i = 0; i < count; ++i) v.push_back(FromLogOdds(z));
    return v;
}

TEST(LearnedCutoffs, FollowTheLearntSpamAndStayAboveTheGoodMessages) {
    // 100 spam at log-odds 0.0, 0.1, ... 9.9: a fifth lies below 2.0, 1 %
    // below 0.1.
    std::vector<double> spread;
    for (int i = 0; i < 100; ++i) spread.push_back(FromLogOdds(i / 10.0));
    struct SCase {
        const char* what;
        std::vector<double> good, spam;
        double spamCutoff, reviewCutoff;   // expected
        double viewShare = 0.0;            // of the learnt messages scored by their views
    } cases[] = {
        {"good mail far below: 1.5 times the spam's lower fifth", Scores({{100, -5}}), spread,
         FromLogOdds(3.0), FromLogOdds(0.1)},
        {"one good message of 100 among the spam does not move it", Scores({{99, -5}, {1, 8}}), spread,
         FromLogOdds(3.0), FromLogOdds(0.1)},
        {"three do: above the top 2 % of the good", Scores({{97, -5}, {3, 8}}), spread, FromLogOdds(8.0),
         FromLogOdds(0.1)},
        {"ties: every spam scored alike", Scores({{100, -5}}), Scores({{100, 3}}), FromLogOdds(4.5),
         FromLogOdds(3.0)},
        {"the review band keeps above three quarters of the good", Scores({{100, 1}}), spread,
         FromLogOdds(3.0), FromLogOdds(1.0)},
        {"good mail scoring like spam takes the review band with it", Scores({{100, 6}}), spread,
         FromLogOdds(6.0), FromLogOdds(6.0)},
        {"spam far from neutral: never beyond where scores are told apart", Scores({{100, -5}}),
         Scores({{100, 20}}), CLearnedIdentifier::kHighestSpamCutoff, CLearnedIdentifier::kHighestSpamCutoff},
        {"spam near neutral: never below the lowest", Scores({{100, -5}}), Scores({{100, 0.2}}),
         CLearnedIdentifier::kLowestSpamCutoff, FromLogOdds(0.2)},
        {"few learnt: at least 0.99, review from 0.5", Scores({{10, -5}}), Scores({{10, 2}}), 0.99, 0.5},
        {"few learnt: above every good message", Scores({{9, -5}, {1, 6}}), Scores({{10, 2}}),
         FromLogOdds(6 + 1e-6), 0.5},
        {"few learnt: the review band lower where the scores say so", Scores({{10, -5}}),
         Scores({{1, -1}, {9, 2}}), 0.99, FromLogOdds(-1)},
        {"every one learnt whole, scored by its view: 1.65 times", Scores({{100, -5}}), spread,
         FromLogOdds(3.3), FromLogOdds(0.1), 1.0},
        {"half of them: half way", Scores({{100, -5}}), spread, FromLogOdds(3.15), FromLogOdds(0.1), 0.5},
        {"a share out of range counts as its end", Scores({{100, -5}}), spread, FromLogOdds(3.3),
         FromLogOdds(0.1), 7.0},
        {"views: still above the top 2 % of the good", Scores({{97, -5}, {3, 8}}), spread, FromLogOdds(8.0),
         FromLogOdds(0.1), 1.0},
        {"nothing of one kind: the defaults", {}, spread, 0.99, 0.45},
        {"nothing of the other", Scores({{10, -5}}), {}, 0.99, 0.45},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SLearnedCutoffs cut = CLearnedIdentifier::ChooseCutoffs(c.good, c.spam, c.viewShare);
        EXPECT_NEAR(cut.spam, c.spamCutoff, 1e-9);
        EXPECT_NEAR(cut.ham, c.reviewCutoff, 1e-9);
        EXPECT_LE(cut.ham, cut.spam);
        // The order the scores come in changes nothing.
        std::vector<double> good(c.good.rbegin(), c.good.rend()), spam(c.spam.rbegin(), c.spam.rend());
        const SLearnedCutoffs again = CLearnedIdentifier::ChooseCutoffs(good, spam, c.viewShare);
        EXPECT_EQ(again.spam, cut.spam);
        EXPECT_EQ(again.ham, cut.ham);
    }
}

TEST(LearnedCutoffs, TheBandsMeetAtTheCutoffs) {
    const SLearnedCutoffs cut{0.95, 0.2};
    const SLearnedCutoffs none{0.9, 0.9};   // the review band empty
    struct SCase {
        double score;
        SLearnedCutoffs cutoffs;
        ELearnedVerdict band;
    } cases[] = {
        {1.0, cut, ELearnedVerdict::Spam},
        {0.95, cut, ELearnedVerdict::Spam},
        {std::nextafter(0.95, 0.0), cut, ELearnedVerdict::Unsure},
        {0.5, cut, ELearnedVerdict::Unsure},
        {std::nextafter(0.2, 1.0), cut, ELearnedVerdict::Unsure},
        {0.2, cut, ELearnedVerdict::Good},
        {0.0, cut, ELearnedVerdict::Good},
        {0.9, none, ELearnedVerdict::Spam},
        {std::nextafter(0.9, 0.0), none, ELearnedVerdict::Good},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.score << " against " << c.cutoffs.spam << " / " << c.cutoffs.ham);
        EXPECT_EQ(CLearnedIdentifier::BandOf(c.score, c.cutoffs), c.band);
    }
}

// A message learnt whole is scored for the cut-offs by its header and a
// check's worth of body words: every header token stays, the body words are
// cut to the same ones whatever order they come in, and a short message
// keeps all of its tokens.
TEST(LearnedCutoffs, ALearntMessageIsScoredByItsHeaderAndAViewsWorthOfBodyWords) {
    const auto text = [](const std::string& t) { return std::string_view(t); };
    std::vector<std::string> header = {"[From: Not In ReturnPath]", "subject:offer", "received:relay.example",
                                       "url:example.com"};
    std::vector<std::string> tokens = header;
    const std::size_t cap = CLearnedIdentifier::kCutoffBodyWords;
    for (std::size_t i = 0; i < cap + 200; ++i) tokens.push_back("word" + std::to_string(i));

    std::vector<std::string> kept = CLearnedIdentifier::CutoffTokens(tokens, text);
    EXPECT_EQ(kept.size(), header.size() + cap);
    for (const std::string& h : header) EXPECT_NE(std::find(kept.begin(), kept.end(), h), kept.end()) << h;

    std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
    std::vector<std::string> again = CLearnedIdentifier::CutoffTokens(reversed, text);
    std::sort(kept.begin(), kept.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(kept, again);

    std::vector<std::string> view(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(header.size() + 10));
    std::vector<std::string> all = CLearnedIdentifier::CutoffTokens(view, text);
    std::sort(all.begin(), all.end());
    std::sort(view.begin(), view.end());
    EXPECT_EQ(all, view);
}

TEST(LearnedCutoffs, AMessageKeepsItsFoldWhateverElseIsLearnt) {
    std::vector<int> seen(CLearnedIdentifier::kFolds, 0);
    for (int i = 0; i < 200; ++i) {
        const unsigned fold = CLearnedIdentifier::FoldOf("acct", "uid" + std::to_string(i));
        ASSERT_LT(fold, CLearnedIdentifier::kFolds);
        EXPECT_EQ(fold, CLearnedIdentifier::FoldOf("acct", "uid" + std::to_string(i)));
        ++seen[fold];
    }
    // Spread over every fold, none far from a fifth.
    for (int n : seen) EXPECT_GT(n, 20);
    // The account counts: the same id on another account is another message.
    int differ = 0;
    for (int i = 0; i < 50; ++i)
        differ += CLearnedIdentifier::FoldOf("a", std::to_string(i)) != CLearnedIdentifier::FoldOf("b", std::to_string(i));
    EXPECT_GT(differ, 0);
}

class LearnedIdentifier : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-learned-id-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/" + CLearnedIdentifier::kFileName;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static SLearnedMark Mark(const std::string& uid, bool spam, const std::string& stored) {
        return {"acct", "me@example.org", uid, stored, spam};
    }
    // Four spam and four good messages that share nothing across classes.
    static std::vector<SLearnedMark> Clear() {
        std::vector<SLearnedMark> m;
        const char* spam[] = {"cheap pills online", "pills cheap today", "online pills offer",
                              "cheap offer pills"};
        const char* good[] = {"project meeting notes", "meeting agenda project", "notes from the meeting",
                              "project plan agenda"};
        for (int i = 0; i < 4; ++i) {
            m.push_back(Mark("s" + std::to_string(i), true, Stored("deals@shop.example", spam[i], spam[i])));
            m.push_back(Mark("g" + std::to_string(i), false, Stored("ann@work.example", good[i], good[i])));
        }
        return m;
    }
    std::string dir_, path_;
};

TEST_F(LearnedIdentifier, ChoosesTheCutoffsFromWhatItLearnt) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    ASSERT_TRUE(id.Learn(Clear()).ok);
    // Few learnt: at least 0.99, above every good message scored by the
    // folds; no good message looks like spam.
    const SLearnedReport clear = id.Report();
    EXPECT_EQ(clear.spamMessages, 4);
    EXPECT_EQ(clear.hamMessages, 4);
    EXPECT_LT(clear.highestGoodScore, 0.5);
    EXPECT_GE(clear.cutoffs.spam, 0.99);
    EXPECT_LT(clear.cutoffs.ham, clear.cutoffs.spam);

    // A good message written like the spam, from the spam's sender: scored
    // by the folds without it, it looks like spam, and the cut-off goes
    // above it.
    ASSERT_TRUE(id.Learn({Mark("g9", false, Stored("deals@shop.example", "cheap pills offer", "cheap pills online"))})
                    .ok);
    const SLearnedReport mixed = id.Report();
    EXPECT_GT(mixed.highestGoodScore, 0.5);
    EXPECT_GT(mixed.cutoffs.spam, mixed.highestGoodScore);
    EXPECT_GE(mixed.cutoffs.spam, 0.99);

    // Forgetting it brings the first choice back: the folds are the
    // messages' own.
    ASSERT_TRUE(id.Forget("acct", "g9", "", error)) << error;
    EXPECT_EQ(id.Cutoffs().spam, clear.cutoffs.spam);
    EXPECT_EQ(id.Cutoffs().ham, clear.cutoffs.ham);
}

TEST_F(LearnedIdentifier, TheUsersSpamCutoffStandsBesideTheComputedOne) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    ASSERT_TRUE(id.Learn(Clear()).ok);
    const SLearnedCutoffs computed = id.Store().Cutoffs();
    struct SCase {
        const char* what;
        std::optional<double> mine;
        bool below;
        double expected;
    } cases[] = {
        {"raised: taken", (1 + computed.spam) / 2, false, (1 + computed.spam) / 2},
        {"below without the user's word: the computed one", computed.spam - 0.05, false, computed.spam},
        {"below, confirmed: taken", computed.spam - 0.05, true, computed.spam - 0.05},
        {"taken back: the computed one", std::nullopt, false, computed.spam},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(id.SetUserSpamCutoff(c.mine, c.below, error)) << error;
        EXPECT_DOUBLE_EQ(id.Cutoffs().spam, c.expected);
        EXPECT_LE(id.Cutoffs().ham, id.Cutoffs().spam);
        // Kept in the store: a program started again finds it.
        CLearnedIdentifier again;
        ASSERT_TRUE(again.Open(path_, error)) << error;
        EXPECT_DOUBLE_EQ(again.Cutoffs().spam, c.expected);
        EXPECT_EQ(again.Report().userSpamCutoff.has_value(), c.mine.has_value());
        // Learning again chooses the computed cut-offs anew and keeps the
        // user's.
        EXPECT_DOUBLE_EQ(again.Report().computedCutoffs.spam, computed.spam);
    }
    EXPECT_FALSE(id.SetUserSpamCutoff(1.5, false, error));
}

TEST_F(LearnedIdentifier, VerdictsAndReasoning) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    // Nothing learnt yet: unsure, and the reasoning says why.
    const SLearnedVerdict empty = id.Identify(Stored("x@y.example", "hello", "hello"), "me@example.org");
    EXPECT_EQ(empty.verdict, ELearnedVerdict::Unsure);
    EXPECT_FALSE(empty.judged);
    EXPECT_NE(empty.reasoning.find("Unsure"), std::string::npos);

    ASSERT_TRUE(id.Learn(Clear()).ok);
    // Spam like all four learnt (every word of it in each).
    const SLearnedVerdict spam = id.Identify(
        Stored("deals@shop.example", "cheap pills online offer", "online cheap offer pills today"),
        "me@example.org");
    // Four of each are few: the cut-off stays at 0.99 or above, and what
    // scores below it waits for review.
    EXPECT_GT(spam.score, 0.99);
    EXPECT_EQ(spam.verdict, spam.score >= id.Cutoffs().spam ? ELearnedVerdict::Spam : ELearnedVerdict::Unsure);
    EXPECT_TRUE(spam.judged);
    // " (0.998) pills 0.85, ..." : the score, then the strongest clues.
    EXPECT_EQ(spam.reasoning.rfind(" (", 0), 0u) << spam.reasoning;
    EXPECT_NEAR(std::strtod(spam.reasoning.c_str() + 2, nullptr), spam.score, 0.0005) << spam.reasoning;
    EXPECT_NE(spam.reasoning.find("pills 0."), std::string::npos) << spam.reasoning;

    const SLearnedVerdict good =
        id.Identify(Stored("ann@work.example", "meeting", "project meeting agenda"), "me@example.org");
    EXPECT_EQ(good.verdict, ELearnedVerdict::Good);
    EXPECT_LE(good.score, id.Cutoffs().ham);

    // Words never learnt: no clue either way; neutral, not spam.
    const SLearnedVerdict unknown =
        id.Identify(Stored("zed@else.example", "lorem", "ipsum dolor"), "me@example.org");
    EXPECT_NE(unknown.verdict, ELearnedVerdict::Spam);
    EXPECT_TRUE(unknown.judged);
    EXPECT_EQ(unknown.reasoning.find(" (0.500) "), 0u) << unknown.reasoning;
    EXPECT_NE(unknown.reasoning.find("no clues"), std::string::npos) << unknown.reasoning;
}

TEST_F(LearnedIdentifier, TheReasoningTellsAScoreFromTheCutoffs) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    ASSERT_TRUE(id.Learn(Clear()).ok);
    const std::string text = Stored("deals@shop.example", "cheap pills", "online pills offer");
    const double score = id.Identify(text, "me@example.org").score;
    ASSERT_GT(score, 0.9);
    ASSERT_LT(score, 1.0);
    // The score shown in the reasoning, and its decimals.
    auto shown = [](const SLearnedVerdict& v) {
        const std::size_t close = v.reasoning.find(')');
        return v.reasoning.substr(2, close - 2);
    };
    // A cut-off between the score and the score rounded to three decimals:
    // three would show it on the wrong side of the cut-off.
    const double rounded = std::round(score * 1000) / 1000;
    ASSERT_NE(rounded, score);
    const double between = (score + rounded) / 2;
    ASSERT_TRUE(id.SetUserSpamCutoff(between, true, error)) << error;
    const SLearnedVerdict v = id.Identify(text, "me@example.org");
    const double shownScore = std::strtod(shown(v).c_str(), nullptr);
    if (score < between) {
        EXPECT_EQ(v.verdict, ELearnedVerdict::Unsure);
        EXPECT_LT(shownScore, between) << v.reasoning;
    } else {
        EXPECT_EQ(v.verdict, ELearnedVerdict::Spam);
        EXPECT_GE(shownScore, between) << v.reasoning;
    }
    EXPECT_GT(shown(v).size(), 5u) << v.reasoning;
    // The cut-off at the score itself: spam.
    ASSERT_TRUE(id.SetUserSpamCutoff(score, true, error)) << error;
    EXPECT_EQ(id.Identify(text, "me@example.org").verdict, ELearnedVerdict::Spam);
    // Far from every cut-off: three decimals, as the keyword method shows.
    ASSERT_TRUE(id.SetUserSpamCutoff(0.999999, false, error)) << error;
    const SLearnedVerdict good =
        id.Identify(Stored("ann@work.example", "meeting", "project meeting agenda"), "me@example.org");
    EXPECT_EQ(shown(good).size(), 5u) << good.reasoning;
}

TEST_F(LearnedIdentifier, OddStoredTextsAreLearntAndScored) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    ASSERT_TRUE(id.Learn(Clear()).ok);
    const std::string odd[] = {
        "",
        "+ok",
        "+ok 5 octets\r\n",
        std::string("+ok 9 octets\r\nsubject: a\0b\r\n\r\nx\0y z\r\n", 37),
        "+ok 1 octets\r\nreceived:\r\n \r\n\t\r\nfrom:\r\nto:\r\n\r\n",
        "+ok 1 octets\r\nsubject: " + std::string(70000, 'x') + "\r\n\r\n" + std::string(70000, '<'),
        "no reply line at all\nfrom: a@b\n\nbody",
        std::string(300, '\xff') + ":\r\n\r\n",
    };
    std::vector<SLearnedMark> marks;
    for (std::size_t i = 0; i < std::size(odd); ++i) {
        const SLearnedVerdict v = id.Identify(odd[i], "me@example.org");
        EXPECT_GE(v.score, 0.0) << i;
        EXPECT_LE(v.score, 1.0) << i;
        EXPECT_FALSE(v.reasoning.empty()) << i;
        marks.push_back(Mark("", i % 2 == 0, odd[i]));   // keyed by the digest of the text
    }
    const SLearnOutcome o = id.Learn(marks);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.learnt, std::size(odd));
    EXPECT_EQ(id.Report().spamMessages + id.Report().hamMessages, 8 + static_cast<long>(std::size(odd)));
}

TEST_F(LearnedIdentifier, AStoreKeepsTheTokensItWasLearntWith) {
    SLearnedSettings words = CLearnedIdentifier::DefaultSettings();
    words.headerWords = true;
    std::string error;
    {
        CLearnedIdentifier id(words);
        ASSERT_TRUE(id.Open(path_, error)) << error;
    }
    SLearnedSettings none = words;
    none.headerWords = false;
    CLearnedIdentifier reopened(none);
    ASSERT_TRUE(reopened.Open(path_, error)) << error;
    EXPECT_TRUE(reopened.Settings().headerWords);
    const auto tokens = reopened.Tokens(Stored("a@b.example", "offer", "text"), "");
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), "subject:offer"), tokens.end());
}

}  // namespace

namespace {

// Twenty spam messages, six good ones unlike them, and two good messages
// from one sender that use the spam's words but share words of their own
// ("quarterly invoice ...") that no other message has.
std::vector<SLearnedMark> HeldOutCutoffMarks() {
    std::vector<SLearnedMark> m;
    const char* spam[] = {"cheap pills online", "pills cheap today", "online pills offer", "cheap offer pills"};
    const char* good[] = {"project meeting notes", "meeting agenda project", "notes from the meeting",
                          "project plan agenda"};
    for (int i = 0; i < 20; ++i) {
        const std::string n = " " + std::to_string(i);
        m.push_back({"acct", "me@example.org", "s" + std::to_string(i),
                     Stored("deals@shop.example", spam[i % 4] + n,
                            std::string(spam[(i + 1) % 4]) + " now viagra casino winner bonus" + n),
                     true});
        if (i < 6)
            m.push_back({"acct", "me@example.org", "g" + std::to_string(i),
                         Stored("ann@work.example", good[i % 4] + n, std::string(good[(i + 1) % 4]) + " soon" + n),
                         false});
    }
    const char* own = " quarterly invoice statement ledger account balance remittance overdue";
    m.push_back({"acct", "me@example.org", "q1", Stored("billing@ledger.example", "cheap pills offer",
                                                        std::string("cheap pills online now") + own), false});
    m.push_back({"acct", "me@example.org", "q2", Stored("billing@ledger.example", "cheap offer pills",
                                                        std::string("online pills cheap now") + own), false});
    return m;
}

}  // namespace

TEST_F(LearnedIdentifier, AGoodMessageLikeTwoLearntIsNotMarkedButTheSpamIs) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    ASSERT_TRUE(id.Learn(HeldOutCutoffMarks()).ok);
    // The next message like the two good ones that use the spam's words has
    // words of its own nothing learnt holds: it scores as they do by the
    // folds, without one another, and the cut-off stays above them.
    const SLearnedVerdict next = id.Identify(
        Stored("sales@elsewhere.example", "cheap pills offer", "cheap pills online now annual budget review attached"),
        "me@example.org");
    EXPECT_NE(next.verdict, ELearnedVerdict::Spam) << next.reasoning << " cut-off " << id.Cutoffs().spam;
    // The spam is still caught.
    const SLearnedVerdict spam = id.Identify(
        Stored("deals@shop.example", "cheap pills today", "online pills offer now viagra casino winner bonus"),
        "me@example.org");
    EXPECT_EQ(spam.verdict, ELearnedVerdict::Spam) << spam.reasoning << " cut-off " << id.Cutoffs().spam;
}

// The learned method end to end on small hand-made mail: tokens, the choice
// of the spam cut-off from the user's marks, verdicts and reasoning.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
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

TEST(LearnedCutoff, IsTheLowestStepFarEnoughAboveEveryGoodScore) {
    // The score whose odds are `factor` times those of `p`.
    auto oddsTimes = [](double p, double factor) {
        const double odds = factor * p / (1 - p);
        return odds / (1 + odds);
    };
    struct SCase {
        std::vector<double> good;
        bool enough;   // enough of each kind learnt
        double expected;
    } cases[] = {
        // No good message, or all far below: the lowest step.
        {{}, false, 0.60},
        {{0.0, 0.01}, false, 0.60},
        // Odds of 0.015 are 0.0152; 100 times that is 1.52 = odds of 0.603.
        {{0.015}, false, 0.61},
        // Odds of 0.1: 11.1 → 0.917 → 0.92.
        {{0.1, 0.05}, false, 0.92},
        // From a score of 0.5 on no step up to 0.99 is far enough: the
        // cut-off goes beyond by the odds alone, so that no learnt good
        // message's score reaches it (0.99 did not keep 0.995 out).
        {{0.5}, false, oddsTimes(0.5, 100)},
        {{0.2, 0.75, 0.4}, false, oddsTimes(0.75, 100)},
        {{0.89}, false, oddsTimes(0.89, 100)},
        {{0.95}, false, oddsTimes(0.95, 100)},
        {{0.995}, false, oddsTimes(0.995, 100)},
        {{0.99999999}, false, CLearnedIdentifier::kHighestSpamCutoff},
        {{1.0}, false, CLearnedIdentifier::kHighestSpamCutoff},
        // Enough learnt: never below 0.999, and twice the odds of the
        // highest good score above it.
        {{}, true, 0.999},
        {{0.2, 0.99}, true, 0.999},
        {{0.9995}, true, oddsTimes(0.9995, 2)},
        {{0.99999}, true, CLearnedIdentifier::kHighestSpamCutoff},
        {{1.0}, true, CLearnedIdentifier::kHighestSpamCutoff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "highest good " << (c.good.empty() ? 0 : c.good.back())
                                        << (c.enough ? ", enough learnt" : ""));
        const double cutoff = CLearnedIdentifier::ChooseSpamCutoff(c.good, c.enough);
        EXPECT_NEAR(cutoff, c.expected, 1e-12);
        // Every learnt good message stays below it, where the scale allows.
        for (double g : c.good)
            if (g < CLearnedIdentifier::kHighestSpamCutoff) {
                EXPECT_LT(g, cutoff);
            }
    }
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

TEST_F(LearnedIdentifier, ChoosesTheSpamCutoffFromTheGoodMessages) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    ASSERT_TRUE(id.Learn(Clear()).ok);
    // No good message looks like spam: the cut-off comes down from the top.
    const SLearnedReport clear = id.Report();
    EXPECT_EQ(clear.spamMessages, 4);
    EXPECT_EQ(clear.hamMessages, 4);
    EXPECT_LT(clear.highestGoodScore, 0.5);
    EXPECT_DOUBLE_EQ(clear.cutoffs.spam, CLearnedIdentifier::ChooseSpamCutoff({clear.highestGoodScore}));
    EXPECT_LT(clear.cutoffs.spam, 0.99);
    EXPECT_DOUBLE_EQ(clear.cutoffs.ham, 0.45);
    EXPECT_EQ(clear.spamAboveCutoff, 4);

    // A good message written like the spam, from the spam's sender: scored
    // without itself it looks like spam, and the cut-off goes up.
    ASSERT_TRUE(id.Learn({Mark("g9", false, Stored("deals@shop.example", "cheap pills offer", "cheap pills online"))})
                    .ok);
    const SLearnedReport mixed = id.Report();
    EXPECT_GT(mixed.highestGoodScore, 0.5);
    EXPECT_DOUBLE_EQ(mixed.cutoffs.spam, CLearnedIdentifier::ChooseSpamCutoff({mixed.highestGoodScore}));
    EXPECT_GT(mixed.cutoffs.spam, clear.cutoffs.spam);

    // Forgetting it brings the first choice back.
    ASSERT_TRUE(id.Forget("acct", "g9", "", error)) << error;
    EXPECT_DOUBLE_EQ(id.Store().Cutoffs().spam, clear.cutoffs.spam);
}

TEST_F(LearnedIdentifier, VerdictsAndReasoning) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    // Nothing learnt yet: unsure, and the reasoning says why.
    const SLearnedVerdict empty = id.Identify(Stored("x@y.example", "hello", "hello"), "me@example.org");
    EXPECT_EQ(empty.verdict, ELearnedVerdict::Unsure);
    EXPECT_NE(empty.reasoning.find("Unsure"), std::string::npos);

    ASSERT_TRUE(id.Learn(Clear()).ok);
    const SLearnedVerdict spam =
        id.Identify(Stored("deals@shop.example", "cheap pills", "online pills offer"), "me@example.org");
    EXPECT_EQ(spam.verdict, ELearnedVerdict::Spam);
    EXPECT_GE(spam.score, id.Store().Cutoffs().spam);
    // " (0.987) pills 0.90, ..." : the score, then the strongest clues.
    char head[16];
    std::snprintf(head, sizeof head, " (%0.3f) ", spam.score);
    EXPECT_EQ(spam.reasoning.rfind(head, 0), 0u) << spam.reasoning;
    EXPECT_NE(spam.reasoning.find("pills 0."), std::string::npos) << spam.reasoning;

    const SLearnedVerdict good =
        id.Identify(Stored("ann@work.example", "meeting", "project meeting agenda"), "me@example.org");
    EXPECT_EQ(good.verdict, ELearnedVerdict::Good);
    EXPECT_LE(good.score, 0.45);

    // Words never learnt: no clue either way.
    const SLearnedVerdict unknown =
        id.Identify(Stored("zed@else.example", "lorem", "ipsum dolor"), "me@example.org");
    EXPECT_EQ(unknown.verdict, ELearnedVerdict::Unsure);
    EXPECT_EQ(unknown.reasoning.find(" (0.500) Unsure"), 0u) << unknown.reasoning;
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

TEST_F(LearnedIdentifier, TheCutoffKeepsOutAGoodMessageLikeOneLearntThatIsScoredWithoutItself) {
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    const std::vector<SLearnedMark> marks = HeldOutCutoffMarks();
    ASSERT_TRUE(id.Learn(marks).ok);
    // Scored with the counts they are part of, the two look good: their own
    // words, seen only in good mail, outweigh the spam's.
    std::vector<double> inSample;
    for (const SLearnedMark& m : marks)
        if (!m.spam) inSample.push_back(id.Identify(m.stored, m.accountAddress).score);
    const double inSampleCutoff = CLearnedIdentifier::ChooseSpamCutoff(inSample);
    // The next such message has words of its own nothing learnt holds: it
    // scores as the learnt ones do without themselves, which a cut-off chosen
    // from their scores with themselves counted would have marked.
    const SLearnedVerdict next = id.Identify(
        Stored("sales@elsewhere.example", "cheap pills offer", "cheap pills online now annual budget review attached"),
        "me@example.org");
    EXPECT_GE(next.score, inSampleCutoff) << "in-sample highest " << *std::max_element(inSample.begin(), inSample.end());
    EXPECT_NE(next.verdict, ELearnedVerdict::Spam) << next.reasoning << " cut-off " << id.Store().Cutoffs().spam;
    EXPECT_GT(id.Report().highestGoodScore, next.score - 1e-9);
    // The spam is still caught.
    const SLearnedVerdict spam = id.Identify(
        Stored("deals@shop.example", "cheap pills today", "online pills offer now viagra casino winner bonus"),
        "me@example.org");
    EXPECT_EQ(spam.verdict, ELearnedVerdict::Spam) << spam.reasoning << " cut-off " << id.Store().Cutoffs().spam;
}

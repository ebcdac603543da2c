// `run` against the private Dovecot deletes unattended only what deserves
// trust: a keyword table whose scores mark every message deletes nothing
// without --band, and nothing where most of a mailbox would go; a learned
// method deletes what it marks once it has learnt enough of both kinds,
// and says how many it still needs before.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/working_folder.h"
#include "identifier/keyword_table.h"
#include "identifier/learned_identifier.h"
#include "sheet/sheet.h"
#include "support/cli_dovecot_fixture.h"
#include "support/cli_runner.h"
#include "support/corpus.h"
#include "support/layers.h"

namespace {

class CliRunTrustDovecotTest : public CCliDovecotFixture {
protected:
    void Account() {
        ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                       user_.password, "--security", "none", "--password-store", "file"})
                      .status,
                  0);
    }
    // The lines of `text` that contain `part`.
    static int LinesWith(const std::string& text, const std::string& part) {
        int n = 0;
        for (const std::string& line : SplitText(text, '\n'))
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
};

// A table of plain scored keywords (no "SPAM" or "Keep" row) that every
// message of the mailbox meets three times: each is marked "SPAM*" by its
// score alone, as a keyword table taught from a few marks marks good mail.
TEST_F(CliRunTrustDovecotTest, KeywordScoresThatMarkEverythingDeleteNothing) {
    constexpr int kMessages = 24;
    for (int i = 0; i < kMessages; ++i)
        Deliver(user_.name, "From: <colleague" + std::to_string(i) +
                                "@example.org>\nSubject: minutes " + std::to_string(i) +
                                "\n\nalpha beta gamma\n");
    const auto uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), static_cast<std::size_t>(kMessages));
    Account();
    ASSERT_EQ(Cli({"method", "keywords"}).status, 0);
    {
        CSheet k;
        const double settings[SKeywordLimits::kSettingsRows] = {500, 0, 0, 0, 0.1, 1.0, 0};
        for (int r = 0; r < SKeywordLimits::kSettingsRows; ++r) k.SetCellNumber(r + 1, 1, settings[r]);
        int r = SKeywordLimits::kSettingsRows + 1;
        for (const char* word : {"alpha", "beta", "gamma"}) {
            k.SetCellText(r, KeywordCol::Pattern, word);
            k.SetCellNumber(r, KeywordCol::Score, 0.5);
            k.SetCellNumber(r, KeywordCol::Count, 1);
            ++r;
        }
        ASSERT_TRUE(k.WriteFile(dir_ + "/" + SWorkingFiles::kKeyword));
    }

    struct SCase {
        std::vector<std::string> args;
        int status;
        const char* err;    // one line of standard error says this
        int dryDeletes;     // "delete" lines of a dry run
    } const cases[] = {
        // Scores alone are no licence to delete: named in one warning.
        {{"run"}, 0, "24 messages marked by their keyword-table score not deleted: a run deletes "
                     "such marks only within a score range named with --band LOW-HIGH", 0},
        {{"run", "--dry-run"}, 0, "named with --band LOW-HIGH", 0},
        // With a band, all 24 of 24 would go: more than half, so none does.
        {{"run", "--band", "0-100"}, 1,
         "Demo: 24 of its 24 messages are marked to go, more than 50 %, so nothing was deleted "
         "there",
         0},
        {{"run", "--band", "0-100", "--max-share", "90"}, 1, "more than 90 %", 0},
        // Allowed the whole share, the dry run shows all of them going.
        {{"run", "--band", "0-100", "--max-share", "100", "--dry-run"}, 0, "", kMessages},
    };
    for (const SCase& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        const SCliRun run = Cli(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (*c.err) {
            EXPECT_EQ(LinesWith(run.err, c.err), 1) << run.err;
        }
        EXPECT_EQ(LinesWith(run.out, "\tdelete\t"), c.dryDeletes) << run.out;
        EXPECT_EQ(ServerUids(user_.name, user_.password), uids);
    }
}

// What a TOP 10 retrieval keeps of a corpus message: its header and the
// first ten body lines, in its own case, as the learned method is taught
// from the list.
std::string AsListed(const std::string& raw) {
    std::size_t end = raw.find("\n\n");
    if (end != std::string::npos) {
        end += 2;
        for (int line = 0; line < 10 && end < raw.size(); ++line) {
            const std::size_t lf = raw.find('\n', end);
            end = lf == std::string::npos ? raw.size() : lf + 1;
        }
    }
    return CCorpus::AsRetrievedOriginal(raw.substr(0, end));
}

// Teaches the folder's learned method `spam` and `good` corpus messages.
void Teach(const std::string& dir, const std::vector<SCorpusMessage>& spam,
           const std::vector<SCorpusMessage>& good) {
    CLearnedIdentifier learned;
    std::string error;
    ASSERT_TRUE(learned.Open(dir + "/" + CLearnedIdentifier::kFileName, error)) << error;
    std::vector<SLearnedMark> marks;
    for (const auto* group : {&spam, &good})
        for (const SCorpusMessage& m : *group)
            marks.push_back({"Demo", "me@example.org", m.group + "/" + m.id, AsListed(m.text),
                             m.isSpam});
    learned.Learn(marks);
}

// A learned method one good message short of what a run trusts deletes nothing of
// what it marks and says what it needs; taught that one more, it deletes
// the spam it marks and spares every good message.
TEST_F(CliRunTrustDovecotTest, LearnedMethodDeletesOnlyOnceTaughtEnough) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    // Both groups of each kind, in a fixed shuffled order (as the learned
    // method's benchmark takes them): the first ones are taught, the next
    // ten of each are listed.
    auto pool = [](const char* a, const char* b, unsigned seed) {
        std::vector<SCorpusMessage> all = CCorpus::Load(a);
        for (SCorpusMessage& m : CCorpus::Load(b)) all.push_back(std::move(m));
        std::mt19937 rng(seed);
        std::shuffle(all.begin(), all.end(), rng);
        return all;
    };
    const std::vector<SCorpusMessage> spam = pool("spam-1", "spam-2", 20030108);
    const std::vector<SCorpusMessage> good = pool("easy-ham-1", "easy-ham-2", 20030106);
    // At least the 200 of each a run asks for; with the 500 of each the
    // learned method's benchmark learns, its cut-off comes down from 0.99.
    constexpr std::size_t kTaught = 500;
    ASSERT_GE(spam.size(), kTaught + 20);
    ASSERT_GE(good.size(), kTaught + 10);
    const std::vector<SCorpusMessage> spamListed(spam.begin() + kTaught, spam.begin() + kTaught + 20);
    const std::vector<SCorpusMessage> goodListed(good.begin() + kTaught, good.begin() + kTaught + 10);

    // Twenty spam and ten good messages in the mailbox: a spam, a good one,
    // a spam, ...
    std::vector<std::string> goodUids;
    for (int i = 0; i < 20; ++i) {
        Deliver(user_.name, spamListed[static_cast<std::size_t>(i)].text);
        if (i < 10) Deliver(user_.name, goodListed[static_cast<std::size_t>(i)].text);
    }
    const auto uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), 30u);
    for (std::size_t i = 1; i < 20; i += 2) goodUids.push_back(uids[i]);
    Account();   // a new folder: the learned method, and no keyword file
    ASSERT_EQ(Cli({"method"}).out, "learned\n");

    auto slice = [](const std::vector<SCorpusMessage>& all, std::size_t from, std::size_t to) {
        return std::vector<SCorpusMessage>(all.begin() + static_cast<long>(from),
                                           all.begin() + static_cast<long>(to));
    };
    // One good message short of the 200 a run asks for: what it marks
    // stays, and the run says what the method still needs.
    Teach(dir_, slice(spam, 0, kTaught), slice(good, 0, 199));
    const SCliRun early = Cli({"run"});
    EXPECT_EQ(early.status, 0) << early.err;
    EXPECT_EQ(ServerUids(user_.name, user_.password), uids);
    EXPECT_EQ(LinesWith(early.err, " marked by the learned method not deleted: it has learnt 500 "
                                   "spam and 199 good messages and needs 1 more good (200 of "
                                   "each) before a run deletes what it marks"),
              1)
        << early.out << early.err;

    Teach(dir_, {}, slice(good, 199, kTaught));
    const SCliRun run = Cli({"run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("not deleted"), std::string::npos) << run.err;
    const auto left = ServerUids(user_.name, user_.password);
    for (const std::string& good : goodUids)
        EXPECT_NE(std::find(left.begin(), left.end(), good), left.end()) << good;
    // The method catches most spam at this size; at least some went.
    EXPECT_LT(left.size(), uids.size()) << run.out << run.err;
}

}  // namespace

namespace {

// A learned method taught enough, its spam cut-off raised by the user near
// the top: most spam falls in the review band, and a run deletes none of
// it. What it leaves marked "Unsure*" in the list it saves is all still on
// the server; what it deleted was "SPAM*".
TEST_F(CliRunTrustDovecotTest, TheReviewBandIsNeverDeleted) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    std::vector<SCorpusMessage> spam = CCorpus::Load("spam-2");
    std::vector<SCorpusMessage> good = CCorpus::Load("easy-ham-1");
    constexpr std::size_t kTaught = 200;
    ASSERT_GE(spam.size(), kTaught + 20);
    ASSERT_GE(good.size(), kTaught + 5);
    for (std::size_t i = 0; i < 20; ++i) {
        Deliver(user_.name, spam[kTaught + i].text);
        if (i < 5) Deliver(user_.name, good[kTaught + i].text);
    }
    const auto uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), 25u);
    Account();
    Teach(dir_, std::vector<SCorpusMessage>(spam.begin(), spam.begin() + kTaught),
          std::vector<SCorpusMessage>(good.begin(), good.begin() + kTaught));
    {
        CLearnedIdentifier learned;
        std::string error;
        ASSERT_TRUE(learned.Open(dir_ + "/" + CLearnedIdentifier::kFileName, error)) << error;
        ASSERT_TRUE(learned.SetUserSpamCutoff(0.9999999, false, error)) << error;
    }
    const SCliRun run = Cli({"run"});
    EXPECT_EQ(run.status, 0) << run.err;
    const SCliRun rows = Cli({"rows", SWorkingFiles::kMessage});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const auto left = ServerUids(user_.name, user_.password);
    int review = 0;
    for (const std::string& line : SplitText(rows.out, '\n')) {
        const std::vector<std::string> cells = SplitText(line, '\t');
        if (cells.size() < 9 || cells[0] == "Status") continue;
        const bool there = std::find(left.begin(), left.end(), cells[8]) != left.end();
        if (cells[0] == "Unsure*") {
            ++review;
            EXPECT_TRUE(there) << cells[8];
        }
        if (cells[0] == "Deleted*") EXPECT_FALSE(there) << cells[8];
    }
    EXPECT_GT(review, 0) << rows.out;
    EXPECT_EQ(left.size() + static_cast<std::size_t>(LinesWith(rows.out, "Deleted*\t")), uids.size());
}

}  // namespace

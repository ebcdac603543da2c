// Learning from mail folders: learning the same folders twice changes no
// count, a message moved from the good folder to the spam folder moves its
// counts, a message learnt from the window and from a folder counts once, a
// stop or a crash keeps whole messages only, and the cut-offs are chosen once
// at the end.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "passes/folder_learning.h"
#include "identifier/learned_identifier.h"
#include "messages/folder_message.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;

std::string SpamMessage(int i) {
    return "Subject: cheap pills offer " + std::to_string(i) +
           "\nFrom: deals <deals@bulk.example>\nMessage-ID: <s" + std::to_string(i) +
           "@bulk.example>\n\nbuy cheap pills viagra casino winner now " + std::to_string(i) +
           "\n";
}

// Every other good message has no Message-ID: those are known by digest.
std::string GoodMessage(int i) {
    return "Subject: project meeting " + std::to_string(i) +
           "\nFrom: Ann <ann@work.example>\n" +
           (i % 2 ? "" : "Message-ID: <g" + std::to_string(i) + "@work.example>\n") +
           "\nagenda for the project meeting on monday " + std::to_string(i) + "\n";
}

class FolderLearning : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-folder-learning-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Spam as a Thunderbird mbox, good mail as a Maildir with CRLF files.
        std::ofstream junk(dir_ + "/Junk", std::ios::binary);
        for (int i = 0; i < kSpam; ++i) junk << "From - Mon Jan  1 00:00:00 2001\n" << SpamMessage(i) << "\n";
        junk.close();
        fs::create_directories(dir_ + "/Inbox/cur");
        fs::create_directories(dir_ + "/Inbox/new");
        for (int i = 0; i < kGood; ++i) {
            std::string crlf;
            for (char c : GoodMessage(i)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            std::ofstream(dir_ + "/Inbox/" + (i < kGood / 2 ? "cur/" : "new/") + std::to_string(i),
                          std::ios::binary)
                << crlf;
        }
        Open();
    }
    void TearDown() override {
        learned_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Open() {
        learned_ = std::make_unique<CLearnedIdentifier>();
        std::string error;
        ASSERT_TRUE(learned_->Open(dir_ + "/" + CLearnedIdentifier::kFileName, error)) << error;
    }
    SFolderLearnResult Learn(const std::vector<SFolderSource>& sources, std::size_t batch = 7,
                             const CFolderLearning::FProgress& progress = {}) {
        CFolderLearning learning(*learned_, 10, stop_, batch);
        return learning.Learn(sources, progress);
    }
    // Totals and every token's counts.
    std::map<std::string, std::pair<long, long>> Snapshot() {
        const CLearnedStore& s = learned_->Store();
        std::map<std::string, std::pair<long, long>> all;
        all["(spam total)"] = {s.SpamTotal(), 0};
        all["(good total)"] = {s.HamTotal(), 0};
        std::string error;
        EXPECT_TRUE(s.ForEachMessage(
            [&](bool, std::vector<std::string>&& tokens) {
                for (const std::string& t : tokens) all[t] = {s.Counts(t).spam, s.Counts(t).ham};
            },
            error));
        all["(tokens)"] = {static_cast<long>(s.TokenCount()), 0};
        return all;
    }

    static constexpr int kSpam = 12, kGood = 10;
    std::string dir_;
    std::atomic<bool> stop_ = false;
    std::unique_ptr<CLearnedIdentifier> learned_;
};

TEST_F(FolderLearning, LearningTheSameMessagesAgainFromAnywhereChangesNoCount) {
    const std::vector<SFolderSource> sources = {{dir_ + "/Junk", true}, {dir_ + "/Inbox", false}};
    SFolderLearnResult r = Learn(sources);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.learnt, static_cast<std::size_t>(kSpam + kGood));
    EXPECT_EQ(r.counts.read, static_cast<std::size_t>(kSpam + kGood));
    EXPECT_EQ(r.batches, 4u);   // 22 messages, 7 to a batch
    const auto once = Snapshot();
    EXPECT_EQ(once.at("(spam total)").first, kSpam);
    EXPECT_EQ(once.at("(good total)").first, kGood);

    r = Learn(sources, 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.learnt, 0u);
    EXPECT_EQ(r.moved, 0u);
    EXPECT_EQ(r.unchanged, static_cast<std::size_t>(kSpam + kGood));
    EXPECT_EQ(Snapshot(), once);

    // The same good messages saved elsewhere with LF line ends, and a spam
    // message the window learnt from its account: known already.
    fs::create_directories(dir_ + "/saved");
    for (int i = 0; i < 3; ++i) std::ofstream(dir_ + "/saved/" + std::to_string(i) + ".eml") << GoodMessage(i);
    r = Learn({{dir_ + "/saved", false}});
    EXPECT_EQ(r.unchanged, 3u);
    SLearnedMark mark;
    mark.account = "home";
    mark.accountAddress = "me@home.example";
    mark.uid = "UID-0001";
    std::string crlf;
    for (char c : SpamMessage(4)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    mark.stored = FolderMessageStoredText(crlf, 10, 1 << 16);
    mark.spam = true;
    const SLearnOutcome o = learned_->Learn({mark});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.unchanged, 1u);
    EXPECT_EQ(Snapshot(), once);
}

TEST_F(FolderLearning, AMessageMovedFromGoodToSpamMovesItsCounts) {
    ASSERT_TRUE(Learn({{dir_ + "/Inbox", false}}).ok);
    const auto good = Snapshot();
    EXPECT_EQ(good.at("(good total)").first, kGood);

    const SFolderLearnResult r = Learn({{dir_ + "/Inbox", true}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.moved, static_cast<std::size_t>(kGood));
    const auto spam = Snapshot();
    EXPECT_EQ(spam.at("(spam total)").first, kGood);
    EXPECT_EQ(spam.at("(good total)").first, 0);
    // Every token's good count became its spam count.
    for (const auto& [token, counts] : good) {
        if (token[0] == '(') continue;
        SCOPED_TRACE(token);
        ASSERT_TRUE(spam.count(token));
        EXPECT_EQ(spam.at(token), std::make_pair(counts.second, 0L));
    }
}

// What each side gained, learnt new or moved over, for the result a person
// reads; a batch large enough to hold both folders must not blur them.
TEST_F(FolderLearning, TheGainOfEachSideIsToldApart) {
    struct SRun {
        std::vector<std::pair<const char*, bool>> sources;   // folder, spam
        std::size_t batch;
        std::size_t newSpam, newGood, unchanged;
    };
    const SRun runs[] = {
        {{{"Junk", true}, {"Inbox", false}}, 100, kSpam, kGood, 0},
        {{{"Inbox", false}, {"Junk", true}}, 5, 0, 0, kSpam + kGood},
        // The good folder's messages move to spam.
        {{{"Inbox", true}, {"Junk", true}}, 100, kGood, 0, kSpam},
        {{{"Junk", true}, {"Inbox", false}, {"Junk", true}}, 3, 0, kGood, 2 * kSpam},
    };
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        std::vector<SFolderSource> sources;
        for (const auto& [name, spam] : runs[i].sources) sources.push_back({dir_ + "/" + name, spam});
        const SFolderLearnResult r = Learn(sources, runs[i].batch);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.newSpam, runs[i].newSpam);
        EXPECT_EQ(r.newGood, runs[i].newGood);
        EXPECT_EQ(r.unchanged, runs[i].unchanged);
        EXPECT_EQ(r.newSpam + r.newGood, r.learnt + r.moved);
    }
    EXPECT_EQ(learned_->Store().SpamTotal(), kSpam);
    EXPECT_EQ(learned_->Store().HamTotal(), kGood);
}

TEST_F(FolderLearning, AStopOrACrashKeepsWholeMessagesOnly) {
    // A stop after the fifth message: the batch of three is in, and the two
    // read after it are learnt too; nothing of the rest.
    SFolderLearnResult r = Learn({{dir_ + "/Junk", true}}, 3,
                                 [&](const SFolderLearnResult& sofar, const std::string&) {
                                     if (sofar.counts.read == 5) stop_ = true;
                                 });
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.learnt, 5u);
    EXPECT_EQ(learned_->Store().SpamTotal(), 5);
    stop_ = false;
    r = Learn({{dir_ + "/Junk", true}}, 3);
    EXPECT_EQ(r.unchanged, 5u);
    EXPECT_EQ(r.learnt, static_cast<std::size_t>(kSpam - 5));

    // A crash after the fifth message of the good folder: the batch of
    // three committed before it stays.
    learned_.reset();
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        Open();
        Learn({{dir_ + "/Inbox", false}}, 3, [](const SFolderLearnResult& sofar, const std::string&) {
            if (sofar.counts.read == 5) ::_exit(0);
        });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Open();
    EXPECT_EQ(learned_->Store().SpamTotal(), kSpam);
    EXPECT_EQ(learned_->Store().HamTotal(), 3);
}

TEST_F(FolderLearning, TheCutoffsAreChosenOnceAtTheEnd) {
    // A value the choice never makes (it works in hundredths).
    std::string error;
    SLearnedCutoffs before;
    before.spam = 0.775;
    ASSERT_TRUE(const_cast<CLearnedStore&>(learned_->Store()).SetCutoffs(before, error)) << error;
    int seen = 0;
    const SFolderLearnResult r =
        Learn({{dir_ + "/Junk", true}, {dir_ + "/Inbox", false}}, 4,
              [&](const SFolderLearnResult&, const std::string&) {
                  ++seen;
                  EXPECT_DOUBLE_EQ(learned_->Store().Cutoffs().spam, 0.775);
              });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(seen, kSpam + kGood);
    EXPECT_NE(learned_->Store().Cutoffs().spam, 0.775);
    EXPECT_TRUE(learned_->Store().Value("highest_good_score").has_value());
}

TEST_F(FolderLearning, WholeMessagesTeachWhatLiesBelowTheirFirstLines) {
    // A base64 HTML part below a long first part: its words and its link's
    // host lie far beyond the first 10 body lines.
    std::string message =
        "Subject: offer\r\nFrom: deals@bulk.example\r\nMessage-ID: <long@bulk.example>\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n";
    for (int i = 0; i < 20; ++i) message += "filler line " + std::to_string(i) + "\r\n";
    // "<p>Zanzibar <a href=http://far.example/x>now</a></p>"
    message += "--b\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "PHA+WmFuemliYXIgPGEgaHJlZj1odHRwOi8vZmFyLmV4YW1wbGUveD5ub3c8L2E+PC9wPg==\r\n--b--\r\n";
    std::ofstream(dir_ + "/far.eml", std::ios::binary) << message;
    struct SCase {
        int lines;
        long expected;
    } cases[] = {{10, 0}, {CFolderLearning::kWholeMessage, 1}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.lines);
        Open();
        CFolderLearning learning(*learned_, c.lines, stop_);
        const SFolderLearnResult r = learning.Learn({{dir_ + "/far.eml", true}});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(learned_->Store().Counts("filler").spam, 1);
        EXPECT_EQ(learned_->Store().Counts("zanzibar").spam, c.expected);
        EXPECT_EQ(learned_->Store().Counts("url:far.example").spam, c.expected);
        // Learnt whole, it keeps what a check sees of it, for the cut-offs:
        // its header and first lines, not what lies below them.
        std::vector<std::string> view;
        std::string error;
        ASSERT_TRUE(learned_->Store().ForEachLearnt(
            [&](bool, const std::string&, const std::string&, std::vector<std::string>&&,
                std::vector<std::string>&& v) { view = std::move(v); },
            error))
            << error;
        auto has = [&](const char* t) { return std::find(view.begin(), view.end(), t) != view.end(); };
        EXPECT_EQ(has("filler"), c.expected == 1);
        EXPECT_EQ(has("subject:offer"), c.expected == 1);
        EXPECT_FALSE(has("zanzibar"));
        EXPECT_FALSE(has("url:far.example"));
        if (c.expected == 0) EXPECT_TRUE(view.empty());
        learned_.reset();
        fs::remove(dir_ + "/" + CLearnedIdentifier::kFileName);
    }
}

// The cut-offs take a while after a large import and cannot be stopped: a
// window is told once the reading is over and before they are chosen.
TEST_F(FolderLearning, TheChoiceOfTheCutoffsIsAnnouncedOnceAfterTheReading) {
    std::string error;
    SLearnedCutoffs before;
    before.spam = 0.775;
    ASSERT_TRUE(const_cast<CLearnedStore&>(learned_->Store()).SetCutoffs(before, error)) << error;
    CFolderLearning learning(*learned_, 10, stop_, 4);
    std::size_t read = 0;
    int told = 0;
    learning.OnChoosingCutoffs([&] {
        ++told;
        EXPECT_EQ(read, static_cast<std::size_t>(kSpam + kGood));
        EXPECT_DOUBLE_EQ(learned_->Store().Cutoffs().spam, 0.775);
        EXPECT_EQ(learned_->Store().SpamTotal(), kSpam) << "everything is learnt by then";
        EXPECT_EQ(learned_->Store().HamTotal(), kGood);
    });
    const SFolderLearnResult r =
        learning.Learn({{dir_ + "/Junk", true}, {dir_ + "/Inbox", false}},
                       [&](const SFolderLearnResult& sofar, const std::string&) {
                           read = sofar.counts.read;
                       });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(told, 1);
    EXPECT_NE(learned_->Store().Cutoffs().spam, 0.775);
}

TEST_F(FolderLearning, APathThatIsNoMailFolderLearnsNothing) {
    fs::create_directories(dir_ + "/photos");
    std::ofstream(dir_ + "/photos/a.jpg") << "jpeg";
    for (const std::string& bad : {dir_ + "/missing", dir_ + "/photos"}) {
        SCOPED_TRACE(bad);
        const SFolderLearnResult r = Learn({{dir_ + "/Junk", true}, {bad, false}});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(bad), std::string::npos) << r.error;
        EXPECT_EQ(learned_->Store().SpamTotal(), 0);
    }
}

}  // namespace

// quillmere-cli's learned method on an offline file: learn, learned,
// identify --method and method, run as a user's script would run them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_io.h"
#include "base/folder_lock.h"
#include "identifier/identify_method.h"
#include "identifier/learned_identifier.h"
#include "support/cli_identifier_fixture.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

class CliLearned : public CCliIdentifierFixture {
protected:
    // Ten marked spam, ten marked good, one of each unmarked.
    void MarkedList() {
        for (int i = 0; i < 11; ++i) {
            SRow spam;
            spam.uid = "s" + std::to_string(i);
            spam.subject = "cheap pills offer " + spam.uid;
            spam.from = "deals (deals@bulk.example)";
            spam.returnPath = "bounce@bulk.example";
            spam.body = "buy cheap pills viagra casino winner now";
            spam.status = i < 10 ? "SPAM" : "";
            AddRow(spam);
            SRow good;
            good.uid = "g" + std::to_string(i);
            good.subject = "project meeting notes " + good.uid;
            good.body = "agenda for the project meeting on monday with the budget review";
            good.status = i < 10 ? "Keep" : "";
            AddRow(good);
        }
        SaveList();
    }
};

TEST_F(CliLearned, LearnReportAndLearnAgain) {
    int status = -1;
    EXPECT_EQ(Run("learned", status),
              "Spam messages\t0\nGood messages\t0\nStrings\t0\nSpam cut-off\t0.99\nGood cut-off\t0.45\n");
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(FileExists(Path(CLearnedIdentifier::kFileName)));   // a look makes no file

    MarkedList();
    const std::string first = Run("learn list.msg", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first.rfind("Learnt\t20\nMoved\t0\nUnchanged\t0\n", 0), 0u) << first;
    EXPECT_NE(first.find("\nSpam cut-off\t0."), std::string::npos);
    EXPECT_NE(first.find("\nGood cut-off\t0."), std::string::npos);
    EXPECT_EQ(Run("learn list.msg", status).rfind("Learnt\t0\nMoved\t0\nUnchanged\t20\n", 0), 0u);

    const std::string report = Run("learned", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(report.rfind("Spam messages\t10\nGood messages\t10\nStrings\t", 0), 0u) << report;
    EXPECT_EQ(report.find("Strings\t0\n"), std::string::npos);

    // Nothing marked, a missing file, usage.
    app.Headers().sheet.ClearRange(-1, -1, -1, -1);
    AddMessage("hello", "plain text");
    SaveList();
    EXPECT_EQ(Run("learn list.msg", status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Run("learn missing.msg", status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Run("learn", status), "");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(Run("learned extra", status), "");
    EXPECT_EQ(status, 2);
}

TEST_F(CliLearned, IdentifyWithEitherMethodAndTheSavedChoice) {
    MarkedList();
    int status = -1;
    Run("learn list.msg", status);
    ASSERT_EQ(status, 0);

    struct SCase {
        const char* args;
        bool learned;   // expected method
    } cases[] = {{"identify list.msg", false},
                 {"identify list.msg --method learned", true},
                 {"identify list.msg --method keywords", false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = Run(c.args, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.substr(0, 26), "Status\tReasoning\tUID\tnROW\n");
        // The empty keyword table marks nothing; the learnt statistics mark
        // the unmarked spam, and the twenty marked rows stand as the user
        // left them, unscored. Ten of each learnt are too few to trust,
        // and the learned method says so.
        EXPECT_NE(out.find(c.learned ? "\nTotal 1 of 2 identified as spams. The learned method has "
                                       "learnt from your marks: 10 spam and 10 good messages - "
                                       "too few to mark much"
                                     : "\nTotal 0 of 2 identified as spams.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("\nSPAM*\t (") != std::string::npos, c.learned);
        EXPECT_NE(out.find("\nKeep\t\tg0\t"), std::string::npos) << out;
        EXPECT_NE(out.find("\nSPAM\t\ts0\t"), std::string::npos) << out;
    }
    EXPECT_EQ(Run("method", status), "keywords\n");
    EXPECT_EQ(Run("method learned", status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Run("method", status), "learned\n");
    const std::string saved = Run("identify list.msg", status);
    EXPECT_NE(saved.find("Total 1 of 2 identified as spams."), std::string::npos);

    // The spam cut-off moved above every score (as in the Tarnwick window):
    // the spam waits in the review band, and identify prints its word.
    {
        CLearnedIdentifier learned;
        std::string error;
        ASSERT_TRUE(learned.Open(Path(CLearnedIdentifier::kFileName), error)) << error;
        ASSERT_TRUE(learned.SetUserSpamCutoff(std::nextafter(1.0, 0.0), false, error)) << error;
    }
    const std::string review = Run("identify list.msg", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(review.find("\nUnsure*\t (0."), std::string::npos) << review;
    EXPECT_NE(review.find(") Unsure: "), std::string::npos) << review;
    EXPECT_NE(review.find("\nTotal 0 of 2 identified as spams. 1 to review. The learned method"),
              std::string::npos)
        << review;
    EXPECT_NE(Run("learned", status).find("\nComputed spam cut-off\t0."), std::string::npos);

    EXPECT_EQ(Run("identify list.msg --method bayes", status), "");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(Run("method Learned", status), "");
    EXPECT_EQ(status, 2);
}

// Overwrites 64 bytes in the middle of a store, as a bad sector or a stray
// write would: where a page begins (bytes in a page's unused space would
// harm nothing).
void Damage(const std::string& path) {
    const auto pages = std::filesystem::file_size(path) / 4096;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(pages / 2 * 4096));
    const std::string junk(64, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// The damaged copies kept beside the store.
std::vector<std::string> DamagedCopies(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(std::string(CLearnedIdentifier::kFileName) + ".damaged-", 0) == 0)
            found.push_back(name);
    }
    return found;
}

TEST_F(CliLearned, ADamagedStoreIsKeptAsideAndNeverSilentlyUsed) {
    MarkedList();
    std::string listBefore;
    struct SCase {
        std::vector<std::string> args;
        int status;                 // on the damaged store
        const char* afterwards;     // what `learned` then reports
    } cases[] = {
        // The report would say nothing was learnt: it fails, and says why.
        {{"learned"}, 1, "Spam messages\t0\nGood messages\t0\n"},
        // Identifying with an empty store marks nothing: the list is left
        // as it was.
        {{"identify", "list.msg", "--method", "learned"}, 1, "Spam messages\t0\nGood messages\t0\n"},
        // Learning starts afresh in the new store.
        {{"learn", "list.msg"}, 0, "Spam messages\t10\nGood messages\t10\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::filesystem::remove(Path(CLearnedIdentifier::kFileName));
        for (const std::string& name : DamagedCopies(dir)) std::filesystem::remove(Path(name));
        ASSERT_EQ(RunCli(dir, {"learn", "list.msg"}).status, 0);
        ASSERT_TRUE(ReadWholeFile(Path("list.msg"), listBefore));
        Damage(Path(CLearnedIdentifier::kFileName));

        const SCliRun r = RunCli(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find("was damaged"), std::string::npos) << r.err;
        const std::vector<std::string> copies = DamagedCopies(dir);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_NE(r.err.find(copies[0]), std::string::npos) << r.err;
        std::string list;
        ASSERT_TRUE(ReadWholeFile(Path("list.msg"), list));
        if (c.status != 0) {
            EXPECT_EQ(list, listBefore);
        }

        // Told once; from then on the new store is used.
        const SCliRun after = RunCli(dir, {"learned"});
        EXPECT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(after.err, "");
        EXPECT_EQ(after.out.rfind(c.afterwards, 0), 0u) << after.out;
    }
}

TEST_F(CliLearned, LearnAndIdentifyWaitForAFolderHeldElsewhere) {
    MarkedList();
    CFolderLock other;
    ASSERT_EQ(other.Acquire(dir, "Quillmere").state, EFolderLock::Taken);
    int status = -1;
    for (const char* args : {"learn list.msg", "identify list.msg --method learned", "method learned"}) {
        Run(args, status);
        EXPECT_EQ(status, 75) << args;
    }
    EXPECT_FALSE(FileExists(Path(CLearnedIdentifier::kFileName)));
    Run("learned", status);   // only reads
    EXPECT_EQ(status, 0);
}

// Saved messages, one .eml each, of one kind.
void CliLearnedWriteReadyFolder(const std::string& folder, bool spam, int from, int to) {
    std::filesystem::create_directories(folder);
    for (int i = from; i < to; ++i) {
        const std::string n = std::to_string(i);
        std::ofstream(folder + "/" + n + ".eml", std::ios::binary)
            << "Subject: " << (spam ? "cheap pills offer " : "project meeting ") << n
            << "\nMessage-ID: <" << (spam ? "s" : "g") << n << "@ready.example>\n\n"
            << (spam ? "buy cheap pills now " : "agenda for monday ") << n << "\n";
    }
}

// Once the learned method has learnt as much of each kind as a run trusts,
// `learned` says it is ready, and how to switch, while the folder still
// identifies with the keyword table.
TEST_F(CliLearned, SaysTheLearnedMethodIsReadyOnceItHasLearntEnoughOfEach) {
    const std::string ready =
        "The learned method has learnt enough (200 spam, 200 good) and is ready; switch to it "
        "with: quillmere-cli method learned\n";
    CliLearnedWriteReadyFolder(Path("Junk"), true, 0, 200);
    CliLearnedWriteReadyFolder(Path("Inbox"), false, 0, 199);
    CliLearnedWriteReadyFolder(Path("More"), false, 199, 200);
    struct SStep {
        const char* command;   // run before `learned`
        bool told;
    };
    const SStep steps[] = {
        {"learn --spam Junk --good Inbox", false},   // one good message short
        {"learn --good More", true},
        {"learn --good More", true},                 // learnt again: still 200
        {"method learned", false},                   // chosen already
        {"method keywords", true},
    };
    int status = -1;
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.command);
        Run(s.command, status);
        ASSERT_EQ(status, 0);
        const std::string out = Run("learned", status);
        EXPECT_EQ(status, 0);
        const bool told = out.size() > ready.size() &&
                          out.compare(out.size() - ready.size(), ready.size(), ready) == 0;
        EXPECT_EQ(told, s.told) << out;
        // One line, after the report's.
        EXPECT_EQ(out.find("learnt enough") == std::string::npos, !s.told) << out;
    }
}

}  // namespace

// The learned method's store: learning is idempotent, re-marking moves the
// counts, forgetting undoes a message exactly, and a learn that dies or
// fails half-way leaves the store as it was.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "identifier/learned_store.h"
#include "support/learned_store_file.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;

class LearnedStore : public CLearnedStoreFileTest {
protected:
    static SLearnItem Item(const std::string& key, bool spam, std::vector<std::string> tokens) {
        return {"acct", key, spam, std::move(tokens)};
    }
    // Counts and totals as one comparable value.
    static std::vector<long> Snapshot(const CLearnedStore& s, const std::vector<std::string>& tokens) {
        std::vector<long> v = {s.SpamTotal(), s.HamTotal(), static_cast<long>(s.TokenCount())};
        for (const auto& t : tokens) {
            v.push_back(s.Counts(t).spam);
            v.push_back(s.Counts(t).ham);
        }
        return v;
    }
};

const std::vector<std::string> kTokens = {"viagra", "meeting", "free", "[From: Not In ReturnPath]"};

TEST_F(LearnedStore, LearningTwiceChangesNothingAndRemarkingMovesTheCounts) {
    CLearnedStore s;
    OpenStore(s);
    SLearnOutcome o = s.Learn({Item("1", true, {"viagra", "free", "free"}),
                               Item("2", false, {"meeting", "free"})});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.learnt, 2u);
    // A token counts once per message.
    EXPECT_EQ(Snapshot(s, kTokens), (std::vector<long>{1, 1, 3, 1, 0, 0, 1, 1, 1, 0, 0}));
    const std::vector<long> once = Snapshot(s, kTokens);

    o = s.Learn({Item("1", true, {"viagra", "free"}), Item("2", false, {"meeting", "free"})});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.unchanged, 2u);
    EXPECT_EQ(Snapshot(s, kTokens), once);

    // Message 1 was good after all: its spam counts go, good counts come,
    // with the tokens it is learnt with now.
    o = s.Learn({Item("1", false, {"viagra", "meeting"})});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.moved, 1u);
    EXPECT_EQ(Snapshot(s, kTokens), (std::vector<long>{0, 2, 3, 0, 1, 0, 2, 0, 1, 0, 0}));
    EXPECT_EQ(s.LearntClass("acct", "1"), false);
    // The same id in another account is another message.
    EXPECT_EQ(s.LearntClass("other", "1"), std::nullopt);

    // What is in memory is what is in the file.
    const std::vector<long> inMemory = Snapshot(s, kTokens);
    s.Close();
    CLearnedStore again;
    OpenStore(again);
    EXPECT_EQ(Snapshot(again, kTokens), inMemory);
}

TEST_F(LearnedStore, ForgettingUndoesAMessageExactly) {
    CLearnedStore s;
    OpenStore(s);
    ASSERT_TRUE(s.Learn({Item("1", false, {"meeting", "free"})}).ok);
    const std::vector<long> before = Snapshot(s, kTokens);
    ASSERT_TRUE(s.Learn({Item("2", true, {"viagra", "free"})}).ok);

    std::string error;
    EXPECT_TRUE(s.Forget("acct", "2", error)) << error;
    EXPECT_EQ(Snapshot(s, kTokens), before);
    EXPECT_EQ(s.LearntClass("acct", "2"), std::nullopt);
    // Forgetting it again finds nothing, and is no error.
    EXPECT_FALSE(s.Forget("acct", "2", error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(Snapshot(s, kTokens), before);
}

TEST_F(LearnedStore, AKillInTheMiddleOfALearnLosesOnlyThatLearn) {
    {
        CLearnedStore s;
        OpenStore(s);
        ASSERT_TRUE(s.Learn({Item("1", true, {"viagra", "free"}), Item("2", false, {"meeting"})}).ok);
    }
    std::vector<long> before;
    {
        CLearnedStore s;
        OpenStore(s);
        before = Snapshot(s, kTokens);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child dies after two of four messages have been written into
        // the open transaction, and without closing anything.
        CLearnedStore s;
        std::string error;
        if (!s.Open(path_, error)) ::_exit(2);
        s.Learn({Item("3", true, {"viagra"}), Item("4", true, {"free"}), Item("1", false, {"x"}),
                 Item("5", false, {"meeting"})},
                [](std::size_t done) {
                    if (done == 3) ::_exit(0);
                    return true;
                });
        ::_exit(3);   // the learn went on past the kill point
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    CLearnedStore s;
    OpenStore(s);
    EXPECT_EQ(Snapshot(s, kTokens), before);
    EXPECT_EQ(s.LearntClass("acct", "3"), std::nullopt);
    EXPECT_EQ(s.LearntClass("acct", "1"), true);
    // And the store still learns.
    ASSERT_TRUE(s.Learn({Item("3", true, {"viagra"})}).ok);
    EXPECT_EQ(s.Counts("viagra").spam, 2);
}

TEST_F(LearnedStore, AFailingLearnIsRolledBackInTheFileAndInMemory) {
    CLearnedStore s;
    OpenStore(s);
    ASSERT_TRUE(s.Learn({Item("1", true, {"viagra", "free"}), Item("2", false, {"meeting"})}).ok);
    const std::vector<long> before = Snapshot(s, kTokens);

    struct SCase {
        const char* name;
        CLearnedStore::FProgress progress;
        CLearnedStore::FBeforeCommit beforeCommit;
    } cases[] = {
        {"stopped by the user", [](std::size_t done) { return done < 2; }, {}},
        {"refused before the commit", {}, [](CLearnedStore&) { return false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SLearnOutcome o = s.Learn({Item("3", true, {"viagra", "new"}), Item("2", true, {"meeting"})},
                                        c.progress, c.beforeCommit);
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.error.empty());
        EXPECT_EQ(Snapshot(s, kTokens), before);
        EXPECT_EQ(s.Counts("new").spam, 0);
        EXPECT_EQ(s.LearntClass("acct", "2"), false);
    }

}

TEST_F(LearnedStore, AFullDiskLosesNothingLearntBefore) {
    {
        CLearnedStore s;
        OpenStore(s);
        ASSERT_TRUE(s.Learn({Item("1", true, {"viagra", "free"}), Item("2", false, {"meeting"})}).ok);
    }
    struct stat st{};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    std::vector<long> before;
    {
        CLearnedStore s;
        OpenStore(s);
        before = Snapshot(s, kTokens);
    }
    // In a child whose files may not grow past a few pages more than the
    // store has now, a learn far larger than that fails on a write.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CLearnedStore s;
        std::string error;
        if (!s.Open(path_, error)) ::_exit(2);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(st.st_size + 8192), static_cast<rlim_t>(st.st_size + 8192)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        std::vector<SLearnItem> many;
        for (int i = 0; i < 500; ++i)
            many.push_back(Item("big" + std::to_string(i), i % 2 == 0,
                                {std::string(300, static_cast<char>('a' + i % 26)) + std::to_string(i)}));
        const SLearnOutcome o = s.Learn(many);
        if (o.ok) ::_exit(3);
        // What the store holds in memory went back as well.
        ::_exit(Snapshot(s, kTokens) == before ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    CLearnedStore reopened;
    OpenStore(reopened);
    EXPECT_EQ(Snapshot(reopened, kTokens), before);
    EXPECT_EQ(reopened.LearntClass("acct", "big0"), std::nullopt);
}

TEST_F(LearnedStore, TheFileIsTheOwnersAndVersioned) {
    {
        CLearnedStore s;
        OpenStore(s);
        ASSERT_TRUE(s.Learn({Item("1", true, {"viagra"})}).ok);
    }
    struct stat st{};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    CLearnedStore later;
    std::string error;
    EXPECT_FALSE(later.Open(path_, error));
    EXPECT_NE(error.find("later version"), std::string::npos) << error;

    // A database of something else is not taken over.
    const std::string other = dir_ + "/other.sqlite";
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(later.Open(other, error));
    // Nor a file that is no database: it is damaged, so it is kept aside as
    // it was and a new store takes its place.
    const std::string junk = dir_ + "/junk.sqlite";
    const std::string text =
        "this is not a database, only some text that is long enough to have a header";
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    EXPECT_TRUE(later.Open(junk, error)) << error;
    EXPECT_NE(later.Notice().find("junk.sqlite.damaged-"), std::string::npos) << later.Notice();
    bool kept = false;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().rfind("junk.sqlite.damaged-", 0) != 0) continue;
        std::FILE* in = std::fopen(e.path().c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char buf[256] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf, in);
        std::fclose(in);
        kept = std::string(buf, n) == text;
    }
    EXPECT_TRUE(kept);
}

TEST_F(LearnedStore, ADamagedFileIsKeptAsideWithItsJournalAndLearningStartsAfresh) {
    {
        CLearnedStore s;
        OpenStore(s);
        std::vector<SLearnItem> items;
        for (int i = 0; i < 300; ++i) {
            std::vector<std::string> tokens;
            for (int k = 0; k < 40; ++k) tokens.push_back("token" + std::to_string(i * 7 + k));
            items.push_back(Item("m" + std::to_string(i), i % 2 == 0, tokens));
        }
        ASSERT_TRUE(s.Learn(items).ok);
    }
    const auto size = fs::file_size(path_);
    {
        // 64 bytes overwritten in the middle, where a page begins (bytes in
        // a page's unused space would harm nothing), and a rollback journal
        // left beside it by a crash.
        std::FILE* f = std::fopen(path_.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, static_cast<long>(size / 4096 / 2 * 4096), SEEK_SET), 0);
        const std::string junk(64, '\x5a');
        ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), f), junk.size());
        std::fclose(f);
        std::FILE* j = std::fopen((path_ + "-journal").c_str(), "wb");
        ASSERT_NE(j, nullptr);
        std::fclose(j);
    }

    CLearnedStore s;
    std::string error;
    ASSERT_TRUE(s.Open(path_, error)) << error;
    EXPECT_FALSE(s.Notice().empty());
    EXPECT_EQ(s.SpamTotal() + s.HamTotal(), 0);
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (name != "Quillmere_Learned.sqlite") aside.push_back(name);
    }
    std::sort(aside.begin(), aside.end());
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_EQ(aside[0].rfind("Quillmere_Learned.sqlite.damaged-", 0), 0u) << aside[0];
    EXPECT_EQ(aside[1], aside[0] + "-journal");
    EXPECT_EQ(fs::file_size(dir_ + "/" + aside[0]), size);
    EXPECT_NE(s.Notice().find(aside[0]), std::string::npos) << s.Notice();

    // The new store learns, and a second open finds nothing to say.
    ASSERT_TRUE(s.Learn({Item("again", true, {"viagra"})}).ok);
    s.Close();
    CLearnedStore reopened;
    OpenStore(reopened);
    EXPECT_EQ(reopened.Notice(), "");
    EXPECT_EQ(reopened.SpamTotal(), 1);
}

TEST_F(LearnedStore, AFolderOrAPipeInItsPlaceIsRefusedAndNeverWaitedOn) {
    const struct {
        bool fifo;
        const char* said;
    } cases[] = {{false, "is a directory"}, {true, "is a named pipe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove_all(path_);
        ASSERT_EQ(c.fifo ? ::mkfifo(path_.c_str(), 0600) : ::mkdir(path_.c_str(), 0700), 0);
        // In a child that an alarm ends: an open that waits on the pipe
        // must fail the test, not hang it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(20);
            CLearnedStore s;
            std::string error;
            const bool refused = !s.Open(path_, error) && error.find(c.said) != std::string::npos;
            ::_exit(refused ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(fs::is_fifo(path_), c.fifo);
        EXPECT_EQ(fs::is_directory(path_), !c.fifo);
    }
}

TEST(LearnedStoreKey, AMessageWithoutIdIsKeyedByTheDigestOfItsText) {
    EXPECT_EQ(CLearnedStore::MessageKey("uid-7", "text"), "uid-7");
    EXPECT_EQ(CLearnedStore::MessageKey("", "abc"),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(CLearnedStore::MessageKey("", "abd"), CLearnedStore::MessageKey("", "abc"));
}

}  // namespace

// The learned store knows a message across sources by its Message-ID: the
// same message learnt under another account or key (from a mail folder,
// from the Header window) counts once and moves when its class changes; a
// store of the first layout is brought up to date with every message kept.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "identifier/learned_store.h"
#include "support/learned_store_file.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;

class LearnedStoreIdentity : public CLearnedStoreFileTest {
protected:
    static SLearnItem Item(const std::string& account, const std::string& key, bool spam,
                           std::vector<std::string> tokens, const std::string& identity) {
        SLearnItem item;
        item.account = account;
        item.key = key;
        item.spam = spam;
        item.tokens = std::move(tokens);
        item.identity = identity;
        return item;
    }
    static std::vector<long> Snapshot(const CLearnedStore& s) {
        std::vector<long> v = {s.SpamTotal(), s.HamTotal(), static_cast<long>(s.TokenCount())};
        for (const char* t : {"viagra", "meeting", "free"}) {
            v.push_back(s.Counts(t).spam);
            v.push_back(s.Counts(t).ham);
        }
        return v;
    }
};

struct SSecondCase {
    const char* name;
    SLearnItem second;
    std::size_t learnt, moved, unchanged;
    std::vector<long> after;   // Snapshot
};

TEST_F(LearnedStoreIdentity, TheSameMessageUnderAnotherKeyCountsOnceAndMoves) {
    // First learnt from the window: account "acct", unique id "u1".
    const SLearnItem first = Item("acct", "u1", false, {"meeting", "free"}, "mid:<a@x>");
    const std::vector<long> once = {0, 1, 2, 0, 0, 0, 1, 0, 1};
    const SSecondCase cases[] = {
        {"FromAFolder", Item("", "mid:<a@x>", false, {"meeting", "free", "viagra"}, "mid:<a@x>"),
         0, 0, 1, once},
        {"FromAnotherAccount", Item("other", "u9", false, {"meeting"}, "mid:<a@x>"), 0, 0, 1,
         once},
        // Moved to spam from a Junk folder: the good counts of the tokens it
        // was learnt with go, the spam counts of the new ones come.
        {"MovedToSpam", Item("", "mid:<a@x>", true, {"viagra", "free"}, "mid:<a@x>"), 0, 1, 0,
         {1, 0, 2, 1, 0, 0, 0, 1, 0}},
        {"AnotherMessage", Item("", "mid:<b@x>", false, {"meeting"}, "mid:<b@x>"), 1, 0, 0,
         {0, 2, 2, 0, 0, 0, 2, 0, 1}},
        // Without an identity only the account and key tell.
        {"NoIdentity", Item("", "sha256:00", false, {"meeting"}, ""), 1, 0, 0,
         {0, 2, 2, 0, 0, 0, 2, 0, 1}},
    };
    for (const SSecondCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        CLearnedStore s;
        OpenStore(s);
        ASSERT_TRUE(s.Learn({first}).ok);
        ASSERT_EQ(Snapshot(s), once);
        const SLearnOutcome o = s.Learn({c.second});
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.learnt, c.learnt);
        EXPECT_EQ(o.moved, c.moved);
        EXPECT_EQ(o.unchanged, c.unchanged);
        EXPECT_EQ(Snapshot(s), c.after);
        // Learning it once more from where it came first changes nothing more
        // (it is found under its first key whatever came after).
        const std::vector<long> now = Snapshot(s);
        const SLearnOutcome again = s.Learn({c.second});
        EXPECT_EQ(again.unchanged, 1u);
        EXPECT_EQ(Snapshot(s), now);
    }
}

TEST_F(LearnedStoreIdentity, ForgettingFindsAMessageByItsIdentity) {
    CLearnedStore s;
    OpenStore(s);
    ASSERT_TRUE(s.Learn({Item("", "mid:<a@x>", true, {"viagra"}, "mid:<a@x>")}).ok);
    std::string error;
    // The window forgets it under its account and unique id.
    EXPECT_FALSE(s.Forget("acct", "u1", error));
    EXPECT_TRUE(s.Forget("acct", "u1", error, {}, "mid:<a@x>")) << error;
    EXPECT_EQ(Snapshot(s), (std::vector<long>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LearnedStoreIdentity, ALayoutOneStoreKeepsEveryMessageAndGainsIdentities) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        const char* v1 =
            "CREATE TABLE tokens(token TEXT PRIMARY KEY, spam INTEGER NOT NULL, ham INTEGER NOT "
            "NULL) WITHOUT ROWID;"
            "CREATE TABLE messages(account TEXT NOT NULL, key TEXT NOT NULL, spam INTEGER NOT "
            "NULL, tokens BLOB NOT NULL, PRIMARY KEY(account, key)) WITHOUT ROWID;"
            "CREATE TABLE state(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
            "INSERT INTO tokens VALUES('viagra', 1, 0), ('free', 1, 1), ('meeting', 0, 1);"
            "INSERT INTO messages VALUES('acct', 'u1', 1, CAST('viagra' || char(0) || 'free' || "
            "char(0) AS BLOB)), ('acct', 'u2', 0, CAST('meeting' || char(0) || 'free' || char(0) "
            "AS BLOB));"
            "INSERT INTO state VALUES('spam_total', '1'), ('ham_total', '1'), "
            "('spam_cutoff', '0.9');"
            "PRAGMA user_version=1;";
        ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::vector<long> learnt = {1, 1, 3, 1, 0, 0, 1, 1, 1};
    CLearnedStore s;
    OpenStore(s);
    EXPECT_EQ(UserVersion(), CLearnedStore::kSchemaVersion);
    EXPECT_EQ(Snapshot(s), learnt);
    EXPECT_DOUBLE_EQ(s.Cutoffs().spam, 0.9);
    int messages = 0;
    std::string error;
    ASSERT_TRUE(s.ForEachMessage([&](bool, std::vector<std::string>&&) { ++messages; }, error));
    EXPECT_EQ(messages, 2);

    // Learnt again from the window, a message gets its identity; from then
    // on a folder's copy of it is the same message.
    SLearnOutcome o = s.Learn({Item("acct", "u1", true, {"viagra"}, "mid:<a@x>")});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.unchanged, 1u);
    o = s.Learn({Item("", "mid:<a@x>", true, {"viagra", "free"}, "mid:<a@x>")});
    EXPECT_EQ(o.unchanged, 1u);
    EXPECT_EQ(Snapshot(s), learnt);

    // Opening the brought-up-to-date file again changes nothing.
    s.Close();
    CLearnedStore again;
    OpenStore(again);
    EXPECT_EQ(Snapshot(again), learnt);
    EXPECT_EQ(again.LearntClass("acct", "u2"), false);
}

TEST(LearnedStoreIdentityKey, IsTheMessageIdAsMessageIdentityReadsIt) {
    EXPECT_EQ(CLearnedStore::IdentityKey("+OK 9 octets\r\nMessage-ID:  <AbC@X.example>\r\n\r\nb\r\n"),
              "mid:<abc@x.example>");
    EXPECT_EQ(CLearnedStore::IdentityKey("Subject: s\r\nMessage-Id: <a@x>\r\n\r\n"), "mid:<a@x>");
    EXPECT_EQ(CLearnedStore::IdentityKey("+OK\r\nSubject: s\r\n\r\nMessage-ID: <body@x>\r\n"), "");
}

}  // namespace

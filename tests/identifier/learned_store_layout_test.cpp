// A learned store written with the second layout (no record of the token
// set each message was learnt with) is brought to the third: every message
// keeps its class, its tokens and its counts, as learnt with the first token
// set; learning one again with the same class brings it the tokens of
// today, and the report says how many are left to learn again.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "identifier/learned_identifier.h"
#include "identifier/learned_store.h"
#include "support/learned_store_file.h"
#include "support/layers.h"

namespace {

// Each test opens a store on a file written straight through sqlite as layout 2, so the first Open
// always runs the upgrade to the current layout.
class LearnedStoreLayoutThree : public CLearnedStoreFileTest {
protected:
    void SetUp() override {
        // The base set-up runs first; the layout-2 file is then written at path_.
        CLearnedStoreFileTest::SetUp();
        // A layout 2 store as the previous version left it: three messages
        // (two of them with identities), their token counts and totals.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        // The counts agree with the three messages: viagra is spam in u1 and b (2, 0), free is in
        // all three (2, 1), meeting only in u3 (0, 1), totals two spam and one ham. Each blob
        // lists its tokens, each followed by a NUL byte.
        const char* v2 =
            "CREATE TABLE tokens(token TEXT PRIMARY KEY, spam INTEGER NOT NULL, ham INTEGER NOT "
            "NULL) WITHOUT ROWID;"
            "CREATE TABLE messages(account TEXT NOT NULL, key TEXT NOT NULL, spam INTEGER NOT "
            "NULL, tokens BLOB NOT NULL, identity TEXT NOT NULL DEFAULT '', PRIMARY KEY(account, "
            "key)) WITHOUT ROWID;"
            "CREATE INDEX messages_identity ON messages(identity) WHERE identity <> '';"
            "CREATE TABLE state(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
            "INSERT INTO tokens VALUES('viagra', 2, 0), ('free', 2, 1), ('meeting', 0, 1);"
            "INSERT INTO messages VALUES"
            " ('acct', 'u1', 1, CAST('viagra' || char(0) || 'free' || char(0) AS BLOB), 'mid:<a@x>'),"
            " ('', 'mid:<b@x>', 1, CAST('free' || char(0) || 'viagra' || char(0) AS BLOB), 'mid:<b@x>'),"
            " ('acct', 'u3', 0, CAST('meeting' || char(0) || 'free' || char(0) AS BLOB), '');"
            "INSERT INTO state VALUES('spam_total', '2'), ('ham_total', '1'), ('spam_cutoff', "
            "'0.97'), ('header_words', '1');"
            "PRAGMA user_version=2;";
        // The statements run in order, and user_version=2 is what tells the store which layout it
        // is reading.
        ASSERT_EQ(sqlite3_exec(db, v2, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Every learnt message (class and tokens, sorted) and every count.
    static std::pair<std::multimap<bool, std::vector<std::string>>, std::map<std::string, std::pair<long, long>>>
    Contents(const CLearnedStore& s) {
        std::multimap<bool, std::vector<std::string>> messages;
        std::map<std::string, std::pair<long, long>> counts = {{"(totals)", {s.SpamTotal(), s.HamTotal()}}};
        std::string error;
        EXPECT_TRUE(s.ForEachMessage(
            [&](bool spam, std::vector<std::string>&& tokens) {
                // Sorting makes the result independent of stored order: b's blob holds free before
                // viagra, u1's viagra before free.
                std::sort(tokens.begin(), tokens.end());
                for (const std::string& t : tokens) counts[t] = {s.Counts(t).spam, s.Counts(t).ham};
                messages.emplace(spam, std::move(tokens));
            },
            error))
            << error;
        // Only tokens of some learnt message are gathered, so this holds only if the store counts
        // no token that no message carries.
        EXPECT_EQ(s.TokenCount(), counts.size() - 1);
        return {messages, counts};
    }
};

TEST_F(LearnedStoreLayoutThree, KeepsEveryMessageWithItsTokensAndCounts) {
    const std::multimap<bool, std::vector<std::string>> messages = {
        {true, {"free", "viagra"}}, {true, {"free", "viagra"}}, {false, {"free", "meeting"}}};
    const std::map<std::string, std::pair<long, long>> counts = {
        {"(totals)", {2, 1}}, {"viagra", {2, 0}}, {"free", {2, 1}}, {"meeting", {0, 1}}};
    {
        CLearnedStore s;
        std::string error;
        ASSERT_TRUE(s.Open(path_, error)) << error;
        EXPECT_EQ(UserVersion(), CLearnedStore::kSchemaVersion);
        EXPECT_EQ(Contents(s), std::make_pair(messages, counts));
        EXPECT_DOUBLE_EQ(s.Cutoffs().spam, 0.97);
        // All three messages fall under token set 1, since layout 2 kept no record of a set.
        EXPECT_EQ(s.TokenSets(), (std::vector<std::pair<int, long>>{{1, 3}}));
        EXPECT_EQ(s.LearntClass("acct", "u3"), false);
    }
    // Opened again: already brought up to date, nothing changes.
    CLearnedStore again;
    std::string error;
    ASSERT_TRUE(again.Open(path_, error)) << error;
    EXPECT_EQ(UserVersion(), CLearnedStore::kSchemaVersion);
    EXPECT_EQ(Contents(again), std::make_pair(messages, counts));
}

// The cases run in order on one store, each starting from the state the one before left.
TEST_F(LearnedStoreLayoutThree, LearningAMessageAgainBringsItTheTokensOfToday) {
    CLearnedStore s;
    std::string error;
    ASSERT_TRUE(s.Open(path_, error)) << error;
    auto item = [](const std::string& account, const std::string& key, bool spam,
                   std::vector<std::string> tokens, const std::string& identity, int set) {
        SLearnItem i;
        i.account = account;
        i.key = key;
        i.spam = spam;
        i.tokens = std::move(tokens);
        i.identity = identity;
        i.tokenSet = set;
        return i;
    };
    // Traced: case 1 gives set 1 again, so "cheap" is ignored and counts stay. Case 2 finds
    // acct/u1 by identity: viagra and free lose a spam count, viagra and url:shop.example gain
    // one, so free goes 2 to 1; sets become one under 1 and one under 2. Case 4 moves u3 to spam:
    // totals 3 and 0, free and meeting lose their ham count, meeting and agenda gain spam.
    struct SCase {
        const char* name;
        SLearnItem item;
        std::size_t learnt, moved, unchanged, relearnt;
        std::map<std::string, std::pair<long, long>> counts;
        std::vector<std::pair<int, long>> sets;
    } cases[] = {
        {"the same tokens set again: nothing changes", item("acct", "u1", true, {"cheap"}, "mid:<a@x>", 1), 0, 0,
         1, 0, {{"(totals)", {2, 1}}, {"viagra", {2, 0}}, {"free", {2, 1}}, {"meeting", {0, 1}}}, {{1, 3}}},
        {"found by its identity, the same class, today's tokens: relearnt",
         item("", "mid:<a@x>", true, {"viagra", "url:shop.example"}, "mid:<a@x>", 2), 0, 0, 0, 1,
         {{"(totals)", {2, 1}}, {"viagra", {2, 0}}, {"free", {1, 1}}, {"meeting", {0, 1}}, {"url:shop.example", {1, 0}}},
         {{1, 2}, {2, 1}}},
        {"learnt again with today's tokens: unchanged now",
         item("acct", "u1", true, {"viagra", "url:shop.example"}, "mid:<a@x>", 2), 0, 0, 1, 0,
         {{"(totals)", {2, 1}}, {"viagra", {2, 0}}, {"free", {1, 1}}, {"meeting", {0, 1}}, {"url:shop.example", {1, 0}}},
         {{1, 2}, {2, 1}}},
        {"another class with today's tokens: moved",
         item("acct", "u3", true, {"meeting", "agenda"}, "", 2), 0, 1, 0, 0,
         {{"(totals)", {3, 0}}, {"viagra", {2, 0}}, {"free", {1, 0}}, {"meeting", {1, 0}}, {"agenda", {1, 0}},
          {"url:shop.example", {1, 0}}},
         {{1, 1}, {2, 2}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SLearnOutcome o = s.Learn({c.item});
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.learnt, c.learnt);
        EXPECT_EQ(o.moved, c.moved);
        EXPECT_EQ(o.unchanged, c.unchanged);
        EXPECT_EQ(o.relearnt, c.relearnt);
        // Contents also checks that the token count agrees with the messages' tokens.
        EXPECT_EQ(Contents(s).second, c.counts);
        EXPECT_EQ(s.TokenSets(), c.sets);
    }
    // The same counts after reading the file again.
    const auto before = Contents(s);
    s.Close();
    ASSERT_TRUE(s.Open(path_, error)) << error;
    EXPECT_EQ(Contents(s), before);
}

TEST_F(LearnedStoreLayoutThree, TheReportCountsWhatIsLeftToLearnAgain) {
    // The identifier opens the same layout-2 file, so it sees the store upgraded.
    CLearnedIdentifier id;
    std::string error;
    ASSERT_TRUE(id.Open(path_, error)) << error;
    EXPECT_EQ(id.TokenSet(), CLearnedIdentifier::kDecodedBodyTokenSet);
    // The identifier's token set is the decoded-body one, and all three stored messages were
    // learnt with set 1, so three wait to be learnt again.
    EXPECT_EQ(id.Report().earlierTokenSet, 3);
    // u1 and mid:<b@x> are the two spam messages.
    EXPECT_EQ(id.Report().spamMessages, 2);
    // The message keyed "acct"/"u3", learnt again from its stored text with
    // the same class: today's tokens, one fewer left.
    const std::string stored =
        "+OK 60 octets\r\nFrom: ann@work.example\r\nSubject: meeting\r\n\r\nagenda for the meeting\r\n";
    // Learnt with the class it already had, so the outcome is a relearn, not a move.
    const SLearnOutcome o = id.Learn({{"acct", "", "u3", stored, false}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.relearnt, 1u);
    // One message fewer waits; the ham total stays one.
    EXPECT_EQ(id.Report().earlierTokenSet, 2);
    EXPECT_EQ(id.Report().hamMessages, 1);
    EXPECT_EQ(id.Store().Counts("agenda").ham, 1);
    // The tokens come from the stored text, which has no "free", so its one ham count goes with
    // the old token list.
    EXPECT_EQ(id.Store().Counts("free").ham, 0);   // its old tokens are unlearnt
}

}  // namespace

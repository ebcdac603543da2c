// The view kept beside a message learnt whole (what a check sees of it): a
// store of the third layout is brought to the fourth with every message,
// count and cut-off kept and no views; a view counts nowhere, is kept
// through a class change and a reopening, and a message learnt again with
// one gets it without its counts changing. The cut-offs are chosen from the
// views where there are any.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "identifier/learned_identifier.h"
#include "identifier/learned_store.h"
#include "support/learned_store_file.h"
#include "support/layers.h"

namespace {

// Every learnt message: account/key -> (class, tokens, view tokens).
using TViewLearnt = std::map<std::string, std::tuple<bool, std::vector<std::string>, std::vector<std::string>>>;

TViewLearnt ViewLearnt(const CLearnedStore& s) {
    TViewLearnt out;
    std::string error;
    EXPECT_TRUE(s.ForEachLearnt(
        [&](bool spam, const std::string& account, const std::string& key,
            std::vector<std::string>&& tokens, std::vector<std::string>&& view) {
            out[account + "/" + key] = {spam, std::move(tokens), std::move(view)};
        },
        error))
        << error;
    return out;
}

std::map<std::string, std::pair<long, long>> ViewCounts(const CLearnedStore& s,
                                                    const std::vector<std::string>& tokens) {
    std::map<std::string, std::pair<long, long>> out = {{"(totals)", {s.SpamTotal(), s.HamTotal()}}};
    for (const std::string& t : tokens) out[t] = {s.Counts(t).spam, s.Counts(t).ham};
    return out;
}

SLearnItem ViewItem(const std::string& key, bool spam, std::vector<std::string> tokens,
                std::vector<std::string> view = {}) {
    SLearnItem i;
    i.account = "";
    i.key = key;
    i.spam = spam;
    i.tokens = std::move(tokens);
    i.viewTokens = std::move(view);
    i.tokenSet = 2;
    return i;
}

class LearnedStoreViews : public CLearnedStoreFileTest {};

TEST_F(LearnedStoreViews, ALayoutThreeStoreKeepsEverythingAndGainsViewsWhenLearntAgain) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        const char* v3 =
            "CREATE TABLE tokens(token TEXT PRIMARY KEY, spam INTEGER NOT NULL, ham INTEGER NOT "
            "NULL) WITHOUT ROWID;"
            "CREATE TABLE messages(account TEXT NOT NULL, key TEXT NOT NULL, spam INTEGER NOT "
            "NULL, tokens BLOB NOT NULL, identity TEXT NOT NULL DEFAULT '', token_set INTEGER NOT "
            "NULL DEFAULT 1, PRIMARY KEY(account, key)) WITHOUT ROWID;"
            "CREATE INDEX messages_identity ON messages(identity) WHERE identity <> '';"
            "CREATE TABLE state(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
            "INSERT INTO tokens VALUES('viagra', 1, 0), ('free', 1, 1), ('meeting', 0, 1);"
            "INSERT INTO messages VALUES"
            " ('', 'mid:<a@x>', 1, CAST('free' || char(0) || 'viagra' || char(0) AS BLOB), 'mid:<a@x>', 2),"
            " ('', 'mid:<b@x>', 0, CAST('free' || char(0) || 'meeting' || char(0) AS BLOB), 'mid:<b@x>', 2);"
            "INSERT INTO state VALUES('spam_total', '1'), ('ham_total', '1'), ('spam_cutoff', "
            "'0.97'), ('header_words', '1');"
            "PRAGMA user_version=3;";
        ASSERT_EQ(sqlite3_exec(db, v3, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::vector<std::string> all = {"free", "meeting", "viagra", "subject:free"};
    CLearnedStore s;
    OpenStore(s);
    EXPECT_EQ(UserVersion(), CLearnedStore::kSchemaVersion);
    const TViewLearnt before = {{"/mid:<a@x>", {true, {"free", "viagra"}, {}}},
                            {"/mid:<b@x>", {false, {"free", "meeting"}, {}}}};
    EXPECT_EQ(ViewLearnt(s), before);
    EXPECT_DOUBLE_EQ(s.Cutoffs().spam, 0.97);
    const auto countsBefore = ViewCounts(s, all);
    EXPECT_EQ(countsBefore.at("free"), std::make_pair(1L, 1L));

    // Learnt again from its folder with the same class and tokens: unchanged,
    // and now with its view; the view's tokens count nowhere.
    const SLearnOutcome o = s.Learn({ViewItem("mid:<a@x>", true, {"free", "viagra"}, {"subject:free", "free"})});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.unchanged, 1u);
    EXPECT_EQ(ViewCounts(s, all), countsBefore);
    TViewLearnt after = before;
    std::get<2>(after["/mid:<a@x>"]) = {"free", "subject:free"};
    EXPECT_EQ(ViewLearnt(s), after);

    // A view already kept is not replaced by learning the same again.
    ASSERT_TRUE(s.Learn({ViewItem("mid:<a@x>", true, {"free", "viagra"}, {"viagra"})}).ok);
    EXPECT_EQ(ViewLearnt(s), after);

    // Kept in the file.
    s.Close();
    OpenStore(s);
    EXPECT_EQ(ViewLearnt(s), after);
    EXPECT_EQ(ViewCounts(s, all), countsBefore);
}

TEST_F(LearnedStoreViews, AViewCountsNowhereAndFollowsItsMessage) {
    CLearnedStore s;
    OpenStore(s);
    const std::vector<std::string> all = {"a", "b", "c", "v"};
    struct SCase {
        const char* name;
        SLearnItem item;
        TViewLearnt learnt;
        std::map<std::string, std::pair<long, long>> counts;
    } cases[] = {
        {"new, with a view", ViewItem("k1", true, {"b", "a"}, {"v", "a", "v"}),
         {{"/k1", {true, {"a", "b"}, {"a", "v"}}}},
         {{"(totals)", {1, 0}}, {"a", {1, 0}}, {"b", {1, 0}}, {"c", {0, 0}}, {"v", {0, 0}}}},
        {"new, without one", ViewItem("k2", false, {"c"}),
         {{"/k1", {true, {"a", "b"}, {"a", "v"}}}, {"/k2", {false, {"c"}, {}}}},
         {{"(totals)", {1, 1}}, {"a", {1, 0}}, {"b", {1, 0}}, {"c", {0, 1}}, {"v", {0, 0}}}},
        {"moved to the other class with a new view", ViewItem("k1", false, {"a"}, {"c"}),
         {{"/k1", {false, {"a"}, {"c"}}}, {"/k2", {false, {"c"}, {}}}},
         {{"(totals)", {0, 2}}, {"a", {0, 1}}, {"b", {0, 0}}, {"c", {0, 1}}, {"v", {0, 0}}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SLearnOutcome o = s.Learn({c.item});
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(ViewLearnt(s), c.learnt);
        EXPECT_EQ(ViewCounts(s, all), c.counts);
    }
    std::string error;
    ASSERT_TRUE(s.Forget("", "k1", error)) << error;
    EXPECT_EQ(ViewLearnt(s), (TViewLearnt{{"/k2", {false, {"c"}, {}}}}));
}

// Messages learnt whole are told apart by words far down their bodies; what
// a check sees of them (the header and first line) tells them apart far
// less. Chosen from the views, the spam cut-off follows how such mail
// scores when it comes: lower than the one chosen from the whole messages,
// by which every learnt spam stands far from neutral.
TEST(LearnedIdentifierViews, TheCutoffsFollowHowTheViewsScore) {
    // The header and first line alike in both kinds but for a word that
    // leans one way; below them, lines only one kind has.
    auto message = [](int i, bool spam, bool whole) {
        const bool leans = i % 10 < 7;
        std::string body = std::string("hello there ") + ((spam == leans) ? "offer" : "update") + "\r\n";
        if (whole)
            for (int line = 0; line < 30; ++line)
                body += (spam ? "prize" : "agenda") + std::to_string(line) + (spam ? " casino" : " minutes") + "\r\n";
        const std::string header = "From: someone" + std::to_string(i % 5) + "@mail.example\r\nSubject: note " +
                                   std::to_string(i % 3) + "\r\nMessage-ID: <" + std::to_string(i) + "@x>\r\n\r\n";
        return "+OK 100 octets\r\n" + header + body;
    };
    auto cutoffs = [&](bool withViews, const std::string& dir) {
        CLearnedIdentifier id;
        std::string error;
        EXPECT_TRUE(id.Open(dir + "/" + (withViews ? "v" : "w") + ".sqlite", error)) << error;
        std::vector<SLearnedMark> marks;
        for (int i = 0; i < 120; ++i) {
            const bool spam = i % 2 == 0;
            SLearnedMark m;
            m.account = "";
            m.stored = message(i, spam, true);
            m.spam = spam;
            m.key = "k" + std::to_string(i);
            if (withViews) m.view = message(i, spam, false);
            marks.push_back(m);
        }
        const SLearnOutcome o = id.Learn(marks);
        EXPECT_TRUE(o.ok) << o.error;
        return id.Report().computedCutoffs;
    };
    char tmpl[] = "/tmp/qm-learned-views-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const SLearnedCutoffs whole = cutoffs(false, dir), views = cutoffs(true, dir);
    std::filesystem::remove_all(dir);
    EXPECT_LT(views.spam, whole.spam);
    EXPECT_GT(views.spam, CLearnedIdentifier::kLowestSpamCutoff - 1e-9);
}

}  // namespace

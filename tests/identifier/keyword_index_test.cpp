// The keyword index must answer exactly as the row-by-row walks it replaces:
// the same row for every string (including the early stop on the Keyword
// threshold), and the same "Keep" and "SPAM" rule rows for every text. The
// walks are written out plainly, as the reference, in support/keyword_walks.h.
// A table learnt from the corpus is checked with the learning pass
// (tests/core/keyword_index_corpus_test.cpp).

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "identifier/keyword_index.h"
#include "support/identifier_fixture.h"
#include "support/keyword_walks.h"
#include "support/layers.h"

namespace {

using namespace keyword_walks;

class KeywordIndex : public CIdentifierFixture {};

TEST_F(KeywordIndex, HandMadeTableWithDuplicatesStoppersAndRules) {
    AddKeyword("[From: Sender] bob@x.example", "Keep", "*1.000");
    AddKeyword("", "Keep", "*0");
    AddKeyword("cash", "SPAM", "#2.000");
    AddKeyword("  win]ner", "SPAM", "#1.000");
    AddKeyword("free", "", "3");
    AddKeyword("free", "Ignore", "9");      // a later duplicate is never reached
    AddKeyword("low", "Ignore", "0.01");    // the first stopper
    AddKeyword("lower", "", "0.5");         // after it: unreachable
    AddKeyword("kept", "Keep", "0.01");     // no stopper: a "Keep" row
    AddKeyword("blank", "", "");            // no stopper: empty score
    CSheet& t = Twk().keywords;
    CKeywordIndex index;
    const int rows = t.LastUsedRow();
    index.Build(t, rows, 0.1f);
    const std::set<std::string> strings = {"free", "low", "lower", "kept", "blank", "cash", "none", ""};
    const std::vector<std::string> texts = {"get cash now", "bob@x.example", "winner", "ner here", ""};
    ExpectSameAnswers(index, t, rows, 0.1f, strings, texts, "as made");
    // Without the empty "Keep" key the texts reach the "SPAM" rules.
    t.DeleteRows(2, 2);
    ExpectSameAnswers(index, t, rows, 0.1f, strings, texts, "empty key removed");
    ExpectSameAnswers(index, t, rows, 0.005f, strings, texts, "threshold lowered");
}

// The learned method skips extraction when no string could meet a rule
// row: that must be exactly when no row the lookup reaches is one.
TEST_F(KeywordIndex, TellsWhetherTheLookupReachesARuleRow) {
    struct SCase {
        const char* name;
        std::vector<std::pair<const char*, const char*>> rows;   // pattern, status
        bool reaches;
    };
    const SCase cases[] = {
        {"empty table", {}, false},
        {"no rule rows", {{"free", ""}, {"cash", "Ignore"}}, false},
        {"a Keep row", {{"free", ""}, {"[From: Sender] bob", "Keep"}}, true},
        {"a SPAM row", {{"cash", "SPAM"}}, true},
        {"rule row only after the first stopper", {{"low", "stop"}, {"cash", "SPAM"}}, false},
    };
    for (const SCase& c : cases) {
        CSheet& t = Twk().keywords;
        t.ClearAll();
        for (const auto& [pattern, status] : c.rows)
            AddKeyword(pattern, std::string(status) == "stop" ? "Ignore" : status,
                       std::string(status) == "stop" ? "0.01" : "3");
        CKeywordIndex index;
        index.Build(t, t.LastUsedRow(), 0.1f);
        EXPECT_EQ(index.LookupReachesRules(), c.reaches) << c.name;
    }
}

}  // namespace

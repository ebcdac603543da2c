// The keyword index must answer exactly as the row-by-row walks it replaces:
// the same row for every string (including the early stop on the Keyword
// threshold), and the same "Keep" and "SPAM" rule rows for every text. The
// walks are written out here, plainly, as the reference.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "identifier/keyword_index.h"
#include "support/identifier_fixture.h"
#include "support/corpus.h"

namespace {

// The exact-lookup walk of one string over rows 1..R.
int WalkMatch(const CSheet& t, int rowCount, const std::string& k, float threshold) {
    for (int j = 1; j <= rowCount; ++j) {
        const float s = static_cast<float>(t.CellNumber(j, KeywordCol::Score));
        if (t.CellText(j, KeywordCol::Pattern) == k) return j;
        const std::string status = t.CellText(j, KeywordCol::Status);
        if (s < threshold && status != "Keep" && status != "SPAM" &&
            t.CellKind(j, KeywordCol::Score) != CSheet::ECellKind::Empty)
            return 0;
    }
    return 0;
}

int WalkKeep(const CSheet& t, const std::string& text) {
    for (int j = 1; t.CellText(j, KeywordCol::Status) == "Keep"; ++j)
        if (text.find(CKeywordIndex::KeepKey(t.CellText(j, KeywordCol::Pattern))) !=
            std::string::npos)
            return j;
    return 0;
}

int WalkSpam(const CSheet& t, const std::string& text) {
    int j = 1;
    while (t.CellText(j, KeywordCol::Status) == "Keep") ++j;
    for (; t.CellText(j, KeywordCol::Status) == "SPAM"; ++j)
        if (CKeywordIndex::SpamKeyMatches(text, CKeywordIndex::SpamKey(t.CellText(j, KeywordCol::Pattern))))
            return j;
    return 0;
}

int RuleRow(const std::optional<CKeywordIndex::SRule>& r) { return r ? r->row : 0; }

// Compares the index with the walks for these strings and texts; the index
// is only refreshed, so it must notice every edit made since it was built.
void ExpectSameAnswers(CKeywordIndex& index, const CSheet& table, int rowCount, float threshold,
                       const std::set<std::string>& strings, const std::vector<std::string>& texts,
                       const std::string& scenario) {
    index.Refresh(threshold);
    int matched = 0, mismatches = 0;
    for (const std::string& k : strings) {
        const int walk = WalkMatch(table, rowCount, k, threshold);
        const int fast = index.Lookup(k);
        matched += walk != 0;
        if (walk != fast && ++mismatches <= 5)
            ADD_FAILURE() << scenario << ": '" << k << "' walk row " << walk << ", index row " << fast;
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(RuleRow(index.KeepRule(text)), WalkKeep(table, text)) << scenario;
        EXPECT_EQ(RuleRow(index.SpamRule(text)), WalkSpam(table, text)) << scenario;
    }
    EXPECT_EQ(mismatches, 0) << scenario;
    // The comparison means something only if some strings were found.
    EXPECT_GT(matched, 0) << scenario;
}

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

TEST_F(KeywordIndex, SameAnswersAsTheWalkOnALearntCorpusTable) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    const std::vector<SCorpusMessage> corpus = CCorpus::Load();
    ASSERT_GT(corpus.size(), 1000u);

    // Learn from every 8th message, spam marked "SPAM" and ham "Keep".
    int uid = 0;
    for (std::size_t i = 0; i < corpus.size(); i += 8) {
        const long n = app.headers.AddRetrievedMessage("Name1", std::to_string(++uid),
                                                       CCorpus::AsRetrieved(corpus[i].text));
        app.headers.sheet.SetCellText(static_cast<int>(n), MessageCol::Status,
                                      corpus[i].isSpam ? "SPAM" : "Keep");
    }
    CTarnwick& twk = Twk();
    twk.OnUpdateKeywords();
    ASSERT_EQ(twk.statusText.rfind("Update OK", 0), 0u) << twk.statusText;
    CSheet& t = twk.keywords;
    ASSERT_GT(t.LastUsedRow(), 1000);
    t.Sort(1, 1, t.LastUsedRow(), CSheet::kMaxCols, -KeywordCol::Score);

    // Probe with other messages: every string they offer, and their texts.
    std::set<std::string> strings;
    std::vector<std::string> texts;
    CExtraction extraction(&app.accounts.sheet);
    extraction.sink = [&](const std::string& s) {
        strings.insert(s);
        return false;
    };
    extraction.StartPass(EPass::Identifying, "");
    for (std::size_t i = 3; i < corpus.size(); i += 40) {
        const std::string stored = CCorpus::AsRetrieved(corpus[i].text);
        const long n = app.headers.AddRetrievedMessage("Name1", "p" + std::to_string(i), stored);
        SMessageFields m;
        const CSheet& h = app.headers.sheet;
        m.subject = h.CellText(static_cast<int>(n), MessageCol::Subject);
        m.from = h.CellText(static_cast<int>(n), MessageCol::From);
        m.returnPath = h.CellText(static_cast<int>(n), MessageCol::ReturnPath);
        m.toCc = h.CellText(static_cast<int>(n), MessageCol::ToCc);
        m.forName = "Name1";
        m.body = app.headers.MessageBody(stored);
        extraction.ExtractMessage(m);
        texts.push_back(stored);
    }

    CKeywordIndex index;
    const int rows = t.LastUsedRow();
    index.Build(t, rows, 0.1f);
    ExpectSameAnswers(index, t, rows, 0.1f, strings, texts, "as learnt");

    // Statuses changed by hand, here and there.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyRow(1, rows);
    for (int i = 0; i < 300; ++i) {
        const int clicks = 1 + i % 4;
        const int row = i < 40 ? 1 + i : anyRow(random);   // some near the top, in the rule runs
        for (int c = 0; c < clicks; ++c) twk.CycleStatus(row, KeywordCol::Status);
    }
    ExpectSameAnswers(index, t, rows, 0.1f, strings, texts, "statuses changed");

    // Rows added at the top (duplicates of words further down) and deleted.
    std::vector<std::string> some(strings.begin(), strings.end());
    for (int i = 0; i < 30; ++i) {
        twk.OnAddKeyword();
        t.SetCellText(1, KeywordCol::Pattern, some[(static_cast<std::size_t>(i) * 37) % some.size()]);
        if (i % 3 == 0) twk.CycleStatus(1, KeywordCol::Status);   // Keep -> SPAM
        if (i % 5 == 0) t.SetCellNumber(1, KeywordCol::Score, 0.05);
    }
    t.DeleteRows(50, 80);
    t.DeleteRows(t.LastUsedRow() - 100, t.LastUsedRow() - 40);
    ExpectSameAnswers(index, t, rows, 0.1f, strings, texts, "rows added and deleted");

    // Unsorted: by text, so stoppers and rules stand anywhere.
    t.Sort(1, 1, t.LastUsedRow(), CSheet::kMaxCols, KeywordCol::Pattern);
    ExpectSameAnswers(index, t, rows, 0.1f, strings, texts, "unsorted");
    ExpectSameAnswers(index, t, rows, 0.002f, strings, texts, "unsorted, lower threshold");
}

}  // namespace

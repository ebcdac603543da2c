// The keyword index over a table learnt from the corpus by the learning pass
// must answer exactly as the row-by-row walks, also after the statuses, rows
// and order of the table change under it.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "passes/update_pass.h"
#include "identifier/keyword_index.h"
#include "support/corpus.h"
#include "support/tarnwick_fixture.h"
#include "support/keyword_walks.h"
#include "support/layers.h"

namespace {

using namespace keyword_walks;

class KeywordIndex : public CTarnwickFixture {};

TEST_F(KeywordIndex, SameAnswersAsTheWalkOnALearntCorpusTable) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    const std::vector<SCorpusMessage> corpus = CCorpus::Load();
    ASSERT_GT(corpus.size(), 1000u);

    // Learn from every 8th message, spam marked "SPAM" and ham "Keep".
    int uid = 0;
    for (std::size_t i = 0; i < corpus.size(); i += 8) {
        const long n = app.Headers().AddRetrievedMessage("Name1", std::to_string(++uid),
                                                       CCorpus::AsRetrieved(corpus[i].text));
        app.Headers().sheet.SetCellText(static_cast<int>(n), MessageCol::Status,
                                      corpus[i].isSpam ? "SPAM" : "Keep");
    }
    CTarnwick& twk = Twk();
    ASSERT_EQ(CUpdatePass(twk).OnUpdateKeywords().kind, EPassResult::Ok) << twk.statusText;
    CKeywordIdentifier& id = twk.Identifier();
    CSheet& t = id.keywords;
    ASSERT_GT(t.LastUsedRow(), 1000);
    t.Sort(1, 1, t.LastUsedRow(), CSheet::kMaxCols, -KeywordCol::Score);

    // Probe with other messages: every string they offer, and their texts.
    std::set<std::string> strings;
    std::vector<std::string> texts;
    CExtraction extraction(&app.Accounts().sheet);
    extraction.sink = [&](const std::string& s) {
        strings.insert(s);
        return false;
    };
    extraction.StartPass(EPass::Identifying, "");
    for (std::size_t i = 3; i < corpus.size(); i += 40) {
        const std::string stored = CCorpus::AsRetrieved(corpus[i].text);
        const long n = app.Headers().AddRetrievedMessage("Name1", "p" + std::to_string(i), stored);
        SMessageFields m;
        const CSheet& h = app.Headers().sheet;
        m.subject = h.CellText(static_cast<int>(n), MessageCol::Subject);
        m.from = h.CellText(static_cast<int>(n), MessageCol::From);
        m.returnPath = h.CellText(static_cast<int>(n), MessageCol::ReturnPath);
        m.toCc = h.CellText(static_cast<int>(n), MessageCol::ToCc);
        m.forName = "Name1";
        m.body = app.Headers().MessageBody(stored);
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
        for (int c = 0; c < clicks; ++c) id.CycleStatus(row, KeywordCol::Status);
    }
    ExpectSameAnswers(index, t, rows, 0.1f, strings, texts, "statuses changed");

    // Rows added at the top (duplicates of words further down) and deleted.
    std::vector<std::string> some(strings.begin(), strings.end());
    for (int i = 0; i < 30; ++i) {
        id.OnAddKeyword();
        t.SetCellText(1, KeywordCol::Pattern, some[(static_cast<std::size_t>(i) * 37) % some.size()]);
        if (i % 3 == 0) id.CycleStatus(1, KeywordCol::Status);   // Keep -> SPAM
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

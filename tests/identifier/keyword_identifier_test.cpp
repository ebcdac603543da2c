// The keyword identifier on its own, without a window's fields: its keyword
// file keeps the values it holds, and it tells a window which of its
// changes put the window back to its first state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identifier/keyword_identifier.h"
#include "identifier/keyword_table.h"
#include "support/identifier_fixture.h"
#include "support/layers.h"

namespace {

class KeywordIdentifierOwn : public CIdentifierFixture {};

TEST_F(KeywordIdentifierOwn, TheKeywordFileKeepsTheValuesItHolds) {
    {
        CKeywordIdentifier id(ctx);
        id.LoadWorkingFiles();
        // No keyword file yet: the defaults.
        EXPECT_EQ(id.maxMessagesUsed, 500);
        EXPECT_FLOAT_EQ(id.keywordThreshold, 0.1f);
        EXPECT_FLOAT_EQ(id.spamThreshold, 1.0f);
        EXPECT_EQ(id.learnOption, 1);
        id.keywords.SetCellText(1, KeywordCol::Pattern, "pills");
        id.keywords.SetCellNumber(1, KeywordCol::Score, 4.5);
        id.maxMessagesUsed = 1200;
        id.keywordThreshold = 0.02f;
        id.spamThreshold = 3.5f;
        id.maximumScore = 7.0f;
        id.sortedFlag = true;
        id.keywordsChanged = true;
        ASSERT_TRUE(id.SaveKeywords());
        EXPECT_FALSE(id.keywordsChanged);
    }
    CKeywordIdentifier again(ctx);
    again.LoadWorkingFiles();
    EXPECT_EQ(again.maxMessagesUsed, 1200);
    EXPECT_FLOAT_EQ(again.keywordThreshold, 0.02f);
    EXPECT_FLOAT_EQ(again.spamThreshold, 3.5f);
    EXPECT_FLOAT_EQ(again.maximumScore, 7.0f);
    EXPECT_EQ(again.fileSortedFlag, 1);
    EXPECT_EQ(again.keywordCount, 1);
    EXPECT_EQ(again.keywords.CellText(1, KeywordCol::Pattern), "pills");
    EXPECT_FALSE(again.keywordsChanged);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(KeywordIdentifierOwn, TellsAWindowWhatChanged) {
    using EChange = CKeywordIdentifier::EChange;
    struct SCase {
        const char* name;
        void (*command)(CKeywordIdentifier&);
        std::vector<EChange> told;
    } const cases[] = {
        {"add", [](CKeywordIdentifier& id) { id.OnAddKeyword(); }, {EChange::Values}},
        {"learn all", [](CKeywordIdentifier& id) { id.OnLearnAll(); }, {EChange::Values}},
        {"learn new only", [](CKeywordIdentifier& id) { id.OnLearnNewOnly(); }, {EChange::Values}},
        {"clear all", [](CKeywordIdentifier& id) { id.OnClearKeywords(); },
         {EChange::GridFormatted, EChange::Values}},
        // The status cycle changes a cell, no value a window shows in a box.
        {"status cycle", [](CKeywordIdentifier& id) { id.CycleStatus(1, KeywordCol::Status); }, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CKeywordIdentifier id(ctx);
        id.keywords.SetCellText(1, KeywordCol::Pattern, "pills");
        id.keywords.SetCellNumber(1, KeywordCol::Score, 4.5);
        std::vector<EChange> told;
        id.onChange = [&](EChange change) { told.push_back(change); };
        ui.QueueAnswer(EAnswer::Yes);   // "Clear all keywords?"
        c.command(id);
        EXPECT_EQ(told, c.told);
    }
}

}  // namespace

#pragma once
// The row-by-row walks over the keyword table that the keyword index replaces,
// written out plainly as the reference its answers are compared with.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "identifier/keyword_index.h"
#include "identifier/keyword_table.h"
#include "sheet/sheet.h"
#include "support/layers.h"

namespace keyword_walks {

// The exact-lookup walk of one string over rows 1..R.
inline int WalkMatch(const CSheet& t, int rowCount, const std::string& k, float threshold) {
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

inline int WalkKeep(const CSheet& t, const std::string& text) {
    for (int j = 1; t.CellText(j, KeywordCol::Status) == "Keep"; ++j)
        if (text.find(CKeywordIndex::KeepKey(t.CellText(j, KeywordCol::Pattern))) !=
            std::string::npos)
            return j;
    return 0;
}

inline int WalkSpam(const CSheet& t, const std::string& text) {
    int j = 1;
    while (t.CellText(j, KeywordCol::Status) == "Keep") ++j;
    for (; t.CellText(j, KeywordCol::Status) == "SPAM"; ++j)
        if (CKeywordIndex::SpamKeyMatches(text, CKeywordIndex::SpamKey(t.CellText(j, KeywordCol::Pattern))))
            return j;
    return 0;
}

inline int RuleRow(const std::optional<CKeywordIndex::SRule>& r) { return r ? r->row : 0; }

// Compares the index with the walks for these strings and texts; the index
// is only refreshed, so it must notice every edit made since it was built.
inline void ExpectSameAnswers(CKeywordIndex& index, const CSheet& table, int rowCount, float threshold,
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

}  // namespace keyword_walks

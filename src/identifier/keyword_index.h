#pragma once
// Identification reads the keyword table in three ways for every message:
// the leading "Keep" rows as substrings of the stored text, the "SPAM" rows
// after them as words of the stored text, and every extracted string as an
// exact lookup with the early stop on the Keyword threshold. Walking the
// table row by row for each of them costs rows × strings × messages; this
// class answers the same three questions from structures built once per
// pass, and rebuilds them when the table changes in between (the table can
// be edited through the events dispatched while a pass runs).
//
// The answers are exactly those of the row-by-row walks (the tests run both):
// - Lookup(k): the walk goes from row 1 to R and ends at the first row whose
//   text equals k (a match) or whose numeric SCORE is below the Keyword
//   threshold with a STATUS other than "Keep"/"SPAM" and a non-empty SCORE
//   cell (a stopper). So k matches its first row m exactly when m comes no
//   later than the first stopper row.
// - KeepRule(text): the first row of the leading "Keep" run whose key occurs
//   in the text.
// - SpamRule(text): the first row of the "SPAM" run after it whose key's first
//   occurrence in the text stands as a word.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "identifier/key_search.h"
#include "sheet/sheet.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

class CKeywordIndex : public CSheetObserver {
public:
    CKeywordIndex() = default;
    ~CKeywordIndex() override;
    CKeywordIndex(const CKeywordIndex&) = delete;
    CKeywordIndex& operator=(const CKeywordIndex&) = delete;

    // Builds from rows 1 to `rowCount` of `table` with `keywordThreshold`,
    // and follows the table's changes from then on.
    void Build(CSheet& table, int rowCount, float keywordThreshold);
    // Rebuilds when the table changed or the threshold moved since Build.
    void Refresh(float keywordThreshold);
    void Detach();
    bool Attached(const CSheet& table) const { return table_ == &table; }

    // The row whose text equals `keyword` as the walk finds it, or 0.
    int Lookup(const std::string& keyword);
    // Whether Lookup can answer with a "Keep" or "SPAM" row at all.
    bool LookupReachesRules() const { return lookupReachesRules_; }
    // The key of a rule and the row it stands in.
    struct SRule {
        int row = 0;
        std::string key;
    };
    std::optional<SRule> KeepRule(const std::string& text);
    std::optional<SRule> SpamRule(const std::string& text);

    // While our own pass writes FOUND counts the table does not need
    // rebuilding.
    void IgnoreChanges(bool on) { ignoreChanges_ = on; }

    // The keys of the rules, as the rule tests use them.
    static std::string KeepKey(const std::string& pattern);
    static std::string SpamKey(const std::string& pattern);
    // The word test of a "SPAM" rule on the key's first occurrence.
    static bool SpamKeyMatches(const std::string& text, const std::string& key);
    // Whether row `row` ends the exact-lookup walk when its text is not the
    // one looked for.
    static bool IsStopper(const CSheet& table, int row, float keywordThreshold);

    // CSheetObserver
    void SheetCellsChanged(int, int) override { Touch(); }
    void SheetRowsInserted(int, int) override { Touch(); }
    void SheetRowsRemoved(int, int) override { Touch(); }
    void SheetReset() override { Touch(); }
    void SheetFormatChanged() override {}
    void SheetSelectionChanged() override {}

private:
    void Touch() {
        if (!ignoreChanges_) stale_ = true;
    }
    void Rebuild();

    CSheet* table_ = nullptr;
    int rowCount_ = 0;
    float threshold_ = 0.0f;
    bool stale_ = true;
    bool ignoreChanges_ = false;

    std::unordered_map<std::string, int> firstRow_;
    int firstStopper_ = 0;   // 0: none
    bool lookupReachesRules_ = false;

    // Rules: unique keys, each with the first row that holds it.
    std::vector<std::string> keepKeys_, spamKeys_;
    std::vector<int> keepRows_, spamRows_;
    int emptyKeepRow_ = 0;   // first "Keep" row with an empty key, 0 none
    int emptySpamRow_ = 0;
    CKeySearch keepSearch_, spamSearch_;
    std::vector<std::uint32_t> spamSeen_;
    std::uint32_t spamGeneration_ = 0;
};

}  // namespace quillmere::identifier

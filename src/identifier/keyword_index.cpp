/*
 * Keeps fast answers to three keyword-sheet queries in step with the sheet. Build attaches the
 * index as an observer of the sheet. Rebuild then derives, from rows 1 to rowCount, a map from
 * each text to its first row, the first stopper row, and the deduplicated "Keep" and "SPAM" keys,
 * which feed two CKeySearch scanners. The sheet callbacks only mark the index stale, and Refresh
 * rebuilds lazily when it is stale or the threshold differs. Lookup, KeepRule and SpamRule read
 * only these structures, so edits show up in them only after Build or Refresh.
 */
#include "identifier/keyword_index.h"
#include "base/ascii.h"

#include <algorithm>

#include "identifier/extraction.h"
#include "identifier/keyword.h"
#include "identifier/keyword_table.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// The text after the first "]" when that stands after the first character:
// a pattern row such as "[From: Sender] bob@example.com" is a rule on what
// follows the pattern.
bool CutAfterBracket(std::string& key) {
    std::size_t bracket = key.find(']');
    // A "]" at index 0 cuts nothing; otherwise "[x] y" loses everything up to and including the
    // "]", leaving " y".
    if (bracket == std::string::npos || bracket == 0) return false;
    key.erase(0, bracket + 1);
    return true;
}

}  // namespace

CKeywordIndex::~CKeywordIndex() { Detach(); }

void CKeywordIndex::Detach() {
    if (table_) table_->RemoveObserver(this);
    table_ = nullptr;
    stale_ = true;
}

std::string CKeywordIndex::KeepKey(const std::string& pattern) {
    std::string key = CExtraction::Lower(pattern);
    // Leading spaces are trimmed only after a cut, so an unbracketed Keep pattern keeps them as
    // part of its substring key, while trailing spaces stay in either case.
    if (CutAfterBracket(key)) key = std::string(ascii::TrimLeft(key));
    return key;
}

std::string CKeywordIndex::SpamKey(const std::string& pattern) {
    std::string key = CExtraction::Lower(pattern);
    CutAfterBracket(key);
    return std::string(ascii::TrimLeft(key));
}

bool CKeywordIndex::SpamKeyMatches(const std::string& text, const std::string& key) {
    // Only the first occurrence is tested: in "xfree free" the key "free" is found at 1, after an
    // 'x', so this returns false even though a later occurrence stands as a word.
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return false;
    if (at > 0 && text[at - 1] != ' ') return false;
    const std::size_t end = at + key.size();
    // An empty key is found at 0 and ends at 0, so it matches empty text or text whose first
    // character is one of the separators below.
    if (end == text.size()) return true;
    const char after = text[end];
    return after == ' ' || after == '.' || after == ',' || after == '-' || after == '=' ||
           after == '\r';
}

bool CKeywordIndex::IsStopper(const CSheet& table, int row, float keywordThreshold) {
    const SKeyword k = KeywordOfRow(table, row);
    // A text score (a rule's "*..." or "#...") reads as 0, as it always has.
    if (!k.score && k.scoreText.empty()) return false;
    // Rows with text scores were filtered out above, so value_or only covers the numeric case.
    const float s = static_cast<float>(k.score.value_or(0.0));
    // Written as a negation so that a NaN score, like a score equal to the threshold, does not
    // stop the walk.
    if (!(s < keywordThreshold)) return false;
    return !k.IsRule();
}

void CKeywordIndex::Build(CSheet& table, int rowCount, float keywordThreshold) {
    // A rebuild for the same table keeps its registration, while switching tables first
    // unregisters from the old one so it stops calling back.
    if (table_ != &table) {
        Detach();
        table_ = &table;
        table_->AddObserver(this);
    }
    rowCount_ = rowCount;
    threshold_ = keywordThreshold;
    Rebuild();
}

void CKeywordIndex::Refresh(float keywordThreshold) {
    if (!table_) return;
    // The threshold decides which rows are stoppers, so a changed threshold needs a rebuild even
    // when the table is unchanged.
    if (stale_ || keywordThreshold != threshold_) {
        threshold_ = keywordThreshold;
        Rebuild();
    }
}

void CKeywordIndex::Rebuild() {
    stale_ = false;
    firstRow_.clear();
    firstStopper_ = 0;
    lookupReachesRules_ = false;
    keepKeys_.clear();
    spamKeys_.clear();
    keepRows_.clear();
    spamRows_.clear();
    emptyKeepRow_ = emptySpamRow_ = 0;
    if (!table_) return;
    const CSheet& t = *table_;

    // Exact lookup: rows after the first stopper can never be reached.
    for (int r = 1; r <= rowCount_; ++r) {
        if (IsStopper(t, r, threshold_)) {
            firstStopper_ = r;
            break;
        }
    }
    // With rowCount 10 and a stopper at row 4, rows 1 to 4 are mapped; the stopper row itself
    // stays reachable because it only stops the walk when its text differs.
    const int last = firstStopper_ ? firstStopper_ : rowCount_;
    firstRow_.reserve(static_cast<std::size_t>(last));
    for (int r = 1; r <= last; ++r) {
        SKeyword k = KeywordOfRow(t, r);
        if (k.IsRule()) lookupReachesRules_ = true;
        // emplace leaves an existing entry alone, so a repeated text keeps its first row.
        firstRow_.emplace(std::move(k.text), r);
    }

    // Rules: the leading run of "Keep" rows, then the run of "SPAM" rows.
    std::unordered_map<std::string, std::size_t> seen;
    // Both runs end at the first row whose status differs, not at rowCount_.
    auto statusOf = [&t](int row) { return ParseKeywordStatus(t.CellText(row, KeywordCol::Status)); };
    int r = 1;
    for (; statusOf(r) == EKeywordStatus::Keep; ++r) {
        std::string key = KeepKey(t.CellText(r, KeywordCol::Pattern));
        // An empty Keep key occurs in every text, so only its first row matters and it is handled
        // apart from the scanner.
        if (key.empty()) {
            if (!emptyKeepRow_) emptyKeepRow_ = r;
            continue;
        }
        // A later row with a key already seen could never be the first match, so only the first
        // row per key is kept.
        if (seen.emplace(key, keepKeys_.size()).second) {
            keepKeys_.push_back(std::move(key));
            keepRows_.push_back(r);
        }
    }
    seen.clear();
    // r continues from the first non-Keep row, so the SPAM run counts only when it directly
    // follows the Keep run.
    for (; statusOf(r) == EKeywordStatus::Spam; ++r) {
        std::string key = SpamKey(t.CellText(r, KeywordCol::Pattern));
        if (key.empty()) {
            if (!emptySpamRow_) emptySpamRow_ = r;
            continue;
        }
        if (seen.emplace(key, spamKeys_.size()).second) {
            spamKeys_.push_back(std::move(key));
            spamRows_.push_back(r);
        }
    }
    keepSearch_.Build(keepKeys_);
    spamSearch_.Build(spamKeys_);
    // One stamp per SPAM key; restarting the generation is safe because every stamp was just reset
    // to 0.
    spamSeen_.assign(spamKeys_.size(), 0);
    spamGeneration_ = 0;
}

int CKeywordIndex::Lookup(const std::string& keyword) {
    auto it = firstRow_.find(keyword);
    if (it == firstRow_.end()) return 0;
    if (firstStopper_ && firstStopper_ < it->second) return 0;
    return it->second;
}

std::optional<CKeywordIndex::SRule> CKeywordIndex::KeepRule(const std::string& text) {
    // An empty Keep key matches any text, so its row is a candidate before scanning.
    int best = emptyKeepRow_ ? emptyKeepRow_ : 0;
    std::string bestKey;
    // Row 1 cannot be beaten, so the scan is skipped.
    if (best != 1 && !keepSearch_.Empty()) {
        const int firstPossible = keepRows_.empty() ? 0 : keepRows_.front();
        keepSearch_.Scan(text, [&](int key, std::size_t) {
            const int row = keepRows_[static_cast<std::size_t>(key)];
            if (!best || row < best) {
                best = row;
                bestKey = keepKeys_[static_cast<std::size_t>(key)];
            }
            // Returning false stops the scan once the lowest keyed row is hit: with keepRows_ {2,
            // 5, 7}, a hit on the row-2 key ends it.
            return best != firstPossible;
        });
    }
    if (!best) return std::nullopt;
    return SRule{best, best == emptyKeepRow_ ? std::string() : bestKey};
}

std::optional<CKeywordIndex::SRule> CKeywordIndex::SpamRule(const std::string& text) {
    int best = 0;
    std::string bestKey;
    // The empty SPAM key gets the same word test as any other key.
    if (emptySpamRow_ && SpamKeyMatches(text, std::string())) best = emptySpamRow_;
    if (!spamSearch_.Empty()) {
        // Stamping with a generation avoids clearing spamSeen_ on every call; when the counter
        // wraps to 0, all stamps are cleared and counting restarts at 1 so an old stamp cannot
        // equal the current one.
        if (++spamGeneration_ == 0) {
            std::fill(spamSeen_.begin(), spamSeen_.end(), 0);
            spamGeneration_ = 1;
        }
        spamSearch_.Scan(text, [&](int key, std::size_t start) {
            std::uint32_t& seen = spamSeen_[static_cast<std::size_t>(key)];
            if (seen == spamGeneration_) return true;  // only the first occurrence counts
            seen = spamGeneration_;
            const int row = spamRows_[static_cast<std::size_t>(key)];
            // The stamp is set before this check, so a key whose row cannot win is not tested
            // again later in the text.
            if (best && row >= best) return true;
            const std::size_t end = start + spamKeys_[static_cast<std::size_t>(key)].size();
            // The same word test as SpamKeyMatches, applied at the position reported by the
            // scanner.
            const bool before = start == 0 || text[start - 1] == ' ';
            bool after = end == text.size();
            if (!after) {
                const char c = text[end];
                after = c == ' ' || c == '.' || c == ',' || c == '-' || c == '=' || c == '\r';
            }
            if (before && after) {
                best = row;
                bestKey = spamKeys_[static_cast<std::size_t>(key)];
            }
            return true;
        });
    }
    if (!best) return std::nullopt;
    return SRule{best, best == emptySpamRow_ ? std::string() : bestKey};
}

}  // namespace quillmere::identifier

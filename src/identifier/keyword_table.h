#pragma once
// The keyword table: one sheet row per pattern or keyword, with its learnt
// score and the status the user gave it. The operations on it (Update,
// learning, saving, loading, editing) are CKeywordIdentifier's, defined in
// keyword_table.cpp; this header holds the table's layout. The scoring
// arithmetic of Update is in group_scores.h.

#include <cstdint>
#include <string>

#include "sheet/sheet.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace KeywordCol {
constexpr int Pattern = 1;   // "PATTERN/KEYWORD"
constexpr int Status = 2;    // "", "Ignore", "Keep" or "SPAM"
constexpr int Score = 3;     // number; "*%0.3f" for Keep rows, "#%0.3f" for SPAM rows
constexpr int Count = 4;     // times learnt
constexpr int Found = 5;     // times matched by the last identification pass
constexpr int Columns = 5;
}  // namespace KeywordCol

inline constexpr const char* kKeywordHeadings[KeywordCol::Columns] = {
    "PATTERN/KEYWORD", "STATUS", "SCORE", "COUNT", "FOUND"};

struct SKeywordLimits {
    // The learning pass stores strings up to this row.
    static constexpr int kLearnRows = 16384;
    // The keyword file carries the settings in its first rows.
    static constexpr int kSettingsRows = 7;
    // Bounds of the fields.
    static constexpr int kMaxMessagesMin = 1;
    static constexpr int kMaxMessagesMax = 5000;
    static constexpr int kKeywordCountMax = 16838;
    // Defaults applied when the keyword file has none (or nonsense).
    static constexpr int kDefaultMaxMessages = 500;
    static constexpr float kDefaultKeywordThreshold = 0.1f;
    static constexpr float kDefaultSpamThreshold = 1.0f;
};

struct SKeywordColours {
    static constexpr std::uint32_t kKeep = CSheet::Rgb(0, 0, 255);
    static constexpr std::uint32_t kSpam = CSheet::Rgb(255, 125, 129);
    static constexpr std::uint32_t kOther = CSheet::kBlack;
};

}  // namespace quillmere::identifier

#pragma once
// The keyword table: one sheet row per pattern or keyword, with its learnt
// score and the status the user gave it. The operations on it (Update,
// learning, saving, loading, editing) are CTarnwick's, defined in
// keyword_table.cpp; this header holds the table's layout and the scoring
// arithmetic of Update, which is kept apart so it can be checked on its own.

#include <cstdint>
#include <string>
#include <vector>

#include "sheet/sheet.h"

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

// The scoring arithmetic of Update for the grouped table: the counts of the
// K groups in, the stored share and final score of each group out.
struct SGroupScores {
    std::vector<double> share;    // truncate(p × 1000) / 1000, p = count × 100 / H
    std::vector<float> final;     // (1 − e^(−share)) × g, single precision
    float g = 0.0f;               // ten times the mean share
    bool computable = true;       // false when H is 0 (no share can be formed)
};
SGroupScores ComputeGroupScores(const std::vector<double>& counts);

// A score cut to three decimals, toward zero. Values that are not finite
// become 0, so no cell ever holds NaN or infinity.
double TruncateScore(double value);

// "%0.3f" of a value.
std::string FormatScore(double value);

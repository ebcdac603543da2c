#pragma once
// The scoring arithmetic of Update, apart from the table so that it can be
// checked on numbers alone.

#include <cmath>
#include <string>
#include <vector>
#include "identifier/layer.h"

namespace quillmere::identifier {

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

// A number read from a cell or computed from counts; 0 when it is not
// finite, so no NaN or infinity reaches a table.
inline double FiniteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// "%0.3f" of a value.
std::string FormatScore(double value);

}  // namespace quillmere::identifier

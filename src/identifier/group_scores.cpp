#include "identifier/group_scores.h"

#include <cmath>
#include <cstdio>
#include "identifier/layer.h"

namespace quillmere::identifier {

double TruncateScore(double value) {
    if (!std::isfinite(value)) return 0.0;
    // Dividing by 1000 (rather than multiplying by 0.001) gives the double
    // nearest to the three-decimal value, so 6.321 reads back as 6.321.
    return std::trunc(value * 1000.0) / 1000.0;
}

std::string FormatScore(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0.3f", FiniteOrZero(value));
    return buf;
}

SGroupScores ComputeGroupScores(const std::vector<double>& counts) {
    SGroupScores out;
    const std::size_t k = counts.size();
    out.share.assign(k, 0.0);
    out.final.assign(k, 0.0f);
    if (k == 0) {
        out.computable = false;
        return out;
    }
    double h = 0.0;
    for (double c : counts) h += c;
    if (!(h > 0.0) || !std::isfinite(h)) {
        // Without occurrences there are no shares: every score stays 0.
        out.computable = false;
        return out;
    }
    float s = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
        const double p = counts[i] * 100.0 / h;
        s += p;   // single-precision running sum, as the mean share is formed
        out.share[i] = TruncateScore(p);
    }
    out.g = s * 10.0f / static_cast<float>(k);
    for (std::size_t i = 0; i < k; ++i) {
        const float f = (1.0f - static_cast<float>(std::exp(-out.share[i]))) * out.g;
        out.final[i] = std::isfinite(f) ? f : 0.0f;
    }
    return out;
}

}  // namespace quillmere::identifier

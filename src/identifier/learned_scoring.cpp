#include "identifier/learned_scoring.h"

#include <algorithm>
#include <cmath>
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// Keeps a probability away from 0 and 1, where a logarithm would be infinite:
// with x = 0 or 1, or s = 0, Robinson's f can reach them.
double Clamp(double f) {
    constexpr double kEdge = 1e-12;
    return std::min(1.0 - kEdge, std::max(kEdge, f));
}

}  // namespace

double TokenSpamProbability(const STokenCounts& c, long spamTotal, long hamTotal,
                            const SLearnedSettings& settings) {
    const double bad = spamTotal > 0 ? static_cast<double>(c.spam) / spamTotal : 0.0;
    const double good = hamTotal > 0 ? static_cast<double>(c.ham) / hamTotal : 0.0;
    const double n = static_cast<double>(c.spam) + static_cast<double>(c.ham);
    const double s = settings.strength;
    if (bad + good <= 0.0) return settings.neutral;   // nothing known about the token
    const double p = bad / (bad + good);
    if (s + n <= 0.0) return p;
    return (s * settings.neutral + n * p) / (s + n);
}

double Chi2Q(double x2, std::size_t dof) {
    if (dof < 2 || !(x2 > 0.0)) return 1.0;
    // Q = e^-m Σ_{i<k} m^i / i!, m = x2/2, k = dof/2. Past i = m the terms
    // only shrink, so the sum ends once they no longer change it.
    const double m = x2 / 2.0;
    const std::size_t k = dof / 2;
    // Where e^-m is a normal number, each term is the one before times m/i.
    constexpr double kDirect = 700.0;
    if (m < kDirect) {
        double term = std::exp(-m);
        double sum = term;
        for (std::size_t i = 1; i < k; ++i) {
            term *= m / static_cast<double>(i);
            sum += term;
            if (static_cast<double>(i) > m && term < sum * 1e-17) break;
        }
        return std::min(sum, 1.0);
    }
    // Otherwise each term is formed from its logarithm, so that e^-m
    // underflowing does not take the terms near i ≈ m (which are not
    // small) with it.
    const double logM = std::log(m);
    double logTerm = -m;
    double sum = std::exp(logTerm);
    for (std::size_t i = 1; i < k; ++i) {
        logTerm += logM - std::log(static_cast<double>(i));
        sum += std::exp(logTerm);
        if (static_cast<double>(i) > m && std::exp(logTerm) < sum * 1e-17) break;
    }
    return std::min(sum, 1.0);
}

double CombineFisher(const std::vector<double>& f) {
    if (f.empty()) return 0.5;
    // The logarithms of products of up to kRun factors: each factor is at
    // least 1e-12, so a product of 16 stays far from underflow, and one
    // logarithm in sixteen is most of what scoring a message with every
    // clue costs.
    constexpr int kRun = 16;
    double sumLnF = 0.0, sumLnNotF = 0.0;
    double productF = 1.0, productNotF = 1.0;
    int inRun = 0;
    for (double v : f) {
        const double c = Clamp(v);
        productF *= c;
        productNotF *= 1.0 - c;
        if (++inRun == kRun) {
            sumLnF += std::log(productF);
            sumLnNotF += std::log(productNotF);
            productF = productNotF = 1.0;
            inRun = 0;
        }
    }
    sumLnF += std::log(productF);
    sumLnNotF += std::log(productNotF);
    const std::size_t dof = 2 * f.size();
    const double s = 1.0 - Chi2Q(-2.0 * sumLnNotF, dof);
    const double h = 1.0 - Chi2Q(-2.0 * sumLnF, dof);
    return (1.0 + s - h) / 2.0;
}

SLearnedScore ScoreTokenCounts(const std::vector<STokenCounts>& counts, long spamTotal,
                               long hamTotal, const SLearnedSettings& settings,
                               const std::vector<std::string_view>& texts, std::size_t ordered) {
    SLearnedScore result;
    result.clues.reserve(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double f = TokenSpamProbability(counts[i], spamTotal, hamTotal, settings);
        if (std::fabs(f - 0.5) >= settings.minDeviation) result.clues.push_back({i, f});
    }
    const bool byBytes = texts.size() == counts.size();
    auto stronger = [&](const SLearnedClue& a, const SLearnedClue& b) {
        const double da = std::fabs(a.f - 0.5), db = std::fabs(b.f - 0.5);
        if (da != db) return da > db;
        if (byBytes) {
            // Distinct tokens: their texts differ.
            const int c = texts[a.token].compare(texts[b.token]);
            if (c != 0) return c < 0;
        }
        return a.token < b.token;
    };
    // `stronger` orders every pair, so choosing the strongest first and
    // sorting only them gives what sorting all would.
    if (settings.maxClues > 0 && result.clues.size() > settings.maxClues) {
        std::nth_element(result.clues.begin(),
                         result.clues.begin() + static_cast<std::ptrdiff_t>(settings.maxClues),
                         result.clues.end(), stronger);
        result.clues.resize(settings.maxClues);
    }
    if (ordered >= result.clues.size())
        std::sort(result.clues.begin(), result.clues.end(), stronger);
    else
        std::partial_sort(result.clues.begin(),
                          result.clues.begin() + static_cast<std::ptrdiff_t>(ordered),
                          result.clues.end(), stronger);
    std::vector<double> f;
    f.reserve(result.clues.size());
    for (const SLearnedClue& c : result.clues) f.push_back(c.f);
    result.score = CombineFisher(f);
    return result;
}

}  // namespace quillmere::identifier

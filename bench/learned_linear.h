#pragma once
// Discriminative learners over the learned method's token sets, for the
// benchmark to weigh against the counting method: each message is the set of
// its distinct tokens (binary features), and a linear model gives it a
// log-odds z = b + scale · Σ w[token]. The spam cut-off is chosen from the
// learnt messages alone: they are split into folds, each fold is scored by a
// model learnt from the others, and the cut-off lies `margin` above the
// highest score a learnt good message got that way. A linear model fits the
// messages it was learnt from, so their own scores say nothing about a good
// message to come.
//
// Learners:
//   lr    logistic regression, a few epochs of AdaGrad with L2 on the
//         touched weights;
//   pa    passive-aggressive (PA-I) with averaged weights;
//   nb    the counting method alone (Robinson and Fisher, as the product
//         scores), its score turned into log-odds: for the ensemble's
//         baseline and to try the fold rule on it;
//   ens   nbWeight · (the counting method's log-odds) + the z of the lr (or,
//         with base=pa, the pa) model.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "identifier/learned_scoring.h"

namespace learned_linear {

using quillmere::identifier::ScoreTokenCounts;
using quillmere::identifier::SLearnedSettings;
using quillmere::identifier::STokenCounts;

struct SExample {
    std::vector<std::uint32_t> tokens;   // distinct, in the order met
    bool spam = false;
};

struct SLinearSettings {
    std::string learner = "lr";
    int epochs = 10;
    double rate = 0.1;       // AdaGrad's step
    double l2 = 1e-4;
    bool norm = true;        // features scaled by 1/sqrt(tokens of the message)
    bool balance = true;     // both classes weigh the same in the loss
    double paC = 0.1;        // PA-I's aggressiveness
    int folds = 5;
    double margin = 1.0;     // the cut-off's distance above the highest fold good score
    double nbWeight = 0.1;   // ens: weight of the counting method's log-odds
    double nbClamp = 30;     // its log-odds kept within ±this
    std::string base = "lr"; // ens: the linear model beside it (lr or pa)
    unsigned seed = 1;
};

inline bool ParseLinear(const std::string& text, SLinearSettings& s) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
        const double d = std::atof(v.c_str());
        if (k == "learner") s.learner = v;
        else if (k == "epochs") s.epochs = static_cast<int>(d);
        else if (k == "rate") s.rate = d;
        else if (k == "l2") s.l2 = d;
        else if (k == "norm") s.norm = d != 0;
        else if (k == "balance") s.balance = d != 0;
        else if (k == "c") s.paC = d;
        else if (k == "folds") s.folds = static_cast<int>(d);
        else if (k == "margin") s.margin = d;
        else if (k == "nb") s.nbWeight = d;
        else if (k == "nbclamp") s.nbClamp = d;
        else if (k == "seed") s.seed = static_cast<unsigned>(d);
        else if (k == "base") s.base = v;
        else return false;
    }
    return (s.learner == "lr" || s.learner == "pa" || s.learner == "nb" || s.learner == "ens") &&
           (s.base == "lr" || s.base == "pa");
}

inline std::string DescribeLinear(const SLinearSettings& s) {
    char buf[200];
    if (s.learner == "nb")
        std::snprintf(buf, sizeof buf, "nb folds=%d margin=%g", s.folds, s.margin);
    else if (s.learner == "pa")
        std::snprintf(buf, sizeof buf, "pa epochs=%d c=%g norm=%d folds=%d margin=%g", s.epochs, s.paC,
                      s.norm ? 1 : 0, s.folds, s.margin);
    else
        std::snprintf(buf, sizeof buf, "%s epochs=%d rate=%g l2=%g norm=%d balance=%d folds=%d margin=%g%s",
                      s.learner.c_str(), s.epochs, s.rate, s.l2, s.norm ? 1 : 0, s.balance ? 1 : 0, s.folds,
                      s.margin, s.learner == "ens" ? (" nb=" + std::to_string(s.nbWeight) + " base=" + s.base +
                                                    (s.base == "pa" ? " c=" + std::to_string(s.paC) : "")).c_str() : "");
    return buf;
}

// A linear model over token ids (weights of ids never learnt stay 0).
struct SLinearModel {
    std::vector<double> w;
    double b = 0;
    bool norm = true;

    double Z(const SExample& e) const {
        double sum = 0;
        for (std::uint32_t t : e.tokens)
            if (t < w.size()) sum += w[t];
        const double scale = norm && !e.tokens.empty() ? 1.0 / std::sqrt(static_cast<double>(e.tokens.size())) : 1.0;
        return b + scale * sum;
    }
};

inline double Sigmoid(double z) { return z >= 0 ? 1 / (1 + std::exp(-z)) : std::exp(z) / (1 + std::exp(z)); }

inline SLinearModel TrainLogistic(const std::vector<const SExample*>& train, std::size_t vocab,
                                  const SLinearSettings& s) {
    SLinearModel m;
    m.norm = s.norm;
    m.w.assign(vocab, 0.0);
    std::vector<double> g2(vocab, 0.0);
    double gb2 = 0;
    long spam = 0;
    for (const SExample* e : train) spam += e->spam;
    const long ham = static_cast<long>(train.size()) - spam;
    const double n = static_cast<double>(train.size());
    const double wSpam = s.balance && spam > 0 ? n / (2.0 * spam) : 1.0;
    const double wHam = s.balance && ham > 0 ? n / (2.0 * ham) : 1.0;
    std::vector<std::size_t> order(train.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 rng(s.seed);
    constexpr double kEps = 1e-8;
    for (int epoch = 0; epoch < s.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i : order) {
            const SExample& e = *train[i];
            const double scale =
                m.norm && !e.tokens.empty() ? 1.0 / std::sqrt(static_cast<double>(e.tokens.size())) : 1.0;
            const double p = Sigmoid(m.Z(e));
            const double g = (p - (e.spam ? 1.0 : 0.0)) * (e.spam ? wSpam : wHam);
            gb2 += g * g;
            m.b -= s.rate * g / std::sqrt(gb2 + kEps);
            for (std::uint32_t t : e.tokens) {
                const double gt = g * scale + s.l2 * m.w[t];
                g2[t] += gt * gt;
                m.w[t] -= s.rate * gt / std::sqrt(g2[t] + kEps);
            }
        }
    }
    return m;
}

// PA-I with the average of the weights over every step.
inline SLinearModel TrainPassiveAggressive(const std::vector<const SExample*>& train, std::size_t vocab,
                                           const SLinearSettings& s) {
    SLinearModel m;
    m.norm = s.norm;
    m.w.assign(vocab, 0.0);
    std::vector<double> u(vocab, 0.0);   // Σ c·Δw, for the average
    double ub = 0;
    double c = 1;
    std::vector<std::size_t> order(train.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 rng(s.seed);
    for (int epoch = 0; epoch < s.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i : order) {
            const SExample& e = *train[i];
            const double scale =
                m.norm && !e.tokens.empty() ? 1.0 / std::sqrt(static_cast<double>(e.tokens.size())) : 1.0;
            const double y = e.spam ? 1.0 : -1.0;
            const double loss = 1 - y * m.Z(e);
            if (loss > 0) {
                const double sq = scale * scale * static_cast<double>(e.tokens.size()) + 1;
                const double tau = std::min(s.paC, loss / sq);
                for (std::uint32_t t : e.tokens) {
                    m.w[t] += tau * y * scale;
                    u[t] += c * tau * y * scale;
                }
                m.b += tau * y;
                ub += c * tau * y;
            }
            c += 1;
        }
    }
    for (std::size_t t = 0; t < vocab; ++t) m.w[t] -= u[t] / c;
    m.b -= ub / c;
    return m;
}

// The counting method's log-odds for `e` from the counts of `train`.
struct SCountModel {
    std::vector<STokenCounts> counts;
    long spam = 0, ham = 0;
    SLearnedSettings settings;
    double clamp = 30;

    double Z(const SExample& e) const {
        std::vector<STokenCounts> c;
        c.reserve(e.tokens.size());
        for (std::uint32_t t : e.tokens) c.push_back(t < counts.size() ? counts[t] : STokenCounts{});
        return ScoreToZ(ScoreTokenCounts(c, spam, ham, settings).score);
    }
    double ScoreToZ(double p) const {
        const double z = std::log(std::max(p, 1e-300)) - std::log(std::max(1 - p, 1e-300));
        return std::clamp(z, -clamp, clamp);
    }
};

inline SCountModel TrainCounts(const std::vector<const SExample*>& train, std::size_t vocab,
                               const SLearnedSettings& settings, double clamp) {
    SCountModel m;
    m.counts.assign(vocab, STokenCounts{});
    m.settings = settings;
    m.clamp = clamp;
    for (const SExample* e : train) {
        (e->spam ? m.spam : m.ham) += 1;
        for (std::uint32_t t : e->tokens) (e->spam ? m.counts[t].spam : m.counts[t].ham) += 1;
    }
    return m;
}

// Whatever the settings name, learnt from `train`: a scorer of log-odds.
class CScorer {
public:
    CScorer(const std::vector<const SExample*>& train, std::size_t vocab, const SLinearSettings& s,
            const SLearnedSettings& counting)
        : s_(s) {
        if (s.learner == "nb" || s.learner == "ens") counts_ = TrainCounts(train, vocab, counting, s.nbClamp);
        const bool pa = s.learner == "pa" || (s.learner == "ens" && s.base == "pa");
        if (s.learner == "lr" || s.learner == "ens" || pa)
            linear_ = pa ? TrainPassiveAggressive(train, vocab, s) : TrainLogistic(train, vocab, s);
    }
    double Z(const SExample& e) const {
        if (s_.learner == "nb") return counts_.Z(e);
        if (s_.learner == "ens") return s_.nbWeight * counts_.Z(e) + linear_.Z(e);
        return linear_.Z(e);
    }

private:
    SLinearSettings s_;
    SLinearModel linear_;
    SCountModel counts_;
};

// The highest score the learnt good messages get from models learnt without
// their fold (folds dealt round-robin in a seeded shuffle of the messages).
// With `views` (one per learnt message, in the same order), each held-out
// good message is scored by its view instead: for messages learnt whole,
// the 10-line view identifying will see of it.
inline double HighestFoldGoodZ(const std::vector<const SExample*>& learn, std::size_t vocab,
                               const SLinearSettings& s, const SLearnedSettings& counting,
                               const std::vector<const SExample*>* views = nullptr) {
    const int k = std::max(2, s.folds);
    std::vector<std::size_t> order(learn.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 rng(s.seed + 7919);
    std::shuffle(order.begin(), order.end(), rng);
    double highest = -HUGE_VAL;
    for (int f = 0; f < k; ++f) {
        std::vector<const SExample*> train, held;
        for (std::size_t j = 0; j < order.size(); ++j) {
            if (static_cast<int>(j % k) == f) held.push_back(views ? (*views)[order[j]] : learn[order[j]]);
            else train.push_back(learn[order[j]]);
        }
        const CScorer scorer(train, vocab, s, counting);
        for (const SExample* e : held)
            if (!e->spam) highest = std::max(highest, scorer.Z(*e));
    }
    return highest;
}

}  // namespace learned_linear

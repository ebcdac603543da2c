#pragma once
// The arithmetic of the learned identification method, kept free of any
// store so that it can be checked against closed forms.
//
// Each token of a message has been seen in `spam` learnt spam messages and
// `ham` learnt good ones (a token counts once per message). Its spam
// probability follows Gary Robinson:
//     p(w) = (b/nbad) / ((b/nbad) + (g/ngood))
//     f(w) = (s·x + n·p(w)) / (s + n),  n = b + g
// so a rarely seen token is pulled toward the neutral x by the strength s.
// Tokens with |f − 0.5| < min_dev say too little and are left out; of the
// rest at most `maxClues` of the strongest count. The clues are combined
// with Fisher's method, in log space so that hundreds of clues neither
// underflow nor lose precision:
//     S = 1 − chi2Q(−2 Σ ln(1 − f), 2n)   (how spam-like)
//     H = 1 − chi2Q(−2 Σ ln f, 2n)         (how good-like)
//     score = (1 + S − H) / 2
// A message without clues scores 0.5.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include "identifier/layer.h"

namespace quillmere::identifier {

struct SLearnedSettings {
    double strength = 1.0;       // s: weight of the neutral assumption
    double neutral = 0.5;        // x: probability of a token never seen
    double minDeviation = 0.1;   // clues need |f − 0.5| at least this
    std::size_t maxClues = 150;  // strongest clues kept (0: all)
    bool headerWords = false;    // header words ("subject:free") join the tokens
    // The body's tokens are the words of every decoded text part (and,
    // with linkHosts, "url:" and the host name of every link), instead of
    // the extraction's words of the last part after its last tag.
    bool bodyText = false;
    bool linkHosts = false;
};

// How many learnt messages of each class held a token.
struct STokenCounts {
    long spam = 0;
    long ham = 0;
};

struct SLearnedClue {
    std::size_t token = 0;   // index into the scored token list
    double f = 0.5;
};

struct SLearnedScore {
    double score = 0.5;
    // Every clue counted, strongest first (by |f − 0.5|; ties by the
    // token's bytes, see ScoreTokenCounts).
    std::vector<SLearnedClue> clues;
};

// Robinson's f(w) for a token seen in `c` of `spamTotal` spam and `hamTotal`
// good messages. A class without any learnt message contributes nothing.
double TokenSpamProbability(const STokenCounts& c, long spamTotal, long hamTotal,
                            const SLearnedSettings& settings);

// The upper tail of the chi-square distribution with an even number of
// degrees of freedom `dof` at `x2` (exact series for even dof).
double Chi2Q(double x2, std::size_t dof);

// Fisher's combination of the given token probabilities (no selection).
double CombineFisher(const std::vector<double>& f);

// Scores a message whose tokens have the counts `counts` (one entry per
// distinct token, each counted once), against the totals. `texts[i]` is the
// i-th token's text: of clues equally strong, the one whose bytes come
// first is taken first. Tokens often tie (every token seen once in spam
// alone has the same f), and with at most `maxClues` clues the choice
// changes the score; by their bytes a message scores the same whatever
// order its tokens come in: as identified (the order they stand in the
// message) and as learnt (sorted). Without `texts` ties go by index, which
// is the same for tokens given in the order of their bytes.
// `ordered`: how many of the strongest clues come first in order (the
// others follow in no order): every clue counts in the score, but a caller
// that names only the strongest few need not have them all sorted.
SLearnedScore ScoreTokenCounts(const std::vector<STokenCounts>& counts, long spamTotal,
                               long hamTotal, const SLearnedSettings& settings,
                               const std::vector<std::string_view>& texts = {},
                               std::size_t ordered = static_cast<std::size_t>(-1));

}  // namespace quillmere::identifier

#pragma once
// The learned identification method: a statistical classifier taught by the
// user's own marks, beside the keyword method. A message's tokens (see
// CLearnedTokens) are scored against the counts of the learnt messages (see
// learned_scoring.h) and the score puts it in one of three bands:
//   score >= spam cut-off                 spam ("SPAM*")
//   review cut-off < score < spam cut-off the review band ("Unsure*")
//   score <= review cut-off               good
// Both cut-offs follow what the user learnt. After every learn each learnt
// message is scored by five-fold cross-validation (with the counts of the
// other four fifths alone: what it would have scored had it come new, to a
// store a fifth smaller), in log-odds, where Fisher's scores near 1 are
// told apart:
//  - spam cut-off: 1.5 times (1.65 for messages learnt whole, see
//    kViewSpamScale) the log-odds below which a fifth of the learnt
//    spam scored, and never below the top 2 % of the learnt good messages.
//    How far from neutral spam scores grows with what was learnt (more
//    messages, longer ones): a cut-off in proportion follows that scale,
//    where a fixed one (0.999, before) caught a third of the spam after 100
//    were learnt. The good messages' own scores are a poor guide to the
//    few of thousands to come that look most like spam: on the corpus the
//    highest of them, so scored, ranged from 0.19 to 0.99 over the splits
//    whatever the highest new one did. 1.5 is the least factor with which
//    no good message reached the cut-off on 15 held-out splits of the
//    SpamAssassin corpus, with the messages in these folds or in others
//    (bench/learned_identifier_bench.cpp, QM_LEARNED_CUTOFF_DUMP); 1.4
//    marked two;
//  - review cut-off: where the lowest 1 % of the learnt spam scored, but not
//    below three quarters of the learnt good messages: the band between
//    the two holds 90 % or more of the spam the spam cut-off leaves on every
//    split, and 1.3 % of the good mail;
//  - each learnt message is scored so as a check sees it: one learnt whole
//    from a mail folder by the view kept beside it (its header and first
//    lines; see SLearnedMark::view), every one by its header and at most
//    kCutoffBodyWords of its body words;
//  - with fewer than kSettledMessages of either kind learnt, the spam
//    cut-off is also above every learnt good message and at least 0.99, and
//    the review band reaches down to 0.5: what leans to spam at all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "identifier/learned_scoring.h"
#include "identifier/learned_store.h"
#include "identifier/learned_tokens.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

enum class ELearnedVerdict { Good, Unsure, Spam };

struct SLearnedVerdict {
    double score = 0.5;
    ELearnedVerdict verdict = ELearnedVerdict::Unsure;
    // False when nothing of one kind has been learnt yet: the method cannot
    // judge at all (the verdict says Unsure, but there is nothing to review).
    bool judged = true;
    // " (0.998) [From: Not In ReturnPath] 0.99, viagra 0.98, ..." or
    // " (0.620) Unsure: ..." — the form of the keyword method's reasoning,
    // with more decimals where three would not tell the score from a
    // cut-off (" (0.9987) Unsure: ..." below a spam cut-off of 0.999).
    std::string reasoning;
};

// One marked message to learn.
struct SLearnedMark {
    std::string account;          // the account name (For cell)
    std::string accountAddress;   // its address, lower case; "" when unknown
    std::string uid;              // unique id; "" when the server gave none
    std::string stored;           // the stored text
    bool spam = false;
    // The key it is learnt under; "" for CLearnedStore::MessageKey(uid,
    // stored). A message read from a mail folder has no unique id, and the
    // digest of its shortened stored text would take two messages that
    // differ only further down for one.
    std::string key = {};
    // What a check sees of the message (its header and first lines), when
    // `stored` holds more (a whole message read from a mail folder); ""
    // when `stored` is that. The cut-offs are chosen from how the learnt
    // messages score as they will be identified.
    std::string view = {};
};

// What the `learned` overview shows.
struct SLearnedReport {
    long spamMessages = 0, hamMessages = 0;
    std::size_t tokens = 0;
    SLearnedCutoffs cutoffs;            // the ones in use
    SLearnedCutoffs computedCutoffs;    // the ones chosen from what was learnt
    std::optional<double> userSpamCutoff;   // the user's own, when set
    SLearnedSettings settings;
    // From the last choice of the cut-offs (messages scored by
    // cross-validation): the highest good score, and the spam at or above
    // the cut-off.
    double highestGoodScore = 0.0;
    long spamAboveCutoff = 0;
    // Messages learnt with an earlier token set (by an earlier version):
    // learning them again brings them the tokens of today.
    long earlierTokenSet = 0;
};

class CLearnedIdentifier {
public:
    static constexpr const char* kFileName = "Quillmere_Learned.sqlite";
    // The cut-offs' rule (see above).
    static constexpr unsigned kFolds = 5;
    static constexpr double kSpamQuantile = 0.2;
    static constexpr double kSpamScale = 1.5;
    // The factor where every learnt message is scored by the view kept
    // beside it (learnt whole from mail folders); between the two by the
    // share of such messages. On the benchmark's four folder splits the
    // spam cut-off chosen from the views with 1.5 caught 6 to 13 % more
    // spam than the one chosen from the whole messages, but one good
    // message of one split reached it; 1.65 is the least factor tried
    // (1.5, 1.55, 1.6, 1.65, 1.7) that kept every good message below it,
    // and it still catches 2 to 6 % more (QM_LEARNED_FAST=cv_views=1,
    // spam_scale=N).
    static constexpr double kViewSpamScale = 1.65;
    static constexpr double kGoodQuantile = 0.98;
    static constexpr double kReviewSpamQuantile = 0.01;
    static constexpr double kReviewGoodQuantile = 0.75;
    // Below kSettledMessages of either kind the folds are a handful of
    // messages each, and their quantiles say little.
    static constexpr long kSettledMessages = 50;
    static constexpr double kFewLearntSpamCutoff = 0.99;
    // The spam cut-off stays between these: below the lowest a message
    // hardly leans to spam; above the highest Fisher's scores cannot be
    // told apart.
    static constexpr double kLowestSpamCutoff = 0.75;
    static constexpr double kHighestSpamCutoff = 0.99999;
    // A learnt message is scored for the cut-offs as a check would see it:
    // its header's tokens and at most this many of its body words (the
    // same ones whatever else is learnt). The first lines a check retrieves
    // hold some dozens; a message learnt whole from a mail folder often
    // hundreds, and scored with all of them it stands far further from
    // neutral than its first lines ever will: the spam cut-off chosen from
    // such scores stood above much of the spam those lines are identified
    // by. With 50 a hard good message reached the cut-off on one split of
    // the benchmark; 80 keeps a margin (bench/learned_identifier_bench.cpp,
    // QM_LEARNED_FAST=cv_cap=N).
    static constexpr std::size_t kCutoffBodyWords = 80;
    static constexpr int kClueReasons = 6;        // clues named in the reasoning
    // Learnt messages of each kind before the method's marks are trusted
    // unattended (quillmere-cli run deletes them) and before it is said to
    // catch much: with fewer the cut-off stays high and few spam reach it.
    static constexpr long kEnoughMessages = 200;
    // How many more spam and good messages must be learnt to reach
    // kEnoughMessages of each (0 and 0 once there).
    struct SShortfall {
        long spam = 0, good = 0;
        bool Enough() const { return spam == 0 && good == 0; }
    };
    static SShortfall Shortfall(long spamLearnt, long goodLearnt) {
        auto missing = [](long n) { return n >= kEnoughMessages ? 0 : kEnoughMessages - n; };
        return {missing(spamLearnt), missing(goodLearnt)};
    }

    // The parameters chosen on the SpamAssassin corpus (see the benchmark).
    static SLearnedSettings DefaultSettings();
    // The token set (SLearnItem::tokenSet) of the decoded body and links.
    static constexpr int kDecodedBodyTokenSet = 2;
    // The token set this identifier learns with.
    int TokenSet() const;

    explicit CLearnedIdentifier(const SLearnedSettings& settings = DefaultSettings(),
                                const std::string& ignoredText = "");

    // Opens (or creates) the store; a store learnt with or without header
    // words keeps that choice, as its counts were made with it.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return store_.IsOpen(); }

    // Learns the marks in one transaction and chooses the cut-offs anew
    // (unless `chooseCutoffs` is false: a long import learns in many
    // transactions and chooses them once, at its end, with ChooseCutoffs).
    // A message is known by its key and, across accounts and mail folders,
    // by its Message-ID, so learning it again anywhere counts it once.
    SLearnOutcome Learn(const std::vector<SLearnedMark>& marks,
                        const CLearnedStore::FProgress& progress = {},
                        bool chooseCutoffs = true);
    // Chooses the cut-offs from everything learnt, in a transaction of its own.
    bool ChooseCutoffs(std::string& error);
    // Unlearns a message (and chooses the cut-offs anew); false with `error`
    // empty when it was not learnt.
    bool Forget(const std::string& account, const std::string& uid, const std::string& stored,
                std::string& error);

    SLearnedVerdict Identify(const std::string& stored, const std::string& accountAddress);
    SLearnedVerdict ScoreTokens(const std::vector<std::string>& tokens) const;
    std::vector<std::string> Tokens(const std::string& stored, const std::string& accountAddress) {
        return tokens_->Of(stored, accountAddress);
    }

    SLearnedReport Report() const;

    // The cut-offs identification uses: the computed ones, with the user's
    // own spam cut-off where the user set one. A cut-off the user moved up
    // stays at least the computed one as learning moves it; one the user
    // confirmed below it is taken as it is. The review cut-off never lies
    // above the spam cut-off.
    SLearnedCutoffs Cutoffs() const;
    // Sets (or, with nothing, takes back) the user's spam cut-off; `below`:
    // the user confirmed one below the computed cut-off.
    bool SetUserSpamCutoff(std::optional<double> cutoff, bool below, std::string& error) {
        return store_.SetUserSpamCutoff(cutoff, below, error);
    }
    const SLearnedSettings& Settings() const { return settings_; }
    const CLearnedStore& Store() const { return store_; }

    // The cut-offs' rule on the scores the learnt good and spam messages
    // had by cross-validation. With none of either kind: the store's
    // defaults.
    // `viewShare`: the share (0 to 1) of them scored by their views.
    static SLearnedCutoffs ChooseCutoffs(std::vector<double> goodScores, std::vector<double> spamScores,
                                         double viewShare = 0.0);
    // The band of `score`: spam at or above the spam cut-off, good at or
    // below the review cut-off, unsure between.
    static ELearnedVerdict BandOf(double score, const SLearnedCutoffs& cutoffs) {
        return score >= cutoffs.spam  ? ELearnedVerdict::Spam
               : score <= cutoffs.ham ? ELearnedVerdict::Good
                                      : ELearnedVerdict::Unsure;
    }
    // The fold (0 to kFolds - 1) of the message learnt under `account` and
    // `key`: by a hash of them, so that a message stays in its fold
    // whatever else is learnt or forgotten.
    static unsigned FoldOf(const std::string& account, const std::string& key);
    // The tokens of a learnt message that score it for the cut-offs (see
    // kCutoffBodyWords): every header token ("name:word", a pattern
    // "[...]", a link "url:...") and the kCutoffBodyWords body words whose
    // hash is lowest. `tokens` is the message's tokens, each once.
    template <class T, class FText>
    static std::vector<T> CutoffTokens(const std::vector<T>& tokens, FText&& text);

private:
    bool ChooseCutoffs(CLearnedStore& store);
    // The verdict from the counts of a message's distinct tokens (in the
    // order first met) and their texts.
    SLearnedVerdict Verdict(const std::vector<STokenCounts>& counts,
                            const std::vector<std::string_view>& texts) const;

    SLearnedSettings settings_;
    std::string ignoredText_;
    std::unique_ptr<CLearnedTokens> tokens_;
    CLearnedStore store_;
    // Kept between Identify calls for their buckets and capacity.
    std::string arena_;                                  // the tokens, one after another
    std::vector<std::pair<std::size_t, std::size_t>> spans_;   // where each is in arena_
    std::vector<const CLearnedStore::TCountEntry*> found_;
    absl::flat_hash_set<const CLearnedStore::TCountEntry*> seen_;
    std::vector<STokenCounts> counts_;
    std::vector<std::string_view> texts_;
};

template <class T, class FText>
std::vector<T> CLearnedIdentifier::CutoffTokens(const std::vector<T>& tokens, FText&& text) {
    std::vector<T> kept;
    std::vector<std::pair<std::uint64_t, const T*>> body;
    for (const T& t : tokens) {
        const std::string_view s = text(t);
        if (s.find(':') != std::string_view::npos || (!s.empty() && s.front() == '[')) {
            kept.push_back(t);
            continue;
        }
        std::uint64_t h = 14695981039346656037ull;
        for (unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
        body.emplace_back(h, &t);
    }
    if (body.size() > kCutoffBodyWords) {
        // Ties of the hash go by the token itself, so the choice never
        // depends on the order the tokens were read in.
        std::nth_element(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(kCutoffBodyWords),
                         body.end(), [&](const auto& a, const auto& b) {
                             return a.first != b.first ? a.first < b.first
                                                       : text(*a.second) < text(*b.second);
                         });
        body.resize(kCutoffBodyWords);
    }
    for (const auto& b : body) kept.push_back(*b.second);
    return kept;
}

}  // namespace quillmere::identifier

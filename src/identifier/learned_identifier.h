#pragma once
// The learned identification method: a statistical classifier taught by the
// user's own marks, beside the keyword method. A message's tokens (see
// CLearnedTokens) are scored against the counts of the learnt messages (see
// learned_scoring.h) and the score is compared with two cut-offs:
//   score >= spam cut-off           spam
//   score <= ham cut-off (0.45)     good
//   in between                      unsure: no mark, reasoning "Unsure"
// The spam cut-off follows the user's marks: after every learn each learnt
// message is scored with its own counts left out (what it would have scored
// had it come new), and the cut-off is chosen from the good messages' scores:
//  - until kSettledMessages of each kind are learnt, the lowest of 0.60, 0.61,
//    ... 0.99 that stays at least 0.1 above every good message's score and
//    whose odds are at least 100 times those of every good message's score;
//    when none does, the cut-off whose odds are 100 times the highest good
//    score's (at most kHighestSpamCutoff). The distance alone is no distance
//    where Fisher's scores crowd near 0 and 1: on the SpamAssassin corpus it
//    let the cut-off fall to 0.60 after 500 clean good messages were learnt,
//    and 9 of 3,400 other good messages were then marked;
//  - from then on, kSettledSpamCutoff (0.999), or higher where a learnt good
//    message asks for it: the odds of the cut-off are at least twice those
//    of every good message's score. The good messages a user has learnt say
//    little about the few among thousands still to come that look most like
//    spam: over five shuffles of the SpamAssassin corpus (500 good messages
//    learnt) the highest of the learnt ones, each left out, ranged from 0.39
//    to 0.9994, while the highest of the others scored between 0.967 and
//    0.9989 every time. A cut-off at twice the odds of the learnt ones
//    alone marked up to 16 good messages in a split, at 100 times still 2;
//    0.999 marked none in any (see bench/learned_identifier_bench.cpp).

#include <memory>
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
};

// What the `learned` overview shows.
struct SLearnedReport {
    long spamMessages = 0, hamMessages = 0;
    std::size_t tokens = 0;
    SLearnedCutoffs cutoffs;
    SLearnedSettings settings;
    // From the last choice of the cut-offs (messages scored with their own
    // counts left out): the highest good score, and the spam at or above the
    // cut-off.
    double highestGoodScore = 0.0;
    long spamAboveCutoff = 0;
    // Messages learnt with an earlier token set (by an earlier version):
    // learning them again brings them the tokens of today.
    long earlierTokenSet = 0;
};

class CLearnedIdentifier {
public:
    static constexpr const char* kFileName = "Quillmere_Learned.sqlite";
    static constexpr double kHamCutoff = 0.45;
    static constexpr double kSeparation = 0.1;      // good scores stay this far below
    static constexpr double kOddsSeparation = 100;  // and their odds this many times lower
    // From kSettledMessages of each kind learnt on: the lowest spam cut-off,
    // and how many times the odds of the highest good score the cut-off's
    // odds are at least. With only a few messages learnt, few tokens are
    // seen often enough to be strong clues, and clear spam may score below
    // 0.999; the corpus's smallest test learns 100 of each.
    static constexpr long kSettledMessages = 50;
    static constexpr double kSettledSpamCutoff = 0.999;
    static constexpr double kSettledOddsMargin = 2;
    // The highest spam cut-off chosen: above it Fisher's scores cannot be
    // told apart.
    static constexpr double kHighestSpamCutoff = 0.99999;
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
    const SLearnedSettings& Settings() const { return settings_; }
    const CLearnedStore& Store() const { return store_; }

    // The cut-off rule on the good messages' scores, each scored with its
    // own counts left out; `enoughLearnt`: kSettledMessages of each kind are.
    static double ChooseSpamCutoff(const std::vector<double>& goodScores, bool enoughLearnt = false);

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

}  // namespace quillmere::identifier

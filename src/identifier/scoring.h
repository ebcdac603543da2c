#pragma once
// The arithmetic of identification for one message, without the table, the
// Header list or a window: what the strings the keyword index found add up
// to, and the status the message gets. The identification pass feeds the
// strings in as extraction offers them and writes the results; everything
// here is a plain function of its arguments.
//
// A message is decided by the first of:
// - a "Keep" rule (a leading "Keep" row's key in the stored text): "Keep*";
// - a "SPAM" rule (a "SPAM" row's key standing as a word): "SPAM*", 98;
// - its strings, one at a time: a string on a "Keep" row sets the score to
//   -1, one on a "SPAM" row to 99, and both end the message; an "Ignore" row
//   ends it as it stands; any other row adds its SCORE and counts a match,
//   and the message ends once the score is above the Spam threshold with at
//   least three matches.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "identifier/layer.h"

namespace quillmere::identifier {

// What the keyword index found for one string: the STATUS and the numeric
// SCORE of its row.
struct SKeywordHit {
    std::string status;   // "", "Ignore", "Keep" or "SPAM"
    double score = 0.0;
};

// The running result of one message's strings.
struct SMessageScore {
    float score = 0.0f;
    int matchCount = 0;
    std::string reasons;
};

// Adds one string that the index found. True when the message is decided and
// extraction ends.
bool AddKeywordHit(SMessageScore& message, const std::string& keyword, const SKeywordHit& hit,
                   float spamThreshold);

// The strings of one message in the order extraction offers them; `lookup`
// answers each (nothing: not in the table). The strings after the one that
// decides the message are not looked up. `looked` (when given) gets how many
// strings were looked up.
SMessageScore ScoreStrings(const std::vector<std::string>& strings,
                           const std::function<std::optional<SKeywordHit>(const std::string&)>& lookup,
                           float spamThreshold, std::size_t* looked = nullptr);

// The status a message gets and what it counts for.
struct SVerdict {
    std::string status;
    std::uint32_t colour = 0;
    bool spam = false;          // counts as identified spam
    bool kept = false;          // kept by a "Keep" rule
    bool review = false;        // left for the user to judge ("Unsure*")
    bool inStatistics = false;  // its score enters the minimum, maximum and average
};

// A message that a rule decided; `key` is the rule's key. The score is that
// of the reasoning text.
struct SRuleResult {
    SVerdict verdict;
    float score = 0.0f;
    std::string reasons;
};
SRuleResult KeepRuleResult(const std::string& key);
SRuleResult SpamRuleResult(const std::string& key);

// A message its strings decided: from its score, the status it had before
// the pass and the Spam threshold.
SVerdict JudgeScore(float score, const std::string& previousStatus, float spamThreshold);

// The learned method's three bands.
enum class ELearnedBand { Good, Review, Spam };

// A message the learned method judged (explicit rules did not decide it):
// spam becomes "SPAM*" (or "Deleted*"), the review band "Unsure*" in its own
// colour (a deleted message stays "Deleted"), good mail unmarked; a kept
// message stays kept, as JudgeScore does. The other colours are those of
// JudgeScore.
SVerdict JudgeLearned(ELearnedBand band, const std::string& previousStatus);

// The reasoning stored with a message: " (score) reasons".
std::string ReasoningText(float score, const std::string& reasons);

}  // namespace quillmere::identifier

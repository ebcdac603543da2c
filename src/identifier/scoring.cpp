/*
 * Turns the keyword index's answers for one message's strings into a running score, and then into
 * a status, a colour and counting flags. ScoreStrings passes each string's hit to AddKeywordHit
 * until that reports the message decided. JudgeScore then maps the final score to a verdict, and
 * JudgeLearned maps a learned band; both go through JudgeUnruled for the cases no Keep or SPAM row
 * settled. KeepRuleResult and SpamRuleResult build the verdicts of rules matched before any string
 * is scored, and nothing is kept between calls.
 */
#include "identifier/scoring.h"

#include <cstdio>

#include "messages/message_row.h"
#include "sheet/sheet.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// kBlue marks kept messages and kRed a SPAM rule's verdict; scored messages get kLightRed, or
// kGreyBlue when the previous status began with "Deleted".
constexpr std::uint32_t kBlue = CSheet::Rgb(0, 0, 255);
constexpr std::uint32_t kRed = CSheet::Rgb(255, 0, 0);
constexpr std::uint32_t kLightRed = CSheet::Rgb(255, 125, 129);
constexpr std::uint32_t kGreyBlue = CSheet::Rgb(128, 128, 192);

}  // namespace

bool AddKeywordHit(SMessageScore& message, const std::string& keyword, const SKeywordHit& hit,
                   float spamThreshold) {
    // Keep and SPAM rows set the score outright instead of adding to it, so JudgeScore later tells
    // them apart by a score below 0 or above 90.
    if (hit.status == "Keep") {
        message.reasons += keyword + " (Keep)";
        message.score = -1.0f;
        return true;
    }
    if (hit.status == "SPAM") {
        message.reasons += keyword + " (SPAM)";
        message.score = 99.0f;
        return true;
    }
    if (hit.status == "Ignore") return true;
    message.score += static_cast<float>(hit.score);
    // A string met again adds its score again but is named once.
    if (message.reasons.find(keyword) == std::string::npos) message.reasons += keyword + ", ";
    ++message.matchCount;
    // Both conditions are needed. With a threshold of 0.25, three hits of 0.1 end the message at
    // 0.3. Two hits of 0.2 give 0.4, which is above the threshold, but only two matches, so
    // extraction goes on.
    return message.score > spamThreshold && message.matchCount >= 3;
}

SMessageScore ScoreStrings(const std::vector<std::string>& strings,
                           const std::function<std::optional<SKeywordHit>(const std::string&)>& lookup,
                           float spamThreshold, std::size_t* looked) {
    SMessageScore message;
    std::size_t n = 0;
    for (const std::string& s : strings) {
        // n counts the deciding string too: with five strings and the second deciding, `looked`
        // gets 2.
        ++n;
        const std::optional<SKeywordHit> hit = lookup(s);
        if (hit && AddKeywordHit(message, s, *hit, spamThreshold)) break;
    }
    if (looked) *looked = n;
    return message;
}

SRuleResult KeepRuleResult(const std::string& key) {
    SRuleResult r;
    r.verdict.status = "Keep*";
    r.verdict.colour = kBlue;
    r.verdict.kept = true;
    // The score stays 0 and the reasons are the bare key, so ReasoningText shows " (0.000) key".
    r.reasons = key;
    return r;
}

SRuleResult SpamRuleResult(const std::string& key) {
    SRuleResult r;
    r.verdict.status = "SPAM*";
    r.verdict.colour = kRed;
    r.verdict.spam = true;
    // 98 is above JudgeScore's 90 limit, and differs from the 99 a SPAM row's string gives.
    r.score = 98.0f;
    r.reasons = key + " (SPAM)";
    return r;
}

namespace {

// The verdict of a message no rule or "Keep"/"SPAM" row decided.
SVerdict JudgeUnruled(ELearnedBand band, const std::string& previousStatus) {
    SVerdict v;
    // Matches "Keep", "Keep*" and any status that begins with those four letters; a shorter status
    // compares unequal.
    if (previousStatus.compare(0, 4, "Keep") == 0) {
        // The user's (or an earlier rule's) decision to keep stands.
        v.status = previousStatus;
        v.colour = kBlue;
        return v;
    }
    // Catches both "Deleted" and "Deleted*".
    const bool deleted = previousStatus.compare(0, 7, "Deleted") == 0;
    v.colour = deleted ? kGreyBlue : kLightRed;
    if (band == ELearnedBand::Spam) {
        v.spam = true;
        v.status = deleted ? "Deleted*" : "SPAM*";
    } else if (band == ELearnedBand::Review && !deleted) {
        // A message already gone from its server has nothing left to review.
        v.review = true;
        v.status = kReviewStatus;
        v.colour = kReviewStatusColour;
    } else {
        // The good band, or the review band of a deleted message: a deleted message keeps a plain
        // "Deleted", and anything else is left unmarked.
        v.status = deleted ? "Deleted" : "";
    }
    // Messages returned early as kept never enter the minimum, maximum and average.
    v.inStatistics = true;
    return v;
}

}  // namespace

SVerdict JudgeLearned(ELearnedBand band, const std::string& previousStatus) {
    return JudgeUnruled(band, previousStatus);
}

SVerdict JudgeScore(float score, const std::string& previousStatus, float spamThreshold) {
    SVerdict v;
    if (score > 90.0f) {
        // A string on a "SPAM" row: spam whatever the threshold.
        v.status = "SPAM";
        v.colour = kLightRed;
        v.spam = true;
    } else if (score < 0.0f) {
        v.status = "Keep";
        v.colour = kBlue;
    } else {
        // With a threshold of 0.25, a score of 0.3 falls in the Spam band and becomes "SPAM*",
        // while exactly 0.25 falls in Good.
        v = JudgeUnruled(score > spamThreshold ? ELearnedBand::Spam : ELearnedBand::Good,
                         previousStatus);
    }
    return v;
}

std::string ReasoningText(float score, const std::string& reasons) {
    char text[64];
    // Three decimals: a score of 0.3 with reasons "free, " gives " (0.300) free, ".
    std::snprintf(text, sizeof text, " (%0.3f) ", static_cast<double>(score));
    return text + reasons;
}

}  // namespace quillmere::identifier

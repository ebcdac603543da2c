/*
 * Converts between the keyword identifier's numeric settings and the texts in the Tarnwick
 * window's edit boxes, and carries out the spin-arrow steps. Write formats each value and
 * remembers the spam cut-off text it wrote; Read parses the boxes in a fixed order and stops at
 * the first one that fails, after a warning through the UI. The learned method's spam cut-off is
 * treated apart: it is read only when its text differs from what Write last put there, and setting
 * it below the computed cut-off needs the user's consent. Each step and cut-off change ends in
 * Write, so the boxes show what the identifier holds.
 */
#include "passes/tarnwick_fields.h"
#include "base/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>

#include "base/user_interface.h"
#include "identifier/keyword_identifier.h"
#include "identifier/keyword_table.h"
#include "identifier/learned_identifier.h"
#include "passes/layer.h"

namespace quillmere::passes {

namespace {

// OutOfRange comes only from an integer beyond long long, not from a field's own bounds.
enum class EParse { Ok, NotANumber, OutOfRange };

// Accepts an optional sign followed only by digits after trimming: " +42 " gives 42, while "4.2",
// "-" and "" are NotANumber.
EParse ParseInteger(const std::string& text, long long& out) {
    const std::string t(ascii::Trim(text));
    if (t.empty()) return EParse::NotANumber;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) return EParse::NotANumber;
    for (std::size_t j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return EParse::NotANumber;
    // errno is reset because strtoll sets it only on overflow, so an older ERANGE would otherwise
    // be read as this one.
    errno = 0;
    out = std::strtoll(t.c_str(), nullptr, 10);
    return errno == ERANGE ? EParse::OutOfRange : EParse::Ok;
}

EParse ParseNumber(const std::string& text, double& out) {
    const std::string t(ascii::Trim(text));
    if (t.empty()) return EParse::NotANumber;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    // The whole trimmed text must be consumed: "1.5x" stops at 'x' and is refused.
    if (end != t.c_str() + t.size()) return EParse::NotANumber;
    // "inf", "nan" and hexadecimal floats are no numbers a user types here.
    if (!std::isfinite(out) || t.find_first_of("xXnN") != std::string::npos)
        return EParse::NotANumber;
    return EParse::Ok;
}

std::string FormatInt(long long v) { return std::to_string(v); }

// As the field shows a float: six significant digits, no trailing zeros.
std::string FormatFloat(double v) {
    char buf[64];
    // For example 1234567 shows as "1.23457e+06", and 0.1f shows as "0.1".
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The range messages with their placeholders %1 and %2 filled.
std::string RangeMessage(bool integer, const std::string& low, const std::string& high) {
    // RangeMessage(true, "0", "100") gives "Please enter an integer between 0 and 100."
    return std::string(integer ? "Please enter an integer between " : "Please enter a number between ") +
           low + " and " + high + ".";
}

}  // namespace

CTarnwickFields::CTarnwickFields(CKeywordIdentifier& identifier, CUserInterface& ui)
    : identifier_(identifier), ui_(ui) {
    // Written at once, so the boxes hold the identifier's values from construction on.
    Write();
}

// --- field exchange ----------------------------------------------------------------

bool CTarnwickFields::Read() {
    CKeywordIdentifier& id = identifier_;
    // Warns and returns false, so each reader can end with return fail(...).
    auto fail = [this](const std::string& message) {
        ui_.MessageBox(message, EButtons::Ok, EIcon::Warning);
        return false;
    };
    // The member is assigned only on success: "250" against 0..100 shows the range message and
    // leaves the member as it was.
    auto readInt = [&](const std::string& text, int low, int high, int& member) {
        long long v = 0;
        EParse p = ParseInteger(text, v);
        if (p == EParse::NotANumber) return fail("Please enter an integer.");
        if (p == EParse::OutOfRange || v < low || v > high)
            return fail(RangeMessage(true, FormatInt(low), FormatInt(high)));
        member = static_cast<int>(v);
        return true;
    };
    auto readFloat = [&](const std::string& text, double low, double high, float& member) {
        double v = 0;
        if (ParseNumber(text, v) != EParse::Ok) return fail("Please enter a number.");
        if (v < low || v > high)
            return fail(RangeMessage(false, FormatFloat(low), FormatFloat(high)));
        member = static_cast<float>(v);
        return true;
    };
    // No bounds: maximum and minimum take any finite number.
    auto readAnyFloat = [&](const std::string& text, float& member) {
        double v = 0;
        if (ParseNumber(text, v) != EParse::Ok) return fail("Please enter a number.");
        member = static_cast<float>(v);
        return true;
    };

    if (!readInt(shown.maxMessagesUsed, SKeywordLimits::kMaxMessagesMin,
                 SKeywordLimits::kMaxMessagesMax, id.maxMessagesUsed))
        return false;
    if (!readInt(shown.keywordCount, 0, SKeywordLimits::kKeywordCountMax, id.keywordCount)) return false;
    {
        // The average is checked on its whole-number part.
        double v = 0;
        if (ParseNumber(shown.average, v) != EParse::Ok) return fail("Please enter a number.");
        // Only the truncated value is bounded: "100.7" passes as 100 and is stored as 100.7, and
        // "-0.5" truncates to -0 and passes too.
        const double whole = std::trunc(v);
        if (whole < 0 || whole > 100)
            return fail(RangeMessage(true, "0", "100"));
        id.averageScore = static_cast<float>(v);
    }
    // Both bounds are inclusive.
    if (!readFloat(shown.keywordThreshold, 0.0, 100.0, id.keywordThreshold)) return false;
    if (!readFloat(shown.spamThreshold, 0.0, 100.0, id.spamThreshold)) return false;
    // The status text and the learn option are not typed: their members are
    // what the window shows.
    if (!readAnyFloat(shown.maximum, id.maximumScore)) return false;
    if (!readAnyFloat(shown.minimum, id.minimumScore)) return false;
    // Runs last, so on its failure every earlier member has already taken its new value.
    return ReadLearnedSpamCutoff();
}

std::string CTarnwickFields::FormatCutoff(double cutoff) {
    const double distance = 1.0 - cutoff;
    int digits = 3;
    // The number of decimals is 2 minus floor(log10(1 - cutoff)), kept within 3 to 9. For 0.5 the
    // distance is 0.5, log10 is about -0.3, floor is -1, giving 3 decimals and "0.500". From 1
    // upward the distance is not positive, and 3 decimals are kept.
    if (distance > 0.0) digits = std::clamp(2 - static_cast<int>(std::floor(std::log10(distance))), 3, 9);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, cutoff);
    return buf;
}

bool CTarnwickFields::ReadLearnedSpamCutoff() {
    CLearnedIdentifier* learned = identifier_.method == EIdentifyMethod::Learned
                                      ? identifier_.LearnedIfOpen()
                                      : nullptr;
    // An unchanged text returns true unparsed, so a cut-off rounded by FormatCutoff is never
    // written back over the exact one.
    if (!learned || shown.learnedSpamCutoff == writtenSpamCutoff_) return true;
    // The review cut-off in use is the exclusive lower bound.
    const double review = learned->Cutoffs().ham;
    double v = 0;
    bool ok = false;
    if (ParseNumber(shown.learnedSpamCutoff, v) != EParse::Ok) {
        ui_.MessageBox("Please enter a number.", EButtons::Ok, EIcon::Warning);
    } else if (!(v > review && v < 1.0)) {
        ui_.MessageBox(RangeMessage(false, FormatCutoff(review), "1"), EButtons::Ok, EIcon::Warning);
    } else {
        ok = SetLearnedSpamCutoff(v);
    }
    // Written on every path, so a refused text is replaced by the cut-off in use.
    Write();
    return ok;
}

bool CTarnwickFields::SetLearnedSpamCutoff(double cutoff) {
    CLearnedIdentifier* learned = identifier_.LearnedIfOpen();
    if (!learned) return false;
    // The store's cut-off, which the question names as chosen from the learnt messages, not the
    // one in use.
    const double computed = learned->Store().Cutoffs().spam;
    const bool below = cutoff < computed;
    if (below) {
        const std::string question =
            "The spam cut-off " + FormatCutoff(cutoff) + " is below " + FormatCutoff(computed) +
            ", the one chosen from the messages you learnt. Good messages that score between "
            "them will be marked SPAM*, and quillmere-cli run deletes what is marked SPAM*.\r\n\r\n"
            "Use " + FormatCutoff(cutoff) + " anyway?";
        // No is the default, and any answer but Yes leaves the cut-off unchanged.
        if (ui_.AskWithDefault(question, EButtons::YesNo, EIcon::Warning, EAnswer::No) != EAnswer::Yes)
            return false;
    }
    std::string error;
    // Back at the computed cut-off: it follows what is learnt again.
    const std::optional<double> mine = cutoff == computed ? std::nullopt : std::optional<double>(cutoff);
    // `below` is passed on with the value; on failure `error` is shown to the user.
    if (!learned->SetUserSpamCutoff(mine, below, error)) {
        ui_.MessageBox("The spam cut-off could not be saved.\r\n\r\n" + error, EButtons::Ok,
                       EIcon::Warning);
        return false;
    }
    return true;
}

void CTarnwickFields::StepLearnedSpamCutoff(bool up) {
    CLearnedIdentifier* learned = identifier_.method == EIdentifyMethod::Learned
                                      ? identifier_.LearnedIfOpen()
                                      : nullptr;
    if (!learned) return;
    // From what the box shows when that was typed and reads as a cut-off.
    double from = learned->Cutoffs().spam;
    double typed = 0;
    // A typed value is used only if it differs from what was written and lies strictly between 0
    // and 1, where its odds are finite and positive.
    if (shown.learnedSpamCutoff != writtenSpamCutoff_ &&
        ParseNumber(shown.learnedSpamCutoff, typed) == EParse::Ok && typed > 0.0 && typed < 1.0)
        from = typed;
    const double computed = learned->Store().Cutoffs().spam;
    // From 0.99 the odds are 99. Up gives 198 and a cut-off of 198/199, about 0.99497; down gives
    // 49.5 and about 0.9802.
    const double odds = from / (1.0 - from) * (up ? 2.0 : 0.5);
    double to = std::min(odds / (1.0 + odds), CLearnedIdentifier::kHighestSpamCutoff);
    // With computed 0.985, a step down from 0.99 would reach 0.9802, so it stops at 0.985; only
    // the next step goes below, and that one asks first.
    if (!up && from > computed && to < computed) to = computed;
    // The cut-off must stay above the review cut-off; a step that cannot move, as at the cap,
    // changes nothing.
    if (to > learned->Cutoffs().ham && to != from) SetLearnedSpamCutoff(to);
    Write();
}

void CTarnwickFields::Write() {
    const CKeywordIdentifier& id = identifier_;
    shown.maxMessagesUsed = FormatInt(id.maxMessagesUsed);
    shown.keywordCount = FormatInt(id.keywordCount);
    shown.average = FormatFloat(id.averageScore);
    shown.keywordThreshold = FormatFloat(id.keywordThreshold);
    shown.spamThreshold = FormatFloat(id.spamThreshold);
    shown.maximum = FormatFloat(id.maximumScore);
    shown.minimum = FormatFloat(id.minimumScore);
    // Both learned boxes stay empty unless the learned method is chosen and its store is open.
    shown.learnedSpamCutoff.clear();
    shown.learnedReviewCutoff.clear();
    if (id.method == EIdentifyMethod::Learned)
        if (const CLearnedIdentifier* learned = id.LearnedIfOpen()) {
            const SLearnedCutoffs cut = learned->Cutoffs();
            shown.learnedSpamCutoff = FormatCutoff(cut.spam);
            shown.learnedReviewCutoff = FormatCutoff(cut.ham);
        }
    // Read and the cut-off step compare the box against this to tell typed text from written text.
    writtenSpamCutoff_ = shown.learnedSpamCutoff;
}

// --- spin steps ---------------------------------------------------------------------

namespace {

// The value to step from: what the edit box shows, when it reads as a
// number, so that a typed value is not thrown away by the arrow.
float StartValue(const std::string& shownText, float member) {
    double v = 0;
    // Any text that does not parse falls back to the identifier's value.
    return ParseNumber(shownText, v) == EParse::Ok ? static_cast<float>(v) : member;
}

}  // namespace

void CTarnwickFields::StepSpamThreshold(bool up) {
    float v = StartValue(shown.spamThreshold, identifier_.spamThreshold);
    if (up) {
        v += 0.1f;
    } else {
        v -= 0.1f;
        // Down has a floor of 0.1: from 0.15 the step gives 0.05, which becomes 0.1. Up has no
        // ceiling here.
        if (v <= 0.1f) v = 0.1f;
    }
    identifier_.spamThreshold = v;
    Write();
}

void CTarnwickFields::StepKeywordThreshold(bool up) {
    float v = StartValue(shown.keywordThreshold, identifier_.keywordThreshold);
    if (up) {
        v += 0.001f;
    } else {
        v -= 0.001f;
        // The same rule as the spam threshold, in steps and with a floor of 0.001.
        if (v <= 0.001f) v = 0.001f;
    }
    identifier_.keywordThreshold = v;
    Write();
}

void CTarnwickFields::StepMaxMessagesUsed(bool up) {
    long long v = identifier_.maxMessagesUsed;
    long long typed = 0;
    // Bounding the typed value to ±1e9 keeps v ± 100 within int for the cast below.
    if (ParseInteger(shown.maxMessagesUsed, typed) == EParse::Ok && typed > -1000000000LL &&
        typed < 1000000000LL)
        v = typed;
    if (up) {
        v += 100;
    } else {
        v -= 100;
        // From 150 a step down gives 50, which becomes 100.
        if (v <= 100) v = 100;
    }
    identifier_.maxMessagesUsed = static_cast<int>(v);
    Write();
}

}  // namespace quillmere::passes

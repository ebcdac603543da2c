#pragma once
// The texts the Tarnwick window's edit boxes show, and their exchange with
// the keyword identifier's values. Write() puts the values into the texts;
// Read() converts the texts back, checking each range, the way the window's
// field exchange does. A value changed by code is followed by Write() before
// anything reads the fields again. The spin steps start from what a box
// shows, so they belong here too.
//
// This is behaviour, not a widget: it sits below the windows so that the
// passes, the CLI and the tests exchange fields exactly as the window does.

#include <string>

#include "passes/layer.h"

namespace quillmere::base {
class CUserInterface;
}  // namespace quillmere::base

namespace quillmere::identifier {
class CKeywordIdentifier;
}  // namespace quillmere::identifier

namespace quillmere::passes {

class CTarnwickFields {
public:
    // `ui` is where a text that fails its check is reported.
    CTarnwickFields(CKeywordIdentifier& identifier, CUserInterface& ui);
    CTarnwickFields(const CTarnwickFields&) = delete;
    CTarnwickFields& operator=(const CTarnwickFields&) = delete;

    // The texts the edit boxes show.
    struct SFieldTexts {
        std::string maxMessagesUsed;
        std::string keywordCount;
        std::string average;
        std::string keywordThreshold;
        std::string spamThreshold;
        std::string maximum;
        std::string minimum;
        // The learned method's two cut-offs (empty with the keyword method,
        // or while its store is not open): the spam cut-off, which the user
        // may move, and the review cut-off, which is only shown.
        std::string learnedSpamCutoff;
        std::string learnedReviewCutoff;
    } shown;

    // Converts the shown texts in field order; the first that fails is
    // reported and it and the later fields keep their values. False then.
    // With the learned method a spam cut-off typed over the one shown
    // becomes the user's own (see ReadLearnedSpamCutoff).
    bool Read();
    void Write();

    // A cut-off as the window shows it: enough decimals for three digits of
    // its distance from 1 ("0.9135", "0.999313").
    static std::string FormatCutoff(double cutoff);

    // The learned spam cut-off typed into its box, when it differs from
    // what was shown: a number between the review cut-off and 1 becomes the
    // user's spam cut-off; one below the computed cut-off only when the
    // user says so to the warning. False (and the box shows the cut-off in
    // use again) when the text is refused or the user says no.
    bool ReadLearnedSpamCutoff();
    // The spin step of the learned spam cut-off: up doubles its odds (from
    // 0.99 to 0.995), down halves them, but comes to rest at the computed
    // cut-off before it goes below, which only a step from there does,
    // after the warning.
    void StepLearnedSpamCutoff(bool up);

    // Spin steps (up = true raises the value). Each starts from the value the
    // edit box shows when that converts, else from the identifier's value,
    // and writes the fields.
    void StepSpamThreshold(bool up);
    void StepKeywordThreshold(bool up);
    void StepMaxMessagesUsed(bool up);

private:
    // Sets the user's spam cut-off to `cutoff`, asking first when it lies
    // below the computed one; false when the user said no or it could not
    // be saved (the user was told).
    bool SetLearnedSpamCutoff(double cutoff);

    CKeywordIdentifier& identifier_;
    CUserInterface& ui_;
    // What Write() last put into the learned spam cut-off's box.
    std::string writtenSpamCutoff_;
};

}  // namespace quillmere::passes

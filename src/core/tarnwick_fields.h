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

#include "core/layer.h"

namespace quillmere::base {
class CUserInterface;
}  // namespace quillmere::base

namespace quillmere::identifier {
class CKeywordIdentifier;
}  // namespace quillmere::identifier

namespace quillmere::core {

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
    } shown;

    // Converts the shown texts in field order; the first that fails is
    // reported and it and the later fields keep their values. False then.
    bool Read();
    void Write();

    // Spin steps (up = true raises the value). Each starts from the value the
    // edit box shows when that converts, else from the identifier's value,
    // and writes the fields.
    void StepSpamThreshold(bool up);
    void StepKeywordThreshold(bool up);
    void StepMaxMessagesUsed(bool up);

private:
    CKeywordIdentifier& identifier_;
    CUserInterface& ui_;
};

}  // namespace quillmere::core

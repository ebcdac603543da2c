#pragma once
// What every list and pass needs from the program around it: the user
// interface, the working folder, the look of the grids, the stop flag and
// the Help Wizard. The application core owns one and hands it down, so no
// subsystem ever reaches up into the core.

#include <functional>
#include <string>

#include "base/user_interface.h"
#include "base/working_folder.h"

namespace quillmere::base {

// The grids' font and lines, as the command bar sets them.
struct SGridStyle {
    std::string fontName = "Arial";   // at most 10 characters
    int fontSize = 8;
    bool linesShown = true;
};

class CContext {
public:
    explicit CContext(CUserInterface& userInterface) : ui(userInterface) {}
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;

    CUserInterface& ui;
    CWorkingFolder folder;
    SGridStyle grid;
    // Body lines asked for with each TOP.
    int topLineCount = 10;
    // Set by Stop; every long pass clears it when it starts and polls it.
    bool stopFlag = false;

    // Shows the Help Wizard with `text` when its switch is on. The core sets
    // the receiver; without one the text goes nowhere.
    std::function<void(const std::string&)> helpWizard;
    void HelpWizard(const std::string& text) const {
        if (helpWizard) helpWizard(text);
    }
};

}  // namespace quillmere::base

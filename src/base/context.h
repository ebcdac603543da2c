#pragma once
// What every list and pass needs from the program around it: the user
// interface, the working folder, the look of the grids, the stop flag, the
// Help Wizard, and where to say that a list changed. The application core owns one and hands it down, so no
// subsystem ever reaches up into the core.

#include <atomic>
#include <functional>
#include <string>

#include "base/changes.h"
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
    // Stop may come from another thread than the one doing the work.
    std::atomic<bool> stopFlag = false;

    // Where the lists and passes say that a list changed (see changes.h).
    // The front end sets the receiver; without one nobody is told.
    std::function<void(EModel)> changed;
    void Changed(EModel model) const {
        if (changed) changed(model);
    }

    // Called at every wait for a server and every few rows of a long pass:
    // where whatever else wants the lists gets its turn. A job runner on
    // threads sets it to its hand-over; on one thread (the CLI) nothing else
    // wants them, and a test may act there. Nothing here ever runs an event
    // loop: the window's events are dispatched by the window's own loop.
    std::function<void()> yield;
    void Yield() const {
        if (yield) yield();
    }

    // Runs a wait that must not hold up the rest of the program (a keyring,
    // a password command): where a job runner works on a worker thread, the
    // wait lets go of the lists meanwhile and is told it may end on Stop
    // (`wait(true)`); anywhere else it simply runs (`wait(false)`).
    std::function<void(const std::function<void(bool)>&)> waitOutside;
    void WaitOutside(const std::function<void(bool)>& wait) const {
        if (waitOutside) waitOutside(wait);
        else wait(false);
    }

    // Shows the Help Wizard with `text` when its switch is on. The core sets
    // the receiver; without one the text goes nowhere.
    std::function<void(const std::string&)> helpWizard;
    void HelpWizard(const std::string& text) const {
        if (helpWizard) helpWizard(text);
    }
};

}  // namespace quillmere::base

#pragma once
// What the lists below the core may ask of a user interface: a message box
// or a question with its safe default, a file choice, a beep, the wait
// cursor, and one waiting event dispatched between looks at a slow call. The
// program's own dialogs and windows are the core's to ask for
// (core/user_port.h); the Qt program, the CLI and the tests implement both
// through that one port.

#include <string>
#include <vector>

namespace quillmere::base {

enum class EButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class EAnswer { Ok, Cancel, Yes, No };
enum class EIcon { None, Information, Warning, Error, Question };

// What a file dialog shows. Filters are (label, pattern) pairs such as
// ("Accounts ", "*.vts").
struct SFileDialog {
    std::string initialPath;
    std::vector<std::pair<std::string, std::string>> filters;
    bool save = false;                // save dialog (overwrite prompt) or open dialog
};

// One entry of a popup menu built at run time: a command id and its text,
// or a separator (id 0, empty text).
struct SMenuEntry {
    int id = 0;
    std::string text;
    bool IsSeparator() const { return id == 0; }
};

class CUserInterface {
public:
    static constexpr const char* kCaption = "Quillmere TWK";

    virtual ~CUserInterface() = default;

    // A modal message box with the program's caption.
    virtual EAnswer MessageBox(const std::string& text, EButtons buttons = EButtons::Ok,
                               EIcon icon = EIcon::None) = 0;
    // The same with `safe` as the default answer (what Return and a closed
    // box give), for a question whose first button is not the safe one.
    // An interface without default buttons asks as MessageBox does.
    virtual EAnswer AskWithDefault(const std::string& text, EButtons buttons, EIcon icon,
                                   EAnswer safe) {
        (void)safe;
        return MessageBox(text, buttons, icon);
    }
    // A file dialog; false when the user cancelled, else `path` is the choice.
    virtual bool ChooseFile(const SFileDialog& dialog, std::string& path) = 0;
    // Default system sound.
    virtual void Beep() = 0;
    // Wait cursor on (true) or off (false); calls nest.
    virtual void WaitCursor(bool on) = 0;
};

}  // namespace quillmere::base

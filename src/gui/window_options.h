#pragma once
// The window's own command line, `quillmere [--dir DIR] [--version]`, and
// the working folder it starts in.
//
// Started from the desktop's menu the current directory is whatever the
// menu had (often the home folder itself), so the window does not take it:
// it works in DIR, or in ~/Quillmere, made owner-only when it is created,
// since it holds the account file and mail.

#include <string>
#include "gui/layer.h"

namespace quillmere::gui {

struct SWindowOptions {
    std::string dir;     // as given; empty when --dir was not given
    bool version = false;
    std::string error;   // a usage error, said in a sentence
};

// Takes --dir DIR, --dir=DIR and --version out of argv (argc shrinks) and
// leaves every other argument, Qt's own (-platform, -style ...) among them,
// for QApplication.
SWindowOptions ParseWindowOptions(int& argc, char** argv);

// "quillmere VERSION".
std::string WindowVersionLine();

// $HOME/Quillmere (the password database's home when HOME is unset).
std::string DefaultWorkingFolder();

// Creates `dir` when it is missing: its missing parents as mkdir -p would,
// the folder itself readable by its owner only. An existing folder is left
// as it is. False, and why, when it cannot be had.
bool PrepareWorkingFolder(const std::string& dir, std::string& error);

// Tells the desktop which entry and icon the window belongs to.
void IdentifyToDesktop();

}  // namespace quillmere::gui

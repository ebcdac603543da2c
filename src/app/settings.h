#pragma once
// The settings kept across runs (the Help Wizard switch, in the settings
// file) and the main window's state.

#include <string>

#include "base/working_folder.h"
#include "app/layer.h"

namespace quillmere::app {

class CSettings {
public:
    static constexpr const char* kTitle = "Quillmere Tarnwick 2004";

    explicit CSettings(const CWorkingFolder& folder) : folder_(folder) {}

    // Settings file: the help wizard switch as a 32-bit little-endian integer
    // in its first four bytes. Reading a missing file is no error and changes
    // nothing; a file shorter than four bytes is ignored. Four more bytes,
    // written only once the program asked to move the passwords into the
    // keyring, say so (a reader of the first four ignores them).
    // Reading and writing also take the delete question's setting along.
    bool ReadSettingsFile();
    bool WriteSettingsFile(std::string* error = nullptr) const;

    // "Delete!" asks before it deletes (its question offers "Don't ask
    // again"). Kept in its own small file, kDeleteQuestionFile, present
    // only while the question is switched off ("AskBeforeDelete=0"), so
    // that the settings file keeps its four bytes.
    static constexpr const char* kDeleteQuestionFile = "Quillmere_DeleteQuestion.set";
    bool askBeforeDelete = true;
    bool ReadDeleteQuestionSetting();
    bool WriteDeleteQuestionSetting(std::string* error = nullptr) const;

    // How many accounts the mail operations work on at once (checks,
    // "Delete!", their dry runs, the unattended run). Kept in its own small
    // file, kParallelFile ("Parallel=N"), present only while it is not
    // kDefaultParallel; a file that says nothing sound is ignored.
    static constexpr const char* kParallelFile = "Quillmere_Parallel.set";
    static constexpr int kDefaultParallel = 8;
    static constexpr int kMaxParallel = 64;
    int parallelAccounts = kDefaultParallel;
    bool ReadParallelSetting();
    bool WriteParallelSetting(std::string* error = nullptr) const;

    bool helpWizardEnabled = true;
    // The user was asked once whether to move the account file's passwords
    // into the keyring.
    bool passwordMoveOffered = false;
    std::string helpWizardText;
    // The main window's client size at shut-down.
    int clientWidth = 0;
    int clientHeight = 0;

private:
    std::string WorkingPath(const std::string& name) const { return folder_.WorkingPath(name); }

    const CWorkingFolder& folder_;
};

}  // namespace quillmere::app

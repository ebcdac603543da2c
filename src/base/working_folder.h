#pragma once
// The working folder: where the accounts, keywords, ignored words and
// settings live.
//
// It is the process's current directory at start-up (or the CLI's --dir),
// read once. Every working file is named through WorkingPath(), which gives
// a full path, so working files stay in that folder whatever the current
// directory becomes later (file dialogs may move it).

#include <string>

namespace quillmere::base {

struct SWorkingFiles {
    static constexpr const char* kAccount = "Quillmere_Account.vts";
    static constexpr const char* kMessage = "Quillmere_Message.msg";
    static constexpr const char* kKeyword = "Quillmere_KeyWord.vts";
    static constexpr const char* kIgnored = "IgnoredWords.txt";
    static constexpr const char* kSetting = "Quillmere_Setting";
    static constexpr const char* kBrowser = "Browser.set";
    static constexpr const char* kAnimation = "BrackenfoldAnimation.avi";
};

class CWorkingFolder {
public:
    // Reads the current directory as the working folder. `dir` overrides
    // it; it is made absolute.
    void InitWorkingDirectory(const std::string& dir = std::string());
    const std::string& WorkingDirectory() const { return workingDir_; }
    // The full path of `name` in the working folder.
    std::string WorkingPath(const std::string& name) const;
    // Makes the working folder current again, so that a file dialog opens
    // there and a relative name the user typed lands there.
    void MakeWorkingDirectoryCurrent() const;
    // A relative `path` names a file in the working folder; an absolute one
    // stays as it is.
    std::string Resolve(const std::string& path) const;
    // True when `path` names a file directly in the working folder (its
    // folder is the working folder, however either is spelt).
    bool Holds(const std::string& path) const;

private:
    std::string workingDir_;
};

}  // namespace quillmere::base

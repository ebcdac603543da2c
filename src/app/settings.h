#pragma once
// Process-wide settings and the working directory.
//
// The working directory is the process's current directory at start-up, read
// once. Every working file is opened through WorkingPath(), so working files
// stay in that directory whatever the current directory becomes later (file
// dialogs may move it).

#include <string>

struct SWorkingFiles {
    static constexpr const char* kAccount = "Quillmere_Account.vts";
    static constexpr const char* kMessage = "Quillmere_Message.msg";
    static constexpr const char* kKeyword = "Quillmere_KeyWord.vts";
    static constexpr const char* kIgnored = "IgnoredWords.txt";
    static constexpr const char* kSetting = "Quillmere_Setting";
    static constexpr const char* kBrowser = "Browser.set";
    static constexpr const char* kAnimation = "BrackenfoldAnimation.avi";
};

class CSettings {
public:
    static constexpr const char* kTitle = "Quillmere Tarnwick 2004";

    // Reads the current directory as the working directory. `dir` overrides
    // it (the CLI's --dir); it is made absolute.
    void InitWorkingDirectory(const std::string& dir = std::string());
    const std::string& WorkingDirectory() const { return workingDir_; }
    // Makes the working directory current again (as the program does before
    // each working-file access) and returns the full path of `name`.
    std::string WorkingPath(const std::string& name) const;
    void MakeWorkingDirectoryCurrent() const;

    // Settings file: the help wizard switch as a 32-bit little-endian integer
    // in its first four bytes. Reading a missing file is no error and changes
    // nothing; a file shorter than four bytes is ignored.
    bool ReadSettingsFile();
    bool WriteSettingsFile(std::string* error = nullptr) const;

    // The settings themselves.
    bool helpWizardEnabled = true;
    std::string helpWizardText;
    std::string gridFontName = "Arial";   // at most 10 characters
    int gridFontSize = 8;
    bool gridLinesShown = true;
    int topLineCount = 10;
    bool stopFlag = false;
    int clientWidth = 0;
    int clientHeight = 0;

private:
    std::string workingDir_;
};

// Writes `bytes` to `path` atomically: a temporary file in the same folder,
// flushed and synced, then renamed over the old file. On failure the old
// file is untouched and `error` says why.
bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                         std::string* error = nullptr);
// Reads a whole file. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr);
bool FileExists(const std::string& path);

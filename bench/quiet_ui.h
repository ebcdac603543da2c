#pragma once
// What the benchmarks that drive the core against a server share: a user
// interface like the CLI's minus the printing (nothing to paint, no events
// to pump, every box answered OK), and their settings from the environment.

#include <cstdlib>
#include <string>

#include "jobs/user_port.h"

class CBenchQuietUi : public quillmere::jobs::CCoreUserInterface {
public:
    quillmere::base::EAnswer MessageBox(const std::string& text, quillmere::base::EButtons,
                                        quillmere::base::EIcon) override {
        lastBox = text;
        return quillmere::base::EAnswer::Ok;
    }
    bool ChooseFile(const quillmere::base::SFileDialog&, std::string&) override { return false; }
    void ShowHelpWizard(const std::string&) override {}
    void Beep() override {}
    void WaitCursor(bool) override {}
    bool OpenHelpPage(const std::string&) override { return false; }
    std::string lastBox;
};

// The environment variable `name`, or `fallback` when it is unset or empty.
inline std::string BenchEnv(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

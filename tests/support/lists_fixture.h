#pragma once
// The lists of the program without its application core, in a fresh working
// folder with the recording user interface: what the tests of the folders
// below core build on (they link only their own folder and those below it).
//
// `app` holds just the lists a folder has, under the names the core gives
// them (app.Accounts(), app.Headers(), ...), started as at program start: the
// account table loads the (missing) account file and so holds the three
// sample rows ("Name1" has the address jsmith@example.com).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/context.h"
#include "support/recording_ui.h"
#include "support/layers.h"

// The Help Wizard switch, as the core keeps it: texts reach the recording
// interface only while it is on.
struct SHelpSwitch {
    bool helpWizardEnabled = true;
};

template <class TLists>
class CListsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-lists-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        previous_ = std::filesystem::current_path();
        ctx.folder.InitWorkingDirectory(dir);
        ui.HookYields(ctx);
        ctx.helpWizard = [this](const std::string& text) {
            if (app.Settings().helpWizardEnabled) ui.ShowHelpWizard(text);
        };
        app.Start();
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    CRecordingUi ui;
    CContext ctx{ui};
    TLists app{ctx};
    std::string dir;

private:
    std::filesystem::path previous_;
};

#pragma once
// A whole program core in a fresh working folder, with the recording user
// interface. Start() runs as at program start, so the account table holds
// the three sample rows ("Name1" has the address jsmith@example.com).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/app_core.h"
#include "support/recording_ui.h"
#include "support/layers.h"

class CAppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        previous_ = std::filesystem::current_path();
        ui.HookYields(app.Context());
        app.Start(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    CRecordingUi ui;
    CAppCore app{ui};
    std::string dir;

private:
    std::filesystem::path previous_;
};

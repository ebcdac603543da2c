#pragma once
// A test of quillmere-cli against the private Dovecot: each test gets a
// working folder of its own, made before it and removed after it, and runs
// the CLI in it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/dovecot.h"

class CCliDovecotFixture : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/qm-cli-dovecot-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        CDovecotFixture::TearDown();
    }

    // quillmere-cli --dir DIR with `args`, standard input empty.
    SCliRun Cli(const std::vector<std::string>& args) { return RunCli(dir_, args); }

    std::string dir_;   // the working folder
};

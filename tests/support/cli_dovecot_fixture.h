#pragma once
// A test of quillmere-cli against the private Dovecot: each test gets a
// working folder of its own, made before it and removed after it, and runs
// the CLI in it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/working_folder.h"
#include "identifier/keyword_table.h"
#include "sheet/sheet.h"
#include "support/cli_runner.h"
#include "support/dovecot.h"
#include "support/layers.h"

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

    // A keyword table with one SPAM row: "cheap" marks a message "SPAM*".
    void WriteCheapSpamKeywords() {
        CSheet k;
        const double settings[SKeywordLimits::kSettingsRows] = {500, 0, 0, 0, 0.1, 1.0, 0};
        for (int r = 0; r < SKeywordLimits::kSettingsRows; ++r) k.SetCellNumber(r + 1, 1, settings[r]);
        const int r = SKeywordLimits::kSettingsRows + 1;
        k.SetCellText(r, KeywordCol::Pattern, "cheap");
        k.SetCellText(r, KeywordCol::Status, "SPAM");
        k.SetCellText(r, KeywordCol::Score, "#0.900");
        k.SetCellNumber(r, KeywordCol::Count, 1);
        ASSERT_TRUE(k.WriteFile(dir_ + "/" + SWorkingFiles::kKeyword));
    }

    std::string dir_;   // the working folder
};

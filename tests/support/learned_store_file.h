#pragma once
// A learned store's file in a temporary folder of its own, made before each
// test and removed after it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "identifier/learned_store.h"
#include "support/sqlite_file.h"
#include "support/layers.h"

class CLearnedStoreFileTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-learned-store-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/Quillmere_Learned.sqlite";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void OpenStore(CLearnedStore& s) {
        std::string error;
        ASSERT_TRUE(s.Open(path_, error)) << error;
    }
    int UserVersion() const { return SqliteUserVersion(path_); }

    std::string dir_, path_;
};

// The working directory, the settings file and atomic writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "app/settings.h"
#include "support/layers.h"

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-settings-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place and returns the created path, so the
        // template must be a writable array rather than a string literal.
        dir_ = mkdtemp(tmpl);
        other_ = dir_ + "/elsewhere";
        fs::create_directory(other_);
        previous_ = fs::current_path();
        // The current directory is switched before any CWorkingFolder is made, so the files the
        // tests look for land under dir_.
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The old current directory is restored before remove_all, so the process is not left
        // standing in a deleted directory.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    // A failed read records a non-fatal test failure and returns whatever was read.
    std::string Bytes(const std::string& path) {
        std::string b;
        EXPECT_TRUE(ReadWholeFile(path, b));
        return b;
    }
    std::string dir_, other_;
    fs::path previous_;
};

TEST_F(SettingsTest, SettingsFileHoldsTheSwitchInFourLittleEndianBytes) {
    CWorkingFolder sFolder;
    sFolder.InitWorkingDirectory();
    CSettings s(sFolder);
    s.helpWizardEnabled = true;
    ASSERT_TRUE(s.WriteSettingsFile());
    // true is stored as the value 1 with its low byte first, followed by three zero bytes.
    EXPECT_EQ(Bytes(dir_ + "/Quillmere_Setting"), std::string("\x01\x00\x00\x00", 4));
    s.helpWizardEnabled = false;
    ASSERT_TRUE(s.WriteSettingsFile());
    EXPECT_EQ(Bytes(dir_ + "/Quillmere_Setting"), std::string(4, '\0'));

    // Any non-zero value enables the wizard, and only the first four bytes count.
    ASSERT_TRUE(WriteFileAtomically(dir_ + "/Quillmere_Setting", std::string("\x00\x01\x00\x00zz", 6)));
    // A fresh folder and settings object read the file as a later start of the program would.
    CWorkingFolder nextFolder;
    nextFolder.InitWorkingDirectory();
    CSettings next(nextFolder);
    // Starting from false shows that the read changed the value: bytes 00 01 00 00 read
    // little-endian give 256, which is non-zero, and the trailing "zz" is ignored.
    next.helpWizardEnabled = false;
    EXPECT_TRUE(next.ReadSettingsFile());
    EXPECT_TRUE(next.helpWizardEnabled);
}

TEST_F(SettingsTest, MissingOrShortSettingsFileKeepsTheStartValue) {
    CWorkingFolder sFolder;
    sFolder.InitWorkingDirectory();
    CSettings s(sFolder);
    s.helpWizardEnabled = true;
    // No settings file exists yet, so the read fails and the value set beforehand stays.
    EXPECT_FALSE(s.ReadSettingsFile());
    EXPECT_TRUE(s.helpWizardEnabled);
    // The explicit length is needed because of the embedded nulls; two bytes are fewer than four,
    // so this read fails too.
    ASSERT_TRUE(WriteFileAtomically(dir_ + "/Quillmere_Setting", std::string("\0\0", 2)));
    EXPECT_FALSE(s.ReadSettingsFile());
    EXPECT_TRUE(s.helpWizardEnabled);
}

TEST_F(SettingsTest, WorkingFilesStayInTheStartDirectoryAfterTheCurrentOneMoved) {
    CWorkingFolder sFolder;
    sFolder.InitWorkingDirectory();
    CSettings s(sFolder);
    fs::current_path(other_);   // as a file dialog may do
    ASSERT_TRUE(s.WriteSettingsFile());
    EXPECT_TRUE(fs::exists(dir_ + "/Quillmere_Setting"));
    EXPECT_FALSE(fs::exists(other_ + "/Quillmere_Setting"));
    EXPECT_EQ(sFolder.WorkingPath("IgnoredWords.txt"), dir_ + "/IgnoredWords.txt");
    // After the write and the path lookup, the current directory is back at the start directory
    // rather than at other_.
    EXPECT_EQ(fs::current_path(), fs::path(dir_));
}

TEST_F(SettingsTest, RelativeDirectoryOverrideIsMadeAbsolute) {
    CWorkingFolder sFolder;
    // The relative override is resolved against the current directory, dir_, and comes back
    // without its trailing slash, equal to other_.
    sFolder.InitWorkingDirectory("elsewhere/");
    CSettings s(sFolder);
    EXPECT_EQ(sFolder.WorkingDirectory(), other_);
}

TEST_F(SettingsTest, AtomicWriteLeavesTheOldFileWhenItCannotWrite) {
    const std::string path = dir_ + "/keep.txt";
    ASSERT_TRUE(WriteFileAtomically(path, "old"));
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(dir_ + "/missing-folder/x.txt", "new", &error));
    EXPECT_NE(error.find("missing-folder"), std::string::npos) << error;
    EXPECT_EQ(Bytes(path), "old");
    // No temporary files are left behind by a successful write either.
    ASSERT_TRUE(WriteFileAtomically(path, "new"));
    // Only keep.txt may remain, because the failed write targeted a folder that does not exist.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(Bytes(path), "new");
}

}  // namespace

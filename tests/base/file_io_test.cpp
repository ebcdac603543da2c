// The atomic write's file modes and the copy kept of a working file that
// could not be read.

#include "base/file_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-fileio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    static int ModeOf(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    std::string dir;
};

TEST_F(FileIoTest, TheModeIsKeptUnlessOneIsAskedFor) {
    const struct {
        int before;   // -1: no file yet
        int asked;    // -1: keep
        int after;
    } cases[] = {
        // A new file is its owner's only (working files are the program's own).
        {-1, -1, 0600}, {0640, -1, 0640}, {0600, -1, 0600}, {0644, -1, 0644},
        {-1, 0600, 0600}, {0644, 0600, 0600}, {0666, 0600, 0600}, {0600, 0600, 0600},
    };
    for (const auto& c : cases) {
        const std::string path = Path("f");
        std::filesystem::remove(path);
        if (c.before >= 0) {
            ASSERT_TRUE(WriteFileAtomically(path, "old"));
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(path, "new", &error, c.asked)) << error;
        EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.before << " " << c.asked;
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(path, bytes));
        EXPECT_EQ(bytes, "new");
    }
}

TEST_F(FileIoTest, AnUnreadableFileIsCopiedAsidePrivately) {
    const std::string path = Path("Quillmere_Account.vts");
    ASSERT_TRUE(WriteFileAtomically(path, "damaged\x01 bytes"));
    ASSERT_TRUE(WriteFileAtomically(path + ".unreadable", "an older copy"));
    std::string error;
    // An earlier copy is never replaced: it may be the only one of what the
    // user had before a second damage.
    EXPECT_EQ(KeepUnreadableCopy(path, &error), path + ".unreadable-2") << error;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path + ".unreadable-2", bytes));
    EXPECT_EQ(bytes, "damaged\x01 bytes");
    EXPECT_EQ(ModeOf(path + ".unreadable-2"), 0600);
    ASSERT_TRUE(ReadWholeFile(path + ".unreadable", bytes));
    EXPECT_EQ(bytes, "an older copy");
    EXPECT_EQ(KeepUnreadableCopy(path, &error), path + ".unreadable-3") << error;
    // The file itself stays where it was.
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "damaged\x01 bytes");

    EXPECT_EQ(KeepUnreadableCopy(Path("absent"), &error), "");
    EXPECT_FALSE(error.empty());
}

}  // namespace

// The window's command line and the working folder it starts in.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/window_options.h"
#include "support/layers.h"

namespace {

// Each case is one command line and what parsing it must yield: the folder, whether a version line
// was asked for, whether it failed, and the words still in argv afterwards.
struct SWindowArgsCase {
    std::vector<std::string> args;  // after the program's name
    std::string dir;
    bool version;
    bool error;
    std::vector<std::string> left;  // what QApplication is given after the name
};

// Keeps the permission bits, including setuid, setgid and sticky, and gives 0 when stat fails, so
// a missing path never matches an expected mode such as 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(WindowOptionsTest, TakesItsOwnOptionsAndLeavesQtsAlone) {
    const SWindowArgsCase cases[] = {
        {{}, "", false, false, {}},
        {{"--dir", "/tmp/mail"}, "/tmp/mail", false, false, {}},
        {{"--dir=rel/mail"}, "rel/mail", false, false, {}},
        {{"-platform", "offscreen", "--dir", "/m", "-style", "fusion"}, "/m", false, false,
         {"-platform", "offscreen", "-style", "fusion"}},
        {{"--version"}, "", true, false, {}},
        // A folder whose name looks like an option is still the folder.
        {{"--dir", "--version"}, "--version", false, false, {}},
        {{"--dir"}, "", false, true, {}},
        {{"--dir="}, "", false, true, {}},
        {{"--dir", ""}, "", false, true, {}},
    };
    // Builds a real argv for each case: the program's name first, then the case's words, then a
    // null pointer, as a C main receives it.
    for (const SWindowArgsCase& c : cases) {
        std::vector<std::string> words = {"quillmere"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers point into `words`, which is not resized afterwards, so they stay valid for
        // the whole case.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(words.size());
        // The parser takes its own options out and may shorten argc; for the "-platform" case, 7
        // words become 5, with the program's name and Qt's four words left.
        const SWindowOptions options = ParseWindowOptions(argc, argv.data());
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(options.dir, c.dir) << what;
        EXPECT_EQ(options.version, c.version) << what;
        EXPECT_EQ(!options.error.empty(), c.error) << what << ": " << options.error;
        std::vector<std::string> left;
        for (int i = 1; i < argc; ++i) left.emplace_back(argv[static_cast<std::size_t>(i)]);
        EXPECT_EQ(left, c.left) << what;
        // Whatever was removed, argv must still end in a null pointer at its new argc.
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr) << what;
        EXPECT_STREQ(argv[0], "quillmere");
    }
}

TEST(WindowOptionsTest, VersionLineNamesTheProjectVersion) {
    EXPECT_EQ(WindowVersionLine(), std::string("quillmere ") + QM_PROJECT_VERSION);
}

TEST(WindowOptionsTest, DefaultFolderIsQuillmereInTheHomeFolder) {
    const char* old = std::getenv("HOME");
    const std::string saved = old ? old : "";
    ::setenv("HOME", "/home/ann/", 1);
    EXPECT_EQ(DefaultWorkingFolder(), "/home/ann/Quillmere");
    if (old) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
}

// A missing folder is made owner-only (with its parents); one the user
// already has keeps its permissions; a file in its place is refused.
TEST(WindowOptionsTest, PreparesTheWorkingFolderOwnerOnly) {
    char tmpl[] = "/tmp/qm-window-folder-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    // With a umask of 0, the 0750 folder made below gets exactly 0750 and nothing masks the modes
    // under test; the old mask is put back at the end.
    const mode_t oldMask = ::umask(0);
    std::string error;

    const std::string nested = base + "/a/b/Quillmere";
    // A trailing slash is accepted, and the missing parents "a" and "b" are made too.
    EXPECT_TRUE(PrepareWorkingFolder(nested + "/", error)) << error;
    EXPECT_EQ(ModeOf(nested), 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b"));

    const std::string shared = base + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0750), 0);
    EXPECT_TRUE(PrepareWorkingFolder(shared, error)) << error;
    EXPECT_EQ(ModeOf(shared), 0750u);

    const std::string file = base + "/file";
    { FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    error.clear();
    EXPECT_FALSE(PrepareWorkingFolder(file, error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    error.clear();
    // A path that goes through a regular file is refused as well, and the message names the file.
    EXPECT_FALSE(PrepareWorkingFolder(file + "/below", error));
    EXPECT_NE(error.find(file), std::string::npos) << error;

    ::umask(oldMask);
    std::filesystem::remove_all(base);
}

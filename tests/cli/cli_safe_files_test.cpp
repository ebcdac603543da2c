// quillmere-cli and the files it is pointed at: lists behind links, pipes
// and folders where a file is expected, the modes of the files it makes,
// and a standard input that never ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "messages/offline_file.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;

// Fixture giving each test a fresh folder under /tmp, used as the working folder of every RunCli
// call and removed with all its contents afterwards.
class CliSafeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; it
        // returns nullptr on failure, which stops the test before dir is set.
        char tmpl[] = "/tmp/qm-cli-safe-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form of remove_all reports failure through ec instead of throwing, so
        // teardown never throws.
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // An offline list of two messages at `path`.
    static void WriteList(const std::string& path) {
        // Both records have an empty first field, so both rows start unmarked; the link test
        // relies on this when it expects row 2 to start with a bare tab.
        std::vector<SOfflineRecord> records = {
            {"", "Work", "uid-1", "from: a@b.example\r\nsubject: first\r\n\r\nbody\r\n"},
            {"", "Work", "uid-2", "from: c@d.example\r\nsubject: second\r\n\r\nbody\r\n"},
        };
        ASSERT_TRUE(WriteFileAtomically(path, EncodeOfflineFile(records)));
    }
    static int ModeOf(const std::string& path) {
        struct stat st;
        // stat follows links, and the mask keeps the permission bits plus setuid, setgid and
        // sticky while dropping the type bits; for example, a regular file written 0600 gives
        // 0600, and a missing path gives -1.
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static bool Is(const std::string& path, mode_t type) {
        struct stat st;
        // lstat reports a link as a link rather than as its target, so S_IFLNK can be told apart;
        // the comparison uses only the S_IFMT type bits.
        return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
    }
    std::string dir;
};

TEST_F(CliSafeFiles, AListBehindALinkIsMarkedWhereItLives) {
    ASSERT_EQ(::mkdir(Path("lists").c_str(), 0700), 0);
    WriteList(Path("lists/real.msg"));
    // The relative target is resolved from the folder that holds the link, so list.msg points at
    // dir/lists/real.msg.
    ASSERT_EQ(::symlink("lists/real.msg", Path("list.msg").c_str()), 0);

    const SCliRun mark = RunCli(dir, {"mark", "list.msg", "SPAM", "1"});
    ASSERT_EQ(mark.status, 0) << mark.err;
    // The link still being a link shows that the rewrite went to the target rather than replacing
    // list.msg with a plain file.
    EXPECT_TRUE(Is(Path("list.msg"), S_IFLNK));
    const SCliRun rows = RunCli(dir, {"rows", "lists/real.msg"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const std::vector<std::string> lines = SplitText(rows.out, '\n');
    ASSERT_EQ(lines.size(), 3u) << rows.out;
    // rfind with position 0 only matches at the start, so each check tests a prefix: row 1 now
    // carries SPAM, and row 2 is still unmarked.
    EXPECT_EQ(lines[1].rfind("SPAM\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\t", 0), 0u) << lines[2];
}

TEST_F(CliSafeFiles, APipeOrAFolderIsNeverTakenForAFile) {
    ASSERT_EQ(::mkfifo(Path("pipe.msg").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder.msg").c_str(), 0700), 0);
    // The method file, which the program writes itself, is also made a pipe, so the first case
    // covers a working file as well as a named list.
    ASSERT_EQ(::mkfifo(Path("Quillmere_Method").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        const char* file;
        mode_t type;        // what the file still is afterwards
        const char* said;
    } cases[] = {
        {{"method", "learned"}, "Quillmere_Method", S_IFIFO, "is a named pipe"},
        {{"rows", "pipe.msg"}, "pipe.msg", S_IFIFO, "is a named pipe"},
        {{"rows", "folder.msg"}, "folder.msg", S_IFDIR, "is a directory"},
        {{"mark", "pipe.msg", "SPAM", "1"}, "pipe.msg", S_IFIFO, "is a named pipe"},
        // Refused before any server is asked.
        {{"check", "-o", "pipe.msg"}, "pipe.msg", S_IFIFO, "is a named pipe"},
        {{"check", "-o", "folder.msg"}, "folder.msg", S_IFDIR, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const SCliRun r = RunCli(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
        EXPECT_TRUE(Is(Path(c.file), c.type));
    }
}

TEST_F(CliSafeFiles, AWorkingFileThatIsNoFileIsNamedAndNotTakenAsMissing) {
    const struct {
        const char* file;
        bool fifo;   // else a folder
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        // Missing, the account file would give the sample accounts.
        {"Quillmere_Account.vts", false, {"accounts"}, "is a directory"},
        {"Quillmere_Account.vts", true, {"accounts"}, "is a named pipe"},
        // Missing, the keyword file would give an empty table.
        {"Quillmere_KeyWord.vts", true, {"keywords"}, "is a named pipe"},
        // Missing, the learned store would be reported as having learnt nothing.
        {"Quillmere_Learned.sqlite", false, {"learned"}, "is a directory"},
        {"Quillmere_Learned.sqlite", true, {"learned"}, "is a named pipe"},
    };
    // Each case gets its own folder, case1 to case5, so a node left by one case cannot affect the
    // next.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.fifo ? " fifo" : " folder"));
        const std::string folder = Path("case" + std::to_string(++n));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/" + c.file;
        // The case's working file becomes a pipe or a folder in place of a regular file.
        ASSERT_EQ(c.fifo ? ::mkfifo(file.c_str(), 0600) : ::mkdir(file.c_str(), 0700), 0);
        const SCliRun r = RunCli(folder, c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(Is(file, c.fifo ? S_IFIFO : S_IFDIR));
    }
}

TEST_F(CliSafeFiles, FilesInTheWorkingFolderAreTheOwnersOnly) {
    // With umask 022 a new file would normally come out 0644, so the 0600 expected below must come
    // from the program itself.
    const mode_t old = ::umask(022);
    char outside[] = "/tmp/qm-cli-safe-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(outside), nullptr);
    const std::string elsewhere = std::string(outside) + "/list.msg";
    WriteList(Path("list.msg"));
    WriteList(elsewhere);
    // Both lists are set to 0644 explicitly, so the test does not depend on the mode
    // WriteFileAtomically gives.
    ASSERT_EQ(::chmod(Path("list.msg").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);

    const struct {
        std::vector<std::string> args;
        std::string file;
        int mode;
    } cases[] = {
        // Made by the program: its owner's only.
        {{"method", "learned"}, Path("Quillmere_Method"), 0600},
        // A list in the working folder holds mail: tightened when written.
        {{"mark", "list.msg", "SPAM", "1"}, Path("list.msg"), 0600},
        // The user's own file elsewhere keeps the mode the user gave it.
        {{"mark", elsewhere, "SPAM", "1"}, elsewhere, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const SCliRun r = RunCli(dir, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ModeOf(c.file), c.mode);
    }
    ::umask(old);
    std::error_code ec;
    fs::remove_all(outside, ec);
}

TEST_F(CliSafeFiles, AStandardInputWithoutEndIsStoppedAtItsLimit) {
    // 64 shifted left by 20 is 67108864 bytes, the figure the error text must name; each endless
    // input feeds 8 MiB more than that.
    const unsigned long long limit = 64ull << 20;
    for (const char* command : {"parse", "body"}) {
        SCOPED_TRACE(command);
        unsigned long long fed = 0;
        const SCliRun r =
            RunCliFed(dir, {command}, "subject: without end\r\n\r\n", limit + (8ull << 20), &fed);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("longer than 67108864 bytes (64 MiB)"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_GT(fed, limit);
        // A large message below the limit is read as ever.
        const SCliRun fits = RunCliFed(dir, {command}, "subject: large\r\n\r\n", 4ull << 20);
        EXPECT_EQ(fits.status, 0) << fits.err;
    }
    const SCliRun parsed =
        RunCliFed(dir, {"parse"}, "+ok 1048576 octets\r\nsubject: large\r\n\r\n", 1ull << 20);
    // substr keeps the failure message to its first 300 characters of what may be a megabyte of
    // output.
    EXPECT_NE(parsed.out.find("Subject\tlarge\n"), std::string::npos) << parsed.out.substr(0, 300);
}

}  // namespace

// The atomic write's file modes, what it refuses to replace, links, stale
// temporary files, the copy kept of a working file that could not be read,
// and reads that say what is no file and stop at their limit.

#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>
#include "support/layers.h"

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
    // The same damage found again (a timer's next run) makes no new copy:
    // the one made for it serves, and says so.
    ASSERT_TRUE(WriteFileAtomically(path, "damaged again\x02"));
    EXPECT_EQ(KeepUnreadableCopy(path, &error), path + ".unreadable-3") << error;
    bool earlier = true;
    EXPECT_EQ(KeepUnreadableCopy(path, &error, &earlier), path + ".unreadable-3") << error;
    EXPECT_TRUE(earlier);
    ASSERT_TRUE(WriteFileAtomically(path, "damaged\x01 bytes"));
    EXPECT_EQ(KeepUnreadableCopy(path, &error, &earlier), path + ".unreadable-2") << error;
    EXPECT_TRUE(earlier);
    EXPECT_FALSE(std::filesystem::exists(path + ".unreadable-4"));
    // The file itself stays where it was.
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "damaged\x01 bytes");

    EXPECT_EQ(KeepUnreadableCopy(Path("absent"), &error), "");
    EXPECT_FALSE(error.empty());
}


// --- saving only into regular files, through links --------------------------------

class FileIoSafeWrite : public FileIoTest {
protected:
    // The names in the folder that are temporary files of a save.
    static std::vector<std::string> Temporaries(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".quillmere", 0) == 0) found.push_back(name);
        }
        return found;
    }
    static bool IsLink(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    static std::string LinkText(const std::string& path) {
        std::error_code ec;
        return std::filesystem::read_symlink(path, ec).string();
    }
};

TEST_F(FileIoSafeWrite, WhatIsNoRegularFileIsRefusedAndLeftAsItIs) {
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* linkTo;   // nullptr: the thing itself
        const char* said;
        bool (*stillThere)(const struct stat&);
    } cases[] = {
        {"folder", nullptr, "is a directory", [](const struct stat& s) { return S_ISDIR(s.st_mode); }},
        {"fifo", nullptr, "is a named pipe", [](const struct stat& s) { return S_ISFIFO(s.st_mode); }},
        {"to-fifo", "fifo", "is a named pipe", [](const struct stat& s) { return S_ISFIFO(s.st_mode); }},
        {"to-folder", "folder", "is a directory", [](const struct stat& s) { return S_ISDIR(s.st_mode); }},
        // A device is only ever reached through a link here: the link is
        // what would be replaced, never the device.
        {"to-null", "/dev/null", "is a device", [](const struct stat& s) { return S_ISCHR(s.st_mode); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        if (c.linkTo) {
            ASSERT_EQ(::symlink(c.linkTo, path.c_str()), 0);
        }
        std::string error;
        EXPECT_FALSE(WriteFileAtomically(path, "list", &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(c.stillThere(st));
        if (c.linkTo) {
            EXPECT_EQ(LinkText(path), c.linkTo);
        }
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

TEST_F(FileIoSafeWrite, ALinkIsWrittenThroughToItsTargetAndStaysALink) {
    ASSERT_EQ(::mkdir(Path("lists").c_str(), 0700), 0);
    const struct {
        const char* link;
        std::string linkTo;   // as the link holds it
        const char* target;   // the file that must hold the bytes, under dir
        int targetMode;       // -1: the target does not exist yet
    } cases[] = {
        {"absolute.msg", Path("lists/a.msg"), "lists/a.msg", 0640},
        {"relative.msg", "lists/b.msg", "lists/b.msg", 0604},
        // A link to a link: the last one names the file.
        {"chain.msg", "relative.msg", "lists/b.msg", 0604},
        // A dangling link is written through, as a shell redirection does.
        {"dangling.msg", "lists/new.msg", "lists/new.msg", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string target = Path(c.target);
        if (c.targetMode >= 0 && !std::filesystem::exists(target)) {
            ASSERT_TRUE(WriteFileAtomically(target, "old"));
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.targetMode)), 0);
        }
        ASSERT_EQ(::symlink(c.linkTo.c_str(), Path(c.link).c_str()), 0);
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(Path(c.link), std::string("new ") + c.link, &error)) << error;
        EXPECT_TRUE(IsLink(Path(c.link)));
        EXPECT_EQ(LinkText(Path(c.link)), c.linkTo);
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(target, bytes));
        EXPECT_EQ(bytes, std::string("new ") + c.link);
        EXPECT_EQ(ModeOf(target), c.targetMode >= 0 ? c.targetMode : 0600);
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
        EXPECT_EQ(Temporaries(Path("lists")), std::vector<std::string>{});
    }
    // A loop of links is refused.
    ASSERT_EQ(::symlink("loop-b", Path("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", Path("loop-b").c_str()), 0);
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(Path("loop-a"), "x", &error));
    EXPECT_TRUE(IsLink(Path("loop-a")));
}

TEST_F(FileIoSafeWrite, ANewFileOfTheUsersOwnFollowsTheUmask) {
    const mode_t old = ::umask(027);
    const struct {
        int mode;
        int before;   // -1: no file yet
        int after;
    } cases[] = {
        {kUserFileMode, -1, 0640}, {kUserFileMode, 0604, 0604},
        {kKeepFileMode, -1, 0600}, {kKeepFileMode, 0604, 0604},
        {kPrivateFileMode, 0644, 0600},
    };
    for (const auto& c : cases) {
        const std::string path = Path("f");
        std::filesystem::remove(path);
        if (c.before >= 0) {
            ASSERT_TRUE(WriteFileAtomically(path, "old"));
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        std::string error;
        EXPECT_TRUE(WriteFileAtomically(path, "new", &error, c.mode)) << error;
        EXPECT_EQ(ModeOf(path), c.after) << c.mode << " " << std::oct << c.before;
    }
    ::umask(old);
}

TEST_F(FileIoSafeWrite, TemporaryFilesLeftByAProcessThatIsGoneAreRemovedAtTheNextSave) {
    // A process id that no longer runs: a child that has ended and been
    // waited for.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string gone = ".quillmere-tmp-" + std::to_string(child) + "-AbC123";
    const std::string mine = ".quillmere-tmp-" + std::to_string(::getpid()) + "-AbC123";
    const std::string olderStale = ".quillmere-Xy12Zq";    // an older version's, two days old
    const std::string olderFresh = ".quillmere-Qw34Er";    // ... written a moment ago
    const std::string users = ".quillmere-tmp-notes";     // not a name this program makes
    for (const std::string& name : {gone, mine, olderStale, olderFresh, users})
        ASSERT_TRUE(WriteFileAtomically(Path(name), "the whole keyword table"));
    const struct timespec twoDaysAgo[2] = {{::time(nullptr) - 2 * 86400, 0},
                                           {::time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(olderStale).c_str(), twoDaysAgo, 0), 0);

    ASSERT_TRUE(WriteFileAtomically(Path("Quillmere_KeyWord.vts"), "table"));
    EXPECT_FALSE(std::filesystem::exists(Path(gone)));
    EXPECT_FALSE(std::filesystem::exists(Path(olderStale)));
    for (const std::string& name : {mine, olderFresh, users})
        EXPECT_TRUE(std::filesystem::exists(Path(name))) << name;
}

// --- reading ----------------------------------------------------------------------

TEST_F(FileIoSafeWrite, AReadSaysWhatIsNoFileAndNeverWaitsOnAPipe) {
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // A writer that waits for a reader: a read that opens the pipe gets its
    // byte and the end, so the read can only be refused by looking first.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::alarm(20);
        const int fd = ::open(Path("fifo").c_str(), O_WRONLY);
        if (fd >= 0 && ::write(fd, "x", 1) == 1) ::close(fd);
        ::_exit(0);
    }
    const struct {
        const char* name;
        const char* said;
    } cases[] = {
        {"folder", "is a directory"},
        {"fifo", "is a named pipe"},
        {"absent", "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes, error;
        EXPECT_FALSE(ReadWholeFile(Path(c.name), bytes, &error));
        EXPECT_EQ(FileProblem(Path(c.name)).rfind(c.said, 0), 0u) << FileProblem(Path(c.name));
        if (std::string(c.name) != "absent") {
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
        }
    }
    // Let the writer go.
    const int release = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    int status = 0;
    ::waitpid(writer, &status, 0);
    if (release >= 0) ::close(release);
    EXPECT_EQ(FileProblem(Path("fifo/..")), "does not exist");
}

// A file made piece by piece is the pieces in order; one whose making
// gives up, or whose write fails, leaves the old file as it was and no
// temporary file behind.
TEST_F(FileIoSafeWrite, AFileMadePieceByPieceIsWrittenWholeOrNotAtAll) {
    const std::string path = Path("pieces.txt");
    ASSERT_TRUE(WriteFileAtomically(path, "old"));
    std::string error;
    ASSERT_TRUE(WriteFileAtomicallyFrom(
        path,
        [](const FileBytesSink& put) {
            return put("one ") && put("") && put("two") && put(std::string(100000, 'z'));
        },
        &error))
        << error;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "one two" + std::string(100000, 'z'));

    EXPECT_FALSE(WriteFileAtomicallyFrom(
        path, [](const FileBytesSink& put) { return put("half") && false; }, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "one two" + std::string(100000, 'z'));
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

TEST_F(FileIoSafeWrite, AReadStopsAtItsLimit) {
    const std::string path = Path("big");
    ASSERT_TRUE(WriteFileAtomically(path, std::string(1000, 'a')));
    std::string bytes, error;
    EXPECT_FALSE(ReadWholeFile(path, bytes, &error, 999));
    EXPECT_NE(error.find("larger than 999 bytes"), std::string::npos) << error;
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(ReadWholeFile(path, bytes, &error, 1000)) << error;
    EXPECT_EQ(bytes.size(), 1000u);
}

}  // namespace

// quillmere-cli and the working folder's lock: a command that talks to a
// server or writes working files is refused at once (75, naming the holder)
// while another program holds the folder, and works again as soon as the
// holder lets go, however it ended. Commands that only read still run.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/file_io.h"
#include "base/folder_lock.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

const Strings kAccountSet = {"account-set", "1", "Work", "pop.example.org", "ann", "ann@example.org", "abc", "--password-store", "file"};

class CliFolderLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-lock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A holder in another process, as a scheduled run would be: it takes the
    // folder, says so through a pipe and waits to be killed.
    void HoldInChild() {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::close(fds[0]);
            CFolderLock lock;
            const char ok = lock.Acquire(dir_, "child-holder").state == EFolderLock::Taken ? 'y' : 'n';
            if (::write(fds[1], &ok, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char ok = 0;
        ASSERT_EQ(::read(fds[0], &ok, 1), 1);
        ::close(fds[0]);
        ASSERT_EQ(ok, 'y');
    }

    std::string dir_;
    pid_t child_ = -1;
};

}  // namespace

TEST_F(CliFolderLockTest, WritingCommandsAreRefusedWhileHeldAndReadingOnesRun) {
    // The files the commands would read: refusal must come before any of
    // them is looked at, so missing ones would hide nothing.
    ASSERT_EQ(RunCli(dir_, kAccountSet).status, 0);
    std::string accountsBefore;
    ASSERT_TRUE(ReadWholeFile(Path("Quillmere_Account.vts"), accountsBefore));

    CFolderLock holder;
    ASSERT_EQ(holder.Acquire(dir_, "test-holder").state, EFolderLock::Taken);
    const std::string holderText = "in use by test-holder (process " + std::to_string(::getpid()) + ")";

    const Strings writing[] = {
        {"account-set", "1", "Other", "pop.example.net", "bob", "bob@example.net", "xyz", "--password-store", "file"},
        {"check"},
        {"mark", "list.msg", "SPAM", "1"},
        {"update", "list.msg"},
        {"identify", "list.msg"},
        {"delete", "list.msg"},
        {"direct-delete", "1", "1"},
        {"journal", "--keep-days", "5"},
        {"journal", "--keep-mb", "5"},
        {"journal", "good", "1", "--keep-sender"},
        {"journal", "put-back", "1"},
    };
    for (const Strings& args : writing) {
        SCliRun r = RunCli(dir_, args);
        EXPECT_EQ(r.status, 75) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(holderText), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
    }
    std::string accountsAfter;
    ASSERT_TRUE(ReadWholeFile(Path("Quillmere_Account.vts"), accountsAfter));
    EXPECT_EQ(accountsAfter, accountsBefore);
    EXPECT_FALSE(FileExists(Path("Quillmere_Journal.sqlite")));

    for (const Strings& args : {Strings{"accounts"}, Strings{"keywords"}, Strings{"journal"}}) {
        SCliRun r = RunCli(dir_, args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }

    holder.Release();
    SCliRun r = RunCli(dir_, {"journal", "--keep-days", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The deletion journal keeps deleted mail for 5 days.\n");
}

TEST_F(CliFolderLockTest, AKilledHolderLeavesTheFolderFree) {
    ASSERT_NO_FATAL_FAILURE(HoldInChild());
    SCliRun r = RunCli(dir_, kAccountSet);
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_NE(r.err.find("in use by child-holder (process " + std::to_string(child_) + ")"), std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(Path("Quillmere_Account.vts")));

    ASSERT_EQ(::kill(child_, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child_, nullptr, 0), child_);
    child_ = -1;

    r = RunCli(dir_, kAccountSet);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(Path("Quillmere_Account.vts")));
}

TEST_F(CliFolderLockTest, AFolderWhereNoLockFileCanBeMadeIsAConfigurationError) {
    // RunCli keeps its own files in the folder it names, so this one runs
    // the program directly.
    const std::string missing = Path("missing");
    const std::string command = std::string("'") + QM_CLI_PATH + "' --dir '" + missing +
                                "' account-set 1 n h u e pw --password-store file >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 78);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

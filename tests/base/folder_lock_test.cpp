/*
 * Tests CFolderLock, which takes an exclusive lock on a file named kFileName inside a working
 * folder and reports Taken, Busy or Failed, along with the holder's pid, program name and a
 * message. A contender runs in a forked child, so it has its own open file as another program
 * would, and sends back what it saw through a pipe. Each test gets a fresh temporary folder. The
 * cases cover release at scope end and through Release, a holder killed outright, the descriptor
 * flags and file mode, holder text that cannot be used, and a folder that does not exist.
 */
#include "base/folder_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/layers.h"

namespace {

class FolderLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // The lock file is removed first because rmdir only removes an empty folder.
    void TearDown() override {
        ::unlink((dir_ + "/" + CFolderLock::kFileName).c_str());
        ::rmdir(dir_.c_str());
    }

    // What a forked child saw when it tried to take the folder.
    struct SChildView {
        EFolderLock state = EFolderLock::Failed;
        pid_t holderPid = -1;
        // The name and message use fixed-size, zero-filled arrays, so the whole struct is plain
        // bytes that a single write can pass to the parent.
        char program[64] = {};
        char message[256] = {};
    };

    // Tries the lock in a child process (a separate open file, as another
    // program would have) and reports what it saw through a pipe.
    SChildView TryInChild() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            SChildView view;
            {
                // The lock lives in an inner block so its destructor runs; _exit would end the
                // child without running it.
                CFolderLock lock;
                SFolderLockResult r = lock.Acquire(dir_, "child-taker");
                view.state = r.state;
                view.holderPid = r.holderPid;
                // copy writes at most size-1 characters and adds no terminator, so the zero-filled
                // last byte ends the string; longer texts are cut short.
                r.holderProgram.copy(view.program, sizeof view.program - 1);
                r.message.copy(view.message, sizeof view.message - 1);
            }
            // _exit keeps the child from running the test framework's exit handlers; a short write
            // shows up as exit status 1.
            ssize_t n = ::write(fds[1], &view, sizeof view);
            ::_exit(n == sizeof view ? 0 : 1);
        }
        ::close(fds[1]);
        SChildView view;
        EXPECT_EQ(::read(fds[0], &view, sizeof view), static_cast<ssize_t>(sizeof view));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Checks that the child exited normally with status 0, meaning its whole view reached the
        // parent.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return view;
    }

    std::string dir_;
};

TEST_F(FolderLockTest, SecondTakerIsRefusedWithTheHoldersNameUntilReleased) {
    {
        CFolderLock holder;
        SFolderLockResult r = holder.Acquire(dir_, "quillmere-cli");
        ASSERT_EQ(r.state, EFolderLock::Taken) << r.message;
        EXPECT_TRUE(holder.Held());

        SChildView view = TryInChild();
        EXPECT_EQ(view.state, EFolderLock::Busy);
        // The child reads the holder's own pid and program name from the lock file.
        EXPECT_EQ(view.holderPid, ::getpid());
        EXPECT_STREQ(view.program, "quillmere-cli");
        EXPECT_EQ(std::string(view.message),
                  "The working folder " + dir_ + " is in use by quillmere-cli (process " +
                      std::to_string(::getpid()) + "); try again when it has finished.");

        // A second open in the same process is another holder as well.
        CFolderLock again;
        // Acquire is called without a program name, and a second lock object in the same process
        // is still refused, because the lock belongs to the open file and not to the process.
        EXPECT_EQ(again.Acquire(dir_).state, EFolderLock::Busy);
        EXPECT_FALSE(again.Held());
    }
    // When the block ends, the holder's destructor frees the folder for the next taker.
    EXPECT_EQ(TryInChild().state, EFolderLock::Taken);

    CFolderLock explicitRelease;
    ASSERT_EQ(explicitRelease.Acquire(dir_).state, EFolderLock::Taken);
    explicitRelease.Release();
    EXPECT_FALSE(explicitRelease.Held());
    EXPECT_EQ(TryInChild().state, EFolderLock::Taken);
}

TEST_F(FolderLockTest, AHolderKilledOutrightLeavesTheFolderFree) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        CFolderLock lock;
        char ok = lock.Acquire(dir_, "doomed").state == EFolderLock::Taken ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // The parent waits for the child's byte, so it only contends once the child holds the lock.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    CFolderLock mine;
    SFolderLockResult busy = mine.Acquire(dir_);
    EXPECT_EQ(busy.state, EFolderLock::Busy);
    EXPECT_EQ(busy.holderPid, child);
    EXPECT_EQ(busy.holderProgram, "doomed");

    // SIGKILL runs no destructor, yet the lock is free afterwards: it ends when the dead process's
    // descriptor is closed.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The same object that was refused can try again and take the lock.
    EXPECT_EQ(mine.Acquire(dir_).state, EFolderLock::Taken);
}

TEST_F(FolderLockTest, TheLockFileIsCloseOnExecAndOwnerOnly) {
    CFolderLock lock;
    ASSERT_EQ(lock.Acquire(dir_).state, EFolderLock::Taken);
    const int flags = ::fcntl(lock.Descriptor(), F_GETFD);
    ASSERT_GE(flags, 0);
    // With close-on-exec set, a program started by the holder does not inherit the descriptor and
    // so cannot keep the lock alive.
    EXPECT_TRUE(flags & FD_CLOEXEC);
    struct stat st;
    ASSERT_EQ(::stat((dir_ + "/" + CFolderLock::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FolderLockTest, HolderTextThatCannotBeTrustedIsNotShown) {
    const std::string path = dir_ + "/" + CFolderLock::kFileName;
    // A holder that has not written yet, a dead pid, and garbage.
    const char* const contents[] = {"", "999999999 ghost\n", "not a pid\n", "12x\n"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        // The file is rewritten while this process holds the lock through
        // another descriptor, as a holder in mid-start would leave it.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // LOCK_NB makes a failure to lock show at once rather than block the test.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        const std::string text(content);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        CFolderLock lock;
        SFolderLockResult r = lock.Acquire(dir_);
        EXPECT_EQ(r.state, EFolderLock::Busy);
        // A holderPid of 0 shows the holder text was set aside, so the message falls back to
        // naming no program.
        EXPECT_EQ(r.holderPid, 0);
        EXPECT_EQ(r.message, "The working folder " + dir_ +
                                 " is in use by another program; try again when it has finished.");
        ::close(fd);
    }
}

TEST_F(FolderLockTest, AMissingFolderIsAFailureWithAReason) {
    CFolderLock lock;
    SFolderLockResult r = lock.Acquire(dir_ + "/absent");
    EXPECT_EQ(r.state, EFolderLock::Failed);
    // A missing folder is a failure, not Busy; the reason names the lock file's path inside it.
    EXPECT_NE(r.message.find("absent/Quillmere.lock"), std::string::npos) << r.message;
    EXPECT_FALSE(lock.Held());
}

}  // namespace

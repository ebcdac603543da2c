// Running a password or token command: what is taken from its output, and
// how each way of failing is reported. Commands are tiny shell snippets.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/password_command.h"
#include "support/layers.h"

namespace {

using namespace std::chrono_literals;

struct SCase {
    const char* name;
    std::string command;
    bool ok;
    std::string output;         // when ok
    std::string errorContains;  // when not ok
};

TEST(PasswordCommand, OutputAndFailures) {
    const std::vector<SCase> cases = {
        {"final newline stripped", "echo 'p@ss w0rd'", true, "p@ss w0rd", ""},
        {"no final newline", "printf %s 'token.abc'", true, "token.abc", ""},
        {"CRLF stripped", "printf 'pw\\r\\n'", true, "pw", ""},
        {"only one line break stripped", "printf 'pw\\n\\n'", true, "pw\n", ""},
        {"lone CR kept", "printf 'pw\\r'", true, "pw\r", ""},
        {"inner line breaks and spaces kept", "printf ' a b\\nc \\n'", true, " a b\nc ", ""},
        {"UTF-8 kept", "printf 'Gr\\303\\274\\303\\237e\\n'", true, "Gr\xC3\xBC\xC3\x9F" "e", ""},
        {"stderr ignored on success", "echo warning >&2; echo pw", true, "pw", ""},
        {"non-zero exit with stderr", "echo out; printf '\\n  gpg: decryption failed  \\nmore\\n' >&2; exit 2",
         false, "", "failed with exit code 2: gpg: decryption failed"},
        {"non-zero exit without stderr", "exit 1", false, "", "failed with exit code 1."},
        // What it printed may be the password: its complaint does not show it.
        {"stderr repeating the output", "echo s3cret; echo 'vault: s3cret not released' >&2; exit 4", false, "",
         "failed with exit code 4: vault: **** not released"},
        {"stderr repeating the output, then killed", "printf 's3cret\\r\\n'; echo 'no s3cret' >&2; kill -TERM $$",
         false, "", "signal 15 (Terminated): no ****"},
        {"command not found", "qm-no-such-command-xyz", false, "", "exit code 127: "},
        {"killed by a signal", "kill -SEGV $$", false, "", "signal 11"},
        {"prints nothing", "true", false, "", "printed nothing."},
        {"prints only a line break", "echo; echo 'no pass' >&2", false, "", "printed nothing: no pass"},
        {"standard input is at its end", "read x; echo \"got[$x]\"", true, "got[]", ""},
        {"no terminal to prompt on", "if (exec </dev/tty) 2>/dev/null; then echo tty; else echo none; fi", true,
         "none", ""},
        {"empty command", "  ", false, "", "is empty."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SPasswordCommandResult r = CPasswordCommand::Run(c.command);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (c.ok) {
            EXPECT_EQ(r.output, c.output);
            EXPECT_TRUE(r.error.empty());
        } else {
            EXPECT_TRUE(r.output.empty());
            EXPECT_NE(r.error.find(c.errorContains), std::string::npos) << r.error;
            EXPECT_EQ(r.error.rfind("The password command ", 0), 0u) << r.error;
        }
    }
}

TEST(PasswordCommand, ErrorsNameTheKindOfCommand) {
    SPasswordCommandOptions options;
    options.what = "The OAuth2 token command";
    const SPasswordCommandResult r = CPasswordCommand::Run("echo 'token expired' >&2; exit 3", options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The OAuth2 token command failed with exit code 3: token expired");
}

TEST(PasswordCommand, OutputCap) {
    SPasswordCommandOptions options;
    options.maxOutput = 1000;
    // Exactly the cap after stripping is fine; the line break counts as output read.
    SPasswordCommandResult r = CPasswordCommand::Run("head -c 999 /dev/zero | tr '\\0' x; echo", options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, std::string(999, 'x'));
    // Past the cap, even from a command that would never stop printing.
    for (const char* command : {"head -c 1001 /dev/zero | tr '\\0' x", "yes"}) {
        SCOPED_TRACE(command);
        r = CPasswordCommand::Run(command, options);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.output.empty());
        EXPECT_NE(r.error.find("more than 1000 bytes"), std::string::npos) << r.error;
    }
}

// True when process `pid` is gone, or is a zombie nobody has collected yet
// (a killed orphan waits for init).
bool ProcessGoneNow(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A SIGKILL takes effect when the process next runs, so it may still show
// for a moment after the call returned: wait for that, within a bound far
// above any scheduling delay.
bool ProcessGone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (ProcessGoneNow(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    if (ProcessGoneNow(pid)) return true;
    kill(pid, SIGKILL);  // leave nothing running after a failed test
    return false;
}

pid_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

class PasswordCommandProcesses : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/qm-pwcmd.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        pidFile_ = dir_ + "/pid";
    }
    void TearDown() override {
        unlink(pidFile_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, pidFile_;
};

TEST_F(PasswordCommandProcesses, TimeOutKillsTheCommandAndWhatItStarted) {
    SPasswordCommandOptions options;
    options.timeout = 300ms;
    const SPasswordCommandResult r = CPasswordCommand::Run(
        "sleep 60 & echo $! > " + pidFile_ + "; echo 'waiting for the agent' >&2; sleep 60; echo late", options);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(r.error, "The password command did not finish within 300 ms and was stopped: waiting for the agent");
    const pid_t background = ReadPid(pidFile_);
    ASSERT_GT(background, 0);
    EXPECT_TRUE(ProcessGone(background));
}

TEST_F(PasswordCommandProcesses, BackgroundProcessDoesNotHoldTheResult) {
    // The shell ends at once; the process it leaves behind keeps standard
    // output open, which must neither delay the result nor survive it.
    SPasswordCommandOptions options;
    options.timeout = 20s;
    const SPasswordCommandResult r =
        CPasswordCommand::Run("sleep 60 & echo $! > " + pidFile_ + "; echo pw", options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, "pw");
    const pid_t background = ReadPid(pidFile_);
    ASSERT_GT(background, 0);
    EXPECT_TRUE(ProcessGone(background));
}

TEST(PasswordCommand, StopFlagEndsTheCommand) {
    std::atomic<bool> stop{false};
    SPasswordCommandOptions options;
    options.stop = &stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const SPasswordCommandResult r = CPasswordCommand::Run("sleep 60", options);
    stopper.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The password command was stopped.");
}

TEST(PasswordCommand, IgnoredSigpipeIsNotPassedOn) {
    // A program with SIGPIPE ignored (for its sockets) must not hand that to
    // the command: `yes | head -n1` only ends because yes dies of SIGPIPE.
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    SPasswordCommandOptions options;
    options.timeout = 20s;
    const SPasswordCommandResult r = CPasswordCommand::Run("yes pw | head -n 1", options);
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, "pw");
}

TEST(PasswordCommand, StripFinalLineBreak) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"\n", ""}, {"\r\n", ""}, {"a\n\n", "a\n"}, {"a\r\n\r\n", "a\r\n"},
        {"a\n\r", "a\n\r"}, {"\r", "\r"}, {"a", "a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CPasswordCommand::StripFinalLineBreak(in), out) << in;
}

}  // namespace

// quillmere-cli schedule: the unit files it writes for this working folder,
// the systemctl calls it makes (through a stand-in that records them, so no
// real user manager is touched), and the intervals it refuses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/file_io.h"
#include "operations/schedule.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// Whether the read succeeded is not checked, so tests compare content with this and use FileExists
// when existence is what matters.
std::string Read(const std::string& path) {
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

class CliScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so tmpl then holds the path of the folder it
        // created.
        char tmpl[] = "/tmp/qm-cli-schedule-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        dir_ = base_ + "/mail";
        // The units folder is not created here; only the schedule command makes it, which lets the
        // refusal test check that it never appears.
        units_ = base_ + "/units";
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
        const std::string systemctl = base_ + "/systemctl";
        // The script appends "$*" as one line per call, e.g. "--user daemon-reload", which Calls()
        // splits back into a list.
        ASSERT_TRUE(WriteFileAtomically(systemctl, "#!/bin/sh\necho \"$*\" >>'" + base_ + "/calls'\n"));
        ASSERT_EQ(::chmod(systemctl.c_str(), 0755), 0);
        ::setenv("QM_SYSTEMD_USER_DIR", units_.c_str(), 1);
        ::setenv("QM_SYSTEMCTL", systemctl.c_str(), 1);
        // No installed quillmere-cli, whatever this machine has: the
        // schedule runs the one under test unless a test installs one.
        ::setenv("QM_INSTALLED_CLI", "", 1);
        // Named from the working folder as the CLI names it, so Unit() points at the files install
        // writes.
        name_ = CSchedule::DefaultUnitName(dir_);
    }
    // setenv changes the whole test process, so the variables are unset here or later tests would
    // inherit them.
    void TearDown() override {
        ::unsetenv("QM_SYSTEMD_USER_DIR");
        ::unsetenv("QM_SYSTEMCTL");
        ::unsetenv("QM_INSTALLED_CLI");
        std::filesystem::remove_all(base_);
    }
    // Unit(".timer") gives units_ + "/" + name_ + ".timer".
    std::string Unit(const char* suffix) const { return units_ + "/" + name_ + suffix; }
    // A stand-in for an installed quillmere-cli at `path`.
    void Install(const std::string& path) const {
        // Parent folders such as base/usr/bin do not exist yet.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(WriteFileAtomically(path, "#!/bin/sh\nexit 0\n"));
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    // Takes the program path back out of the written service file.
    std::string ScheduledProgram() const { return CSchedule::ScheduledProgram(Read(Unit(".service"))); }
    Strings Calls() const { return SplitText(Read(base_ + "/calls"), '\n'); }

    std::string base_, dir_, units_, name_;
};

}  // namespace

TEST_F(CliScheduleTest, InstallStatusAndRemoveWorkOnTheGivenUnitFolder) {
    SCliRun r = RunCli(dir_, {"schedule", "install", "--every", "15m"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(name_ + ".timer"), std::string::npos) << r.out;
    const std::string service = Read(Unit(".service"));
    const std::string timer = Read(Unit(".timer"));
    // The service runs the program under test, quoted, on this folder with --dir and the run
    // command.
    EXPECT_NE(service.find("ExecStart=\"" + std::string(QM_CLI_PATH) + "\" --dir \"" + dir_ + "\" run"),
              std::string::npos)
        << service;
    // An interval of 15m becomes a calendar spec firing at minutes 00, 15, 30 and 45 of every
    // hour.
    EXPECT_NE(timer.find("OnCalendar=*-*-* *:00/15:00"), std::string::npos) << timer;
    // Install reloads systemd before enabling, so the new unit files are seen when the timer
    // starts.
    EXPECT_EQ(Calls(), (Strings{"--user daemon-reload", "--user enable --now " + name_ + ".timer"}));

    r = RunCli(dir_, {"schedule", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(name_), std::string::npos) << r.out;

    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "systemd-analyze is not installed (Debian package systemd): "
                             "the unit files were not verified\n");
    } else {
        // Verification runs inside the units folder with ./ paths, output kept in base/verify; an
        // empty output is required, so warnings fail too.
        const int status = std::system(("cd '" + units_ + "' && timeout 120 systemd-analyze verify ./" + name_ +
                                        ".service ./" + name_ + ".timer >'" + base_ + "/verify' 2>&1")
                                           .c_str());
        EXPECT_EQ(status, 0) << Read(base_ + "/verify");
        EXPECT_EQ(Read(base_ + "/verify"), "");
    }

    r = RunCli(dir_, {"schedule", "remove"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(FileExists(Unit(".service")));
    EXPECT_FALSE(FileExists(Unit(".timer")));
    const Strings calls = Calls();
    // Five lines in all: install's two first, and remove's disable and reload as the last two.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], "--user disable --now " + name_ + ".timer");
    EXPECT_EQ(calls[4], "--user daemon-reload");

    r = RunCli(dir_, {"schedule", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Status still succeeds once the schedule is gone, and says so.
    EXPECT_NE(r.out.find("No schedule"), std::string::npos) << r.out;
}

TEST_F(CliScheduleTest, TooShortOrUnreadableIntervalsAreUsageErrorsAndWriteNothing) {
    // 4m, 0m and 2m are too short, 15 has no unit, 8d is refused too, and a missing --every or an
    // unknown or absent subcommand is a usage error.
    const Strings cases[] = {
        {"schedule", "install", "--every", "4m"},
        {"schedule", "install", "--every", "0m"},
        {"schedule", "install", "--every", "15"},
        {"schedule", "install", "--every", "8d"},
        {"schedule", "install"},
        {"schedule", "cron", "--every", "2m"},
        {"schedule", "cron", "--every", "90m"},   // cron cannot repeat at it
        {"schedule", "start"},
        {"schedule"},
    };
    for (const Strings& args : cases) {
        SCliRun r = RunCli(dir_, args);
        // args.back() names the case in a failure message.
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "") << args.back();
    }
    // A refused call writes nothing: no units folder, and systemctl never runs.
    EXPECT_FALSE(std::filesystem::exists(units_));
    EXPECT_FALSE(FileExists(base_ + "/calls"));
}

TEST_F(CliScheduleTest, CronPrintsTheSameRunForThisFolder) {
    SCliRun r = RunCli(dir_, {"schedule", "cron", "--every", "1h"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 1h becomes minute 0 of every hour; both paths are single-quoted for the shell.
    EXPECT_EQ(r.out, "0 * * * * '" + std::string(QM_CLI_PATH) + "' --dir '" + dir_ + "' run\n");
}

// A timer made by a build follows the installed program; when the program
// moves, status says so and install again rewrites the timer.
TEST_F(CliScheduleTest, TimersRunTheInstalledProgramAndStatusWarnsWhenItMoved) {
    const std::string packaged = base_ + "/usr/bin/quillmere-cli";
    Install(packaged);
    ::setenv("QM_INSTALLED_CLI", packaged.c_str(), 1);
    SCliRun r = RunCli(dir_, {"schedule", "install", "--every", "15m"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With QM_INSTALLED_CLI naming a runnable program, install schedules that program rather than
    // QM_CLI_PATH.
    EXPECT_EQ(ScheduledProgram(), packaged);
    EXPECT_NE(r.out.find(packaged), std::string::npos) << r.out;
    r = RunCli(dir_, {"schedule", "cron", "--every", "1h"});
    EXPECT_EQ(r.out, "0 * * * * '" + packaged + "' --dir '" + dir_ + "' run\n");
    r = RunCli(dir_, {"schedule", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    // No warning while the scheduled program is the installed one.
    EXPECT_EQ(r.err, "");

    // Installed elsewhere now (another prefix): the timer still names the old one.
    const std::string moved = base_ + "/opt/quillmere/bin/quillmere-cli";
    Install(moved);
    ::setenv("QM_INSTALLED_CLI", moved.c_str(), 1);
    r = RunCli(dir_, {"schedule", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The warning names the scheduled and the installed path, and the install command that mends
    // it.
    EXPECT_NE(r.err.find("warning: The schedule " + name_ + " runs " + packaged + ", not " + moved),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("schedule install --every INTERVAL"), std::string::npos) << r.err;

    r = RunCli(dir_, {"schedule", "install", "--every", "15m"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Installing again rewrites the service to the moved program, so status is quiet again.
    EXPECT_EQ(ScheduledProgram(), moved);
    r = RunCli(dir_, {"schedule", "status"});
    EXPECT_EQ(r.err, "");

    // No installed program that can run: the one asked, which status then
    // expects too.
    ASSERT_EQ(::chmod(moved.c_str(), 0644), 0);
    // Once the installed program cannot run, status expects the program under test, so the
    // schedule naming moved now warns.
    r = RunCli(dir_, {"schedule", "status"});
    EXPECT_NE(r.err.find("runs " + moved + ", not " + std::string(QM_CLI_PATH)), std::string::npos) << r.err;
    r = RunCli(dir_, {"schedule", "install", "--every", "15m"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Install then falls back to the program under test.
    EXPECT_EQ(ScheduledProgram(), QM_CLI_PATH);
}

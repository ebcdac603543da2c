/*
 * Tests the scheduling helper that turns an interval, a program path and a folder into systemd
 * user units or a cron line, and that installs, reports and removes those units. The file helpers
 * read and write raw bytes in throwaway /tmp folders, Request builds a baseline request that each
 * test varies, and Has looks for whole lines. The text tests call CSchedule's static methods
 * directly. ScheduleInstallTest hands a CSchedule a unit folder and a runner that records every
 * systemctl call and answers from a per-verb table, so the order of calls in Install, Status and
 * Remove is checked without a real service manager.
 */
#include "operations/schedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "support/layers.h"

namespace {

// The stream is never checked, so a file that could not be opened reads as "", just like an empty
// one.
std::string ReadScheduleBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates, so each round of a loop fully replaces the unit written in the previous round.
void WriteScheduleBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// mkdtemp rewrites the trailing XXXXXX in place and needs a writable NUL-terminated buffer, hence
// the vector copy; failure yields "", which every caller asserts against.
std::string TempDir(const char* stem) {
    std::string tmpl = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// Only paths under /tmp/ are removed, so an empty name from a failed TempDir never reaches rm; the
// names TempDir makes hold only the stem and mkdtemp's letters, which the single quotes keep
// whole.
void RemoveTree(const std::string& dir) {
    if (dir.rfind("/tmp/", 0) == 0) std::system(("rm -rf '" + dir + "'").c_str());
}

// Every field is absolute and the unit name is fixed, so tests can expect literal unit file names
// and ExecStart lines.
SScheduleRequest Request(int minutes, const std::string& folder = "/home/ann/Mail") {
    SScheduleRequest r;
    r.cliPath = "/usr/bin/quillmere-cli";
    r.folder = folder;
    r.minutes = minutes;
    r.unitName = "quillmere-test";
    return r;
}

// The match must end its line, but it may still start mid-line, so a longer line ending in the
// same text would also pass.
bool Has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

TEST(ScheduleTest, IntervalsAreReadOrRefusedWithAReason) {
    struct SCase {
        const char* text;
        int minutes;         // -1: refused
        const char* reason;  // part of the refusal
    };
    // Accepted forms mix units m, min, minutes, h, Hours and d, also chained: "2h30m" is 2 × 60 +
    // 30 = 150. Anything below 5 minutes, above 7 days (10080), or with a sign, fraction, space,
    // seconds, a bare number or an overflowing count is refused.
    const SCase cases[] = {
        {"15m", 15, ""},      {"90m", 90, ""},        {"1h", 60, ""},
        {"5min", 5, ""},      {"2h30m", 150, ""},     {"1d", 1440, ""},
        {"7d", 10080, ""},    {"3Hours", 180, ""},    {"10minutes", 10, ""},
        {"4m", -1, "shortest interval is 5 minutes"},
        {"0h", -1, "shortest"},
        {"15", -1, "no unit: say 15m"},
        {"", -1, "No interval"},
        {"1.5h", -1, "not an interval"},
        {"-15m", -1, "not an interval"},
        {"15 m", -1, "not an interval"},
        {"15s", -1, "not an interval"},
        {"m", -1, "not an interval"},
        {"8d", -1, "longer than 7 days"},
        {"9999999999m", -1, "not an interval"},
        {"15m ", -1, "not an interval"},
    };
    for (const SCase& c : cases) {
        int minutes = -1;
        std::string error;
        // minutes starts at -1 so a refused case cannot pass by leaving an earlier value behind; a
        // refusal's text is matched only as a substring.
        const bool ok = CSchedule::ParseInterval(c.text, minutes, &error);
        if (c.minutes < 0) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
        } else {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(minutes, c.minutes) << c.text;
        }
    }
}

TEST(ScheduleTest, TimersRepeatOnTheCalendarWhereTheIntervalAllows) {
    struct SCase {
        int minutes;
        std::vector<std::string> lines;
        bool persistent;
    };
    // Intervals that fit evenly into an hour or a day go on the calendar with Persistent=true; 7
    // and 90 minutes use OnActiveSec/OnUnitActiveSec without it. The expected delays fit a tenth
    // of the interval capped at 60 s: 5 min gives 30 s, 7 min gives 42 s, 15 min gives 60 s.
    const SCase cases[] = {
        {5, {"OnCalendar=*-*-* *:00/5:00", "RandomizedDelaySec=30s"}, true},
        {15, {"OnCalendar=*-*-* *:00/15:00", "RandomizedDelaySec=60s"}, true},
        {60, {"OnCalendar=*-*-* *:00:00", "RandomizedDelaySec=60s"}, true},
        {120, {"OnCalendar=*-*-* 00/2:00:00"}, true},
        {1440, {"OnCalendar=*-*-* 00:00:00"}, true},
        {7, {"OnActiveSec=1min", "OnUnitActiveSec=7min", "RandomizedDelaySec=42s"}, false},
        {90, {"OnActiveSec=1min", "OnUnitActiveSec=90min", "RandomizedDelaySec=60s"}, false},
        {2880, {"OnUnitActiveSec=2880min"}, false},
    };
    for (const SCase& c : cases) {
        std::string timer, error;
        ASSERT_TRUE(CSchedule::TimerText(Request(c.minutes), timer, &error)) << error;
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(timer, line)) << c.minutes << "\n" << timer;
        // Persistent is checked both ways, while the listed lines are only required to be present,
        // so a case may hold more lines than it lists.
        EXPECT_EQ(Has(timer, "Persistent=true"), c.persistent) << c.minutes;
        EXPECT_TRUE(Has(timer, "Unit=quillmere-test.service")) << timer;
        EXPECT_TRUE(Has(timer, "WantedBy=timers.target")) << timer;
    }
    std::string service, error;
    // The service is a one-shot run in which exit status 75 also counts as success.
    ASSERT_TRUE(CSchedule::ServiceText(Request(15), service, &error)) << error;
    EXPECT_TRUE(Has(service, "Type=oneshot"));
    EXPECT_TRUE(Has(service, "SuccessExitStatus=75"));
    // The timer's runs tell the desktop what they did (--notify).
    EXPECT_TRUE(Has(service, R"(ExecStart="/usr/bin/quillmere-cli" --dir "/home/ann/Mail" run --notify)"))
        << service;
}

TEST(ScheduleTest, AFolderWithSpecialCharactersIsEscapedForSystemd) {
    // The folder holds a systemd specifier, quotes, a dollar variable, a literal backslash-n and
    // an apostrophe.
    const std::string folder = "/home/ann/My %h Mail \"box\" $HOME \\n it's";
    std::string service, timer, error;
    ASSERT_TRUE(CSchedule::ServiceText(Request(15, folder), service, &error)) << error;
    ASSERT_TRUE(CSchedule::TimerText(Request(15, folder), timer, &error)) << error;
    // Inside ExecStart's double quotes, "%" doubles to "%%", "$" doubles to "$$", and quotes and
    // backslashes gain a backslash; in Description only "%" is doubled, and the timer's
    // description does the same.
    EXPECT_TRUE(Has(service, R"(ExecStart="/usr/bin/quillmere-cli" --dir )"
                             R"("/home/ann/My %%h Mail \"box\" $$HOME \\n it's" run --notify)"))
        << service;
    EXPECT_TRUE(Has(service, R"(Description=Quillmere spam deletion in /home/ann/My %%h Mail "box" $HOME \n it's)"))
        << service;
    EXPECT_NE(timer.find("every 15 minutes in /home/ann/My %%h Mail"), std::string::npos) << timer;

    // The program path gets the same "%" and "$" doubling as the folder.
    SScheduleRequest r = Request(15);
    r.cliPath = "/opt/50% $off/quillmere-cli";
    ASSERT_TRUE(CSchedule::ServiceText(r, service, &error)) << error;
    EXPECT_TRUE(Has(service, R"(ExecStart="/opt/50%% $off/quillmere-cli" --dir "/home/ann/Mail" run --notify)"))
        << service;
}

TEST(ScheduleTest, PathsAUnitCannotHoldAreRefused) {
    struct SCase {
        std::string cli, folder, unit, reason;
    };
    // A newline would start a new unit setting, so control characters are refused. The program
    // path may hold neither quotes nor backslashes, though the folder may, as the escaping test
    // shows.
    const SCase cases[] = {
        {"quillmere-cli", "/home/ann/Mail", "", "program path must be an absolute path"},
        {"/usr/bin/quillmere-cli", "Mail", "", "working folder must be an absolute path"},
        {"/usr/bin/quillmere-cli", "/home/ann/Mail\nExecStartPre=/bin/rm", "", "control characters"},
        {"/usr/bin/quillmere-cli", std::string("/home/ann/M\xE4il"), "", "not UTF-8"},
        {"/usr/bin/quillmere-cli", "/home/ann/Mail", "bad/name", "cannot be a unit name"},
        {"/usr/bin/quillmere-cli", "/home/ann/Mail", "-opt", "cannot be a unit name"},
        {"/opt/it's/quillmere-cli", "/home/ann/Mail", "", "holds quotes or backslashes"},
        {"/opt/a\\b/quillmere-cli", "/home/ann/Mail", "", "holds quotes or backslashes"},
    };
    // Both generators must refuse each case, but the reason is matched only on ServiceText's
    // error.
    for (const SCase& c : cases) {
        SScheduleRequest r = Request(15, c.folder);
        r.cliPath = c.cli;
        r.unitName = c.unit;
        std::string text, error;
        EXPECT_FALSE(CSchedule::ServiceText(r, text, &error)) << c.folder;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(CSchedule::TimerText(r, text, &error)) << c.folder;
    }
    std::string text, error;
    // The interval limits hold for timers too: 4 is below the 5-minute minimum and kMaximumMinutes
    // + 1 is above the maximum.
    EXPECT_FALSE(CSchedule::TimerText(Request(4), text, &error));
    EXPECT_FALSE(CSchedule::TimerText(Request(CSchedule::kMaximumMinutes + 1), text, &error));
}

TEST(ScheduleTest, DefaultNamesTellFoldersApart) {
    const std::string a = CSchedule::DefaultUnitName("/home/ann/My Mail");
    const std::string b = CSchedule::DefaultUnitName("/srv/ann/My Mail/");
    // The name is the last folder component with the space turned into "_", after a fixed prefix
    // and followed by eight more characters: 18 + 8 = 26 for "/home/ann/My Mail".
    EXPECT_EQ(a.rfind("quillmere-My_Mail-", 0), 0u) << a;
    EXPECT_EQ(a.size(), std::string("quillmere-My_Mail-").size() + 8) << a;
    // Same last component, different parent: the suffix must depend on more than the last
    // component.
    EXPECT_NE(a, b);
    // A trailing slash does not change the name.
    EXPECT_EQ(CSchedule::DefaultUnitName("/home/ann/My Mail/"), a);
    // Root, a name made only of "%", non-ASCII bytes and an overlong name must all still give a
    // valid unit name.
    for (const char* folder : {"/", "/home/ann/%%%", "/x/\xC3\xA9t\xC3\xA9", "/a/averyveryverylongfoldernamebeyondlimits"})
        EXPECT_TRUE(CSchedule::ValidUnitName(CSchedule::DefaultUnitName(folder))) << folder;

    const char* old = std::getenv("XDG_CONFIG_HOME");
    // getenv's pointer may not survive setenv, so the old value is copied before the variable
    // changes; if it was unset at the start, it stays unset afterwards.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // With XDG_CONFIG_HOME set, units go under it in systemd/user; otherwise they go under
    // HOME/.config/systemd/user.
    EXPECT_EQ(CSchedule::DefaultUnitDirectory(), "/cfg/systemd/user");
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    EXPECT_EQ(CSchedule::DefaultUnitDirectory(), std::string(home ? home : "") + "/.config/systemd/user");
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// The generated units as systemd itself reads them: `systemd-analyze
// verify` checks every setting, resolves the specifiers (an unescaped "%"
// fails or changes the path) and requires ExecStart's program to exist,
// so the program is put inside a folder with the awkward characters.
TEST(ScheduleTest, GeneratedUnitsPassSystemdAnalyzeVerify) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    const std::string base = TempDir("qm-units");
    ASSERT_FALSE(base.empty());
    // systemd refuses quotes and backslashes in a program's path, but not
    // in its arguments.
    const std::string bin = base + "/My %h bin $HOME";
    const std::string folder = base + "/My %h Mail \"box\" $HOME \\n it's";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    const std::string cli = bin + "/quillmere-cli";
    // A script that exits 0 makes ExecStart's program exist and be executable, which verify
    // requires.
    WriteScheduleBytes(cli, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(cli.c_str(), 0755), 0);

    // 15 minutes yields a calendar timer and 90 a monotonic one, so both timer forms are verified.
    for (int minutes : {15, 90}) {
        SScheduleRequest r = Request(minutes, folder);
        r.cliPath = cli;
        std::string service, timer, error;
        ASSERT_TRUE(CSchedule::ServiceText(r, service, &error)) << error;
        ASSERT_TRUE(CSchedule::TimerText(r, timer, &error)) << error;
        WriteScheduleBytes(base + "/quillmere-test.service", service);
        WriteScheduleBytes(base + "/quillmere-test.timer", timer);
        const std::string out = base + "/verify.out";
        // Runs inside base so the units are named by relative path; timeout bounds a hung verify,
        // and all output goes to a file.
        const int status = std::system(("cd '" + base + "' && timeout 120 systemd-analyze verify "
                                        "./quillmere-test.service ./quillmere-test.timer >verify.out 2>&1")
                                           .c_str());
        EXPECT_EQ(status, 0) << minutes << ": " << ReadScheduleBytes(out) << "\n" << service << timer;
        // Any output fails the test, warnings included, not just a nonzero status.
        EXPECT_EQ(ReadScheduleBytes(out), "") << minutes << "\n" << service << timer;
    }
    RemoveTree(base);
}

TEST(ScheduleTest, CronLinesRunTheSameCommandThroughTheShell) {
    struct SCase {
        int minutes;
        const char* when;   // nullptr: refused
    };
    // Cron can express only steps that divide an hour or a day evenly, so 90 and 2880 are refused.
    // Accepted lines single-quote both paths and, unlike the service, pass no --notify.
    const SCase cases[] = {
        {5, "*/5 * * * *"},   {15, "*/15 * * * *"}, {60, "0 * * * *"},
        {120, "0 */2 * * *"}, {1440, "0 0 * * *"},  {90, nullptr}, {2880, nullptr},
    };
    for (const SCase& c : cases) {
        std::string line, error;
        const bool ok = CSchedule::CronLine(Request(c.minutes), line, &error);
        if (!c.when) {
            EXPECT_FALSE(ok) << c.minutes;
            EXPECT_NE(error.find("cron can only repeat"), std::string::npos) << error;
        } else {
            ASSERT_TRUE(ok) << c.minutes << ": " << error;
            EXPECT_EQ(line, std::string(c.when) + " '/usr/bin/quillmere-cli' --dir '/home/ann/Mail' run");
        }
    }

    // The command part as cron hands it to /bin/sh ("\%" becomes "%"), run
    // with a program that prints its arguments.
    const std::string base = TempDir("qm-cron");
    ASSERT_FALSE(base.empty());
    const std::string cli = base + "/args";
    WriteScheduleBytes(cli, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done\n");
    ASSERT_EQ(::chmod(cli.c_str(), 0755), 0);
    // The folder holds "%", both quote kinds, "$", backticks and a lone backslash, each of which
    // the shell or cron would otherwise alter.
    SScheduleRequest r = Request(15, "/home/ann/My %d Mail 'quoted' \"double\" $HOME `x` \\ end");
    r.cliPath = cli;
    std::string line, error;
    ASSERT_TRUE(CSchedule::CronLine(r, line, &error)) << error;
    // Drops the 13 characters of the schedule fields, leaving the command part cron would run.
    std::string command = line.substr(std::string("*/15 * * * * ").size());
    // The first "%" must sit right after a backslash; cron turns an unescaped "%" into a newline
    // and cuts the command there.
    ASSERT_EQ(command.find('%', 0), command.find("\\%") + 1) << command;
    for (std::size_t at; (at = command.find("\\%")) != std::string::npos;) command.erase(at, 1);
    // popen hands the command to /bin/sh; the script prints each argument followed by "|", so the
    // output shows exactly how the words were split.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[512];
    std::string out;
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    EXPECT_EQ(::pclose(pipe), 0);
    // The folder must arrive unchanged as one argument.
    EXPECT_EQ(out, "--dir|" + r.folder + "|run|");
    RemoveTree(base);

    r.folder = "/home/ann/a\\%b";
    // A folder that already holds a backslash before "%" is refused.
    EXPECT_FALSE(CSchedule::CronLine(r, line, &error));
}

class ScheduleInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = TempDir("qm-sched");
        ASSERT_FALSE(base_.empty());
        // Left uncreated: Install must make the folder itself.
        unitDir_ = base_ + "/config/systemd/user";   // made by Install
    }
    void TearDown() override { RemoveTree(base_); }

    SystemctlRunner Runner() {
        // Records each call, then answers with the reply stored under its first argument, the
        // systemctl verb; an unlisted verb succeeds with status 0.
        return [this](const std::vector<std::string>& args) {
            calls_.push_back(args);
            SCommandOutcome outcome;
            // An empty argument list is looked up under "".
            auto it = replies_.find(args.empty() ? "" : args[0]);
            if (it != replies_.end()) outcome = it->second;
            else outcome.status = 0;
            return outcome;
        };
    }

    std::string base_, unitDir_;
    std::vector<std::vector<std::string>> calls_;
    std::map<std::string, SCommandOutcome> replies_;
};

TEST_F(ScheduleInstallTest, InstallWritesBothUnitsAndEnablesTheTimer) {
    CSchedule schedule(unitDir_, Runner());
    const SScheduleRequest r = Request(15);
    std::string report;
    ASSERT_TRUE(schedule.Install(r, report)) << report;
    std::string service, timer;
    ASSERT_TRUE(CSchedule::ServiceText(r, service));
    ASSERT_TRUE(CSchedule::TimerText(r, timer));
    EXPECT_EQ(ReadScheduleBytes(unitDir_ + "/quillmere-test.service"), service);
    EXPECT_EQ(ReadScheduleBytes(unitDir_ + "/quillmere-test.timer"), timer);
    // Install reloads the manager before enabling, so the timer is enabled from the freshly
    // written units, and --now also starts it.
    EXPECT_EQ(calls_, (std::vector<std::vector<std::string>>{
                          {"daemon-reload"}, {"enable", "--now", "quillmere-test.timer"}}));
    EXPECT_NE(report.find("every 15 minutes"), std::string::npos) << report;

    calls_.clear();
    replies_["list-timers"] = {0, "NEXT  LEFT  LAST  PASSED  UNIT  ACTIVATES\nsoon ... quillmere-test.timer\n\n"};
    ASSERT_TRUE(schedule.Status("quillmere-test", report)) << report;
    // Status passes the manager's output through with the trailing blank lines trimmed.
    EXPECT_EQ(report, "NEXT  LEFT  LAST  PASSED  UNIT  ACTIVATES\nsoon ... quillmere-test.timer");
    EXPECT_EQ(calls_, (std::vector<std::vector<std::string>>{
                          {"list-timers", "--all", "--no-pager", "quillmere-test.timer"}}));

    calls_.clear();
    ASSERT_TRUE(schedule.Remove("quillmere-test", report)) << report;
    // The timer is disabled and stopped before the reload, and both unit files are deleted.
    EXPECT_EQ(calls_, (std::vector<std::vector<std::string>>{
                          {"disable", "--now", "quillmere-test.timer"}, {"daemon-reload"}}));
    struct stat st;
    EXPECT_NE(::stat((unitDir_ + "/quillmere-test.service").c_str(), &st), 0);
    EXPECT_NE(::stat((unitDir_ + "/quillmere-test.timer").c_str(), &st), 0);

    calls_.clear();
    // With the units gone, Status reports the missing schedule and Remove still succeeds, neither
    // calling systemctl.
    ASSERT_TRUE(schedule.Status("quillmere-test", report));
    EXPECT_NE(report.find("No schedule quillmere-test is installed"), std::string::npos) << report;
    ASSERT_TRUE(schedule.Remove("quillmere-test", report));
    EXPECT_TRUE(calls_.empty());
}

TEST_F(ScheduleInstallTest, ManagerFailuresAreReportedWithItsOwnWords) {
    CSchedule schedule(unitDir_, Runner());
    std::string report;
    replies_["enable"] = {1, "Failed to connect to bus: No medium found\n"};
    EXPECT_FALSE(schedule.Install(Request(15), report));
    // The report names the failing command, its status and the manager's own error text.
    EXPECT_NE(report.find("enable --now quillmere-test.timer failed (status 1): Failed to connect to bus"),
              std::string::npos)
        << report;

    // A status of -1 stands for a command the runner could not start, reported as "could not be
    // run".
    replies_["list-timers"] = {-1, ""};
    EXPECT_FALSE(schedule.Status("quillmere-test", report));
    EXPECT_NE(report.find("could not be run"), std::string::npos) << report;

    // An interval below 5 minutes is refused as an interval.
    EXPECT_FALSE(schedule.Install(Request(3), report));
    EXPECT_NE(report.find("interval"), std::string::npos) << report;
}

// The program a written service starts is read back exactly, whatever its
// path holds; a service that starts none the way ServiceText writes gives "".
TEST(ScheduleTest, TheScheduledProgramIsReadBackFromTheService) {
    for (const char* program : {"/usr/bin/quillmere-cli", "/opt/50% $off/quillmere-cli",
                                "/home/ann/src/b%%uild/quillmere-cli", "/home/\xc3\xa5sa/bin/quillmere-cli"}) {
        // Each path is written by ServiceText and must read back byte for byte, "%%" in a name
        // included.
        SScheduleRequest r = Request(15, "/home/ann/%h \"Mail\"");
        r.cliPath = program;
        std::string service, error;
        ASSERT_TRUE(CSchedule::ServiceText(r, service, &error)) << error;
        EXPECT_EQ(CSchedule::ScheduledProgram(service), program) << service;
    }
    // Unquoted, commented-out and newline-broken ExecStart lines are not in ServiceText's form and
    // give "".
    for (const char* service : {"", "[Service]\nExecStart=/usr/bin/quillmere-cli run\n",
                                "[Service]\n#ExecStart=\"/old/quillmere-cli\" run\n",
                                "[Service]\nExecStart=\"/usr/bin/quillmere-cli\n\" run\n"})
        EXPECT_EQ(CSchedule::ScheduledProgram(service), "") << service;
}

// The installed program wins only when it is an executable file; anything
// else leaves the schedule with the program that was asked.
TEST(ScheduleTest, TheInstalledProgramIsChosenOnlyWhenItCanRun) {
    const std::string base = TempDir("qm-sched-choose");
    ASSERT_FALSE(base.empty());
    const std::string runnable = base + "/bin/quillmere-cli", plain = base + "/plain", folder = base + "/dir";
    ASSERT_EQ(::mkdir((base + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteScheduleBytes(runnable, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(runnable.c_str(), 0755), 0);
    WriteScheduleBytes(plain, "not a program");
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    const std::string running = "/home/ann/src/build/quillmere-cli";
    struct Case {
        std::vector<std::string> installed;
        std::string chosen;
    } cases[] = {
        {{runnable}, runnable},
        {{base + "/missing", runnable}, runnable},
        {{plain}, running},
        {{folder}, running},
        {{base + "/missing"}, running},
        {{""}, running},
        {{}, running},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSchedule::ChooseProgram(c.installed, running), c.chosen)
            << (c.installed.empty() ? std::string("(none)") : c.installed[0]);
    RemoveTree(base);
}

// Status says when the timer runs another program than the one expected,
// or one that is gone, and is quiet when it runs the expected one.
TEST_F(ScheduleInstallTest, StatusWarnsWhenTheTimerRunsAnotherProgram) {
    CSchedule schedule(unitDir_, Runner());
    SScheduleRequest r = Request(15);
    r.cliPath = "/bin/sh";   // a program that is surely there
    std::string report, warning;
    ASSERT_TRUE(schedule.Install(r, report)) << report;
    replies_["list-timers"] = {0, "quillmere-test.timer\n"};
    struct Case {
        const char* expected;
        std::vector<std::string> said;   // empty: no warning
    } cases[] = {
        {"/bin/sh", {}},
        {"/usr/bin/quillmere-cli", {"runs /bin/sh, not /usr/bin/quillmere-cli", "again to run /usr/bin/quillmere-cli"}},
    };
    for (const Case& c : cases) {
        // Status compares the program in the installed service with the expected one and warns
        // only when they differ.
        ASSERT_TRUE(schedule.Status("quillmere-test", c.expected, report, warning)) << report;
        EXPECT_EQ(report, "quillmere-test.timer");
        EXPECT_EQ(warning.empty(), c.said.empty()) << warning;
        for (const std::string& part : c.said) EXPECT_NE(warning.find(part), std::string::npos) << warning;
    }

    r.cliPath = base_ + "/gone/quillmere-cli";
    // Install succeeds even for a program that does not exist; the problem surfaces only as
    // Status's warning.
    ASSERT_TRUE(schedule.Install(r, report)) << report;
    ASSERT_TRUE(schedule.Status("quillmere-test", "/usr/bin/quillmere-cli", report, warning));
    EXPECT_NE(warning.find("runs " + r.cliPath + ", which is no longer there"), std::string::npos) << warning;

    // A hand-written service whose ExecStart is not in ServiceText's form reads back no program,
    // which Status reports as not running the tool.
    WriteScheduleBytes(unitDir_ + "/quillmere-test.service", "[Service]\nExecStart=/usr/local/bin/other run\n");
    ASSERT_TRUE(schedule.Status("quillmere-test", "/usr/bin/quillmere-cli", report, warning));
    EXPECT_NE(warning.find("does not run quillmere-cli"), std::string::npos) << warning;
}

}  // namespace

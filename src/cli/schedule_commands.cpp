// quillmere-cli schedule install --every INTERVAL
// quillmere-cli schedule remove | status
// quillmere-cli schedule cron --every INTERVAL
//
// Runs `quillmere-cli --dir DIR run` for this working folder every INTERVAL
// through a systemd user timer, or prints the crontab line that does the
// same where there is no systemd. The schedule touches neither the servers
// nor the working files, so it does not take the working folder.
//
// The schedule runs the installed quillmere-cli when there is one (the one
// in the program folder this build installs to, or the package's), else
// the one running; `schedule status` warns when the timer runs another, and
// `schedule install` again rewrites it.
//
// QM_SYSTEMD_USER_DIR (the folder for the unit files) and QM_SYSTEMCTL (a
// program to run instead of systemctl) let a test or a packager keep away
// from the real user manager; QM_INSTALLED_CLI names the installed program
// in place of those folders (empty: none).
//
// An interval that cannot be read, or is shorter than five minutes, is a
// wrong value given on the command line: a usage error (2), like any other
// bad option, since nothing in the working files needs mending.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "app/app_core.h"
#include "app/run_exit_codes.h"
#include "operations/schedule.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

const char* const kScheduleSynopsis = "install --every INTERVAL | remove | status | cron --every INTERVAL";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The working folder as the unit will name it: resolved, so the same folder
// reached through a link or "dir/.." gets the same schedule.
std::string ScheduledFolder(const CAppCore& app) {
    const std::string& dir = app.Context().folder.WorkingDirectory();
    char resolved[PATH_MAX];
    return ::realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

// Where an installed quillmere-cli would be, most specific first.
std::vector<std::string> InstalledPrograms() {
    if (const char* given = std::getenv("QM_INSTALLED_CLI")) return {given};
    std::vector<std::string> places = {QUILLMERE_INSTALLED_CLI};
    if (places[0] != "/usr/bin/quillmere-cli") places.push_back("/usr/bin/quillmere-cli");
    return places;
}

int Fail(const std::string& report) {
    CliSay("quillmere-cli: %s\n", report.c_str());
    return RunExit::kAccountFailed;
}

}  // namespace

int CliSchedule(CAppCore& app, const CliArgs& args) {
    if (args.empty()) return CliUsage("schedule", kScheduleSynopsis);
    const std::string& action = args[0];
    const bool wantsInterval = action == "install" || action == "cron";
    if (action != "install" && action != "cron" && action != "remove" && action != "status")
        return CliUsage("schedule", kScheduleSynopsis);

    SScheduleRequest request;
    request.folder = ScheduledFolder(app);
    request.cliPath = CSchedule::ChooseProgram(InstalledPrograms(), CSchedule::ExecutablePath());
    if (wantsInterval) {
        if (args.size() != 3 || args[1] != "--every") return CliUsage("schedule", kScheduleSynopsis);
        std::string error;
        if (!CSchedule::ParseInterval(args[2], request.minutes, &error)) {
            CliSay("quillmere-cli: --every: %s\n", error.c_str());
            return CliUsage("schedule", kScheduleSynopsis);
        }
    } else if (args.size() != 1) {
        return CliUsage("schedule", kScheduleSynopsis);
    }
    if (request.cliPath.empty()) return Fail("Cannot tell where quillmere-cli itself is installed.");

    if (action == "cron") {
        std::string line, error;
        // Mostly an interval cron cannot repeat at (90m): the option's value.
        if (!CSchedule::CronLine(request, line, &error)) {
            CliSay("quillmere-cli: %s\n", error.c_str());
            return RunExit::kUsage;
        }
        CliPrintLine(line);
        return RunExit::kOk;
    }

    std::string unitDir = Environment("QM_SYSTEMD_USER_DIR");
    if (unitDir.empty()) unitDir = CSchedule::DefaultUnitDirectory();
    std::string systemctl = Environment("QM_SYSTEMCTL");
    if (systemctl.empty()) systemctl = "systemctl";
    CSchedule schedule(unitDir, CSchedule::RealSystemctl(systemctl));
    const std::string unitName = CSchedule::DefaultUnitName(request.folder);

    std::string report, warning;
    bool ok = false;
    if (action == "install")
        ok = schedule.Install(request, report);
    else if (action == "remove")
        ok = schedule.Remove(unitName, report);
    else
        ok = schedule.Status(unitName, request.cliPath, report, warning);
    if (!ok) return Fail(report);
    if (!warning.empty()) CliSay("quillmere-cli: warning: %s\n", warning.c_str());
    // A user manager that lists nothing for the timer still has its files.
    if (report.empty()) report = "The schedule " + unitName + " is installed in " + unitDir + ".";
    CliPrintLine(report);
    return RunExit::kOk;
}

}  // namespace quillmere::cli

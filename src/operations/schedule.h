#pragma once
// Scheduled cleaning: a systemd user timer (or, without systemd, a cron
// line) that runs `quillmere-cli --dir DIR run` every N minutes. The timer
// passes `run --notify`, so its runs show desktop notifications; cron runs
// have no desktop session to show them in.
//
// The timer starts a oneshot service. A oneshot service that is still
// running when its timer elapses again is not started a second time (the
// start is merged into the running one), so runs of one schedule never
// overlap; runs of a schedule and the window, or a run started by hand, are
// kept apart by the working-folder lock, and a run refused by it ends with
// status 75, which the service counts as success.
//
// Intervals that divide an hour or a day are calendar timers
// (OnCalendar=, Persistent=true: a run missed while the machine was off is
// made up once at the next start); other intervals (90m) repeat from the
// last run (OnUnitActiveSec=), for which systemd has no notion of a missed
// run. A small random delay (a tenth of the interval, at most a minute)
// keeps many machines from calling one server on the same second.
//
// The unit folder and the systemctl runner are given to CSchedule, so tests
// never touch a real user manager.

#include <functional>
#include <string>
#include <vector>
#include "operations/layer.h"

namespace quillmere::operations {

struct SScheduleRequest {
    std::string cliPath;    // absolute path of quillmere-cli
    std::string folder;     // absolute working folder
    int minutes = 0;        // the interval (see ParseInterval)
    std::string unitName;   // empty: DefaultUnitName(folder)
};

// What running `systemctl --user ARGS...` gave.
struct SCommandOutcome {
    int status = -1;        // its exit status; -1 when it could not be run or was killed
    std::string output;     // its standard output and error together
};
using SystemctlRunner = std::function<SCommandOutcome(const std::vector<std::string>& args)>;

class CSchedule {
public:
    static constexpr int kMinimumMinutes = 5;
    static constexpr int kMaximumMinutes = 7 * 24 * 60;

    // Reads "15m", "90min", "1h", "2h30m", "1d" (units m, min, minute(s),
    // h, hour(s), d, day(s); parts add up) into minutes. A bare number, a
    // fraction, an unknown unit and anything below 5 minutes or above
    // 7 days are refused with the reason.
    static bool ParseInterval(const std::string& text, int& minutes, std::string* error = nullptr);
    // "quillmere-NAME-HASH": the folder's last part (letters, digits, "_",
    // "-"; at most 24) and a hash of the whole path, so each working folder
    // has a schedule of its own and the user can tell which.
    static std::string DefaultUnitName(const std::string& folder);
    static bool ValidUnitName(const std::string& name);

    // The unit files' text. False (and why) for a path that is not absolute
    // or holds control bytes or invalid UTF-8, an interval out of range, or
    // an invalid unit name.
    static bool ServiceText(const SScheduleRequest& request, std::string& text,
                            std::string* error = nullptr);
    static bool TimerText(const SScheduleRequest& request, std::string& text,
                          std::string* error = nullptr);
    // A crontab line for the same run, for systems without systemd. Cron
    // can only repeat at intervals that divide an hour or a day; others are
    // refused with the reason.
    static bool CronLine(const SScheduleRequest& request, std::string& line,
                         std::string* error = nullptr);

    // $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user.
    static std::string DefaultUnitDirectory();
    // Runs the real `systemctl --user`, output captured (at most 64 KiB kept).
    // `program` is looked up in PATH; another one (a stand-in for tests) is
    // given the same arguments.
    static SystemctlRunner RealSystemctl(const std::string& program = "systemctl");
    // This program's own absolute path (from /proc/self/exe); empty if unknown.
    static std::string ExecutablePath();
    // The program a schedule should run: the first of `installed` that is
    // an executable file (the packaged quillmere-cli), else `running` (the
    // one asked). A timer made from a source build then follows the
    // installed program, not the build folder it happened to be run from.
    static std::string ChooseProgram(const std::vector<std::string>& installed,
                                     const std::string& running);
    // The program a service file written by ServiceText starts, as a path
    // (specifiers unescaped); empty when the text holds no such ExecStart=.
    static std::string ScheduledProgram(const std::string& serviceText);

    CSchedule(std::string unitDirectory, SystemctlRunner runner);

    // Writes NAME.service and NAME.timer, reloads the user manager and
    // enables and starts the timer. `report` says what was done or why not.
    bool Install(const SScheduleRequest& request, std::string& report);
    // Disables and stops the timer, deletes both files and reloads.
    bool Remove(const std::string& unitName, std::string& report);
    // Whether the files are there and what `systemctl --user list-timers`
    // says of the timer (next and last run).
    bool Status(const std::string& unitName, std::string& report);
    // The same, and in `warning` (empty when all is well) why the schedule
    // does not run `expectedProgram`: another program, or one that is gone.
    bool Status(const std::string& unitName, const std::string& expectedProgram, std::string& report,
                std::string& warning);

private:
    std::string UnitPath(const std::string& name, const char* suffix) const;
    std::string unitDir_;
    SystemctlRunner runner_;
};

}  // namespace quillmere::operations

/*
 * Validates a request to run the CLI's "run" on a repeating interval, then writes it out as a
 * systemd user service and timer or as an equivalent crontab line, quoting each value for the
 * format that reads it. ParseInterval, DefaultUnitName and ValidUnitName supply the request's
 * interval and unit name, and CheckRequest applies the same checks before every text is built.
 * Install writes both unit files into the directory given at construction and then drives the user
 * manager through the injected runner; Remove and Status use that same directory and runner.
 * RealSystemctl is the runner that spawns systemctl --user and captures its combined output.
 * ScheduledProgram reads back the program path that ServiceText wrote, so Status can warn when a
 * schedule starts some other program.
 */
#include "operations/schedule.h"
#include "base/ascii.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_io.h"
#include "operations/layer.h"

// The process environment (POSIX), passed on to the child.
extern char** environ;

namespace quillmere::operations {

namespace {

// Text that can stand in a unit file and on a command line: no control
// bytes (a newline would end the setting) and valid UTF-8 (systemd refuses
// anything else).
bool PlainUtf8(const std::string& s) {
    // Walks one code point at a time: i advances by the length of each sequence, so a continuation
    // byte is never read as a lead byte.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // The lead byte gives the sequence length. Bytes 0x80–0xC1 (continuation bytes or overlong
        // two-byte leads) and 0xF5 and above give 0 and are refused. For example, "é" is C3 A9, so
        // len is 2.
        int len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        // Also refuses a sequence cut off by the end of the string.
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
        // Overlong three- and four-byte forms, surrogates, beyond U+10FFFF.
        const auto c1 = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        // Second-byte limits: after E0 it must be A0 or more, after ED below A0, after F0 at least
        // 90, after F4 below 90.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 >= 0x90))
            return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// error may be null; the check still returns its verdict.
bool CheckPath(const std::string& path, const char* what, std::string* error) {
    if (path.empty() || path[0] != '/') {
        if (error) *error = std::string("The ") + what + " must be an absolute path, not \"" + path + "\".";
        return false;
    }
    if (!PlainUtf8(path)) {
        if (error)
            *error = std::string("The ") + what +
                     " holds control characters or bytes that are not UTF-8; a schedule cannot name it.";
        return false;
    }
    return true;
}

// Unit files expand "%x" specifiers in nearly every value.
std::string UnitValue(const std::string& text) {
    // Doubles every "%", so "50%" becomes "50%%", which systemd reads back as a literal "50%".
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// ExecStart='s program: systemd expands specifiers in it but no "$"
// variables, and refuses quotes and backslashes in it outright (see
// CheckRequest).
std::string ExecProgram(const std::string& path) { return "\"" + UnitValue(path) + "\""; }

// An ExecStart= argument: double quotes, with what systemd would otherwise
// interpret inside them escaped: "%" specifiers, "$" variables, and the C
// escapes of backslash and quote.
std::string ExecArgument(const std::string& word) {
    // Example: the word a"b$c becomes "a\"b$$c", quotes included.
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// One shell word inside single quotes; cron itself reads an unescaped "%"
// as the end of the command, so it is written "\%" (cron drops the "\").
std::string CronWord(const std::string& word) {
    // Example: it's 50% becomes 'it'\''s 50\%'.
    std::string out = "'";
    for (char c : word) {
        // Closes the quoted word, adds an escaped quote, and reopens it, because a single quote
        // cannot stand inside single quotes.
        if (c == '\'') out += "'\\''";
        else if (c == '%') out += "\\%";
        else out += c;
    }
    return out + "'";
}

// Picks the largest unit that divides evenly: 90 gives "90 minutes", 120 gives "2 hours", 1440
// gives "day", and 10080 gives "7 days".
std::string MinutesText(int minutes) {
    if (minutes % 1440 == 0) return minutes == 1440 ? "day" : std::to_string(minutes / 1440) + " days";
    if (minutes % 60 == 0) return minutes == 60 ? "hour" : std::to_string(minutes / 60) + " hours";
    return std::to_string(minutes) + " minutes";
}

// The calendar expression for an interval that divides an hour or a day,
// or "" when the interval needs a monotonic timer.
std::string CalendarFor(int minutes) {
    // Example: 15 gives "*-*-* *:00/15:00". 7 fails the divisibility test here and in every later
    // branch, so it gets "".
    if (minutes < 60 && 60 % minutes == 0) return "*-*-* *:00/" + std::to_string(minutes) + ":00";
    if (minutes == 60) return "*-*-* *:00:00";
    // Example: 120 gives "*-*-* 00/2:00:00". 90 is not whole hours, so it falls through to "".
    if (minutes % 60 == 0 && minutes < 1440 && 1440 % minutes == 0)
        return "*-*-* 00/" + std::to_string(minutes / 60) + ":00:00";
    // Anything longer than a day, for example 2880, needs a monotonic timer.
    if (minutes == 1440) return "*-*-* 00:00:00";
    return std::string();
}

// Checks run in order, and the first failure writes error. name is set only once paths and
// interval have passed.
bool CheckRequest(const SScheduleRequest& r, std::string& name, std::string* error) {
    if (!CheckPath(r.cliPath, "program path", error) || !CheckPath(r.folder, "working folder", error))
        return false;
    // ExecProgram does not escape quotes or backslashes, so such a program path is refused here
    // rather than written into ExecStart=.
    if (r.cliPath.find_first_of("\"'\\") != std::string::npos) {
        if (error)
            *error = "systemd cannot start a program whose path holds quotes or backslashes: " + r.cliPath;
        return false;
    }
    // Accepts 5 through 10080 minutes, matching the range ParseInterval enforces.
    if (r.minutes < CSchedule::kMinimumMinutes || r.minutes > CSchedule::kMaximumMinutes) {
        if (error)
            *error = "The interval must be from " + std::to_string(CSchedule::kMinimumMinutes) +
                     " minutes to 7 days, not " + std::to_string(r.minutes) + " minutes.";
        return false;
    }
    // A unit name given explicitly is checked by the same rule as a generated one.
    name = r.unitName.empty() ? CSchedule::DefaultUnitName(r.folder) : r.unitName;
    if (!CSchedule::ValidUnitName(name)) {
        if (error) *error = "\"" + name + "\" cannot be a unit name (letters, digits, \"-\", \"_\", \".\").";
        return false;
    }
    return true;
}

// Creates every prefix of the path in turn. For "/a/b", the first search from position 1 finds the
// slash at 2 and makes "/a", the next finds none and makes "/a/b", and the loop ends on npos.
bool MakeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        // An empty prefix arises only for an empty path; it is skipped, and the loop then ends.
        if (partial.empty()) continue;
        // EEXIST is ignored, so folders that already exist pass through.
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "Cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// A negative status means systemctl could not be run or was killed. Trailing whitespace is
// trimmed, giving for example "systemctl --user daemon-reload failed (status 1): <output>".
std::string Failure(const char* what, const SCommandOutcome& outcome) {
    std::string text = std::string("systemctl --user ") + what;
    text += outcome.status < 0 ? " could not be run" : " failed (status " + std::to_string(outcome.status) + ")";
    const std::string output(ascii::TrimRight(outcome.output));
    return output.empty() ? text + "." : text + ": " + output;
}

}  // namespace

// The text is a run of parts, each made of digits followed by letters, with nothing between parts.
// For example, "1h 30m" is refused at the space.
bool CSchedule::ParseInterval(const std::string& text, int& minutes, std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::string form = "give a number with a unit, like 15m, 90m, 1h or 2h30m";
    if (text.empty()) return refuse("No interval: " + form + ".");
    long total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        long number = 0;
        const std::size_t start = i;
        // Reads at most 6 digits. With no part over 999999 and the running total checked after
        // each part, number times 1440 stays under 2^31.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6)
            number = number * 10 + (text[i++] - '0');
        // Refuses a part that starts with no digit, or a seventh digit.
        if (i == start || (i < text.size() && text[i] >= '0' && text[i] <= '9'))
            return refuse("\"" + text + "\" is not an interval: " + form + ".");
        std::size_t unitStart = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        std::string unit = text.substr(unitStart, i - unitStart);
        // Units are matched case-insensitively, so "1H" is an hour.
        std::transform(unit.begin(), unit.end(), unit.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        long scale = 0;
        if (unit == "m" || unit == "min" || unit == "mins" || unit == "minute" || unit == "minutes") scale = 1;
        else if (unit == "h" || unit == "hour" || unit == "hours") scale = 60;
        else if (unit == "d" || unit == "day" || unit == "days") scale = 1440;
        else if (unit.empty() && i == text.size() && start == 0)
            return refuse("\"" + text + "\" has no unit: say " + text + "m for minutes or " + text +
                          "h for hours.");
        else
            return refuse("\"" + text + "\" is not an interval: " + form + ".");
        // Example: "2h30m" gives 120 + 30 = 150.
        total += number * scale;
        // Checked after each part, so a long run of parts cannot build up past the limit.
        if (total > kMaximumMinutes) return refuse("\"" + text + "\" is longer than 7 days.");
    }
    // "0m" and "3m" end here.
    if (total < kMinimumMinutes)
        return refuse("\"" + text + "\" is too often: the shortest interval is " +
                      std::to_string(kMinimumMinutes) + " minutes, to spare the mail servers.");
    minutes = static_cast<int>(total);
    return true;
}

// Example: "/home/u/Mail/" loses its trailing slash, the slug is "Mail", and the result is
// "quillmere-Mail-" plus 8 hex digits. For "/" the last part is empty, so the slug is "root".
std::string CSchedule::DefaultUnitName(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // With no slash at all, rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    std::string last = path.substr(path.rfind('/') + 1);
    std::string slug;
    for (unsigned char c : last) {
        if (slug.size() >= 24) break;
        // Any other byte, including each byte of a multi-byte UTF-8 character, becomes "_".
        slug += std::isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_';
    }
    if (slug.empty()) slug = "root";
    // FNV-1a: only to tell folders apart in a name, not for secrecy.
    std::uint32_t hash = 2166136261u;
    // Hashes the path after trailing slashes are stripped, so "/a/" and "/a" get the same unit
    // name.
    for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
    // Eight hex digits plus the terminating NUL.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    return "quillmere-" + slug + "-" + hex;
}

bool CSchedule::ValidUnitName(const std::string& name) {
    // At most 200 characters, and no leading "-" or ".". The allowed set below also admits ":".
    if (name.empty() || name.size() > 200 || name[0] == '-' || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
}

// ServiceText and TimerText each run CheckRequest, so either can be called on its own and still
// refuses a bad request.
bool CSchedule::ServiceText(const SScheduleRequest& request, std::string& text, std::string* error) {
    std::string name;
    if (!CheckRequest(request, name, error)) return false;
    // The folder is escaped twice over: with UnitValue in Description=, which expands only
    // specifiers, and with ExecArgument in ExecStart=, which also expands variables and C escapes.
    text = "# Written by quillmere-cli \"schedule install\"; \"schedule remove\" takes it away.\n"
           "[Unit]\n"
           "Description=Quillmere spam deletion in " + UnitValue(request.folder) + "\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "# --notify: a run started here tells the desktop what it removed and what\n"
           "# needs the user (quillmere-cli notify off turns that off).\n"
           "ExecStart=" + ExecProgram(request.cliPath) + " --dir " + ExecArgument(request.folder) + " run --notify\n"
           "# 75: the folder was in use by the window or another run; the next run will do.\n"
           "SuccessExitStatus=75\n"
           "# A run that hangs is ended, so the timer can start the next one. A run\n"
           "# ended before a server confirmed its QUIT has deleted nothing there.\n"
           "TimeoutStartSec=2h\n"
           "Nice=10\n";
    return true;
}

bool CSchedule::TimerText(const SScheduleRequest& request, std::string& text, std::string* error) {
    std::string name;
    if (!CheckRequest(request, name, error)) return false;
    // A tenth of the interval in seconds, capped at 60. For 5 minutes that is 5*60/10 = 30 s; for
    // 15 minutes it would be 90 s, so 60 s is used.
    const int delay = std::min(60, request.minutes * 60 / 10);
    const std::string calendar = CalendarFor(request.minutes);
    text = "# Written by quillmere-cli \"schedule install\"; \"schedule remove\" takes it away.\n"
           "[Unit]\n"
           "Description=Quillmere spam deletion every " + MinutesText(request.minutes) + " in " +
           UnitValue(request.folder) + "\n"
           "\n"
           "[Timer]\n";
    // Calendar timers get Persistent=, so a run missed while the machine was off is made up at the
    // next boot.
    if (!calendar.empty()) {
        text += "OnCalendar=" + calendar + "\n"
                "Persistent=true\n";
    } else {
        // With no calendar form, the first run comes a minute after the timer is activated, and
        // each later run comes one interval after the last one.
        text += "OnActiveSec=1min\n"
                "OnUnitActiveSec=" + std::to_string(request.minutes) + "min\n";
    }
    // Unit= names the service of the same base name, which ties the timer and service together.
    text += "RandomizedDelaySec=" + std::to_string(delay) + "s\n"
            "Unit=" + name + ".service\n"
            "\n"
            "[Install]\n"
            "WantedBy=timers.target\n";
    return true;
}

// Validates exactly as the unit texts do. The unit name is computed but plays no part in the cron
// line.
bool CSchedule::CronLine(const SScheduleRequest& request, std::string& line, std::string* error) {
    std::string name;
    if (!CheckRequest(request, name, error)) return false;
    const int m = request.minutes;
    std::string when;
    if (m < 60 && 60 % m == 0) when = "*/" + std::to_string(m) + " * * * *";
    else if (m == 60) when = "0 * * * *";
    else if (m % 60 == 0 && m < 1440 && 1440 % m == 0) when = "0 */" + std::to_string(m / 60) + " * * *";
    else if (m == 1440) when = "0 0 * * *";
    else {
        if (error)
            *error = "cron can only repeat at intervals that divide an hour or a day (like 15m or 2h), not every " +
                     MinutesText(m) + "; the systemd timer can.";
        return false;
    }
    // A path already holding "\%" is refused rather than quoted by CronWord.
    for (const std::string* path : {&request.cliPath, &request.folder}) {
        if (path->find("\\%") != std::string::npos) {
            if (error) *error = "cron cannot be given a path with \"\\%\" in it: " + *path;
            return false;
        }
    }
    // No --notify, because cron runs have no desktop session to show notifications in.
    line = when + " " + CronWord(request.cliPath) + " --dir " + CronWord(request.folder) + " run";
    return true;
}

// XDG_CONFIG_HOME counts only when it is absolute. If HOME is unset or empty, the result is
// "/.config/systemd/user".
std::string CSchedule::DefaultUnitDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/systemd/user";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "") + "/.config/systemd/user";
}

std::string CSchedule::ExecutablePath() {
    char buf[4096];
    // readlink does not add a NUL, so the string is built from the returned length. Failure or an
    // empty result gives "".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Entries that are not absolute paths are skipped, as are entries that are not regular files or
// that this process cannot execute.
std::string CSchedule::ChooseProgram(const std::vector<std::string>& installed,
                                     const std::string& running) {
    for (const std::string& path : installed) {
        struct stat st {};
        if (!path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return running;
}

// Only an ExecStart=" at the start of a line counts; matches in the middle of a line, such as in a
// comment, are skipped.
std::string CSchedule::ScheduledProgram(const std::string& serviceText) {
    static const std::string kKey = "ExecStart=\"";
    std::size_t at = 0;
    while ((at = serviceText.find(kKey, at)) != std::string::npos) {
        // The break leaves at on the accepted match. Otherwise the search resumes past this
        // occurrence.
        if (at == 0 || serviceText[at - 1] == '\n') break;
        at += kKey.size();
    }
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + kKey.size();
    const std::size_t end = serviceText.find('"', start);
    const std::size_t line = serviceText.find('\n', start);
    // The closing quote must be on the same line, or the text is not what ServiceText wrote.
    if (end == std::string::npos || (line != std::string::npos && line < end)) return std::string();
    // ExecProgram wrote every "%" doubled.
    std::string path;
    // Undoes the doubling, so "a%%b" reads back as "a%b".
    for (std::size_t i = start; i < end; ++i) {
        path += serviceText[i];
        if (serviceText[i] == '%' && i + 1 < end && serviceText[i + 1] == '%') ++i;
    }
    return path;
}

// The returned closure keeps its own copy of program, so it outlives the argument.
SystemctlRunner CSchedule::RealSystemctl(const std::string& program) {
    return [program](const std::vector<std::string>& args) {
        SCommandOutcome outcome;
        int fds[2];
        // Both pipe ends are close-on-exec. The dup2 actions below give the child plain
        // descriptors 1 and 2, which stay open across exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            outcome.output = std::strerror(errno);
            return outcome;
        }
        std::vector<std::string> words = {program, "--user"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into words, which lives until after the spawn.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null, so systemctl cannot wait on input.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Standard output and error go to the same pipe, so output holds both, interleaved as
        // written.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        pid_t pid = 0;
        // posix_spawnp searches PATH and returns an error number rather than setting errno. The
        // parent closes its write end right after, so the read loop sees end-of-file once the
        // child exits.
        const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // On a failed spawn, status stays -1.
        if (rc != 0) {
            ::close(fds[0]);
            outcome.output = "cannot run " + program + ": " + std::strerror(rc);
            return outcome;
        }
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Reading goes on past the cap and the excess is dropped, so the child never blocks on
            // a full pipe. The last chunk kept may carry output up to 4095 bytes past 65536.
            if (outcome.output.size() < 65536) outcome.output.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        int status = 0;
        // Retries waitpid when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal reports -1, like one that could not be run.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    };
}

CSchedule::CSchedule(std::string unitDirectory, SystemctlRunner runner)
    : unitDir_(std::move(unitDirectory)), runner_(std::move(runner)) {}

std::string CSchedule::UnitPath(const std::string& name, const char* suffix) const {
    return unitDir_ + "/" + name + suffix;
}

// The order is: validate both texts, write both files, run daemon-reload, then enable --now. A
// failure after the files are written leaves them in place, and the report says so.
bool CSchedule::Install(const SScheduleRequest& request, std::string& report) {
    std::string service, timer, why;
    if (!ServiceText(request, service, &why) || !TimerText(request, timer, &why)) {
        report = why;
        return false;
    }
    // Repeats CheckRequest's naming rule, so the file names match the timer's Unit= line.
    const std::string name = request.unitName.empty() ? DefaultUnitName(request.folder) : request.unitName;
    if (!MakeDirectories(unitDir_, why) ||
        // The user's own systemd folder, outside the working folder: the
        // units are made as the user's other files are.
        !WriteFileAtomically(UnitPath(name, ".service"), service, &why, kUserFileMode) ||
        !WriteFileAtomically(UnitPath(name, ".timer"), timer, &why, kUserFileMode)) {
        report = why;
        return false;
    }
    // The reload must come first so the manager sees the new files before it is asked to enable
    // them.
    SCommandOutcome reload = runner_({"daemon-reload"});
    if (reload.status != 0) {
        report = "The unit files are written in " + unitDir_ + ", but " + Failure("daemon-reload", reload);
        return false;
    }
    SCommandOutcome enable = runner_({"enable", "--now", name + ".timer"});
    if (enable.status != 0) {
        report = "The unit files are written in " + unitDir_ + ", but " +
                 Failure(("enable --now " + name + ".timer").c_str(), enable);
        return false;
    }
    report = "Scheduled: " + name + ".timer runs \"" + request.cliPath + " --dir " + request.folder + " run --notify\" every " +
             MinutesText(request.minutes) + ". Runs happen while you are logged in, or always after "
             "\"loginctl enable-linger\".";
    return true;
}

bool CSchedule::Remove(const std::string& unitName, std::string& report) {
    if (!ValidUnitName(unitName)) {
        report = "\"" + unitName + "\" cannot be a unit name.";
        return false;
    }
    const std::string servicePath = UnitPath(unitName, ".service");
    const std::string timerPath = UnitPath(unitName, ".timer");
    // When neither file exists, the result is true with a message, so removing twice is not a
    // failure.
    if (!FileExists(timerPath) && !FileExists(servicePath)) {
        report = "No schedule " + unitName + " is installed in " + unitDir_ + ".";
        return true;
    }
    // A timer the manager never loaded cannot be disabled; the files go all
    // the same, and the reload forgets it.
    SCommandOutcome disable = runner_({"disable", "--now", unitName + ".timer"});
    std::string problems;
    // A failed disable is recorded but does not stop the deletion.
    if (disable.status != 0) problems += " " + Failure(("disable --now " + unitName + ".timer").c_str(), disable);
    for (const std::string& path : {timerPath, servicePath}) {
        // ENOENT is ignored, so a pair with only one file present still removes cleanly.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            report = "Cannot delete " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    SCommandOutcome reload = runner_({"daemon-reload"});
    if (reload.status != 0) problems += " " + Failure("daemon-reload", reload);
    report = "Removed the schedule " + unitName + "." + problems;
    // True only when both the disable and the reload succeeded.
    return problems.empty();
}

// Without an expected program, no check of the service's program is made.
bool CSchedule::Status(const std::string& unitName, std::string& report) {
    std::string warning;
    return Status(unitName, std::string(), report, warning);
}

bool CSchedule::Status(const std::string& unitName, const std::string& expectedProgram, std::string& report,
                       std::string& warning) {
    warning.clear();
    if (!ValidUnitName(unitName)) {
        report = "\"" + unitName + "\" cannot be a unit name.";
        return false;
    }
    // Only the timer file decides whether a schedule counts as installed.
    if (!FileExists(UnitPath(unitName, ".timer"))) {
        report = "No schedule " + unitName + " is installed in " + unitDir_ + ".";
        return true;
    }
    std::string service;
    // The program check runs only when an expected program is given and the service file can be
    // read.
    if (!expectedProgram.empty() && ReadWholeFile(UnitPath(unitName, ".service"), service)) {
        const std::string scheduled = ScheduledProgram(service);
        struct stat st {};
        if (scheduled.empty())
            warning = "The schedule " + unitName + " does not run quillmere-cli as \"schedule install\" wrote it.";
        else if (scheduled != expectedProgram && ::stat(scheduled.c_str(), &st) != 0)
            warning = "The schedule " + unitName + " runs " + scheduled + ", which is no longer there.";
        else if (scheduled != expectedProgram)
            warning = "The schedule " + unitName + " runs " + scheduled + ", not " + expectedProgram + ".";
        if (!warning.empty())
            warning += " \"schedule install --every INTERVAL\" writes it again to run " + expectedProgram + ".";
    }
    // Lists only this timer, including when it is inactive.
    SCommandOutcome timers = runner_({"list-timers", "--all", "--no-pager", unitName + ".timer"});
    if (timers.status != 0) {
        report = "The schedule " + unitName + " is installed in " + unitDir_ + ", but " +
                 Failure("list-timers", timers);
        return false;
    }
    report = std::string(ascii::TrimRight(timers.output));
    return true;
}

}  // namespace quillmere::operations

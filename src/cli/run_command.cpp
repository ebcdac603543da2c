// quillmere-cli run [--dry-run] [--band LOW-HIGH] [--max-share PERCENT]
//                   [--notify | --no-notify] [--parallel N]
//
// The unattended clean-up (core/unattended_run.h): check the marked
// accounts, identify, delete what the identifier marked and deserves trust
// (or, with --dry-run, print what would go), journal it. Its typed result
// becomes lines in cli/run_words.h: the summary goes to stdout, what needs
// attention to stderr (with the journal's priority prefixes under
// systemd), and the exit status says what happened
// (core/run_exit_codes.h). It never asks anything.
//
// With --notify (the timer of "schedule install" passes it) the run also
// tells the desktop what it removed and what needs the user
// (core/run_notices.h), unless --no-notify, "notify off" or the want of a
// session bus says otherwise.

#include <cstdio>
#include <string>

#include "base/desktop_notifier.h"
#include "base/diagnostics.h"
#include "base/working_folder.h"
#include "cli/commands.h"
#include "cli/run_words.h"
#include "app/app_core.h"
#include "app/run_exit_codes.h"
#include "presenters/run_notices.h"
#include "operations/unattended_run.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

const char* const kRunSynopsis =
    "[--dry-run] [--band LOW-HIGH] [--max-share PERCENT] [--notify | --no-notify] [--parallel N]";

// A whole number from 1 to 100.
bool ParsePercent(const std::string& text, int& out) {
    if (text.empty() || text.size() > 3) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 100) return false;
    out = v;
    return true;
}

// The desktop notices of a run (core/run_notices.h). What cannot be
// sent or remembered is a warning: the run itself went as it went.
void NotifyDesktop(CAppCore& app, const SUnattendedResult& result) {
    const CWorkingFolder& folder = app.Context().folder;
    if (!CRunNotices::Enabled(folder.WorkingPath(CRunNotices::kSettingFile))) return;
    if (!CSessionBusNotifier::SessionBusAvailable()) return;
    const std::string memoryPath = folder.WorkingPath(SNoticeMemory::kFileName);
    std::string error;
    SNoticeMemory memory = SNoticeMemory::Read(memoryPath, &error);
    if (!error.empty())
        CliDiagnose(EDiagnostic::Warning, std::string("quillmere-cli: run: ") +
                                              SNoticeMemory::kFileName + " was not read: " + error);
    const SNoticeMemory before = memory;
    CSessionBusNotifier sender;
    for (const std::string& why : CRunNotices(sender, folder.WorkingDirectory()).Tell(result, memory))
        CliDiagnose(EDiagnostic::Warning, "quillmere-cli: run: no desktop notification: " + why);
    if (memory == before) return;
    error.clear();
    if (!memory.Write(memoryPath, &error))
        CliDiagnose(EDiagnostic::Warning, std::string("quillmere-cli: run: ") +
                                              SNoticeMemory::kFileName + " could not be written: " + error);
}

}  // namespace

int CliRun(CAppCore& app, const CliArgs& given) {
    CliArgs args = given;
    if (!CliTakeParallel(app, args)) return CliUsage("run", kRunSynopsis);
    SUnattendedOptions options;
    bool notify = false, noNotify = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dry-run") {
            options.dryRun = true;
        } else if (args[i] == "--notify") {
            notify = true;
        } else if (args[i] == "--no-notify") {
            noNotify = true;
        } else if (args[i] == "--band" && i + 1 < args.size()) {
            options.band = CUnattendedRun::ParseBand(args[++i]);
            if (!options.band) {
                CliSay("quillmere-cli: --band takes LOW-HIGH, two scores with LOW <= HIGH "
                       "(HIGH may be left out)\n");
                return CliUsage("run", kRunSynopsis);
            }
        } else if (args[i] == "--max-share" && i + 1 < args.size()) {
            if (!ParsePercent(args[++i], options.maxSharePercent)) {
                std::fputs("quillmere-cli: --max-share takes a whole percentage from 1 to 100\n",
                           stderr);
                return CliUsage("run", kRunSynopsis);
            }
        } else {
            return CliUsage("run", kRunSynopsis);
        }
    }
    const SUnattendedResult result = CUnattendedRun(app.Mail()).Run(options);
    const SCliRunLines lines = CliRunLines(result);

    for (const std::string& line : lines.summary) CliPrintLine(line);
    if (options.dryRun && !result.deletion.dryRun.empty()) {
        CliPrintDryRun(result.deletion.dryRun, false);
    }
    std::fflush(stdout);
    // The list as the run left it, for a look afterwards.
    if (result.listed > 0 && !options.dryRun) CliSaveMessages(app, SWorkingFiles::kMessage);

    for (const std::string& e : lines.errors)
        CliDiagnose(CliRunExit(result) == RunExit::kOk ? EDiagnostic::Warning : EDiagnostic::Error, e);
    for (const std::string& w : lines.warnings) CliDiagnose(EDiagnostic::Warning, w);
    if (!lines.tally.empty()) CliDiagnose(EDiagnostic::Info, lines.tally);
    // --no-notify wins wherever it stands: it is what a user adds to a
    // command line the timer wrote.
    if (notify && !noNotify) NotifyDesktop(app, result);
    return CliRunExit(result);
}

}  // namespace quillmere::cli

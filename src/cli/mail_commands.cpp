// quillmere-cli check [ROW...] [-o FILE] [--lines N] [--parallel N]
// quillmere-cli parallel [N]
//
// Checks the marked account rows (or only the rows listed), saves the
// message list to an offline message file and prints the account status
// line and the Header window's status line as the check left them. An
// account that fails does not stop the others: each failure is named on
// stderr, the rows of the accounts checked are saved, and the exit status
// is 1.
//
// A relative FILE names a file in the working directory, like the working
// files themselves.
//
// parallel: prints or sets how many accounts the mail commands (and the
// window) work on at once; --parallel N sets it for one command.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "cli/commands.h"
#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "operations/mail_commands.h"
#include "cli/cli_words.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

const char* const kCheckSynopsis = "[ROW...] [-o FILE] [--lines N] [--parallel N]";

}  // namespace

int CliCheck(CAppCore& app, const CliArgs& given) {
    CliArgs args = given;
    if (!CliTakeParallel(app, args)) return CliUsage("check", kCheckSynopsis);
    std::set<int> rows;
    std::string file = SWorkingFiles::kMessage;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option at the end without its value is no ROW.
        if ((a == "-o" || a == "--lines") && i + 1 >= args.size()) {
            CliSay("quillmere-cli: %s takes %s\n", a.c_str(),
                   a == "-o" ? "a FILE to save the message list to" : "a number of body lines");
            return CliUsage("check", kCheckSynopsis);
        }
        if (a == "-o") {
            file = args[++i];
            if (file.empty()) return CliUsage("check", kCheckSynopsis);
        } else if (a == "--lines") {
            const long n = CliParseNumber(args[++i], 0, 100000);
            if (n < 0) {
                CliSay("quillmere-cli: --lines takes a number of body lines (0 or more)\n");
                return CliUsage("check", kCheckSynopsis);
            }
            app.Context().topLineCount = static_cast<int>(n);
            app.Headers().linesText = args[i];
        } else {
            const long row = CliParseNumber(a, 1, CAccountTable::kCapacity);
            if (row < 0) {
                CliSay("quillmere-cli: ROW must be a number from 1 to %d\n",
                       CAccountTable::kCapacity);
                return CliUsage("check", kCheckSynopsis);
            }
            rows.insert(static_cast<int>(row));
        }
    }

    // A list that could not be saved would be a check for nothing: a folder,
    // a pipe or a device named as FILE is refused before any server is
    // asked (the save would refuse it all the same).
    if (const std::string problem = FileProblem(app.Context().folder.Resolve(file));
        !problem.empty() && problem != "does not exist") {
        CliSay("quillmere-cli: check: %s %s; nothing was checked\n", file.c_str(), problem.c_str());
        return 1;
    }

    if (!rows.empty()) {
        // The rows listed stand for the user's marks of this run only: the
        // account file is not rewritten for them.
        for (int r = 1; r <= CAccountTable::kCapacity; ++r)
            app.Accounts().SetCheckState(r, rows.count(r) ? EAccountCheck::Check : EAccountCheck::None);
    }

    const SCheckResult result = app.Mail().CheckMarkedAccounts();
    const bool ok = result.ok;
    // The status lines as the check left them, before anything else is said.
    const std::string accountLine = app.Accounts().statusLine;
    const std::string headerLine = app.Headers().statusLine;

    // Every account that failed, and why (its Info cell); the others were
    // checked all the same.
    std::vector<std::string> why;
    if (!ok) {
        for (const SAccountOutcome& failed : result.accounts)
            if (failed.failed && !failed.info.empty()) why.push_back(CliAccountFailure(failed));
        if (why.empty()) why.push_back(CliCheckStatus(result, accountLine));
    }

    bool saved = true;
    // A run that listed nothing leaves an earlier file alone.
    if (ok || app.Headers().RowCount() > 0) saved = CliSaveMessages(app, file);

    // A failed check's account status line is its error, and goes with the
    // others to stderr only: stdout holds what was done.
    if (ok) CliPrintLine(CliCheckStatus(result, accountLine));
    CliPrintLine(headerLine);
    std::fflush(stdout);
    for (const std::string& w : why) CliSay("quillmere-cli: check: %s\n", w.c_str());
    return ok && saved ? 0 : 1;
}

int CliParallel(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "[N]";
    CSettings& settings = app.Settings();
    if (args.empty()) {
        CliPrintLine(std::to_string(settings.parallelAccounts));
        return 0;
    }
    const long n = args.size() == 1 ? CliParseNumber(args[0], 1, CSettings::kMaxParallel) : -1;
    if (n < 0) {
        CliSay("quillmere-cli: parallel takes a number of accounts from 1 to %d\n", CSettings::kMaxParallel);
        return CliUsage("parallel", kSynopsis);
    }
    if (const int refused = CliTakeFolder(app)) return refused;
    settings.parallelAccounts = static_cast<int>(n);
    std::string error;
    if (!settings.WriteParallelSetting(&error)) {
        CliSay("quillmere-cli: %s could not be written: %s\n", CSettings::kParallelFile, error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace quillmere::cli

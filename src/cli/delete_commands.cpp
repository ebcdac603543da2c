// quillmere-cli delete FILE [--dry-run] [--parallel N]
// quillmere-cli direct-delete ROW COUNT [--no-keep] [--dry-run]
//
// --dry-run logs in and finds each message as the deletion would, sends no
// DELE, changes no file, and prints what would be deleted and what left
// (and why) as TSV with a heading line; the summary goes to stderr.
//
// delete: loads the offline message file, deletes its marked messages on
// their servers, rewrites the file with the rows' new status words and
// prints the result message. It fails (exit 1) when a marked message was
// left on its server, since a scheduled clean-up must not pass over that
// silently.
//
// direct-delete: deletes the first COUNT messages of the account in ROW,
// sparing those that hold a "Keep" keyword unless --no-keep, and those the
// default offline file (where run leaves its list) shows in the review band
// ("Unsure*"), and prints the account status line.

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "cli/commands.h"
#include "cli/cli_words.h"
#include "messages/header_list.h"
#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "operations/direct_delete_count.h"
#include "operations/mail_commands.h"
#include "cli/layer.h"

namespace quillmere::cli {

int CliDelete(CAppCore& app, const CliArgs& given) {
    CliArgs args = given;
    if (!CliTakeParallel(app, args)) return CliUsage("delete", "FILE [--dry-run] [--parallel N]");
    CliArgs positional;
    bool dryRun = false;
    for (const std::string& a : args) {
        if (a == "--dry-run")
            dryRun = true;
        else
            positional.push_back(a);
    }
    if (positional.size() != 1 || positional[0].empty() || positional[0].rfind("--", 0) == 0)
        return CliUsage("delete", "FILE [--dry-run] [--parallel N]");
    const std::string& file = positional[0];
    if (!CliLoadMessages(app, file)) return 1;

    const SMarkedDeletionResult result = app.Mail().DeleteMarkedMessages(dryRun);
    if (dryRun) {
        // Nothing changed: the file stays as it is.
        if (!result.nothingMarked) CliPrintDryRun(result.dryRun, false);
        std::fflush(stdout);
        CliSay("quillmere-cli: delete: %s\n", CWindowWords::MarkedDeletionText(result.end).c_str());
        for (const SAccountOutcome& a : result.accounts)
            if (a.failed) return 1;
        return 0;
    }

    // The rows' status words changed only where the servers confirmed; the
    // file is rewritten either way, so it never claims less or more.
    const bool saved = CliSaveMessages(app, file);
    const std::string said = CWindowWords::MarkedDeletionStatusText(result);
    CliPrintLine(said);
    std::fflush(stdout);
    // Rows still carrying a mark that a successful deletion would have
    // turned into "Deleted" or "Deleted*".
    const int left = result.stillMarked;
    if (left > 0) {
        // Messages whose QUIT answer was lost are not "not deleted": nobody
        // knows yet, and the account's next check will tell.
        if (result.uncertain >= left)
            CliSay("quillmere-cli: delete: %d marked message%s may have been deleted: %s\n", left,
                   left == 1 ? "" : "s", said.c_str());
        else
            CliSay("quillmere-cli: delete: %d marked message%s not deleted: %s\n", left,
                   left == 1 ? " was" : "s were", said.c_str());
        return 1;
    }
    return saved ? 0 : 1;
}

int CliDirectDelete(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "ROW COUNT [--no-keep] [--dry-run]";
    bool keep = true;
    bool dryRun = false;
    CliArgs positional;
    for (const std::string& a : args) {
        if (a == "--no-keep")
            keep = false;
        else if (a == "--dry-run")
            dryRun = true;
        else
            positional.push_back(a);
    }
    if (positional.size() != 2) return CliUsage("direct-delete", kSynopsis);
    const long row = CliParseNumber(positional[0], 1, CAccountTable::kCapacity);
    const long count = CliParseNumber(positional[1], 1, 999999999);
    if (row < 0) {
        CliSay("quillmere-cli: ROW must be a number from 1 to %d\n",
               CAccountTable::kCapacity);
        return CliUsage("direct-delete", kSynopsis);
    }
    if (count < 0) {
        CliSay("quillmere-cli: COUNT must be a number of messages (1 or more)\n");
        return CliUsage("direct-delete", kSynopsis);
    }
    // The list a run left: what it shows for review stays on the server,
    // as it would with the list shown in the window. A damaged file lends
    // the rows read before the damage; the file itself is not written.
    const std::string listed = app.Context().folder.WorkingPath(SWorkingFiles::kMessage);
    if (FileExists(listed)) {
        std::string ignored;
        app.Headers().LoadOfflineFileFrom(listed, ignored);
    }
    const SDirectDeletionResult result =
        app.Mail().DeleteDirect(static_cast<int>(row), SDirectDeletionRequest{count, keep, dryRun});
    // The account status line as the run left it: where a failed log-in
    // said nothing of its own there, the line it found stands.
    const std::string said = CWindowWords::DirectDeletionStatusText(result);
    const std::string accountLine = said.empty() ? app.Accounts().statusLine : said;

    if (dryRun && !result.countRefused && result.ok) {
        CliPrintDryRun(result.dryRun, true);
        std::fflush(stdout);
        CliSay("quillmere-cli: direct-delete: %s\n", CWindowWords::DirectDryRunText(result.dryRunEnd).c_str());
        return 0;
    }
    CliPrintLine(accountLine);
    std::fflush(stdout);
    // A COUNT above the mail count is refused, and the run ends having
    // deleted nothing: that is no success.
    if (!result.ok || result.countRefused) {
        CliSay("quillmere-cli: direct-delete: row %ld: %s\n", row,
               result.countRefused ? kDirectDeleteCountMessage : result.account.info.c_str());
        return 1;
    }
    return 0;
}

}  // namespace quillmere::cli

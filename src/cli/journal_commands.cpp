// quillmere-cli journal [--since DATE] [--account NAME]
// quillmere-cli journal --keep-days N
//
// Prints the deletion journal, newest first, as TSV with a heading line, or
// sets how many days it keeps deleted mail. Listing only reads: it does not
// take the working folder, and a folder without a journal prints the heading
// alone (no journal file is made for it). Setting the days writes the
// journal and takes the folder like every other writing command.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "cli/commands.h"
#include "core/app_core.h"
#include "core/deletion_journal.h"
#include "core/review_text.h"
#include "core/run_exit_codes.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

const char* const kJournalSynopsis = "[--since DATE] [--account NAME] | --keep-days N";
// State: "deleted" once the server confirmed; "pending" while it is not
// known whether the server deleted the message (its answer to QUIT was lost;
// the account's next check settles it).
const char* const kHeading = "Time\tAccount\tUID\tFrom\tSubject\tDate\tStatus\tReason\tState";

std::string KeptText(int days) {
    if (days == 0) return "The deletion journal keeps deleted mail for ever.";
    return "The deletion journal keeps deleted mail for " + std::to_string(days) +
           (days == 1 ? " day." : " days.");
}

int SetKeepDays(CAppCore& app, int days) {
    if (const int status = CliTakeFolder(app); status != RunExit::kOk) return status;
    std::string error;
    CDeletionJournal* journal = app.Journal(&error);
    if (!journal) return RunExit::kConfiguration;
    int removed = 0;
    // Asked for on the command line, the shorter keeping applies at once.
    if (!journal->SetRetentionDays(days, &error) || !journal->Purge(days, &error, &removed)) {
        CliSay("quillmere-cli: %s\n", error.c_str());
        return RunExit::kAccountFailed;
    }
    std::string line = KeptText(days);
    if (removed > 0)
        line += " " + std::to_string(removed) + (removed == 1 ? " older entry was" : " older entries were") +
                " removed.";
    CliPrintLine(line);
    return RunExit::kOk;
}

}  // namespace

int CliJournal(CAppCore& app, const CliArgs& args) {
    SJournalQuery query;
    // From and Subject are shown as the window shows them, from the text
    // that was retrieved (review_text.h).
    query.withStoredText = true;
    long keepDays = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--since" && i + 1 < args.size()) {
            std::int64_t since = 0;
            std::string error;
            if (!CDeletionJournal::ParseSince(args[++i], since, &error)) {
                CliSay("quillmere-cli: --since: %s\n", error.c_str());
                return CliUsage("journal", kJournalSynopsis);
            }
            query.since = since;
        } else if (a == "--account" && i + 1 < args.size()) {
            query.account = args[++i];
            if (query.account.empty()) return CliUsage("journal", kJournalSynopsis);
        } else if (a == "--keep-days" && i + 1 < args.size()) {
            keepDays = CliParseNumber(args[++i], 0, CDeletionJournal::kMaxRetentionDays);
            if (keepDays < 0) {
                CliSay("quillmere-cli: --keep-days takes a number of days from 0 (for ever) to %d\n",
                       CDeletionJournal::kMaxRetentionDays);
                return CliUsage("journal", kJournalSynopsis);
            }
        } else {
            return CliUsage("journal", kJournalSynopsis);
        }
    }
    if (keepDays >= 0) {
        if (query.since || !query.account.empty()) return CliUsage("journal", kJournalSynopsis);
        return SetKeepDays(app, static_cast<int>(keepDays));
    }

    CliPrintLine(kHeading);
    if (!FileExists(app.ctx.folder.WorkingPath(CDeletionJournal::kFileName))) return RunExit::kOk;
    std::string error;
    CDeletionJournal* journal = app.Journal(&error);
    if (!journal) return RunExit::kConfiguration;
    std::vector<SJournalEntry> entries;
    if (!journal->Query(query, entries, &error)) {
        CliSay("quillmere-cli: %s\n", error.c_str());
        return RunExit::kAccountFailed;
    }
    for (const SJournalEntry& e : entries) {
        const SReviewHeader shown = ReviewHeaderOf(e.storedText, e.from, e.subject);
        CliPrintLine(CDeletionJournal::TimeText(e.deletedAt) + "\t" + CliEscape(e.account) + "\t" +
                     CliEscape(e.uid) + "\t" + CliEscape(shown.from) + "\t" + CliEscape(shown.subject) +
                     "\t" + CliEscape(e.date) + "\t" + CliEscape(e.status) + "\t" + CliEscape(e.reasoning) +
                     (e.pending ? "\tpending" : "\tdeleted"));
    }
    return RunExit::kOk;
}

}  // namespace quillmere::cli

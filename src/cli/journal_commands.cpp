// quillmere-cli journal [--since DATE] [--account NAME] [--folders]
// quillmere-cli journal [--keep-days N] [--keep-mb M]
// quillmere-cli journal restore ID... --to PATH
// quillmere-cli journal good ID... [--keep-sender]
//
// Prints the deletion journal, newest first, as TSV with a heading line, or
// sets how long it keeps deleted mail and how much room the whole copies
// may take. Listing only reads: it does not take the working folder, and a
// folder without a journal prints the heading alone (no journal file is
// made for it). Setting the limits writes the journal and takes the folder
// like every other writing command.
//
// `restore` writes messages back out of the journal (journal_actions.h):
// PATH ending in ".eml" (one message), ".mbox" (appended) or a Maildir
// folder. It writes no working file and takes no folder. An entry that has
// no whole copy is written from its retrieved text, and the command says
// which and ends with status 1.
//
// `good` learns the messages as good in the learned method and, with
// --keep-sender, keeps their senders by a "Keep" rule: it writes the learned
// store and the keyword file, so it takes the folder.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "cli/commands.h"
#include "app/app_core.h"
#include "journal/deletion_journal.h"
#include "app/journal_actions.h"
#include "messages/review_text.h"
#include "app/run_exit_codes.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

const char* const kJournalSynopsis =
    "[--since DATE] [--account NAME] [--folders] | [--keep-days N] [--keep-mb M] | restore ID... --to PATH | "
    "good ID... [--keep-sender]";
// State: "deleted" once the server confirmed; "pending" while it is not
// known whether the server deleted the message (its answer to QUIT was lost;
// the account's next check settles it). ID: the entry's number, which
// `restore` and `good` take. Removal: "deleted", or "moved to Junk" where
// an IMAP account moved the message to its junk folder (the server keeps
// it there); empty while pending.
const char* const kHeading =
    "Time\tAccount\tUID\tFrom\tSubject\tDate\tStatus\tReason\tState\tID\tRemoval";
// With --folders, where an IMAP message was: its folder and the folder's
// UIDVALIDITY, empty for POP3 and for entries journalled before they were
// kept. Asked for, not always printed: the plain list keeps its columns.
const char* const kFolderHeading = "\tFolder\tUIDVALIDITY";

std::string KeptText(int days) {
    if (days == 0) return "The deletion journal keeps deleted mail for ever.";
    return "The deletion journal keeps deleted mail for " + std::to_string(days) +
           (days == 1 ? " day." : " days.");
}

std::string KeptCopiesText(int mb) {
    if (mb == 0) return "It keeps whole copies of deleted messages without a size limit.";
    return "It keeps whole copies of deleted messages within " + std::to_string(mb) + " MB.";
}

// Either limit, or both; -1: not given.
int SetKeep(CAppCore& app, int days, int mb) {
    if (const int status = CliTakeFolder(app); status != RunExit::kOk) return status;
    std::string error;
    CDeletionJournal* journal = app.Journal(&error);
    if (!journal) return RunExit::kConfiguration;
    int removed = 0, dropped = 0;
    // Asked for on the command line, the smaller keeping applies at once.
    if ((days >= 0 && (!journal->SetRetentionDays(days, &error) || !journal->Purge(days, &error, &removed))) ||
        (mb >= 0 && (!journal->SetCopyLimitMb(mb, &error) ||
                     !journal->PurgeCopies(static_cast<std::int64_t>(mb) * 1000 * 1000, &error, &dropped)))) {
        CliSay("quillmere-cli: %s\n", error.c_str());
        return RunExit::kAccountFailed;
    }
    if (days >= 0) {
        std::string line = KeptText(days);
        if (removed > 0)
            line += " " + std::to_string(removed) + (removed == 1 ? " older entry was" : " older entries were") +
                    " removed.";
        CliPrintLine(line);
    }
    if (mb >= 0) {
        std::string line = KeptCopiesText(mb);
        if (dropped > 0)
            line += " " + std::to_string(dropped) + (dropped == 1 ? " older copy was" : " older copies were") +
                    " dropped; their entries stay.";
        CliPrintLine(line);
    }
    return RunExit::kOk;
}

// Entry numbers: positive whole numbers.
bool ParseIds(const CliArgs& args, std::size_t from, std::size_t to, std::vector<std::int64_t>& ids) {
    for (std::size_t i = from; i < to; ++i) {
        const std::string& a = args[i];
        if (a.empty() || a.size() > 18 || a.find_first_not_of("0123456789") != std::string::npos) return false;
        const std::int64_t id = std::stoll(a);
        if (id <= 0) return false;
        ids.push_back(id);
    }
    return !ids.empty();
}

int Restore(CAppCore& app, const CliArgs& args) {
    std::vector<std::int64_t> ids;
    std::string to;
    std::size_t end = args.size();
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--to") {
            if (i + 2 != args.size() || args[i + 1].empty()) return CliUsage("journal", kJournalSynopsis);
            to = args[i + 1];
            end = i;
            break;
        }
    if (to.empty() || !ParseIds(args, 1, end, ids)) return CliUsage("journal", kJournalSynopsis);
    const std::string path = to[0] == '/' ? to : app.Context().folder.WorkingPath(to);
    if (!FileExists(app.Context().folder.WorkingPath(CDeletionJournal::kFileName))) {
        CliSay("quillmere-cli: the deletion journal has no entry %lld.\n", static_cast<long long>(ids.front()));
        return RunExit::kAccountFailed;
    }
    std::string error;
    CDeletionJournal* journal = app.Journal(&error);
    if (!journal) return RunExit::kConfiguration;
    const SRestoreResult result = RestoreJournalEntries(*journal, ids, path);
    if (!result.ok) {
        for (const SPartialRestore& p : result.unreadable)
            if (result.unreadable.size() > 1 || p.why != result.error)
                CliPrintError("quillmere-cli: entry " + std::to_string(p.id) + " was not written: " + p.why);
        CliPrintError("quillmere-cli: nothing more was written: " + result.error);
        if (result.written > 0)
            CliPrintLine(std::to_string(result.written) + (result.written == 1 ? " message" : " messages") +
                         " written to " + path + " before that.");
        return RunExit::kAccountFailed;
    }
    CliPrintLine(std::to_string(result.written) + (result.written == 1 ? " message" : " messages") +
                 " written to " + path + ".");
    for (const SPartialRestore& p : result.partial)
        CliPrintError("quillmere-cli: entry " + std::to_string(p.id) + " has " + p.why +
                      ": it was written from the text that was retrieved of it (the header and the first "
                      "lines), not whole.");
    for (const SPartialRestore& p : result.unreadable)
        CliPrintError("quillmere-cli: entry " + std::to_string(p.id) + " was not written: " + p.why);
    return result.partial.empty() && result.unreadable.empty() ? RunExit::kOk : RunExit::kAccountFailed;
}

int Good(CAppCore& app, const CliArgs& args) {
    std::vector<std::int64_t> ids;
    bool keepSender = false;
    std::size_t end = args.size();
    if (end > 1 && args[end - 1] == "--keep-sender") {
        keepSender = true;
        --end;
    }
    if (!ParseIds(args, 1, end, ids)) return CliUsage("journal", kJournalSynopsis);
    if (const int status = CliTakeFolder(app); status != RunExit::kOk) return status;
    if (!FileExists(app.Context().folder.WorkingPath(CDeletionJournal::kFileName))) {
        CliSay("quillmere-cli: the deletion journal has no entry %lld.\n", static_cast<long long>(ids.front()));
        return RunExit::kAccountFailed;
    }
    const SGoodResult result = LearnJournalEntriesAsGood(app, ids, keepSender);
    if (!result.ok) {
        CliPrintError("quillmere-cli: " + result.error);
        return RunExit::kAccountFailed;
    }
    CliPrintLine("Learnt\t" + std::to_string(result.learnt.learnt));
    CliPrintLine("Moved\t" + std::to_string(result.learnt.moved));
    CliPrintLine("Unchanged\t" + std::to_string(result.learnt.unchanged));
    if (result.fromView > 0) CliPrintLine("From the retrieved text only\t" + std::to_string(result.fromView));
    for (const std::string& sender : result.keptSenders) CliPrintLine("Kept sender\t" + CliEscape(sender));
    for (const std::string& sender : result.alreadyKept) CliPrintLine("Already kept\t" + CliEscape(sender));
    for (const std::int64_t id : result.noSender)
        CliPrintError("quillmere-cli: entry " + std::to_string(id) + " names no sender to keep.");
    return RunExit::kOk;
}

}  // namespace

int CliJournal(CAppCore& app, const CliArgs& args) {
    SJournalQuery query;
    // From and Subject are shown as the window shows them, from the text
    // that was retrieved (review_text.h).
    query.withStoredText = true;
    if (!args.empty() && args[0] == "restore") return Restore(app, args);
    if (!args.empty() && args[0] == "good") return Good(app, args);
    long keepDays = -1, keepMb = -1;
    bool folders = false;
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
        } else if (a == "--folders") {
            folders = true;
        } else if (a == "--keep-days" && i + 1 < args.size()) {
            keepDays = CliParseNumber(args[++i], 0, CDeletionJournal::kMaxRetentionDays);
            if (keepDays < 0) {
                CliSay("quillmere-cli: --keep-days takes a number of days from 0 (for ever) to %d\n",
                       CDeletionJournal::kMaxRetentionDays);
                return CliUsage("journal", kJournalSynopsis);
            }
        } else if (a == "--keep-mb" && i + 1 < args.size()) {
            keepMb = CliParseNumber(args[++i], 0, CDeletionJournal::kMaxCopyLimitMb);
            if (keepMb < 0) {
                CliSay("quillmere-cli: --keep-mb takes a number of MB from 0 (no limit) to %d\n",
                       CDeletionJournal::kMaxCopyLimitMb);
                return CliUsage("journal", kJournalSynopsis);
            }
        } else {
            return CliUsage("journal", kJournalSynopsis);
        }
    }
    if (keepDays >= 0 || keepMb >= 0) {
        if (query.since || !query.account.empty() || folders) return CliUsage("journal", kJournalSynopsis);
        return SetKeep(app, static_cast<int>(keepDays), static_cast<int>(keepMb));
    }

    CliPrintLine(folders ? std::string(kHeading) + kFolderHeading : std::string(kHeading));
    if (!FileExists(app.Context().folder.WorkingPath(CDeletionJournal::kFileName))) return RunExit::kOk;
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
                     (e.pending ? "\tpending" : "\tdeleted") + "\t" + std::to_string(e.id) + "\t" +
                     (e.pending ? "" : e.moved ? "moved to Junk" : "deleted") +
                     (folders ? "\t" + CliEscape(e.folder) + "\t" +
                                    (e.uidValidity ? std::to_string(e.uidValidity) : std::string())
                              : std::string()));
    }
    return RunExit::kOk;
}

}  // namespace quillmere::cli

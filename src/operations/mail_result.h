#pragma once
// What a check or a deletion did, account by account, for the window and
// the CLI to show: counts, how the run ended and why an account failed, as
// kinds and records (mail_events.h). No sentence: the presenters word these
// (presenters/window_words.h), and the status lines as a run left them are
// in the lists, where the presenter wrote them. An account's `info` is its
// row's Info cell as the run left it (a cell of the list, kept with the
// outcome for the CLI, which names the row it prints).

#include <string>
#include <vector>

#include "mailbox/mail_events.h"
#include "operations/layer.h"

namespace quillmere::operations {

// One account of a run.
struct SAccountOutcome {
    int row = 0;              // its account row; 0 when no row carries it
    std::string account;      // its name as the messages carry it ("For")
    std::string nameCell;     // the row's Name cell as it stood (may be empty)
    long done = 0;            // messages listed (check) or deleted (deletions)
    long refused = 0;         // commands the server refused (DELE, TOP)
    long left = 0;            // messages asked for that stay on the server
    bool failed = false;      // the account did not go through to the end
    EMailFailure failure = EMailFailure::None;   // why, when it failed
    std::string host;         // its Host cell, as the run read it
    // The row's Info cell as the run left it: why it failed, when it did.
    // (Empty for an account "Delete!" left: `leftWhy` says why.)
    std::string info;
    SLeftReason leftWhy;      // "Delete!": why its marked messages stayed
    // "Delete!": the commit was asked for and its answer never came, so the
    // `left` messages may be gone.
    bool leftUncertain = false;
    // Why it failed, typed: the last failure of its log-in or connection,
    // and the check's own fault (each of kind None where there was none).
    SLogInFailure logInFailure;
    SCheckFault fault;
};

// "Check!", a double-click on a check cell, or one account's retrieval.
struct SCheckResult {
    bool ok = false;          // every marked row gone through (at least one marked)
    bool stopped = false;     // the user pressed Stop
    ECheckEnd end = ECheckEnd::Checked;
    int marked = 0;
    int checked = 0;
    std::vector<SAccountOutcome> accounts;   // in the order they were taken up
    // "Check!": how it ended, as the presenter was told it (CheckEnded);
    // of end Checked and nothing counted for a check of one account.
    SCheckSummary summary;

    explicit operator bool() const { return ok; }
    // The first account that did not go through, or nullptr.
    const SAccountOutcome* FirstFailure() const {
        for (const auto& a : accounts)
            if (a.failed) return &a;
        return nullptr;
    }
};

// "Delete!": the marked messages of the Header list.
struct SMarkedDeletionResult {
    bool busy = false;        // refused: another conversation was running
    bool nothingMarked = false;
    bool stopped = false;
    int deleted = 0;          // rows now "Deleted"/"Deleted*"
    int accountsUsed = 0;     // connections whose QUIT was confirmed
    int stillMarked = 0;      // rows still "SPAM"/"SPAM*" afterwards
    // Of those, rows whose messages may have been deleted: QUIT went out and
    // its answer was lost or a refusal; pending in the journal.
    int uncertain = 0;
    std::vector<SAccountOutcome> accounts;
    // A dry run: nothing was sent that deletes, no row changed, and
    // `dryRun` says what a deletion would have done, row by row.
    bool simulated = false;
    std::vector<SDryRunEntry> dryRun;
    // How the run (or its dry run: `end.dryRun`) ended, as the presenter
    // was told it: the result box, both status lines and the CLI are worded
    // from it (with `notTheMarked` below, which `end` does not point to).
    // Of no use when the run was refused or found nothing marked.
    SMarkedDeletionEnd end;
    // The deletion journal: entries written, and why some could not be.
    int journalled = 0;
    std::string journalError;
    // Marked messages whose id the server now gives to another message (or
    // whose header it would not show): not deleted, left marked, and why.
    std::vector<SDryRunEntry> notTheMarked;
};

// Where a direct deletion ended.
enum class EDirectDeletionEnding {
    Busy,          // refused: another conversation was running
    NotLoggedIn,   // the row could not be used or the log-in failed
    Ended,         // the server confirmed, or nothing was asked of it (`end`)
    Broken,        // the connection ended before the server confirmed (`broken`)
    DryRun,        // a dry run said what would go (`dryRunEnd`)
};

// Direct deletion of the first messages of one account.
struct SDirectDeletionResult {
    bool ok = false;          // ran to its end, not stopped
    bool stopped = false;
    bool countRefused = false;   // the count asked for was outside 1 to the mail count
    long mailCount = 0;
    SAccountOutcome account;
    // How it ended, as the presenter was told it: `ending` says which of
    // the records below holds it (the log-in's failure is the account's
    // `logInFailure`).
    EDirectDeletionEnding ending = EDirectDeletionEnding::NotLoggedIn;
    SDirectDeletionEnd end;
    SDirectDeletionBroken broken;
    // A dry run's summary, for the whole text (with what the deletion would
    // retrieve first) the CLI shows.
    SDirectDryRunEnd dryRunEnd;
    // As in SMarkedDeletionResult.
    bool simulated = false;
    std::vector<SDryRunEntry> dryRun;
    int journalled = 0;
    std::string journalError;
    // Header rows of the deleted messages taken out of the list.
    int rowsRemoved = 0;

    explicit operator bool() const { return ok; }
};

// What the caller of a direct deletion decided beforehand (the CLI); without
// it the user is asked with the dialog.
struct SDirectDeletionRequest {
    long count = 0;
    bool keepMatching = true;
    // Only say which messages would go: TOP and the Keep test as always,
    // no DELE, QUIT.
    bool dryRun = false;
};

}  // namespace quillmere::operations

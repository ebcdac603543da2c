/*
 * Turns an unattended run's typed result into the lines "quillmere-cli run" prints, and chooses
 * its exit status. CliRunLines fills the summary, errors and warnings from three private builders,
 * each reading only the result. It adds the closing tally only when CliRunExit reports kOk. Every
 * diagnostic line begins with kRunPrefix, so the journal and scripts can tell the run's lines
 * apart.
 */
#include "cli/run_words.h"

#include "base/working_folder.h"
#include "app/run_exit_codes.h"
#include "presenters/run_notices.h"
#include "presenters/tarnwick_presenter.h"
#include "presenters/window_words.h"
#include "identifier/learned_identifier.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

const char* const kRunPrefix = "quillmere-cli: run: ";

// "row N (Name)", or "row N" for a row without a name.
std::string RunWordsRow(int row, const std::string& nameCell) {
    return "row " + std::to_string(row) + (nameCell.empty() ? "" : " (" + nameCell + ")");
}

std::vector<std::string> RunWordsSummary(const SUnattendedResult& r) {
    std::vector<std::string> lines;
    // The summary stops where the run stopped. A run that never started or checked nothing gives
    // no lines, and one that listed nothing gives only the check total.
    if (r.end == ERunEnd::NotStarted || r.end == ERunEnd::NothingChecked) return lines;
    lines.push_back(CWindowWords::CheckTotalText(r.check.summary));
    if (r.end == ERunEnd::NothingListed) return lines;
    lines.push_back(CTarnwickPresenter::IdentifiedText(r.identified));
    // The wording says why nothing qualified. With a band, 3 marked gives "Nothing to delete: 3
    // marked, none within the band.", and without one it names unattended deletion instead.
    if (r.end == ERunEnd::NothingToDelete)
        lines.push_back("Nothing to delete: " + std::to_string(r.marked) +
                        (r.options.band ? " marked, none within the band."
                                        : " marked, none to be deleted unattended."));
    else
        lines.push_back(r.deletion.end.dryRun ? CWindowWords::MarkedDeletionText(r.deletion.end)
                                              : CWindowWords::MarkedDeletionStatusText(r.deletion));
    return lines;
}

// What needs the user, in the order the run met it: the working files,
// the accounts left out, those whose check failed, those left whole for
// their share, those whose deletion failed.
std::vector<std::string> RunWordsErrors(const SUnattendedResult& r) {
    std::vector<std::string> lines;
    // A working-file set-up problem comes first, since it stopped the run before any account.
    if (r.setUp.kind != ERunSetUp::None) lines.push_back(kRunPrefix + CRunNotices::SetUpWhy(r.setUp));
    for (const SRunAccount& a : r.byAccount)
        if (a.noPassword)
            lines.push_back(kRunPrefix + RunWordsRow(a.row, a.nameCell) +
                            ": no password is available for this account");
    // A failed check with no words of its own falls back to the whole check's ending text.
    for (const SAccountOutcome& a : r.check.accounts)
        if (a.failed)
            lines.push_back(kRunPrefix + RunWordsRow(a.row, a.nameCell) + ": " +
                            (a.info.empty() ? CWindowWords::CheckEndStatusText(r.check) : a.info));
    for (const SRunCrowded& c : r.crowded)
        lines.push_back(kRunPrefix + c.account + ": " + CRunNotices::ShareWhy(c.share) +
                        ", so nothing was deleted there; look at the marks in " +
                        SWorkingFiles::kMessage +
                        " (or allow a larger share with --max-share PERCENT)");
    // The account name is wrapped as "delete on NAME: " before the per-account deletion text.
    for (const SAccountOutcome& a : r.deletion.accounts)
        if (a.failed)
            lines.push_back(kRunPrefix + ("delete on " + a.account + ": " + CWindowWords::DeletionAccountText(a)));
    return lines;
}

std::vector<std::string> RunWordsWarnings(const SUnattendedResult& r) {
    std::vector<std::string> lines;
    // The count picks singular or plural wording, so 1 gives "message marked by its" and 2 give
    // "messages marked by their".
    if (r.untrustedScores > 0)
        lines.push_back(kRunPrefix + std::to_string(r.untrustedScores) +
                        (r.untrustedScores == 1 ? " message marked by its" : " messages marked by their") +
                        " keyword-table score not deleted: a run deletes such marks only within a "
                        "score range named with --band LOW-HIGH");
    if (r.untrustedLearned > 0) {
        const SRunLearning& l = r.learning;
        std::string needs;
        // Only the kinds still short are named. For example, spamNeeded 2 and goodNeeded 5 give "2
        // more spam and 5 more good".
        if (l.spamNeeded > 0) needs = std::to_string(l.spamNeeded) + " more spam";
        if (l.goodNeeded > 0)
            needs += (needs.empty() ? "" : " and ") + std::to_string(l.goodNeeded) + " more good";
        lines.push_back(kRunPrefix + std::to_string(r.untrustedLearned) +
                        (r.untrustedLearned == 1 ? " message" : " messages") +
                        " marked by the learned method not deleted: it has learnt " +
                        std::to_string(l.spam) + " spam and " + std::to_string(l.good) +
                        " good messages and needs " + needs + " (" + std::to_string(CLearnedIdentifier::kEnoughMessages) +
                        " of each) before a run deletes what it marks");
    }
    if (!r.deletion.journalError.empty())
        lines.push_back(kRunPrefix +
                        ("the deletion journal could not record what was deleted: " +
                         r.deletion.journalError));
    return lines;
}

}  // namespace

int CliRunExit(const SUnattendedResult& result) {
    // The checks run in order, so the first cause wins. A result with both noCredentials and
    // accountFailed exits with kNoCredentials.
    if (result.setUp.kind != ERunSetUp::None) return RunExit::kConfiguration;
    if (result.noCredentials) return RunExit::kNoCredentials;
    if (result.accountFailed) return RunExit::kAccountFailed;
    return RunExit::kOk;
}

SCliRunLines CliRunLines(const SUnattendedResult& result) {
    SCliRunLines lines;
    lines.summary = RunWordsSummary(result);
    lines.errors = RunWordsErrors(result);
    lines.warnings = RunWordsWarnings(result);
    // The tally appears only for a kOk exit. Listed 40, marked 5, inBand 3 and journalled 3 on a
    // dry run give "quillmere-cli: run: 40 listed, 5 marked, 3 would be deleted, 3 journalled".
    if (CliRunExit(result) == RunExit::kOk)
        lines.tally = kRunPrefix + std::to_string(result.listed) + " listed, " +
                      std::to_string(result.marked) + " marked, " + std::to_string(result.inBand) +
                      (result.options.dryRun ? " would be deleted" : " to delete") + ", " +
                      std::to_string(result.deletion.journalled) + " journalled";
    return lines;
}

}  // namespace quillmere::cli

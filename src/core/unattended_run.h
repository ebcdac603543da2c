#pragma once
// One unattended clean-up, as a timer runs it (quillmere-cli run): check
// the marked accounts, identify with the saved method, delete what the
// identifier marked within the score band the user chose (or only say what
// would go), journal it. It never asks a question: what would need the user
// ends the run with an exit status that says why (core/run_exit_codes.h).

#include <optional>
#include <string>
#include <vector>

#include "core/mail_result.h"
#include "core/layer.h"

namespace quillmere::core {

class CAppCore;

// Scores from `low` to `high`, both included.
struct SScoreBand {
    double low = 0.0;
    double high = 0.0;
    bool Holds(double score) const { return score >= low && score <= high; }
};

struct SUnattendedOptions {
    bool dryRun = false;
    // Without a band the keyword table's scores delete nothing: only the
    // explicit rules and a learned method that has learnt enough are
    // trusted. With one, every mark within it is.
    std::optional<SScoreBand> band;
    // An account whose marked messages are more than this share of its
    // messages (and more than kShareFloor) is left whole: so many marks at
    // once say more about the identifier than about the mail.
    int maxSharePercent = 50;
    static constexpr int kShareFloor = 20;
};

// What only the user can mend on one account, as far as a run can tell.
enum class ERunProblem {
    None,
    Credentials,      // its password or token could not be had (keyring locked, none stored)
    Certificate,      // its server's certificate was refused (unknown, or not the one trusted)
    LogInRefused,     // the server refused the user name, password or token
    TooManyMarked,    // more of its messages marked than the share allows: nothing deleted
    // Not of one account: the working files stopped the run before any
    // account (exit status 78), so no scheduled run cleans anything.
    Configuration,
};

// One marked account of a run.
struct SRunAccount {
    int row = 0;
    std::string account;    // its name as its messages carry it
    bool checked = false;   // its check went through
    ERunProblem problem = ERunProblem::None;
    std::string why;        // the run's own words on the problem
    int deleted = 0;        // messages deleted from it (none in a dry run)
    int unsure = 0;         // messages marked as spam but left on the server for the user
};

struct SUnattendedResult {
    int exitCode = 0;               // RunExit::...
    SCheckResult check;
    int listed = 0;                 // messages listed by the check
    int marked = 0;                 // of them, marked by the identifier
    int inBand = 0;                 // of those, trusted and within the band: the ones deleted
    int untrustedScores = 0;        // marked by keyword scores, left for want of --band
    int untrustedLearned = 0;       // marked by a learned method that has learnt too little
    int sparedByShare = 0;          // trusted, but on an account whose share was too high
    SMarkedDeletionResult deletion; // the deletion (or its dry run); empty when none
    std::vector<std::string> errors;     // what needs the user (diagnostics)
    std::vector<std::string> warnings;   // what went wrong but did not stop the run
    std::vector<std::string> summary;    // lines for standard output
    // Every marked account, in row order, once the run got as far as the
    // accounts (empty when the working files stopped it first).
    std::vector<SRunAccount> byAccount;
};

class CUnattendedRun {
public:
    explicit CUnattendedRun(CAppCore& app) : app_(app) {}
    SUnattendedResult Run(const SUnattendedOptions& options);

    // The score at the start of a reasoning text (" (12.345) ..."), or
    // nullopt.
    static std::optional<double> ScoreOfReasoning(const std::string& reasoning);
    // "LOW-HIGH" (decimal numbers, LOW <= HIGH); a missing HIGH ("90-")
    // means no upper end.
    static std::optional<SScoreBand> ParseBand(const std::string& text);

private:
    class CSteps;

    // Why the saved identification method cannot work ("" when it can): a
    // missing or damaged keyword file, or for the learned method a store
    // that is missing, cannot be opened or read, or learnt nothing.
    std::string MethodProblem() const;

    CAppCore& app_;
};

}  // namespace quillmere::core

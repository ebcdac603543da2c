#pragma once
// One unattended clean-up, as a timer runs it (quillmere-cli run): check
// the marked accounts, identify with the saved method, delete what the
// identifier marked within the score band the user chose (or only say what
// would go), journal it. It never asks a question: what would need the user
// ends the run, and its result says why (the CLI makes of it an exit
// status).

#include <optional>
#include <string>
#include <vector>

#include "operations/mail_result.h"
#include "passes/pass_events.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CMailCommands;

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
    SignIn,           // its provider no longer takes its sign-in (or it never signed in)
    Certificate,      // its server's certificate was refused (unknown, or not the one trusted)
    LogInRefused,     // the server refused the user name, password or token
    TooManyMarked,    // more of its messages marked than the share allows: nothing deleted
    // Not of one account: the working files stopped the run before any
    // account (exit status 78), so no scheduled run cleans anything.
    Configuration,
};

// How many of one account's messages a run would have deleted, and the
// share it allows: so many marks at once left the account whole.
struct SRunShare {
    long going = 0;           // its messages marked, trusted and within the band
    long total = 0;           // its messages
    int allowedPercent = 0;   // the largest share a run deletes (--max-share)
};

// An account the run left whole for its share of marks.
struct SRunCrowded {
    std::string account;      // its name as its messages carry it
    SRunShare share;
};

// One marked account of a run.
struct SRunAccount {
    int row = 0;
    std::string account;    // its name as its messages carry it
    std::string nameCell;   // the row's Name cell (may be empty)
    bool checked = false;   // its check went through
    ERunProblem problem = ERunProblem::None;
    // Left out of the run: the account file keeps no password for it.
    bool noPassword = false;
    // Why its check failed, typed: the log-in's last failure and the
    // check's own fault (each of kind None where there was none).
    SLogInFailure logInFailure;
    SCheckFault fault;
    // Its Info cell as the check left it (else the check's status line): the
    // words to fall back on where neither typed failure says why.
    std::string info;
    SRunShare share;        // TooManyMarked: the share it had
    int deleted = 0;        // messages deleted from it (none in a dry run)
    // Messages left on the server for the user to judge: marked as spam but
    // not trusted (or not within the band), and the review band ("Unsure*").
    int unsure = 0;
};

// What the learned method had learnt when the run asked it, and how many
// more of each kind it needs before a run deletes what it marks.
struct SRunLearning {
    long spam = 0;
    long good = 0;
    long spamNeeded = 0;
    long goodNeeded = 0;
};

// What in the working folder stopped a run before any account.
enum class ERunSetUp {
    None,
    NoAccountFile,         // the folder holds no account file
    AccountFile,           // the account file cannot be read as a file (`words`: what it is)
    KeywordFile,           // the keyword file cannot be used (`file`)
    LearnedStore,          // the learned method's store cannot be opened or read (`file`)
    LearnedStoreDamaged,   // it was damaged and set aside (`words`: the store's notice)
    NoAccountMarked,       // no account is marked to be checked
};

// What is wrong with a working file the run needs.
enum class ERunFileFault {
    Unreadable,   // its reader refused it (`words`: the reader's, may be empty)
    Missing,
    NotAFile,     // a folder, a device, a pipe: no working file can be one
};

struct SRunSetUpProblem {
    ERunSetUp kind = ERunSetUp::None;
    ERunFileFault file = ERunFileFault::Unreadable;
    std::string words;   // the file layer's, the reader's or the store's own words
};

// How far a run got.
enum class ERunEnd {
    NotStarted,        // the working files stopped it (`setUp` says why)
    NothingChecked,    // every marked account was left out
    NothingListed,     // the check listed no message
    NothingToDelete,   // identified; nothing marked was trusted and within the band
    Deleted,           // the deletion ran (or, asked for a dry run, said what would go)
};

// What a run did and found, as data: the CLI puts it into its lines
// (cli/run_words.h), the desktop notices into theirs (presenters/run_notices.h).
struct SUnattendedResult {
    // A marked account's password or token could not be had; an account
    // failed, or a trusted mark stayed on its server. (The working files
    // stopping the run: `setUp`.)
    bool noCredentials = false;
    bool accountFailed = false;
    SUnattendedOptions options;     // what the run was asked to do
    ERunEnd end = ERunEnd::NotStarted;
    SRunSetUpProblem setUp;         // NotStarted: why
    SCheckResult check;
    // What the identification counted and how it ended (the Header
    // window's line after it is worded from this).
    SPassResult identified;
    int listed = 0;                 // messages listed by the check
    int marked = 0;                 // of them, marked by the identifier
    int inBand = 0;                 // of those, trusted and within the band: the ones deleted
    int untrustedScores = 0;        // marked by keyword scores, left for want of --band
    int untrustedLearned = 0;       // marked by a learned method that has learnt too little
    int sparedByShare = 0;          // trusted, but on an account whose share was too high
    SRunLearning learning;          // the learned method's, when it is the method
    // The accounts left whole for their share, by name.
    std::vector<SRunCrowded> crowded;
    SMarkedDeletionResult deletion; // the deletion (or its dry run); empty when none
    // Every marked account, in row order, once the run got as far as the
    // accounts (empty when the working files stopped it first).
    std::vector<SRunAccount> byAccount;
};

class CUnattendedRun {
public:
    explicit CUnattendedRun(CMailCommands& mail) : mail_(mail) {}
    SUnattendedResult Run(const SUnattendedOptions& options);

    // The score at the start of a reasoning text (" (12.345) ..."), or
    // nullopt.
    static std::optional<double> ScoreOfReasoning(const std::string& reasoning);
    // "LOW-HIGH" (decimal numbers, LOW <= HIGH); a missing HIGH ("90-")
    // means no upper end.
    static std::optional<SScoreBand> ParseBand(const std::string& text);

private:
    class CSteps;

    // Why the saved identification method cannot work (of kind None when
    // it can): a missing or damaged keyword file, or for the learned method
    // a store that cannot be opened or read, or was damaged.
    SRunSetUpProblem MethodProblem() const;

    CMailCommands& mail_;
};

}  // namespace quillmere::operations

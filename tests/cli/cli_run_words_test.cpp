// The CLI's words for an unattended run: a typed run result in, the lines
// "quillmere-cli run" prints out, in their order. Each row is a way a run
// ends; the texts are the ones scripts and the user journal have always
// read (the runs against a real server are in cli_run_*_dovecot_test.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_words.h"
#include "app/run_exit_codes.h"
#include "operations/unattended_run.h"
#include "support/layers.h"

namespace {

using RunWordsLines = std::vector<std::string>;

// Builds a result that the working files stopped: only `setUp` is filled and everything else keeps
// its default, so the CLI's single line depends on the kind, the file fault and the reader's words
// alone. The defaults, `Unreadable` with empty words, are the case of a reader that gave no
// reason; the "KeywordFileUnreadableWithoutWords" row expects "it could not be read" for it.
SUnattendedResult RunWordsSetUp(ERunSetUp kind, ERunFileFault file = ERunFileFault::Unreadable,
                                const std::string& words = std::string()) {
    SUnattendedResult r;
    r.setUp.kind = kind;
    r.setUp.file = file;
    r.setUp.words = words;
    return r;
}

// An account whose check went through. Account and name cell get the same name, and `done` carries
// how many messages it listed.
SAccountOutcome RunWordsChecked(int row, const std::string& name, long listed) {
    SAccountOutcome a;
    a.row = row;
    a.account = name;
    a.nameCell = name;
    a.done = listed;
    return a;
}

// An account whose check failed, with `info` holding the words of the check's line. An empty
// `info`, as for Home in "FailedAndRefusedAccounts", leaves the CLI to name it from the check
// summary's `failedLogIn`, so the expected line reads "Error: Home - ERR [AUTH] Authentication
// failed.".
SAccountOutcome RunWordsFailed(int row, const std::string& nameCell, const std::string& info,
                               EMailFailure why) {
    SAccountOutcome a;
    a.row = row;
    a.account = nameCell;
    a.nameCell = nameCell;
    a.failed = true;
    a.failure = why;
    a.info = info;
    return a;
}

// An account left out of the run for want of a password. With an empty name cell the account is
// called "row N", and the expected error then reads "row 3:" with no name in brackets.
SRunAccount RunWordsLeftOut(int row, const std::string& nameCell) {
    SRunAccount a;
    a.row = row;
    a.nameCell = nameCell;
    a.account = nameCell.empty() ? "row " + std::to_string(row) : nameCell;
    a.problem = ERunProblem::Credentials;
    a.noPassword = true;
    return a;
}

// A run of one account that listed, identified and went on to the
// deletion (or stopped short of it when `deletion` is null).
SUnattendedResult RunWordsListed(int listed, int marked, int inBand,
                                 const SMarkedDeletionEnd* deletion = nullptr) {
    // `check.summary.marked` counts the accounts marked to be checked (one here), while `r.marked`
    // counts the messages identified as spam. With `deletion` null the end is `NothingToDelete`;
    // otherwise it is `Deleted` and `*deletion` is copied in, so the pointer need only live for
    // the call.
    SUnattendedResult r;
    r.check.accounts = {RunWordsChecked(1, "Demo", listed)};
    r.check.summary.marked = 1;
    r.check.summary.listed = listed;
    r.check.summary.rows = listed;
    r.identified.processed = listed;
    r.identified.spam = marked;
    r.listed = listed;
    r.marked = marked;
    r.inBand = inBand;
    r.end = deletion ? ERunEnd::Deleted : ERunEnd::NothingToDelete;
    if (deletion) r.deletion.end = *deletion;
    return r;
}

// Two mails of one account deleted, or (a dry run) that would be.
SMarkedDeletionEnd RunWordsDeletion(bool dryRun) {
    // A dry run fills only the `would…` counts and `kept`, and a real deletion only `deleted` and
    // `accountsUsed`. `kept` = 2 is the "2 marked mails left on the server" of `kRunWordsDryRun`.
    SMarkedDeletionEnd end;
    end.dryRun = dryRun;
    if (dryRun) {
        end.would = 2;
        end.wouldAccounts = 1;
        end.kept = 2;
    } else {
        end.deleted = 2;
        end.accountsUsed = 1;
    }
    return end;
}

// The learned store's own notice of a damaged file it set aside.
const char* const kRunWordsDamage =
    "The learned store /m/Quillmere_Learned.sqlite was damaged (file is not a database); it was "
    "kept as /m/Quillmere_Learned.sqlite.damaged-20261213T120000Z and a new one was started. What "
    "was learnt from your marks is not used until you learn from them again.";
// Shared by "Deleted" and "DeletionFailedAndJournalWarned": a failure on a second account does not
// change this summary line.
const char* const kRunWordsDeleted = "Total 2 mails from 1 account deleted.";
const char* const kRunWordsDryRun =
    "Dry run: 2 mails on 1 account would be deleted, 2 marked mails left on the server. Nothing was deleted.";

// One row of the table. `name` becomes the test's name. Summary, errors and warnings are compared
// as whole vectors, so both the count and the order of lines matter. An empty `tally` means the
// case expects no tally line.
struct SRunWordsCase {
    const char* name;
    SUnattendedResult result;
    RunWordsLines summary;
    RunWordsLines errors;
    RunWordsLines warnings;
    std::string tally;
};

// Builds the rows in a fixed order. `p` is the prefix that every expected error, warning and tally
// line starts with.
std::vector<SRunWordsCase> RunWordsCases() {
    std::vector<SRunWordsCase> cases;
    const std::string p = "quillmere-cli: run: ";

    // --- the working files stop the run: one line, nothing on stdout ---------
    const struct {
        // The set-up rows differ only in name, result and their one error line, so they are kept
        // in a local table.
        const char* name;
        SUnattendedResult result;
        std::string line;
    } setUps[] = {
        {"NoAccountFile", RunWordsSetUp(ERunSetUp::NoAccountFile),
         "no account file (Quillmere_Account.vts) in the working folder"},
        {"AccountFileIsAFolder",
         RunWordsSetUp(ERunSetUp::AccountFile, ERunFileFault::Unreadable, "is a directory, not a file"),
         "the account file Quillmere_Account.vts is a directory, not a file"},
        {"NoKeywordFile", RunWordsSetUp(ERunSetUp::KeywordFile, ERunFileFault::Missing),
         "the keyword file Quillmere_KeyWord.vts cannot be used: it does not exist"},
        {"KeywordFileNotAFile", RunWordsSetUp(ERunSetUp::KeywordFile, ERunFileFault::NotAFile),
         "the keyword file Quillmere_KeyWord.vts cannot be used: it is not a regular file"},
        {"KeywordFileRefusedByItsReader",
         RunWordsSetUp(ERunSetUp::KeywordFile, ERunFileFault::Unreadable,
                       "The sheet file is empty. (/home/ann/Mail/Quillmere_KeyWord.vts)"),
         "the keyword file Quillmere_KeyWord.vts cannot be used: The sheet file is empty. "
         "(/home/ann/Mail/Quillmere_KeyWord.vts)"},
        // A reader that gave no reason still says what it could not do.
        {"KeywordFileUnreadableWithoutWords", RunWordsSetUp(ERunSetUp::KeywordFile),
         "the keyword file Quillmere_KeyWord.vts cannot be used: it could not be read"},
        {"LearnedStoreNotAFile", RunWordsSetUp(ERunSetUp::LearnedStore, ERunFileFault::NotAFile),
         "the learned method (chosen in Quillmere_Method) cannot identify: Quillmere_Learned.sqlite "
         "cannot be opened or read: it is not a regular file; learn from marked messages again "
         "with: quillmere-cli learn FILE, or choose the keyword table with: quillmere-cli method "
         "keywords"},
        {"LearnedStoreUnreadable",
         RunWordsSetUp(ERunSetUp::LearnedStore, ERunFileFault::Unreadable, "unable to open database file"),
         "the learned method (chosen in Quillmere_Method) cannot identify: Quillmere_Learned.sqlite "
         "cannot be opened or read: unable to open database file; learn from marked messages again "
         "with: quillmere-cli learn FILE, or choose the keyword table with: quillmere-cli method "
         "keywords"},
        {"LearnedStoreDamaged",
         RunWordsSetUp(ERunSetUp::LearnedStoreDamaged, ERunFileFault::Unreadable, kRunWordsDamage),
         "the learned method (chosen in Quillmere_Method) cannot identify: " +
             std::string(kRunWordsDamage) +
             "; learn from marked messages again with: quillmere-cli learn FILE"},
        {"NoAccountMarked", RunWordsSetUp(ERunSetUp::NoAccountMarked),
         "no account is marked to be checked"},
    };
    // Each set-up row expects exactly one error line, with no summary, no warnings and no tally:
    // nothing was checked.
    for (const auto& s : setUps) cases.push_back({s.name, s.result, {}, {p + s.line}, {}, ""});

    // --- accounts that need the user ----------------------------------------
    {
        // Every marked account lacks a password: nothing is checked.
        SUnattendedResult r;
        // `noCredentials` with `NothingChecked`. The two left-out rows give one error each, in
        // `byAccount` order. Row 3's empty name cell shows the "row 3:" form.
        r.noCredentials = true;
        r.end = ERunEnd::NothingChecked;
        r.byAccount = {RunWordsLeftOut(2, "Work"), RunWordsLeftOut(3, "")};
        cases.push_back({"NoPasswordAnywhere", r, {},
                         {p + "row 2 (Work): no password is available for this account",
                          p + "row 3: no password is available for this account"},
                         {}, ""});
    }
    {
        // The rows left out come first, whatever their rows, then the
        // accounts whose check failed, in the order they were checked; an
        // account without words of its own is named by the check's line.
        SUnattendedResult r;
        r.noCredentials = true;
        r.end = ERunEnd::NothingListed;
        // As the check told it: Home's refused log-in was the first failure.
        r.check.end = r.check.summary.end = ECheckEnd::AccountFailed;
        r.check.summary.marked = 2;
        r.check.summary.failures = 2;
        // With `failures` = 2, the expected line for the named failed account, Home in row 3, adds
        // "(1 more account failed)"; Gone's line has no such addition.
        r.check.summary.failedRow = 3;
        r.check.summary.failedAccount = "Home";
        r.check.summary.failedKind = EMailFailure::LogInRefused;
        r.check.summary.failedLogIn.kind = EMailFailure::LogInRefused;
        r.check.summary.failedLogIn.account = "Home";
        r.check.summary.failedLogIn.host = "pop.example";
        r.check.summary.failedLogIn.words = "ERR [AUTH] Authentication failed.";
        r.check.accounts = {
            RunWordsFailed(1, "Gone",
                           "Error: Gone - Not able to connect to Host: 127.0.0.1:1 (Connection refused)",
                           EMailFailure::ConnectFailed),
            RunWordsFailed(3, "Home", "", EMailFailure::LogInRefused)};
        // In row order, as a run hands them over.
        SRunAccount gone, home;
        gone.row = 1;
        gone.account = gone.nameCell = "Gone";
        home.row = 3;
        home.account = home.nameCell = "Home";
        home.problem = ERunProblem::LogInRefused;
        // `gone` keeps the default problem, so its words come from its failed check entry, Gone's
        // `info`. `home` is marked `LogInRefused`. The Work row is the one left out for its
        // password.
        r.byAccount = {gone, home, RunWordsLeftOut(4, "Work")};
        cases.push_back({"FailedAndRefusedAccounts", r,
                         {"Total 0 accounts checked, 0 mails, 2 accounts failed"},
                         {p + "row 4 (Work): no password is available for this account",
                          p + "row 1 (Gone): Error: Gone - Not able to connect to Host: 127.0.0.1:1 "
                              "(Connection refused)",
                          p + "row 3 (Home): Error: Home - ERR [AUTH] Authentication failed. (1 "
                              "more account failed)"},
                         {}, ""});
    }
    {
        // A band of 0-100 is set, but `inBand` stays 0 because all 24 are spared by the share
        // limit (`sparedByShare`). The entry in `crowded` carries the 24, 24 and 50 that the
        // expected error names. `accountFailed` is set as well, which is what makes the exit
        // status 1 here.
        SUnattendedResult r = RunWordsListed(24, 24, 0);
        r.accountFailed = true;
        r.options.band = SScoreBand{0, 100};
        r.sparedByShare = 24;
        r.crowded = {{"Demo", {24, 24, 50}}};
        cases.push_back({"TooManyMarked", r,
                         {"Total 1 accounts checked, 24 mails", "Total 24 of 24 identified as spams.",
                          "Nothing to delete: 24 marked, none within the band."},
                         {p + "Demo: 24 of its 24 messages are marked to go, more than 50 %, so "
                              "nothing was deleted there; look at the marks in Quillmere_Message.msg "
                              "(or allow a larger share with --max-share PERCENT)"},
                         {}, ""});
    }

    // --- runs that went through -----------------------------------------------
    {
        // Zero listed: the summary stops at the check's total with no identification line. A tally
        // of all zeros is still printed.
        SUnattendedResult r = RunWordsListed(0, 0, 0);
        r.end = ERunEnd::NothingListed;
        cases.push_back({"NothingListed", r, {"Total 1 accounts checked, 0 mails"}, {}, {},
                         p + "0 listed, 0 marked, 0 to delete, 0 journalled"});
    }
    {
        // Keyword scores without a band, and a learned method short of
        // what a run trusts: both named, nothing deleted.
        SUnattendedResult r = RunWordsListed(30, 25, 0);
        // `untrustedScores` 24 plus `untrustedLearned` 1 make the 25 marked. `learning` {500, 199,
        // 0, 1} reads out as learnt 500 spam and 199 good, needing 0 more spam and 1 more good, so
        // only the good need is named. The counts choose "messages" for 24 and "message" for 1.
        r.untrustedScores = 24;
        r.untrustedLearned = 1;
        r.learning = {500, 199, 0, 1};
        cases.push_back({"UntrustedMarks", r,
                         {"Total 1 accounts checked, 30 mails", "Total 25 of 30 identified as spams.",
                          "Nothing to delete: 25 marked, none to be deleted unattended."},
                         {},
                         {p + "24 messages marked by their keyword-table score not deleted: a run "
                              "deletes such marks only within a score range named with --band LOW-HIGH",
                          p + "1 message marked by the learned method not deleted: it has learnt 500 "
                              "spam and 199 good messages and needs 1 more good (200 of each) before a "
                              "run deletes what it marks"},
                         p + "30 listed, 25 marked, 0 to delete, 0 journalled"});
    }
    {
        SUnattendedResult r = RunWordsListed(30, 12, 0);
        r.untrustedScores = 1;
        r.untrustedLearned = 11;
        // Both needs are non-zero here, {10, 0, 190, 200}, so the warning names 190 more spam and
        // 200 more good joined by "and". This row also checks the singular for a single
        // keyword-scored mark.
        r.learning = {10, 0, 190, 200};
        cases.push_back({"UntrustedMarksOneByScoreLearnedNeedsBoth", r,
                         {"Total 1 accounts checked, 30 mails", "Total 12 of 30 identified as spams.",
                          "Nothing to delete: 12 marked, none to be deleted unattended."},
                         {},
                         {p + "1 message marked by its keyword-table score not deleted: a run "
                              "deletes such marks only within a score range named with --band LOW-HIGH",
                          p + "11 messages marked by the learned method not deleted: it has learnt 10 "
                              "spam and 0 good messages and needs 190 more spam and 200 more good (200 "
                              "of each) before a run deletes what it marks"},
                         p + "30 listed, 12 marked, 0 to delete, 0 journalled"});
    }
    {
        // `inBand` 2 is the tally's "2 to delete", and `journalled` 2 its "2 journalled".
        const SMarkedDeletionEnd deleted = RunWordsDeletion(false);
        SUnattendedResult r = RunWordsListed(4, 2, 2, &deleted);
        r.options.band = SScoreBand{90, 100};
        r.deletion.journalled = 2;
        cases.push_back({"Deleted", r,
                         {"Total 1 accounts checked, 4 mails", "Total 2 of 4 identified as spams.",
                          kRunWordsDeleted},
                         {}, {}, p + "4 listed, 2 marked, 2 to delete, 2 journalled"});
    }
    {
        const SMarkedDeletionEnd wouldGo = RunWordsDeletion(true);
        SUnattendedResult r = RunWordsListed(4, 2, 2, &wouldGo);
        // The dry-run option together with a `simulated` deletion turns the tally into "2 would be
        // deleted, 0 journalled" and the summary into the dry-run line.
        r.options.dryRun = true;
        r.options.band = SScoreBand{90, 100};
        r.deletion.simulated = true;
        cases.push_back({"DryRun", r,
                         {"Total 1 accounts checked, 4 mails", "Total 2 of 4 identified as spams.",
                          kRunWordsDryRun},
                         {}, {}, p + "4 listed, 2 marked, 2 would be deleted, 0 journalled"});
    }
    {
        // The deletion failed on one account, and the journal could not
        // record what went on the other: the run still tells both.
        const SMarkedDeletionEnd deleted = RunWordsDeletion(false);
        // Three marked and three in the band, while the deletion end still reports the 2 deleted
        // of `RunWordsDeletion(false)`.
        SUnattendedResult r = RunWordsListed(4, 3, 3, &deleted);
        r.accountFailed = true;
        SAccountOutcome done = RunWordsChecked(1, "Demo", 2);
        // The refused account's `info` becomes the error after "delete on Work:", so the words
        // must already say what failed.
        SAccountOutcome refused = RunWordsFailed(
            2, "Work", "could not log in (ERR [AUTH] Authentication failed.)", EMailFailure::LogInRefused);
        r.deletion.accounts = {done, refused};
        // A journal failure is only a warning: the summary still shows the deleted line. This case
        // expects no tally line.
        r.deletion.journalError = "disk full";
        cases.push_back({"DeletionFailedAndJournalWarned", r,
                         {"Total 1 accounts checked, 4 mails", "Total 3 of 4 identified as spams.",
                          kRunWordsDeleted},
                         {p + "delete on Work: could not log in (ERR [AUTH] Authentication failed.)"},
                         {p + "the deletion journal could not record what was deleted: disk full"},
                         ""});
    }
    // Returned by value and handed whole to `ValuesIn`, so every row is built before any test
    // runs.
    return cases;
}

// The fixture is empty: each test instance reads its row through `GetParam()`.
class CliRunWordsTest : public ::testing::TestWithParam<SRunWordsCase> {};

}  // namespace

// The four parts are compared separately, so a failure shows which stream of output differs.
TEST_P(CliRunWordsTest, TheTypedResultBecomesTheRunsLines) {
    const SRunWordsCase& c = GetParam();
    const SCliRunLines lines = CliRunLines(c.result);
    EXPECT_EQ(lines.summary, c.summary);
    EXPECT_EQ(lines.errors, c.errors);
    EXPECT_EQ(lines.warnings, c.warnings);
    EXPECT_EQ(lines.tally, c.tally);
}

// Each row's `name` becomes its test's name, so names must be unique and made only of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, CliRunWordsTest, ::testing::ValuesIn(RunWordsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The exit status is the CLI's reading of the typed result: what stopped
// the run before any account comes first, a password that could not be had
// before an account that failed, as a timer's user needs to act on them.
TEST(CliRunExitTest, TheTypedResultChoosesTheExitStatus) {
    // Only the three fields that choose the status are varied; the rest of the result keeps its
    // defaults.
    struct SCase {
        const char* name;
        ERunSetUp setUp;
        bool noCredentials;
        bool accountFailed;
        int status;
    };
    // The last two rows set both flags to test precedence: no password outranks a failed account,
    // and any set-up stop other than `None` outranks both.
    const SCase cases[] = {
        {"Clean", ERunSetUp::None, false, false, RunExit::kOk},
        {"AccountFailed", ERunSetUp::None, false, true, RunExit::kAccountFailed},
        {"NoCredentials", ERunSetUp::None, true, false, RunExit::kNoCredentials},
        {"NoCredentialsBeforeAFailure", ERunSetUp::None, true, true, RunExit::kNoCredentials},
        {"FilesStoppedIt", ERunSetUp::NoAccountMarked, false, false, RunExit::kConfiguration},
        {"FilesBeforeEverything", ERunSetUp::KeywordFile, true, true, RunExit::kConfiguration},
    };
    // Each result is built fresh from defaults, so one row's flags never carry into the next.
    for (const SCase& c : cases) {
        SUnattendedResult r;
        r.setUp.kind = c.setUp;
        r.noCredentials = c.noCredentials;
        r.accountFailed = c.accountFailed;
        EXPECT_EQ(CliRunExit(r), c.status) << c.name;
    }
}

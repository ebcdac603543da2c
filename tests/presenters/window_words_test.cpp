// The window's presenter: typed events in, the program's own sentences out,
// in the status lines and Info cells the user reads. Each table row is one
// event and the exact texts it must leave; then the typed outcomes a real
// conversation reports through the event port, whatever the sentences.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "presenters/delete_question.h"
#include "mailbox/mail_events.h"
#include "presenters/window_words.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/words_bench.h"
#include "support/layers.h"

using Srv = CFakePopServer;

// Each event goes to a fresh bench. "before" means that status line must keep the bench's starting
// text, and a null info means Info(2) must still hold what it held before the event.
TEST(WindowWordsTest, ProgressOfEachPhaseReadsAsTheWindowSaysIt) {
    // FolderCounted with 0 done of 3, plus bytes and a folder name. Its row expects "OK 3
    // messages, size 4500 in INBOX" in Info: the total becomes the message count and the bytes the
    // size, while both status lines stay as they were.
    SMailProgress counted = WordsProgress(EMailRun::Check, EMailPhase::FolderCounted, 0, 3);
    counted.bytes = 4500;
    counted.detail = "INBOX";
    // In these rows the run kind picks the wording (Checking or Deleting, and which Counting
    // text). Only Connecting writes "Waiting..." to Info, and only Retrieving and Sweeping write
    // the header line.
    const struct {
        SMailProgress event;
        const char* accountStatus;   // "before": left alone
        const char* headerStatus;
        const char* info;
    } cases[] = {
        {WordsProgress(EMailRun::Check, EMailPhase::Connecting), "Checking emails for: Work on pop.example",
         "before", "Waiting..."},
        {WordsProgress(EMailRun::DirectDeletion, EMailPhase::Connecting),
         "Deleting emails for: Work on pop.example", "before", "Waiting..."},
        {WordsProgress(EMailRun::Check, EMailPhase::Counting), "Received UIDL, send STAT...", "before",
         nullptr},
        {WordsProgress(EMailRun::DirectDeletion, EMailPhase::Counting), "Sending STAT...", "before",
         nullptr},
        {WordsProgress(EMailRun::Check, EMailPhase::Listing, 0, 0), "Work - You do not have any mail.",
         "before", nullptr},
        {WordsProgress(EMailRun::Check, EMailPhase::Listing, 0, 7), "Work - You have 7 mails", "before",
         nullptr},
        {WordsProgress(EMailRun::Check, EMailPhase::Retrieving, 3, 7), "before",
         "Work: Retrieving 3 of 7 mails - Scroll to see and click to view", nullptr},
        {WordsProgress(EMailRun::DirectDeletion, EMailPhase::Copying, 0, 12),
         "Work - retrieving 12 mails whole, so that the deletion journal keeps a copy of each.",
         "before", nullptr},
        {WordsProgress(EMailRun::DirectDeletion, EMailPhase::Sweeping, 3, 10),
         "Work - 3 of 10 mails to be deleted. Click Stop to abort.",
         "Work: Direct Deletion, no preview", nullptr},
        {WordsProgress(EMailRun::DirectDeletion, EMailPhase::Deleting, 2, 10),
         "Work: Deleting 2 of 10 mails", "before", nullptr},
        {counted, "before", "before", "OK 3 messages, size 4500 in INBOX"},
    };
    for (const auto& c : cases) {
        SWordsBench b;
        // Read before the event, for rows with a null info: the expectation then is that the cell
        // did not change.
        const std::string infoBefore = b.m.Info(2);
        b.words.Progress(c.event);
        // The trace names the row by its expected account status. Several rows expect "before", so
        // a failure in one of those is told apart only by the other fields.
        SCOPED_TRACE(c.accountStatus);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        EXPECT_EQ(b.m.HeaderStatus(), c.headerStatus);
        EXPECT_EQ(b.m.Info(2), c.info ? std::string(c.info) : infoBefore);
    }
}

TEST(WindowWordsTest, TheEndOfAWholeCheckNamesWhatTheUserMustLookAt) {
    // The header line's counts come from these fields. Accounts checked is marked minus failures:
    // 2 marked and 1 failure read "Total 1 accounts checked". Listed is the mail count, and rows
    // beyond listed are reported as earlier mails: 4 listed of 9 rows reads "5 mails of an earlier
    // check still listed".
    auto summary = [](ECheckEnd end, int marked, int failures, long listed, long rows) {
        SCheckSummary s;
        s.end = end;
        s.marked = marked;
        s.failures = failures;
        s.listed = listed;
        s.rows = rows;
        return s;
    };
    // Fills the failed account's fields. For an AccountFailed end with words it also fills
    // failedLogIn, whose host is "x". That is why the ConnectFailed-kind log-in row reads "Host:
    // x", while ConnectFailed ends without a log-in read "Host: pop.example".
    auto failed = [](SCheckSummary s, const std::string& account, const std::string& words,
                     EMailFailure kind = EMailFailure::LogInRefused, int row = 3,
                     ELogInDetail detail = ELogInDetail::ServerLine) {
        s.failedRow = row;
        s.failedAccount = account;
        s.failedHost = "pop.example";
        s.failedWords = words;
        s.failedKind = kind;
        if (s.end == ECheckEnd::AccountFailed && !words.empty()) {
            // The account's failure as its log-in reported it.
            s.failedLogIn.row = row;
            s.failedLogIn.kind = kind;
            s.failedLogIn.detail = detail;
            s.failedLogIn.account = account;
            s.failedLogIn.host = "x";
            s.failedLogIn.words = words;
        }
        return s;
    };
    // Sets only the flag. The Stop row shows "Stop button pressed." on the account line, while the
    // header line still gives the totals.
    auto stopped = [](SCheckSummary s) {
        s.stopped = true;
        return s;
    };
    // With more than one failure the account line adds the others: 2 failures read "(1 more
    // account failed)" and 3 read "(2 more accounts failed)". With no account name the line falls
    // back to "account row" and the row number.
    const struct {
        SCheckSummary summary;
        const char* accountStatus;
        const char* headerStatus;
    } cases[] = {
        {summary(ECheckEnd::Checked, 2, 0, 7, 7), "before", "Total 2 accounts checked, 7 mails"},
        {summary(ECheckEnd::NothingSelected, 0, 0, 0, 0),
         "No account selected - please click 'Check' or 'Check All' to select.",
         "Total 0 accounts checked, 0 mails"},
        {summary(ECheckEnd::NoneChecked, 1, 0, 0, 0),
         "No account has been checked - please enter account info and click 'Check' or 'Check All' "
         "to select.",
         "Total 1 accounts checked, 0 mails"},
        // The Info cell's words, without its "Error - ", after the account.
        {failed(summary(ECheckEnd::AccountFailed, 2, 1, 4, 4), "Work", "-", EMailFailure::NotValid, 3,
                ELogInDetail::NotReady),
         "Error: Work - please re-enter", "Total 1 accounts checked, 4 mails, 1 account failed"},
        // A server's own line, as the Info cell holds it.
        {failed(summary(ECheckEnd::AccountFailed, 3, 2, 4, 9), "Work",
                "-ERR [AUTH] Authentication failed."),
         "Error: Work - -ERR [AUTH] Authentication failed. (1 more account failed)",
         "Total 1 accounts checked, 4 mails, 2 accounts failed; 5 mails of an earlier check still "
         "listed"},
        {failed(summary(ECheckEnd::AccountFailed, 4, 3, 0, 0), "Work", "gone", EMailFailure::ConnectFailed,
                3, ELogInDetail::None),
         "Error: Work - Not able to connect to Host: x (gone) (2 more accounts failed)",
         "Total 1 accounts checked, 0 mails, 3 accounts failed"},
        {failed(summary(ECheckEnd::AccountFailed, 1, 1, 0, 0), "", "", EMailFailure::ServerError, 5),
         "Error: account row 5 - the check did not go through",
         "Total 0 accounts checked, 0 mails, 1 account failed"},
        {failed(summary(ECheckEnd::ConnectFailed, 1, 1, 0, 0), "Work", "Connection refused",
                EMailFailure::ConnectFailed),
         "Error: Work - Not able to connect to Host: pop.example (Connection refused)",
         "Total 0 accounts checked, 0 mails, 1 account failed"},
        {failed(summary(ECheckEnd::ConnectFailed, 1, 1, 0, 0), "Work", "", EMailFailure::ConnectFailed),
         "Error: Work - Not able to connect to Host: pop.example",
         "Total 0 accounts checked, 0 mails, 1 account failed"},
        {failed(summary(ECheckEnd::ConnectFailed, 1, 1, 0, 0), "Work", "no STLS", EMailFailure::Insecure),
         "Error: Work - no STLS - Host: pop.example",
         "Total 0 accounts checked, 0 mails, 1 account failed"},
        // Stop has the last word.
        {stopped(summary(ECheckEnd::Checked, 2, 0, 3, 3)), "Stop button pressed.",
         "Total 2 accounts checked, 3 mails"},
    };
    // No row here may raise a message box; only EmptyTable, checked after the loop, does.
    for (const auto& c : cases) {
        SWordsBench b;
        b.words.CheckEnded(c.summary);
        SCOPED_TRACE(c.accountStatus);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        EXPECT_EQ(b.m.HeaderStatus(), c.headerStatus);
        EXPECT_TRUE(b.m.ui.boxes.empty());
    }
    // An empty Account window is told in a box, and nothing else changes.
    SWordsBench b;
    // EmptyTable is checked on its own: it raises one box and leaves both status lines at
    // "before".
    b.words.CheckEnded(summary(ECheckEnd::EmptyTable, 0, 0, 0, 0));
    EXPECT_EQ(b.m.ui.BoxTexts(),
              std::vector<std::string>{"The Account Window is empty - nothing to check."});
    EXPECT_EQ(b.m.Status(), "before");
    EXPECT_EQ(b.m.HeaderStatus(), "before");
}

TEST(WindowWordsTest, TheEndOfOneAccountsCheckSaysWhatWasListedAndWhy) {
    // Builds one account's end. The words go to connectionWords only when there is no failure
    // kind, but always to the fault's serverWords. The fault's limits (30 on the server, 20 rows
    // left, 25 at most) feed the TooManyMessages sentence.
    auto end = [](long listed, long handed, bool failed, bool stopped, EMailFailure kind,
                  const std::string& words) {
        SCheckAccountEnd e;
        e.account = "Work";
        e.listed = listed;
        e.handed = handed;
        e.failed = failed;
        e.stopped = stopped;
        e.fault.kind = kind;
        // With no failure kind the connection's own words, such as "Connection reset by peer",
        // follow the counts on the header line.
        if (kind == EMailFailure::None) e.connectionWords = words;
        e.fault.serverWords = words;
        e.fault.serverHas = 30;
        e.fault.rowsLeft = 20;
        e.fault.rowLimit = 25;
        // The fault's listed count is the handed count, which is why the TooManyMessages row reads
        // "20 were listed".
        e.fault.listed = handed;
        // 2*1024*1024 bytes must read as "2 MB" in the TooMuchText sentence.
        e.fault.bytes = 2 * 1024 * 1024;
        return e;
    };
    // The header line reads "Work - Retrieved H of L mails", followed by the failure's reason or
    // ", Stopped by user". Zero listed writes "You do not have any mail." on the account line
    // instead and leaves the header line alone.
    const struct {
        SCheckAccountEnd event;
        const char* accountStatus;
        const char* headerStatus;
    } cases[] = {
        {end(5, 5, false, false, EMailFailure::None, ""), "before", "Work - Retrieved 5 of 5 mails"},
        {end(0, 0, false, false, EMailFailure::None, ""), "Work - You do not have any mail.", "before"},
        {end(5, 2, false, true, EMailFailure::None, ""), "before",
         "Work - Retrieved 2 of 5 mails, Stopped by user"},
        {end(5, 2, true, false, EMailFailure::None, "Connection reset by peer"), "before",
         "Work - Retrieved 2 of 5 mails, Connection reset by peer"},
        {end(20, 20, true, false, EMailFailure::TooManyMessages, ""), "before",
         "Work - Retrieved 20 of 20 mails, The server has 30 mails, more than the 20 rows left in "
         "the Header window (at most 25 rows); 20 were listed"},
        // A failure wins over Stop.
        {end(5, 3, true, true, EMailFailure::TooMuchText, ""), "before",
         "Work - Retrieved 3 of 5 mails, The mails of this account went past 2 MB of stored text, "
         "the most a check keeps of one account; the connection was dropped"},
    };
    for (const auto& c : cases) {
        SWordsBench b;
        b.words.CheckAccountEnded(c.event);
        SCOPED_TRACE(c.headerStatus);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        EXPECT_EQ(b.m.HeaderStatus(), c.headerStatus);
    }
}

TEST(WindowWordsTest, AFaultOfTheCheckGoesToTheInfoCellAndTheStatusLine) {
    SCheckFault fault;
    fault.kind = EMailFailure::MalformedListing;
    // The start contains a control byte, which must come out as "?".
    const std::string start = "line 2\x1b[2J is not a number";
    // The words run to start.size() + 250 bytes. The expected text keeps the first 200 bytes (the
    // start plus 200 - start.size() x's) and adds "...". Replacing the control byte with "?" keeps
    // the length, so the cut still falls at 200.
    fault.serverWords = start + std::string(250, 'x');
    fault.row = 2;
    fault.account = "Work";
    fault.host = "pop.example";
    SWordsBench b;
    b.words.CheckFault(fault);
    // The server's words shown at most 200 bytes long, control bytes as "?".
    const std::string why = "The server's UIDL listing is malformed: line 2?[2J is not a number" +
                            std::string(200 - start.size(), 'x') + "...; no message was listed";
    // The Info cell gets "Error - " and the reason; the status line puts the account before it and
    // the host after it.
    EXPECT_EQ(b.m.Info(2), "Error - " + why);
    EXPECT_EQ(b.m.Status(), "Error: Work - " + why + " - Host: pop.example");
}

TEST(WindowWordsTest, TheEndOfADirectDeletionSaysWhatTheServerDid) {
    // Builds a direct deletion's end from the mail count, the deleted count and the kept count.
    auto end = [](long mails, long deleted, long kept) {
        SDirectDeletionEnd e;
        e.account = "Work";
        e.mailCount = mails;
        e.deleted = deleted;
        e.kept = kept;
        return e;
    };
    // Takes e by value, applies the lambda to the copy and returns it, so one row can set one more
    // field on a base end.
    auto with = [](SDirectDeletionEnd e, auto change) {
        change(e);
        return e;
    };
    // The line reads "Deleted D of M mails". A non-zero kept count adds ", D+K processed, Keep K"
    // (2 and 1 give "3 processed, Keep 1"), and movedToJunk turns it into "Moved D of M mails to
    // Junk". Zero mails reads "You do not have any mail." unless stopped.
    const struct {
        SDirectDeletionEnd event;
        const char* accountStatus;
    } cases[] = {
        {end(0, 0, 0), "Work - You do not have any mail."},
        {end(10, 3, 0), "Work - Deleted 3 of 10 mails"},
        {end(10, 2, 1), "Work - Deleted 2 of 10 mails, 3 processed, Keep 1"},
        {with(end(0, 0, 0), [](auto& e) { e.stopped = true; }),
         "Work - Deleted 0 of 0 mails, Stopped by user"},
        {with(end(10, 4, 0), [](auto& e) { e.movedToJunk = true; }),
         "Work - Moved 4 of 10 mails to Junk"},
        {with(end(5, 2, 0), [](auto& e) { e.movedToJunk = true; }),
         "Work - Moved 2 of 5 mails to Junk"},
        {with(end(10, 2, 0),
              [](auto& e) {
                  e.refused = 1;
                  // The carriage return in the refusal must show as "?" on the status line.
                  e.lastRefusal = "-ERR no\r such";
              }),
         "Work - Deleted 2 of 10 mails, 1 refused by the server (-ERR no? such)"},
        {with(end(10, 2, 0), [](auto& e) { e.unchecked = 2; }),
         "Work - Deleted 2 of 10 mails, 2 could not be read to test for Keep and stayed on the "
         "server"},
        {with(end(10, 2, 0), [](auto& e) { e.inReview = 1; }),
         "Work - Deleted 2 of 10 mails, 1 listed as Unsure* stayed on the server for your review"},
        {with(end(10, 1, 0), [](auto& e) { e.tableGone = true; }),
         "Work - Deleted 1 of 10 mails, stopped: the keyword table was closed"},
        {with(end(10, 0, 0), [](auto& e) { e.journalFault = "disk full"; }),
         "Work - Deleted 0 of 10 mails, nothing deleted: the deletion journal could not be written "
         "(disk full)"},
        {with(end(10, 2, 0), [](auto& e) { e.journalFault = "disk full"; }),
         "Work - Deleted 2 of 10 mails, no more deleted: the deletion journal could not be written "
         "(disk full)"},
        // What the direct deletion's own runs ended with.
        {end(2, 0, 0), "Work - Deleted 0 of 2 mails"},
        {with(end(4, 1, 1),
              [](auto& e) {
                  e.refused = 1;
                  e.lastRefusal = "ERR Message locked";
              }),
         "Work - Deleted 1 of 4 mails, 2 processed, Keep 1, 1 refused by the server (ERR Message "
         "locked)"},
        {with(end(3, 2, 0),
              [](auto& e) {
                  e.refused = 1;
                  e.lastRefusal = "ERR locked";
              }),
         "Work - Deleted 2 of 3 mails, 1 refused by the server (ERR locked)"},
        {end(3, 2, 1), "Work - Deleted 2 of 3 mails, 3 processed, Keep 1"},
        {end(4, 0, 0), "Work - Deleted 0 of 4 mails"},
        {with(end(5, 2, 0), [](auto& e) { e.stopped = true; }),
         "Work - Deleted 2 of 5 mails, Stopped by user"},
        {with(end(5, 3, 0), [](auto& e) { e.inReview = 2; }),
         "Work - Deleted 3 of 5 mails, 2 listed as Unsure* stayed on the server for your review"},
        {with(end(2, 1, 0), [](auto& e) { e.unchecked = 1; }),
         "Work - Deleted 1 of 2 mails, 1 could not be read to test for Keep and stayed on the "
         "server"},
        {with(end(3, 1, 0), [](auto& e) { e.stopped = true; }),
         "Work - Deleted 1 of 3 mails, Stopped by user"},
        {with(end(4, 1, 0), [](auto& e) { e.stopped = true; }),
         "Work - Deleted 1 of 4 mails, Stopped by user"},
    };
    // A fresh bench per row; only the account status line is checked here.
    for (const auto& c : cases) {
        SWordsBench b;
        b.words.DirectDeletionEnded(c.event);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
    }
}

TEST(WindowWordsTest, ADirectDeletionCutShortSaysWhetherAnythingMayBeGone) {
    // Builds a deletion cut short. The connection words are set only when there is no QUIT
    // refusal. mayHaveDeleted chooses between "Nothing deleted" and "N mail(s) may have been
    // deleted", so the first row's count of 2 never shows.
    auto broken = [](long deleted, bool asked, const std::string& refusal) {
        SDirectDeletionBroken e;
        e.row = 2;
        e.account = "Work";
        e.deleted = deleted;
        if (refusal.empty()) e.words = "Connection lost";
        e.quitRefusal = refusal;
        e.mayHaveDeleted = asked;
        return e;
    };
    const struct {
        SDirectDeletionBroken event;
        const char* accountStatus;
    } cases[] = {
        {broken(2, false, ""),
         "Work - Nothing deleted, the connection ended before the server confirmed (Connection "
         "lost)"},
        {broken(1, true, ""),
         "Work - 1 mail may have been deleted: the connection ended before the server answered "
         "QUIT (Connection lost). The deletion journal keeps them as pending until the account's "
         "next check."},
        {broken(2, true, ""),
         "Work - 2 mails may have been deleted: the connection ended before the server answered "
         "QUIT (Connection lost). The deletion journal keeps them as pending until the account's "
         "next check."},
        {broken(3, true, "-ERR later"),
         "Work - 3 mails may have been deleted: the server refused QUIT (-ERR later). The deletion "
         "journal keeps them as pending until the account's next check."},
    };
    for (const auto& c : cases) {
        SWordsBench b;
        b.words.DirectDeletionBroken(c.event);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        // The Info cell carries the connection words, or the QUIT refusal when there is one.
        EXPECT_EQ(b.m.Info(2), c.event.quitRefusal.empty() ? "Error - Connection lost"
                                                           : "Error - QUIT refused: -ERR later");
    }
}

TEST(WindowWordsTest, ADirectDryRunSaysWhatWouldGoAndShowsTheListWhenAsked) {
    SDirectDryRunEnd e;
    e.account = "Work";
    e.mailCount = 10;
    e.would = 3;
    SWordsBench plain;
    // With no spared count, no stop and no cost, the dry run writes only the status line and
    // raises no box.
    plain.words.DirectDryRunEnded(e);
    EXPECT_EQ(plain.m.Status(), "Work - Dry run: 3 of 10 mails would be deleted. Nothing was deleted.");
    EXPECT_TRUE(plain.m.ui.boxes.empty());

    // One report entry; its sender must appear in the box after the cost sentence.
    std::vector<SDryRunEntry> report(1);
    report[0].account = "Work";
    report[0].from = "ann@x.org";
    report[0].wouldDelete = true;
    // Spared and stopped add ", 2 spared, Stopped by user" to the line. withCost with a sized cost
    // adds the retrieval sentence, with its size from RetrievalSizeText(3000).
    e.spared = 2;
    e.stopped = true;
    e.withCost = true;
    e.cost.retrieved = 3;
    e.cost.sized = true;
    e.cost.retrievedBytes = 3000;
    // The event holds only a pointer to the report, which stays alive for the call below.
    e.report = &report;
    SWordsBench asked;
    asked.words.DirectDryRunEnded(e);
    const std::string text = "Work - Dry run: 3 of 10 mails would be deleted, 2 spared, Stopped by "
                             "user. Nothing was deleted. The deletion would first retrieve 3 mails whole (" +
                             RetrievalSizeText(3000) +
                             " by the listed sizes), so that the deletion journal keeps a copy of "
                             "each.";
    // The status line says one thing; the list says what would be retrieved.
    EXPECT_EQ(asked.m.Status(), "Work - Dry run: 3 of 10 mails would be deleted, 2 spared, Stopped by user. "
                                "Nothing was deleted.");
    ASSERT_EQ(asked.m.ui.boxes.size(), 1u);
    // rfind(text, 0) == 0 checks that the box text starts with the full sentence; the report
    // entries follow it.
    EXPECT_EQ(asked.m.ui.boxes[0].text.rfind(text, 0), 0u) << asked.m.ui.boxes[0].text;
    EXPECT_NE(asked.m.ui.boxes[0].text.find("ann@x.org"), std::string::npos);

    // Copies to be fetched whose sizes were never listed: only how many.
    SDirectDryRunEnd unsized;
    // withCost is set but cost.sized is left unset, so the retrieval sentence gives only the count
    // and no size in parentheses.
    unsized.account = "Work";
    unsized.mailCount = 3;
    unsized.would = 2;
    unsized.withCost = true;
    unsized.cost.retrieved = 2;
    // In both the sized and the unsized run, the status text stops at "Nothing was deleted."; only
    // the longer text carries the retrieval sentence.
    EXPECT_EQ(CWindowWords::DirectDryRunStatusText(unsized),
              "Work - Dry run: 2 of 3 mails would be deleted. Nothing was deleted.");
    EXPECT_EQ(CWindowWords::DirectDryRunText(unsized),
              "Work - Dry run: 2 of 3 mails would be deleted. Nothing was deleted. The deletion would "
              "first retrieve 2 mails whole, so that the deletion journal keeps a copy of each.");
}

TEST(WindowWordsTest, NothingMarkedForDeletionIsToldOnTheStatusLineAndInABox) {
    SWordsBench b;
    // Only the false argument is tested: it writes the status line and raises exactly one box with
    // the marking hint.
    b.words.NothingMarked(false);
    EXPECT_EQ(b.m.Status(), "No new messages selected for deletion!");
    EXPECT_EQ(b.m.ui.BoxTexts(),
              std::vector<std::string>{"No message selected for deletion. Please double-click or "
                                       "right-click a message's Status cell to mark it \"SPAM\"."});
}

namespace {

// An event port that keeps what it is told, and tells the window as well.
class CWordsRecorder : public CWindowWords {
public:
    using CWindowWords::CWindowWords;
    // Each override records the event and then calls the base, so the window's lines still change
    // and the test can check both.
    void CheckEnded(const SCheckSummary& s) override {
        summaries.push_back(s);
        CWindowWords::CheckEnded(s);
    }
    void Progress(const SMailProgress& p) override {
        // Log-in events are recorded by their step and all other events by phase, so phases never
        // holds a LoggingIn entry.
        if (p.phase == EMailPhase::LoggingIn) steps.push_back(p.step);
        else phases.push_back(p.phase);
        CWindowWords::Progress(p);
    }
    void LogInFailed(const SLogInFailure& f) override {
        logInFailures.push_back(f);
        CWindowWords::LogInFailed(f);
    }
    std::vector<SCheckSummary> summaries;
    std::vector<EMailPhase> phases;
    std::vector<ELogInStep> steps;
    std::vector<SLogInFailure> logInFailures;
};

}  // namespace

// The operations report through the port they are given, and each failed
// account carries why in a kind, not only in a sentence.
TEST(WindowWordsTest, ACheckReportsTypedOutcomesThroughThePort) {
    // Each row is a scripted server conversation, and the failure kind and check end the result
    // must carry.
    const struct {
        const char* what;
        Srv::Script script;   // empty: the row lacks its password
        EMailFailure kind;
        ECheckEnd end;
    } cases[] = {
        {"missing cell", {}, EMailFailure::NotValid, ECheckEnd::AccountFailed},
        {"refused password", WordsRefusedPasswordScript(), EMailFailure::LogInRefused,
         ECheckEnd::AccountFailed},
        {"refused greeting",
         {Srv::Send("-ERR go away\r\n"), Srv::ExpectClosed()},
         EMailFailure::ServerError, ECheckEnd::AccountFailed},
        {"connection dropped",
         {Srv::Send("+OK ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Close()},
         EMailFailure::ConnectionLost, ECheckEnd::AccountFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMailApp m;
        // With an empty script the password is left blank, so the row is not valid and no
        // connection is made; that is why the phases list must then stay empty.
        m.SetAccount(1, "Work", "pop.example", "bob", c.script.empty() ? "" : "pw1");
        auto server = CScriptedServer::Make(c.script);
        m.Use(server);
        // The reference is taken before the pointer is moved into SetEvents, and the checks below
        // read through it after the check has run.
        auto recorder = std::make_unique<CWordsRecorder>(m.Mail());
        CWordsRecorder& seen = *recorder;
        m.Mail().SetEvents(std::move(recorder));
        // The typed result, and the one summary that reached the port, must agree on the end and
        // the failure kind.
        const SCheckResult result = m.Mail().CheckMarkedAccounts();
        ASSERT_EQ(result.accounts.size(), 1u);
        EXPECT_TRUE(result.accounts[0].failed);
        EXPECT_EQ(result.accounts[0].failure, c.kind);
        EXPECT_EQ(result.end, c.end);
        ASSERT_EQ(seen.summaries.size(), 1u);
        EXPECT_EQ(seen.summaries[0].end, c.end);
        EXPECT_EQ(seen.summaries[0].failures, 1);
        EXPECT_EQ(seen.summaries[0].failedKind, c.kind);
        // The window still reads what it always read.
        EXPECT_EQ(m.HeaderStatus(), "Total 0 accounts checked, 0 mails, 1 account failed");
        // CheckTotalText on the result's summary must give exactly the header line the window
        // shows.
        EXPECT_EQ(CWindowWords::CheckTotalText(result.summary), m.HeaderStatus());
        // In each script that connects, the conversation fails before counting, so Connecting is
        // the only non-log-in phase seen.
        if (!c.script.empty())
            EXPECT_EQ(seen.phases, std::vector<EMailPhase>{EMailPhase::Connecting});
        else
            EXPECT_TRUE(seen.phases.empty());
        // Each case, whether the greeting was refused or the connection dropped, must end with the
        // socket closed.
        EXPECT_FALSE(m.SocketOpen());
    }
}

TEST(WindowWordsTest, ACheckOfNoMarkedRowEndsAsNothingSelected) {
    CMailApp m;
    // Unlike the calls above, a sixth argument is passed, as empty; the check then finds no marked
    // row.
    m.SetAccount(1, "Work", "pop.example", "bob", "pw1", "");
    const SCheckResult result = m.Mail().CheckMarkedAccounts();
    EXPECT_EQ(result.end, ECheckEnd::NothingSelected);
    // CheckEndStatusText words the result as the same line the window received.
    EXPECT_EQ(CWindowWords::CheckEndStatusText(result), m.Status());
    EXPECT_EQ(m.Status(),
              "No account selected - please click 'Check' or 'Check All' to select.");
}

// What a run hands back, worded: the line each result's end leaves, so a
// front end that prints it needs no sentence of the operation's.
TEST(WindowWordsTest, EachResultIsWordedAsTheLineItsEndLeaves) {
    // The same Busy line must come from check, marked-deletion and direct-deletion results alike.
    const std::string busy =
        "Busy - a mail server conversation is running; please wait or click Stop.";
    {
        // Stop wins: even with the summary's end set to AccountFailed, the line is the Stop text.
        SCheckResult stopped;
        stopped.stopped = true;
        stopped.summary.end = ECheckEnd::AccountFailed;
        SCheckResult refused;
        refused.end = ECheckEnd::Busy;
        SCheckResult failed;
        // Both end and summary.end are set. With 1 failure of 2 marked, the line is the account
        // and the log-in's words, with no "more failed" part.
        failed.end = failed.summary.end = ECheckEnd::AccountFailed;
        failed.summary.marked = 2;
        failed.summary.failures = 1;
        failed.summary.failedAccount = "Work";
        failed.summary.failedLogIn.kind = EMailFailure::LogInRefused;
        failed.summary.failedLogIn.detail = ELogInDetail::ServerLine;
        failed.summary.failedLogIn.words = "-ERR [AUTH] Authentication failed.";
        // One account's check tells no summary: its last account's line stands.
        SCheckResult one;
        one.end = ECheckEnd::AccountFailed;
        // A default result, like one whose end is AccountFailed with an empty summary, must give
        // an empty line, which leaves the window's line as it stands.
        const struct {
            const char* what;
            SCheckResult result;
            std::string line;
        } cases[] = {
            {"stopped", stopped, "Stop button pressed."},
            {"busy", refused, busy},
            {"failed", failed, "Error: Work - -ERR [AUTH] Authentication failed."},
            {"checked", SCheckResult{}, ""},
            {"one account", one, ""},
        };
        for (const auto& c : cases) EXPECT_EQ(CWindowWords::CheckEndStatusText(c.result), c.line) << c.what;
    }
    {
        SMarkedDeletionResult refused;
        refused.busy = true;
        SMarkedDeletionResult none;
        none.nothingMarked = true;
        // Would 2 on 1 account; the retrieval cost is set, but the line must not mention it.
        SMarkedDeletionResult dry;
        dry.end.dryRun = true;
        dry.end.would = 2;
        dry.end.wouldAccounts = 1;
        dry.end.withCost = true;
        dry.end.cost.retrieved = 2;
        // The marked messages the server's message under their id was not:
        // the result's own list, which its end does not point to.
        SMarkedDeletionResult done;
        // One deletion from one account reads in the singular: "Total 1 mail from 1 account
        // deleted."
        done.end.deleted = 1;
        done.end.accountsUsed = 1;
        done.notTheMarked.resize(1);
        done.notTheMarked[0].account = "Work";
        done.notTheMarked[0].uid = "w2";
        done.notTheMarked[0].subject = "offer";
        // IdReused with byMessageId reads "another message has its id on the server now (its
        // Message-ID differs)", and the entry stays marked.
        done.notTheMarked[0].why.kind = ELeftReason::IdReused;
        done.notTheMarked[0].why.byMessageId = true;
        const struct {
            const char* what;
            // The rows point at the results built in this block, which outlive the loop below.
            const SMarkedDeletionResult* result;
            std::string line;
        } cases[] = {
            {"busy", &refused, busy},
            {"nothing marked", &none, "No new messages selected for deletion!"},
            // What would be retrieved first heads the list, not the line.
            {"dry run", &dry,
             "Dry run: 2 mails on 1 account would be deleted, no marked mail left on the server. "
             "Nothing was deleted."},
            {"deleted", &done,
             "Total 1 mail from 1 account deleted. Not deleted: w2 (offer) on Work, another "
             "message has its id on the server now (its Message-ID differs); left marked."},
        };
        for (const auto& c : cases)
            EXPECT_EQ(CWindowWords::MarkedDeletionStatusText(*c.result), c.line) << c.what;
    }
    {
        // Sets the account and mail count on end, broken and dryRunEnd, so whichever part the
        // ending selects has them.
        auto ending = [](EDirectDeletionEnding e) {
            SDirectDeletionResult r;
            r.ending = e;
            r.end.account = r.broken.account = r.dryRunEnd.account = "Work";
            r.end.mailCount = r.dryRunEnd.mailCount = 4;
            return r;
        };
        // A refused log-in with a server line gives that line alone, with no account in front.
        SDirectDeletionResult refused = ending(EDirectDeletionEnding::NotLoggedIn);
        refused.account.logInFailure.kind = EMailFailure::LogInRefused;
        refused.account.logInFailure.detail = ELogInDetail::ServerLine;
        refused.account.logInFailure.words = "ERR [AUTH] Authentication failed.";
        // HostNotFound leaves the log-in's words empty, so the line is empty.
        SDirectDeletionResult unknownHost = ending(EDirectDeletionEnding::NotLoggedIn);
        unknownHost.account.logInFailure.kind = EMailFailure::HostNotFound;
        SDirectDeletionResult ended = ending(EDirectDeletionEnding::Ended);
        ended.end.deleted = 2;
        // mayHaveDeleted is left unset here, so the sentence reads "Nothing deleted".
        SDirectDeletionResult broken = ending(EDirectDeletionEnding::Broken);
        broken.broken.words = "Connection reset by peer";
        SDirectDeletionResult dry = ending(EDirectDeletionEnding::DryRun);
        // Cost is set, but as for marked deletions the retrieval sentence stays out of the line.
        dry.dryRunEnd.would = 2;
        dry.dryRunEnd.withCost = true;
        dry.dryRunEnd.cost.retrieved = 2;
        const struct {
            const char* what;
            SDirectDeletionResult result;
            std::string line;
        } cases[] = {
            {"busy", ending(EDirectDeletionEnding::Busy), busy},
            {"log-in refused", refused, "ERR [AUTH] Authentication failed."},
            // The log-in said nothing on the line: the line it found stands.
            {"host not found", unknownHost, ""},
            {"ended", ended, "Work - Deleted 2 of 4 mails"},
            {"broken", broken,
             "Work - Nothing deleted, the connection ended before the server confirmed (Connection "
             "reset by peer)"},
            {"dry run", dry, "Work - Dry run: 2 of 4 mails would be deleted. Nothing was deleted."},
        };
        for (const auto& c : cases)
            EXPECT_EQ(CWindowWords::DirectDeletionStatusText(c.result), c.line) << c.what;
    }
}

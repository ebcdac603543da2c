// "Delete!" in the window's words: the typed reasons a marked message stays
// on the server, the run's end, an account's fault and the run's progress,
// each as the window (and the CLI, which prints them as they stand) reads
// them. Then real runs against the scripted server: the reasons arrive
// typed through the event port, and a failed log-in is told from the
// failure the log-in kept, not from whatever the status line held.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mailbox/mail_events.h"
#include "operations/mail_result.h"
#include "presenters/window_words.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/words_bench.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using DelWordsSrv = CFakePopServer;

namespace {

// words and commit default to "" and Quit. Among the cases below, only the commit reasons' texts
// name the commit, and only reasons given words quote them.
SLeftReason DelWordsReason(ELeftReason kind, const std::string& words = "",
                           EMailboxCommit commit = EMailboxCommit::Quit) {
    SLeftReason r;
    r.kind = kind;
    r.words = words;
    r.commit = commit;
    return r;
}

// The log-in failure always names account "Work" and host "pop.example". The timed-out text shows
// both: "Error: Work - Connection timed out - Host: pop.example".
SLeftReason DelWordsLogIn(ELeftReason kind, EMailFailure failure, ELogInDetail detail,
                          const std::string& words = "") {
    SLeftReason r = DelWordsReason(kind);
    r.logIn.kind = failure;
    r.logIn.detail = detail;
    r.logIn.account = "Work";
    r.logIn.host = "pop.example";
    r.logIn.words = words;
    return r;
}

// A row the open folder INBOX cannot vouch for.
SLeftReason DelWordsPlace(EPlaceRefusal kind, const std::string& checkedIn) {
    // Every place refusal names the folder INBOX. In the cases below, only OtherFolder's text uses
    // checkedIn ("Archive"), so the others pass "".
    SLeftReason r = DelWordsReason(ELeftReason::NotCheckedHere);
    r.place.kind = kind;
    r.place.folder = "INBOX";
    r.place.checkedIn = checkedIn;
    return r;
}

// The arguments are brace-initialised into SLeftAccount in this order. In the end-of-run texts,
// found false reads "Nothing deleted for Gone" where found true reads "on Work". uncertain true
// turns the sentence into "may have been deleted".
SLeftAccount DelWordsLeft(const std::string& account, SLeftReason why, int rows,
                          bool found = true, bool uncertain = false) {
    return {account, std::move(why), rows, found, uncertain};
}

}  // namespace

// Each reason kind against the exact text LeftReasonText gives it, then two LeftAccountText cases.
TEST(DeletionWordsTest, EachReasonReadsAsTheWindowSaysIt) {
    SLeftReason byId = DelWordsReason(ELeftReason::IdReused);
    byId.byMessageId = true;
    // The same kind can read differently by its other fields. byMessageId switches IdReused's
    // comparison to "its Message-ID". A NotValid log-in with ControlBytes gets the cells error,
    // not "incomplete". CommitRefused names QUIT, "the move to Junk" or "the expunge" by its
    // commit. A LogInFailed whose failure is None has no parenthesis at all.
    const struct {
        SLeftReason why;
        const char* text;
    } cases[] = {
        {DelWordsReason(ELeftReason::None), ""},
        {DelWordsReason(ELeftReason::NotReached), "not reached: stopped by user"},
        {DelWordsReason(ELeftReason::NoUniqueId), "no unique id, so it cannot be found on the server"},
        {DelWordsReason(ELeftReason::AccountNotListed), "its account is not in the Account window"},
        {DelWordsReason(ELeftReason::AccountFailed), "the account failed"},
        {DelWordsReason(ELeftReason::GoneElsewhere), "no longer on the server (deleted elsewhere)"},
        {DelWordsPlace(EPlaceRefusal::FolderNotChecked, ""),
         "the folder INBOX was not checked by this program, so its UIDs cannot be trusted; check "
         "the account again"},
        {DelWordsPlace(EPlaceRefusal::OtherFolder, "Archive"),
         "it was checked in the folder Archive, not in INBOX, so its UID names no mail here; check "
         "the account again"},
        {DelWordsPlace(EPlaceRefusal::UidValidityChanged, ""),
         "the folder INBOX's UIDVALIDITY changed since the check, so its UIDs may name other "
         "mails; check the account again"},
        // The server's words are shown safe: a control byte never reaches the window.
        {DelWordsReason(ELeftReason::HeaderRefused, "-ERR no\x07 such"),
         "the server would not show its header to confirm it is the marked message (-ERR no? such)"},
        {DelWordsReason(ELeftReason::IdReused),
         "another message has its id on the server now (its From, Date and Subject differ)"},
        {byId, "another message has its id on the server now (its Message-ID differs)"},
        {DelWordsReason(ELeftReason::NotHandedOver, "-ERR locked"),
         "the server would not hand it over whole, so no copy could be kept (-ERR locked)"},
        {DelWordsReason(ELeftReason::KeepKeyword, "invoice"), "Keep: invoice"},
        {DelWordsReason(ELeftReason::Unreadable), "could not be read to test for Keep"},
        {DelWordsReason(ELeftReason::InReview), "Unsure*: listed for your review"},
        {DelWordsReason(ELeftReason::NotListed), "not in the Account window"},
        {DelWordsLogIn(ELeftReason::CellsIncomplete, EMailFailure::NotValid, ELogInDetail::MissingCells),
         "the account's cells are incomplete"},
        {DelWordsLogIn(ELeftReason::CellsIncomplete, EMailFailure::NotValid, ELogInDetail::ControlBytes),
         "Error - Host, User and PassWord may not hold line breaks or tabs"},
        // A row outside the table: no failure was reported at all.
        {DelWordsReason(ELeftReason::CellsIncomplete), "the account's cells are incomplete"},
        {DelWordsLogIn(ELeftReason::LogInFailed, EMailFailure::LogInRefused, ELogInDetail::ServerLine,
                       "-ERR [AUTH] Authentication failed."),
         "could not log in (-ERR [AUTH] Authentication failed.)"},
        {DelWordsLogIn(ELeftReason::LogInFailed, EMailFailure::HostNotFound, ELogInDetail::None),
         "could not log in (Error - Could not find Host or not connected)"},
        {DelWordsLogIn(ELeftReason::LogInFailed, EMailFailure::Stopped, ELogInDetail::None),
         "could not log in (Stopped by user)"},
        {DelWordsLogIn(ELeftReason::LogInFailed, EMailFailure::TimedOut, ELogInDetail::None,
                       "Connection timed out"),
         "could not log in (Error: Work - Connection timed out - Host: pop.example)"},
        {DelWordsLogIn(ELeftReason::LogInFailed, EMailFailure::None, ELogInDetail::None),
         "could not log in"},
        {DelWordsReason(ELeftReason::NoIdListing),
         "the server gave no UIDL listing, so no message can be found by its id"},
        {DelWordsReason(ELeftReason::MalformedListing, "line 2 has no id"),
         "the server's UIDL listing is malformed: line 2 has no id"},
        {DelWordsReason(ELeftReason::CopyLost, "Connection lost"),
         "the connection ended while the messages were copied before deleting (Connection lost)"},
        {DelWordsReason(ELeftReason::JournalFailed, "disk full"),
         "the deletion journal could not be written, so no message was deleted (disk full)"},
        {DelWordsReason(ELeftReason::CommitRefused, "-ERR later", EMailboxCommit::Quit),
         "the server refused QUIT (-ERR later)"},
        {DelWordsReason(ELeftReason::CommitRefused, "NO [OVERQUOTA]", EMailboxCommit::MoveToJunk),
         "the server refused the move to Junk (NO [OVERQUOTA])"},
        {DelWordsReason(ELeftReason::CommitUnanswered, "Connection lost", EMailboxCommit::Expunge),
         "the connection ended before the server answered the expunge (Connection lost)"},
        {DelWordsReason(ELeftReason::Broken, "Connection lost"),
         "the connection ended before the server confirmed (Connection lost)"},
    };
    for (const auto& c : cases) {
        // The expected text is the trace, so a failing case names itself.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CWindowWords::LeftReasonText(c.why), c.text);
    }

    // An account whose commit's answer never came: the messages may be gone.
    EXPECT_EQ(CWindowWords::LeftAccountText(DelWordsLeft(
                  "Work", DelWordsReason(ELeftReason::CommitUnanswered, "Connection lost", EMailboxCommit::Quit), 2,
                  true, true)),
              "2 marked may have been deleted: the connection ended before the server answered "
              "QUIT (Connection lost); the deletion journal keeps them as pending until the "
              "account's next check");
    // Without uncertain, the account's text is its reason alone, with no count of marked rows.
    EXPECT_EQ(CWindowWords::LeftAccountText(
                  DelWordsLeft("Work", DelWordsReason(ELeftReason::NoIdListing), 1)),
              "the server gave no UIDL listing, so no message can be found by its id");
}

// Every case is fed to both MarkedDeletionText and a fresh bench, so the status lines and the box
// are checked against the same words.
TEST(DeletionWordsTest, TheEndOfARunSaysWhatWentAndWhatStayed) {
    // Sets only the deleted and account counts. Singular and plural follow the count: 0 and 1 read
    // "mail"/"account", 5 and 2 read "mails"/"accounts".
    auto run = [](int deleted, int accounts) {
        SMarkedDeletionEnd e;
        e.deleted = deleted;
        e.accountsUsed = accounts;
        return e;
    };
    // The end keeps only a pointer to this vector (named.notTheMarked), so the vector must stay
    // alive until the cases are read.
    std::vector<SDryRunEntry> notTheMarked(1);
    notTheMarked[0].account = "Work";
    notTheMarked[0].uid = "w2";
    notTheMarked[0].subject = "offer\r\n2";
    notTheMarked[0].why = DelWordsReason(ELeftReason::IdReused);

    // moved equal to deleted (3 of 3) reads as a move to Junk. The someMoved case just below, 1 of
    // 3, reads as deletion with "1 of them moved to Junk".
    SMarkedDeletionEnd moved = run(3, 1);
    moved.moved = 3;
    SMarkedDeletionEnd someMoved = run(3, 2);
    someMoved.moved = 1;
    // The refusal count takes the last server line in parentheses, "(-ERR locked)". Messages
    // without an id follow in their own sentence.
    SMarkedDeletionEnd refused = run(1, 1);
    refused.refused = 2;
    refused.lastRefusal = "-ERR locked";
    refused.withoutId = 1;
    // Counts of 1 read "was", counts of 2 read "were". Messages gone elsewhere are said to be "not
    // counted" in the total.
    SMarkedDeletionEnd earlier = run(0, 1);
    earlier.foundDeletedEarlier = 1;
    earlier.goneElsewhere = 2;
    SMarkedDeletionEnd named = run(0, 1);
    named.notTheMarked = &notTheMarked;
    // An account with 0 marked rows ("Empty") brings no sentence at all. The other three appear in
    // the order given.
    SMarkedDeletionEnd left = run(0, 0);
    left.left = {DelWordsLeft("Work", DelWordsReason(ELeftReason::NoIdListing), 2),
                 DelWordsLeft("Gone", DelWordsReason(ELeftReason::NotListed), 1, false),
                 DelWordsLeft("Home", DelWordsReason(ELeftReason::CommitUnanswered, "Connection lost", EMailboxCommit::Quit),
                              3, true, true),
                 DelWordsLeft("Empty", DelWordsReason(ELeftReason::Broken, "x"), 0)};
    // notReached adds "Stopped by user" with the count left as it was.
    SMarkedDeletionEnd stopped = run(2, 1);
    stopped.notReached = 4;
    // What the runs against a real server ended with.
    SMarkedDeletionEnd goneOne = run(2, 1);
    goneOne.goneElsewhere = 1;
    SMarkedDeletionEnd stoppedTwo = run(2, 1);
    stoppedTwo.notReached = 2;
    SMarkedDeletionEnd earlierTwo = run(0, 1);
    earlierTwo.foundDeletedEarlier = 2;
    SMarkedDeletionEnd elsewhereTwo = run(0, 1);
    elsewhereTwo.goneElsewhere = 2;
    std::vector<SDryRunEntry> notHanded(1);
    notHanded[0].account = "Work";
    notHanded[0].uid = "w2";
    notHanded[0].subject = "offer 2";
    notHanded[0].why = DelWordsReason(ELeftReason::NotHandedOver, "ERR busy");
    SMarkedDeletionEnd notHandedOver = run(1, 1);
    notHandedOver.notTheMarked = &notHanded;
    SMarkedDeletionEnd copyLost = run(0, 0);
    copyLost.left = {DelWordsLeft("Work", DelWordsReason(ELeftReason::CopyLost, "Connection reset by peer"), 2)};
    SMarkedDeletionEnd journalFailed = run(0, 0);
    journalFailed.left = {DelWordsLeft("Work", DelWordsReason(ELeftReason::JournalFailed, "disk I/O error"), 2)};
    SMarkedDeletionEnd goneTwo = run(2, 2);
    goneTwo.goneElsewhere = 1;
    SMarkedDeletionEnd withoutIds = run(0, 0);
    withoutIds.withoutId = 2;
    withoutIds.left = {DelWordsLeft("Gone", DelWordsReason(ELeftReason::NotListed), 2, false)};
    SMarkedDeletionEnd stoppedOne = run(1, 1);
    stoppedOne.notReached = 1;
    SMarkedDeletionEnd refusedOne = run(4, 1);
    refusedOne.refused = 1;
    refusedOne.lastRefusal = "ERR locked";
    SMarkedDeletionEnd unanswered = run(0, 0);
    unanswered.left = {DelWordsLeft("Home",
                                    DelWordsReason(ELeftReason::CommitUnanswered,
                                                   "Connection closed by the server", EMailboxCommit::Quit),
                                    2, true, true)};

    // The dry-run ends share one base and vary the counts. kept 0 reads "no marked mail", 1 reads
    // "1 marked mail", 2 reads "2 marked mails".
    SMarkedDeletionEnd dry;
    dry.dryRun = true;
    dry.would = 1;
    dry.wouldAccounts = 1;
    dry.kept = 2;
    SMarkedDeletionEnd dryThree = dry;
    dryThree.would = 3;
    dryThree.kept = 0;
    SMarkedDeletionEnd dryTwo = dry;
    dryTwo.would = 2;
    SMarkedDeletionEnd dryMore = dry;
    dryMore.would = 3;
    dryMore.wouldAccounts = 2;
    dryMore.notReached = 1;
    // Every marked mail would move to Junk, and none is left: said as a move,
    // and what is left is the marked mail, not the mailbox.
    SMarkedDeletionEnd dryMoved = dry;
    // wouldMove equal to would (2 of 2) reads as moved to Junk, with "Nothing was moved".
    dryMoved.would = 2;
    dryMoved.wouldMove = 2;
    dryMoved.kept = 0;
    // wouldMove 2 of would 3 reads "moved to Junk or deleted (2 moved)" and "Nothing was moved or
    // deleted".
    SMarkedDeletionEnd dryBoth = dryMoved;
    dryBoth.would = 3;
    dryBoth.wouldAccounts = 2;
    dryBoth.kept = 1;

    // what names a case for the trace; text is the exact sentence every output gets.
    const struct {
        const char* what;
        SMarkedDeletionEnd end;
        std::string text;
    } cases[] = {
        {"one of one", run(1, 1), "Total 1 mail from 1 account deleted."},
        {"none", run(0, 0), "Total 0 mail from 0 account deleted."},
        {"many of many", run(5, 2), "Total 5 mails from 2 accounts deleted."},
        {"one of many", run(1, 2), "Total 1 mail from 2 accounts deleted."},
        {"all moved", moved, "Total 3 mails from 1 account moved to Junk."},
        {"some moved", someMoved,
         "Total 3 mails from 2 accounts deleted. 1 of them moved to Junk, not deleted."},
        {"refused and without id", refused,
         "Total 1 mail from 1 account deleted. 2 refused by the server (-ERR locked), left marked. "
         "1 without a unique id, left marked."},
        {"earlier run and elsewhere", earlier,
         "Total 0 mail from 1 account deleted. 1 was found deleted by an earlier run whose end the "
         "server never confirmed, now marked deleted. 2 were no longer on the server (deleted "
         "elsewhere), not counted, left marked."},
        {"not the marked message", named,
         "Total 0 mail from 1 account deleted. Not deleted: w2 (offer??2) on Work, another message "
         "has its id on the server now (its From, Date and Subject differ); left marked."},
        {"accounts left", left,
         "Total 0 mail from 0 account deleted. Nothing deleted on Work (2 marked): the server gave "
         "no UIDL listing, so no message can be found by its id. Nothing deleted for Gone (1 "
         "marked): not in the Account window. 3 marked on Home may have been deleted: the "
         "connection ended before the server answered QUIT (Connection lost). They stay marked; "
         "the deletion journal keeps them as pending until the account's next check."},
        {"stopped", stopped,
         "Total 2 mails from 1 account deleted. Stopped by user, 4 marked left as they were."},
        {"four of two", run(4, 2), "Total 4 mails from 2 accounts deleted."},
        {"two found deleted earlier", earlierTwo,
         "Total 0 mail from 1 account deleted. 2 were found deleted by an earlier run whose end the "
         "server never confirmed, now marked deleted."},
        {"two gone elsewhere", elsewhereTwo,
         "Total 0 mail from 1 account deleted. 2 were no longer on the server (deleted elsewhere), "
         "not counted, left marked."},
        {"one not handed over", notHandedOver,
         "Total 1 mail from 1 account deleted. Not deleted: w2 (offer 2) on Work, the server would "
         "not hand it over whole, so no copy could be kept (ERR busy); left marked."},
        {"copies lost", copyLost,
         "Total 0 mail from 0 account deleted. Nothing deleted on Work (2 marked): the connection "
         "ended while the messages were copied before deleting (Connection reset by peer)."},
        {"journal not written", journalFailed,
         "Total 0 mail from 0 account deleted. Nothing deleted on Work (2 marked): the deletion "
         "journal could not be written, so no message was deleted (disk I/O error)."},
        {"two of two, one gone elsewhere", goneTwo,
         "Total 2 mails from 2 accounts deleted. 1 was no longer on the server (deleted elsewhere), "
         "not counted, left marked."},
        {"without ids, an account not listed", withoutIds,
         "Total 0 mail from 0 account deleted. 2 without a unique id, left marked. Nothing deleted "
         "for Gone (2 marked): not in the Account window."},
        {"stopped with one left", stoppedOne,
         "Total 1 mail from 1 account deleted. Stopped by user, 1 marked left as they were."},
        {"one refused of four", refusedOne,
         "Total 4 mails from 1 account deleted. 1 refused by the server (ERR locked), left marked."},
        {"one gone elsewhere", goneOne,
         "Total 2 mails from 1 account deleted. 1 was no longer on the server (deleted elsewhere), "
         "not counted, left marked."},
        {"stopped with two left", stoppedTwo,
         "Total 2 mails from 1 account deleted. Stopped by user, 2 marked left as they were."},
        {"commit unanswered", unanswered,
         "Total 0 mail from 0 account deleted. 2 marked on Home may have been deleted: the "
         "connection ended before the server answered QUIT (Connection closed by the server). "
         "They stay marked; the deletion journal keeps them as pending until the account's next "
         "check."},
        {"dry run", dry,
         "Dry run: 1 mail on 1 account would be deleted, 2 marked mails left on the server. Nothing was deleted."},
        {"dry run of three, none left", dryThree,
         "Dry run: 3 mails on 1 account would be deleted, no marked mail left on the server. Nothing was "
         "deleted."},
        {"dry run of two, two left", dryTwo,
         "Dry run: 2 mails on 1 account would be deleted, 2 marked mails left on the server. Nothing was "
         "deleted."},
        {"dry run of moves", dryMoved,
         "Dry run: 2 mails on 1 account would be moved to Junk, no marked mail left on the server. Nothing was "
         "moved."},
        {"dry run of moves and deletions", dryBoth,
         "Dry run: 3 mails on 2 accounts would be moved to Junk or deleted (2 moved), 1 marked mail left on the "
         "server. Nothing was moved or deleted."},
        {"dry run stopped", dryMore,
         "Dry run: 3 mails on 2 accounts would be deleted, 2 marked mails left on the server. Nothing was "
         "deleted. Stopped by user."},
    };
    // The run's sentences keep a fixed order: the total first, then moves, refusals, ids, earlier
    // runs, elsewhere, not-the-marked entries, accounts, and the stop last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CWindowWords::MarkedDeletionText(c.end), c.text);
        // Both status lines read it; only a real run shows it in a box (a
        // dry run's summary heads the list its caller shows).
        SWordsBench b;
        // A fresh bench per case, so one case's box or status cannot show in the next.
        b.words.MarkedDeletionEnded(c.end);
        EXPECT_EQ(b.m.Status(), c.text);
        EXPECT_EQ(b.m.HeaderStatus(), c.text);
        // A dry run leaves the box list empty; a real run shows exactly one box holding the same
        // text.
        EXPECT_EQ(b.m.ui.BoxTexts(),
                  c.end.dryRun ? std::vector<std::string>{} : std::vector<std::string>{c.text});
    }
}

// MarkedAccountFault gets row 2, the account, its host and the reason. It may write the row's Info
// cell and the account status line, and each is checked against its state before.
TEST(DeletionWordsTest, AnAccountsFaultGoesToItsRowAndTheStatusLine) {
    const std::string longWords(400, 'x');
    // An empty info means the row's Info must equal what it held before the call. A status of
    // "before" is the bench's untouched status line.
    const struct {
        const char* what;
        SLeftReason why;
        std::string info;     // "": left as it stood
        std::string status;   // "before": left as it stood
    } cases[] = {
        {"no listing", DelWordsReason(ELeftReason::NoIdListing),
         "Error - the server gave no UIDL listing, so no message can be found by its id",
         "Error: Work - the server gave no UIDL listing, so no message can be found by its id"},
        // What the server said is cut at 200 bytes, the journal's fault at 300.
        {"malformed listing", DelWordsReason(ELeftReason::MalformedListing, longWords),
         "Error - " + CWindowWords::LeftReasonText(DelWordsReason(ELeftReason::MalformedListing,
                                                                  longWords)).substr(0, 200) + "...",
         "Error: Work - " + CWindowWords::LeftReasonText(DelWordsReason(ELeftReason::MalformedListing,
                                                                        longWords)).substr(0, 200) + "..."},
        {"journal", DelWordsReason(ELeftReason::JournalFailed, longWords),
         "Error - " + CWindowWords::LeftReasonText(DelWordsReason(ELeftReason::JournalFailed,
                                                                  longWords)).substr(0, 300) + "...",
         "Error: Work - " + CWindowWords::LeftReasonText(DelWordsReason(ELeftReason::JournalFailed,
                                                                        longWords)).substr(0, 300) + "..."},
        {"broken", DelWordsReason(ELeftReason::Broken, "Connection lost"), "Error - Connection lost",
         "Error: Work - Connection lost - Host: pop.example"},
        {"commit unanswered", DelWordsReason(ELeftReason::CommitUnanswered, "Connection lost", EMailboxCommit::Quit),
         "Error - Connection lost", "Error: Work - Connection lost - Host: pop.example"},
        {"commit refused", DelWordsReason(ELeftReason::CommitRefused, "-ERR not\x01 now", EMailboxCommit::Quit),
         "Error - QUIT refused: -ERR not? now", "before"},
        {"log-in: said already",
         DelWordsLogIn(ELeftReason::LogInFailed, EMailFailure::Stopped, ELogInDetail::None), "",
         "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SWordsBench b;
        const std::string infoBefore = b.m.Info(2);
        // The braces build the fault in order: row 2, account "Work", host "pop.example", then the
        // reason.
        b.words.MarkedAccountFault({2, "Work", "pop.example", c.why});
        EXPECT_EQ(b.m.Info(2), c.info.empty() ? infoBefore : c.info);
        EXPECT_EQ(b.m.Status(), c.status);
    }

    // An account whose commit the server confirmed: its row says what went.
    const struct {
        long total;
        bool moved;
        const char* info;
    } done[] = {
        {4, true, "Total 4 moved to Junk"},
        {3, true, "Total 3 moved to Junk"},
        {5, false, "Total 5 deleted"},
        {2, false, "Total 2 deleted"},
    };
    // MarkedAccountDone writes only the row's Info cell: "Total N moved to Junk" or "Total N
    // deleted" by the moved flag. The status line stays "before".
    for (const auto& c : done) {
        SWordsBench b;
        b.words.MarkedAccountDone(2, c.total, c.moved);
        EXPECT_EQ(b.m.Info(2), c.info);
        EXPECT_EQ(b.m.Status(), "before");
    }
}

// The journal could not record what a server did: a warning box, whose
// words say what the server did all the same and whether the entries wait
// for the account's next check.
TEST(DeletionWordsTest, AJournalThatCannotRecordIsToldInABox) {
    // The count picks "mail" or "mails", and moved picks "deleted"/"has deleted" or "moved to
    // Junk"/"has moved". keptPending appends the sentence about the account's next check. The
    // error sits between two blank CRLF lines.
    const struct {
        const char* what;
        std::size_t count;
        bool moved, keptPending;
        const char* box;
    } cases[] = {
        {"confirmed deletions", 1, false, false,
         "The deletion journal could not record 1 mail deleted on Work.\r\n\r\ndisk full\r\n\r\n"
         "The server has deleted them all the same."},
        {"pending deletions", 3, false, true,
         "The deletion journal could not record 3 mails deleted on Work.\r\n\r\ndisk full\r\n\r\n"
         "The server has deleted them all the same. The journal keeps them as pending until the "
         "account's next check."},
        {"pending moves", 2, true, true,
         "The deletion journal could not record 2 mails moved to Junk on Work.\r\n\r\ndisk full\r\n\r\n"
         "The server has moved them all the same. The journal keeps them as pending until the "
         "account's next check."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SJournalNotRecorded j;
        j.account = "Work";
        j.count = c.count;
        j.moved = c.moved;
        j.keptPending = c.keptPending;
        j.error = "disk full";
        // The static text and the box the bench shows must be the same string.
        EXPECT_EQ(CWindowWords::JournalNotRecordedText(j), c.box);
        SWordsBench b;
        b.words.JournalNotRecorded(j);
        EXPECT_EQ(b.m.ui.BoxTexts(), std::vector<std::string>{c.box});
        // Neither status line is touched.
        EXPECT_EQ(b.m.Status(), "before");
    }
}

// The progress event for each phase of both run kinds, against the two status lines it may change.
TEST(DeletionWordsTest, ProgressOfARunReadsAsTheWindowSaysIt) {
    // Beginning and Opened set the account status, and Awaiting sets it to "Error while deleting"
    // for real and dry runs alike. Asking with message 7 sets only the header status.
    const struct {
        SMailProgress event;
        const char* accountStatus;   // "before": left alone
        const char* headerStatus;
    } cases[] = {
        {WordsProgress(EMailRun::MarkedDeletion, EMailPhase::Beginning), "Deleting mails...", "before"},
        {WordsProgress(EMailRun::MarkedDryRun, EMailPhase::Beginning), "Simulating the deletion...",
         "before"},
        {WordsProgress(EMailRun::MarkedDeletion, EMailPhase::Awaiting),
         "Error while deleting: Work on pop.example", "before"},
        {WordsProgress(EMailRun::MarkedDryRun, EMailPhase::Awaiting),
         "Error while deleting: Work on pop.example", "before"},
        {WordsProgress(EMailRun::MarkedDeletion, EMailPhase::Opened), "Deleting: Work on pop.example",
         "before"},
        {WordsProgress(EMailRun::MarkedDryRun, EMailPhase::Opened), "Simulating: Work on pop.example",
         "before"},
        {WordsProgress(EMailRun::MarkedDeletion, EMailPhase::Asking, 7), "before",
         "Deleting: Work Message 7 on pop.example"},
        {WordsProgress(EMailRun::MarkedDryRun, EMailPhase::Asking, 7), "before",
         "Simulating: Work Message 7 on pop.example"},
    };
    for (const auto& c : cases) {
        // The cases have no name, so the trace joins the two expected lines.
        SCOPED_TRACE(std::string(c.accountStatus) + " / " + c.headerStatus);
        SWordsBench b;
        b.words.Progress(c.event);
        EXPECT_EQ(b.m.Status(), c.accountStatus);
        EXPECT_EQ(b.m.HeaderStatus(), c.headerStatus);
    }
}

namespace {

// Keeps the ends of the runs it is told of, and tells the window as well.
class CDelWordsRecorder : public CWindowWords {
public:
    using CWindowWords::CWindowWords;
    // The run's left accounts are recorded before the base class is called, so the window still
    // gets its usual texts and boxes.
    void MarkedDeletionEnded(const SMarkedDeletionEnd& e) override {
        left.push_back(e.left);
        CWindowWords::MarkedDeletionEnded(e);
    }
    // One entry per ended run, each that run's list of accounts left.
    std::vector<std::vector<SLeftAccount>> left;
};

}  // namespace

// A real run whose log-in fails: the account's reason arrives typed, with
// the log-in's own failure in it, and the texts read as the window has them.
// Stop while the server is silent before its id listing is "Stopped by user",
// whatever progress line the log-in had put up before it.
TEST(DeletionWordsTest, ALogInThatFailsIsToldFromItsTypedFailure) {
    using Srv = DelWordsSrv;
    // The refused script comes whole. silentUidl is built from the script up to PASS: the log-in
    // succeeds, CAPA lists TOP and UIDL, and after UIDL the script ends in Silent.
    const Srv::Script refused = WordsRefusedPasswordScript();
    Srv::Script silentUidl = WordsUpToPassScript();
    for (const auto& step : {Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
                             Srv::Send("+OK\r\nTOP\r\nUIDL\r\n.\r\n"), Srv::Expect("UIDL\r\n"),
                             Srv::Silent()})
        silentUidl.push_back(step);
    // reason is DeletionAccountText's exact text for the account, and also the tail of the status
    // sentence checked at 921.
    const struct {
        const char* what;
        Srv::Script script;
        bool stopAtUidl;
        EMailFailure failure;
        std::string reason;
    } cases[] = {
        // The log-in keeps the server's line without its "-".
        {"refused", refused, false, EMailFailure::LogInRefused,
         "could not log in (ERR [AUTH] Authentication failed.)"},
        {"stopped", silentUidl, true, EMailFailure::Stopped, "could not log in (Stopped by user)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh scripted server and app, so nothing carries over from the refused
        // case.
        auto server = CScriptedServer::Make(c.script);
        CMailApp m;
        m.SetAccount(1, "Work", server->HostCell(), "bob", "pw1", "checked");
        m.Use(server);
        // The reply wait is 30 s, far beyond the stop. In the silent case it is the stop, not a
        // timeout, that ends the wait, so the failure must read Stopped, not TimedOut.
        m.Mail().SetReplyTimeout(30s);
        // One retrieved message on Work whose row status is SPAM. The expected text counts "(1
        // marked)", and the row is checked still SPAM at the end.
        m.app.Headers().AddRetrievedMessage("Work", "w1", "+ok\r\nsubject: offer\r\n\r\n");
        m.app.Headers().sheet.SetCellText(1, MessageCol::Status, "SPAM");
        if (c.stopAtUidl)
            m.ui.onPump = [&] {
                if (server->Received().find("UIDL\r\n") != std::string::npos)
                    m.app.Context().stopFlag = true;
                return false;
            };
        // The reference is taken before the unique_ptr is moved away; after the move the pointer
        // is null.
        auto recorder = std::make_unique<CDelWordsRecorder>(m.Mail());
        CDelWordsRecorder& seen = *recorder;
        m.Mail().SetEvents(std::move(recorder));

        const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages();
        server->Finish();

        // Exactly one run ended, with exactly one account left. Even with PASS accepted, a stop
        // during UIDL is reported as a LogInFailed reason whose log-in failure is Stopped.
        ASSERT_EQ(seen.left.size(), 1u);
        ASSERT_EQ(seen.left[0].size(), 1u);
        const SLeftAccount& left = seen.left[0][0];
        EXPECT_EQ(left.why.kind, ELeftReason::LogInFailed);
        EXPECT_EQ(left.why.logIn.kind, c.failure);
        // The status sentence built from the result matches the format of the end texts above: a
        // zero total, then the account's reason.
        EXPECT_EQ(CWindowWords::MarkedDeletionStatusText(r), "Total 0 mail from 0 account deleted. Nothing deleted on Work (1 "
                             "marked): " + c.reason + ".");
        ASSERT_EQ(r.accounts.size(), 1u);
        EXPECT_TRUE(r.accounts[0].failed);
        EXPECT_EQ(r.accounts[0].leftWhy.kind, ELeftReason::LogInFailed);
        // The account's row info stays empty, matching the "log-in: said already" case above,
        // where the fault writes nothing to the row.
        EXPECT_TRUE(r.accounts[0].info.empty());
        EXPECT_EQ(CWindowWords::DeletionAccountText(r.accounts[0]), c.reason);
        EXPECT_EQ(m.Row(1, MessageCol::Status), "SPAM");
        // The socket is closed after the failed account, whichever way the log-in ended.
        EXPECT_FALSE(m.SocketOpen());
    }
}

// quillmere-cli journal: the deletion journal as TSV, its filters, and the
// number of days it keeps deleted mail.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "journal/deletion_journal.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// The 11 listed columns: ID is the tenth and Removal the last.
const char* const kHeading =
    "Time\tAccount\tUID\tFrom\tSubject\tDate\tStatus\tReason\tState\tID\tRemoval";

class CliJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-journal-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Taken once, so entry ages and the --since times are measured from the same instant.
        now_ = static_cast<std::int64_t>(std::time(nullptr));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Builds an entry deleted age seconds before now_. Its stored text carries a Subject header
    // equal to the recorded subject.
    SJournalEntry Entry(std::int64_t age, const std::string& account, const std::string& uid,
                        const std::string& subject) const {
        SJournalEntry e;
        e.deletedAt = now_ - age;
        e.account = account;
        e.uid = uid;
        e.from = "Sender <s@example.org>";
        e.subject = subject;
        e.date = "Mon, 06 Jan 2003 10:11:12 +0100";
        e.status = "SPAM";
        e.reasoning = "keyword \"offer\"";
        e.storedText = "Subject: " + subject + "\r\n\r\nbody\r\n";
        return e;
    }
    // Records what one confirmed QUIT of each account would have.
    void Record(const std::vector<SJournalEntry>& entries) {
        CDeletionJournal journal;
        std::string error;
        ASSERT_TRUE(journal.Open(dir_, &error)) << error;
        ASSERT_TRUE(journal.RecordConfirmedDeletion(entries, &error)) << error;
    }
    // The UIDs of the listed rows, after checking the heading and the
    // number of cells of every row.
    Strings Uids(const SCliRun& r) {
        Strings lines = SplitText(r.out, '\n');
        EXPECT_FALSE(lines.empty());
        if (lines.empty()) return {};
        EXPECT_EQ(lines[0], kHeading);
        Strings uids;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // A tab is added before splitting, so a row ending in an empty cell, such as a pending
            // row's Removal, still counts 11 cells.
            Strings cells = SplitText(lines[i] + "\t", '\t');
            EXPECT_EQ(cells.size(), 11u) << lines[i];
            // Guards the index after a failed count, which EXPECT has already reported.
            if (cells.size() > 2) uids.push_back(cells[2]);
        }
        return uids;
    }

    std::string dir_;
    std::int64_t now_ = 0;
};

}  // namespace

TEST_F(CliJournalTest, ListsNewestFirstWithEscapedCellsAndFilters) {
    const std::int64_t day = 86400;
    Record({Entry(3 * day, "Work", "w-old", "Old offer"), Entry(2 * day, "Home", "h-mid", "Mid")});
    SJournalEntry tabbed = Entry(3600, "Work", "w-new", "Tab\there\nand a line\\");
    // Its text has no Subject: the one recorded is shown, escaped.
    tabbed.storedText = "X-Mailer: test\r\n\r\nbody\r\n";
    Record({tabbed});

    SCliRun r = RunCli(dir_, {"journal"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Newest first: w-new (one hour old), then h-mid (two days), then w-old (three days).
    EXPECT_EQ(Uids(r), (Strings{"w-new", "h-mid", "w-old"}));
    const Strings lines = SplitText(r.out, '\n');
    ASSERT_EQ(lines.size(), 4u);
    // In the escaped subject, a tab becomes \t, a newline \n and a backslash \\. The ID is 3
    // because this is the third entry recorded in the fresh journal.
    EXPECT_EQ(lines[1], CDeletionJournal::TimeText(now_ - 3600) +
                            "\tWork\tw-new\tSender <s@example.org>\tTab\\there\\nand a line\\\\"
                            "\tMon, 06 Jan 2003 10:11:12 +0100\tSPAM\tkeyword \"offer\"\tdeleted\t3\tdeleted");

    // --since is set a minute before the two-day entry, so h-mid is kept and w-old is dropped.
    // --account compares names exactly, and two filters must both match.
    const struct {
        Strings args;
        Strings uids;
    } filters[] = {
        {{"--account", "Work"}, {"w-new", "w-old"}},
        {{"--account", "work"}, {}},   // names are exact
        {{"--since", CDeletionJournal::TimeText(now_ - 2 * day - 60)}, {"w-new", "h-mid"}},
        {{"--since", CDeletionJournal::TimeText(now_ - 2 * day - 60), "--account", "Work"}, {"w-new"}},
    };
    for (const auto& f : filters) {
        Strings args = {"journal"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        r = RunCli(dir_, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Uids(r), f.uids) << f.args[0] << " " << f.args[1];
    }
}

// From and Subject as the window shows them: decoded from the text that was
// retrieved, in its own case, whatever form the journal recorded them in.
TEST_F(CliJournalTest, ShowsFromAndSubjectAsTheWindowDoes) {
    // Each case records From and Subject in one form and keeps headers in another inside
    // storedText. The expected cells come from the stored headers, decoded and in their own case;
    // with empty text the recorded values are shown.
    struct SCase {
        const char* uid;
        std::string recordedFrom, recordedSubject, storedText;
        std::string from, subject;
    };
    const std::vector<SCase> cases = {
        {"encoded", "=?utf-8?q?j=c3=bcrgen?= <j@example.org>", "=?utf-8?b?r3ldvmofzsbhdxmgs8o2bg4=?=",
         "+OK\r\nFrom: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>\r\n"
         "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n\r\nbody\r\n",
         "Jürgen <j@example.org>", "Grüße aus Köln"},
        {"lowered", "ann <ann@example.org>", "lunch on friday",
         "+OK 900 octets\r\nFrom: Ann <Ann@Example.org>\r\nSubject: Lunch on Friday\r\n\r\nx\r\n",
         "Ann <Ann@Example.org>", "Lunch on Friday"},
        {"no text", "ann <ann@example.org>", "as recorded", "", "ann <ann@example.org>",
         "as recorded"},
    };
    std::vector<SJournalEntry> entries;
    for (const SCase& c : cases) {
        // The recorded subject goes in through Entry, then from and storedText are replaced with
        // the case's values.
        SJournalEntry e = Entry(60, "Work", c.uid, c.recordedSubject);
        e.from = c.recordedFrom;
        e.storedText = c.storedText;
        entries.push_back(e);
    }
    Record(entries);
    const SCliRun r = RunCli(dir_, {"journal"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Strings lines = SplitText(r.out, '\n');
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.uid);
        bool found = false;
        for (const std::string& line : lines) {
            // The heading and short lines are skipped by the size and UID test; every case's UID
            // must be found in some row.
            const Strings cells = SplitText(line + "\t", '\t');
            if (cells.size() < 5 || cells[2] != c.uid) continue;
            found = true;
            EXPECT_EQ(cells[3], c.from);
            EXPECT_EQ(cells[4], c.subject);
        }
        EXPECT_TRUE(found) << r.out;
    }
}

TEST_F(CliJournalTest, AFolderWithoutAJournalListsTheHeadingAloneAndMakesNoFile) {
    SCliRun r = RunCli(dir_, {"journal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kHeading) + "\n");
    // Listing must not create the journal file.
    EXPECT_FALSE(FileExists(dir_ + "/" + CDeletionJournal::kFileName));
}

TEST_F(CliJournalTest, BadArgumentsAreUsageErrors) {
    // Cases: unparsable and impossible dates, a missing value, an empty account, --keep-days out
    // of range on either side, --keep-days combined with a filter, and an unknown option. Stdout
    // stays empty in every case.
    const Strings cases[] = {
        {"journal", "--since", "yesterday"},
        {"journal", "--since", "2024-02-30"},
        {"journal", "--since"},
        {"journal", "--account", ""},
        {"journal", "--keep-days", "-1"},
        {"journal", "--keep-days", "36501"},
        {"journal", "--keep-days", "7", "--account", "Work"},
        {"journal", "--verbose"},
    };
    for (const Strings& args : cases) {
        SCliRun r = RunCli(dir_, args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliJournalTest, KeepDaysIsStoredInTheJournalAndAppliesAtOnce) {
    const std::int64_t day = 86400;
    // Entries ten days and two days old. The default retention keeps both until --keep-days is
    // given.
    Record({Entry(10 * day, "Work", "ten-days", "a"), Entry(2 * day, "Work", "two-days", "b")});
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        EXPECT_EQ(journal.RetentionDays(), CDeletionJournal::kDefaultRetentionDays);
    }

    SCliRun r = RunCli(dir_, {"journal", "--keep-days", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Setting 7 days removes the ten-day entry at once and reports the count in the same line.
    EXPECT_EQ(r.out, "The deletion journal keeps deleted mail for 7 days. 1 older entry was removed.\n");
    EXPECT_EQ(Uids(RunCli(dir_, {"journal"})), (Strings{"two-days"}));

    // 0 is stored as is and means entries are never removed for age.
    r = RunCli(dir_, {"journal", "--keep-days", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The deletion journal keeps deleted mail for ever.\n");
    CDeletionJournal journal;
    ASSERT_TRUE(journal.Open(dir_));
    EXPECT_EQ(journal.RetentionDays(), 0);
}

// An entry whose deletion the server never confirmed says so in the State
// column, after the columns every script already reads.
TEST_F(CliJournalTest, PendingEntriesAreShownAsPending) {
    Record({Entry(7200, "Work", "confirmed", "Old offer")});
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        std::vector<std::int64_t> ids;
        // Recorded without confirmation; RecordPending fills ids with the new entries' ids.
        ASSERT_TRUE(journal.RecordPending({Entry(3600, "Work", "unsure", "New offer")}, ids));
    }
    const SCliRun r = RunCli(dir_, {"journal"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Uids(r), (Strings{"unsure", "confirmed"}));
    const Strings lines = SplitText(r.out, '\n');
    ASSERT_EQ(lines.size(), 3u);
    // Column 8 is State. The pending row comes first because it is an hour newer.
    EXPECT_EQ(SplitText(lines[1], '\t').at(8), "pending");
    EXPECT_EQ(SplitText(lines[2], '\t').at(8), "deleted");
}

// An IMAP account's message moved to Junk is journalled as moved: the list
// says so in its last column (State and the columns before it as they
// were), it is purged like a deleted one, and restoring it names where the
// message is instead.
TEST_F(CliJournalTest, MovedEntriesSayWhereTheMessageIs) {
    std::int64_t movedId = 0;
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        std::vector<std::int64_t> ids;
        // Two pending entries in Lists; only ids[0] is then confirmed as moved, so "42" stays
        // pending.
        ASSERT_TRUE(journal.RecordPending({Entry(0, "Lists", "41", "Moved offer"),
                                           Entry(0, "Lists", "42", "Still pending")},
                                          ids));
        ASSERT_TRUE(journal.ConfirmMoved({ids[0]}));
        movedId = ids[0];
    }
    Record({Entry(60, "Work", "confirmed", "Old offer")});
    SCliRun r = RunCli(dir_, {"journal"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Strings lines = SplitText(r.out, '\n');
    ASSERT_EQ(lines.size(), 4u);
    std::map<std::string, Strings> byUid;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        Strings cells = SplitText(lines[i] + "\t", '\t');
        ASSERT_EQ(cells.size(), 11u) << lines[i];
        byUid[cells[2]] = cells;
    }
    const struct {
        const char* uid;
        const char* state;
        const char* removal;
    } rows[] = {{"41", "deleted", "moved to Junk"}, {"42", "pending", ""}, {"confirmed", "deleted", "deleted"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uid);
        ASSERT_EQ(byUid.count(row.uid), 1u);
        EXPECT_EQ(byUid[row.uid][8], row.state);
        EXPECT_EQ(byUid[row.uid][10], row.removal);
    }

    // Restoring a moved entry exits with 1 and says where the message is, yet the target file is
    // still created.
    r = RunCli(dir_, {"journal", "restore", std::to_string(movedId), "--to", dir_ + "/moved.eml"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("moved to the junk folder of Lists on the server, not deleted"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/moved.eml"));

    // Past the days kept, a moved entry goes like a deleted one.
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        // The journal's clock is set 40 days past now_, so Purge(30) sees every recorded entry as
        // older than 30 days. Two are removed, the moved one among them, since Entry no longer
        // finds it.
        journal.SetClock([this] { return now_ + 40 * 86400; });
        int removed = 0;
        ASSERT_TRUE(journal.Purge(30, nullptr, &removed));
        EXPECT_EQ(removed, 2);
        SJournalEntry left;
        EXPECT_FALSE(journal.Entry(movedId, left));
    }
}

// --folders adds where each IMAP message was after the ID, and nothing
// else changes; without it the list is as it always was. It only lists:
// with a limit to set it is a usage error.
TEST_F(CliJournalTest, FoldersAddTheFolderAndUidValidityAfterTheId) {
    SJournalEntry imap = Entry(60, "Work", "41", "Moved");
    // The tab checks that the Folder cell is escaped. The UIDVALIDITY is the largest 32-bit
    // unsigned value, which must print in full.
    imap.folder = "Lists/Tab\there";
    imap.uidValidity = 4294967295u;
    Record({imap, Entry(120, "Home", "h1", "Deleted over POP3")});

    const SCliRun plain = RunCli(dir_, {"journal"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(Uids(plain), (Strings{"41", "h1"}));

    const SCliRun r = RunCli(dir_, {"journal", "--account", "Work", "--folders"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Strings lines = SplitText(r.out, '\n');
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], std::string(kHeading) + "\tFolder\tUIDVALIDITY");
    const Strings plainLines = SplitText(plain.out, '\n');
    ASSERT_GE(plainLines.size(), 2u);
    // --folders only appends the two cells; the rest of the row equals the plain listing.
    EXPECT_EQ(lines[1], plainLines[1] + "\tLists/Tab\\there\t4294967295");

    const SCliRun both = RunCli(dir_, {"journal", "--folders"});
    ASSERT_EQ(both.status, 0) << both.err;
    const Strings bothLines = SplitText(both.out, '\n');
    ASSERT_EQ(bothLines.size(), 3u) << both.out;
    // The POP3 entry has no folder, so two empty cells are appended.
    EXPECT_EQ(bothLines[2], plainLines[2] + "\t\t");

    // --folders only lists, so combining it with a limit is a usage error.
    EXPECT_EQ(RunCli(dir_, {"journal", "--folders", "--keep-days", "3"}).status, 2);
}

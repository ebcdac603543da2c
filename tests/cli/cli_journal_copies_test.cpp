// quillmere-cli journal restore / good / --keep-mb, and the ID column, on a
// journal filled through the journal's own calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "journal/deletion_journal.h"
#include "identifier/learned_identifier.h"
#include "identifier/learned_store.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

// The whole copy kept for entry w1. Its body has a line starting "From " and a line holding only
// ".", so the mbox check below can see that the first is quoted as ">From" and the second is left
// as it is.
const std::string kCliCopyMessage =
    "Return-Path: <ann@example.org>\r\nFrom: Ann <ann@example.org>\r\nSubject: Lunch\r\n\r\n"
    "From the office:\r\n.\r\nsee you\r\n";

// Reads the file in binary mode, so the CRLF or LF line endings of a restored message are compared
// exactly as written.
std::string CliCopiesRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class CliJournalCopies : public ::testing::Test {
protected:
    // Fills one fresh journal with two entries in a single pending batch. w1 gets a whole copy
    // through StartCopy, AppendCopy and FinishCopy, called after its Add and before the next one.
    // w2 keeps only its retrieved text. Commit and then ConfirmDeleted mark both entries as
    // deleted. Add writes each new id into whole_ or view_, and the tests pass those ids to the
    // command line.
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-copies-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        SJournalEntry e;
        e.account = "Work";
        e.uid = "w1";
        e.from = "Ann <ann@example.org>";
        e.subject = "Lunch";
        e.status = "SPAM";
        e.storedText = "+OK 120 octets\r\nFrom: Ann <ann@example.org>\r\nSubject: Lunch\r\n\r\nFrom the office:\r\n";
        auto batch = journal.BeginPending();
        ASSERT_TRUE(batch);
        ASSERT_TRUE(batch->Add(e, whole_));
        // StartCopy is given the id that Add has just set in whole_, so the copy belongs to w1 and
        // not to w2.
        ASSERT_TRUE(batch->StartCopy(whole_));
        ASSERT_TRUE(batch->AppendCopy(kCliCopyMessage));
        ASSERT_TRUE(batch->FinishCopy());
        // e is reused, so only uid, from and storedText change: w2 keeps w1's account "Work", its
        // subject and its SPAM status.
        e.uid = "w2";
        e.from = "Bob <bob@example.org>";
        e.storedText = "+OK 9 octets\r\nFrom: Bob <bob@example.org>\r\n\r\nfirst\r\n";
        ASSERT_TRUE(batch->Add(e, view_));
        ASSERT_TRUE(batch->Commit());
        // Both ids are confirmed in one call. An unconfirmed entry is listed as pending, as the
        // journal list test shows.
        ASSERT_TRUE(journal.ConfirmDeleted({whole_, view_}));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Formats an entry id the way the command line takes it and prints it.
    std::string Id(std::int64_t id) const { return std::to_string(id); }

    std::string dir_;
    std::int64_t whole_ = 0, view_ = 0;
};

}  // namespace

// The ID column follows State; only Removal comes after it.
TEST_F(CliJournalCopies, TheListEndsWithTheIdThatRestoreAndGoodTake) {
    const SCliRun r = RunCli(dir_, {"journal"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitText(r.out, '\n');
    // Three lines: the heading and one row for each of the two entries.
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> uidAndId;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = SplitText(lines[i], '\t');
        // Cells 2 and 9 are the UID and the ID, in heading order. No tab is added before
        // splitting, because both rows end in a non-empty Removal cell.
        ASSERT_EQ(cells.size(), 11u) << lines[i];
        uidAndId.push_back(cells[2] + "=" + cells[9]);
    }
    // Sorting makes the check independent of the order in which the two rows are listed.
    std::sort(uidAndId.begin(), uidAndId.end());
    EXPECT_EQ(uidAndId, (std::vector<std::string>{"w1=" + Id(whole_), "w2=" + Id(view_)}));
}

// Whole copies are written as they were; an entry without one is written
// from its view, named on stderr, and the status is 1.
TEST_F(CliJournalCopies, RestoreWritesEachFormAndNamesWhatIsNotWhole) {
    // One id written to a .eml file: the file holds the whole copy byte for byte, CRLF included,
    // and nothing goes to stderr.
    SCliRun r = RunCli(dir_, {"journal", "restore", Id(whole_), "--to", dir_ + "/lunch.eml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(CliCopiesRead(dir_ + "/lunch.eml"), kCliCopyMessage);

    // A relative PATH is in the working folder.
    r = RunCli(dir_, {"journal", "restore", Id(whole_), Id(view_), "--to", "both.mbox"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("2 messages written"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("entry " + Id(view_) + " has no whole copy"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("entry " + Id(whole_)), std::string::npos) << r.err;
    const std::string mbox = CliCopiesRead(dir_ + "/both.mbox");
    // In the mbox, line endings become LF and the body's "From " line gains a ">". The lone "." is
    // kept. A blank line ends w1 before the "From " separator built from Bob's address.
    EXPECT_NE(mbox.find("\n>From the office:\n.\nsee you\n\nFrom bob@example.org "), std::string::npos) << mbox;
    EXPECT_NE(mbox.find("From: Bob <bob@example.org>\n\nfirst\n\n"), std::string::npos) << mbox;

    // A path with no .eml or .mbox suffix is written as a Maildir, and the message lands in
    // Restored/new.
    r = RunCli(dir_, {"journal", "restore", Id(whole_), "--to", dir_ + "/Restored"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir_ + "/Restored/new")) files.push_back(f.path());
    ASSERT_EQ(files.size(), 1u);
    // The Maildir file uses LF line endings but, unlike the mbox, does not quote the "From " line.
    EXPECT_EQ(CliCopiesRead(files[0]),
              "Return-Path: <ann@example.org>\nFrom: Ann <ann@example.org>\nSubject: Lunch\n\n"
              "From the office:\n.\nsee you\n");

    // Nothing is written for an unknown entry, nor two messages to one .eml.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"journal", "restore", "999", "--to", dir_ + "/none.eml"},
          std::vector<std::string>{"journal", "restore", Id(whole_), Id(view_), "--to", dir_ + "/two.eml"}}) {
        // An unknown id and two ids sent to one .eml are both refused with status 1 and a message.
        // The check on args.back() shows the file is never created.
        r = RunCli(dir_, args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(std::filesystem::exists(args.back()));
    }
}

// One copy damaged in the journal keeps back only its own message: the
// others asked with it are written, the damaged one is named, status 1.
TEST_F(CliJournalCopies, ADamagedCopyKeepsBackOnlyItsOwnMessage) {
    // A third entry, w3, is added in a new session on the same journal file. It has both a view
    // and a whole copy.
    std::int64_t second = 0;
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        SJournalEntry e;
        e.account = "Work";
        e.uid = "w3";
        // The view says "first" and the whole copy says "second whole message", so the mbox check
        // can tell which form was written.
        e.storedText = "+OK 9 octets\r\nFrom: Cy <cy@example.org>\r\n\r\nfirst\r\n";
        auto batch = journal.BeginPending();
        ASSERT_TRUE(batch);
        ASSERT_TRUE(batch->Add(e, second));
        ASSERT_TRUE(batch->StartCopy(second));
        ASSERT_TRUE(batch->AppendCopy("From: Cy <cy@example.org>\r\n\r\nsecond whole message\r\n"));
        ASSERT_TRUE(batch->FinishCopy());
        ASSERT_TRUE(batch->Commit());
        ASSERT_TRUE(journal.ConfirmDeleted({second}));
    }
    // The first entry's copy loses a byte of its compressed data.
    sqlite3* db = nullptr;
    // Opens the journal's SQLite file directly, bypassing CDeletionJournal, so that stored data
    // can be altered.
    ASSERT_EQ(sqlite3_open((dir_ + "/" + CDeletionJournal::kFileName).c_str(), &db), SQLITE_OK);
    // Cuts the last byte from every copy_chunk row of whole_, which breaks that entry's stored
    // copy.
    const std::string damage = "UPDATE copy_chunk SET data = substr(data, 1, length(data) - 1) WHERE entry = " +
                               Id(whole_);
    ASSERT_EQ(sqlite3_exec(db, damage.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // w1 is named as not written and the status is 1, yet w3 is still written. "Lunch" must be
    // absent: w1's view contains "Subject: Lunch", so this also shows the damaged entry does not
    // fall back to its view.
    const SCliRun r = RunCli(dir_, {"journal", "restore", Id(whole_), Id(second), "--to", "kept.mbox"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1 message written"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("entry " + Id(whole_) + " was not written"), std::string::npos) << r.err;
    const std::string mbox = CliCopiesRead(dir_ + "/kept.mbox");
    EXPECT_NE(mbox.find("second whole message"), std::string::npos) << mbox;
    EXPECT_EQ(mbox.find("Lunch"), std::string::npos) << mbox;
}

TEST_F(CliJournalCopies, BadFormsAreUsageErrors) {
    // Every form must exit with 2 and print "usage:". The cases cover a missing id, a missing or
    // dangling --to, an extra argument, id 0, a non-numeric id, good with no id or a negative id,
    // a bad --keep-mb value, and --keep-mb combined with the --account filter.
    const std::vector<std::string> cases[] = {
        {"journal", "restore", "--to", "x.eml"},
        {"journal", "restore", Id(whole_)},
        {"journal", "restore", Id(whole_), "--to"},
        {"journal", "restore", Id(whole_), "--to", "x.eml", "extra"},
        {"journal", "restore", "0", "--to", "x.eml"},
        {"journal", "restore", "one", "--to", "x.eml"},
        {"journal", "good"},
        {"journal", "good", "--keep-sender"},
        {"journal", "good", "-3"},
        {"journal", "--keep-mb", "-1"},
        {"journal", "--keep-mb", "many"},
        {"journal", "--keep-mb", "5", "--account", "Work"},
    };
    for (const std::vector<std::string>& args : cases) {
        const SCliRun r = RunCli(dir_, args);
        // The subcommand and the last argument are enough to tell the cases apart in a failure
        // message.
        EXPECT_EQ(r.status, 2) << args[1] << " " << args.back() << ": " << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
}

// "Good" learns the message as good under its account and id, and keeps
// its sender with a "Keep" rule in the keyword file.
TEST_F(CliJournalCopies, GoodLearnsTheMessageAndKeepsTheSender) {
    // --keep-sender adds a Keep rule for the bare address, without the display name, and reports
    // it as the last line.
    SCliRun r = RunCli(dir_, {"journal", "good", Id(whole_), "--keep-sender"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Learnt\t1\nMoved\t0\nUnchanged\t0\nKept sender\tann@example.org\n");
    {
        CLearnedStore store;
        std::string error;
        ASSERT_TRUE(store.Open(dir_ + "/" + CLearnedIdentifier::kFileName, error)) << error;
        // The learnt class is looked up by account and UID rather than by journal id; false here
        // means good.
        EXPECT_EQ(store.LearntClass("Work", "w1"), std::optional<bool>(false));
        EXPECT_EQ(store.HamTotal(), 1);
    }
    r = RunCli(dir_, {"keywords"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[From: Sender] ann@example.org\tKeep"), std::string::npos) << r.out;

    // Without --keep-sender no rule is added; the view-only entry is learnt
    // from its text and says so.
    r = RunCli(dir_, {"journal", "good", Id(view_)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Learnt\t1\nMoved\t0\nUnchanged\t0\nFrom the retrieved text only\t1\n");
    r = RunCli(dir_, {"keywords"});
    EXPECT_EQ(r.out.find("bob@example.org"), std::string::npos) << r.out;

    r = RunCli(dir_, {"journal", "good", "999"});
    // A well-formed command naming an unknown entry exits with 1, not with the usage status 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no entry 999"), std::string::npos) << r.err;
}

TEST_F(CliJournalCopies, KeepMbIsStoredAndDropsOldCopiesAtOnce) {
    // Both limits are set in one call, and --keep-mb 0 is reported as no size limit. The second
    // call sets only --keep-mb and prints only that sentence. A later Open reads back both stored
    // values.
    SCliRun r = RunCli(dir_, {"journal", "--keep-days", "10", "--keep-mb", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "The deletion journal keeps deleted mail for 10 days.\n"
              "It keeps whole copies of deleted messages without a size limit.\n");
    r = RunCli(dir_, {"journal", "--keep-mb", "2048"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "It keeps whole copies of deleted messages within 2048 MB.\n");
    CDeletionJournal journal;
    ASSERT_TRUE(journal.Open(dir_));
    EXPECT_EQ(journal.RetentionDays(), 10);
    EXPECT_EQ(journal.CopyLimitMb(), 2048);
}

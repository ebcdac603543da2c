// Putting deleted messages back from the journal, and "that was good mail".

#include "app/journal_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/working_folder.h"
#include "passes/learn_pass.h"
#include "identifier/learned_identifier.h"
#include "messages/message_export.h"
#include "passes/tarnwick.h"
#include "messages/message_row.h"
#include "support/app_fixture.h"
#include "support/layers.h"

namespace {

// The whole copy of w1. Its body has a line starting "From " and a lone "." line, and each output
// form must keep both as the server sent them, apart from mboxrd quoting the first.
const std::string kRestoreCopy =
    "Return-Path: <ann@example.org>\r\nFrom: Ann <ann@example.org>\r\nSubject: Lunch\r\n\r\n"
    "From the office:\r\n.\r\nsee you\r\n";
// The text a check kept of w2, with the server's "+OK" status line first. The Maildir output below
// expects it without that line and with LF endings, so restore writes such an entry from its view
// message.
const std::string kRestoreView = "+OK 4000 octets\r\nFrom: Bob <bob@example.org>\r\nSubject: Big\r\n\r\nfirst\r\n";

// Reads in binary so that CRLF and LF endings are compared exactly as they were written.
std::string RestoreRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class JournalRestore : public ::testing::Test {
protected:
    // Makes a fresh temporary folder and journals two entries in one pending batch: w1 with its
    // whole copy, and w2 with its copy skipped.
    void SetUp() override {
        char tmpl[] = "/tmp/qm-restore-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The fixed clock gives the journal time, which the mbox expectation below passes to
        // MboxrdText as 1714564800.
        journal_.SetClock([] { return std::int64_t{1714564800}; });
        ASSERT_TRUE(journal_.Open(dir_));
        SJournalEntry e;
        e.account = "Work";
        e.uid = "w1";
        e.status = "SPAM";
        e.storedText = "+OK 120 octets\r\nReturn-Path: <ann@example.org>\r\nFrom: Ann <ann@example.org>\r\n\r\n";
        auto batch = journal_.BeginPending();
        ASSERT_TRUE(batch);
        // Add assigns the entry's id into whole_, so it must come before StartCopy, which takes
        // that id.
        ASSERT_TRUE(batch->Add(e, whole_));
        ASSERT_TRUE(batch->StartCopy(whole_));
        ASSERT_TRUE(batch->AppendCopy(kRestoreCopy));
        ASSERT_TRUE(batch->FinishCopy());
        e.uid = "w2";
        e.storedText = kRestoreView;
        ASSERT_TRUE(batch->Add(e, viewOnly_));
        // The skipped copy's size is recorded; the partial reason at the mbox restore must quote
        // "40000000 bytes".
        ASSERT_TRUE(batch->SkipCopy(viewOnly_, 40000000));
        // Both entries are written together; whole_ and viewOnly_ name them from here on.
        ASSERT_TRUE(batch->Commit());
    }
    void TearDown() override {
        // The journal is closed before its folder is removed.
        journal_.Close();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    CDeletionJournal journal_;
    std::int64_t whole_ = 0, viewOnly_ = 0;
};

}  // namespace

// Each form gets the whole copy as the server sent it (line ends and
// mboxrd quoting aside); an entry without one is written from its view and
// named; a wrong request writes nothing.
TEST_F(JournalRestore, EachFormGetsTheCopyAndTheViewOnlyEntryIsNamed) {
    // A single id to an .eml path is written byte for byte as the copy, and nothing is partial.
    SRestoreResult r = RestoreJournalEntries(journal_, {whole_}, dir_ + "/one.eml");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.partial.empty());
    EXPECT_EQ(RestoreRead(dir_ + "/one.eml"), kRestoreCopy);

    // Two ids to an mbox: both are written, but the view-only entry is listed as partial. Each
    // message is framed by MboxrdText with a sender address and the fixed clock time.
    r = RestoreJournalEntries(journal_, {whole_, viewOnly_}, dir_ + "/both.mbox");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.written, 2);
    ASSERT_EQ(r.partial.size(), 1u);
    EXPECT_EQ(r.partial[0].id, viewOnly_);
    EXPECT_NE(r.partial[0].why.find("40000000 bytes"), std::string::npos) << r.partial[0].why;
    EXPECT_EQ(RestoreRead(dir_ + "/both.mbox"),
              MboxrdText(kRestoreCopy, "ann@example.org", 1714564800) +
                  MboxrdText(ViewMessageOf(kRestoreView), "bob@example.org", 1714564800));

    // In Maildir form the names come back in the order the ids were asked, so maildirNames[0] is
    // the view-only entry. The files under new/ have LF endings and no status line.
    r = RestoreJournalEntries(journal_, {viewOnly_, whole_}, dir_ + "/Maildir");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.maildirNames.size(), 2u);
    EXPECT_EQ(RestoreRead(dir_ + "/Maildir/new/" + r.maildirNames[0]),
              "From: Bob <bob@example.org>\nSubject: Big\n\nfirst\n");
    EXPECT_EQ(RestoreRead(dir_ + "/Maildir/new/" + r.maildirNames[1]),
              "Return-Path: <ann@example.org>\nFrom: Ann <ann@example.org>\nSubject: Lunch\n\n"
              "From the office:\n.\nsee you\n");

    // Three requests that fail: two entries into one .eml, an unknown id 999 beside a good one,
    // and no id at all. None of them may create its file, not even with the good entry.
    for (const auto& [ids, path] : std::vector<std::pair<std::vector<std::int64_t>, std::string>>{
             {{whole_, viewOnly_}, "/two.eml"}, {{whole_, 999}, "/x.mbox"}, {{}, "/none.mbox"}}) {
        r = RestoreJournalEntries(journal_, ids, dir_ + path);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_FALSE(r.error.empty());
        EXPECT_FALSE(std::filesystem::exists(dir_ + path)) << path;
    }
}

namespace {

struct SGoodMailRow {
    std::string uid, subject, from, returnPath, body, status;
    // The default account name; the test journals the invoice under it so that the learnt store
    // can be asked by account and uid.
    std::string forName = "Name1";
};

class JournalGoodMail : public CAppFixture {
protected:
    // Learnt uids count up from 101, apart from the invoice's "inv-0" and "inv-1".
    int uid_ = 100;
    // A message row as a check would have made it; returns its row.
    int AddRow(const SGoodMailRow& r) {
        CSheet& s = app.Headers().sheet;
        // The row goes below the last used one. Its message number is fresh, kept in the NRow
        // cell, and keys the stored text, which has lowercase headers behind "+ok" as a retrieved
        // text has.
        const int row = s.LastUsedRow() + 1;
        const long number = ++lastNumber_;
        s.SetCellText(row, MessageCol::Status, r.status);
        s.SetCellText(row, MessageCol::From, r.from);
        s.SetCellText(row, MessageCol::Subject, r.subject);
        s.SetCellText(row, MessageCol::ReturnPath, r.returnPath);
        s.SetCellText(row, MessageCol::For, r.forName);
        s.SetCellText(row, MessageCol::Uid, r.uid);
        s.SetCellNumber(row, MessageCol::NRow, static_cast<double>(number));
        app.Headers().messages.SetText(number, "+ok 1000 octets\r\nfrom: " + r.from + "\r\nsubject: " +
                                                 r.subject + "\r\n\r\n" + r.body + "\r\n");
        return row;
    }
    // Twenty of each kind give the learner both classes. The uid in the subject makes every
    // subject different.
    void AddLearnt(bool spam) {
        SGoodMailRow r;
        r.uid = std::to_string(++uid_);
        r.subject = spam ? "cheap pills offer " + r.uid : "project meeting notes " + r.uid;
        r.from = spam ? "deals (deals@bulk.example)" : "ann (ann@example.org)";
        r.body = spam ? "buy cheap pills viagra casino winner now" : "agenda for the project meeting on monday";
        r.status = spam ? "SPAM" : "Keep";
        AddRow(r);
    }
    // Builds the Tarnwick on first use, so after DestroyTarnwick the next call reads the saved
    // files afresh.
    CTarnwick& Twk() { return app.EnsureTarnwick(); }
    CKeywordIdentifier& Id() { return Twk().Identifier(); }

private:
    // Only ever increased, so the first row gets message number 1: the first spam row added by
    // AddLearnt.
    long lastNumber_ = 0;
};

}  // namespace

// A good message learnt as spam by mistake, then deleted: "good" moves its
// counts (identifying it again no longer marks it) and keeps its sender
// with a rule at the top of the keyword table, saved; doing it again
// changes nothing.
TEST_F(JournalGoodMail, GoodMovesTheLearnedCountsAndKeepsTheSender) {
    for (int i = 0; i < 20; ++i) AddLearnt(true);
    for (int i = 0; i < 20; ++i) AddLearnt(false);
    SGoodMailRow invoice;
    invoice.uid = "inv-1";
    invoice.subject = "quarterly invoice reminder";
    invoice.from = "billing (billing@vendor.example)";
    invoice.returnPath = "billing@vendor.example";
    invoice.body = "please find the invoice attached for the consulting work of october";
    invoice.status = "SPAM";
    // Two invoices learnt as spam by mistake: a word is a clue only once
    // more than one learnt message holds it.
    SGoodMailRow earlier = invoice;
    earlier.uid = "inv-0";
    AddRow(earlier);
    const int row = AddRow(invoice);
    // Learns every row from its status mark, the invoices as spam.
    ASSERT_TRUE(CLearnPass(Twk()).OnLearnFromMarks());
    const std::string stored =
        app.Headers().messages.Text(static_cast<long>(app.Headers().sheet.CellNumber(row, MessageCol::NRow)));
    CLearnedIdentifier* learned = Id().Learned();
    ASSERT_NE(learned, nullptr);
    // Spam, or with forty learnt at most in doubt: no good message.
    const SLearnedVerdict before = learned->Identify(stored, "");
    ASSERT_NE(before.verdict, ELearnedVerdict::Good) << before.reasoning;
    EXPECT_FALSE(Id().FindKeepRule(stored).has_value());

    // Journalled with its whole copy, in its own case, as the server sent it.
    CDeletionJournal* journal = app.Journal();
    ASSERT_NE(journal, nullptr);
    SJournalEntry e;
    e.account = invoice.forName;
    e.uid = invoice.uid;
    e.status = "SPAM";
    e.storedText = stored;
    std::int64_t id = 0;
    {
        auto batch = journal->BeginPending();
        ASSERT_TRUE(batch);
        ASSERT_TRUE(batch->Add(e, id));
        ASSERT_TRUE(batch->StartCopy(id));
        // The copy differs in case from the stored text; the sender to keep is still the
        // Return-Path address.
        ASSERT_TRUE(batch->AppendCopy("From: Billing <billing@vendor.example>\r\nSubject: Quarterly invoice "
                                      "reminder\r\n\r\nPlease find the invoice attached for the consulting "
                                      "work of October.\r\n"));
        ASSERT_TRUE(batch->FinishCopy());
        ASSERT_TRUE(batch->Commit());
    }
    // Confirmed as deleted, the entry is no longer pending.
    ASSERT_TRUE(journal->ConfirmDeleted({id}));

    SGoodResult good = LearnJournalEntriesAsGood(app, {id}, true);
    ASSERT_TRUE(good.ok) << good.error;
    // One learnt message moved class, taken from the journal copy.
    EXPECT_EQ(good.learnt.moved, 1u);
    EXPECT_EQ(good.fromCopy, 1);
    EXPECT_EQ(good.keptSenders, std::vector<std::string>{"billing@vendor.example"});
    // The store now records the invoice as good (false) under its account and uid.
    EXPECT_EQ(learned->Store().LearntClass(invoice.forName, invoice.uid), std::optional<bool>(false));
    const SLearnedVerdict after = learned->Identify(stored, "");
    EXPECT_NE(after.verdict, ELearnedVerdict::Spam);
    EXPECT_LT(after.score, before.score);
    // The keep rule is at the top row of the keyword table.
    EXPECT_EQ(Id().keywords.CellText(1, KeywordCol::Pattern), "[From: Sender] billing@vendor.example");
    EXPECT_EQ(Id().keywords.CellText(1, KeywordCol::Status), "Keep");
    EXPECT_TRUE(Id().FindKeepRule(stored).has_value());
    EXPECT_FALSE(Id().FindKeepRule(app.Headers().messages.Text(1)).has_value());   // other senders are not kept

    // The rule is in the keyword file: a fresh Tarnwick reads it back.
    app.DestroyTarnwick();
    EXPECT_TRUE(Id().FindKeepRule(stored).has_value());
    // Doing it again moves nothing and adds no rule; the sender is reported as already kept.
    good = LearnJournalEntriesAsGood(app, {id}, true);
    ASSERT_TRUE(good.ok) << good.error;
    EXPECT_EQ(good.learnt.unchanged, 1u);
    EXPECT_TRUE(good.keptSenders.empty());
    EXPECT_EQ(good.alreadyKept, std::vector<std::string>{"billing@vendor.example"});

    // An unknown entry changes nothing.
    good = LearnJournalEntriesAsGood(app, {id + 50}, true);
    EXPECT_FALSE(good.ok);
    EXPECT_NE(good.error.find("no entry"), std::string::npos) << good.error;
}

// Deleting marked messages on the private Dovecot. Every test checks the
// servers afterwards through the fixture's own POP3 client (ServerUids):
// exactly the marked messages are gone, by unique id, and no other.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "net/socket_transport.h"
#include "support/counted_transport.h"
#include "messages/message_row.h"
#include "journal/deletion_journal.h"
#include "net/socket_transport.h"
#include "support/dovecot.h"
#include "support/event_log.h"
#include "support/recording_transport.h"
#include "support/recording_ui.h"
#include "support/layers.h"

namespace {

std::string MarkedMessage(int n, const std::string& tag) {
    return "Return-Path: <s" + std::to_string(n) + "@example.org>\nFrom: <s" + std::to_string(n) +
           "@example.org>\nSubject: " + tag + " " + std::to_string(n) + "\n\nbody\n";
}

std::set<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

}  // namespace

class MarkedDeletionDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/qm-markdel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        previous_ = std::filesystem::current_path();
        app.Start(dir_);
        app.Accounts().sheet.ClearAll();
        for (auto& p : app.Accounts().passwords) p.clear();
        app.Mail().SetTransportFactory([open = open_] {
            return std::make_unique<CCountedTransport>(std::make_unique<CSocketTransport>(), open);
        });
    }
    // A connection of the core's is still open.
    bool SocketOpen() const { return open_->load() > 0; }
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
    void TearDown() override {
        // Starting the core went into its folder; the tests after this one
        // need a current folder that still exists.
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        CDovecotFixture::TearDown();
    }

    void SetAccount(int row, const std::string& name, const SUser& user) {
        auto& s = app.Accounts().sheet;
        s.SetCellText(row, AccountCol::Check, "check");
        s.SetCellText(row, AccountCol::Name, name);
        s.SetCellText(row, AccountCol::Host, HostPort());
        app.Accounts().SetSecurity(row, ESecurity::None);   // the plain port
        s.SetCellText(row, AccountCol::User, user.name);
        s.SetCellText(row, AccountCol::Email, user.name + "@example.org");
        ASSERT_TRUE(app.Accounts().SetPassword(row, user.password));
    }

    // The row holding the message with this subject (rows move when sorted).
    int RowOf(const std::string& subject) const {
        const CSheet& s = app.Headers().sheet;
        for (int r = 1; r <= s.LastUsedRow(); ++r)
            if (s.CellText(r, MessageCol::Subject) == subject) return r;
        ADD_FAILURE() << "no row " << subject;
        return 0;
    }
    void Mark(const std::string& subject, const std::string& word) {
        app.Headers().SetStatusWord(RowOf(subject), word);
    }
    std::string StatusOf(const std::string& subject) const {
        return app.Headers().sheet.CellText(RowOf(subject), MessageCol::Status);
    }
    std::string UidOf(const std::string& subject) const {
        return app.Headers().sheet.CellText(RowOf(subject), MessageCol::Uid);
    }

    CRecordingUi ui;
    CAppCore app{ui};
    std::string dir_;
    std::filesystem::path previous_;
};

// Two accounts, every kind of status word: only "SPAM" and "SPAM*" rows are
// deleted (and become "Deleted"/"Deleted*"); "Keep", "Keep*", the review
// band's "Unsure*" and unmarked rows stay on the server; the list ends in
// retrieval order.
TEST_F(MarkedDeletionDovecotTest, DeletesExactlyTheMarkedMessagesOfTwoAccounts) {
    const SUser second = LeaseUser();
    for (int i = 1; i <= 4; ++i) Deliver(user_.name, MarkedMessage(i, "one"));
    for (int i = 1; i <= 3; ++i) Deliver(second.name, MarkedMessage(i, "two"));
    const auto uidsA = ServerUids(user_.name, user_.password);
    const auto uidsB = ServerUids(second.name, second.password);
    SetAccount(1, "One", user_);
    SetAccount(2, "Two", second);
    ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
    ASSERT_EQ(app.Headers().RowCount(), 7);

    Mark("one 1", "SPAM");
    Mark("one 2", "Keep");
    Mark("one 3", "SPAM*");
    Mark("one 4", "Unsure*");
    Mark("two 1", "Keep*");
    Mark("two 2", "SPAM");
    Mark("two 3", "SPAM");
    // The user sorted the list by subject, descending.
    app.Headers().sheet.Sort(1, 1, 7, CSheet::kMaxCols, -MessageCol::Subject);
    ui.boxes.clear();
    const CEventLog& told = LogEvents(app.Mail());

    const SMarkedDeletionResult r = app.Mail().DeleteMarkedMessages();

    EXPECT_EQ(ServerUids(user_.name, user_.password), (std::vector<std::string>{uidsA[1], uidsA[3]}));
    EXPECT_EQ(ServerUids(second.name, second.password), std::vector<std::string>{uidsB[0]});
    const std::vector<std::string> statuses = {"Deleted", "Keep", "Deleted*", "Unsure*",
                                               "Keep*",   "Deleted", "Deleted"};
    for (int r = 1; r <= 7; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(app.Headers().MessageNumberOfRow(r), r);
        EXPECT_EQ(app.Headers().sheet.CellText(r, MessageCol::Status),
                  statuses[static_cast<std::size_t>(r - 1)]);
    }
    EXPECT_EQ(r.end.deleted, 4);
    EXPECT_EQ(r.end.accountsUsed, 2);
    EXPECT_TRUE(r.end.left.empty());
    // The box and both lines say it.
    const std::string total = CWindowWords::MarkedDeletionStatusText(r);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{total});
    EXPECT_EQ(app.Accounts().statusLine, total);
    EXPECT_EQ(app.Headers().statusLine, total);
    // Each account's row was told what went there.
    ASSERT_EQ(told.accountsDone.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(told.accountsDone[k].row, k + 1);
        EXPECT_EQ(told.accountsDone[k].total, 2);
        EXPECT_FALSE(told.accountsDone[k].movedToJunk);
    }
    EXPECT_FALSE(SocketOpen());

    // A second run finds nothing marked and leaves the servers alone.
    ui.boxes.clear();
    const SMarkedDeletionResult again = app.Mail().DeleteMarkedMessages();
    EXPECT_TRUE(again.nothingMarked);
    EXPECT_EQ(told.nothingMarked, std::vector<bool>{false});
    EXPECT_EQ(app.Accounts().statusLine, CWindowWords::MarkedDeletionStatusText(again));
    EXPECT_EQ(ServerUids(user_.name, user_.password).size(), 2u);
}

// Between the check and "Delete!" another client removed two messages
// (renumbering the rest) and new mail arrived. What goes is always a subset
// of what was marked, found by id; the new mail and the unmarked mail stay.
TEST_F(MarkedDeletionDovecotTest, MailboxChangedSinceTheCheck) {
    for (int i = 1; i <= 6; ++i) Deliver(user_.name, MarkedMessage(i, "msg"));
    SetAccount(1, "Home", user_);
    ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
    const auto checked = ServerUids(user_.name, user_.password);
    ASSERT_EQ(checked.size(), 6u);

    // Another client deletes messages 2 and 5: their files go.
    int removed = 0;
    for (const char* sub : {"/cur", "/new"}) {
        for (const auto& e : std::filesystem::directory_iterator(Maildir(user_.name) + sub)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string t = text.str();
            if (t.find("Subject: msg 2\n") != std::string::npos ||
                t.find("Subject: msg 5\n") != std::string::npos) {
                std::filesystem::remove(e.path());
                ++removed;
            }
        }
    }
    ASSERT_EQ(removed, 2);
    Deliver(user_.name, MarkedMessage(7, "new"));
    Deliver(user_.name, MarkedMessage(8, "new"));
    const auto before = ServerUids(user_.name, user_.password);
    ASSERT_EQ(before.size(), 6u);

    // Marked: message 2 (gone already), 3 (now number 2) and 6 (now 4).
    const std::set<std::string> marked = {UidOf("msg 2"), UidOf("msg 3"), UidOf("msg 6")};
    Mark("msg 2", "SPAM");
    Mark("msg 3", "SPAM");
    Mark("msg 6", "SPAM*");

    const SMarkedDeletionResult r = app.Mail().DeleteMarkedMessages();

    const auto after = ServerUids(user_.name, user_.password);
    std::set<std::string> gone;
    for (const auto& u : AsSet(before))
        if (!AsSet(after).count(u)) gone.insert(u);
    EXPECT_TRUE(std::includes(marked.begin(), marked.end(), gone.begin(), gone.end()));
    EXPECT_EQ(after, (std::vector<std::string>{checked[0], checked[3], before[4], before[5]}));
    // Not on the server any more, but not deleted by us: not counted.
    EXPECT_EQ(StatusOf("msg 2"), "SPAM");
    EXPECT_EQ(StatusOf("msg 3"), "Deleted");
    EXPECT_EQ(StatusOf("msg 6"), "Deleted*");
    EXPECT_EQ(StatusOf("msg 1"), "");
    EXPECT_EQ(r.end.deleted, 2);
    EXPECT_EQ(r.end.accountsUsed, 1);
    EXPECT_EQ(r.end.goneElsewhere, 1);
    EXPECT_EQ(ui.BoxTexts().back(), CWindowWords::MarkedDeletionStatusText(r));
}

// Stop pressed as the second marked message is being deleted: its DELE was
// already asked for and stands, QUIT commits both, the rest stay.
TEST_F(MarkedDeletionDovecotTest, StopDeletesWhatWasAskedBeforeItAndNothingAfter) {
    for (int i = 1; i <= 5; ++i) Deliver(user_.name, MarkedMessage(i, "msg"));
    SetAccount(1, "Home", user_);
    ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
    const auto uids = ServerUids(user_.name, user_.password);
    for (int i = 1; i <= 4; ++i) Mark("msg " + std::to_string(i), "SPAM");
    app.Context().changed = [&](EModel model) {
        if (model == EModel::Headers &&
            app.Headers().statusLine == "Deleting: Home Message 2 on " + HostPort())
            app.Context().stopFlag = true;
    };

    const SMarkedDeletionResult r = app.Mail().DeleteMarkedMessages();

    EXPECT_EQ(ServerUids(user_.name, user_.password),
              (std::vector<std::string>{uids[2], uids[3], uids[4]}));
    EXPECT_EQ(StatusOf("msg 1"), "Deleted");
    EXPECT_EQ(StatusOf("msg 2"), "Deleted");
    EXPECT_EQ(StatusOf("msg 3"), "SPAM");
    EXPECT_EQ(StatusOf("msg 4"), "SPAM");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.end.deleted, 2);
    EXPECT_EQ(r.end.accountsUsed, 1);
    EXPECT_EQ(r.end.notReached, 2);
    EXPECT_EQ(ui.BoxTexts().back(), CWindowWords::MarkedDeletionStatusText(r));
}

// The server's answer to QUIT is lost after Dovecot deleted: the messages
// may have been deleted, the rows keep their marks, and the journal keeps
// them pending until the account's next check, which finds them gone.
TEST_F(MarkedDeletionDovecotTest, ALostQuitReplyIsSettledByTheNextCheck) {
    for (int i = 1; i <= 3; ++i) Deliver(user_.name, MarkedMessage(i, "msg"));
    SetAccount(1, "Home", user_);
    ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
    const auto uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), 3u);
    Mark("msg 1", "SPAM");
    Mark("msg 3", "SPAM*");
    app.Mail().SetTransportFactory([] {
        return std::make_unique<CCutReplyTransport>(std::make_unique<CSocketTransport>(),
                                                    "QUIT\r\n", 2);
    });

    const SMarkedDeletionResult r = app.Mail().DeleteMarkedMessages();

    EXPECT_EQ(ServerUids(user_.name, user_.password), std::vector<std::string>{uids[1]});
    // Both marked rows of Home may be gone: the commit's answer never came.
    ASSERT_EQ(r.end.left.size(), 1u) << CWindowWords::MarkedDeletionStatusText(r);
    EXPECT_EQ(r.end.left[0].account, "Home");
    EXPECT_EQ(r.end.left[0].rows, 2);
    EXPECT_TRUE(r.end.left[0].uncertain);
    EXPECT_EQ(r.end.left[0].why.kind, ELeftReason::CommitUnanswered);
    EXPECT_EQ(StatusOf("msg 1"), "SPAM");
    EXPECT_EQ(StatusOf("msg 3"), "SPAM*");
    auto journal = [&] {
        CDeletionJournal j;
        std::vector<SJournalEntry> entries;
        EXPECT_TRUE(j.Open(dir_));
        EXPECT_TRUE(j.Query(SJournalQuery{}, entries));
        std::vector<std::string> pending, deleted;
        for (const auto& e : entries) (e.pending ? pending : deleted).push_back(e.uid);
        std::sort(pending.begin(), pending.end());
        std::sort(deleted.begin(), deleted.end());
        return std::make_pair(pending, deleted);
    };
    std::vector<std::string> gone = {uids[0], uids[2]};
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(journal().first, gone);
    EXPECT_EQ(journal().second, std::vector<std::string>{});

    app.Mail().SetTransportFactory([] { return std::make_unique<CSocketTransport>(); });
    app.Accounts().sheet.SetCellText(1, AccountCol::Check, "check");
    ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
    EXPECT_EQ(journal().first, std::vector<std::string>{});
    EXPECT_EQ(journal().second, gone);
}

// The program killed at each step of a deletion against the real server:
// after the whole copies are committed (before the first DELE), after the
// DELEs (before QUIT), and after QUIT's +OK (before the journal records it).
// The next check makes the journal agree with the server: no entry is left
// pending, a message still on the server has no entry, and every message the
// server deleted has its entry with its whole copy. Each step deletes two of
// three new messages, so the steps add up in one mailbox.
TEST_F(MarkedDeletionDovecotTest, AKillAtEveryStepLeavesJournalAndServerAgreeing) {
    using EWhen = CKillingTransport::EWhen;
    const struct {
        const char* name;
        EWhen when;
        const char* trigger;
        bool serverDeletes;
    } steps[] = {
        {"after the copies", EWhen::BeforeWriting, "DELE ", false},
        {"after the DELEs", EWhen::BeforeWriting, "QUIT", false},
        {"after QUIT's +OK", EWhen::AfterReading, "Logging out", true},
    };
    const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    SetAccount(1, "Home", user_);
    std::set<std::string> deletedSoFar;
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const std::string tag = "step" + std::to_string(++step);
        for (int i = 1; i <= 3; ++i) Deliver(user_.name, MarkedMessage(i, tag));
        app.Mail().SetTransportFactory([] { return std::make_unique<CSocketTransport>(); });
        app.Accounts().sheet.SetCellText(1, AccountCol::Check, "check");
        ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
        const std::set<std::string> before = AsSet(ServerUids(user_.name, user_.password));
        Mark(tag + " 1", "SPAM");
        Mark(tag + " 3", "SPAM");
        const EWhen when = s.when;
        const std::string trigger = s.trigger;
        app.Mail().SetTransportFactory([when, trigger] {
            return std::make_unique<CKillingTransport>(std::make_unique<CSocketTransport>(), when, trigger);
        });
        EXPECT_EXIT(app.Mail().DeleteMarkedMessages(), ::testing::ExitedWithCode(CKillingTransport::kExitCode),
                    "");

        // The next check, in this (the surviving) process.
        app.Mail().SetTransportFactory([] { return std::make_unique<CSocketTransport>(); });
        app.Accounts().sheet.SetCellText(1, AccountCol::Check, "check");
        ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
        const std::set<std::string> after = AsSet(ServerUids(user_.name, user_.password));
        EXPECT_EQ(before.size() - after.size(), s.serverDeletes ? 2u : 0u);
        for (const std::string& uid : before)
            if (!after.count(uid)) deletedSoFar.insert(uid);

        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        std::vector<SJournalEntry> entries;
        ASSERT_TRUE(journal.Query(SJournalQuery{}, entries));
        std::set<std::string> journalled;
        for (const SJournalEntry& e : entries) {
            EXPECT_FALSE(e.pending) << e.uid;
            EXPECT_FALSE(after.count(e.uid)) << "an entry names a message still on the server: " << e.uid;
            journalled.insert(e.uid);
            EXPECT_EQ(e.copy, EJournalCopy::Whole) << e.uid;
            std::string copy;
            EXPECT_TRUE(journal.ReadCopy(e.id, [&copy](std::string_view piece) {
                copy.append(piece);
                return true;
            }));
            EXPECT_NE(copy.find("Subject: "), std::string::npos) << copy;
        }
        EXPECT_EQ(journalled, deletedSoFar);
    }
    GTEST_FLAG_SET(death_test_style, previousStyle);
}

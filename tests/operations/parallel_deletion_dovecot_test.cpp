// "Delete!" and its dry run on several accounts of the private Dovecot at
// once (CMailWork::SetParallel), a POP3 and an IMAP account each on a
// thread of its own, the journal and the events written on the
// operation's thread: the same rows deleted, the same journal entries in
// the accounts' order and the same result as one account after the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "journal/deletion_journal.h"
#include "messages/message_row.h"
#include "operations/mail_commands.h"
#include "support/dovecot.h"
#include "support/mail_app.h"
#include "support/layers.h"

using namespace std::chrono_literals;

namespace {

std::string Message(const std::string& account, int n) {
    return "From: sender@example.org\nTo: you@example.org\nSubject: " + account + " " + std::to_string(n) +
           "\nDate: Mon, 7 Dec 2026 10:00:00 +0000\n\nbody " + std::to_string(n) + "\n";
}

class ParallelDeletionDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
        second_ = LeaseUser();
        for (int n = 1; n <= 4; ++n) Deliver(user_.name, Message("pop", n));
        for (int n = 1; n <= 3; ++n) Deliver(second_.name, Message("imap", n));
        m_.SetAccount(1, "Pop", HostPort(), user_.name, user_.password);
        m_.SetAccount(2, "Imap", Host() + ":" + std::to_string(ImapPort()), second_.name, second_.password);
        m_.app.Accounts().sheet.SetCellText(2, AccountCol::Protocol, "IMAP");
        m_.app.Accounts().sheet.SetCellText(2, AccountCol::JunkAction, "Delete");
        m_.Mail().SetReplyTimeout(30s);
        m_.Mail().SetParallel(3);
    }
    // Rows 1 and 3 (pop 1, pop 3) and 6 (imap 2) marked.
    void CheckAndMark() {
        ASSERT_TRUE(m_.Mail().CheckMarkedAccounts().ok) << m_.Info(1) << " / " << m_.Info(2);
        ASSERT_EQ(m_.Rows(), 7);
        for (int r : {1, 3, 6}) m_.app.Headers().SetStatusCell(r, "SPAM");
    }

    SUser second_;
    CMailApp m_;
};

}  // namespace

TEST_F(ParallelDeletionDovecotTest, DryRunAndDeletionAtOnceAsOneAfterTheOther) {
    CheckAndMark();
    const SMarkedDeletionResult dry = m_.Mail().DeleteMarkedMessages(true);
    ASSERT_EQ(dry.dryRun.size(), 3u);
    // In the order of the marked rows, by account: "Imap" before "Pop".
    EXPECT_EQ(dry.dryRun[0].account, "Imap");
    EXPECT_EQ(dry.dryRun[1].account, "Pop");
    EXPECT_EQ(dry.dryRun[2].account, "Pop");
    for (const SDryRunEntry& e : dry.dryRun) EXPECT_TRUE(e.wouldDelete) << e.account << " " << e.uid;
    EXPECT_EQ(dry.end.would, 3);
    EXPECT_EQ(dry.end.wouldAccounts, 2);
    EXPECT_EQ(dry.end.notReached, 0);

    const SMarkedDeletionResult done = m_.Mail().DeleteMarkedMessages();
    EXPECT_EQ(done.deleted, 3);
    EXPECT_EQ(done.accountsUsed, 2);
    EXPECT_EQ(done.stillMarked, 0);
    EXPECT_FALSE(done.end.dryRun);
    EXPECT_EQ(done.end.deleted, 3);
    EXPECT_EQ(done.end.accountsUsed, 2);
    EXPECT_TRUE(done.end.left.empty());
    EXPECT_EQ(ServerCount(user_.name, user_.password), 2);
    EXPECT_FALSE(m_.SocketOpen());
    for (int r : {1, 3, 6}) EXPECT_EQ(m_.Row(r, MessageCol::Status), "Deleted") << r;
    // The journal numbers the entries in the accounts' order: Imap's, then
    // Pop's two, each confirmed.
    CDeletionJournal* journal = m_.app.Journal();
    ASSERT_NE(journal, nullptr);
    std::vector<SJournalEntry> entries;
    ASSERT_TRUE(journal->Query(SJournalQuery{}, entries));
    ASSERT_EQ(entries.size(), 3u);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(entries[0].account, "Imap");
    EXPECT_EQ(entries[1].account, "Pop");
    EXPECT_EQ(entries[2].account, "Pop");
    EXPECT_EQ(entries[1].subject, "pop 1");
    EXPECT_EQ(entries[2].subject, "pop 3");
}

TEST_F(ParallelDeletionDovecotTest, ACheckAtOnceLeavesTheStatusLinesOfOneAfterTheOther) {
    struct SSeen {
        std::string account, header, info1, info2;
        std::vector<std::string> subjects;
    };
    const auto check = [&](int parallel) {
        m_.Mail().SetParallel(parallel);
        for (int r : {1, 2}) m_.app.Accounts().SetCheckState(r, EAccountCheck::Check);
        EXPECT_TRUE(m_.Mail().CheckMarkedAccounts().ok) << m_.Info(1) << " / " << m_.Info(2);
        SSeen seen{m_.Status(), m_.HeaderStatus(), m_.Info(1), m_.Info(2), {}};
        for (int r = 1; r <= m_.Rows(); ++r) seen.subjects.push_back(m_.Row(r, MessageCol::Subject));
        return seen;
    };
    const SSeen one = check(1);
    EXPECT_NE(one.account.find("Imap"), std::string::npos) << one.account;
    for (int round = 0; round < 3; ++round) {
        const SSeen many = check(3);
        EXPECT_EQ(many.account, one.account);
        EXPECT_EQ(many.header, one.header);
        EXPECT_EQ(many.info1, one.info1);
        EXPECT_EQ(many.info2, one.info2);
        EXPECT_EQ(many.subjects, one.subjects);
    }
}

// Messages an IMAP account moved to its junk folder are journalled as moved:
// confirmed after the move, or found gone at the account's next check when
// the move's answer never came. Either way the entry is no longer pending,
// says moved, has no copy, and goes with the deleted ones at the end of its
// days.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/deletion_journal.h"
#include "support/layers.h"

namespace {

SJournalEntry JournalMovedEntry(const std::string& uid) {
    SJournalEntry e;
    e.account = "Lists";
    e.uid = uid;
    e.subject = "offer " + uid;
    e.status = "SPAM";
    e.storedText = "+OK 10 octets\r\nSubject: offer\r\n\r\n";
    return e;
}

}  // namespace

TEST(JournalMovedTest, MovedEntriesAreSettledAsMovedAndPurgedLikeDeleted) {
    char tmpl[] = "/tmp/qm-journal-moved-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    {
        CDeletionJournal journal;
        std::int64_t now = 1'800'000'000;
        journal.SetClock([&now] { return now; });
        ASSERT_TRUE(journal.Open(dir));
        std::vector<std::int64_t> ids;
        ASSERT_TRUE(journal.RecordPending({JournalMovedEntry("1"), JournalMovedEntry("2"),
                                           JournalMovedEntry("3"), JournalMovedEntry("4")},
                                          ids));
        ASSERT_TRUE(journal.ConfirmMoved({ids[0]}));
        ASSERT_TRUE(journal.ConfirmDeleted({ids[1]}));
        // 3 is gone from the folder, 4 still there: settled for an account
        // that moves.
        SJournalSettled settled;
        ASSERT_TRUE(journal.SettlePending(
            "Lists", [](const std::string& uid) { return uid == "4"; }, &settled, nullptr, true));
        EXPECT_EQ(settled.deleted, 1);
        EXPECT_EQ(settled.dropped, 1);

        std::vector<SJournalEntry> entries;
        ASSERT_TRUE(journal.Query(SJournalQuery{}, entries));
        ASSERT_EQ(entries.size(), 3u);
        for (const SJournalEntry& e : entries) {
            SCOPED_TRACE(e.uid);
            EXPECT_FALSE(e.pending);
            EXPECT_EQ(e.moved, e.uid != "2");
            EXPECT_EQ(e.copy, EJournalCopy::None);
        }
        now += 31 * 86400;
        int removed = 0;
        ASSERT_TRUE(journal.Purge(30, nullptr, &removed));
        EXPECT_EQ(removed, 3);
    }
    std::filesystem::remove_all(dir);
}

// Where a moved message went (the junk folder, its UID there under that
// folder's UIDVALIDITY) stays with its entry, as does the time it was put
// back; both read back as written, and an unknown entry cannot be put back.
TEST(JournalMovedTest, TheMoveKeepsWhereTheMessageWentAndWhenItCameBack) {
    char tmpl[] = "/tmp/qm-journal-moved-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir));
        std::vector<std::int64_t> ids;
        ASSERT_TRUE(journal.RecordPending({JournalMovedEntry("1"), JournalMovedEntry("2")}, ids));
        ASSERT_TRUE(journal.ConfirmMovedTo({{ids[0], "Spam", 31, 77}, {ids[1], "Spam", 0, 77}}));
        ASSERT_TRUE(journal.MarkPutBack(ids[0], 1'800'000'123));
        EXPECT_FALSE(journal.MarkPutBack(ids[1] + 100, 1));
        std::vector<SJournalEntry> entries;
        ASSERT_TRUE(journal.Query(SJournalQuery{}, entries));
        ASSERT_EQ(entries.size(), 2u);
        for (const SJournalEntry& e : entries) {
            SCOPED_TRACE(e.uid);
            EXPECT_TRUE(e.moved);
            EXPECT_FALSE(e.pending);
            EXPECT_EQ(e.movedTo, "Spam");
            EXPECT_EQ(e.movedUidValidity, 77u);
            EXPECT_EQ(e.movedUid, e.uid == "1" ? 31u : 0u);
            EXPECT_EQ(e.putBackAt, e.uid == "1" ? 1'800'000'123 : 0);
        }
    }
    std::filesystem::remove_all(dir);
}

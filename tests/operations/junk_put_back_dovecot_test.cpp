// A way back from Junk, on the private Dovecot: a message "Delete!" moved to
// the Junk folder is moved back into the folder it came from by Put back,
// found by the UID the server gave it in Junk, or by its Message-ID when
// that UID no longer names it (gone, another message's, or the folder
// rebuilt under a new UIDVALIDITY); an entry is put back once; "That was
// good mail" learns the message from its whole text in Junk and moves it
// back. What the server holds is read from its Maildirs, not through the
// program's IMAP code.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "journal/deletion_journal.h"
#include "app/journal_actions.h"
#include "operations/mail_commands.h"
#include "messages/message_row.h"
#include "support/dovecot.h"
#include "support/mail_app.h"
#include "support/layers.h"

namespace {

using JunkSubjects = std::multiset<std::string>;

std::string JunkTestMessage(const std::string& subject) {
    return "From: Sender <sender@example.org>\nTo: you@example.org\nSubject: " + subject +
           "\nMessage-ID: <" + subject + ".4711@example.org>\nDate: Mon, 7 Dec 2026 10:00:00 +0000\n\n"
           "body of " + subject + ", a message worth having back\n";
}

// The subjects of a Maildir folder ("" the inbox, ".Junk" Junk).
JunkSubjects JunkTestSubjects(const std::string& maildir, const std::string& folder) {
    JunkSubjects out;
    for (const char* sub : {"/cur", "/new"}) {
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(maildir + "/" + folder + sub, ec)) {
            std::string bytes;
            if (!ReadWholeFile(f.path().string(), bytes)) continue;
            const std::size_t at = bytes.find("Subject: ");
            if (at != std::string::npos) out.insert(bytes.substr(at + 9, bytes.find('\n', at) - at - 9));
        }
    }
    return out;
}

}  // namespace

class JunkPutBackDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
        m.Mail().SetReplyTimeout(std::chrono::seconds(10));
        m.SetAccount(1, "Work", Host() + ":" + std::to_string(ImapPort()), user_.name, user_.password);
        m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    }

    // Delivers m1 .. m`n`, checks, and moves `marked` to Junk with Delete!;
    // the journal's entries of the move, by subject.
    std::map<std::string, SJournalEntry> MoveToJunk(int n, const std::vector<std::string>& marked) {
        for (int i = 1; i <= n; ++i) Deliver(user_.name, JunkTestMessage("m" + std::to_string(i)));
        EXPECT_TRUE(m.Mail().CheckMarkedAccounts()) << m.Info(1);
        for (const std::string& s : marked)
            for (int r = 1; r <= m.Rows(); ++r)
                if (m.Row(r, MessageCol::Subject) == s) m.app.Headers().SetStatusWord(r, "SPAM");
        EXPECT_EQ(m.Mail().DeleteMarkedMessages().deleted, static_cast<int>(marked.size()));
        return Entries();
    }
    std::map<std::string, SJournalEntry> Entries() {
        std::map<std::string, SJournalEntry> out;
        std::vector<SJournalEntry> entries;
        CDeletionJournal* journal = m.app.Journal();
        EXPECT_NE(journal, nullptr);
        if (journal) {
            EXPECT_TRUE(journal->Query(SJournalQuery{}, entries));
        }
        for (SJournalEntry& e : entries) out[e.subject] = std::move(e);
        return out;
    }
    // Rewrites where the journal says entry `id` went, as a journal would
    // read after the junk folder changed under it.
    void SetMovedUid(std::int64_t id, std::uint32_t uid, std::uint32_t uidValidity) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((m.dir + "/" + CDeletionJournal::kFileName).c_str(), &db), SQLITE_OK);
        const std::string sql = "UPDATE deletion SET moved_uid = " + std::to_string(uid) +
                                ", moved_uid_validity = " + std::to_string(uidValidity) +
                                " WHERE id = " + std::to_string(id);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    JunkSubjects Inbox() { return JunkTestSubjects(Maildir(user_.name), ""); }
    JunkSubjects Junk() { return JunkTestSubjects(Maildir(user_.name), ".Junk"); }

    CMailApp m;
};

// By the UID the server reported in Junk: back in the inbox, out of Junk, and
// the entry says when. Asked again (alone, or named twice), it is refused,
// and the inbox holds the message once.
TEST_F(JunkPutBackDovecotTest, AMovedMessageGoesBackOnceByItsUidInJunk) {
    auto entries = MoveToJunk(3, {"m2", "m3"});
    ASSERT_EQ(Inbox(), (JunkSubjects{"m1"}));
    ASSERT_EQ(Junk(), (JunkSubjects{"m2", "m3"}));
    const SJournalEntry& m2 = entries["m2"];
    ASSERT_TRUE(m2.moved);
    ASSERT_NE(m2.movedUid, 0u);

    const SPutBackResult r = PutBackJournalEntries(m.app, {m2.id, m2.id});
    EXPECT_EQ(r.putBack, 1) << (r.notPutBack.empty() ? r.error : r.notPutBack[0].why);
    EXPECT_TRUE(r.notPutBack.empty());
    EXPECT_EQ(Inbox(), (JunkSubjects{"m1", "m2"}));
    EXPECT_EQ(Junk(), (JunkSubjects{"m3"}));
    EXPECT_NE(Entries()["m2"].putBackAt, 0);

    const SPutBackResult again = PutBackJournalEntries(m.app, {m2.id});
    EXPECT_EQ(again.putBack, 0);
    ASSERT_EQ(again.notPutBack.size(), 1u);
    EXPECT_NE(again.notPutBack[0].why.find("put back already"), std::string::npos) << again.notPutBack[0].why;
    EXPECT_EQ(Inbox(), (JunkSubjects{"m1", "m2"}));
    EXPECT_EQ(Junk(), (JunkSubjects{"m3"}));
}

// When the UID in Junk no longer names the message (gone, another message
// has it, or the folder has another UIDVALIDITY now), the Message-ID finds
// it; only the message journalled moves.
TEST_F(JunkPutBackDovecotTest, AStaleUidFindsTheMessageByItsMessageId) {
    auto entries = MoveToJunk(4, {"m2", "m3", "m4"});
    ASSERT_EQ(Junk(), (JunkSubjects{"m2", "m3", "m4"}));
    const SJournalEntry m2 = entries["m2"], m3 = entries["m3"], m4 = entries["m4"];
    const struct {
        const char* why;
        const SJournalEntry& entry;
        std::uint32_t uid, uidValidity;
    } cases[] = {
        {"a UID the folder never gave", m2, m2.movedUid + 1000, m2.movedUidValidity},
        {"the UID of another message", m3, m4.movedUid, m3.movedUidValidity},
        {"another UIDVALIDITY", m4, m4.movedUid, m4.movedUidValidity + 1},
    };
    JunkSubjects inbox{"m1"}, junk{"m2", "m3", "m4"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SetMovedUid(c.entry.id, c.uid, c.uidValidity);
        const SPutBackResult r = PutBackJournalEntries(m.app, {c.entry.id});
        EXPECT_EQ(r.putBack, 1) << (r.notPutBack.empty() ? r.error : r.notPutBack[0].why);
        inbox.insert(c.entry.subject);
        junk.erase(c.entry.subject);
        EXPECT_EQ(Inbox(), inbox);
        EXPECT_EQ(Junk(), junk);
    }
}

// A message no longer in Junk (another program deleted it) is named with
// why, and the entry can still be put back should it come back.
TEST_F(JunkPutBackDovecotTest, AMessageGoneFromJunkIsNamedNotPutBack) {
    auto entries = MoveToJunk(2, {"m2"});
    for (const char* sub : {"/cur", "/new"}) {
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(Maildir(user_.name) + "/.Junk" + sub, ec))
            std::filesystem::remove(f.path(), ec);
    }
    const SPutBackResult r = PutBackJournalEntries(m.app, {entries["m2"].id});
    EXPECT_EQ(r.putBack, 0);
    ASSERT_EQ(r.notPutBack.size(), 1u);
    EXPECT_NE(r.notPutBack[0].why.find("not found in the junk folder Junk"), std::string::npos)
        << r.notPutBack[0].why;
    EXPECT_EQ(Entries()["m2"].putBackAt, 0);
    EXPECT_EQ(Inbox(), (JunkSubjects{"m1"}));
}

// "That was good mail" for a message moved to Junk: learnt as good from its
// whole text there (the journal keeps no copy of a moved message), and back
// in the inbox; the entry is put back.
TEST_F(JunkPutBackDovecotTest, GoodMailIsLearntFromJunkAndMovedBack) {
    auto entries = MoveToJunk(2, {"m2"});
    const SJournalEntry& m2 = entries["m2"];
    ASSERT_EQ(m2.copy, EJournalCopy::None);

    const SGoodMailResult r = TakeBackGoodMail(m.app, {m2.id}, false);
    ASSERT_TRUE(r.good.ok) << r.good.error;
    EXPECT_EQ(r.good.learnt.learnt, 1u);
    EXPECT_EQ(r.fromJunk, 1);
    EXPECT_EQ(r.good.fromCopy, 1);
    EXPECT_EQ(r.good.fromView, 0);
    EXPECT_EQ(r.back.putBack, 1);
    EXPECT_EQ(Inbox(), (JunkSubjects{"m1", "m2"}));
    EXPECT_TRUE(Junk().empty());
    EXPECT_NE(Entries()["m2"].putBackAt, 0);
}

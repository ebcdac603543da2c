// The message record: its status words, the row it is read from and
// written to, and where the message lives surviving the offline file in
// its new version, while rows of older files come back without it.

#include "messages/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_io.h"
#include "messages/header_list.h"
#include "messages/offline_file.h"
#include "support/header_lists.h"
#include "support/layers.h"

namespace {

// Every status word there is, and some that are none: the words are the
// codec, byte for byte, and the families follow the prefix tests every
// reader of the Status cell uses.
struct SStatusCase {
    const char* word;
    EMessageStatus status;
    bool spam, kept, gone;
};

constexpr SStatusCase kRecordStatusCases[] = {
    {"", EMessageStatus::None, false, false, false},
    {"SPAM", EMessageStatus::Spam, true, false, false},
    {"SPAM*", EMessageStatus::SpamStar, true, false, false},
    {"Keep", EMessageStatus::Keep, false, true, false},
    {"Keep*", EMessageStatus::KeepStar, false, true, false},
    {"Unsure*", EMessageStatus::UnsureStar, false, false, false},
    {"Deleted", EMessageStatus::Deleted, false, false, true},
    {"Deleted*", EMessageStatus::DeletedStar, false, false, true},
    {"spam", EMessageStatus::Other, false, false, false},
    {"SPAM?", EMessageStatus::Other, true, false, false},
    {"Keeper", EMessageStatus::Other, false, true, false},
    {"Deleted**", EMessageStatus::Other, false, false, true},
    {"SPA", EMessageStatus::Other, false, false, false},
    {"Unsure", EMessageStatus::Other, false, false, false},
    {"unsure*", EMessageStatus::Other, false, false, false},
    {" SPAM", EMessageStatus::Other, false, false, false},
};

TEST(MessageRecordStatus, WordsAreTheCodec) {
    for (const SStatusCase& c : kRecordStatusCases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ParseMessageStatus(c.word), c.status);
        SMessage m;
        m.SetStatusWord(c.word);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.StatusWord(), c.word);
        EXPECT_EQ(m.MarkedSpam(), c.spam);
        EXPECT_EQ(m.MarkedSpam(), IsSpamStatus(c.word));
        EXPECT_EQ(m.Kept(), c.kept);
        EXPECT_EQ(m.Kept(), IsKeepStatus(c.word));
        EXPECT_EQ(m.Gone(), c.gone);
        EXPECT_EQ(m.Gone(), IsDeletedStatus(c.word));
        EXPECT_EQ(m.InReview(), c.status == EMessageStatus::UnsureStar);
        EXPECT_EQ(m.InReview(), IsReviewStatus(c.word));
        if (c.status != EMessageStatus::Other) {
            EXPECT_EQ(MessageStatusWord(c.status), c.word);
        }
    }
    EXPECT_EQ(MessageStatusWord(EMessageStatus::Other), "");
}

std::string RecordText(const std::string& subject) {
    return "+OK 321 octets\r\nFrom: a@sender.example\r\nTo: jsmith@example.com\r\nSubject: " +
           subject + "\r\nDate: Tue, 07 Jan 2003 09:00:00 +0000\r\n\r\nbody\r\n";
}

class MessageRecordRowTest : public CHeadersFixture {
protected:
    CHeaderList& h = app.Headers();

    long Retrieve(const std::string& account, const std::string& id, const std::string& uid,
                  const std::string& subject) {
        SMessage m;
        m.accountName = account;
        m.ref = {id, uid};
        m.text = RecordText(subject);
        return h.AddRetrievedMessage(m, 321);
    }
};

// A retrieved row read as a record holds what the row shows and what its
// number names; written into another list, it makes the same row.
TEST_F(MessageRecordRowTest, ARowReadAndWrittenIsTheSameRow) {
    const long n = Retrieve("Name1", "a1b2c3d4", "uid-7", "offer");
    h.SetStatusWord(1, "SPAM*");
    const SMessage m = h.MessageAt(1);
    EXPECT_EQ(m.status, EMessageStatus::SpamStar);
    EXPECT_EQ(m.accountName, "Name1");
    EXPECT_EQ(m.ref, (SMessageRef{"a1b2c3d4", "uid-7"}));
    EXPECT_EQ(m.subject, h.sheet.CellText(1, MessageCol::Subject));
    EXPECT_EQ(m.from, h.sheet.CellText(1, MessageCol::From));
    EXPECT_EQ(m.size, h.sheet.CellText(1, MessageCol::Size));
    EXPECT_EQ(m.toCc, h.sheet.CellText(1, MessageCol::ToCc));
    EXPECT_EQ(m.number, n);
    EXPECT_EQ(m.text, RecordText("offer"));
    EXPECT_EQ(m.folder, "");
    EXPECT_EQ(m.uidValidity, 0u);

    CSheet other;
    CMessageStore store;
    WriteMessageRow(other, store, 3, m);
    for (int c = 1; c <= MessageCol::Count; ++c) {
        EXPECT_EQ(other.CellText(3, c), h.sheet.CellText(1, c)) << c;
        EXPECT_EQ(other.CellKind(3, c), h.sheet.CellKind(1, c)) << c;
    }
    EXPECT_EQ(MessageOfRow(other, store, 3), m);

    // A changed record changes its row, and only what changed.
    SMessage kept = m;
    kept.SetStatusWord("Keep");
    kept.ref.accountId = "ffff0000";
    h.SetMessage(1, kept);
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::Status), "Keep");
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::Subject), m.subject);
    EXPECT_EQ(h.messages.Place(n).accountId, "ffff0000");
    EXPECT_EQ(h.MessageAt(1), kept);
    // Outside the list there is no record.
    EXPECT_EQ(h.MessageAt(0), SMessage{});
    EXPECT_EQ(h.MessageAt(2), SMessage{});
}

// Saved and loaded, every row keeps its account id; an older file's rows
// load as they always did, naming their account by name alone.
TEST_F(MessageRecordRowTest, TheAccountIdSurvivesTheOfflineFile) {
    Retrieve("Name1", "a1b2c3d4", "u1", "one");
    Retrieve("Work", "0000beef", "u2", "two");
    Retrieve("Name1", "a1b2c3d4", "u3", "three");
    h.sheet.Sort(1, 1, h.RowCount(), CSheet::kMaxCols, MessageCol::Uid * -1);
    std::vector<SMessage> before;
    for (int r = 1; r <= h.RowCount(); ++r) before.push_back(h.MessageAt(r));

    std::string error;
    ASSERT_TRUE(h.SaveOfflineFileTo("placed.msg", error)) << error;
    ASSERT_TRUE(h.LoadOfflineFileFrom("placed.msg", error)) << error;
    ASSERT_EQ(h.RowCount(), 3);
    for (int r = 1; r <= 3; ++r) {
        const SMessage m = h.MessageAt(r);
        const SMessage& b = before[static_cast<std::size_t>(r - 1)];
        EXPECT_EQ(m.ref, b.ref) << r;
        EXPECT_EQ(m.accountName, b.accountName) << r;
        EXPECT_EQ(m.text, b.text) << r;
        EXPECT_EQ(m.subject, b.subject) << r;
    }

    const std::vector<SOfflineRecord> old = {{"SPAM", "Name1", "u9", RecordText("old")}};
    ASSERT_TRUE(WriteFileAtomically(Path("old.msg"), EncodeOfflineFile(old, kOfflineVersion1)));
    ASSERT_TRUE(h.LoadOfflineFileFrom("old.msg", error)) << error;
    ASSERT_EQ(h.RowCount(), 1);
    const SMessage m = h.MessageAt(1);
    EXPECT_EQ(m.ref, (SMessageRef{"", "u9"}));
    EXPECT_EQ(m.accountName, "Name1");
    EXPECT_EQ(m.status, EMessageStatus::Spam);
    // Saved again, the file is of the new version and still names no id.
    ASSERT_TRUE(h.SaveOfflineFileTo("old.msg", error)) << error;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path("old.msg"), bytes));
    std::vector<SOfflineRecord> records;
    std::uint32_t version = 0;
    ASSERT_TRUE(DecodeOfflineFile(bytes, records, error, &version)) << error;
    EXPECT_EQ(version, kOfflineVersion);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], old[0]);
}

// A row the list drops takes its place with it: the number handed to the
// next message does not inherit another account's id.
TEST_F(MessageRecordRowTest, ADroppedRowTakesItsPlaceWithIt) {
    Retrieve("Name1", "a1b2c3d4", "u1", "one");
    Retrieve("Name1", "a1b2c3d4", "u2", "two");
    const long second = h.MessageNumberOfRow(2);
    EXPECT_EQ(h.RemoveMessages("Name1", {"u2"}), 1);
    EXPECT_EQ(h.messages.Place(second), SMessagePlace{});
    h.ClearAllMessages();
    EXPECT_EQ(h.messages.Place(1), SMessagePlace{});
}

// The messages of one folder share their place in the store; each message
// still answers with its own, through changes and a place taken away.
TEST(MessageStorePlaces, SharedPlacesStayEachMessagesOwn) {
    CMessageStore store;
    const SMessagePlace home{"a1b2c3d4", "", 0};
    const SMessagePlace junk{"a1b2c3d4", "Junk", 7};
    const SMessagePlace work{"0badc0de", "INBOX", 0xFFFFFFFFu};
    const std::vector<SMessagePlace> first = {home, junk, home, {}, work, home};
    for (std::size_t i = 0; i < first.size(); ++i) store.SetPlace(static_cast<long>(i + 1), first[i]);
    const SMessagePlace& held = store.Place(1);
    store.SetPlace(3, work);
    store.SetPlace(2, {});
    store.SetPlace(9, junk);
    const std::vector<SMessagePlace> want = {home, {}, work, {}, work, home, {}, {}, junk, {}};
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(store.Place(static_cast<long>(i + 1)), want[i]) << "message " << i + 1;
    EXPECT_EQ(held, home);   // what Place handed out stays valid as places are added
    EXPECT_EQ(store.Place(0), SMessagePlace{});
    store.Clear();
    EXPECT_EQ(store.Place(1), SMessagePlace{});
    store.SetPlace(1, work);
    EXPECT_EQ(store.Place(1), work);
}

// Rows taken out for an account found by id: its own rows and the rows
// that name no id but its name; never those of another account that has
// the same name.
TEST_F(MessageRecordRowTest, RemovingByIdSparesAnotherAccountOfTheSameName) {
    Retrieve("Work", "aaaa1111", "u1", "mine");
    Retrieve("Work", "bbbb2222", "u1", "other account, same name and uid");
    Retrieve("Work", "", "u2", "an older row");
    Retrieve("Work", "aaaa1111", "u3", "not asked for");
    EXPECT_EQ(h.RemoveMessages("aaaa1111", "Work", {"u1", "u2"}), 2);
    ASSERT_EQ(h.RowCount(), 2);
    EXPECT_EQ(h.MessageAt(1).ref, (SMessageRef{"bbbb2222", "u1"}));
    EXPECT_EQ(h.MessageAt(2).ref, (SMessageRef{"aaaa1111", "u3"}));
    // Without an id it is the name alone, as always.
    EXPECT_EQ(h.RemoveMessages("", "Work", {"u1"}), 1);
    EXPECT_EQ(h.RowCount(), 1);
}

}  // namespace

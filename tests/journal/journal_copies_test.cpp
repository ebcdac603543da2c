// Whole copies of deleted messages in the deletion journal: streamed in and
// out, bounded per message and in total, and written all or nothing with
// the pending entries they belong to.

#include "journal/deletion_journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "support/layers.h"

namespace {

constexpr std::int64_t kCopiesDay = 86400;
constexpr std::int64_t kCopiesNow = 1714564800;  // 2024-05-01T12:00:00Z

// Bytes that do not compress, so that sizes on disk follow the message sizes.
std::string CopiesNoise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

SJournalEntry CopiesEntry(const std::string& uid, std::int64_t at = 0) {
    SJournalEntry e;
    e.deletedAt = at;
    e.account = "Work";
    e.uid = uid;
    e.from = "Sender <sender@example.org>";
    e.subject = "Subject of " + uid;
    e.status = "SPAM";
    e.reasoning = "offer";
    e.storedText = "+OK 99 octets\r\nSubject: Subject of " + uid + "\r\n\r\nfirst line\r\n";
    return e;
}

class JournalCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-copies-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/" + CDeletionJournal::kFileName;
    }
    void TearDown() override {
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') ::unlink((dir_ + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(dir_.c_str());
    }
    void OpenAt(CDeletionJournal& journal, std::int64_t now = kCopiesNow) {
        journal.SetClock([now] { return now; });
        std::string error;
        ASSERT_TRUE(journal.Open(dir_, &error)) << error;
    }
    // One pending entry with `message` as its whole copy, streamed in
    // pieces of `piece` bytes, committed.
    std::int64_t RecordWithCopy(CDeletionJournal& journal, const SJournalEntry& entry,
                                const std::string& message, std::size_t piece = 7001) {
        std::string error;
        auto batch = journal.BeginPending(&error);
        EXPECT_TRUE(batch) << error;
        if (!batch) return 0;
        std::int64_t id = 0;
        EXPECT_TRUE(batch->Add(entry, id));
        EXPECT_TRUE(batch->StartCopy(id));
        for (std::size_t at = 0; at < message.size(); at += piece)
            EXPECT_TRUE(batch->AppendCopy(std::string_view(message).substr(at, piece)));
        EXPECT_TRUE(batch->FinishCopy());
        EXPECT_TRUE(batch->Commit()) << batch->Error();
        return id;
    }
    long long Count(const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        long long n = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }
    void RawSql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }
    // Chunks whose entry is gone, and whole-copy entries without chunks:
    // neither may ever exist.
    void ExpectNoOrphans() {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM copy_chunk WHERE entry NOT IN (SELECT id FROM deletion)"), 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM deletion WHERE copy = 'whole'"
                        " AND id NOT IN (SELECT entry FROM copy_chunk)"),
                  0);
    }
    long long FileSize() {
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }

    std::string dir_;
    std::string path_;
};

// A message of several chunks, streamed in odd pieces, comes back
// identical, in pieces (never whole), after the journal was closed.
TEST_F(JournalCopiesTest, AStreamedCopyComesBackIdenticalInPieces) {
    const std::string message = "Subject: big\r\n\r\n" + CopiesNoise(3 * CDeletionJournal::kCopyChunkBytes + 123, 1) +
                                "\r\n.\r\nend\r\n";
    std::int64_t id = 0;
    {
        CDeletionJournal journal;
        OpenAt(journal);
        id = RecordWithCopy(journal, CopiesEntry("big"), message);
    }
    EXPECT_GE(Count("SELECT COUNT(*) FROM copy_chunk WHERE entry = " + std::to_string(id)), 3);
    CDeletionJournal journal;
    OpenAt(journal);
    SJournalEntry entry;
    ASSERT_TRUE(journal.Entry(id, entry));
    EXPECT_EQ(entry.copy, EJournalCopy::Whole);
    EXPECT_EQ(entry.copyBytes, static_cast<std::int64_t>(message.size()));
    EXPECT_TRUE(entry.pending);
    std::string back;
    std::size_t largest = 0;
    std::string error;
    ASSERT_TRUE(journal.ReadCopy(id, [&](std::string_view piece) {
        back.append(piece);
        largest = std::max(largest, piece.size());
        return true;
    }, &error)) << error;
    EXPECT_TRUE(back == message) << "the copy differs from the message";
    EXPECT_LT(largest, message.size());

    // A small message, and an empty one, round-trip as well.
    const std::int64_t small = RecordWithCopy(journal, CopiesEntry("small"), "a\r\n..b\r\n");
    const std::int64_t empty = RecordWithCopy(journal, CopiesEntry("empty"), "");
    for (auto [copyId, text] : {std::pair{small, std::string("a\r\n..b\r\n")}, std::pair{empty, std::string()}}) {
        back.clear();
        ASSERT_TRUE(journal.ReadCopy(copyId, [&](std::string_view p) { back.append(p); return true; }, &error))
            << error;
        EXPECT_EQ(back, text);
    }
    ExpectNoOrphans();
}

// The per-message limit: at the limit a copy is kept; past it (found while
// streaming, or known from the listing) only the retrieved text stays, the
// entry says how large the message was, and no chunk is left behind.
TEST_F(JournalCopiesTest, AMessageOverTheLimitKeepsOnlyItsView) {
    constexpr std::int64_t kLimit = 600 * 1024;
    struct SCase {
        const char* name;
        std::int64_t size;
        bool skippedByListing;
        EJournalCopy expected;
    } const cases[] = {
        {"below", kLimit - 1, false, EJournalCopy::Whole},
        {"at", kLimit, false, EJournalCopy::Whole},
        {"one over", kLimit + 1, false, EJournalCopy::TooLarge},
        {"far over", 3 * kLimit, false, EJournalCopy::TooLarge},
        {"listed over", 5 * kLimit, true, EJournalCopy::TooLarge},
    };
    CDeletionJournal journal;
    OpenAt(journal);
    journal.SetMessageCopyLimit(kLimit);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = CopiesNoise(static_cast<std::size_t>(c.size), 7);
        std::int64_t id = 0;
        if (c.skippedByListing) {
            auto batch = journal.BeginPending();
            ASSERT_TRUE(batch);
            ASSERT_TRUE(batch->Add(CopiesEntry(c.name), id));
            ASSERT_TRUE(batch->SkipCopy(id, c.size));
            ASSERT_TRUE(batch->Commit());
        } else {
            id = RecordWithCopy(journal, CopiesEntry(c.name), message, 65536);
        }
        SJournalEntry entry;
        ASSERT_TRUE(journal.Entry(id, entry));
        EXPECT_EQ(entry.copy, c.expected);
        EXPECT_EQ(entry.copyBytes, c.size);
        EXPECT_EQ(entry.storedText, CopiesEntry(c.name).storedText);
        std::string back, error;
        const bool read = journal.ReadCopy(id, [&](std::string_view p) { back.append(p); return true; }, &error);
        if (c.expected == EJournalCopy::Whole) {
            EXPECT_TRUE(read) << error;
            EXPECT_TRUE(back == message);
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find("larger than"), std::string::npos) << error;
            EXPECT_EQ(Count("SELECT COUNT(*) FROM copy_chunk WHERE entry = " + std::to_string(id)), 0);
        }
    }
    ExpectNoOrphans();
}

// Entries and their copies are one transaction: a batch that is not
// committed (dropped, failed, or its process killed) leaves nothing of
// either; a committed one survives the kill that follows; an entry that
// goes takes its copy with it.
TEST_F(JournalCopiesTest, CopiesAreWrittenAllOrNothingWithTheirEntries) {
    const std::string message = CopiesNoise(CDeletionJournal::kCopyChunkBytes * 2, 3);
    struct SCase {
        const char* name;
        bool kill;           // in a child process that _exits
        bool commit;
        bool refuseChunks;   // the file refuses copy chunks (a full disk, say)
        long long entriesAfter;
    } const cases[] = {
        {"dropped without commit", false, false, false, 0},
        {"chunks refused", false, true, true, 0},
        {"killed before commit", true, false, false, 0},
        {"killed after commit", true, true, false, 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path_.c_str());
        {
            CDeletionJournal journal;
            OpenAt(journal);
        }
        if (c.refuseChunks)
            RawSql("CREATE TRIGGER refuse BEFORE INSERT ON copy_chunk"
                   " BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;");
        auto run = [&] {
            CDeletionJournal journal;
            journal.SetClock([] { return kCopiesNow; });
            if (!journal.Open(dir_)) return false;
            auto batch = journal.BeginPending();
            if (!batch) return false;
            std::int64_t first = 0, second = 0;
            bool ok = batch->Add(CopiesEntry("a"), first) && batch->Add(CopiesEntry("b"), second) &&
                      batch->StartCopy(first) && batch->AppendCopy(message) && batch->FinishCopy() &&
                      batch->StartCopy(second) && batch->AppendCopy(message) && batch->FinishCopy();
            if (c.refuseChunks) {
                // Every later call fails too, and says what went wrong first.
                EXPECT_FALSE(ok);
                EXPECT_FALSE(batch->Commit());
                EXPECT_NE(batch->Error().find("database or disk is full"), std::string::npos) << batch->Error();
                return false;
            }
            if (ok && c.commit) ok = batch->Commit();
            return ok;
        };
        if (c.kill) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) ::_exit(run() ? 0 : 1);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            run();
        }
        CDeletionJournal journal;
        OpenAt(journal);
        std::vector<SJournalEntry> got;
        ASSERT_TRUE(journal.Query({}, got));
        EXPECT_EQ(static_cast<long long>(got.size()), c.entriesAfter);
        for (const SJournalEntry& e : got) EXPECT_EQ(e.copy, EJournalCopy::Whole);
        ExpectNoOrphans();
        if (c.entriesAfter > 0) {
            // Dropped and confirmed-then-purged entries take their copies.
            ASSERT_TRUE(journal.DropPending({got[0].id}));
            ASSERT_TRUE(journal.ConfirmDeleted({got[1].id}));
            CDeletionJournal later;
            OpenAt(later, kCopiesNow + 40 * kCopiesDay);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM deletion"), 0);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM copy_chunk"), 0);
        } else {
            EXPECT_EQ(Count("SELECT COUNT(*) FROM copy_chunk"), 0);
        }
    }
}

// Past the total size, the oldest copies of deleted entries go first; their
// entries stay, pending entries keep theirs, and the file gives the space
// back.
TEST_F(JournalCopiesTest, RetentionBySizeDropsTheOldestCopiesAndTheFileShrinks) {
    constexpr std::size_t kSize = 300 * 1000;
    CDeletionJournal journal;
    OpenAt(journal);
    ASSERT_TRUE(journal.SetCopyLimitMb(0));   // no limit while filling
    std::vector<std::int64_t> ids;
    // Six deleted messages, a day apart (the oldest first), and one pending
    // entry older than all of them.
    const std::int64_t pending = RecordWithCopy(journal, CopiesEntry("p", kCopiesNow - 9 * kCopiesDay),
                                                CopiesNoise(kSize, 100), 50000);
    for (int i = 0; i < 6; ++i) {
        const std::int64_t id =
            RecordWithCopy(journal, CopiesEntry("m" + std::to_string(i), kCopiesNow - (6 - i) * kCopiesDay),
                           CopiesNoise(kSize, 200 + i), 50000);
        ids.push_back(id);
    }
    // Confirmed one by one, each keeping the time it was journalled with.
    RawSql("UPDATE deletion SET state = 'deleted' WHERE uid LIKE 'm%'");
    journal.Close();
    OpenAt(journal);
    const long long before = FileSize();
    EXPECT_GT(journal.CopyBytes(), 7 * static_cast<std::int64_t>(kSize));

    ASSERT_TRUE(journal.SetCopyLimitMb(1));
    journal.Close();
    OpenAt(journal);   // the limit applies when the journal is opened
    std::vector<SJournalEntry> got;
    ASSERT_TRUE(journal.Query({}, got));
    ASSERT_EQ(got.size(), 7u);
    std::vector<std::string> whole, dropped;
    for (const SJournalEntry& e : got) (e.copy == EJournalCopy::Whole ? whole : dropped).push_back(e.uid);
    // The pending copy counts (300 kB of 1 MB) and stays: two deleted fit.
    EXPECT_EQ(whole, (std::vector<std::string>{"m5", "m4", "p"}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"m3", "m2", "m1", "m0"}));
    EXPECT_LE(journal.CopyBytes(), 1000 * 1000);
    std::string error;
    EXPECT_FALSE(journal.ReadCopy(ids[0], [](std::string_view) { return true; }, &error));
    EXPECT_NE(error.find("dropped"), std::string::npos) << error;
    std::string back;
    ASSERT_TRUE(journal.ReadCopy(pending, [&](std::string_view p) { back.append(p); return true; }, &error));
    EXPECT_TRUE(back == CopiesNoise(kSize, 100));
    ExpectNoOrphans();
    const long long after = FileSize();
    EXPECT_LT(after, before - 3 * static_cast<long long>(kSize)) << before << " -> " << after;
    EXPECT_EQ(Count("PRAGMA auto_vacuum"), 2);
}

// A journal of the previous version (entries, no copies, no auto-vacuum)
// is brought up to date in place: every entry stays, without a copy; the
// file now shrinks by itself; new copies work beside the old entries.
TEST_F(JournalCopiesTest, AVersionTwoJournalIsMigratedAndKeepsEveryEntry) {
    RawSql("PRAGMA auto_vacuum=NONE;"
           "CREATE TABLE deletion("
           " id INTEGER PRIMARY KEY, deleted_at INTEGER NOT NULL, deleted_at_text TEXT NOT NULL,"
           " account TEXT NOT NULL, uid TEXT NOT NULL, sender TEXT NOT NULL, subject TEXT NOT NULL,"
           " message_date TEXT NOT NULL, status TEXT NOT NULL, reasoning TEXT NOT NULL,"
           " stored_text BLOB NOT NULL, state TEXT NOT NULL DEFAULT 'deleted');"
           "CREATE INDEX deletion_by_time ON deletion(deleted_at);"
           "CREATE INDEX deletion_by_account ON deletion(account, deleted_at);"
           "CREATE INDEX deletion_pending ON deletion(account, state);"
           "CREATE TABLE setting(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "INSERT INTO setting VALUES('retention_days', '0');"
           "INSERT INTO deletion VALUES(1, 1000, '1970-01-01T00:16:40Z', 'Work', 'w1', 'A <a@x.org>',"
           " 'first', 'Mon, 6 Jan 2003', 'SPAM', ' (9.000) offer', x'2b4f4b0d0a', 'deleted');"
           "INSERT INTO deletion VALUES(2, 2000, '1970-01-01T00:33:20Z', 'Home', 'h1', 'B <b@x.org>',"
           " 'second', 'Tue, 7 Jan 2003', 'Direct', 'Direct deletion', x'00ff', 'pending');"
           "PRAGMA user_version=2;");
    EXPECT_EQ(Count("PRAGMA auto_vacuum"), 0);
    CDeletionJournal journal;
    OpenAt(journal);
    EXPECT_EQ(journal.RetentionDays(), 0);
    EXPECT_EQ(journal.CopyLimitMb(), CDeletionJournal::kDefaultCopyLimitMb);
    std::vector<SJournalEntry> got;
    ASSERT_TRUE(journal.Query({}, got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].uid, "h1");
    EXPECT_TRUE(got[0].pending);
    EXPECT_EQ(got[0].storedText, std::string("\x00\xff", 2));
    EXPECT_EQ(got[1].uid, "w1");
    EXPECT_EQ(got[1].from, "A <a@x.org>");
    EXPECT_EQ(got[1].storedText, "+OK\r\n");
    for (const SJournalEntry& e : got) EXPECT_EQ(e.copy, EJournalCopy::None);
    std::string error;
    EXPECT_FALSE(journal.ReadCopy(got[1].id, [](std::string_view) { return true; }, &error));
    EXPECT_NE(error.find("no whole copy"), std::string::npos) << error;
    EXPECT_EQ(Count("PRAGMA user_version"), CDeletionJournal::kSchemaVersion);
    EXPECT_EQ(Count("PRAGMA auto_vacuum"), 2);

    const std::int64_t id = RecordWithCopy(journal, CopiesEntry("new"), "Subject: x\r\n\r\nbody\r\n");
    std::string back;
    ASSERT_TRUE(journal.ReadCopy(id, [&](std::string_view p) { back.append(p); return true; }, &error)) << error;
    EXPECT_EQ(back, "Subject: x\r\n\r\nbody\r\n");
    ASSERT_TRUE(journal.Query({}, got));
    EXPECT_EQ(got.size(), 3u);
}

}  // namespace

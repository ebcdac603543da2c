// quillmere-cli on an IMAP account of the private Dovecot, each step its own
// process as a scheduled clean-up runs them: check, mark, a dry run, then
// delete, which moves exactly the marked to Junk. What the check saw of the
// folder (its UIDVALIDITY) reaches the deletion through the working folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "journal/deletion_journal.h"
#include "messages/offline_file.h"
#include "support/cli_dovecot_fixture.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

// The Subject lines of the messages in a Maildir folder ("" for the inbox,
// ".Junk" for Junk), sorted.
std::vector<std::string> CliImapSubjects(const std::string& maildir, const std::string& folder) {
    std::vector<std::string> out;
    for (const char* sub : {"/cur", "/new"}) {
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(maildir + "/" + folder + sub, ec)) {
            std::string bytes;
            if (!ReadWholeFile(f.path().string(), bytes)) continue;
            const std::size_t at = bytes.find("Subject: ");
            if (at == std::string::npos) continue;
            out.push_back(bytes.substr(at + 9, bytes.find('\n', at) - at - 9));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class CliImapDovecotTest : public CCliDovecotFixture {};

TEST_F(CliImapDovecotTest, CheckMarkDryRunThenDeleteMovesTheMarkedToJunk) {
    if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
    for (int i = 1; i <= 4; ++i)
        Deliver(user_.name, "From: <s" + std::to_string(i) + "@example.org>\nSubject: Number " +
                                std::to_string(i) + "\n\nbody\n");
    ASSERT_EQ(Cli({"account-set", "1", "Mail", Host() + ":" + std::to_string(ImapPort()), user_.name,
                   "me@example.org", user_.password, "--security", "none", "--password-store",
                   "file", "--protocol", "imap"})
                  .status,
              0);
    const SCliRun check = Cli({"check", "-o", "list.msg"});
    ASSERT_EQ(check.status, 0) << check.err;
    ASSERT_EQ(Cli({"mark", "list.msg", "SPAM", "2", "4"}).status, 0);
    const std::string maildir = Maildir(user_.name);

    const SCliRun dry = Cli({"delete", "list.msg", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(CliImapSubjects(maildir, "").size(), 4u);
    EXPECT_TRUE(CliImapSubjects(maildir, ".Junk").empty());

    const SCliRun del = Cli({"delete", "list.msg"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out, "Total 2 mails from 1 account moved to Junk.\n");
    EXPECT_EQ(CliImapSubjects(maildir, ""), (std::vector<std::string>{"Number 1", "Number 3"}));
    EXPECT_EQ(CliImapSubjects(maildir, ".Junk"), (std::vector<std::string>{"Number 2", "Number 4"}));
    {
        // The journal knows where each went, by the UID the server gave it
        // there: what finds it again to put it back.
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir_));
        std::vector<SJournalEntry> entries;
        ASSERT_TRUE(journal.Query(SJournalQuery{}, entries));
        ASSERT_EQ(entries.size(), 2u);
        std::set<std::uint32_t> there;
        for (const SJournalEntry& e : entries) {
            EXPECT_TRUE(e.moved);
            EXPECT_EQ(e.movedTo, "Junk");
            EXPECT_NE(e.movedUidValidity, 0u);
            EXPECT_NE(e.accountId, "");
            EXPECT_NE(e.movedUid, 0u);
            there.insert(e.movedUid);
        }
        EXPECT_EQ(there.size(), 2u);
    }

    // The check's list carries each message's folder and UIDVALIDITY from
    // one run to the next. Rows of a list that has none (as an earlier
    // version saved it) cannot be vouched for: refused, and nothing moves.
    ASSERT_EQ(Cli({"check", "-o", "again.msg"}).status, 0);
    ASSERT_EQ(Cli({"mark", "again.msg", "SPAM", "1"}).status, 0);
    const std::string again = dir_ + "/again.msg";
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(again, bytes));
    std::vector<SOfflineRecord> records;
    std::string error;
    ASSERT_TRUE(DecodeOfflineFile(bytes, records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    for (const SOfflineRecord& r : records) {
        EXPECT_EQ(r.folder, "INBOX");
        EXPECT_NE(r.uidValidity, 0u);
    }
    ASSERT_TRUE(WriteFileAtomically(again, EncodeOfflineFile(records, kOfflineVersion1)));
    const SCliRun refused = Cli({"delete", "again.msg"});
    EXPECT_NE(refused.out.find("was not checked by this program"), std::string::npos)
        << refused.out << refused.err;
    EXPECT_EQ(CliImapSubjects(maildir, ""), (std::vector<std::string>{"Number 1", "Number 3"}));
}

// `run` on an IMAP account: check, identify, and what the keywords mark moved
// to Junk; its dry run moves nothing; a wrong password fails the account.
TEST_F(CliImapDovecotTest, RunMovesWhatTheKeywordsMark) {
    if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
    for (const char* s : {"cheap pills", "minutes of the meeting", "cheap watches"})
        Deliver(user_.name, std::string("From: <a@example.org>\nSubject: ") + s + "\n\nbody\n");
    const auto account = [&](const std::string& password) {
        return Cli({"account-set", "1", "Mail", Host() + ":" + std::to_string(ImapPort()),
                    user_.name, "me@example.org", password, "--security", "none",
                    "--password-store", "file", "--protocol", "imap"})
            .status;
    };
    ASSERT_EQ(account(user_.password), 0);
    ASSERT_EQ(Cli({"method", "keywords"}).status, 0);
    WriteCheapSpamKeywords();
    const std::string maildir = Maildir(user_.name);

    const SCliRun dry = Cli({"run", "--dry-run", "--band", "90-100"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("\tcheap pills\tdelete\t"), std::string::npos) << dry.out;
    EXPECT_EQ(CliImapSubjects(maildir, "").size(), 3u);
    EXPECT_TRUE(CliImapSubjects(maildir, ".Junk").empty());

    const SCliRun run = Cli({"run", "--band", "90-100"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Total 2 mails from 1 account moved to Junk."), std::string::npos)
        << run.out;
    EXPECT_EQ(CliImapSubjects(maildir, ""), (std::vector<std::string>{"minutes of the meeting"}));
    EXPECT_EQ(CliImapSubjects(maildir, ".Junk"),
              (std::vector<std::string>{"cheap pills", "cheap watches"}));

    ASSERT_EQ(account("wrong1"), 0);
    EXPECT_EQ(Cli({"run"}).status, 1);
}

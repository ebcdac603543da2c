// Unattended cleaning against the private Dovecot: `check` past a failing
// account, `delete --dry-run` against the real deletion and its journal,
// and `run` from the working files to the journal, with its exit statuses.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/working_folder.h"
#include "journal/deletion_journal.h"
#include "identifier/keyword_table.h"
#include "sheet/sheet.h"
#include "support/cli_runner.h"
#include "support/cli_dovecot_fixture.h"
#include "support/layers.h"

class CliRunDovecotTest : public CCliDovecotFixture {
protected:
    // Two offers and two letters, in this order on the server.
    void Fill() {
        const char* subjects[] = {"cheap pills", "minutes of the meeting", "cheap watches",
                                  "lunch on friday"};
        for (const char* s : subjects)
            Deliver(user_.name, std::string("From: <a@example.org>\nSubject: ") + s + "\n\nbody\n");
    }
    void Account(const std::string& password = std::string()) {
        ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                       password.empty() ? user_.password : password, "--security", "none",
                       "--password-store", "file"})
                      .status,
                  0);
    }
    // The uids of the journal's entries; `wholeOnly`: of those with a whole
    // copy of their message.
    std::vector<std::string> JournalUids(bool wholeOnly = false) {
        CDeletionJournal journal;
        std::vector<SJournalEntry> entries;
        std::vector<std::string> uids;
        if (!std::filesystem::exists(dir_ + "/" + CDeletionJournal::kFileName)) return uids;
        EXPECT_TRUE(journal.Open(dir_));
        EXPECT_TRUE(journal.Query(SJournalQuery{}, entries));
        for (const auto& e : entries)
            if (!wholeOnly || e.copy == EJournalCopy::Whole) uids.push_back(e.uid);
        std::sort(uids.begin(), uids.end());
        return uids;
    }

};

// Account 1 cannot be reached, account 2 can: account 2 is listed, the
// failure is named, and the exit status says not all went well.
TEST_F(CliRunDovecotTest, CheckGoesOnPastAFailingAccount) {
    Fill();
    ASSERT_EQ(Cli({"account-set", "1", "Gone", "127.0.0.1:1", "bob", "bob@example.com", "pw1",
                   "--password-store", "file"})
                  .status,
              0);
    ASSERT_EQ(Cli({"account-set", "2", "Demo", HostPort(), user_.name, "me@example.org",
                   user_.password, "--security", "none", "--password-store", "file"}).status,
              0);
    const SCliRun check = Cli({"check", "1", "2", "-o", "list.msg"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(SplitText(check.out, '\n').back(), "Total 1 accounts checked, 4 mails, 1 account failed");
    EXPECT_EQ(check.err,
              "quillmere-cli: check: row 1 (Gone): Error: Gone - Not able to connect to Host: "
              "127.0.0.1:1 (Connection refused)\n");
    const SCliRun rows = Cli({"rows", "list.msg"});
    EXPECT_EQ(SplitText(rows.out, '\n').size(), 5u) << rows.out;
}

// The dry run leaves the server as it is and names exactly the marked
// messages; the deletion then removes those, and the journal lists them.
TEST_F(CliRunDovecotTest, DryRunThenDeleteAndJournal) {
    Fill();
    const auto uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), 4u);
    Account();
    ASSERT_EQ(Cli({"check", "-o", "list.msg"}).status, 0);
    ASSERT_EQ(Cli({"mark", "list.msg", "SPAM", "1", "3"}).status, 0);

    const SCliRun dry = Cli({"delete", "list.msg", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // From and Subject as the window shows them.
    EXPECT_EQ(dry.out, "Account\tUID\tFrom\tSubject\tAction\tReason\n"
                       "Demo\t" + uids[0] + "\ta@example.org\tcheap pills\tdelete\t\n"
                       "Demo\t" + uids[2] + "\ta@example.org\tcheap watches\tdelete\t\n");
    EXPECT_EQ(ServerUids(user_.name, user_.password), uids);
    EXPECT_TRUE(JournalUids().empty());

    const SCliRun del = Cli({"delete", "list.msg"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(ServerUids(user_.name, user_.password), (std::vector<std::string>{uids[1], uids[3]}));
    std::vector<std::string> gone = {uids[0], uids[2]};
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(JournalUids(), gone);

    // Direct deletion's dry run: the first two, nothing sent that deletes.
    const SCliRun direct = Cli({"direct-delete", "1", "2", "--no-keep", "--dry-run"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(SplitText(direct.out, '\n').size(), 3u) << direct.out;
    EXPECT_EQ(ServerUids(user_.name, user_.password).size(), 2u);
}

// `run` from the working files: what the keyword table marks goes, the rest
// stays, the journal lists what went; the exit statuses of what it cannot do.
TEST_F(CliRunDovecotTest, RunEndToEnd) {
    EXPECT_EQ(Cli({"run"}).status, 78);   // no account file
    Fill();
    const auto uids = ServerUids(user_.name, user_.password);
    Account();
    // A new folder gets the learned method, which needs no keyword file;
    // the keyword table does.
    ASSERT_EQ(Cli({"method", "keywords"}).status, 0);
    EXPECT_EQ(Cli({"run"}).status, 78);   // no keyword file
    WriteCheapSpamKeywords();
    EXPECT_EQ(Cli({"run", "--band", "9-1"}).status, 2);

    // Outside the band: nothing goes.
    const SCliRun low = Cli({"run", "--band", "0-50"});
    EXPECT_EQ(low.status, 0) << low.err;
    EXPECT_EQ(ServerUids(user_.name, user_.password), uids);

    const SCliRun dry = Cli({"run", "--dry-run", "--band", "90-100"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Account\tUID\tFrom\tSubject\tAction\tReason\n"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("\tcheap pills\tdelete\t"), std::string::npos) << dry.out;
    EXPECT_EQ(ServerUids(user_.name, user_.password), uids);
    EXPECT_TRUE(JournalUids().empty());

    const SCliRun run = Cli({"run", "--band", "90-100"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Total 2 mails from 1 account deleted."), std::string::npos) << run.out;
    EXPECT_EQ(ServerUids(user_.name, user_.password), (std::vector<std::string>{uids[1], uids[3]}));
    std::vector<std::string> gone = {uids[0], uids[2]};
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(JournalUids(), gone);
    // Each retrieved whole before its DELE.
    EXPECT_EQ(JournalUids(true), gone);

    // A wrong password fails the account (1); none at all is 77.
    Account("wrong1");
    EXPECT_EQ(Cli({"run"}).status, 1);
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org", "",
                   "--security", "none", "--password-store", "file"})
                  .status,
              0);
    const SCliRun none = Cli({"run"});
    EXPECT_EQ(none.status, 77) << none.err;
    EXPECT_NE(none.err.find("no password is available"), std::string::npos) << none.err;
}

// quillmere-cli delete and direct-delete against the private Dovecot, the
// way a scheduled clean-up runs them: check, mark, delete, and the server
// asked afterwards what it still holds.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "messages/offline_file.h"
#include "support/cli_runner.h"
#include "support/cli_dovecot_fixture.h"
#include "support/layers.h"

namespace {

using SRun = SCliRun;

// Only forwards to SplitText.
std::vector<std::string> SplitDeleteOutput(const std::string& text, char sep) { return SplitText(text, sep); }

}  // namespace

class CliDeleteDovecotTest : public CCliDovecotFixture {
protected:
    // The Status column of an offline file, in row order.
    std::vector<std::string> Statuses(const std::string& file) {
        const SRun r = Cli({"rows", file});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> s;
        const auto lines = SplitDeleteOutput(r.out, '\n');
        for (std::size_t i = 1; i < lines.size(); ++i) s.push_back(SplitDeleteOutput(lines[i], '\t').at(0));
        return s;
    }

    // Messages are numbered 1 to count in sender and subject, delivered in that order.
    void Fill(int count) {
        for (int i = 1; i <= count; ++i)
            Deliver(user_.name, "From: <s" + std::to_string(i) + "@example.org>\nSubject: Number " +
                                    std::to_string(i) + "\n\nbody\n");
    }
};

TEST_F(CliDeleteDovecotTest, CheckMarkDeleteThenDirectDelete) {
    Fill(5);
    // Server order before anything is deleted; later checks name messages by index into it.
    const auto uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), 5u);
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                   user_.password, "--security", "none",
                   "--password-store", "file"}).status,
              0);
    ASSERT_EQ(Cli({"check", "-o", "list.msg"}).status, 0);
    // Rows 1 and 3 are marked SPAM and row 4 Keep; only the SPAM rows are to go.
    ASSERT_EQ(Cli({"mark", "list.msg", "SPAM", "1", "3"}).status, 0);
    ASSERT_EQ(Cli({"mark", "list.msg", "Keep", "4"}).status, 0);

    const SRun del = Cli({"delete", "list.msg"});
    EXPECT_EQ(del.status, 0) << del.err;
    // Two SPAM rows deleted and marked Deleted in the file; uids[1], uids[3] and uids[4] stay on
    // the server.
    EXPECT_EQ(del.out, "Total 2 mails from 1 account deleted.\n");
    EXPECT_EQ(Statuses("list.msg"),
              (std::vector<std::string>{"Deleted", "", "Deleted", "Keep", ""}));
    EXPECT_EQ(ServerUids(user_.name, user_.password),
              (std::vector<std::string>{uids[1], uids[3], uids[4]}));

    // Nothing marked any more: nothing to do is no failure.
    const SRun again = Cli({"delete", "list.msg"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "No new messages selected for deletion!\n");

    // The first message of the three left, without the Keep test.
    const SRun direct = Cli({"direct-delete", "1", "1", "--no-keep"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.out, "Demo - Deleted 1 of 3 mails\n");
    EXPECT_EQ(ServerUids(user_.name, user_.password), (std::vector<std::string>{uids[3], uids[4]}));

    // More than the mailbox holds: refused, nothing deleted.
    const SRun tooMany = Cli({"direct-delete", "1", "3"});
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_NE(tooMany.err.find("Please enter a number between 1 and the Total Number of Mails."),
              std::string::npos)
        << tooMany.err;
    EXPECT_EQ(ServerUids(user_.name, user_.password).size(), 2u);
}

// The review band ("Unsure*") is no mark to delete: `delete FILE` leaves
// its messages on the server and their word in the file, and
// `direct-delete` spares those that the list a run leaves behind
// (Quillmere_Message.msg) shows so, with the Keep test and without.
TEST_F(CliDeleteDovecotTest, TheReviewBandStaysOnTheServer) {
    Fill(5);
    const auto uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                   user_.password, "--security", "none", "--password-store", "file"}).status,
              0);
    ASSERT_EQ(Cli({"check"}).status, 0);
    // Rows 1, 3 and 4 are marked SPAM; the review then turns row 4 into Unsure*, so only rows 1
    // and 3 stay marked.
    ASSERT_EQ(Cli({"mark", SWorkingFiles::kMessage, "SPAM", "1", "3", "4"}).status, 0);
    // The identifier's word, as identify writes it: rows 2 and 4.
    const std::string file = dir_ + "/" + SWorkingFiles::kMessage;
    // Decodes the list, sets Status on the given 1-based rows and writes it back with the version
    // it was read with.
    auto review = [&](std::initializer_list<int> rows) {
        std::string bytes, error;
        ASSERT_TRUE(ReadWholeFile(file, bytes));
        std::vector<SOfflineRecord> records;
        std::uint32_t version = 0;
        ASSERT_TRUE(DecodeOfflineFile(bytes, records, error, &version)) << error;
        for (int r : rows) records.at(static_cast<std::size_t>(r - 1)).status = "Unsure*";
        ASSERT_TRUE(WriteFileAtomically(file, EncodeOfflineFile(records, version)));
    };
    review({2, 4});
    EXPECT_EQ(Statuses(SWorkingFiles::kMessage),
              (std::vector<std::string>{"SPAM", "Unsure*", "SPAM", "Unsure*", ""}));

    // Unsure* rows are not deleted, and their word stays in the file.
    const SRun del = Cli({"delete", SWorkingFiles::kMessage});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out, "Total 2 mails from 1 account deleted.\n");
    EXPECT_EQ(Statuses(SWorkingFiles::kMessage),
              (std::vector<std::string>{"Deleted", "Unsure*", "Deleted", "Unsure*", ""}));
    EXPECT_EQ(ServerUids(user_.name, user_.password),
              (std::vector<std::string>{uids[1], uids[3], uids[4]}));

    // The first pass only dry-runs with --no-keep; the second, with the empty string, adds no
    // option and also deletes.
    for (const char* keep : {"--no-keep", ""}) {
        SCOPED_TRACE(keep);
        std::vector<std::string> args = {"direct-delete", "1", "3"};
        if (*keep) args.push_back(keep);
        // The same arguments with --dry-run added; the report must name uids[1] and say it is
        // listed for review.
        const SRun dry = Cli([&] {
            auto a = args;
            a.push_back("--dry-run");
            return a;
        }());
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 4) << dry.out;
        EXPECT_NE(dry.out.find(uids[1] + "\t"), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("Unsure*: listed for your review"), std::string::npos) << dry.out;
        // Of uids[1], uids[3] and uids[4], the two listed as Unsure* are spared, so only uids[4]
        // goes: "1 of 3, 2 listed".
        if (std::string(keep).empty()) {
            const SRun direct = Cli(args);
            EXPECT_EQ(direct.status, 0) << direct.err;
            EXPECT_EQ(direct.out,
                      "Demo - Deleted 1 of 3 mails, 2 listed as Unsure* stayed on the server for your review\n");
            EXPECT_EQ(ServerUids(user_.name, user_.password), (std::vector<std::string>{uids[1], uids[3]}));
        }
    }
}

// A deletion that could not be done fails the command, and the file keeps
// the marks so that the next run tries again.
TEST_F(CliDeleteDovecotTest, FailuresAndUsageErrors) {
    Fill(2);
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                   user_.password, "--security", "none",
                   "--password-store", "file"}).status,
              0);
    ASSERT_EQ(Cli({"check", "-o", "list.msg"}).status, 0);
    ASSERT_EQ(Cli({"mark", "list.msg", "SPAM", "2"}).status, 0);
    // The password is changed after the check and the mark, so only the delete's log-in fails.
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                   "wrong1", "--security", "none",
                   "--password-store", "file"}).status,
              0);

    const SRun del = Cli({"delete", "list.msg"});
    EXPECT_EQ(del.status, 1);
    // rfind at position 0 returning 0 means stdout begins with this text.
    EXPECT_EQ(del.out.rfind("Total 0 mail from 0 account deleted. Nothing deleted on Demo (1 "
                            "marked): could not log in (ERR [AUTH] Authentication failed.).",
                            0),
              0u)
        << del.out;
    EXPECT_NE(del.err.find("1 marked message was not deleted"), std::string::npos) << del.err;
    // The failed run leaves row 2's mark as it was, for the next run.
    EXPECT_EQ(Statuses("list.msg"), (std::vector<std::string>{"", "SPAM"}));
    EXPECT_EQ(ServerUids(user_.name, user_.password).size(), 2u);

    const SRun direct = Cli({"direct-delete", "1", "1"});
    EXPECT_EQ(direct.status, 1);
    EXPECT_NE(direct.err.find("row 1: ERR [AUTH] Authentication failed."), std::string::npos)
        << direct.err;

    // Missing or extra file arguments, missing count, rows or counts out of range or not numbers,
    // and the unknown --keep; all exit 2.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"delete"}, {"delete", "a.msg", "b.msg"}, {"direct-delete", "1"},
             {"direct-delete", "0", "1"}, {"direct-delete", "21", "1"},
             {"direct-delete", "1", "0"}, {"direct-delete", "1", "x"},
             {"direct-delete", "1", "2", "--keep"}}) {
        const SRun r = Cli(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
    // A missing file is a run failure, exit 1, not a usage error.
    EXPECT_EQ(Cli({"delete", "missing.msg"}).status, 1);
}

// Every dry run names a message as the window does: From and Subject
// decoded and in their own case, whatever form the list's cells keep.
TEST_F(CliDeleteDovecotTest, DryRunsShowFromAndSubjectAsTheWindowDoes) {
    // A Q-encoded sender name and a B-encoded subject, mixed case in the address, so the report
    // must decode them and keep their case.
    Deliver(user_.name,
            "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <Juergen@Example.ORG>\n"
            "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?= And More\n\nbody\n");
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                   user_.password, "--security", "none", "--password-store", "file"})
                  .status,
              0);
    ASSERT_EQ(Cli({"check", "-o", "list.msg"}).status, 0);
    ASSERT_EQ(Cli({"mark", "list.msg", "SPAM", "1"}).status, 0);
    const std::string from = "Jürgen Müller <Juergen@Example.ORG>";
    const std::string subject = "Grüße aus Köln And More";
    struct SCase {
        std::vector<std::string> args;
        // The From cell sits at index 2 in the delete report and at 3 in the direct-delete report.
        std::size_t fromCell;   // the From column of the report
    };
    const SCase cases[] = {
        {{"delete", "list.msg", "--dry-run"}, 2},
        {{"direct-delete", "1", "1", "--dry-run"}, 3},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const SRun r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto lines = SplitDeleteOutput(r.out, '\n');
        bool found = false;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto cells = SplitDeleteOutput(lines[i] + "\t", '\t');
            // Lines too short for From and Subject, or naming another sender, are passed over; at
            // least one line must match.
            if (cells.size() <= c.fromCell + 1 || cells[c.fromCell] != from) continue;
            found = true;
            EXPECT_EQ(cells[c.fromCell + 1], subject);
        }
        EXPECT_TRUE(found) << r.out;
    }
    // The list's own cells stay as the parser made them.
    const SRun rows = Cli({"rows", "list.msg"});
    // The list itself must not hold the decoded name; the decoding shows only in the dry-run
    // reports.
    EXPECT_EQ(rows.out.find("Jürgen"), std::string::npos) << rows.out;
}

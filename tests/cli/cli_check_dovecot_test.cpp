// quillmere-cli check against the private Dovecot: the offline file it
// writes lists the server's messages one for one, and its output and exit
// status follow the CLI contract.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "support/cli_runner.h"
#include "support/cli_dovecot_fixture.h"
#include "support/layers.h"

namespace {

using SRun = SCliRun;

// Only forwards to SplitText.
std::vector<std::string> Split(const std::string& text, char sep) { return SplitText(text, sep); }

}  // namespace

// The fixture gives the folder, the Dovecot user and HostPort; tests here deliver mail, set an
// account and run check against it.
class CliCheckDovecotTest : public CCliDovecotFixture {
protected:
    // The rows of an offline file as `rows` prints them, heading line first.
    std::vector<std::vector<std::string>> Rows(const std::string& file) {
        // Each printed line is split at tabs into cells, the heading line being row 0.
        const SRun r = Cli({"rows", file});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::vector<std::string>> rows;
        for (const auto& line : Split(r.out, '\n')) rows.push_back(Split(line, '\t'));
        return rows;
    }
};

TEST_F(CliCheckDovecotTest, OfflineFileListsTheServersMessagesOneForOne) {
    const int kMessages = 6;
    // Sender and subject carry the message number, so each row can be matched to its message.
    for (int i = 1; i <= kMessages; ++i)
        Deliver(user_.name, "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                                "@example.org>\nSubject: Message NUMBER " + std::to_string(i) +
                                "\n\nbody\n");
    // The UIDs are read from the server before check, in its order; row i must carry uids[i - 1].
    const std::vector<std::string> uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), static_cast<std::size_t>(kMessages));
    SRun set = Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                    user_.password, "--security", "none",
                   "--password-store", "file"});
    ASSERT_EQ(set.status, 0) << set.err;

    const SRun check = Cli({"check"});
    ASSERT_EQ(check.status, 0) << check.err;
    // One line per account, then the total line, on stdout.
    EXPECT_EQ(check.out, "Demo - You have 6 mails\nTotal 1 accounts checked, 6 mails\n");

    const auto rows = Rows("Quillmere_Message.msg");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMessages + 1));
    // The ten columns of an offline file as rows prints them.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Status", "From", "Subject", "Size", "Date",
                                                 "To, Cc", "Return-Path", "For", "UID", "nROW"}));
    for (int i = 1; i <= kMessages; ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[static_cast<std::size_t>(i)];
        ASSERT_EQ(row.size(), 10u);
        EXPECT_EQ(row[0], "");
        EXPECT_EQ(row[1], "sender " + std::to_string(i) + " (s" + std::to_string(i) +
                              "@example.org)");
        EXPECT_EQ(row[2], "message number " + std::to_string(i));
        EXPECT_EQ(row[7], "Demo");
        EXPECT_EQ(row[8], uids[static_cast<std::size_t>(i - 1)]);
        // nROW is the message's 1-based position on the server.
        EXPECT_EQ(row[9], std::to_string(i));
    }

    // Listed rows, another file, no body lines.
    const SRun listed = Cli({"check", "1", "-o", "short.msg", "--lines", "0"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(Rows("short.msg").size(), static_cast<std::size_t>(kMessages + 1));
}

TEST_F(CliCheckDovecotTest, FailuresAndUsageErrors) {
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                   "wrong1", "--security", "none",
                   "--password-store", "file"}).status,
              0);
    // A wrong password fails the account with exit 1, and no output file is written.
    const SRun wrong = Cli({"check", "-o", "none.msg"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("row 1 (Demo): ERR [AUTH] Authentication failed."),
              std::string::npos)
        << wrong.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.msg"));

    // A listed row with nothing in it.
    const SRun empty = Cli({"check", "4"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "Total 0 accounts checked, 0 mails, 1 account failed\n");
    EXPECT_NE(empty.err.find("row 4: Error - please re-enter"), std::string::npos) << empty.err;

    // Row out of 1 to 20, a row that is no number, a bad --lines value, and options with no value;
    // each is a usage error, exit 2.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"check", "21"}, {"check", "0"}, {"check", "x"}, {"check", "--lines", "many"},
             {"check", "-o"}, {"check", "--lines"}}) {
        const SRun r = Cli(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
}

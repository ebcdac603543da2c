// quillmere-cli check, delete and its dry run with several accounts worked
// on at once (--parallel), against the private Dovecot: whatever works at
// once, what is printed, the offline files and the journal are what one
// account after the other (--parallel 1) leaves, an account that refuses
// the log-in among them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/cli_dovecot_fixture.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

std::string Message(const std::string& account, int n, bool spam) {
    return "From: <s" + std::to_string(n) + "@example.org>\nTo: you@example.org\nSubject: " + account + " " +
           std::to_string(n) + (spam ? " cheap pills" : " lunch") + "\nDate: Mon, 7 Dec 2026 10:00:0" +
           std::to_string(n % 10) + " +0000\n\nbody " + std::to_string(n) + "\n";
}

// A TSV text without the columns whose heading is one of `drop` (what
// names a mailbox of its own, or the clock).
std::string WithoutColumns(const std::string& tsv, const std::vector<std::string>& drop) {
    const std::vector<std::string> lines = SplitText(tsv, '\n');
    if (lines.empty()) return tsv;
    const std::vector<std::string> heading = SplitText(lines[0], '\t');
    std::string out;
    for (const std::string& line : lines) {
        const std::vector<std::string> cells = SplitText(line, '\t');
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c < heading.size() && std::find(drop.begin(), drop.end(), heading[c]) != drop.end()) continue;
            out += cells[c] + "\t";
        }
        out += "\n";
    }
    return out;
}

}  // namespace

class CliParallelDovecotTest : public CCliDovecotFixture {
protected:
    struct SFolder {
        std::string dir;
        std::vector<SUser> users;
    };

    void SetUp() override {
        CCliDovecotFixture::SetUp();
        if (IsSkipped()) return;
        WriteCheapSpamKeywords();
    }
    void TearDown() override {
        for (const std::string& d : extra_) std::filesystem::remove_all(d);
        CCliDovecotFixture::TearDown();
    }

    SCliRun In(const std::string& dir, const std::vector<std::string>& args) { return RunCli(dir, args); }

    // A working folder with three accounts: Alpha (5 messages, 2 of them
    // spam) and Bravo (4, 2 spam) on POP3, and Charlie, whose password the
    // server refuses, between them; the same keywords in each.
    SFolder MakeFolder(const std::string& dir, SUser alpha, SUser bravo) {
        SFolder f{dir, {alpha, bravo}};
        for (int n = 1; n <= 5; ++n) Deliver(alpha.name, Message("alpha", n, n == 2 || n == 5));
        for (int n = 1; n <= 4; ++n) Deliver(bravo.name, Message("bravo", n, n == 1 || n == 4));
        if (dir != dir_) {
            for (const char* file : {SWorkingFiles::kKeyword})
                std::filesystem::copy_file(dir_ + "/" + file, dir + "/" + file);
        }
        const auto set = [&](const char* row, const char* name, const SUser& user, const std::string& password) {
            const SCliRun r = In(dir, {"account-set", row, name, HostPort(), user.name, "me@example.org", password,
                                       "--security", "none", "--password-store", "file"});
            EXPECT_EQ(r.status, 0) << r.err;
        };
        set("1", "Alpha", alpha, alpha.password);
        set("2", "Charlie", alpha, "notthepassword9");
        set("3", "Bravo", bravo, bravo.password);
        return f;
    }
    std::string NewDir() {
        char tmpl[] = "/tmp/qm-cli-parallel-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        extra_.push_back(tmpl);
        return tmpl;
    }
    static std::string Bytes(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(path, bytes)) << path;
        return bytes;
    }

    std::vector<std::string> extra_;
};

TEST_F(CliParallelDovecotTest, ChecksAndDryRunsAtOnceLeaveWhatOneAfterTheOtherLeaves) {
    const SFolder f = MakeFolder(dir_, user_, LeaseUser());
    const SCliRun one = Cli({"check", "-o", "one.msg", "--parallel", "1"});
    const SCliRun many = Cli({"check", "--parallel", "3", "-o", "many.msg"});
    // Charlie's refusal fails the check, and stops neither other account.
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("Charlie"), std::string::npos) << one.err;
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    const std::string listed = Bytes(dir_ + "/one.msg");
    EXPECT_EQ(Bytes(dir_ + "/many.msg"), listed);
    const SCliRun rows = Cli({"rows", "one.msg"});
    EXPECT_EQ(SplitText(rows.out, '\n').size(), 1u + 9u) << rows.out;

    ASSERT_EQ(Cli({"identify", "one.msg"}).status, 0);
    std::filesystem::copy_file(dir_ + "/one.msg", dir_ + "/two.msg");
    const SCliRun dryOne = Cli({"delete", "one.msg", "--dry-run", "--parallel", "1"});
    const SCliRun dryMany = Cli({"delete", "two.msg", "--dry-run", "--parallel", "3"});
    EXPECT_EQ(dryOne.status, 0) << dryOne.err;
    EXPECT_EQ(dryMany.status, dryOne.status);
    EXPECT_EQ(dryMany.out, dryOne.out);
    EXPECT_EQ(dryMany.err, dryOne.err);
    EXPECT_EQ(SplitText(dryOne.out, '\n').size(), 1u + 4u) << dryOne.out;
    EXPECT_EQ(Bytes(dir_ + "/two.msg"), Bytes(dir_ + "/one.msg"));
}

TEST_F(CliParallelDovecotTest, DeletionsAtOnceJournalAndPrintAsOneAfterTheOther) {
    // Two folders on mailboxes of the same messages: one deleted one
    // account after the other, the other at once.
    const SFolder one = MakeFolder(dir_, user_, LeaseUser());
    const SFolder many = MakeFolder(NewDir(), LeaseUser(), LeaseUser());
    for (const SFolder* f : {&one, &many}) {
        ASSERT_EQ(In(f->dir, {"check", "-o", "list.msg"}).status, 1);
        ASSERT_EQ(In(f->dir, {"identify", "list.msg"}).status, 0);
    }
    const SCliRun delOne = In(one.dir, {"delete", "list.msg", "--parallel", "1"});
    const SCliRun delMany = In(many.dir, {"delete", "list.msg", "--parallel", "3"});
    EXPECT_EQ(delOne.status, 0) << delOne.err;
    EXPECT_EQ(delOne.out, "Total 4 mails from 2 accounts deleted.\n");
    EXPECT_EQ(delMany.status, delOne.status);
    EXPECT_EQ(delMany.out, delOne.out);
    EXPECT_EQ(delMany.err, delOne.err);
    for (const SFolder* f : {&one, &many}) {
        EXPECT_EQ(ServerCount(f->users[0].name, f->users[0].password), 3);
        EXPECT_EQ(ServerCount(f->users[1].name, f->users[1].password), 2);
    }
    // The lists and the journals differ only in the ids each mailbox gave
    // its messages and in the clock: the rows, their marks and numbers, the
    // journal's entries and their numbers (so their order) are the same.
    const std::vector<std::string> ids = {"UID", "Time"};
    const SCliRun rowsOne = In(one.dir, {"rows", "list.msg"});
    EXPECT_EQ(WithoutColumns(In(many.dir, {"rows", "list.msg"}).out, ids), WithoutColumns(rowsOne.out, ids));
    EXPECT_NE(rowsOne.out.find("Deleted"), std::string::npos) << rowsOne.out;
    const SCliRun journalOne = In(one.dir, {"journal"});
    const SCliRun journalMany = In(many.dir, {"journal"});
    EXPECT_EQ(journalOne.status, 0) << journalOne.err;
    EXPECT_EQ(WithoutColumns(journalMany.out, ids), WithoutColumns(journalOne.out, ids));
    // Newest first: Bravo's two, then Alpha's, numbered in the accounts' order.
    const std::vector<std::string> lines = SplitText(journalMany.out, '\n');
    ASSERT_GE(lines.size(), 5u) << journalMany.out;
    EXPECT_NE(lines[1].find("Bravo"), std::string::npos) << journalMany.out;
    EXPECT_NE(lines[4].find("Alpha"), std::string::npos) << journalMany.out;
}

TEST_F(CliParallelDovecotTest, ParallelIsASettingAndAnOption) {
    EXPECT_EQ(Cli({"parallel"}).out, "8\n");
    EXPECT_EQ(Cli({"parallel", "3"}).status, 0);
    EXPECT_EQ(Cli({"parallel"}).out, "3\n");
    EXPECT_EQ(Bytes(dir_ + "/Quillmere_Parallel.set"), "Parallel=3\n");
    EXPECT_EQ(Cli({"parallel", "8"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/Quillmere_Parallel.set"));
    struct SCase {
        std::vector<std::string> args;
    };
    for (const SCase& c : std::vector<SCase>{{{"parallel", "0"}},
                                             {{"parallel", "65"}},
                                             {{"parallel", "x"}},
                                             {{"check", "--parallel"}},
                                             {{"check", "--parallel", "0"}},
                                             {{"delete", "list.msg", "--parallel", "many"}},
                                             {{"run", "--parallel", "-1"}}}) {
        const SCliRun r = Cli(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("parallel"), std::string::npos) << r.err;
    }
}

// quillmere-cli's commands on accounts and message rows, run as a user
// runs them: exit status, stdout, stderr and the files left behind.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "support/cli_runner.h"
#include "sheet/sheet.h"
#include "accounts/account_columns.h"
#include "accounts/account_table.h"
#include "messages/offline_file.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// Every part, empty ones included ("a\t" is "a" and "").
Strings SplitMessageOutput(const std::string& text, char sep) {
    // Starts with one empty part so that each separator opens a new one: "" gives {""}, "a\t"
    // gives {"a", ""}, and "x\ty\n" split on '\n' gives {"x\ty", ""}, whose empty tail Table
    // relies on.
    Strings parts(1);
    for (char c : text) {
        if (c == sep)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::string Message(const std::string& subject, const std::string& to) {
    return "+ok 3000 octets\r\nfrom: \"x y\" <x@y.example>\r\nto: a@b.example,\r\n " + to +
           "\r\nsubject: " + subject + "\r\ndate: mon, 06 jan 2003 10:11:12 +0100\r\n\r\nbody\r\n";
}

using SRun = SCliRun;

// Each test gets its own new temporary folder. The CLI runs in it and TearDown removes it with
// every file the test left there.
class CliMessageCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array; a null
        // result fails the test before dir_ is set.
        char tmpl[] = "/tmp/qm-cli-msg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs quillmere-cli with dir_ as its folder. input is fed on stdin, where parse and body read
    // their text; it is empty by default.
    SRun Cli(const Strings& args, const std::string& input = std::string()) {
        return RunCli(dir_, args, input);
    }
    // A TSV output: one row per line, the last line ended like the others.
    std::vector<Strings> Table(const std::string& out) {
        std::vector<Strings> rows;
        Strings lines = SplitMessageOutput(out, '\n');
        // Output that ends with a newline splits into lines plus one empty last part. This checks
        // that part is empty before dropping it, so each row is one full line.
        EXPECT_EQ(lines.back(), "");
        lines.pop_back();
        for (const auto& line : lines) rows.push_back(SplitMessageOutput(line, '\t'));
        return rows;
    }
    // Writes records in the offline-file encoding. The atomic write leaves either the old file or
    // the whole new one in place.
    void WriteList(const std::string& name, const std::vector<SOfflineRecord>& records) {
        ASSERT_TRUE(WriteFileAtomically(Path(name), EncodeOfflineFile(records)));
    }

    std::string dir_;
};

}  // namespace

TEST_F(CliMessageCommandsTest, AccountsShowAsteriskPasswordsAndAccountSetSavesScrambled) {
    // A folder with no account file still lists the header row.
    SRun r = Cli({"accounts"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Strings> rows = Table(r.out);
    // A new folder holds no account, not even a placeholder.
    ASSERT_EQ(rows.size(), 1u);
    // All sixteen account columns, in the order the sheet keeps them.
    EXPECT_EQ(rows[0], (Strings{"Check", "Name", "Host", "User", "Email Address", "PassWord",
                                "Info", "Remark", "Security", "Certificate", "PassWord Store",
                                "Protocol", "Folder", "Junk Action", "Junk Folder", "OAuth2 Provider"}));

    // Row 2 is set with row 1 left empty, to show that nothing is written around the row asked
    // for.
    r = Cli({"account-set", "2", "Work", "pop.example.org", "ann", "ann@example.org", "abc", "--password-store", "file"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Account Window - Total 1 account\n");
    CSheet saved;
    ASSERT_TRUE(saved.ReadFile(Path("Quillmere_Account.vts")));
    // Only the account set is written: no sample account around it.
    EXPECT_EQ(saved.LastUsedRow(), 2);
    for (int c = 1; c <= AccountCol::Count; ++c) EXPECT_EQ(saved.CellText(1, c), "") << c;
    EXPECT_EQ(saved.CellText(2, AccountCol::Name), "Work");
    EXPECT_EQ(saved.CellText(2, AccountCol::Password), "***");
    // The password cell holds asterisks. The test checks the exact text that account-set saves in
    // Info.
    EXPECT_EQ(saved.CellText(2, AccountCol::Info), "8fm");

    // A new account is marked for checking.
    rows = Table(Cli({"accounts"}).out);
    // rows[0] is the header and rows[1] the empty sheet row 1, so row 2 prints third. Security,
    // password store and protocol show their defaults.
    EXPECT_EQ(rows[2], (Strings{"check", "Work", "pop.example.org", "ann", "ann@example.org", "***",
                                "", "", "TLS", "", "file (not secure)", "POP3", "", "", "", ""}));

    // An account set again keeps its mark, unless --check asks for one.
    struct SCase {
        const char* check;   // the cell before
        bool asked;
        const char* after;
    };
    // An empty cell without --check stays empty, an existing "check" mark is kept, and --check
    // marks an empty cell.
    const SCase cases[] = {{"", false, ""}, {"check", false, "check"}, {"", true, "check"}};
    for (const SCase& c : cases) {
        // The Check cell is written straight into the sheet before each run, so each case starts
        // from a known mark.
        CSheet file;
        ASSERT_TRUE(file.ReadFile(Path("Quillmere_Account.vts")));
        file.SetCellText(2, AccountCol::Check, c.check);
        ASSERT_TRUE(file.WriteFile(Path("Quillmere_Account.vts")));
        Strings args = {"account-set", "2", "Work", "pop.example.org", "ann", "ann@example.org",
                        "abc", "--password-store", "file"};
        if (c.asked) args.push_back("--check");
        r = Cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(saved.ReadFile(Path("Quillmere_Account.vts")));
        EXPECT_EQ(saved.CellText(2, AccountCol::Check), c.after) << c.check << c.asked;
    }
}

// Refused values fail with status 1 and usage errors with status 2. Both are told on stderr.
TEST_F(CliMessageCommandsTest, AccountSetRefusesBadPasswordsAndRows) {
    const struct {
        Strings args;
        int status;
        const char* err;
    } cases[] = {
        {{"account-set", "1", "n", "h", "u", "e", "pass word", "--password-store", "file"}, 1,
         "Error - please use digits and alphabets only"},
        {{"account-set", "21", "n", "h", "u", "e", "pw"}, 2, "usage:"},
        {{"account-set", "x", "n", "h", "u", "e", "pw"}, 2, "usage:"},
        {{"account-set", "1", "n", "h", "u", "e"}, 2, "usage:"},
    };
    for (const auto& c : cases) {
        const SRun r = Cli(c.args);
        // c.args.back() tells the failing case apart in the message.
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // No failed call may leave an account file behind.
    EXPECT_FALSE(FileExists(Path("Quillmere_Account.vts")));
}

// A tab inside a cell is printed as backslash-t so the tab-separated columns stay in line. For
// takes the account name, and nROW counts rows from 1.
TEST_F(CliMessageCommandsTest, RowsPrintsTheTenColumnsEscaped) {
    WriteList("list.msg", {{"", "Work", "u1", Message("hello", "c@d.example")},
                           {"SPAM*", "Work", "u2", Message("tab\there", "c@d.example")}});
    const SRun r = Cli({"rows", "list.msg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Strings> rows = Table(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Strings{"Status", "From", "Subject", "Size", "Date", "To, Cc",
                                "Return-Path", "For", "UID", "nROW"}));
    EXPECT_EQ(rows[2], (Strings{"SPAM*", "x y (x@y.example)", "tab\\there", "  2.93k",
                                "06 jan 2003", "a@b.example, c@d.example", "", "Work", "u2", "2"}));
}

TEST_F(CliMessageCommandsTest, RowsDisplayPrintsTheRowsAsTheWindowShowsThem) {
    // One text kept in its own case with encoded words, one lowered by an
    // older version, one with a Latin-1 byte in a cell shown as it is.
    const std::string own =
        "+OK 3000 octets\r\nFrom: =?ISO-8859-1?Q?Ren=E9e?= <Renee@Y.example>\r\n"
        "To: a@b.example\r\nSubject: =?utf-8?b?R3LDvMOfZQkgVGFi?=\r\n"
        "Date: 6 Jan 2003 10:11:12 +0100\r\n\r\nBody\r\n";
    WriteList("list.msg", {{"SPAM*", "Work", "u1", own},
                           {"", "Work", "u2", Message("hello", "c@d.example")},
                           {"", "Work", "u3", Message("x", "caf\xE9@d.example")}});
    // Without --display the cells are printed as stored, in lower case and with encoded words left
    // as they are.
    const SRun plain = Cli({"rows", "list.msg"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<Strings> cells = Table(plain.out);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[1], (Strings{"SPAM*", "=?iso-8859-1?q?ren=e9e?= (renee@y.example)",
                                 "=?utf-8?b?r3ldvmofzqkgvgfi?=", "  2.93k", "n 2003", "a@b.example",
                                 "", "Work", "u1", "1"}));

    // --display may come before or after the file name; both give the same table, header included.
    for (const Strings& args : {Strings{"rows", "list.msg", "--display"},
                                Strings{"rows", "--display", "list.msg"}}) {
        const SRun r = Cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Strings> rows = Table(r.out);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], cells[0]);
        // The encoded tab shows as a blank.
        EXPECT_EQ(rows[1], (Strings{"SPAM*", "Ren\xC3\xA9" "e <Renee@Y.example>",
                                    "Gr\xC3\xBC\xC3\x9F" "e  Tab", "  2.93k", "6 Jan 2003", "a@b.example", "", "Work", "u1", "1"}));
        EXPECT_EQ(rows[2], (Strings{"", "x y <x@y.example>", "hello", "  2.93k", "6 Jan 2003",
                                    "a@b.example, c@d.example", "", "Work", "u2", "2"}));
        // The Latin-1 byte 0xE9 in the To cell is printed as its two-byte UTF-8 form.
        EXPECT_EQ(rows[3][5], "a@b.example, caf\xC3\xA9@d.example");
    }
    // A repeated --display, a missing file, an unknown option or a second file each exit with
    // status 2 and print the one usage line.
    for (const Strings& args : {Strings{"rows", "list.msg", "--display", "--display"},
                                Strings{"rows", "--display"}, Strings{"rows", "list.msg", "--shown"},
                                Strings{"rows", "list.msg", "other.msg"}}) {
        const SRun r = Cli(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_NE(r.err.find("usage: quillmere-cli [--dir DIR] rows FILE [--display]"), std::string::npos);
    }
}

// Three rows: unmarked, SPAM* and Deleted. Marking all three Keep changes the first two only.
TEST_F(CliMessageCommandsTest, MarkRewritesTheFileAndLeavesDeletedRowsAlone) {
    WriteList("list.msg", {{"", "Work", "u1", Message("a", "c@d.example")},
                           {"SPAM*", "Work", "u2", Message("b", "c@d.example")},
                           {"Deleted", "Work", "u3", Message("c", "c@d.example")}});
    SRun r = Cli({"mark", "list.msg", "Keep", "1", "2", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The Deleted row is named on stderr, yet the run still exits 0.
    EXPECT_NE(r.err.find("row 3"), std::string::npos);

    std::string bytes, error;
    ASSERT_TRUE(ReadWholeFile(Path("list.msg"), bytes));
    std::vector<SOfflineRecord> records;
    ASSERT_TRUE(DecodeOfflineFile(bytes, records, error)) << error;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].status, "Keep");
    EXPECT_EQ(records[1].status, "Keep");
    EXPECT_EQ(records[2].status, "Deleted");
    EXPECT_EQ(records[1].uid, "u2");
    // Marking rewrites only the status: the uid and the stored text come back byte for byte.
    EXPECT_EQ(records[1].text, Message("b", "c@d.example"));

    // An empty status clears a mark.
    ASSERT_EQ(Cli({"mark", "list.msg", "", "1"}).status, 0);
    EXPECT_EQ(Table(Cli({"rows", "list.msg"}).out)[1][0], "");

    // Row 4 is past the three rows and fails with status 1. "SPAM*" as a mark and a row that is
    // not a number are usage errors (status 2). None of these changes row 1, which stays empty.
    EXPECT_EQ(Cli({"mark", "list.msg", "SPAM", "4"}).status, 1);
    EXPECT_EQ(Cli({"mark", "list.msg", "SPAM*", "1"}).status, 2);
    EXPECT_EQ(Cli({"mark", "list.msg", "SPAM", "one"}).status, 2);
    EXPECT_EQ(Table(Cli({"rows", "list.msg"}).out)[1][0], "");
}

// parse reads one stored text from stdin and prints one "label, tab, value" line per column of
// rows after Status, giving nine lines.
TEST_F(CliMessageCommandsTest, ParseAndBodyReadOneStoredTextOnStdin) {
    ASSERT_EQ(Cli({"account-set", "1", "Work", "h", "u", "me@home.example", "pw", "--password-store", "file"}).status, 0);
    const std::string text = Message("hi", "me@home.example");
    SRun r = Cli({"parse", "--account", "Work"}, text);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Strings> lines = Table(r.out);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], (Strings{"From", "x y (x@y.example)"}));
    EXPECT_EQ(lines[1], (Strings{"Subject", "hi"}));
    EXPECT_EQ(lines[3], (Strings{"Date", "06 jan 2003"}));
    // The account's own address comes first.
    EXPECT_EQ(lines[4][1].rfind("me@home.example, a@b.example", 0), 0u) << lines[4][1];
    EXPECT_EQ(lines[5], (Strings{"Return-Path", ""}));   // no label: an empty cell
    EXPECT_EQ(lines[6], (Strings{"For", "Work"}));
    // A text read on its own has UID 0 and is row 1.
    EXPECT_EQ(lines[7], (Strings{"UID", "0"}));
    EXPECT_EQ(lines[8], (Strings{"nROW", "1"}));
    r = Cli({"parse"}, text);
    EXPECT_NE(r.out.find("To, Cc\ta@b.example, me@home.example\n"), std::string::npos) << r.out;

    // body prints what follows the blank line, CR LF kept. --header prints the whole text, status
    // line included; --headers is a usage error.
    EXPECT_EQ(Cli({"body"}, text).out, "body\r\n");
    EXPECT_EQ(Cli({"body", "--header"}, text).out, text);
    EXPECT_EQ(Cli({"body", "--headers"}, text).status, 2);
}

TEST_F(CliMessageCommandsTest, ADamagedOrMissingFileFailsWithItsName) {
    const std::string whole =
        EncodeOfflineFile({{"", "Work", "u1", Message("a", "x@y")}, {"", "Work", "u2", Message("b", "x@y")}});
    // The cut file is a whole encoding minus its last 5 bytes, so only the second record is
    // damaged.
    ASSERT_TRUE(WriteFileAtomically(Path("cut.msg"), whole.substr(0, whole.size() - 5)));
    for (const char* name : {"cut.msg", "missing.msg"}) {
        const SRun r = Cli({"rows", name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(Path(name)), std::string::npos) << r.err;
        // The error names the file by its full path and holds no carriage return, for damaged and
        // missing files alike.
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
    }
    // `rows` lists what it read before the damage, as its message says.
    const SRun cut = Cli({"rows", "cut.msg"});
    EXPECT_NE(cut.err.find("The 1 message read before the damage is listed"), std::string::npos) << cut.err;
    const std::vector<Strings> listed = Table(cut.out);
    // The header and the one record decoded before the damage.
    ASSERT_EQ(listed.size(), 2u) << cut.out;
    EXPECT_EQ(listed[1][8], "u1");
    EXPECT_EQ(Cli({"mark", "cut.msg", "SPAM", "1"}).status, 1);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path("cut.msg"), bytes));
    // mark fails on the damaged file and leaves its bytes as they were, so the undecoded record
    // stays in it.
    EXPECT_EQ(bytes, whole.substr(0, whole.size() - 5));   // not rewritten with less
}

namespace {

// What the core tells a window's user to click, the CLI tells as a command
// to run. Nothing here reaches a name server or a server: the one row
// checked points at a closed loopback port.
TEST_F(CliMessageCommandsTest, HintsNameTheCommandToRunNotAControlToClick) {
    // Nothing listens on port 1 of the loopback address, so the connection is refused at once.
    ASSERT_EQ(Cli({"account-set", "1", "Closed", "127.0.0.1:1", "ann", "ann@example.org", "abc", "--password-store", "file"})
                  .status,
              0);
    // A server that cannot be reached is named as such, not as a hint; an
    // error goes to stderr alone.
    SRun r = Cli({"check", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Closed - Not able to connect to Host: 127.0.0.1:1 (Connection refused)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;

    // A marked row that is not filled in enough to be checked.
    CSheet accounts;
    ASSERT_TRUE(accounts.ReadFile(Path(SWorkingFiles::kAccount)));
    // Clearing Host leaves row 1 marked but too empty to check. The hint then names the
    // account-set command.
    accounts.SetCellText(1, AccountCol::Host, "");
    ASSERT_TRUE(accounts.WriteFile(Path(SWorkingFiles::kAccount)));
    r = Cli({"check", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("row 1 (Closed): Error - please re-enter (enter account info with: "
                         "quillmere-cli account-set ROW NAME HOST USER EMAIL PASSWORD)"),
              std::string::npos)
        << r.err;

    // No row marked at all.
    for (int row = 1; row <= AccountCol::kCapacity; ++row)
        accounts.SetCellText(row, AccountCol::Check, "");
    ASSERT_TRUE(accounts.WriteFile(Path(SWorkingFiles::kAccount)));
    r = Cli({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No account selected - mark accounts with: quillmere-cli check ROW..."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("No account"), std::string::npos) << r.out;

    // A row marked Keep is not marked for deletion, so delete finds nothing selected.
    WriteList("list.msg", {{"Keep", "Work", "u1", Message("a", "c@d.example")}});
    r = Cli({"delete", "list.msg"});
    EXPECT_NE(r.err.find("No message selected for deletion - mark messages with: quillmere-cli "
                         "mark FILE SPAM ROW..."),
              std::string::npos)
        << r.err;
    // Hints name commands to run and never a control to click.
    EXPECT_EQ(r.err.find("click"), std::string::npos) << r.err;
}

}  // namespace

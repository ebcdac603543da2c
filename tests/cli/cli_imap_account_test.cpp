// quillmere-cli's IMAP account options: account-set's --protocol, --folder,
// --junk and --junk-folder, the port deciding the protocol without them, and
// the columns accounts prints for them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "sheet/sheet.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// Gives each test a fresh folder under /tmp that is removed afterwards, so account rows from one
// test never reach another.
class CliImapAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-imap-acc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string FilePath() const { return dir_ + "/Quillmere_Account.vts"; }
    SCliRun Cli(const Strings& args) { return RunCli(dir_, args); }

    // The lines accounts printed, split at tabs.
    std::vector<Strings> Printed() {
        // A failed accounts run is recorded but still parsed, so the size checks in the tests
        // report the damage.
        const SCliRun r = Cli({"accounts"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Strings> rows;
        // Each line opens a row with one empty cell, and each tab opens another; so "x\t" gives
        // {"x", ""}, and empty columns keep their place.
        for (const std::string& line : SplitText(r.out, '\n')) {
            rows.emplace_back(1);
            for (char c : line) {
                if (c == '\t')
                    rows.back().emplace_back();
                else
                    rows.back().back() += c;
            }
        }
        return rows;
    }
    // EXPECT_TRUE lets a read failure be recorded while an empty sheet is still returned.
    CSheet Saved() {
        CSheet file;
        EXPECT_TRUE(file.ReadFile(FilePath()));
        return file;
    }

    std::string dir_;
};

// accounts' columns: 1 to 10, where the password lives, then these.
constexpr std::size_t kImapAccountFirst = 11;

}  // namespace

// Nine accounts are set, one per case, each in the row of its case number, then checked twice: as
// accounts prints them and as the saved sheet holds them.
TEST_F(CliImapAccountTest, AccountSetChoosesTheProtocolAndItsCellsAndAccountsPrintsThem) {
    const struct {
        const char* host;
        Strings options;
        // Printed and saved: Security, Protocol, Folder, Junk Action, Junk Folder.
        Strings want;
    } cases[] = {
        {"imap.example.org:993", {}, {"TLS", "IMAP", "INBOX", "Move to Junk", ""}},
        {"imap.example.org:143", {}, {"STARTTLS", "IMAP", "INBOX", "Move to Junk", ""}},
        {"pop.example.org:995", {}, {"TLS", "POP3", "", "", ""}},
        {"pop.example.org", {}, {"TLS", "POP3", "", "", ""}},
        {"imap.example.org", {"--protocol", "imap"}, {"TLS", "IMAP", "INBOX", "Move to Junk", ""}},
        {"imap.example.org", {"--protocol", "IMAP", "--security", "starttls"},
         {"STARTTLS", "IMAP", "INBOX", "Move to Junk", ""}},
        {"mail.example.org:993", {"--protocol", "pop3"}, {"TLS", "POP3", "", "", ""}},
        {"imap.example.org:993",
         {"--folder", "Lists/Ünïcode", "--junk", "delete", "--junk-folder", "Spam Box"},
         {"TLS", "IMAP", "Lists/Ünïcode", "Delete", "Spam Box"}},
        {"imap.example.org:993", {"--junk", "move", "--junk-folder", "Junk E-mail"},
         {"TLS", "IMAP", "INBOX", "Move to Junk", "Junk E-mail"}},
    };
    // The case counter doubles as the account row, so case 8 (the Unicode folder with delete)
    // lands in row 8, which the later steps reuse.
    int row = 0;
    for (const auto& c : cases) {
        ++row;
        // The case's options then go at the end for odd rows and right after "account-set" for
        // even ones. Row 6, for example, is given "--protocol IMAP --security starttls" before its
        // row number.
        Strings args{"account-set", std::to_string(row), "n" + std::to_string(row), c.host, "u",
                     "u@example.org", "pw", "--password-store", "file"};
        // The options may stand anywhere.
        args.insert(row % 2 ? args.end() : args.begin() + 1, c.options.begin(), c.options.end());
        const SCliRun r = Cli(args);
        ASSERT_EQ(r.status, 0) << c.host << ": " << r.err;
    }
    const std::vector<Strings> printed = Printed();
    // One header line and one line per case: 9 cases make 10 lines.
    ASSERT_EQ(printed.size(), std::size(cases) + 1);
    // The header from index 10 must be exactly these six names. This pins Protocol, Folder, Junk
    // Action and Junk Folder at indices 11 to 14 and makes every row 16 fields long.
    EXPECT_EQ(Strings(printed[0].begin() + kImapAccountFirst - 1, printed[0].end()),
              (Strings{"PassWord Store", "Protocol", "Folder", "Junk Action", "Junk Folder",
                       "OAuth2 Provider"}));
    const CSheet file = Saved();
    row = 0;
    for (const auto& c : cases) {
        ++row;
        ASSERT_EQ(printed[row].size(), kImapAccountFirst + 5) << row;
        // AccountCol values are one-based sheet columns, hence the minus one for Security in the
        // zero-based printed row; the IMAP cells are read at their fixed printed offsets.
        const Strings shown{printed[row][AccountCol::Security - 1],
                            printed[row][kImapAccountFirst], printed[row][kImapAccountFirst + 1],
                            printed[row][kImapAccountFirst + 2], printed[row][kImapAccountFirst + 3]};
        EXPECT_EQ(shown, c.want) << c.host << " row " << row;
        // The same five values are read from the saved sheet, so printing and saving must agree
        // with each case's expectation.
        const Strings saved{file.CellText(row, AccountCol::Security),
                            file.CellText(row, AccountCol::Protocol),
                            file.CellText(row, AccountCol::Folder),
                            file.CellText(row, AccountCol::JunkAction),
                            file.CellText(row, AccountCol::JunkFolder)};
        EXPECT_EQ(saved, c.want) << c.host << " row " << row;
    }

    // Set again for the same server, the folders stay; the port decides the
    // protocol again.
    ASSERT_EQ(Cli({"account-set", "8", "n8", "imap.example.org:993", "u", "u@example.org", "pw2",
                   "--password-store", "file"})
                  .status,
              0);
    // Row 8 held imap.example.org:993 with folder "Lists/Ünïcode" and junk action Delete; set
    // again without those options for the same host, both cells survive.
    EXPECT_EQ(Saved().CellText(8, AccountCol::Folder), "Lists/Ünïcode");
    EXPECT_EQ(Saved().CellText(8, AccountCol::JunkAction), "Delete");
    // Another server's account in the row starts from the defaults.
    ASSERT_EQ(Cli({"account-set", "8", "n8", "other.example.org:993", "u", "u@example.org", "pw2",
                   "--password-store", "file"})
                  .status,
              0);
    // After the host changes, all three cells are back to the defaults the first case expects.
    const CSheet after = Saved();
    EXPECT_EQ(after.CellText(8, AccountCol::Folder), "INBOX");
    EXPECT_EQ(after.CellText(8, AccountCol::JunkAction), "Move to Junk");
    EXPECT_EQ(after.CellText(8, AccountCol::JunkFolder), "");
}

TEST_F(CliImapAccountTest, AnOldFileSpeaksPop3AndBadOptionsAreRefused) {
    CSheet old;
    // The sheet has no Protocol cell, and the port is 993; accounts still prints POP3.
    old.SetCellText(1, AccountCol::Name, "old");
    old.SetCellText(1, AccountCol::Host, "mail.example.org:993");
    old.SetCellText(1, AccountCol::User, "u");
    old.SetCellText(1, AccountCol::Security, "TLS");
    ASSERT_TRUE(old.WriteFile(FilePath()));
    std::vector<Strings> printed = Printed();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1][kImapAccountFirst], "POP3");

    // The base call alone would succeed. Each extra makes it a usage error, status 2, with the
    // usage line on standard error. The extras cover an unknown or missing value, a repeated
    // option, an empty folder, and control characters in a folder name.
    const Strings base{"account-set", "2", "n", "h", "u", "e", "pw", "--password-store", "file"};
    for (const Strings& extra :
         {Strings{"--protocol", "smtp"}, Strings{"--protocol"}, Strings{"--junk", "keep"},
          Strings{"--junk", "move", "--junk", "delete"}, Strings{"--folder", ""},
          Strings{"--folder", "a\r\nA1 DELETE INBOX"}, Strings{"--junk-folder", "x\ty"},
          Strings{"--protocol", "imap", "--protocol", "pop3"}}) {
        Strings args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        const SCliRun r = Cli(args);
        EXPECT_EQ(r.status, 2) << extra[0];
        EXPECT_NE(r.err.find("[--protocol pop3|imap] [--folder NAME] [--junk move|delete]"),
                  std::string::npos)
            << r.err;
    }
    // Row 2 was never written, so no refused call saved anything.
    EXPECT_EQ(Saved().LastUsedRow(), 1);
}

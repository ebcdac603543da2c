// quillmere-cli's account commands and how an account connects: the
// security setting of account-set, trusted certificates (trust), and what
// accounts prints for both, also for an account file written before them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "accounts/account_table.h"
#include "sheet/sheet.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// The account sheet that account-set writes in the test folder; SavedFile reads it back, and the
// refusal tests check that it never comes into being.
const char* const kAccountFile = "Quillmere_Account.vts";

// 32 pairs of hex digits separated by colons, as openssl prints a
// fingerprint, and the form the program stores it in.
const std::string kTyped = [] {
    // The typed form runs to 7 + 64 + 31 = 102 characters: upper case, with a colon before every
    // pair but the first; the trust test expects it printed and saved as kStored, so trust must
    // lower its case and drop the inner colons.
    std::string s = "SHA256:";
    for (int i = 0; i < 32; ++i) s += i ? ":3F" : "3F";
    return s;
}();
// 7 prefix characters plus 64 hex digits, 71 in all; the refusal test builds its bad fingerprints
// from this by cutting the last digit or the prefix.
const std::string kStored = [] {
    std::string s = "sha256:";
    for (int i = 0; i < 32; ++i) s += "3f";
    return s;
}();

// Every test gets a fresh folder from mkdtemp, and every CLI run and saved file lives in it, so no
// test sees another's accounts.
class CliAccountCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the made name into tmpl in place and gives nullptr on failure, where
        // ASSERT_NE ends the test before dir_ is used.
        char tmpl[] = "/tmp/qm-cli-acc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the folder with all that the CLI wrote into it.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    SCliRun Cli(const Strings& args) { return RunCli(dir_, args); }

    // The accounts printed, one row of cells per line (headings first).
    std::vector<Strings> Accounts() {
        // Each line becomes one row, split at every tab; a row starts with one empty cell, so
        // "a\t\tb" gives {"a", "", "b"}, and an empty Certificate cell stays as "" instead of
        // vanishing.
        const SCliRun r = Cli({"accounts"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Strings> rows;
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
    CSheet SavedFile() {
        CSheet file;
        // EXPECT rather than ASSERT, so a missing file is reported and the caller goes on with an
        // empty sheet.
        EXPECT_TRUE(file.ReadFile(Path(kAccountFile)));
        return file;
    }

    std::string dir_;
};

}  // namespace

// Each case goes to its own account row, and the printed Security cell and the saved cell must
// both show the case's word.
TEST_F(CliAccountCommandsTest, AccountSetTakesTheSecurityFromThePortUnlessToldAndAccountsShowsIt) {
    const struct {
        const char* host;
        const char* option;   // the --security word, or nullptr
        const char* shown;
    } cases[] = {
        {"pop.example.org", nullptr, "TLS"},
        {"pop.example.org:995", nullptr, "TLS"},
        {"pop.example.org:110", nullptr, "STARTTLS"},
        // 143 is IMAP's plain port, where the server expects STARTTLS.
        {"pop.example.org:143", nullptr, "STARTTLS"},
        {"pop.example.org:2110", nullptr, "TLS"},
        {"pop.example.org:143", "tls", "TLS"},
        {"pop.example.org:143", "starttls", "STARTTLS"},
        {"pop.example.org:143", "none", "None (plain text)"},
        {"pop.example.org", "none", "None (plain text)"},
    };
    // Account row n holds case n, counting from 1, which the second loop relies on to pair printed
    // rows with cases.
    int row = 0;
    for (const auto& c : cases) {
        ++row;
        // After the command come ROW, name, host, user, email and password, so index 7 is just
        // past the password and before --password-store.
        Strings args{"account-set", std::to_string(row), "n" + std::to_string(row), c.host, "u",
                     "u@example.org", "pw", "--password-store", "file"};
        // Odd rows put the option at index 1, before the row; even rows at 7, so row 6 gets it
        // after "pw" and row 7 right after account-set.
        if (c.option) {
            // The option may stand before the row, too.
            args.insert(args.begin() + (row % 2 ? 1 : 7), {"--security", c.option});
        }
        const SCliRun r = Cli(args);
        ASSERT_EQ(r.status, 0) << c.host << ": " << r.err;
    }
    const std::vector<Strings> printed = Accounts();
    // One heading line plus one line per case, nine cases giving ten lines.
    ASSERT_EQ(printed.size(), std::size(cases) + 1);
    // Columns 1 to 10, then where the password lives, then the IMAP columns,
    // then the OAuth2 provider.
    ASSERT_EQ(printed[0].size(), 16u);
    // Printed cells count from 0, so index 10 is the eleventh column, while AccountCol values
    // count from 1 and need the minus one.
    EXPECT_EQ(printed[0][10], "PassWord Store");
    EXPECT_EQ(printed[0][AccountCol::Security - 1], "Security");
    EXPECT_EQ(printed[0][AccountCol::Certificate - 1], "Certificate");
    const CSheet file = SavedFile();
    row = 0;
    for (const auto& c : cases) {
        ++row;
        ASSERT_EQ(printed[row].size(), 16u);
        // Every account was set with --password-store file, which prints as not secure.
        EXPECT_EQ(printed[row][10], "file (not secure)");
        EXPECT_EQ(printed[row][AccountCol::Host - 1], c.host);
        EXPECT_EQ(printed[row][AccountCol::Security - 1], c.shown) << c.host << " " << row;
        // The sheet is read with the same AccountCol number as written, no minus one, and its rows
        // match account rows.
        EXPECT_EQ(file.CellText(row, AccountCol::Security), c.shown) << row;
    }

    // Set again without the option, the port decides again.
    ASSERT_EQ(Cli({"account-set", "8", "n8", "pop.example.org:143", "u", "u@example.org", "pw", "--password-store", "file"}).status, 0);
    // Row 8 was set with --security none; setting it again on port 143 without the option gives
    // STARTTLS, so an earlier choice is not kept.
    EXPECT_EQ(SavedFile().CellText(8, AccountCol::Security), "STARTTLS");
}

TEST_F(CliAccountCommandsTest, AccountSetRefusesAnUnknownSecurity) {
    const Strings base{"account-set", "1", "n", "h", "u", "e", "pw"};
    // Unknown word, missing value, the option twice and an empty value; each must exit 2 with the
    // usage hint.
    for (const Strings& extra : {Strings{"--security", "ssl"}, Strings{"--security"},
                                 Strings{"--security", "tls", "--security", "none"},
                                 Strings{"--security", ""}}) {
        Strings args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        const SCliRun r = Cli(args);
        // For the bare option extra.back() is "--security" itself, which names the failing case.
        EXPECT_EQ(r.status, 2) << extra.back();
        EXPECT_NE(r.err.find("--security tls|starttls|none"), std::string::npos) << r.err;
    }
    // A refused option writes nothing, not even an empty account file.
    EXPECT_FALSE(std::filesystem::exists(Path(kAccountFile)));
}

TEST_F(CliAccountCommandsTest, AccountsOfAnOldFileShowAsPlainTextUntilSetAgain) {
    CSheet old;
    const char* const headings[8] = {"Check", "Name", "Host", "User", "Email Address",
                                     "PassWord", "Info", "Remark"};
    // Only the first eight columns get headings, so the file has no Security or Certificate
    // column.
    for (int c = 1; c <= 8; ++c) old.SetColumnHeading(c, headings[c - 1]);
    for (int r = 1; r <= 2; ++r) {
        old.SetCellText(r, AccountCol::Name, "old" + std::to_string(r));
        old.SetCellText(r, AccountCol::Host, "pop.example.org");
        old.SetCellText(r, AccountCol::User, "u");
        old.SetCellText(r, AccountCol::Password, "***");
        // Row 1 is never set again; its scrambled password is checked after the rewrite to show
        // old cells survive.
        old.SetCellText(r, AccountCol::Info, ScramblePassword("abc"));
    }
    ASSERT_TRUE(old.WriteFile(Path(kAccountFile)));

    // Read from an old file, a missing Security cell prints as plain text instead of being taken
    // from the port.
    std::vector<Strings> printed = Accounts();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0][AccountCol::Security - 1], "Security");
    EXPECT_EQ(printed[1][AccountCol::Security - 1], "None (plain text)");
    EXPECT_EQ(printed[2][AccountCol::Security - 1], "None (plain text)");

    // Saving row 2 rewrites the file: row 1 now holds its shown value, and row 2's host without a
    // port gives TLS, as in the first case above.
    ASSERT_EQ(Cli({"account-set", "2", "old2", "pop.example.org", "u", "u@example.org", "abc", "--password-store", "file"}).status, 0);
    const CSheet file = SavedFile();
    EXPECT_EQ(file.CellText(1, AccountCol::Security), "None (plain text)");   // written out now
    EXPECT_EQ(file.CellText(2, AccountCol::Security), "TLS");
    EXPECT_EQ(UnscramblePassword(file.CellText(1, AccountCol::Info)), "abc");
}

TEST_F(CliAccountCommandsTest, TrustPinsACertificateForOneAccountAndSavesIt) {
    ASSERT_EQ(Cli({"account-set", "2", "Work", "pop.example.org", "u", "u@example.org", "pw", "--password-store", "file"}).status, 0);
    // The typed fingerprint goes in; the output and the saved cell must show the stored form.
    SCliRun r = Cli({"trust", "2", kTyped});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Work - trusted certificate " + kStored + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SavedFile().CellText(2, AccountCol::Certificate), kStored);
    std::vector<Strings> printed = Accounts();
    EXPECT_EQ(printed[2][AccountCol::Certificate - 1], kStored);
    // Only the row named to trust gets the pin; row 1 keeps an empty cell.
    EXPECT_EQ(printed[1][AccountCol::Certificate - 1], "");

    // Set again for the same server, the account keeps trusting it; for
    // another server it does not.
    ASSERT_EQ(Cli({"account-set", "2", "Work", "pop.example.org", "u", "u@example.org", "pw2", "--password-store", "file"}).status, 0);
    EXPECT_EQ(SavedFile().CellText(2, AccountCol::Certificate), kStored);
    ASSERT_EQ(Cli({"account-set", "2", "Work", "pop2.example.org", "u", "u@example.org", "pw", "--password-store", "file"}).status, 0);
    EXPECT_EQ(SavedFile().CellText(2, AccountCol::Certificate), "");

    // A plain-text account takes the pin but says that nothing is checked.
    ASSERT_EQ(Cli({"account-set", "3", "Old", "h", "u", "e", "pw", "--security", "none", "--password-store", "file"}).status, 0);
    // The stored form is accepted as typed, too; exit 0, with a warning on stderr.
    r = Cli({"trust", "3", kStored});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("plain text"), std::string::npos) << r.err;
}

TEST_F(CliAccountCommandsTest, TrustRefusesBadRowsAndFingerprints) {
    // 63 hex digits after the prefix, one short.
    const std::string shortOne = kStored.substr(0, kStored.size() - 1);
    const struct {
        Strings args;
        int status;
        const char* err;
    } cases[] = {
        {{"trust", "1", shortOne}, 2, "FINGERPRINT must be sha256:"},
        {{"trust", "1", "md5:" + kStored.substr(7)}, 2, "FINGERPRINT must be sha256:"},
        {{"trust", "1", kStored.substr(7)}, 2, "FINGERPRINT must be sha256:"},
        {{"trust", "21", kStored}, 2, "ROW must be a number from 1 to 20"},
        {{"trust", "0", kStored}, 2, "ROW must be a number from 1 to 20"},
        {{"trust", "1"}, 2, "usage: quillmere-cli [--dir DIR] trust ROW FINGERPRINT"},
        {{"trust", "9", kStored}, 1, "account row 9 has no host"},   // below the sample rows
    };
    for (const auto& c : cases) {
        const SCliRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // None of the refusals creates the account file.
    EXPECT_FALSE(std::filesystem::exists(Path(kAccountFile)));
}

TEST_F(CliAccountCommandsTest, UsageNamesTheNewCommandAndOption) {
    const SCliRun r = Cli({"--help"});
    EXPECT_EQ(r.status, 0);
    // Both the new option and the trust command must appear in the help text.
    EXPECT_NE(r.out.find("[--security tls|starttls|none]"), std::string::npos);
    EXPECT_NE(r.out.find("  trust ROW FINGERPRINT "), std::string::npos);
}

// quillmere-cli's password stores: account-set into the keyring (only on the
// throw-away keyring of scripts/with-test-keyring), the refusal where no
// keyring can be reached, the command stores, what accounts shows, and
// damaged working files that make every command exit 1.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "accounts/keyring_secret_store.h"
#include "base/file_io.h"
#include "sheet/sheet.h"
#include "support/keyring_test_env.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// The account sheet's name inside the working folder; the tests read it as raw bytes to prove no
// password lands in it, and damage it to make commands fail.
const char* const kPasswordAccountFile = "Quillmere_Account.vts";
// Damaged in the last test to show that the keyword file is also kept aside when it cannot be
// read.
const char* const kKeywordFile = "Quillmere_KeyWord.vts";

// Sets an environment variable for the life of the object.
class CScopedEnv {
public:
    // Remembers the earlier value only when one was set, so the destructor can tell a value to
    // restore from a variable to remove; the third setenv argument 1 overwrites any existing
    // value.
    CScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Leaves the process environment as it was, so later tests in the same binary still reach the
    // real session bus; `name_` is the pointer passed in, so that string must outlive the object,
    // as a literal does.
    ~CScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> old_;
};

// Each test gets a fresh, empty working folder of its own, removed again in TearDown, and needs no
// mail server.
class CliPasswordStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/qm-cli-pw-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    SCliRun Cli(const Strings& args) { return RunCli(dir_, args); }
    // A failed read counts as a test failure, but the possibly empty sheet is still returned so
    // the caller can go on.
    CSheet SavedFile() const {
        CSheet file;
        EXPECT_TRUE(file.ReadFile(Path(kPasswordAccountFile)));
        return file;
    }
    // The last cell of each printed account line: where its password lives.
    Strings PrintedStores() {
        // The heading line is split like every other line, which is why each expected list starts
        // with "PassWord Store".
        const SCliRun r = Cli({"accounts"});
        EXPECT_EQ(r.status, 0) << r.err;
        Strings stores;
        // The eleventh column: where the password lives.
        for (const std::string& line : SplitText(r.out, '\n')) {
            // `at` moves to just past each tab in turn; with cells c0 to c11, ten steps leave it
            // on the first character of c10, and the cut at the next tab yields c10 alone. A line
            // with fewer than ten tabs ends at npos and gives an empty entry.
            std::size_t at = 0;
            for (int tab = 0; tab < 10 && at != std::string::npos; ++tab) {
                at = line.find('\t', at);
                if (at != std::string::npos) ++at;
            }
            const std::string rest = at == std::string::npos ? std::string() : line.substr(at);
            stores.push_back(rest.substr(0, rest.find('\t')));
        }
        return stores;
    }
    std::string dir_;
};

// A plain substring test, used on exit output and on raw file bytes alike.
bool PasswordOutputHas(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// --password-stdin takes any password the keyring takes, blanks, quotes
// and letters of any language included, from its one line of input.
TEST_F(CliPasswordStoreTest, PasswordStdinPutsAnyPasswordIntoTheKeyring) {
    // KeyringSkipReason returns an empty text only when the throw-away keyring can be used.
    if (const std::string why = KeyringSkipReason(); !why.empty()) GTEST_SKIP() << why;
    // A leading blank, dollar signs, both kinds of quote, bytes outside ASCII and a trailing
    // backslash; "w0rd" is the fragment searched for in the output and in the file.
    const std::string password = " pa$$ w0rd! 'q' \"d\" \xc3\xa9t\xc3\xa9\\";
    // The third argument becomes the child's standard input: one line whose line end is not part
    // of the password, as the equality check below shows.
    const SCliRun set = RunCli(dir_, {"account-set", "1", "Work", "pop.example.org:995", "ann",
                                      "ann@example.org", "--password-stdin"},
                               password + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_FALSE(PasswordOutputHas(set.out + set.err, "w0rd"));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path(kPasswordAccountFile), bytes));
    EXPECT_FALSE(PasswordOutputHas(bytes, "w0rd")) << bytes;
    CKeyringSecretStore keyring;
    // The lookup uses the host without the ":995" that was given, so the key is stored without the
    // port; the third field is empty.
    const SSecretResult got = keyring.Get({"ann", "pop.example.org", ""});
    ASSERT_TRUE(got.Ok()) << got.message;
    EXPECT_EQ(got.secret, password);
    // Removes the entry so the shared test keyring keeps nothing between runs.
    EXPECT_TRUE(keyring.Erase({"ann", "pop.example.org", ""}).Ok());
}

TEST_F(CliPasswordStoreTest, AccountSetPutsAnyPasswordIntoTheKeyringAndNeverIntoTheFile) {
    if (const std::string why = KeyringSkipReason(); !why.empty()) GTEST_SKIP() << why;
    const std::string password = "pa$$w0rd! \xc3\xa9t\xc3\xa9";
    const SCliRun set = Cli({"account-set", "1", "Work", "pop.example.org:995", "ann",
                             "ann@example.org", password});
    ASSERT_EQ(set.status, 0) << set.err;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path(kPasswordAccountFile), bytes));
    EXPECT_FALSE(PasswordOutputHas(bytes, "pa$$w0rd")) << bytes;
    EXPECT_FALSE(PasswordOutputHas(bytes, "w0rd")) << bytes;
    const CSheet file = SavedFile();
    // The Info cell stays empty while the store column names the keyring.
    EXPECT_EQ(file.CellText(1, AccountCol::Info), "");
    EXPECT_EQ(file.CellText(1, AccountCol::PasswordStore), "keyring");
    // Row 1 alone: a first start brings no sample rows.
    EXPECT_EQ(PrintedStores(), (Strings{"PassWord Store", "keyring"}));
    CKeyringSecretStore keyring;
    const SSecretResult got = keyring.Get({"ann", "pop.example.org", ""});
    ASSERT_TRUE(got.Ok()) << got.message;
    EXPECT_EQ(got.secret, password);
    EXPECT_TRUE(keyring.Erase({"ann", "pop.example.org", ""}).Ok());

    // Still refused in every store: a line break.
    const SCliRun bad = Cli({"account-set", "1", "Work", "pop.example.org", "ann", "ann@example.org",
                             "two\nlines"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(PasswordOutputHas(bad.err, "line break")) << bad.err;
}

TEST_F(CliPasswordStoreTest, WithoutAKeyringAPasswordIsRefusedWithTheWaysOut) {
    // A bus path inside the temporary folder that does not exist makes the keyring unreachable for
    // this test only.
    CScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("no-such-bus"));
    const SCliRun r = Cli({"account-set", "1", "Work", "pop.example.org", "ann", "ann@example.org",
                           "pa$$w0rd!"});
    EXPECT_EQ(r.status, 1);
    for (const char* part : {"keyring", "cannot be reached", "--password-command", "--password-store file"})
        EXPECT_TRUE(PasswordOutputHas(r.err, part)) << part << ": " << r.err;
    // The refusal happens before anything is written, so no account file appears.
    EXPECT_FALSE(std::filesystem::exists(Path(kPasswordAccountFile)));

    // The two ways out work there.
    ASSERT_EQ(Cli({"account-set", "1", "Work", "pop.example.org", "ann", "ann@example.org", "abc",
                   "--password-store", "file"})
                  .status,
              0);
    const SCliRun cmd = Cli({"account-set", "2", "Cron", "pop.example.org", "bob", "bob@example.org",
                             "--password-command", "pass show mail/work"});
    ASSERT_EQ(cmd.status, 0) << cmd.err;
    const SCliRun token = Cli({"account-set", "3", "Outlook", "outlook.office365.com", "ann@outlook.example",
                               "ann@outlook.example", "--oauth2-token-command", "oauth-helper --print"});
    ASSERT_EQ(token.status, 0) << token.err;
    // After the heading, one store per row in row order, with each command text shown after its
    // kind.
    EXPECT_EQ(PrintedStores(),
              (Strings{"PassWord Store", "file (not secure)", "command: pass show mail/work",
                       "oauth2 token command: oauth-helper --print"}));
    const CSheet file = SavedFile();
    EXPECT_EQ(file.CellText(2, AccountCol::PasswordCommand), "pass show mail/work");
    EXPECT_EQ(file.CellText(3, AccountCol::OAuth2Command), "oauth-helper --print");
    EXPECT_EQ(file.CellText(2, AccountCol::Info), "");

    // The file store keeps its rule and its message.
    const SCliRun symbol = Cli({"account-set", "1", "Work", "h", "u", "e", "pa$$", "--password-store", "file"});
    EXPECT_EQ(symbol.status, 1);
    EXPECT_TRUE(PasswordOutputHas(symbol.err, "Error - please use digits and alphabets only")) << symbol.err;
}

TEST_F(CliPasswordStoreTest, AccountSetTakesExactlyOneSourceOfThePassword) {
    // Everything up to the e-mail address; each extra list then supplies the password source, or
    // not.
    const Strings base{"account-set", "1", "n", "h", "u", "e"};
    // No source, two sources, an unknown or wrong store name, an empty command and a missing
    // command value are each a usage error with status 2; the message shows the last extra
    // argument to tell the cases apart.
    for (const Strings& extra :
         {Strings{}, Strings{"pw", "--password-command", "x"},
          Strings{"--password-command", "x", "--oauth2-token-command", "y"},
          Strings{"--password-command", "x", "--password-store", "file"},
          Strings{"pw", "--password-store", "vault"}, Strings{"pw", "--password-store", "command"},
          Strings{"--password-command", ""}, Strings{"--password-command"}}) {
        Strings args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        const SCliRun r = Cli(args);
        EXPECT_EQ(r.status, 2) << (extra.empty() ? "" : extra.back());
        EXPECT_TRUE(PasswordOutputHas(r.err, "usage:")) << r.err;
    }
    // No refused command wrote anything.
    EXPECT_FALSE(std::filesystem::exists(Path(kPasswordAccountFile)));
}

TEST_F(CliPasswordStoreTest, TheAccountFileIsOwnerOnlyAndAWiderOneIsTightened) {
    ASSERT_EQ(Cli({"account-set", "1", "n", "h", "u", "e", "pw", "--password-store", "file"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat(Path(kPasswordAccountFile).c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so only owner read
    // and write may remain.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Widened by hand, then a later command on the account (trust with a 64-character fingerprint)
    // must bring it back to owner only.
    ASSERT_EQ(::chmod(Path(kPasswordAccountFile).c_str(), 0644), 0);
    ASSERT_EQ(Cli({"trust", "1", "sha256:" + std::string(64, 'a')}).status, 0);
    ASSERT_EQ(::stat(Path(kPasswordAccountFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CliPasswordStoreTest, ADamagedWorkingFileIsKeptAsideAndEveryCommandExitsOne) {
    ASSERT_EQ(Cli({"account-set", "1", "n", "h", "u", "e", "pw", "--password-store", "file"}).status, 0);
    std::string good;
    ASSERT_TRUE(ReadWholeFile(Path(kPasswordAccountFile), good));
    std::string damaged = good;
    // The four-argument replace is needed: a bare char pointer would stop at the first NUL byte
    // and insert nothing.
    damaged.replace(0, 4, "\x00\x00\x00\x00", 4);
    ASSERT_TRUE(WriteFileAtomically(Path(kPasswordAccountFile), damaged));
    // A listing, a write to another row and a keyword command all load the account file, so each
    // meets the damage.
    for (const Strings& args : {Strings{"accounts"}, Strings{"account-set", "2", "n", "h", "u", "e",
                                                              "pw", "--password-store", "file"},
                                Strings{"keywords"}}) {
        const SCliRun r = Cli(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(PasswordOutputHas(r.err, "could not be read")) << r.err;
        EXPECT_TRUE(PasswordOutputHas(r.err, ".unreadable")) << r.err;
        // Each command must leave the damaged file exactly as it was.
        std::string now;
        ASSERT_TRUE(ReadWholeFile(Path(kPasswordAccountFile), now));
        EXPECT_EQ(now, damaged) << args[0];   // never replaced
    }
    std::string kept;
    // The aside copy holds the damaged bytes, not the good ones read before.
    ASSERT_TRUE(ReadWholeFile(Path(std::string(kPasswordAccountFile) + ".unreadable"), kept));
    EXPECT_EQ(kept, damaged);
    // Three commands met the same damage: one copy, and the message says
    // what to do about it.
    EXPECT_FALSE(std::filesystem::exists(Path(std::string(kPasswordAccountFile) + ".unreadable-2")));
    // A later run finds the aside copy already there and says so instead of making another.
    const SCliRun again = Cli({"accounts"});
    EXPECT_TRUE(PasswordOutputHas(again.err, ".unreadable before.")) << again.err;
    EXPECT_TRUE(PasswordOutputHas(again.err, "put a good copy")) << again.err;

    // The keyword file: a damaged first line, then Update, keeps the learnt
    // table aside and fails.
    ASSERT_TRUE(WriteFileAtomically(Path(kPasswordAccountFile), good));
    CSheet keywords;
    // First column: 500 in row 1 and zero in rows 2 to 7, then in row 8 the keyword "prize" with
    // SPAM beside it.
    for (int r = 1; r <= 7; ++r) keywords.SetCellNumber(r, 1, r == 1 ? 500 : 0);
    keywords.SetCellText(8, 1, "prize");
    keywords.SetCellText(8, 2, "SPAM");
    std::string bytes = keywords.Serialize();
    // Only the first byte changes, which damages the first line and leaves the rest intact.
    bytes[0] = '#';
    ASSERT_TRUE(WriteFileAtomically(Path(kKeywordFile), bytes));
    const SCliRun r = Cli({"keywords"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(PasswordOutputHas(r.err, "keyword file")) << r.err;
    std::string keptKeywords, now;
    ASSERT_TRUE(ReadWholeFile(Path(std::string(kKeywordFile) + ".unreadable"), keptKeywords));
    // The aside copy and the file left in place both hold the same damaged bytes.
    EXPECT_EQ(keptKeywords, bytes);
    ASSERT_TRUE(ReadWholeFile(Path(kKeywordFile), now));
    EXPECT_EQ(now, bytes);
}

}  // namespace

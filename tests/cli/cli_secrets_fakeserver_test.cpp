// Passwords on the command line: account-set takes one from standard input
// (--password-stdin), so it never stands in the argument list every user
// can read in /proc; and what quillmere-cli shows of a server's words or a
// password command's complaint never shows the password, even where they
// repeat it. The server is the scripted fake one on loopback.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "support/cli_runner.h"
#include "support/fake_pop_server.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;
using Srv = CFakePopServer;

// Digits and letters only, so the scrambled file store takes it.
const char* const kPassword = "s3cretPW";

// The log-in of "ann" with kPassword, refused by a server that repeats the
// password it was sent.
Srv::Script RefusedRepeatingThePassword() {
    const std::string pw = kPassword;
    return {Srv::Send("+OK ready\r\n"),
            Srv::Expect("CAPA\r\n"),
            Srv::Send(kCapaWithoutSasl),
            Srv::Expect("USER ann\r\n"),
            Srv::Send("+OK\r\n"),
            Srv::Expect("PASS " + pw + "\r\n"),
            Srv::Send("-ERR [AUTH] Password " + pw + " is wrong for ann\r\n"),
            Srv::ExpectClosed()};
}

bool SecretsOutputHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-secret-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    SCliRun Cli(const Strings& args, const std::string& input = std::string()) {
        return RunCli(dir_, args, input);
    }

    std::string dir_;
};

}  // namespace

// However the password is given, the server is sent exactly it; when the
// server's refusal repeats it, neither the check's status line (stdout) nor
// its reason (stderr) shows it.
TEST_F(CliSecretsTest, APasswordFromStandardInputIsStoredAndNeverShown) {
    const struct {
        const char* name;
        bool fromStdin;
        std::string input;
    } cases[] = {
        {"as an argument", false, ""},
        {"one line", true, std::string(kPassword) + "\n"},
        {"one line ended CR LF", true, std::string(kPassword) + "\r\n"},
        {"no line end", true, kPassword},
        {"only the first line", true, std::string(kPassword) + "\nsomething else\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ + "/" + SWorkingFiles::kAccount);
        Srv server(RefusedRepeatingThePassword());
        ASSERT_NE(server.Port(), 0);
        Strings set = {"account-set", "1", "Work", server.HostCell(), "ann", "ann@example.org"};
        if (c.fromStdin)
            set.push_back("--password-stdin");
        else
            set.push_back(kPassword);
        for (const char* more : {"--security", "none", "--password-store", "file"}) set.push_back(more);
        const SCliRun stored = Cli(set, c.input);
        ASSERT_EQ(stored.status, 0) << stored.err;
        EXPECT_FALSE(SecretsOutputHas(stored.out + stored.err, kPassword));

        const SCliRun check = Cli({"check", "1"});
        server.Finish();
        EXPECT_EQ(server.Errors(), Strings{});
        EXPECT_TRUE(SecretsOutputHas(server.Received(), std::string("PASS ") + kPassword + "\r\n")) << server.Received();
        EXPECT_EQ(check.status, 1);
        EXPECT_FALSE(SecretsOutputHas(check.out, kPassword)) << check.out;
        EXPECT_FALSE(SecretsOutputHas(check.err, kPassword)) << check.err;
        EXPECT_TRUE(SecretsOutputHas(check.err, "Password **** is wrong for ann")) << check.err;
    }
}

// --password-stdin is one more source of the password: given with another
// it is a usage error, and nothing on standard input is a failure; the
// account file is not written either way.
TEST_F(CliSecretsTest, PasswordStdinTakesThePlaceOfEveryOtherSource) {
    const Strings base = {"account-set", "1", "Work", "pop.example.org", "ann", "ann@example.org"};
    const struct {
        Strings more;
        std::string input;
        int status;
        const char* says;
    } cases[] = {
        {{"pw1", "--password-stdin", "--password-store", "file"}, "pw2\n", 2, "usage:"},
        {{"--password-stdin", "--password-stdin", "--password-store", "file"}, "pw2\n", 2, "usage:"},
        {{"--password-stdin", "--password-command", "echo pw"}, "pw2\n", 2, "usage:"},
        {{"--password-stdin", "--oauth2-token-command", "echo tok"}, "pw2\n", 2, "usage:"},
        {{"--password-stdin", "--password-store", "file"}, "", 1, "nothing to read on standard input"},
        // What the file store cannot keep is refused as when typed.
        {{"--password-stdin", "--password-store", "file"}, "pass word\n", 1, "digits and alphabets only"},
    };
    for (const auto& c : cases) {
        Strings args = base;
        args.insert(args.end(), c.more.begin(), c.more.end());
        SCOPED_TRACE(c.more[0] + " " + c.more[1] + " [" + c.input + "]");
        const SCliRun r = Cli(args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(SecretsOutputHas(r.err, c.says)) << r.err;
        EXPECT_FALSE(FileExists(dir_ + "/" + SWorkingFiles::kAccount));
    }
}

// A password command that prints the password and then fails, repeating it
// in its complaint: the failure is told with the complaint, the password
// shown as ****. Nothing is sent anywhere (the credentials fail first).
TEST_F(CliSecretsTest, AFailingPasswordCommandsComplaintDoesNotShowThePassword) {
    Srv server(Srv::Script{});
    ASSERT_NE(server.Port(), 0);
    const std::string command = std::string("printf '") + kPassword + "\\n'; echo 'vault: " + kPassword +
                                " was not released' >&2; exit 3";
    ASSERT_EQ(Cli({"account-set", "1", "Work", server.HostCell(), "ann", "ann@example.org",
                   "--password-command", command, "--security", "none"})
                  .status,
              0);
    const SCliRun check = Cli({"check", "1"});
    EXPECT_EQ(check.status, 1);
    EXPECT_FALSE(SecretsOutputHas(check.out + check.err, kPassword)) << check.out << check.err;
    EXPECT_TRUE(SecretsOutputHas(check.err, "failed with exit code 3: vault: **** was not released")) << check.err;
    EXPECT_EQ(server.Sessions(), 0);
}

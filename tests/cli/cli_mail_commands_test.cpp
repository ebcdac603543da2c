// quillmere-cli check and direct-delete against an account whose server
// cannot be reached (127.0.0.1 port 1, where nothing listens): the reason is
// told as it is, on stdout and stderr, and the commands fail.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

class CliMailCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-mail-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    SCliRun Cli(const std::vector<std::string>& args) { return RunCli(dir_, args); }

    std::string dir_;
};

}  // namespace

TEST_F(CliMailCommandsTest, ARefusedConnectionIsToldAsIt) {
    ASSERT_EQ(Cli({"account-set", "1", "Work", "127.0.0.1:1", "bob", "bob@example.com", "pw1", "--password-store", "file"})
                  .status,
              0);
    const std::string why =
        "Error: Work - Not able to connect to Host: 127.0.0.1:1 (Connection refused)";

    const SCliRun check = Cli({"check", "1", "-o", "none.msg"});
    EXPECT_EQ(check.status, 1);
    // The error on stderr alone; stdout says what was done.
    EXPECT_EQ(check.out, "Total 0 accounts checked, 0 mails, 1 account failed\n");
    EXPECT_EQ(check.err, "quillmere-cli: check: row 1 (Work): " + why + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.msg"));

    const SCliRun direct = Cli({"direct-delete", "1", "1"});
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(direct.out, why + "\n");
    EXPECT_EQ(direct.err, "quillmere-cli: direct-delete: row 1: " + why + "\n");
}

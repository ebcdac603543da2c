// quillmere-cli logging in to the private Dovecot with the credentials kept
// where the account says: a password with blanks, symbols and a letter
// beyond ASCII read back from the (throw-away) keyring and sent whole, never
// written to the account file; a password printed by a command; and `run`
// ending with 77 when the keyring holds no password for a marked account.
// The keyring cases run only under scripts/with-test-keyring.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/keyring_secret_store.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "sheet/sheet.h"
#include "support/keyring_test_env.h"
#include "support/cli_runner.h"
#include "support/cli_dovecot_fixture.h"
#include "support/layers.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

class CliKeyringLoginDovecotTest : public CCliDovecotFixture {
protected:
    // A keyword table with its settings rows and no keyword: enough for run.
    void Keywords() {
        CSheet k;
        const double settings[7] = {500, 0, 0, 0, 0.1, 1.0, 0};
        for (int r = 0; r < 7; ++r) k.SetCellNumber(r + 1, 1, settings[r]);
        ASSERT_TRUE(k.WriteFile(dir_ + "/" + SWorkingFiles::kKeyword));
    }
};

TEST_F(CliKeyringLoginDovecotTest, AKeyringPasswordWithSymbolsLogsInAndStaysOutOfTheFile) {
    if (const std::string why = KeyringSkipReason(); !why.empty()) GTEST_SKIP() << why;
    const SUser user = SymbolsUser();
    std::string why;
    if (!ServerLogin(user.name, user.password, &why))
        GTEST_SKIP() << "the private Dovecot has no user " << user.name
                     << " (started by an older scripts/dovecot-ctl?): " << why;
    ClearMailbox(user.name);
    Deliver(user.name, "From: Ann <ann@example.org>\nSubject: One\n\nbody\n");

    const SCliRun set = Cli({"account-set", "1", "Work", HostPort(), user.name, "me@example.org",
                             user.password, "--security", "none"});
    ASSERT_EQ(set.status, 0) << set.err;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(dir_ + "/" + SWorkingFiles::kAccount, bytes));
    EXPECT_FALSE(Has(bytes, "w0rd")) << bytes;
    EXPECT_FALSE(Has(bytes, "\xc3\xbc")) << bytes;

    // A new process: the password comes from the keyring alone, and the
    // server (AUTH PLAIN, as Dovecot offers it) takes every byte of it.
    const SCliRun check = Cli({"check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "Work - You have 1 mails\nTotal 1 accounts checked, 1 mails\n");

    // Without the keyring's entry the unattended run cannot log in: 77, and
    // it says where the password was looked for.
    CKeyringSecretStore keyring;
    ASSERT_TRUE(keyring.Erase({user.name, Host(), ""}).Ok());
    Keywords();
    const SCliRun run = Cli({"run"});
    EXPECT_EQ(run.status, 77) << run.err;
    EXPECT_TRUE(Has(run.err, "keyring")) << run.err;
    ClearMailbox(user.name);
}

TEST_F(CliKeyringLoginDovecotTest, APasswordCommandAccountLogsIn) {
    Deliver(user_.name, "From: Ann <ann@example.org>\nSubject: One\n\nbody\n");
    const SCliRun set =
        Cli({"account-set", "1", "Cron", HostPort(), user_.name, "me@example.org",
             "--password-command", "printf '%s\\n' '" + user_.password + "'", "--security", "none"});
    ASSERT_EQ(set.status, 0) << set.err;
    const SCliRun check = Cli({"check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "Cron - You have 1 mails\nTotal 1 accounts checked, 1 mails\n");

    // A command that fails: the account is not checked, and the run says so
    // with 77 (its credentials could not be had), not as a refused log-in.
    ASSERT_EQ(Cli({"account-set", "1", "Cron", HostPort(), user_.name, "me@example.org",
                   "--password-command", "exit 3", "--security", "none"})
                  .status,
              0);
    Keywords();
    const SCliRun run = Cli({"run"});
    EXPECT_EQ(run.status, 77) << run.err;
    EXPECT_TRUE(Has(run.err, "The password command failed")) << run.err;
}

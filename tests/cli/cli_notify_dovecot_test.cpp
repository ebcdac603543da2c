// The desktop notifications of `run --notify` on a real session bus: each
// run goes on a private bus (dbus-run-session) with a stand-in for the
// notification daemon that records what it was sent
// (support/fake_notifications/), against the private Dovecot.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "identifier/keyword_table.h"
#include "sheet/sheet.h"
#include "support/cli_dovecot_fixture.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool HaveDbusRunSession() {
    return std::system("command -v dbus-run-session >/dev/null 2>&1") == 0;
}

// One notification as the stand-in recorded it.
struct SSeen {
    std::string summary, body, urgency;
};

class CliNotifyDovecotTest : public CCliDovecotFixture {
protected:
    void SetUp() override {
        CCliDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (!HaveDbusRunSession()) GTEST_SKIP() << "dbus-run-session is not installed (Debian: dbus-daemon)";
    }
    // Two offers and two letters; "cheap" marks an offer with a score of 90.
    void Fill() {
        for (const char* s : {"cheap pills", "minutes of the meeting", "cheap watches", "lunch"})
            Deliver(user_.name, std::string("From: <a@example.org>\nSubject: ") + s + "\n\nbody\n");
    }
    void Account(const std::string& password) {
        ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org", password,
                       "--security", "none", "--password-store", "file"})
                      .status,
                  0);
    }
    void Keywords() {
        WriteCheapSpamKeywords();
        ASSERT_EQ(Cli({"method", "keywords"}).status, 0);
    }
    // quillmere-cli --dir DIR run ARGS on a private session bus whose
    // notification daemon records what it is sent; `env` goes before the
    // program (as `env` arguments). Returns the run's exit status.
    int RunOnBus(const std::vector<std::string>& args, std::vector<SSeen>& seen,
                 const std::vector<std::string>& env = {}) {
        const std::string record = dir_ + "/.notices";
        std::string cmd = "dbus-run-session -- " + Quote(QM_FAKE_NOTIFICATIONS_PATH) + " " +
                          Quote(record) + " env";
        for (const std::string& e : env) cmd += " " + Quote(e);
        cmd += " " + Quote(QM_CLI_PATH) + " --dir " + Quote(dir_) + " run";
        for (const std::string& a : args) cmd += " " + Quote(a);
        cmd += " </dev/null >" + Quote(dir_ + "/.out") + " 2>" + Quote(dir_ + "/.err");
        const int rc = std::system(cmd.c_str());
        ReadWholeFile(dir_ + "/.err", err_);
        seen.clear();
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(record, bytes)) << "the stand-in recorded nothing: " << err_;
        for (const std::string& line : SplitText(bytes, '\n')) {
            const std::vector<std::string> cells = SplitText(line, '\t');
            EXPECT_EQ(cells.size(), 5u) << line;
            if (cells.size() == 5u) {
                EXPECT_EQ(cells[0], "Quillmere");
                seen.push_back({cells[1], cells[2], cells[3]});
            }
        }
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string err_;
};

}  // namespace

// A run that deleted sends one notice; the run after it, with nothing left
// to delete, none.
TEST_F(CliNotifyDovecotTest, ADeletingRunNotifiesOnceAndAnEmptyRunNot) {
    Fill();
    Account(user_.password);
    Keywords();
    std::vector<SSeen> seen;
    ASSERT_EQ(RunOnBus({"--notify", "--band", "90-100"}, seen), 0) << err_;
    ASSERT_EQ(seen.size(), 1u) << err_;
    EXPECT_EQ(seen[0].summary, "Quillmere: 2 spam removed from Demo");
    EXPECT_EQ(seen[0].urgency, "1");
    EXPECT_EQ(ServerUids(user_.name, user_.password).size(), 2u);

    EXPECT_EQ(RunOnBus({"--notify", "--band", "90-100"}, seen), 0) << err_;
    EXPECT_TRUE(seen.empty()) << seen[0].summary;
}

// The ways a deleting run stays silent: it was not started by the timer,
// the command line or the folder's setting says no, or there is no session
// bus (as under cron). Each row delivers new offers, so each run deletes.
TEST_F(CliNotifyDovecotTest, SilentWhenNotAskedTurnedOffOrWithoutABus) {
    Account(user_.password);
    Keywords();
    struct SCase {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* setting;   // notify on|off before the run
    } const cases[] = {
        {"no --notify", {"--band", "90-100"}, {}, "on"},
        {"--no-notify", {"--notify", "--no-notify", "--band", "90-100"}, {}, "on"},
        {"notify off", {"--notify", "--band", "90-100"}, {}, "off"},
        {"no session bus", {"--notify", "--band", "90-100"},
         {"-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=/nonexistent"}, "on"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Cli({"notify", c.setting}).status, 0);
        Fill();
        const std::size_t before = ServerUids(user_.name, user_.password).size();
        std::vector<SSeen> seen;
        EXPECT_EQ(RunOnBus(c.args, seen, c.env), 0) << err_;
        EXPECT_TRUE(seen.empty()) << seen[0].summary;
        // It did delete: silence is not for want of news.
        EXPECT_EQ(ServerUids(user_.name, user_.password).size(), before - 2);
    }
    const SCliRun shown = Cli({"notify"});
    EXPECT_EQ(shown.out, "on\n");
}

// A refused password is told once while it lasts, with what to do; once the
// account goes through, the next refusal is told again.
TEST_F(CliNotifyDovecotTest, ARefusedPasswordIsToldOncePerProblem) {
    Fill();
    Keywords();
    Account("wrong1");
    std::vector<SSeen> seen;
    EXPECT_EQ(RunOnBus({"--notify"}, seen), 1) << err_;
    ASSERT_EQ(seen.size(), 1u) << err_;
    EXPECT_EQ(seen[0].summary, "Quillmere: the server refused the log-in of Demo");
    EXPECT_NE(seen[0].body.find("account-set 1"), std::string::npos) << seen[0].body;
    EXPECT_EQ(seen[0].urgency, "2");
    EXPECT_EQ(RunOnBus({"--notify"}, seen), 1) << err_;
    EXPECT_TRUE(seen.empty()) << seen[0].summary;

    // Through again: what it removed is news, the refusal is over.
    Account(user_.password);
    EXPECT_EQ(RunOnBus({"--notify"}, seen), 0) << err_;
    ASSERT_EQ(seen.size(), 1u) << err_;
    EXPECT_EQ(seen[0].summary, "Quillmere: 2 spam removed from Demo");
    Account("wrong2");
    EXPECT_EQ(RunOnBus({"--notify"}, seen), 1) << err_;
    EXPECT_EQ(seen.size(), 1u) << err_;
}

// The other problems that need the user, each told once with what to do:
// a certificate the program does not trust, and no password to log in with.
TEST_F(CliNotifyDovecotTest, EachProblemNeedingTheUserIsToldOnceWithWhatToDo) {
    if (TlsPort() == 0 || CaFile().empty()) GTEST_SKIP() << "the private Dovecot names no TLS port";
    setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
    Fill();
    Keywords();
    struct SCase {
        const char* name;
        std::vector<std::string> account;   // account-set's arguments after the row
        int status;
        const char* summary;
        const char* inBody;
    } const cases[] = {
        {"self-signed certificate",
         {"Demo", FaultHost("SELFSIGNED") + ":" + std::to_string(TlsPort()), user_.name,
          "me@example.org", user_.password, "--security", "tls", "--password-store", "file"},
         1, "Quillmere did not trust the server of Demo", " trust 1 FINGERPRINT"},
        {"no password",
         {"Demo", HostPort(), user_.name, "me@example.org", "", "--security", "none",
          "--password-store", "file"},
         77, "Quillmere cannot log in to Demo", "account-set 1"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> set = {"account-set", "1"};
        set.insert(set.end(), c.account.begin(), c.account.end());
        ASSERT_EQ(Cli(set).status, 0);
        std::vector<SSeen> seen;
        EXPECT_EQ(RunOnBus({"--notify"}, seen), c.status) << err_;
        ASSERT_EQ(seen.size(), 1u) << err_;
        EXPECT_EQ(seen[0].summary, c.summary);
        EXPECT_NE(seen[0].body.find(c.inBody), std::string::npos) << seen[0].body;
        EXPECT_EQ(seen[0].urgency, "2");
        EXPECT_EQ(RunOnBus({"--notify"}, seen), c.status) << err_;
        EXPECT_TRUE(seen.empty()) << seen[0].summary;
    }
}

// A folder whose files stop every run (here: no account file) cleans
// nothing at all: told once, not at every run.
TEST_F(CliNotifyDovecotTest, AFolderThatStopsEveryRunIsToldOnce) {
    std::vector<SSeen> seen;
    EXPECT_EQ(RunOnBus({"--notify"}, seen), 78) << err_;
    ASSERT_EQ(seen.size(), 1u) << err_;
    EXPECT_EQ(seen[0].summary, "Quillmere cleans nothing in " + dir_);
    EXPECT_NE(seen[0].body.find("no account file"), std::string::npos) << seen[0].body;
    EXPECT_EQ(RunOnBus({"--notify"}, seen), 78) << err_;
    EXPECT_TRUE(seen.empty()) << seen[0].summary;
}

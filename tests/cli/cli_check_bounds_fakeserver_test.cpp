// quillmere-cli check against a server on 127.0.0.1 whose UIDL listing
// cannot be trusted: the account fails, the CLI says why and exits 1, and
// the summary counts it; an account that works beside it is still checked.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/fake_pop_server.h"
#include "support/layers.h"

using Srv = CFakePopServer;

namespace {

// The log-in of "bob", then `uidl` as the UIDL reply, then `rest`.
Srv::Script CliBoundsSession(const std::string& uidl, const Srv::Script& rest) {
    Srv::Script s = {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"),
                     Srv::Send(kCapaWithoutSasl),     Srv::Expect("USER bob\r\n"),
                     Srv::Send("+OK\r\n"),            Srv::Expect("PASS pw1\r\n"),
                     Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
                     Srv::Send("+OK\r\nTOP\r\nUIDL\r\n.\r\n"), Srv::Expect("UIDL\r\n"),
                     Srv::Send(uidl)};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

class CliCheckBoundsFakeServer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-bounds-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void SetAccount(const std::string& row, const std::string& name, const Srv& server) {
        const SCliRun set = RunCli(dir_, {"account-set", row, name, server.HostCell(), "bob",
                                          "bob@example.org", "pw1", "--security", "none",
                                          "--password-store", "file"});
        ASSERT_EQ(set.status, 0) << set.err;
    }

    std::string dir_;
};

}  // namespace

TEST_F(CliCheckBoundsFakeServer, AMalformedUidlListingFailsItsAccount) {
    Srv bad(CliBoundsSession("+OK\r\n1 same\r\n2 same\r\n.\r\n", {Srv::ExpectClosed()}));
    Srv good(CliBoundsSession("+OK\r\n1 id-1\r\n.\r\n",
                              {Srv::Expect("STAT\r\n"), Srv::Send("+OK 1 50\r\n"),
                               Srv::Expect("LIST\r\n"), Srv::Send("+OK\r\n1 50\r\n.\r\n"),
                               Srv::Expect("TOP 1 10\r\n"),
                               Srv::Send("+OK\r\nSubject: fine\r\n\r\n.\r\n"),
                               Srv::ExpectClosed()}));
    SetAccount("1", "Bad", bad);
    SetAccount("2", "Good", good);

    const SCliRun check = RunCli(dir_, {"check", "1", "2"});
    bad.Finish();
    good.Finish();

    EXPECT_EQ(check.status, 1) << check.out << check.err;
    // What was done on stdout; the failure, with its reason, on stderr only.
    EXPECT_EQ(check.out, "Total 1 accounts checked, 1 mails, 1 account failed\n");
    EXPECT_EQ(check.err,
              "quillmere-cli: check: row 1 (Bad): Error - The server's UIDL listing is malformed: "
              "unique id \"same\" listed twice; no message was listed\n");
    EXPECT_EQ(bad.Errors(), std::vector<std::string>{});
    EXPECT_EQ(good.Errors(), std::vector<std::string>{});
    // Nothing is asked of the server after its listing.
    EXPECT_EQ(bad.Received(), "CAPA\r\nUSER bob\r\nPASS pw1\r\nCAPA\r\nUIDL\r\n");
}

// One mailbox of the private Dovecot checked over POP3 and then over IMAP:
// every message's stored text, the "+OK <size> octets" line included, is
// the same bytes either way, so an offline file, the journal's copy and
// `body`/`parse` never depend on how the account reaches its server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_io.h"
#include "messages/offline_file.h"
#include "support/cli_dovecot_fixture.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

std::vector<SOfflineRecord> SameBytesRecordsOf(const std::string& path) {
    std::string bytes;
    std::vector<SOfflineRecord> records;
    std::string error;
    EXPECT_TRUE(ReadWholeFile(path, bytes)) << path;
    EXPECT_TRUE(DecodeOfflineFile(bytes, records, error)) << error;
    return records;
}

}  // namespace

class CliSameBytesDovecotTest : public CCliDovecotFixture {};

TEST_F(CliSameBytesDovecotTest, PopAndImapStoreTheSameTextOfEveryMessage) {
    if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
    std::string fifteen;
    for (int i = 1; i <= 15; ++i) fifteen += "line " + std::to_string(i) + "\n";
    const std::vector<std::pair<const char*, std::string>> messages = {
        {"two lines", "From: <a@example.org>\nSubject: two lines\n\nfirst\nsecond\n"},
        // POP3 stuffs a leading dot; IMAP sends the line as it is.
        {"fifteen lines and dots",
         "From: <b@example.org>\nSubject: fifteen lines and dots\n\n.starts with a dot\n..two\n.\n" +
             fifteen},
        {"no body", "From: <c@example.org>\nSubject: no body\n\n"},
        {"no final newline",
         "From: <d@example.org>\nSubject: no final newline\n\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10"},
        {"8-bit and a long line",
         "From: <e@example.org>\nSubject: 8-bit and a long line\nContent-Type: text/plain; "
         "charset=utf-8\n\n\xc3\xbc" "ber\n" +
             std::string(3000, 'x') + "\nafter\n"},
        {"blank lines", "From: <f@example.org>\nSubject: blank lines\n\n\n\n\nthird blank before\n"},
    };
    for (const auto& m : messages) Deliver(user_.name, m.second);

    const auto account = [&](int port, const char* protocol) {
        return Cli({"account-set", "1", "Mail", Host() + ":" + std::to_string(port), user_.name,
                    "me@example.org", user_.password, "--security", "none", "--password-store",
                    "file", "--protocol", protocol})
            .status;
    };
    ASSERT_EQ(account(Port(), "pop3"), 0);
    const SCliRun pop = Cli({"check", "-o", "pop.msg"});
    ASSERT_EQ(pop.status, 0) << pop.err;
    ASSERT_EQ(account(ImapPort(), "imap"), 0);
    const SCliRun imap = Cli({"check", "-o", "imap.msg"});
    ASSERT_EQ(imap.status, 0) << imap.err;

    const std::vector<SOfflineRecord> byPop = SameBytesRecordsOf(dir_ + "/pop.msg");
    const std::vector<SOfflineRecord> byImap = SameBytesRecordsOf(dir_ + "/imap.msg");
    ASSERT_EQ(byPop.size(), messages.size());
    ASSERT_EQ(byImap.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].first);
        EXPECT_EQ(byPop[i].text.compare(0, 4, "+OK "), 0) << byPop[i].text.substr(0, 40);
        EXPECT_NE(byPop[i].text.find(std::string("Subject: ") + messages[i].first + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(byImap[i].text, byPop[i].text);
        // What the rows differ in is where each came from, not what it is.
        EXPECT_EQ(byImap[i].folder, "INBOX");
        EXPECT_EQ(byPop[i].folder, "");
    }
}

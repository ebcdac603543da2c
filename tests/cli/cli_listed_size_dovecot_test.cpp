// The Size of a message checked on a server that answers TOP with a bare
// "+OK" (Dovecot does): it comes from the LIST reply and is kept in the
// stored text, so the offline file and `rows` show it, for messages much
// longer than the lines a check retrieves as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messages/header_parser.h"
#include "support/cli_dovecot_fixture.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using CliListedSizeDovecotTest = CCliDovecotFixture;

TEST_F(CliListedSizeDovecotTest, SizeComesFromTheListReply) {
    struct SMessage {
        const char* name;
        int bodyLines;   // of 60 characters each
    } const messages[] = {{"one line", 1}, {"a few kilobytes", 60}, {"far past TOP 10", 3000}};
    std::vector<std::string> texts;
    for (const SMessage& m : messages) {
        std::string text = std::string("From: <a@example.org>\nSubject: ") + m.name + "\n\n";
        for (int i = 0; i < m.bodyLines; ++i) text += std::string(59, 'x') + "\n";
        Deliver(user_.name, text);
        texts.push_back(text);
    }
    ASSERT_EQ(Cli({"account-set", "1", "Demo", HostPort(), user_.name, "me@example.org",
                   user_.password, "--security", "none", "--password-store", "file"})
                  .status,
              0);
    const SCliRun check = Cli({"check", "-o", "list.msg"});
    ASSERT_EQ(check.status, 0) << check.err;

    const SCliRun rows = Cli({"rows", "list.msg"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const std::vector<std::string> lines = SplitText(rows.out, '\n');
    ASSERT_EQ(lines.size(), 4u) << rows.out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(messages[i].name);
        const std::vector<std::string> cells = SplitText(lines[i + 1], '\t');
        ASSERT_EQ(cells.size(), 10u);
        // The server counts each line end as CR LF.
        const auto octets = static_cast<long long>(
            texts[i].size() + static_cast<std::size_t>(std::count(texts[i].begin(), texts[i].end(), '\n')));
        EXPECT_EQ(cells[3], SizeCellOfOctets(octets).value_or("?"));
    }
}

}  // namespace

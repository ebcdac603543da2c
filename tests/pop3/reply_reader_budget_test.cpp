// The byte budget of one item of the reply reader: counted to the byte
// (line ends and the final "." included), however the network splits the
// bytes, and never charged with the bytes of an item given up before it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop3/reply_reader.h"
#include "support/layers.h"

namespace {

// The input whole, and one byte at a time.
std::vector<std::vector<std::string>> BudgetSplits(const std::string& in) {
    std::vector<std::string> bytewise;
    for (char c : in) bytewise.emplace_back(1, c);
    return {{in}, bytewise};
}

}  // namespace

TEST(ReplyReaderBudget, AnItemOfItsBudgetIsReadAndOneByteMoreIsNot) {
    struct SCase {
        const char* name;
        bool body;
        std::string input;   // the item, then what follows it
        std::size_t budget;
        bool over;
    };
    const std::string line = "+OK 2 320\r\n";                 // 11 bytes
    const std::string body = "Subject: a\r\n\r\n..x\r\n.\r\n";   // 22 bytes
    const std::vector<SCase> cases = {
        {"status line of its budget", false, line + "+OK next\r\n", 11, false},
        {"status line one byte over", false, line + "+OK next\r\n", 10, true},
        {"body of its budget", true, body + "+OK next\r\n", 22, false},
        {"body one byte over", true, body + "+OK next\r\n", 21, true},
        {"a bare LF ends a line of its budget", false, "+OK\n+OK next\r\n", 4, false},
    };
    for (const SCase& c : cases) {
        for (const auto& chunks : BudgetSplits(c.input)) {
            SCOPED_TRACE(std::string(c.name) + (chunks.size() > 1 ? ", bytewise" : ", whole"));
            CReplyReader r;
            if (c.body)
                r.ExpectBody(4096, c.budget);
            else
                r.ExpectStatus(c.budget);
            for (const std::string& piece : chunks) r.Feed(piece.data(), piece.size());
            EXPECT_EQ(r.OverBudget(), c.over);
            EXPECT_EQ(r.Complete(), !c.over);
            if (c.over) {
                EXPECT_EQ(r.Budget(), c.budget);
                // Nothing after it is kept, and nothing more is read.
                EXPECT_EQ(r.Buffered(), 0u);
                r.ExpectStatus();
                EXPECT_FALSE(r.Complete());
            } else {
                // The next reply is still found whole.
                if (c.body) {
                    std::string got;
                    bool cut = true;
                    ASSERT_TRUE(r.TakeBody(got, cut));
                    EXPECT_EQ(got, "Subject: a\r\n\r\n.x\r\n");
                } else {
                    SReply reply;
                    ASSERT_TRUE(r.TakeStatus(reply));
                }
                r.ExpectStatus(10);
                SReply next;
                ASSERT_TRUE(r.TakeStatus(next));
                EXPECT_EQ(next.line, "OK next");
            }
        }
    }
}

// A body given up half-way (its wait ended on Stop) is still read to its
// end under its own budget; the status line asked for after it starts with
// none of its bytes, and is held to its own budget to the byte.
TEST(ReplyReaderBudget, AGivenUpItemIsNotChargedToTheNext) {
    const std::string head = "Subject: 12345678901234\r\n";   // 25 bytes of the body
    struct SCase {
        std::string next;   // the status line after the body's end
        std::size_t budget;
        bool over;
    };
    const std::vector<SCase> cases = {
        {"+OK next\r\n", 10, false},
        {"+OK next!\r\n", 10, true},
    };
    for (const SCase& c : cases) {
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(c.next + (bytewise ? ", bytewise" : ", whole"));
            const std::string rest = ".\r\n" + c.next;
            CReplyReader r;
            r.ExpectBody(4096, 28);
            r.Feed(head.data(), head.size());
            ASSERT_TRUE(r.Reading());
            r.ExpectStatus(c.budget);
            if (bytewise) {
                for (char ch : rest) r.Feed(&ch, 1);
            } else {
                r.Feed(rest.data(), rest.size());
            }
            EXPECT_EQ(r.OverBudget(), c.over);
            SReply next;
            EXPECT_EQ(r.TakeStatus(next), !c.over);
            if (!c.over) {
                EXPECT_EQ(next.line, "OK next");
            }
        }
    }
}

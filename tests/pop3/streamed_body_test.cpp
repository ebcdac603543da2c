// A whole message read to keep a copy of it goes to its owner piece by
// piece: the pieces together are the body as the server meant it (dots
// unstuffed, line ends as they came), however the network splits the
// bytes; no piece is larger than asked, nothing is cut, and the reply after
// it is still found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop3/reply_reader.h"
#include "support/layers.h"

using namespace std::string_literals;

namespace {

struct SStreamedBodyCase {
    const char* name;
    std::string wire;   // the body's lines, its final ".", then a status line
    std::string body;   // what the pieces make together
    std::size_t piece;
};

// Feeds `wire` in slices of `slice` bytes; returns the pieces and the status
// line read after the body.
std::vector<std::string> StreamedBodyPieces(const SStreamedBodyCase& c, std::size_t slice,
                                            std::string& after, bool& completeBeforeStatus) {
    CReplyReader r;
    std::vector<std::string> pieces;
    r.ExpectBodyStreamed([&](std::string_view p) { pieces.emplace_back(p); }, c.piece);
    completeBeforeStatus = false;
    bool statusAsked = false;
    for (std::size_t at = 0; at < c.wire.size(); at += slice) {
        const std::string part = c.wire.substr(at, slice);
        r.Feed(part.data(), part.size());
        if (!statusAsked && r.Complete()) {
            std::string kept;
            bool cut = true;
            completeBeforeStatus = r.TakeBody(kept, cut) && kept.empty() && !cut;
            r.ExpectStatus();
            statusAsked = true;
        }
    }
    SReply status;
    if (r.TakeStatus(status)) after = status.line;
    return pieces;
}

}  // namespace

TEST(StreamedBodyTest, PiecesMakeTheUnstuffedBodyHoweverTheBytesAreSplit) {
    std::string big;
    for (int i = 0; i < 400; ++i) big += "line " + std::to_string(i) + " of a longer message\r\n";
    const std::vector<SStreamedBodyCase> cases = {
        {"dot-stuffed lines and a lone dot line",
         "Subject: x\r\n\r\n..\r\n...leading\r\nend.\r\n.\r\n+OK next\r\n",
         "Subject: x\r\n\r\n.\r\n..leading\r\nend.\r\n", 7},
        {"an empty message brings no piece", ".\r\n+OK next\r\n", "", 64},
        {"a line far longer than a piece is split, not cut",
         std::string(1000, 'a') + "\r\n.\r\n+OK next\r\n", std::string(1000, 'a') + "\r\n", 64},
        {"bare line feeds, eight-bit and NUL bytes stay as they came",
         "a\nb\xff\0c\r\n..\n.\r\n+OK next\r\n"s, "a\nb\xff\0c\r\n.\n"s, 3},
        {"many pieces of one message", big + ".\r\n+OK next\r\n", big, 1000},
    };
    for (const SStreamedBodyCase& c : cases) {
        for (std::size_t slice : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{97},
                                  c.wire.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
            std::string after;
            bool complete = false;
            const std::vector<std::string> pieces = StreamedBodyPieces(c, slice, after, complete);
            std::string joined;
            for (const std::string& p : pieces) {
                EXPECT_FALSE(p.empty());
                EXPECT_LE(p.size(), c.piece);
                joined += p;
            }
            EXPECT_EQ(joined, c.body);
            EXPECT_TRUE(complete) << "the body completes with nothing kept";
            EXPECT_EQ(after, "OK next");
            if (c.body.size() > 2 * c.piece)
                EXPECT_GT(pieces.size(), c.body.size() / c.piece - 1);
        }
    }
}

// A streamed body has no cap, but its budget still bounds it; a body given
// up is read to its end without a piece reaching the sink.
TEST(StreamedBodyTest, BudgetStillBoundsAndAGivenUpBodyFeedsNoSink) {
    {
        CReplyReader r;
        std::string got;
        r.ExpectBodyStreamed([&](std::string_view p) { got += p; }, 4, 10);
        const std::string wire = "0123456789abcdef\r\n.\r\n";
        r.Feed(wire.data(), wire.size());
        EXPECT_TRUE(r.OverBudget());
        EXPECT_FALSE(r.Complete());
        EXPECT_LE(got.size(), 10u);
    }
    {
        CReplyReader r;
        std::string got;
        r.ExpectBodyStreamed([&](std::string_view p) { got += p; }, 4);
        const std::string first = "abcdefgh";
        r.Feed(first.data(), first.size());
        const std::string seen = got;
        // The owner gives the body up (its wait ended) and waits for a
        // status line: the rest of the body is dropped, not streamed.
        r.ExpectStatus();
        const std::string rest = "ijkl\r\n.\r\n+OK after\r\n";
        r.Feed(rest.data(), rest.size());
        EXPECT_EQ(got, seen);
        SReply status;
        ASSERT_TRUE(r.TakeStatus(status));
        EXPECT_EQ(status.line, "OK after");
    }
}

// The reply reader must give the same replies however the network splits
// the bytes, keep what belongs to the next reply, and stay bounded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop3/reply_reader.h"
#include "support/layers.h"

using namespace std::string_literals;

namespace {

// What the owner waits for, in order: a status line or a body.
struct SNext {
    bool body;
    std::size_t cap;
};
const SNext kStatus{false, 0};
SNext Body(std::size_t cap = 4096) { return {true, cap}; }

// A reply as one comparable string: "+|OK text", "-|ERR text", "?|bad line"
// for a line with no sign, "B|body"; " [cut]" when the item was cut.
std::string Render(CReplyReader& r, const SNext& next) {
    if (next.body) {
        std::string body;
        bool cut = false;
        EXPECT_TRUE(r.TakeBody(body, cut));
        return "B|" + body + (cut ? " [cut]" : "");
    }
    SReply reply;
    EXPECT_TRUE(r.TakeStatus(reply));
    const char sign = reply.IsProtocolError() ? '?' : reply.sign;
    return std::string(1, sign) + "|" + reply.line + (reply.cut ? " [cut]" : "");
}

void Expect(CReplyReader& r, const SNext& next) {
    if (next.body)
        r.ExpectBody(next.cap);
    else
        r.ExpectStatus();
}

// Feeds the chunks in order, taking each item as soon as it is complete and
// asking for the next one at once, as the socket's waits do.
std::vector<std::string> ReadAll(const std::vector<SNext>& plan,
                                 const std::vector<std::string>& chunks,
                                 std::size_t* leftover = nullptr) {
    CReplyReader r;
    std::vector<std::string> got;
    std::size_t i = 0;
    if (!plan.empty()) Expect(r, plan[0]);
    auto drain = [&] {
        while (i < plan.size() && r.Complete()) {
            got.push_back(Render(r, plan[i]));
            if (++i < plan.size()) Expect(r, plan[i]);
        }
    };
    drain();
    for (const std::string& c : chunks) {
        r.Feed(c.data(), c.size());
        drain();
    }
    if (leftover) *leftover = r.Buffered();
    return got;
}

std::vector<std::string> Bytewise(const std::string& in) {
    std::vector<std::string> chunks;
    for (char c : in) chunks.emplace_back(1, c);
    return chunks;
}

struct SCase {
    const char* name;
    std::string input;
    std::vector<SNext> plan;
    std::vector<std::string> want;
};

const std::vector<SCase>& Cases() {
    static const std::vector<SCase> cases = {
        {"SessionWithListingStatAndTop",
         "+OK Dovecot ready.\r\n"
         "+OK\r\n"
         "+OK Logged in.\r\n"
         "+OK\r\n1 000000017a3c0001\r\n2 000000027a3c0002\r\n.\r\n"
         "+OK 2 320\r\n"
         "+OK\r\nReturn-Path: <a@b.example>\r\nSubject: hi\r\n\r\n..dotted\r\nbody\r\n.\r\n"
         "-ERR There's no message 3.\r\n"
         "+OK Logging out.\r\n",
         {kStatus, kStatus, kStatus, kStatus, Body(), kStatus, kStatus, Body(), kStatus, kStatus},
         {"+|OK Dovecot ready.", "+|OK", "+|OK Logged in.", "+|OK",
          "B|1 000000017a3c0001\r\n2 000000027a3c0002\r\n", "+|OK 2 320", "+|OK",
          "B|Return-Path: <a@b.example>\r\nSubject: hi\r\n\r\n.dotted\r\nbody\r\n",
          "-|ERR There's no message 3.", "+|OK Logging out."}},
        // An id that ends in a full stop is no end of the listing: only a
        // line that is "." alone is.
        {"ListingWhoseIdsEndInFullStop",
         "+OK\r\n1 abc.\r\n2 def.\r\n3 ghi\r\n.\r\n+OK 3 900\r\n",
         {kStatus, Body(), kStatus},
         {"+|OK", "B|1 abc.\r\n2 def.\r\n3 ghi\r\n", "+|OK 3 900"}},
        {"DotStuffedLines",
         "..\r\n...\r\n..x\r\n.\r\n",
         {Body()},
         {"B|.\r\n..\r\n.x\r\n"}},
        {"LoneDotBeforeTextIsDropped", ".x\r\n.\r\n", {Body()}, {"B|x\r\n"}},
        {"EmptyBody", ".\r\n+OK\r\n", {Body(), kStatus}, {"B|", "+|OK"}},
        {"BareLineFeeds",
         "+OK hi\n1 a\n..b\n.\n-ERR no\n",
         {kStatus, Body(), kStatus},
         {"+|OK hi", "B|1 a\n.b\n", "-|ERR no"}},
        {"CarriageReturnInsideLineIsText", "+OK a\rb\r\n", {kStatus}, {"+|OK a\rb"}},
        {"EightBitAndNulBytes", "+OK \xff\0z\r\n\xe9t\xe9\0\r\n.\r\n"s, {kStatus, Body()},
         {"+|OK \xff\0z"s, "B|\xe9t\xe9\0\r\n"s}},
        {"LineWithoutSignIsProtocolError",
         "* hello\r\n\r\n+OK\r\n",
         {kStatus, kStatus, kStatus},
         {"?|* hello", "?|", "+|OK"}},
        {"BodyLongerThanCapIsCutAndReadToItsEnd",
         "+OK\r\n0123456789\r\nabc\r\n.\r\n+OK after\r\n",
         {kStatus, Body(5), kStatus},
         {"+|OK", "B|01234 [cut]", "+|OK after"}},
        {"BodyOfExactlyCapIsWhole", "abcd\r\n.\r\n", {Body(6)}, {"B|abcd\r\n"}},
    };
    return cases;
}

TEST(ReplyReader, SameRepliesHoweverTheBytesAreSplit) {
    for (const SCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::size_t leftover = 1;
        EXPECT_EQ(ReadAll(c.plan, {c.input}, &leftover), c.want) << "in one chunk";
        EXPECT_EQ(leftover, 0u);
        for (std::size_t k = 1; k < c.input.size(); ++k)
            EXPECT_EQ(ReadAll(c.plan, {c.input.substr(0, k), c.input.substr(k)}), c.want)
                << "split at " << k;
        EXPECT_EQ(ReadAll(c.plan, Bytewise(c.input)), c.want) << "byte at a time";
    }
}

TEST(ReplyReader, KeepsBytesOfLaterRepliesUntilAskedFor) {
    CReplyReader r;
    const std::string in = "+OK one\r\n+OK two\r\n+OK thr";
    r.Feed(in.data(), in.size());   // nothing asked for yet
    EXPECT_FALSE(r.Complete());
    EXPECT_EQ(r.Buffered(), in.size());

    SReply reply;
    r.ExpectStatus();
    ASSERT_TRUE(r.TakeStatus(reply));
    EXPECT_EQ(reply.line, "OK one");
    r.ExpectStatus();
    ASSERT_TRUE(r.TakeStatus(reply));
    EXPECT_EQ(reply.line, "OK two");
    r.ExpectStatus();
    EXPECT_FALSE(r.Complete());
    r.Feed("ee\r\n", 4);
    ASSERT_TRUE(r.TakeStatus(reply));
    EXPECT_EQ(reply.line, "OK three");
    EXPECT_EQ(r.Buffered(), 0u);
}

TEST(ReplyReader, StatusLineIsCappedAndTheNextReplyStillFound) {
    const std::size_t cap = CReplyReader::kStatusLineCap;
    struct {
        std::size_t length;   // text after the sign
        bool cut;
    } rows[] = {{cap - 1, false}, {cap, false}, {cap + 1, true}, {cap + 70000, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string text(row.length, 'a');
        const std::string in = "+" + text + "\r\n+OK next\r\n";
        const std::string want = "+|" + text.substr(0, cap) + (row.cut ? " [cut]" : "");
        const std::vector<std::string> expected = {want, "+|OK next"};
        // Whole, split between the text and its CR, and split between CR
        // and LF: a CR at the cap must still read as the line end.
        const std::size_t cr = 1 + row.length;
        EXPECT_EQ(ReadAll({kStatus, kStatus}, {in}), expected);
        EXPECT_EQ(ReadAll({kStatus, kStatus}, {in.substr(0, cr), in.substr(cr)}), expected);
        EXPECT_EQ(ReadAll({kStatus, kStatus}, {in.substr(0, cr + 1), in.substr(cr + 1)}), expected);
    }
}

TEST(ReplyReader, LongBodyKeepsOnlyTheCapAndTheStreamStaysInStep) {
    std::string line = "Received: from somewhere" + std::string(70, 'x') + "\r\n";
    std::string in = "+OK\r\n";
    while (in.size() < 1024 * 1024) in += line;
    in += ".\r\n+OK after\r\n";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < in.size(); at += 4093) chunks.push_back(in.substr(at, 4093));

    const std::size_t cap = 64 * 1024;
    const auto got = ReadAll({kStatus, Body(cap), kStatus}, chunks);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "B|" + in.substr(5, cap) + " [cut]");
    EXPECT_EQ(got[2], "+|OK after");
}

TEST(ReplyReader, GivenUpItemIsReadToItsEndBeforeTheNextReply) {
    // A wait that ended on Stop leaves its reply half read; the reply to the
    // next command (QUIT) must not be taken from the rest of it.
    struct {
        const char* name;
        SNext givenUp;
        std::string before, after;
    } rows[] = {
        {"Body", Body(), "Return-Path: <a@b>\r\nSub", "ject: x\r\n..\r\n.\r\n+OK bye\r\n"},
        {"StatusLine", kStatus, "+OK 2 3", "20\r\n+OK bye\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CReplyReader r;
        Expect(r, row.givenUp);
        r.Feed(row.before.data(), row.before.size());
        ASSERT_FALSE(r.Complete());
        r.ExpectStatus();
        for (char c : row.after) r.Feed(&c, 1);
        SReply reply;
        ASSERT_TRUE(r.TakeStatus(reply));
        EXPECT_EQ(reply.sign, '+');
        EXPECT_EQ(reply.line, "OK bye");
    }
}

}  // namespace

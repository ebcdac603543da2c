// The one reading of a UIDL listing, for the check and both deletions.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pop3/uid_listing.h"
#include "support/layers.h"

// Each case is a UIDL body and the number-to-id map it must give. The test checks both lookups
// against that map, then asks for numbers and ids that are not listed: those come back as "0" and
// 0.
TEST(UidListingTest, TrustedListings) {
    struct SCase {
        const char* name;
        std::string body;
        // An ordered map keyed by message number, so the "out of order" body compares equal to the
        // map however its lines came.
        std::map<long, std::string> ids;
    };
    // Blanks after the id are dropped, a bare LF ends a line like CRLF, and a last line without
    // any line end still counts. A trailing "." belongs to the id ("aaa.").
    const SCase cases[] = {
        {"empty mailbox", "", {}},
        {"in order", "1 aaa.\r\n2 bbb\r\n3 ccc\r\n", {{1, "aaa."}, {2, "bbb"}, {3, "ccc"}}},
        {"out of order", "3 c\r\n1 a\r\n2 b\r\n", {{1, "a"}, {2, "b"}, {3, "c"}}},
        {"bare LF line ends", "1 a\n2 b\n", {{1, "a"}, {2, "b"}}},
        {"blanks around the id", "1   a  \r\n", {{1, "a"}}},
        {"no line end on the last line", "1 a\r\n2 b", {{1, "a"}, {2, "b"}}},
        {"the longest id RFC 1939 allows", "1 " + std::string(70, '~') + "\r\n",
         {{1, std::string(70, '~')}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without the cut flag that the refused cases pass explicitly.
        const SUidListing l = ParseUidListing(c.body);
        EXPECT_TRUE(l.Valid()) << l.fault;
        EXPECT_EQ(l.idOfNumber, c.ids);
        for (const auto& [n, id] : c.ids) {
            EXPECT_EQ(l.IdOf(n), id);
            EXPECT_EQ(l.NumberOf(id), n);
        }
        // Number 0 and the number one past the last message are both unlisted. For the empty
        // mailbox that is IdOf(1), which also reads as "0".
        EXPECT_EQ(l.IdOf(0), "0");
        EXPECT_EQ(l.IdOf(static_cast<long>(c.ids.size()) + 1), "0");
        EXPECT_EQ(l.NumberOf("zzz"), 0);
    }
}

// A listing that cannot be trusted to name each message exactly once names
// none, and says why.
TEST(UidListingTest, RefusedListingsNameNoMessage) {
    // cut is handed to the parser as the listing's truncation flag; alone it turns a well-formed
    // body into "the listing was cut short".
    struct SCase {
        const char* name;
        std::string body;
        bool cut;
        std::string fault;
    };
    // Quoted lines show control bytes, tab and NUL included, as "?". They are cut after 80 bytes
    // plus "...": "x" and 100 "y" show as "x" and 79 "y". A number must fit in nine digits:
    // 999999999 is read and judged out of range, while ten digits fail as not "number id". A
    // number counts as outside when it exceeds the count of lines: "3 b" among two lines, or 0.
    const SCase cases[] = {
        {"a line without an id", "1 a\r\n2\r\n", false, "a line without a unique id: \"2\""},
        {"an id of blanks only", "1   \r\n", false, "a line without a unique id: \"1   \""},
        {"an id listed twice", "1 a\r\n2 a\r\n", false, "unique id \"a\" listed twice"},
        {"a number listed twice", "1 a\r\n1 b\r\n", false, "message number 1 listed twice"},
        {"a number above the count", "1 a\r\n3 b\r\n", false,
         "message number 3 outside the 2 messages listed"},
        {"number 0", "0 a\r\n", false, "message number 0 outside the 1 messages listed"},
        {"a line that is no listing line", "1 a\r\nb 2\r\n", false,
         "a line that is not \"number id\": \"b 2\""},
        {"a tab after the number", "1\ta\r\n", false, "a line that is not \"number id\": \"1?a\""},
        {"a blank inside the id", "1 a b\r\n", false,
         "a unique id with a blank or control byte: \"1 a b\""},
        {"a control byte inside the id", std::string("1 a\x01z\r\n", 7), false,
         "a unique id with a blank or control byte: \"1 a?z\""},
        {"a ten-digit number", "1234567890 a\r\n", false,
         "a line that is not \"number id\": \"1234567890 a\""},
        {"an empty line", "1 a\r\n\r\n", false, "a line that is not \"number id\": \"\""},
        {"cut at the cap", "1 a\r\n", true, "the listing was cut short"},
        {"a long line is shown cut", "x" + std::string(100, 'y') + "\r\n", false,
         "a line that is not \"number id\": \"x" + std::string(79, 'y') + "...\""},
        {"a lone CR line", "\r", false, "a line that is not \"number id\": \"\""},
        {"the largest number read", "999999999 a\n", false,
         "message number 999999999 outside the 1 messages listed"},
        {"NUL as the id", std::string("1 \0\n", 4), false,
         "a unique id with a blank or control byte: \"1 ?\""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SUidListing l = ParseUidListing(c.body, c.cut);
        // A refused listing keeps nothing: Size is 0, and even "a", which stood in most of these
        // bodies, is not found.
        EXPECT_FALSE(l.Valid());
        EXPECT_EQ(l.fault, c.fault);
        EXPECT_EQ(l.Size(), 0u);
        EXPECT_EQ(l.IdOf(1), "0");
        EXPECT_EQ(l.NumberOf("a"), 0);
    }
}

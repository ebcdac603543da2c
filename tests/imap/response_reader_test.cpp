/*
 * Tests for CImapResponseReader, which turns raw server bytes into parsed IMAP responses. Bytes go
 * in through Feed in pieces of any size, and Take hands out each complete response until it
 * returns false. A response can be untagged, tagged or a continuation, and its values can be
 * atoms, quoted strings, literals, numbers, NIL or nested lists; FETCH data is looked up by key
 * with Find. Bad input or a broken cap sets Failed and FailReason, after which nothing more comes
 * out until Reset is called.
 */
#include "imap/response_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "support/layers.h"

namespace {

using EValue = SImapValue::EKind;

// Feeds `bytes` cut at the given positions; returns every response taken.
std::vector<SImapResponse> ImapReadPieces(CImapResponseReader& r, const std::string& bytes,
                                          std::vector<std::size_t> cuts = {}) {
    // cuts must rise and stay within bytes. The end is added so the last piece reaches it, and
    // every ready response is drained after each piece. Example: cuts {20} feeds bytes 0 to 20,
    // then 20 to the end.
    std::vector<SImapResponse> out;
    cuts.push_back(bytes.size());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        r.Feed(bytes.data() + from, cut - from);
        from = cut;
        SImapResponse resp;
        while (r.Take(resp)) out.push_back(resp);
    }
    return out;
}

// The literal counts match their bytes: the header lines and blank line make 36 bytes and
// "Hello\r\nthere" makes 12. So line ends inside a literal must be taken as data, not as the end
// of the response.
const std::string kImapFetch =
    "* 12 FETCH (UID 4711 RFC822.SIZE 2048 BODY[HEADER] {36}\r\n"
    "From: a@example.org\r\n"
    "Subject: hi\r\n\r\n"
    " BODY[TEXT]<0> {12}\r\nHello\r\nthere FLAGS (\\Recent))\r\n"
    "a7 OK [READ-ONLY] UID FETCH completed\r\n";

TEST(ImapResponseReaderKinds, ValuesOfEveryKind) {
    CImapResponseReader r;
    const auto got = ImapReadPieces(
        r, "* LIST (\\HasNoChildren \\Junk) \"/\" \"a \\\"q\\\" \\\\ b\" NIL nil 4294967296 {3}\r\n(x)"
           " () ((1 (2)) \"\")\r\n");
    ASSERT_FALSE(r.Failed()) << r.FailReason();
    ASSERT_EQ(got.size(), 1u);
    const auto& v = got[0].values;
    EXPECT_EQ(got[0].kind, SImapResponse::EKind::Untagged);
    EXPECT_EQ(got[0].name, "LIST");
    ASSERT_EQ(v.size(), 9u);
    ASSERT_EQ(v[0].kind, EValue::List);
    ASSERT_EQ(v[0].items.size(), 2u);
    EXPECT_TRUE(v[0].items[1].IsAtom("\\junk"));
    EXPECT_EQ(v[1].kind, EValue::String);
    EXPECT_EQ(v[1].text, "/");
    EXPECT_EQ(v[2].text, "a \"q\" \\ b");
    EXPECT_EQ(v[3].kind, EValue::Nil);
    EXPECT_EQ(v[4].kind, EValue::Nil);
    EXPECT_EQ(v[5].kind, EValue::Number);
    EXPECT_EQ(v[5].number, 4294967296u);
    EXPECT_EQ(v[6].kind, EValue::String);
    EXPECT_EQ(v[6].text, "(x)");  // a literal's bytes are never parsed
    EXPECT_EQ(v[7].kind, EValue::List);
    EXPECT_TRUE(v[7].items.empty());
    ASSERT_EQ(v[8].items.size(), 2u);
    EXPECT_EQ(v[8].items[0].items[1].items[0].number, 2u);
    EXPECT_EQ(v[8].items[1].kind, EValue::String);
    EXPECT_EQ(v[8].items[1].text, "");
}

// The tag keeps its case ("A3") and the name is upper-cased ("no" becomes "NO"). The code is the
// text between the brackets. Only the one space after the name or code is dropped, so "no
// missing" leaves "  missing". A bare "+" gives a continuation with empty text.
TEST(ImapResponseReaderKinds, StatusLinesAndContinuations) {
    struct Case {
        const char* in;
        SImapResponse::EKind kind;
        const char* tag;
        const char* name;
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"a1 OK [UIDVALIDITY 3857529045] done\r\n", SImapResponse::EKind::Tagged, "a1", "OK",
         "UIDVALIDITY 3857529045", "done"},
        {"a2 no   missing\r\n", SImapResponse::EKind::Tagged, "a2", "NO", "", "  missing"},
        {"A3 BAD\r\n", SImapResponse::EKind::Tagged, "A3", "BAD", "", ""},
        {"* BYE [ALERT] shutting down\r\n", SImapResponse::EKind::Untagged, "", "BYE", "ALERT",
         "shutting down"},
        {"* OK [PERMANENTFLAGS (\\Deleted \\*)] Limited\r\n", SImapResponse::EKind::Untagged, "", "OK",
         "PERMANENTFLAGS (\\Deleted \\*)", "Limited"},
        {"+ R28=\r\n", SImapResponse::EKind::Continuation, "", "", "", "R28="},
        {"+\r\n", SImapResponse::EKind::Continuation, "", "", "", ""},
    };
    for (const Case& c : cases) {
        CImapResponseReader r;
        const auto got = ImapReadPieces(r, c.in);
        ASSERT_FALSE(r.Failed()) << c.in << r.FailReason();
        ASSERT_EQ(got.size(), 1u) << c.in;
        EXPECT_EQ(got[0].kind, c.kind) << c.in;
        EXPECT_EQ(got[0].tag, c.tag) << c.in;
        EXPECT_EQ(got[0].name, c.name) << c.in;
        EXPECT_EQ(got[0].code, c.code) << c.in;
        EXPECT_EQ(got[0].text, c.text) << c.in;
    }
}

// A leading number sets hasNumber, even when it is 0, and the name is upper-cased ("recent"
// becomes "RECENT"). CAPABILITY words come out as atom values.
TEST(ImapResponseReaderKinds, NumberedAndNamedData) {
    CImapResponseReader r;
    const auto got =
        ImapReadPieces(r, "* 23 EXISTS\r\n* CAPABILITY IMAP4rev1 MOVE AUTH=PLAIN\r\n* 0 recent\r\n");
    ASSERT_FALSE(r.Failed()) << r.FailReason();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].hasNumber);
    EXPECT_EQ(got[0].number, 23u);
    EXPECT_EQ(got[0].name, "EXISTS");
    EXPECT_FALSE(got[1].hasNumber);
    ASSERT_EQ(got[1].values.size(), 3u);
    EXPECT_TRUE(got[1].values[2].IsAtom("AUTH=PLAIN"));
    EXPECT_EQ(got[2].name, "RECENT");
    EXPECT_EQ(got[2].number, 0u);
}

// Find ignores case in the key ("uid" finds UID) and matches the whole key, section and partial
// included, so "BODY[TEXT]" finds nothing when only "BODY[TEXT]<0>" was sent. ASSERT inside a
// helper only returns from the helper, so callers check HasFatalFailure.
void ImapExpectFetch(const std::vector<SImapResponse>& got) {
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "FETCH");
    EXPECT_EQ(got[0].number, 12u);
    ASSERT_EQ(got[0].values.size(), 1u);
    const SImapValue& data = got[0].values[0];
    ASSERT_NE(data.Find("uid"), nullptr);
    EXPECT_EQ(data.Find("UID")->number, 4711u);
    EXPECT_EQ(data.Find("RFC822.SIZE")->number, 2048u);
    ASSERT_NE(data.Find("BODY[HEADER]"), nullptr);
    EXPECT_EQ(data.Find("BODY[HEADER]")->text, "From: a@example.org\r\nSubject: hi\r\n\r\n");
    ASSERT_NE(data.Find("BODY[TEXT]<0>"), nullptr);
    EXPECT_EQ(data.Find("BODY[TEXT]<0>")->text, "Hello\r\nthere");
    EXPECT_EQ(data.Find("FLAGS")->kind, EValue::List);
    EXPECT_EQ(data.Find("BODY[TEXT]"), nullptr);
    EXPECT_EQ(got[1].kind, SImapResponse::EKind::Tagged);
    EXPECT_EQ(got[1].code, "READ-ONLY");
}

TEST(ImapResponseReaderFetch, HeaderTextSizeAndUid) {
    CImapResponseReader r;
    const auto got = ImapReadPieces(r, kImapFetch);
    ASSERT_FALSE(r.Failed()) << r.FailReason();
    ImapExpectFetch(got);
}

// Every cut in two and three pieces, through counts, line ends and literals.
TEST(ImapResponseReaderFetch, SameResponsesWhereverTheBytesAreCut) {
    // Every single cut, 0 and the full length included, so empty pieces are fed too. The pairs
    // below step by 3 and 2 to keep the count down, and with b equal to a the middle piece is
    // empty.
    for (std::size_t a = 0; a <= kImapFetch.size(); ++a) {
        CImapResponseReader r;
        const auto got = ImapReadPieces(r, kImapFetch, {a});
        ASSERT_FALSE(r.Failed()) << a << r.FailReason();
        ImapExpectFetch(got);
        if (HasFatalFailure()) FAIL() << "cut at " << a;
    }
    for (std::size_t a = 0; a <= kImapFetch.size(); a += 3)
        for (std::size_t b = a; b <= kImapFetch.size(); b += 2) {
            CImapResponseReader r;
            ImapExpectFetch(ImapReadPieces(r, kImapFetch, {a, b}));
            if (HasFatalFailure()) FAIL() << "cuts at " << a << ", " << b;
        }
}

TEST(ImapResponseReaderFetch, NonSynchronisingLiteralAndEmptyLiteral) {
    CImapResponseReader r;
    // A {4+} literal is read just like a synchronising one. {0} yields an empty string, and
    // parsing goes on to the ")".
    const auto got = ImapReadPieces(r, "* 1 FETCH (BODY[] {4+}\r\nab\r\n BODY[TEXT] {0}\r\n)\r\n");
    ASSERT_FALSE(r.Failed()) << r.FailReason();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values[0].Find("BODY[]")->text, "ab\r\n");
    EXPECT_EQ(got[0].values[0].Find("BODY[TEXT]")->text, "");
}

TEST(ImapResponseReaderFetch, ByeBetweenTheMessagesOfAFetch) {
    CImapResponseReader r;
    // The cut at 20 falls inside "BODY[HEADER]". The literal's lone LF is accepted as data,
    // whereas outside a literal a line without CR fails. BYE comes out as its own response and the
    // next FETCH is still read.
    const auto got = ImapReadPieces(
        r, "* 1 FETCH (UID 5 BODY[HEADER] {2}\r\nx\n)\r\n* BYE server going down\r\n* 2 FETCH (UID 6)\r\n",
        {20});
    ASSERT_FALSE(r.Failed()) << r.FailReason();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].values[0].Find("BODY[HEADER]")->text, "x\n");
    EXPECT_EQ(got[1].name, "BYE");
    EXPECT_EQ(got[1].text, "server going down");
    EXPECT_EQ(got[2].values[0].Find("UID")->number, 6u);
}

struct SImapBadCase {
    std::string in;
    const char* reason;  // a part of the reason
};

// Each bad case is followed by a good EXISTS line that must never come out; responses read before
// the fault may appear. The reason is matched as a substring. After Reset, a new tagged OK must be
// read with no failure.
void ImapExpectFailures(const std::vector<SImapBadCase>& cases) {
    for (const SImapBadCase& c : cases) {
        CImapResponseReader r;
        // Feed what came before the fault, and again after it: nothing more
        // comes out once the reader has stopped.
        const auto got = ImapReadPieces(r, c.in + "* 1 EXISTS\r\n");
        EXPECT_TRUE(r.Failed()) << c.in.substr(0, 80);
        EXPECT_NE(r.FailReason().find(c.reason), std::string::npos)
            << c.in.substr(0, 80) << " -> " << r.FailReason();
        for (const SImapResponse& resp : got) EXPECT_NE(resp.name, "EXISTS") << c.in.substr(0, 80);
        r.Reset();
        const auto after = ImapReadPieces(r, "a1 OK fine\r\n");
        EXPECT_FALSE(r.Failed());
        EXPECT_EQ(after.size(), 1u);
    }
}

TEST(ImapResponseReaderCaps, EachCapStopsTheReaderAndIsNamed) {
    // Each input lies one past a cap. manyInList takes the "1 1 ..." items of many, from index 9,
    // into one list. Each list in lists drops one item, so it holds exactly kItemsCap items, and
    // the loop adds lists until their total passes kValuesCap. total holds two literals each at
    // the literal cap and must trip the response cap.
    const std::size_t lit = CImapResponseReader::kLiteralCap;
    std::string deep = "* X ";
    for (std::size_t i = 0; i <= CImapResponseReader::kDepthCap; ++i) deep += "(";
    deep += std::string(CImapResponseReader::kDepthCap + 1, ')') + "\r\n";
    std::string many = "* SEARCH";
    for (std::size_t i = 0; i <= CImapResponseReader::kItemsCap; ++i) many += " 1";
    std::string manyInList = "* X (" + many.substr(9) + ")\r\n";
    many += "\r\n";
    std::string lists = "* X";
    for (std::size_t i = 0; i * CImapResponseReader::kItemsCap <= CImapResponseReader::kValuesCap; ++i)
        lists += " (" + manyInList.substr(5, manyInList.size() - 5 - 5) + ")";
    lists += "\r\n";
    std::string total = "* 1 FETCH (A {" + std::to_string(lit) + "}\r\n" + std::string(lit, 'x') +
                        " B {" + std::to_string(lit) + "}\r\n";
    ImapExpectFailures({
        {"* OK " + std::string(CImapResponseReader::kLineCap, 'a') + "\r\n", "line cap"},
        // Refused on its count alone: no byte of it was sent.
        {"* 1 FETCH (BODY[] {100000000}\r\n", "literal cap"},
        {"* 1 FETCH (BODY[] {" + std::to_string(lit + 1) + "+}\r\n", "literal cap"},
        {"* 1 FETCH (BODY[] {99999999999999999999999}\r\n", "literal cap"},
        {deep, "depth cap"},
        {many, "items cap"},
        {manyInList, "items cap"},
        {lists, "values cap"},
        {total, "response cap"},
    });
}

TEST(ImapResponseReaderCaps, AtEachCapTheResponseIsRead) {
    // The same shapes exactly at each cap must be read. The long line has kLineCap bytes before
    // its CRLF, so the cap does not count the line end.
    std::string deep = "* X ";
    for (std::size_t i = 0; i < CImapResponseReader::kDepthCap; ++i) deep += "(";
    deep += std::string(CImapResponseReader::kDepthCap, ')') + "\r\n";
    std::string many = "* SEARCH";
    for (std::size_t i = 0; i < CImapResponseReader::kItemsCap; ++i) many += " 1";
    many += "\r\n";
    const std::string longLine = "* OK " + std::string(CImapResponseReader::kLineCap - 5, 'a') + "\r\n";
    for (const std::string& in : {deep, many, longLine}) {
        CImapResponseReader r;
        EXPECT_EQ(ImapReadPieces(r, in).size(), 1u) << in.substr(0, 40);
        EXPECT_FALSE(r.Failed()) << in.substr(0, 40) << r.FailReason();
    }
}

TEST(ImapResponseReaderMalformed, FailsWithAReason) {
    // Counts must be digits followed by "}" and CRLF, so "12x", "-1", an empty count and "{3} x"
    // all fail. A backslash in a quoted string may escape only a quote or a backslash, and two
    // spaces between values are refused.
    ImapExpectFailures({
        {"* 1 FETCH (UID 5\r\n", "not closed"},
        {"* 1 FETCH (UID 5))\r\n", "')'"},
        {"* 1 FETCH UID 5)\r\n", "')'"},
        {"* 1 FETCH (BODY[] {12x}\r\nabc)\r\n", "literal count"},
        {"* 1 FETCH (BODY[] {-1}\r\n)\r\n", "literal count"},
        {"* 1 FETCH (BODY[] {}\r\n)\r\n", "literal count"},
        {"* 1 FETCH (BODY[] {3} x)\r\n", "literal count"},
        {"* OK fine\rstill\r\n", "CR without LF"},
        {"* OK fine\n", "without CR"},
        {std::string("* OK a\0b\r\n", 10), "NUL"},
        {std::string("* 1 FETCH (A \"a\0\")\r\n", 20), "NUL"},
        {"* 1 FETCH (A \"open)\r\n", "quoted string"},
        {"* 1 FETCH (A \"a\\b\")\r\n", "backslash"},
        {"* 1 FETCH (BODY[HEADER UID 1)\r\n", "']'"},
        {"a1 MAYBE done\r\n", "neither OK, NO nor BAD"},
        {"\r\n", "neither tagged"},
        {"*\r\n", "space"},
        {"* OK [ALERT no end\r\n", "']'"},
        {"a1 OK done {3}\r\nabc\r\n", "after the end"},
        {"* 1 FETCH (UID  5)\r\n", "unexpected byte"},
    });
}

TEST(ImapResponseReaderMalformed, NulInsideALiteralIsKept) {
    CImapResponseReader r;
    // The explicit length of 29 keeps the NUL and the bytes after it, which a plain C string would
    // cut off; inside a literal the NUL is kept as data.
    const auto got = ImapReadPieces(r, std::string("* 1 FETCH (BODY[] {3}\r\na\0b)\r\n", 29));
    ASSERT_FALSE(r.Failed()) << r.FailReason();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values[0].Find("BODY[]")->text, std::string("a\0b", 3));
}

}  // namespace

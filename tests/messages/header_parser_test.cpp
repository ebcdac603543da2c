// Header parsing: the cells of a message row and the preview body, from the
// stored (lowered) TOP reply of one message.

#include "messages/header_parser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include "support/layers.h"

namespace {

// ParserLines joined the way the server sends them, each ended by "\r\n".
std::string ParserLines(std::initializer_list<std::string> lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// kA3 is the address passed as the account in the own-address cases, so the to/cc reordering
// applies to it; the other three only ever appear as other people's addresses.
const std::string kA1 = "ann@one.example";
const std::string kA2 = "bert@two.example";
const std::string kA3 = "me@home.example";
const std::string kA4 = "cleo@four.example";

// Each header the parser reads appears once, in lower case as stored text is. The to value ends in
// a comma, so the indented next line is joined onto it. The body is a single line after the blank
// one.
std::string WorkedExample() {
    return ParserLines({"+ok 2345 octets",
                  "return-path: <" + kA1 + ">",
                  "from: \"ann b\" <" + kA1 + ">",
                  "to: " + kA2 + ",",
                  " " + kA3,
                  "cc: " + kA4,
                  "subject: hello there",
                  "date: mon, 06 jan 2003 10:11:12 +0100",
                  "",
                  "one"});
}

// 2345 / 1024 = 2.290…, printed with two decimals and padded to seven characters as "  2.29k".
// To/cc reads "bert, me" from the joined continuation, then ", cleo" from cc, and me moves to the
// front because it is the account. The return path loses its angle brackets, and the preview body
// keeps its CRLF.
TEST(HeaderParser, WorkedExampleFillsEveryCell) {
    const SParsedHeader h = ParseStoredText(WorkedExample(), kA3);
    EXPECT_EQ(h.size, "  2.29k");
    EXPECT_EQ(h.date, "06 jan 2003");
    EXPECT_EQ(h.toCc, kA3 + ", " + kA2 + ", " + kA4);
    EXPECT_EQ(h.from, "ann b (" + kA1 + ")");
    EXPECT_EQ(h.subject, "hello there");
    EXPECT_EQ(h.returnPath, kA1);
    EXPECT_EQ(MessageBody(WorkedExample(), false), "one\r\n");
}

// Empty text, a word, bare line breaks, colons and a lone NUL byte hold no known label, so every
// cell must stay nullopt rather than empty. PrintToString shows the NUL and control bytes as
// escapes in a failure message.
TEST(HeaderParser, TextWithoutLabelsWritesNothing) {
    for (const std::string& text : {std::string(), std::string("hello"), std::string("\r\n\r\n"),
                                   std::string("\n\n\n:::"), std::string(1, '\0')}) {
        const SParsedHeader h = ParseStoredText(text, kA3);
        EXPECT_FALSE(h.size || h.date || h.toCc || h.from || h.subject || h.returnPath)
            << "text: " << testing::PrintToString(text);
    }
}

using Cell = std::optional<std::string> SParsedHeader::*;

// One row of a cell table. The stored text and account go to ParseStoredText, and cell selects
// which optional member of SParsedHeader is checked, so one TEST_P serves every cell. An expected
// nullopt means the parser must leave that cell unwritten.
struct SCellCase {
    const char* name;
    std::string stored;
    std::string account;  // own address, lower case
    Cell cell;
    std::optional<std::string> expected;
};

// Names each instantiated case after the row instead of a running index; gtest needs these names
// unique and made of letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<SCellCase>& info) { return info.param.name; }
// Lets gtest print a failing parameter as its name rather than as the raw bytes of the struct.
void PrintTo(const SCellCase& c, std::ostream* os) { *os << c.name; }

class HeaderCellTest : public testing::TestWithParam<SCellCase> {};

TEST_P(HeaderCellTest, Cell) {
    const SCellCase& c = GetParam();
    const SParsedHeader h = ParseStoredText(c.stored, c.account);
    // h.*c.cell reads the member through the pointer-to-member; comparing optionals checks
    // presence as well as value.
    EXPECT_EQ(h.*c.cell, c.expected) << "stored: " << testing::PrintToString(c.stored);
}

// Longer than the subject limit, so the cut shows; it is used whole and as a 98-character prefix.
const std::string k120(120, 's');
const std::string k151 = std::string(140, 'x') + "@y.example";  // 150 characters
const std::string kNone;

// The size is the number after "+ok " divided by 1024, with two decimals, right-aligned in seven
// characters. 1234 gives 1.205 → "  1.21k" and 11 gives "  0.01k", but 10 writes nothing. 1024000
// gives "1000.00k", wider than seven and not cut. The number must follow exactly one blank, and
// one at the very end of the text counts for nothing. Leading digits count even when letters
// follow (2048 → "  2.00k"), and a minus sign gives no size. The saturated result 9007199254740992
// is 2^53, that is 2^63 / 1024.
INSTANTIATE_TEST_SUITE_P(
    Size, HeaderCellTest,
    testing::Values(
        SCellCase{"Octets1234", ParserLines({"+ok 1234 octets"}), "", &SParsedHeader::size, "  1.21k"},
        SCellCase{"Octets10IsTooSmall", ParserLines({"+ok 10 octets"}), "", &SParsedHeader::size,
                  std::nullopt},
        SCellCase{"Octets11", ParserLines({"+ok 11 octets"}), "", &SParsedHeader::size, "  0.01k"},
        SCellCase{"ThousandKilobytesIsWider", ParserLines({"+ok 1024000 octets"}), "",
                  &SParsedHeader::size, "1000.00k"},
        // A bare "+OK" (TOP on many servers): the next line's first word
        // holds no digits.
        SCellCase{"BareOkHasNoSize", ParserLines({"+ok", "return-path: <a@b.example>"}), "",
                  &SParsedHeader::size, std::nullopt},
        SCellCase{"NoBlankAfterNumber", "+ok 2345", "", &SParsedHeader::size, std::nullopt},
        SCellCase{"TwoBlanksAfterOk", ParserLines({"+ok  2345 octets"}), "", &SParsedHeader::size,
                  std::nullopt},
        SCellCase{"OkAtVeryEnd", "+ok", "", &SParsedHeader::size, std::nullopt},
        SCellCase{"NegativeNumber", ParserLines({"+ok -5000 octets"}), "", &SParsedHeader::size,
                  std::nullopt},
        SCellCase{"DigitsThenLetters", ParserLines({"+ok 2048xyz octets"}), "", &SParsedHeader::size,
                  "  2.00k"},
        // A run of digits too long for any integer saturates instead of
        // wrapping round to a small or negative size.
        SCellCase{"HugeDigitRunSaturates", ParserLines({"+ok " + std::string(40, '9') + " octets"}),
                  "", &SParsedHeader::size, "9007199254740992.00k"}),
    CaseName);

// The date cell starts a fixed count of characters past the label and ends before the hour, found
// through the first colon of the time. A one-digit day therefore still yields the whole date. The
// cell needs the blank after the label and a colon on the same line, far enough in to leave a date
// before it. "mon, 1:2" leaves none, and a date with no time must not borrow the next header's
// colon.
INSTANTIATE_TEST_SUITE_P(
    Date, HeaderCellTest,
    testing::Values(
        SCellCase{"WithWeekday", ParserLines({"x", "date: mon, 06 jan 2003 10:11:12 +0100"}), "",
                  &SParsedHeader::date, "06 jan 2003"},
        SCellCase{"OneDigitDay", ParserLines({"x", "date: tue, 7 jan 2003 09:11:12 +0100"}), "",
                  &SParsedHeader::date, "7 jan 2003"},
        // The weekday skip takes the day, the blank and the month's first letter.
        SCellCase{"WithoutWeekday", ParserLines({"x", "date: 06 jan 2003 10:11:12 +0100"}), "",
                  &SParsedHeader::date, "an 2003"},
        SCellCase{"NoBlankAfterLabel", ParserLines({"x", "date:mon, 06 jan 2003 10:11:12"}), "",
                  &SParsedHeader::date, std::nullopt},
        SCellCase{"ColonTooEarly", ParserLines({"x", "date: mon, 1:2"}), "", &SParsedHeader::date,
                  std::nullopt},
        SCellCase{"LabelAtEnd", "x\ndate: ", "", &SParsedHeader::date, std::nullopt},
        // A date without a time must not reach into the next header's colon.
        SCellCase{"NoTimeOnDateLine",
                  ParserLines({"x", "date: mon, 06 jan 2003", "subject: hello world"}), "",
                  &SParsedHeader::date, std::nullopt}),
    CaseName);

// The to value is read to its line end. It is joined with an indented next line only when it ends
// in a comma and that line is itself ended. Cc is appended after ", " but alone writes nothing,
// while an empty to writes an empty cell. With an account, an occurrence followed by a comma is
// removed with it, and the address is put first followed by ", ". A last occurrence leaves the
// comma before it, so "bert, me" becomes "me, bert, ". Past 150 characters the cell is cut to 150
// and marked " [>150]".
INSTANTIATE_TEST_SUITE_P(
    ToCc, HeaderCellTest,
    testing::Values(
        SCellCase{"CommaJoinsNextLine", ParserLines({"x", "to: " + kA2 + ",", " " + kA3, "y: z"}), "",
                  &SParsedHeader::toCc, kA2 + ", " + kA3},
        SCellCase{"NoCommaNoContinuation", ParserLines({"x", "to: " + kA2, " " + kA3}), "",
                  &SParsedHeader::toCc, kA2},
        SCellCase{"CommaAtTextEnd", "x\r\nto: " + kA2 + ",\r\n " + kA3, "",
                  &SParsedHeader::toCc, kA2 + ","},
        SCellCase{"CcAppended", ParserLines({"x", "cc: " + kA4, "to: " + kA2}), "",
                  &SParsedHeader::toCc, kA2 + ", " + kA4},
        SCellCase{"CcWithoutTo", ParserLines({"x", "cc: " + kA4}), "", &SParsedHeader::toCc,
                  std::nullopt},
        SCellCase{"EmptyToLine", ParserLines({"x", "to:", "from: a"}), "", &SParsedHeader::toCc, ""},
        // Quotes and angle brackets become blanks; blank runs are only halved.
        SCellCase{"QuotedNameRunsHalved", ParserLines({"x", "to: \"bert\" <" + kA2 + ">"}), "",
                  &SParsedHeader::toCc, "bert  " + kA2},
        SCellCase{"OwnAddressMovesFront", ParserLines({"x", "to: " + kA2 + ", " + kA3 + ", " + kA4}),
                  kA3, &SParsedHeader::toCc, kA3 + ", " + kA2 + ", " + kA4},
        SCellCase{"OwnAddressAlreadyFirst", ParserLines({"x", "to: " + kA3 + ", " + kA2}), kA3,
                  &SParsedHeader::toCc, kA3 + ", " + kA2},
        SCellCase{"OwnAddressLastLeavesComma", ParserLines({"x", "to: " + kA2 + ", " + kA3}), kA3,
                  &SParsedHeader::toCc, kA3 + ", " + kA2 + ", "},
        SCellCase{"OwnAddressTwice", ParserLines({"x", "to: " + kA2 + ", " + kA3, "cc: " + kA3}), kA3,
                  &SParsedHeader::toCc, kA3 + ", " + kA2 + ", "},
        SCellCase{"OwnAddressInAngles", ParserLines({"x", "to: " + kA2 + ", me <" + kA3 + ">"}), kA3,
                  &SParsedHeader::toCc, kA3 + ", " + kA2 + ", me "},
        // Part of a longer address is another person's address: left alone.
        SCellCase{"OwnAddressInsideLongerOne",
                  ParserLines({"x", "to: " + kA2 + ", jo" + kA3 + ", " + kA3 + "x"}), kA3,
                  &SParsedHeader::toCc, kA2 + ", jo" + kA3 + ", " + kA3 + "x"},
        SCellCase{"NoAccountAddress", ParserLines({"x", "to: " + kA2 + ", " + kA3}), "",
                  &SParsedHeader::toCc, kA2 + ", " + kA3},
        SCellCase{"Exactly150Kept", ParserLines({"x", "to: " + k151}), "", &SParsedHeader::toCc, k151},
        SCellCase{"Over150Cut", ParserLines({"x", "to: " + k151 + "z"}), "", &SParsedHeader::toCc,
                  k151 + " [>150]"}),
    CaseName);

// A quoted name and an angle address become "name (address)", and a blank just inside the quote is
// dropped. A bare address passes through even with no blank after "from:". "from:" ended by CRLF
// writes an empty cell, but one followed only by LF or by the end of the text writes nothing. The
// label only counts at a line start, so "reply-from:" is ignored.
INSTANTIATE_TEST_SUITE_P(
    From, HeaderCellTest,
    testing::Values(
        SCellCase{"QuotedName", ParserLines({"x", "from: \"ann b\" <" + kA1 + ">"}), "",
                  &SParsedHeader::from, "ann b (" + kA1 + ")"},
        SCellCase{"PlainAddress", ParserLines({"x", "from:" + kA1}), "", &SParsedHeader::from, kA1},
        SCellCase{"QuoteBeforeBlank", ParserLines({"x", "from: \" ann\" <" + kA1 + ">"}), "",
                  &SParsedHeader::from, "ann (" + kA1 + ")"},
        SCellCase{"EmptyLineWritesEmpty", ParserLines({"x", "from:"}), "", &SParsedHeader::from, ""},
        SCellCase{"LineFeedRightAfterLabel", "x\nfrom:\nmore", "", &SParsedHeader::from,
                  std::nullopt},
        SCellCase{"NoLineEnd", "x\nfrom: " + kA1, "", &SParsedHeader::from, std::nullopt},
        SCellCase{"NotAtLineStart", ParserLines({"x", "reply-from: " + kA1}), "", &SParsedHeader::from,
                  std::nullopt}),
    CaseName);

// The subject keeps its bytes as stored, encoded words and non-ASCII bytes included. It is cut to
// 99 characters counted from just after the colon, so a blank there uses one of them: 120
// characters after a blank keep 98, after no blank 99. A subject with no line break after it
// writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Subject, HeaderCellTest,
    testing::Values(
        SCellCase{"Plain", ParserLines({"x", "subject: hello there"}), "", &SParsedHeader::subject,
                  "hello there"},
        // 99 characters are kept counting the blank after the label.
        SCellCase{"OneHundredTwentyAfterBlank", ParserLines({"x", "subject: " + k120}), "",
                  &SParsedHeader::subject, k120.substr(0, 98)},
        SCellCase{"OneHundredTwentyNoBlank", ParserLines({"x", "subject:" + k120}), "",
                  &SParsedHeader::subject, k120.substr(0, 99)},
        SCellCase{"NinetyEightFits", ParserLines({"x", "subject: " + k120.substr(0, 98)}), "",
                  &SParsedHeader::subject, k120.substr(0, 98)},
        SCellCase{"EncodedWordKept", ParserLines({"x", "subject: =?utf-8?q?caf=c3=a9?="}), "",
                  &SParsedHeader::subject, "=?utf-8?q?caf=c3=a9?="},
        SCellCase{"EightBitKept", ParserLines({"x", "subject: caf\xc3\xa9"}), "",
                  &SParsedHeader::subject, "caf\xc3\xa9"},
        SCellCase{"NoLineEnd", "x\nsubject: hi", "", &SParsedHeader::subject, std::nullopt}),
    CaseName);

// The return path loses its angle brackets. A following reply-to line with content is appended
// after a comma, its quotes and brackets turned to blanks; a reply-to with nothing on its line is
// skipped. A label at a line start beats an earlier match inside a longer header name. With no
// line end the rest of the text is taken, and when the label's own line is empty the following
// text is taken with its CRLF.
INSTANTIATE_TEST_SUITE_P(
    ReturnPath, HeaderCellTest,
    testing::Values(
        SCellCase{"AtVeryStart", ParserLines({"return-path: <" + kA1 + ">", "from: x"}), "",
                  &SParsedHeader::returnPath, kA1},
        SCellCase{"ReplyToAppended",
                  ParserLines({"+ok", "return-path: <" + kA1 + ">", "reply-to: \"x\" <" + kA2 + ">"}),
                  "", &SParsedHeader::returnPath, kA1 + ",  x " + kA2},
        SCellCase{"EmptyReplyToLineIgnored",
                  "+ok\r\nreturn-path: <" + kA1 + ">\r\nreply-to:\nnext\r\n", "",
                  &SParsedHeader::returnPath, kA1},
        // A label at the start of a line wins over an earlier one inside
        // another header's name.
        SCellCase{"LineStartLabelPreferred",
                  ParserLines({"x-original-return-path: <" + kA2 + ">", "return-path: <" + kA1 + ">"}),
                  "", &SParsedHeader::returnPath, kA1},
        SCellCase{"NoLineEndTakesRest", "+ok\r\nreturn-path: <" + kA1 + ">", "",
                  &SParsedHeader::returnPath, kA1},
        SCellCase{"EmptyLineTakesRest", "+ok\r\nreturn-path:\n<" + kA1 + ">\r\n", "",
                  &SParsedHeader::returnPath, kA1 + "\r\n"},
        SCellCase{"Missing", ParserLines({"+ok", "from: " + kA1}), "", &SParsedHeader::returnPath,
                  std::nullopt}),
    CaseName);

// headerBox goes to MessageBody unchanged; when it is true the expected body is the whole stored
// text.
struct SParserBodyCase {
    const char* name;
    std::string stored;
    bool headerBox;
    std::string expected;
};

void PrintTo(const SParserBodyCase& c, std::ostream* os) { *os << c.name; }

class MessageBodyTest : public testing::TestWithParam<SParserBodyCase> {};

TEST_P(MessageBodyTest, Body) {
    const SParserBodyCase& c = GetParam();
    EXPECT_EQ(MessageBody(c.stored, c.headerBox), c.expected);
}

// Two parts, plain then html, each opened by a content-type line at a line start with its own
// blank line after the header block. The preview must land after the last such block, and the
// closing "." line stays in the body.
const std::string kMultipart = ParserLines({"+ok",
                                      "subject: parts",
                                      "content-type: multipart/alternative; boundary=b",
                                      "",
                                      "--b",
                                      "content-type: text/plain",
                                      "content-transfer-encoding: 7bit",
                                      "",
                                      "plain part",
                                      "--b",
                                      "content-type: text/html",
                                      "",
                                      "<p>html part</p>",
                                      "."});

// Without the header box, the body is what follows the first CRLF blank line. When a later line
// begins with "content-", it is what follows the blank line after the last such line. With no
// blank line it is the text after the first CRLF, and with no CRLF at all it is empty, so LF-only
// text gives nothing. A "content-" at the very start of the text is not a line start and is
// ignored. A last content line with no blank after it gives the text after its own line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBodyTest,
    testing::Values(
        SParserBodyCase{"Empty", "", false, ""},
        SParserBodyCase{"EmptyWithHeaderBox", "", true, ""},
        SParserBodyCase{"SimpleMessage", ParserLines({"+ok", "subject: a", "", "line 1", "line 2"}), false,
                  ParserLines({"line 1", "line 2"})},
        SParserBodyCase{"LastContentPart", kMultipart, false, ParserLines({"<p>html part</p>", "."})},
        SParserBodyCase{"HeaderBoxGivesWholeText", kMultipart, true, kMultipart},
        // No blank line: the text after the first line break.
        SParserBodyCase{"NoBlankLine", "+ok\r\nsubject: a\r\nfrom: b", false, "subject: a\r\nfrom: b"},
        SParserBodyCase{"NoLineBreak", "+ok 12 octets subject", false, ""},
        SParserBodyCase{"LineFeedsOnly", "+ok\nsubject: a\n\nbody\n", false, ""},
        SParserBodyCase{"ContentAtVeryStartNotALine", "content-type: x\r\n\r\nbody", false, "body"},
        SParserBodyCase{"ContentLineWithoutBlankAfter", "a\r\n\r\nb\ncontent-x\r\ny", false, "y"}),
    [](const testing::TestParamInfo<SParserBodyCase>& info) { return std::string(info.param.name); });

// Long texts must not make the parser slow or unsafe: many continuation
// lines, many content parts and a huge own-address list in one 64 KiB text.
TEST(HeaderParser, LongTextsStaySane) {
    // The to value ends in a comma, so the joined continuation lines run for about 30000 bytes.
    // They mix the account address with longer "jo…" addresses that must stay. Content parts then
    // pad the text to 64 KiB.
    std::string stored = "+ok 65536 octets\r\nreturn-path: <" + kA1 + ">\r\nto: " + kA2 + ",\r\n ";
    while (stored.size() < 30000) stored += kA3 + ",\r\n jo" + kA3 + ",\r\n ";
    stored += "last@x.example\r\n";
    while (stored.size() < 65536) stored += "\ncontent-type: text/plain\r\n\r\nx";
    const SParsedHeader h = ParseStoredText(stored, kA3);
    ASSERT_TRUE(h.toCc);
    // 157 is the 150-character cut plus the seven characters of " [>150]", so the cell stays
    // bounded however long the list grows.
    EXPECT_EQ(h.toCc->size(), 157u);
    // The account comes first, its standalone occurrences are gone, and each "jo…" address is kept
    // with its comma.
    const std::string front = kA3 + ", " + kA2 + ", jo" + kA3 + ", jo" + kA3 + ",";
    EXPECT_EQ(h.toCc->substr(0, front.size()), front);
    EXPECT_EQ(h.returnPath, kA1);
    // The status line claims 65536 octets: 65536 / 1024 = 64.00, padded to seven characters.
    EXPECT_EQ(h.size, " 64.00k");
    // Every padding part ends with a blank line and then "x", so the body of the last content part
    // is that single x.
    EXPECT_EQ(MessageBody(stored, false), "x");
}

}  // namespace

// A text kept in its own case gives the cells and the body of its lowered
// form; only ASCII capitals are lowered, so UTF-8 and Latin-1 bytes reach
// the cells as they were.
TEST(HeaderParser, TheOwnCaseParsesAsTheLoweredForm) {
    // Capitals appear in labels, addresses, the subject and the encoded word, next to non-ASCII
    // bytes that must pass through unchanged.
    const std::string original =
        ParserLines({"+OK 2345 octets", "Return-Path: <Ann@One.example>", "From: \"Ann B\" <Ann@One.example>",
               "To: Bert@Two.example,", " ME@home.example", "CC: " + kA4,
               "Subject: Caf\xC3\x89 \xC9t\xC9 =?UTF-8?B?SMOpbGxv?=",
               "Date: Mon, 06 Jan 2003 10:11:12 +0100", "Content-Type: text/plain",
               "", "Body ONE"});
    const std::string lowered = LowerStoredText(original);
    // No ASCII capital may survive the lowering.
    EXPECT_EQ(lowered.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    // The non-ASCII bytes keep their values while the ASCII letters around them, those of the
    // encoded word included, are lowered.
    EXPECT_NE(lowered.find("caf\xC3\x89 \xC9t\xC9 =?utf-8?b?smopbgxv?="), std::string::npos);
    // IsLoweredStoredText is true for text with no ASCII capital even when it holds non-ASCII
    // bytes, and false for the original.
    EXPECT_TRUE(IsLoweredStoredText(lowered));
    EXPECT_FALSE(IsLoweredStoredText(original));
    EXPECT_TRUE(IsLoweredStoredText("caf\xC3\x89"));

    // With and without an account, parsing the original must give exactly the cells of the lowered
    // text, so a caller may pass either form.
    for (const std::string& account : {std::string(), kA3}) {
        const SParsedHeader x = ParseStoredText(lowered, account), y = ParseStoredText(original, account);
        EXPECT_EQ(y.size, x.size);
        EXPECT_EQ(y.date, x.date);
        EXPECT_EQ(y.toCc, x.toCc);
        EXPECT_EQ(y.from, x.from);
        EXPECT_EQ(y.subject, x.subject);
        EXPECT_EQ(y.returnPath, x.returnPath);
    }
    // Cells and body come out lowered even from the original text; with the header box the whole
    // text is returned in its lowered form.
    const SParsedHeader h = ParseStoredText(original, kA3);
    EXPECT_EQ(h.from, "ann b (ann@one.example)");
    EXPECT_EQ(h.subject, "caf\xC3\x89 \xC9t\xC9 =?utf-8?b?smopbgxv?=");
    EXPECT_EQ(MessageBody(original, false), "body one\r\n");
    EXPECT_EQ(MessageBody(original, true), lowered);
}

// Header fields decoded for display. The expected texts of the encoded
// headers are what Python's email package (email.policy.default, and
// email.header.make_header(decode_header(s)) for the legacy cases) decodes
// the same input to; where this decoder deliberately differs, the row says
// why.

#include "messages/date_display.h"
#include "messages/display_text.h"
#include "messages/header_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include "support/layers.h"

namespace {

struct SCase {
    const char* name;
    std::string raw;
    std::string shown;
};

class CSubjectTest : public testing::TestWithParam<SCase> {};

TEST_P(CSubjectTest, DecodesForDisplay) {
    EXPECT_EQ(DecodeHeaderForDisplay(GetParam().raw), GetParam().shown);
}

const SCase kSubjects[] = {
    {"german_q_latin1", "=?iso-8859-1?q?Gr=FC=DFe_aus_K=F6ln?=", "Grüße aus Köln"},
    {"polish_q_latin2", "=?ISO-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=", "Zażółć gęślą jaźń"},
    {"russian_b_koi8r", "=?koi8-r?B?8NLJ18XULCDNydI=?=", "Привет, мир"},
    {"japanese_b_iso2022jp", "=?iso-2022-jp?B?GyRCRnxLXDhsJE4lRiU5JUgbKEI=?=", "日本語のテスト"},
    {"japanese_b_shiftjis", "=?shift_jis?B?k/qWe4zqgsyMj5a8?=", "日本語の件名"},
    {"chinese_b_gb2312", "=?gb2312?B?1tDOxNPKvP7W98zi?=", "中文邮件主题"},
    {"utf8_b", "=?utf-8?B?w5xuw69jw7Zkw6kg4pyTIHN1YmplY3Q=?=", "Ünïcödé ✓ subject"},
    {"korean_ks_c_5601", "=?ks_c_5601-1987?B?vsiz58fPvLy/5A==?=", "안녕하세요"},
    // Python has no x-mac-cyrillic and shows U+FFFD for every letter.
    {"mac_cyrillic", "=?x-mac-cyrillic?B?j/Do4uXy?=", "Привет"},
    // "é" is C3 A9; each word holds one of the two bytes.
    {"split_char", "=?utf-8?B?Y2Fmww==?= =?utf-8?B?qSBvaw==?=", "café ok"},
    {"split_char_q", "=?UTF-8?Q?caf=C3?=\r\n =?utf-8?q?=A9?=", "café"},
    {"adjacent_words_joined", "=?utf-8?q?a?=   =?utf-8?q?b?=\r\n\t=?iso-8859-1?q?c?=", "abc"},
    {"plain_between_words", "=?utf-8?q?a?= x =?utf-8?q?b?= y", "a x b y"},
    {"lower_b_no_padding", "=?utf-8?b?w7w?=", "ü"},
    // Python's modern parser leaves this word alone; its legacy decoder and
    // mail readers take the first "?" as text.
    {"unencoded_question_mark", "=?iso-8859-1?Q?Hallo?\?=", "Hallo?"},
    {"space_inside_q", "=?iso-8859-1?Q?Hallo Welt=21?=", "Hallo Welt!"},
    {"space_inside_b", "=?utf-8?B?SsO2cmcg TcO8bGxlcg==?=", "Jörg Müller"},
    {"glued_to_text", "Re:=?utf-8?q?R=C3=A9union?=", "Re:Réunion"},
    {"rfc2231_language", "=?utf-8*de?q?J=C3=B6rg?=", "Jörg"},
    // Python gives "Hello\tWorld": the tab of the fold is a space here.
    {"folded_plain", "Hello\r\n\tWorld", "Hello World"},
    {"folded_long_indent", "Hello\r\n        World", "Hello World"},
    // Malformed words: Python drops the first and decodes the second as
    // ASCII; shown as written here, so nothing of the header is lost.
    {"malformed_base64", "=?utf-8?b?!!!?= stays", "=?utf-8?b?!!!?= stays"},
    {"empty_charset", "=??q?x?= stays", "=??q?x?= stays"},
    {"not_closed", "=?utf-8?q?never closed", "=?utf-8?q?never closed"},
    {"bad_encoding_letter", "=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
    // A charset nobody knows: its bytes by the raw 8-bit rule (Python shows
    // U+FFFD).
    {"unknown_charset", "=?x-bogus?q?caf=E9?=", "café"},
    {"unknown_8bit", "=?unknown-8bit?q?caf=C3=A9?=", "café"},
    // A byte the charset cannot take becomes U+FFFD and the rest goes on.
    {"invalid_in_charset", "=?shift_jis?q?a=FFb?=", "a\xEF\xBF\xBD" "b"},
    // Declared UTF-8 that is Latin-1 after all.
    {"utf8_declared_latin1_bytes", "=?utf-8?q?K=F6ln?=", "Köln"},
    // Controls and bidi overrides go (Python keeps them).
    {"bidi_override", "=?utf-8?q?abc=E2=80=AEgpj.exe?=", "abcgpj.exe"},
    {"bidi_isolates", "=?utf-8?q?=E2=81=A6x=E2=81=A9y?=", "xy"},
    {"control_chars", "=?utf-8?q?a=07b=0Ac=0Dd=09e=C2=85f?=", "ab c d ef"},
    {"raw_control_chars", std::string("a\x01" "b\x7f" "c\x1b[31m", 10), "abc[31m"},
    // Raw 8-bit bytes: UTF-8 where valid, else windows-1252.
    {"raw_latin1", "Gr\xFC\xDF" "e \x93quoted\x94", "Grüße “quoted”"},
    {"raw_utf8", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
    {"raw_mixed", "\xC3\xBC und \xFC", "ü und ü"},
    {"raw_cp1252_undefined", "a\x81" "b", "a\xEF\xBF\xBD" "b"},
    {"trimmed", "  \t spaced \t ", "spaced"},
    {"empty", "", ""},
    // Starts of words that the text ends in.
    {"lone_start", "abc=?", "abc=?"},
    {"charset_to_end", "=?utf-8", "=?utf-8"},
};

INSTANTIATE_TEST_SUITE_P(Table, CSubjectTest, testing::ValuesIn(kSubjects),
                         [](const testing::TestParamInfo<SCase>& i) { return std::string(i.param.name); });

class CFromTest : public testing::TestWithParam<SCase> {};

TEST_P(CFromTest, DecodesForDisplay) {
    EXPECT_EQ(DecodeFromForDisplay(GetParam().raw), GetParam().shown);
}

// Python's side built as "display_name <addr_spec>" from its parsed
// addresses (its own str() quotes names with specials, which a cell need
// not).
const SCase kFroms[] = {
    {"encoded_name", "=?iso-8859-1?q?J=F6rg_M=FCller?= <joerg@x.de>", "Jörg Müller <joerg@x.de>"},
    {"encoded_in_quotes", "\"=?utf-8?b?SsO2cmcgTcO8bGxlcg==?=\" <joerg@x.de>", "Jörg Müller <joerg@x.de>"},
    {"quoted_comma", "\"Smith, John\" <john@x.com>", "Smith, John <john@x.com>"},
    {"escaped_quote", "\"Joe \\\"JJ\\\" Bloggs\" <joe@x.com>", "Joe \"JJ\" Bloggs <joe@x.com>"},
    // Python drops the comment; it is the sender's name, so it is shown.
    {"comment_name", "john@x.com (John Smith)", "John Smith <john@x.com>"},
    {"bare", "john@x.com", "john@x.com"},
    {"angle_only", "<john@x.com>", "john@x.com"},
    {"name_is_address", "\"john@x.com\" <john@x.com>", "john@x.com"},
    {"russian_koi8r", "=?koi8-r?B?6dfBziDwxdTSz9c=?= <ivan@x.ru>", "Иван Петров <ivan@x.ru>"},
    {"two_mailboxes", "Ann <ann@x.org>, =?utf-8?q?B=C3=A9a?= <bea@x.org>", "Ann <ann@x.org>, Béa <bea@x.org>"},
    {"folded", "\"Long Name\"\r\n <long@x.org>", "Long Name <long@x.org>"},
    // Python quotes it as a display name without an address.
    {"no_address", "Mail Delivery Subsystem", "Mail Delivery Subsystem"},
    {"route", "<@relay.example:john@x.com>", "john@x.com"},
    {"rfc2231_language", "=?utf-8*de?q?J=C3=B6rg?= <j@x.de>", "Jörg <j@x.de>"},
    {"raw_latin1_name", "J\xF6rg <j@x.de>", "Jörg <j@x.de>"},
    {"bidi_in_name", "\"=?utf-8?q?PayPal=E2=80=AE?=\" <x@evil.example>", "PayPal <x@evil.example>"},
    {"unclosed_quote", "\"Ann <ann@x.org>", "Ann <ann@x.org>"},
    {"unclosed_angle", "Ann <ann@x.org", "Ann <ann@x.org"},
    {"empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, CFromTest, testing::ValuesIn(kFroms),
                         [](const testing::TestParamInfo<SCase>& i) { return std::string(i.param.name); });

class CDateTest : public testing::TestWithParam<SCase> {};

TEST_P(CDateTest, ShowsTheDay) { EXPECT_EQ(DateForDisplay(GetParam().raw), GetParam().shown); }

const SCase kDates[] = {
    {"rfc5322", "Tue, 7 May 2002 10:00:00 +0200", "7 May 2002"},
    {"no_weekday", "7 May 2002", "7 May 2002"},
    {"lowered", "7 may 2002", "7 May 2002"},
    {"leading_zero", "Tue, 07 May 2002 10:00:00 -0000", "7 May 2002"},
    {"two_digit_year", "Fri, 13 Sep 02 23:59:59 GMT", "13 Sep 2002"},
    {"two_digit_year_old", "1 Jan 99 00:00 EST", "1 Jan 1999"},
    {"folded_and_comment", " Tue,\r\n 7 May 2002 (CEST)", "7 May 2002"},
    {"no_blank_after_comma", "Tue,7 May 2002", "7 May 2002"},
    {"full_names", "Tuesday, 7 September 2002", "7 Sep 2002"},
    {"asctime", "Mon May  6 10:00:00 2002", "6 May 2002"},
    {"month_first", "May 6, 2002 10:00", "6 May 2002"},
    {"leap_day", "29 Feb 2004", "29 Feb 2004"},
    {"no_leap_day", "29 Feb 2003", "29 Feb 2003"},
    {"impossible_day", "32 May 2002", "32 May 2002"},
    {"unknown_month", "7 Mai 2002", "7 Mai 2002"},
    {"garbage", "  not a  date\t", "not a date"},
    {"empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, CDateTest, testing::ValuesIn(kDates),
                         [](const testing::TestParamInfo<SCase>& i) { return std::string(i.param.name); });

TEST(HeaderField, FindsFirstFieldWithContinuationLines) {
    const std::string header =
        "Received: x\r\nSUBJECT : first\r\n second\r\n\tthird\r\nSubject: later\r\n\r\nSubject: body\r\n";
    auto subject = FindHeaderField(header, "subject");
    ASSERT_TRUE(subject);
    EXPECT_EQ(*subject, " first\r\n second\r\n\tthird");
    EXPECT_FALSE(FindHeaderField(header, "from"));
    // "Subject-Extra:" is another field.
    EXPECT_FALSE(FindHeaderField("Subject-Extra: x\r\n", "subject"));
    auto empty = FindHeaderField("To:\r\n", "to");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(HeaderField, StopsAtTheEmptyLine) {
    EXPECT_FALSE(FindHeaderField("A: 1\n\nFrom: body\n", "from"));
}

TEST(SplitStoredText, DropsStatusLineAndSplitsAtEmptyLine) {
    const SMessageParts crlf = SplitStoredText("+OK 42 octets\r\nFrom: a\r\nTo: b\r\n\r\nbody\r\n");
    EXPECT_EQ(crlf.header, "From: a\r\nTo: b\r\n");
    EXPECT_EQ(crlf.body, "body\r\n");
    const SMessageParts lowered = SplitStoredText("+ok 42 octets\nfrom: a\n\nbody");
    EXPECT_EQ(lowered.header, "from: a\n");
    EXPECT_EQ(lowered.body, "body");
    const SMessageParts noBody = SplitStoredText("+OK\r\nFrom: a\r\n");
    EXPECT_EQ(noBody.header, "From: a\r\n");
    EXPECT_EQ(noBody.body, "");
    // Without a status line the text is taken as it stands.
    EXPECT_EQ(SplitStoredText("From: a\r\n\r\nx").header, "From: a\r\n");
    EXPECT_EQ(SplitEntity("\r\nonly body").body, "only body");
}

TEST(DisplayHeader, ReadsTheThreeCells) {
    const SDisplayHeader h = DisplayHeaderOf(
        "+OK 100 octets\r\nDate: Tue, 7 May 2002 10:00:00 +0200\r\n"
        "From: =?iso-8859-1?q?J=F6rg?= <j@x.de>\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n\r\nFrom: nobody\r\n");
    EXPECT_EQ(h.from, "Jörg <j@x.de>");
    EXPECT_EQ(h.subject, "Grüße");
    EXPECT_EQ(h.date, "7 May 2002");
    const SDisplayHeader none = DisplayHeaderOf("+OK\r\n\r\n");
    EXPECT_EQ(none.from + none.subject + none.date, "");
}

TEST(Charset, AliasesGlibcLacksAreMapped) {
    EXPECT_EQ(IconvCharsetName("ks_c_5601-1987"), "CP949");
    EXPECT_EQ(IconvCharsetName("X-Mac-Cyrillic"), "MAC-CYRILLIC");
    EXPECT_EQ(IconvCharsetName("\"Shift_JIS\""), "CP932");
    EXPECT_EQ(IconvCharsetName("utf8"), "");
    EXPECT_EQ(IconvCharsetName("unknown-8bit"), "");
    EXPECT_EQ(IconvCharsetName("latin1"), "WINDOWS-1252");
    EXPECT_EQ(IconvCharsetName("koi8-r"), "KOI8-R");
    // Names that could steer iconv elsewhere are not handed to it.
    EXPECT_EQ(IconvCharsetName("UTF-8//TRANSLIT"), "");
    EXPECT_EQ(IconvCharsetName("../../x"), "");
}

TEST(Charset, CutCharacterAtTheEndIsDroppedOnlyWhenAsked) {
    EXPECT_EQ(CharsetToUtf8("ab\xE2\x82", "utf-8", true), "ab");
    EXPECT_EQ(CharsetToUtf8("ab\x82 c", "shift_jis", true), "ab\xEF\xBF\xBD c");
    EXPECT_EQ(CharsetToUtf8("ab\x82", "shift_jis", true), "ab");
    EXPECT_EQ(CharsetToUtf8("ab\x82", "shift_jis", false), "ab\xEF\xBF\xBD");
}

TEST(Charset, CleanKeepsLineBreaksOnlyWhenAsked) {
    EXPECT_EQ(CleanForDisplay("a\r\nb\rc\nd\te", true), "a\nb\nc\nd e");
    EXPECT_EQ(CleanForDisplay("a\r\nb\rc\nd\te", false), "a b c d e");
    // Bytes that are not UTF-8 are left out rather than passed on.
    EXPECT_EQ(CleanForDisplay("a\xFF" "b", false), "ab");
}

}  // namespace

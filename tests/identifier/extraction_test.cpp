// Extraction: the strings a message offers to a pass, in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/sheet.h"
#include "identifier/extraction.h"
#include "accounts/account_columns.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// Collects every string offered; `stopAt` answers stop for that string.
struct SCollector {
    // The sink captures this, so the collector must stay at one address for as long as the
    // extraction may call the sink; each test declares it after the extraction and leaves it in
    // place.
    explicit SCollector(CExtraction& e, std::string stopAt = "") : stop(std::move(stopAt)) {
        // Every string is recorded before the answer is given, so the string that stops the pass
        // still shows up last in got.
        e.sink = [this](const std::string& s) {
            got.push_back(s);
            return s == stop;
        };
    }
    Strings got;
    std::string stop;
};

// Runs one Identifying pass over a single field and returns every string offered, in order;
// ignored is the newline-separated list of words the pass filters out.
Strings Extract(const std::string& field, const std::string& text,
                const std::string& ignored = "") {
    CExtraction e;
    SCollector c(e);
    // StartPass comes before any extraction; it sets the pass and the ignored list that the
    // following ExtractKeywords call filters against.
    e.StartPass(EPass::Identifying, ignored);
    e.ExtractKeywords(field, text);
    return c.got;
}

// name becomes the test's name suffix, so it must be letters, digits and underscores only, as
// gtest requires for parameter names.
struct SFreeTextCase {
    const char* name;
    const char* field;
    std::string text;
    Strings expected;
};

class FreeText : public ::testing::TestWithParam<SFreeTextCase> {};

TEST_P(FreeText, OffersTheStringsInOrder) {
    const SFreeTextCase& c = GetParam();
    EXPECT_EQ(Extract(c.field, c.text), c.expected);
}

const std::string k90(90, 'a');

// Worked example: "win $1000 in 24h" offers "win", then "$" for the dollar sign with the digits
// dropped, then "in"; "24h" mixes digits and letters, so the Subject gets the MixedAlphaNumeric
// pattern instead of the word. "hi" is 2 bytes, under 10, so the Short pattern comes before the
// word.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FreeText,
    ::testing::Values(
        SFreeTextCase{"subject_words", "Subject", "free money now!!!", {"free", "money", "now"}},
        SFreeTextCase{"empty_subject", "Subject", "", {"[Subject: Empty]"}},
        SFreeTextCase{"short_subject", "Subject", "hi", {"[Subject: Short <10]", "hi"}},
        SFreeTextCase{"money_and_mixed",
                      "Subject",
                      "win $1000 in 24h",
                      {"win", "$", "in", "[Subject: MixedAlphaNumeric]"}},
        SFreeTextCase{"subject_stops_at_tag", "Subject", "see <b>this</b>", {"see"}},
        SFreeTextCase{"body_words", "Body", "buy cheap pills now", {"buy", "cheap", "pills", "now"}},
        SFreeTextCase{"body_loses_text_before_last_tag",
                      "Body",
                      "see a <b>great</b> offer today",
                      {"offer", "today"}},
        SFreeTextCase{"web_page_only",
                      "Body",
                      "<html><body>cheap pills</body></html>",
                      {"[Body: WebPage]"}},
        // A page tag anywhere ahead marks the body; everything up to the
        // last tag goes with the tags, even past the first page tag.
        SFreeTextCase{"words_around_page_tags",
                      "Body",
                      "hi there <html> cheap <b>pills</b> here <htmlx> and then some",
                      {"[Body: WebPage]", "and", "then", "some"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Thresholds are strict. In the Subject, 90 bytes is Long >80 and 91 is Long >90, while 60 gives
// no length pattern. A word of 26 bytes becomes LongWord >25 and one of 25 is kept. Nine bytes is
// Short and ten is not. An address with an @ is a pattern inside the text but kept as a word when
// it comes last. Pure numbers give nothing. Mixed letters and digits give the pattern only in the
// Subject. A web address is split at its punctuation.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FreeText,
    ::testing::Values(
        SFreeTextCase{"length_90_is_long_80", "Subject", std::string(90, 'a'),
                      {"[Subject: Long >80]", "[Subject: LongWord >25]"}},
        SFreeTextCase{"length_80_is_long_60", "Subject", std::string(80, 'a'),
                      {"[Subject: Long >60]", "[Subject: LongWord >25]"}},
        SFreeTextCase{"length_60_is_not_long", "Subject", std::string(60, 'a'),
                      {"[Subject: LongWord >25]"}},
        SFreeTextCase{"length_91_is_long_90_only", "Subject", std::string(91, 'a'),
                      {"[Subject: Long >90]", "[Subject: LongWord >25]"}},
        SFreeTextCase{"nine_bytes_short", "Subject", "abc defgh", {"[Subject: Short <10]", "abc", "defgh"}},
        SFreeTextCase{"ten_bytes_not_short", "Subject", "abcd efghi", {"abcd", "efghi"}},
        SFreeTextCase{"short_body", "Body", "hello", {"[Body: Short <10]", "hello"}},
        SFreeTextCase{"only_punctuation", "Subject", "!!! ???", {"[Subject: Short <10]", "[Subject: NoWord]"}},
        SFreeTextCase{"email_in_the_middle", "Subject", "mail a@b now", {"mail", "[Subject: EmailAddress]", "now"}},
        SFreeTextCase{"at_first_is_a_keyword", "Subject", "work @home today", {"work", "@home", "today"}},
        SFreeTextCase{"email_as_last_word", "Subject", "write to a@b", {"write", "to", "a@b"}},
        SFreeTextCase{"word_of_26_bytes", "Subject", std::string(26, 'w') + " end",
                      {"[Subject: LongWord >25]", "end"}},
        SFreeTextCase{"word_of_25_bytes", "Subject", std::string(25, 'w') + " end",
                      {std::string(25, 'w'), "end"}},
        SFreeTextCase{"web_address_is_split", "Subject", "see http://www.example.com/x",
                      {"see", "http", "www", "example", "com", "x"}},
        SFreeTextCase{"percent", "Subject", "save 50% today", {"save", "%", "today"}},
        SFreeTextCase{"dollar_before_percent", "Subject", "only us$5% now", {"only", "$", "now"}},
        SFreeTextCase{"body_numbers_say_nothing", "Body", "the year 2003 was mp3", {"the", "year", "was"}},
        SFreeTextCase{"subject_mixed_and_number", "Subject", "mp3 of 2003 here",
                      {"[Subject: MixedAlphaNumeric]", "of", "here"}},
        SFreeTextCase{"subject_starting_with_tag", "Subject", std::string(61, '<'), {"[Subject: Long >60]"}},
        SFreeTextCase{"repeated_words_repeat", "Subject", "buy buy buy now", {"buy", "buy", "buy", "now"}},
        SFreeTextCase{"last_word_number_offers_nothing", "Subject", "call 5551234", {"call"}},
        SFreeTextCase{"body_line_ends_are_blanks", "Body", "cheap\r\npills\r\n", {"cheap", "pills"}},
        SFreeTextCase{"subject_tilde_and_ampersand", "Subject", "this&that~those", {"this", "that", "those"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sink refuses "money", so nothing after it is offered, and ExtractKeywords is expected to
// return true for a stopped pass.
TEST(Extraction, StopsAtTheFirstStringThePassRefuses) {
    CExtraction e;
    SCollector c(e, "money");
    e.StartPass(EPass::Learning, "");
    EXPECT_TRUE(e.ExtractKeywords("Subject", "free money now!!!"));
    EXPECT_EQ(c.got, (Strings{"free", "money"}));
}

TEST(Extraction, IgnoredWordsFilterIsASubstringTestOverTheWholeList) {
    // "there" also drops "the" and "he"; patterns are filtered like words.
    const std::string ignored = "there\nyou\n[Subject: Short <10]";
    // "he", "the" and "there" all fall because each is a substring of "there".
    EXPECT_EQ(Extract("Subject", "he and the man there", ignored), (Strings{"and", "man"}));
    // "hi you" is 6 bytes, so the Short pattern is made but is itself in the list, and "you" is
    // listed too, which leaves only "hi".
    EXPECT_EQ(Extract("Subject", "hi you", ignored), (Strings{"hi"}));
    // With an empty list nothing is filtered, not even short words.
    EXPECT_EQ(Extract("Subject", "he and the", ""), (Strings{"he", "and", "the"}));
}

// The second StartPass replaces the ignored list instead of adding to it: the first pass drops
// "cheap", the second drops "pills" but offers "cheap" again.
TEST(Extraction, IgnoredWordsAreTakenPerPass) {
    CExtraction e;
    SCollector c(e);
    e.StartPass(EPass::Identifying, "cheap");
    e.ExtractKeywords("Body", "cheap pills");
    e.StartPass(EPass::Identifying, "pills");
    e.ExtractKeywords("Body", "cheap pills");
    EXPECT_EQ(c.got, (Strings{"pills", "cheap"}));
}

// --- the per-message sequence ------------------------------------------------------

struct SMessageCase {
    const char* name;
    EPass pass;
    SMessageFields fields;
    Strings expected;
};

class MessageSequence : public ::testing::TestWithParam<SMessageCase> {};

// Arguments follow the member order of SMessageFields: subject, return path, from, to, account
// name, status, body.
SMessageFields Fields(std::string subject, std::string rp, std::string from, std::string to,
                      std::string forName, std::string status, std::string body) {
    return SMessageFields{std::move(subject), std::move(rp),      std::move(from), std::move(to),
                          std::move(forName), std::move(status), std::move(body)};
}

// Home has a User and a mixed-case Host but no Email cell, while Work has a mixed-case Email;
// cases addressed in lower case to either account get no [To: Wrong], so the account address is
// matched without regard to case.
TEST_P(MessageSequence, OffersPatternsThenBody) {
    CSheet accounts;
    accounts.SetCellText(1, AccountCol::Name, "Home");
    accounts.SetCellText(1, AccountCol::User, "jo");
    accounts.SetCellText(1, AccountCol::Host, "Mail.Example.COM");
    accounts.SetCellText(2, AccountCol::Name, "Work");
    accounts.SetCellText(2, AccountCol::Email, "Jo@Work.example");
    // The extraction reads the accounts sheet through this pointer, so the sheet must outlive it;
    // it is declared first for that reason.
    CExtraction e(&accounts);
    SCollector c(e);
    const SMessageCase& m = GetParam();
    e.StartPass(m.pass, "");
    e.ExtractMessage(m.fields);
    EXPECT_EQ(c.got, m.expected);
}

// 7 bytes of "bounce-", 70 of x and 14 of "@lists.example" make 91 bytes, over 70, which gives
// [ReturnPath: Long >70].
const std::string kLongRp = "bounce-" + std::string(70, 'x') + "@lists.example";

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageSequence,
    ::testing::Values(
        SMessageCase{"identifying_everything",
                     EPass::Identifying,
                     Fields("cheap pills here", "bob@spam.example", "bob (bob@spam.example)",
                            "jo@mail.example.com", "Home", "", "buy cheap now"),
                     {"cheap", "pills", "here", "[From: Sender] bob@spam.example",
                      "[From: Host] spam.example", "buy", "cheap", "now"}},
        SMessageCase{"learning_offers_sender_only_for_kept",
                     EPass::Learning,
                     Fields("cheap pills here", "bob@spam.example", "bob (bob@spam.example)",
                            "jo@mail.example.com", "Home", "SPAM", "buy cheap now"),
                     {"cheap", "pills", "here", "[From: Host] spam.example", "buy", "cheap", "now"}},
        SMessageCase{"learning_kept_by_the_identifier",
                     EPass::Learning,
                     Fields("cheap pills here", "bob@spam.example", "bob (bob@spam.example)",
                            "jo@mail.example.com", "Home", "Keep*", "buy cheap now"),
                     {"cheap", "pills", "here", "[From: Sender] bob@spam.example",
                      "[From: Host] spam.example", "buy", "cheap", "now"}},
        SMessageCase{"empty_cells",
                     EPass::Identifying,
                     Fields("", "", "", "", "Home", "", ""),
                     {"[Subject: Empty]", "[ReturnPath: Empty]", "[From: Empty]", "[To: Empty]",
                      "[Body: Empty]"}},
        SMessageCase{"sender_not_in_return_path_and_long",
                     EPass::Identifying,
                     Fields("a subject line", kLongRp,
                            "x (" + std::string(45, 's') + "@far.example)", "jo@mail.example.com",
                            "Home", "", "words here"),
                     {"a", "subject", "line", "[ReturnPath: Long >70]",
                      "[From: Sender] " + std::string(45, 's') + "@far.example",
                      "[From: Not In ReturnPath]", "[From: Long >50]", "[From: Host] far.example",
                      "words", "here"}},
        SMessageCase{"empty_sender_offers_no_sender_pattern",
                     EPass::Identifying,
                     Fields("a subject line", "", "x ()", "jo@mail.example.com", "Home", "",
                            "words here"),
                     {"a", "subject", "line", "[ReturnPath: Empty]", "[From: Not In ReturnPath]",
                      "words", "here"}},
        SMessageCase{"wrong_recipient_when_identifying",
                     EPass::Identifying,
                     Fields("a subject line", "bob@x.example", "bob@x.example", "them@else.example",
                            "Work", "", "hello there"),
                     {"a", "subject", "line", "[From: Sender] bob@x.example",
                      "[From: Host] x.example", "[To: Wrong]", "hello", "there"}},
        SMessageCase{"unknown_account_uses_the_placeholder_address",
                     EPass::Identifying,
                     Fields("a subject line", "bob@x.example", "bob@x.example",
                            "user@example.com, " + std::string(40, 'z') + "@x.example", "Nobody",
                            "", "hello there"),
                     {"a", "subject", "line", "[From: Sender] bob@x.example",
                      "[From: Host] x.example", "[To: VeryLong >50]", "hello", "there"}},
        SMessageCase{"learning_unknown_account_is_never_wrong",
                     EPass::Learning,
                     Fields("a subject line", "bob@x.example", "bob@x.example", "them@else.example",
                            "Nobody", "", "hello there"),
                     {"a", "subject", "line", "[From: Host] x.example", "hello", "there"}},
        SMessageCase{"learning_cuts_the_account_at_a_blank",
                     EPass::Learning,
                     Fields("a subject line", "bob@x.example", "bob@x.example", "them@else.example",
                            "Work (office)", "", "hello there"),
                     {"a", "subject", "line", "[From: Host] x.example", "[To: Wrong]", "hello",
                      "there"}},
        SMessageCase{"very_long_recipients",
                     EPass::Identifying,
                     Fields("a subject line", "bob@x.example", "bob@x.example",
                            "jo@work.example, " + std::string(70, 'r'), "Work", "", "hello there"),
                     {"a", "subject", "line", "[From: Sender] bob@x.example",
                      "[From: Host] x.example", "[To: VeryLong >80]", "hello", "there"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Extraction, RemembersTheAccountFromRowToRowWithinAPass) {
    CSheet accounts;
    accounts.SetCellText(1, AccountCol::Name, "Work");
    accounts.SetCellText(1, AccountCol::Email, "jo@work.example");
    CExtraction e(&accounts);
    SCollector c(e);
    // Within this pass the first message looks up "Work" in the sheet and keeps its address.
    e.StartPass(EPass::Identifying, "");
    SMessageFields m = Fields("a subject line", "b@x", "b@x", "jo@work.example", "Work", "", "x y");
    e.ExtractMessage(m);
    EXPECT_EQ(e.AccountAddress(), "jo@work.example");
    // The account row changes while the pass runs: the remembered address
    // stays for rows of the same account, a new pass looks it up again.
    accounts.SetCellText(1, AccountCol::Email, "new@work.example");
    // The sheet now holds a new address, but the remembered one is still used for the same account
    // until the next pass.
    e.ExtractMessage(m);
    EXPECT_EQ(e.AccountAddress(), "jo@work.example");
    // A fresh pass drops the remembered address, so the next message reads the row again and sees
    // the edit.
    e.StartPass(EPass::Identifying, "");
    e.ExtractMessage(m);
    EXPECT_EQ(e.AccountAddress(), "new@work.example");
}

}  // namespace

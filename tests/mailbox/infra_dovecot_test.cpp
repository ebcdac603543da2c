// The test harness itself: the private Dovecot with its Maildirs and probe
// client, the mail corpus and its readers. When these are wrong every mail
// test is wrong with them, so they get tests of their own.

#include "support/corpus.h"
#include "support/dovecot.h"
#include "support/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include "support/layers.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Builds a small message with LF line ends; the subject goes into both the header and the body, so
// each delivery can be told apart by its subject.
std::string Message(const std::string& subject) {
    return "Return-Path: <sender@example.org>\n"
           "From: Sender <sender@example.org>\n"
           "Subject: " + subject + "\n"
           "\n"
           "Body of " + subject + ".\n";
}

// Looks for the whole line including CR LF, so "first" will not match a subject such as "firstly".
// It also requires the server to hand headers back with CR LF endings.
bool HasSubject(const std::string& header, const std::string& subject) {
    return header.find("Subject: " + subject + "\r\n") != std::string::npos;
}

// An empty subclass that only gives these tests their own suite name; they use the fixture's user_
// and its server helpers.
class DovecotHarness : public CDovecotFixture {};

TEST_F(DovecotHarness, ListsDeliveredMessagesInDeliveryOrderWithSixteenHexIds) {
    // Several in one go: Dovecot picks them all up in one scan, where only
    // the names decide the order.
    for (const char* s : {"first", "second", "third"}) Deliver(user_.name, Message(s));

    // Each id must be exactly 16 lowercase hex digits. Putting the ids into a set and getting a
    // size of 3 proves that no two are the same.
    EXPECT_EQ(ServerCount(user_.name, user_.password), 3);
    std::vector<std::string> uids = ServerUids(user_.name, user_.password);
    ASSERT_EQ(uids.size(), 3u);
    for (const std::string& uid : uids) EXPECT_THAT(uid, MatchesRegex("[0-9a-f]{16}"));
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 3u);

    // The index order of the headers must match the order of delivery: first, second, third.
    std::vector<std::string> headers = ServerHeaders(user_.name, user_.password);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_TRUE(HasSubject(headers[0], "first")) << headers[0];
    EXPECT_TRUE(HasSubject(headers[1], "second")) << headers[1];
    EXPECT_TRUE(HasSubject(headers[2], "third")) << headers[2];
}

TEST_F(DovecotHarness, LaterDeliveriesComeAfterMessagesTheServerHasSeen) {
    Deliver(user_.name, Message("old"));
    // This assert makes the server scan and count "old" before "new" is delivered, so the two
    // arrive in separate scans.
    ASSERT_EQ(ServerCount(user_.name, user_.password), 1);
    Deliver(user_.name, Message("new"));
    std::vector<std::string> headers = ServerHeaders(user_.name, user_.password);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_TRUE(HasSubject(headers[0], "old"));
    EXPECT_TRUE(HasSubject(headers[1], "new"));
}

TEST_F(DovecotHarness, ClearedMailboxIsEmptyAndNeverReusesAnId) {
    Deliver(user_.name, Message("before"));
    std::vector<std::string> before = ServerUids(user_.name, user_.password);
    ASSERT_EQ(before.size(), 1u);

    ClearMailbox(user_.name);
    EXPECT_EQ(ServerCount(user_.name, user_.password), 0);
    Deliver(user_.name, Message("after"));
    std::vector<std::string> after = ServerUids(user_.name, user_.password);
    ASSERT_EQ(after.size(), 1u);
    // An id from before the clear must not come back for the message delivered after it.
    EXPECT_NE(after[0], before[0]);
}

TEST_F(DovecotHarness, RefusesAWrongPassword) {
    std::string error;
    // Appending "x" makes a password that is sure to differ from the real one. The server's -ERR
    // line must reach the error string, which is reused below and printed only if the good log-in
    // fails.
    EXPECT_FALSE(ServerLogin(user_.name, user_.password + "x", &error));
    EXPECT_THAT(error, HasSubstr("-ERR"));
    EXPECT_TRUE(ServerLogin(user_.name, user_.password, &error)) << error;
}

TEST_F(DovecotHarness, LeasedUsersAreDistinctAndStartEmpty) {
    SUser second = LeaseUser();
    EXPECT_NE(second.name, user_.name);
    EXPECT_EQ(ServerCount(second.name, second.password), 0);
    Deliver(second.name, Message("for the second user"));
    EXPECT_EQ(ServerCount(second.name, second.password), 1);
    // The first user staying at 0 shows that delivering to the second user's mailbox does not
    // touch the first.
    EXPECT_EQ(ServerCount(user_.name, user_.password), 0);
}

TEST(CorpusHarness, LoadsEveryGroupWithItsOriginalBytes) {
    // Skips the test, rather than failing it, when the corpus is not present.
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    std::vector<SCorpusMessage> all = CCorpus::Load();
    // The published corpus: 2500 + 1400 + 250 ham, 500 + 1396 spam.
    EXPECT_GE(all.size(), 6000u);
    // The bools add 0 or 1 to the counters. The group/id keys catch any message loaded twice.
    size_t spam = 0, eightBit = 0;
    std::set<std::string> groups, keys;
    for (const SCorpusMessage& m : all) {
        spam += m.isSpam;
        groups.insert(m.group);
        keys.insert(m.group + "/" + m.id);
        // rfind with position 0 is a prefix test: isSpam must be true exactly when the group name
        // starts with "spam".
        EXPECT_EQ(m.isSpam, m.group.rfind("spam", 0) == 0) << m.file;
        bool high = false;
        // A message counts once toward eightBit if any of its bytes is above 127.
        for (unsigned char c : m.text) high = high || c > 127;
        eightBit += high;
    }
    EXPECT_EQ(keys.size(), all.size()) << "a message was loaded twice";
    EXPECT_EQ(groups.size(), CCorpus::Groups().size());
    EXPECT_GE(spam, 1800u);
    // all.size() minus spam is the number of ham messages; it cannot underflow, because spam never
    // exceeds all.size().
    EXPECT_GE(all.size() - spam, 4000u);
    // Some hundred messages carry Latin-1 and other 8-bit bytes; the loader
    // must give them as they are, not the JSON copy's replacement characters.
    EXPECT_GE(eightBit, 400u);

    // Loading a single group by name returns its messages with the first id being "00001", and the
    // text keeps the leading "From " line.
    std::vector<SCorpusMessage> spam1 = CCorpus::Load("spam-1");
    ASSERT_FALSE(spam1.empty());
    EXPECT_EQ(spam1.front().id, "00001");
    EXPECT_THAT(spam1.front().text, StartsWith("From "));
}

// When ok is false, TopLevelString must return false and text is never compared.
struct SJsonCase {
    const char* name;
    const char* json;
    bool ok;
    const char* text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SJsonCase& c, std::ostream* os) { *os << c.name; }

class JsonReaderCase : public ::testing::TestWithParam<SJsonCase> {};

TEST_P(JsonReaderCase, ReadsTheTextMember) {
    const SJsonCase& c = GetParam();
    std::string value;
    EXPECT_EQ(CJsonReader::TopLevelString(c.json, "text", value), c.ok);
    if (c.ok) {
        EXPECT_EQ(value, c.text);
    }
}

// The case name becomes the test-name suffix, so each name must be unique and use only letters,
// digits and underscores. In "after_other_members", the "text" inside "o" must be skipped and the
// "]" inside a string must not close the array.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReaderCase,
    ::testing::Values(
        SJsonCase{"plain", R"({"text":"abc"})", true, "abc"},
        SJsonCase{"escapes", R"({"text":"a\"b\\c\/d\n\r\t\b\f"})", true, "a\"b\\c/d\n\r\t\b\f"},
        SJsonCase{"bmp", R"({"text":"\u00e9\u20AC"})", true, "\xC3\xA9\xE2\x82\xAC"},
        SJsonCase{"surrogate_pair", R"({"text":"\ud83d\ude00"})", true, "\xF0\x9F\x98\x80"},
        SJsonCase{"lone_high", R"({"text":"\ud83dx"})", true, "\xEF\xBF\xBDx"},
        SJsonCase{"lone_low", R"({"text":"\ude00"})", true, "\xEF\xBF\xBD"},
        SJsonCase{"after_other_members",
                  R"( { "id" : "1", "n": -1.5e3, "o": {"text": "no", "a": [1, "]", {}]},
                        "t": true, "text" : "yes" } )",
                  true, "yes"},
        SJsonCase{"missing", R"({"id":"1"})", false, ""},
        SJsonCase{"not_a_string", R"({"text":5})", false, ""},
        SJsonCase{"unterminated", R"({"text":"abc)", false, ""},
        SJsonCase{"bad_escape", R"({"text":"\q"})", false, ""},
        SJsonCase{"short_unicode", R"({"text":"\u12"})", false, ""},
        SJsonCase{"array", R"(["text"])", false, ""}),
    [](const ::testing::TestParamInfo<SJsonCase>& info) { return std::string(info.param.name); });

TEST(JsonReader, KeepsEmbeddedNulBytes) {
    std::string value;
    // std::string("a\0b", 3) is built with an explicit length, because a plain literal would stop
    // at the NUL byte.
    ASSERT_TRUE(CJsonReader::TopLevelString(R"({"text":"a\u0000b"})", "text", value));
    EXPECT_EQ(value, std::string("a\0b", 3));
}

TEST(AsRetrieved, ShapesARawMessageAsRetrievalStoresIt) {
    // The octet count is taken after line ends become CR LF. Here "subject: hi" (11) plus CR LF
    // makes 13, and "x" plus CR LF makes 16. The status line itself is lowercased as well.
    EXPECT_EQ(CCorpus::AsRetrieved("Subject: Hi\nX\n"), "+ok 16 octets\r\nsubject: hi\r\nx\r\n");
    // CR LF stays one line end; a last line without an end gets one.
    EXPECT_EQ(CCorpus::AsRetrieved("A\r\nB"), "+ok 6 octets\r\na\r\nb\r\n");
    // Only A-Z are lowered: 8-bit bytes (Latin-1 capital E acute here) stay.
    EXPECT_EQ(CCorpus::AsRetrieved("\xC9Z\n"), "+ok 4 octets\r\n\xC9z\r\n");
    // An empty input gives 0 octets and gains no line end of its own.
    EXPECT_EQ(CCorpus::AsRetrieved(""), "+ok 0 octets\r\n");
}

}  // namespace

// The byte format of offline message files, in both versions: exact bytes
// written, every length form read back, and damaged files that keep what
// came before the damage and say what went wrong.

#include "messages/offline_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>
#include "support/layers.h"

// Prints a record in failure messages with its text's byte count in place of the text, which can
// run to 70000 bytes.
void PrintTo(const SOfflineRecord& r, std::ostream* os) {
    *os << "{" << testing::PrintToString(r.status) << ", " << testing::PrintToString(r.account)
        << ", " << testing::PrintToString(r.uid) << ", " << r.text.size() << " text bytes}";
}

namespace {

// Each int becomes one raw byte, so values such as 0 and 0xFF can be written that string literals
// handle awkwardly.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// The 32-bit little-endian count 1 that opens a one-record version 1 file and follows
// kSecondHeader in version 2.
const std::string kOneRecordCount = Bytes({1, 0, 0, 0});
// What a version 2 file begins with, before its record count.
const std::string kSecondHeader = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'Q', 'M', 'S', 'G', 2, 0, 0, 0});

// A file of one record whose status has `len` bytes and whose other strings
// are empty: the length prefix is what follows the count.
struct SLengthCase {
    // Length of the status string. The prefix must be one byte below 255, then 0xFF and a 16-bit
    // little-endian length up to 65533, then 0xFF 0xFFFF and a 32-bit length from 65534 on. For
    // example, 70000 is 0x00011170, written as 70 11 01 00.
    std::uint32_t length;
    std::string prefix;
};

// Prints only the length, so a failure names its case without dumping the status bytes.
void PrintTo(const SLengthCase& c, std::ostream* os) { *os << c.length; }

class OfflineLengthTest : public testing::TestWithParam<SLengthCase> {};

TEST_P(OfflineLengthTest, PrefixBytesAndRoundTrip) {
    const SLengthCase& c = GetParam();
    const std::string status(c.length, 'k');
    // Version 1 holds the count, the status prefix and bytes, then a zero-length byte for each of
    // account, uid and text.
    const std::string first = EncodeOfflineFile({{status, "", "", ""}}, kOfflineVersion1);
    EXPECT_EQ(first, kOneRecordCount + c.prefix + status + Bytes({0, 0, 0}));
    // Version 2: the same strings after its header, then the empty id and
    // folder and a UIDVALIDITY of 0.
    const std::string second = EncodeOfflineFile({{status, "", "", ""}});
    // That makes 3 + 2 + 4 = 9 zero bytes after the status.
    EXPECT_EQ(second, kSecondHeader + kOneRecordCount + c.prefix + status +
                          Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Both forms must decode to the same status, so the reader takes every length form in either
    // version.
    for (const std::string& file : {first, second}) {
        std::vector<SOfflineRecord> records;
        std::string error;
        ASSERT_TRUE(DecodeOfflineFile(file, records, error)) << error;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].status, status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OfflineLengthTest,
    testing::Values(SLengthCase{0, Bytes({0x00})}, SLengthCase{254, Bytes({0xFE})},
                    SLengthCase{255, Bytes({0xFF, 0xFF, 0x00})},
                    SLengthCase{65533, Bytes({0xFF, 0xFD, 0xFF})},
                    SLengthCase{65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
                    SLengthCase{70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})}),
    [](const testing::TestParamInfo<SLengthCase>& info) {
        // Names each instance by its length, such as Length65534.
        return "Length" + std::to_string(info.param.length);
    });

TEST(OfflineFile, WholeFileBytes) {
    const std::string file = EncodeOfflineFile(
        {{"SPAM*", "home", "0a1b", "+ok\r\n"}, {"", "", "0", ""}}, kOfflineVersion1);
    // Strings go as prefix then bytes, in the order status, account, uid, text; the second record
    // is 0, 0, then 1 and "0", then 0.
    EXPECT_EQ(file, Bytes({2, 0, 0, 0, 5}) + "SPAM*" + Bytes({4}) + "home" + Bytes({4}) + "0a1b" +
                        Bytes({5}) + "+ok\r\n" + Bytes({0, 0, 1}) + "0" + Bytes({0}));
    // With no records, only the count 0 is written.
    EXPECT_EQ(EncodeOfflineFile({}, kOfflineVersion1), Bytes({0, 0, 0, 0}));
}

TEST(OfflineFile, SecondVersionWholeFileBytes) {
    const std::string file =
        EncodeOfflineFile({{"SPAM*", "home", "0a1b", "+ok\r\n", "3f9c01aa", "INBOX", 0x01020304},
                           {"", "", "0", ""}});
    // Version 2 adds id, folder and UIDVALIDITY as four little-endian bytes, so 0x01020304 becomes
    // 4 3 2 1. The second record ends in seven zeros: its text's 0, then empty id and folder and a
    // zero UIDVALIDITY.
    EXPECT_EQ(file, kSecondHeader + Bytes({2, 0, 0, 0, 5}) + "SPAM*" + Bytes({4}) + "home" +
                        Bytes({4}) + "0a1b" + Bytes({5}) + "+ok\r\n" + Bytes({8}) + "3f9c01aa" +
                        Bytes({5}) + "INBOX" + Bytes({4, 3, 2, 1}) + Bytes({0, 0, 1}) + "0" +
                        Bytes({0, 0, 0, 0, 0, 0, 0}));
    // An empty version 2 file is the header and the count 0.
    EXPECT_EQ(EncodeOfflineFile({}), kSecondHeader + Bytes({0, 0, 0, 0}));
}

// Either version says which it is; a version 1 file reads as it always did,
// its records without an account id.
TEST(OfflineFile, DecodingNamesTheVersionRead) {
    const std::vector<SOfflineRecord> records = {{"Keep", "home", "u1", "+ok\r\n"}};
    // Records with no id, folder or UIDVALIDITY come back equal whichever version carries them,
    // and read reports the version found.
    for (std::uint32_t version : {kOfflineVersion1, kOfflineVersion2}) {
        SCOPED_TRACE(version);
        std::vector<SOfflineRecord> out;
        std::string error;
        std::uint32_t read = 0;
        ASSERT_TRUE(DecodeOfflineFile(EncodeOfflineFile(records, version), out, error, &read))
            << error;
        EXPECT_EQ(read, version);
        EXPECT_EQ(out, records);
    }
}

TEST(OfflineFile, RoundTripKeepsEveryByte) {
    std::string allBytes;
    // Every byte value from 0 to 255 once.
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    // These hit each length form and bytes a text reader would stop on: UTF-8, an embedded NUL
    // kept by giving the length 10, 512 bytes needing a 16-bit length, a 300-byte uid, and 70000
    // NULs needing a 32-bit length.
    const std::vector<SOfflineRecord> in = {
        {"", "home", "0", "+ok 12 octets\r\nsubject: caf\xc3\xa9\r\n"},
        {"SPAM*", "work", "1f2e3d4c5b6a7988", std::string("nul\0inside", 10)},
        {"Keep", "", "", allBytes + allBytes},
        {"Deleted*", "\xff\xfe", std::string(300, '\xff'), std::string(70000, '\0')},
        {"Keep*", "a", "b", ""},
    };
    std::vector<SOfflineRecord> out;
    std::string error;
    ASSERT_TRUE(DecodeOfflineFile(EncodeOfflineFile(in, kOfflineVersion1), out, error)) << error;
    EXPECT_EQ(out, in);
    // Success leaves error empty.
    EXPECT_EQ(error, "");

    // Version 2 carries the place of each message as well, any bytes in it.
    std::vector<SOfflineRecord> placed = in;
    placed[0].accountId = "0badc0de";
    // A folder of 300 + 256 = 556 bytes needs a 16-bit length, and the id is a single NUL byte.
    placed[1].folder = std::string(300, '/') + allBytes;
    placed[1].uidValidity = 0xFFFFFFFFu;
    placed[2].accountId = std::string("\0", 1);
    placed[3].uidValidity = 1;
    // out is reused, so decoding must replace its contents rather than add to them for the
    // comparison to hold.
    ASSERT_TRUE(DecodeOfflineFile(EncodeOfflineFile(placed), out, error)) << error;
    EXPECT_EQ(out, placed);
    EXPECT_EQ(error, "");
}

// Strings of 16-bit characters, as older writers produced them: the marker
// 0xFF 0xFFFE, a fresh length prefix counting characters, then the
// characters; those above 255 become '?'.
struct SWideCase {
    const char* name;
    std::string encoded;  // one string, marker included
    std::string expected;
};

void PrintTo(const SWideCase& c, std::ostream* os) { *os << c.name; }

class OfflineWideStringTest : public testing::TestWithParam<SWideCase> {};

TEST_P(OfflineWideStringTest, ReadAsEightBit) {
    const SWideCase& c = GetParam();
    // The wide string sits in the account position of a version 1 record, between status "Keep"
    // and uid "7".
    const std::string file = kOneRecordCount + Bytes({4}) + "Keep" + c.encoded + Bytes({1}) +
                             "7" + Bytes({2}) + "hi";
    std::vector<SOfflineRecord> records;
    std::string error;
    ASSERT_TRUE(DecodeOfflineFile(file, records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (SOfflineRecord{"Keep", c.expected, "7", "hi"}));
}

// n characters of 'w', each as low byte 'w' and high byte 0.
std::string WideChars(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += Bytes({'w', 0});
    return s;
}

// Short has the marker, length 3, then 'a', 0xE9 and a character above 255, giving "a", 0xE9, "?".
// SixteenBitLength uses 0xFF and then 0x012C, which is 300 characters. ThirtyTwoBitLength uses
// 0xFF 0xFFFF and then 2, with characters 0x0100, which becomes "?", and 0x00FF, which is kept.
INSTANTIATE_TEST_SUITE_P(
    Forms, OfflineWideStringTest,
    testing::Values(
        SWideCase{"Short", Bytes({0xFF, 0xFE, 0xFF, 3, 'a', 0, 0xE9, 0, 0x3A, 0x26}),
                  "a\xE9?"},
        SWideCase{"Empty", Bytes({0xFF, 0xFE, 0xFF, 0}), ""},
        SWideCase{"SixteenBitLength", Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}) + WideChars(300),
                  std::string(300, 'w')},
        SWideCase{"ThirtyTwoBitLength",
                  Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 1, 0xFF, 0}),
                  "?\xFF"}),
    [](const testing::TestParamInfo<SWideCase>& info) { return std::string(info.param.name); });

// Cutting a file anywhere before its end keeps exactly the records that lie
// wholly before the cut and names the record the cut fell into, in either
// version.
class OfflineTruncationTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(OfflineTruncationTest, TruncatedAtEveryCutKeepsWholeRecords) {
    const std::uint32_t version = GetParam();
    std::vector<SOfflineRecord> in = {
        {"SPAM", "home", "u1", "+ok\r\nfrom: a\r\n"},
        {"", "work", "u2", std::string(300, 'x')},
        {"Keep*", "", "0", "z"},
    };
    // Set only for version 2, which writes them; version 1 records keep them empty so they compare
    // equal after decoding.
    if (version == kOfflineVersion2) {
        in[0].accountId = "1a2b3c4d";
        in[1].folder = "INBOX";
        in[1].uidValidity = 7;
    }
    const std::string file = EncodeOfflineFile(in, version);
    // The size of an empty file: the count alone in version 1, and the marker, version and count
    // in version 2.
    const std::size_t header = EncodeOfflineFile({}, version).size();
    // Where each record ends in the file.
    std::vector<std::size_t> ends;
    {
        std::size_t end = header;
        for (std::size_t i = 0; i < in.size(); ++i) {
            // A one-record file minus that header is exactly the record's bytes, so running sums
            // give each record's end, and the last must equal the file size.
            end += EncodeOfflineFile({in[i]}, version).size() - header;
            ends.push_back(end);
        }
        ASSERT_EQ(ends.back(), file.size());
    }

    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        // out starts with a stale record, so the test shows that decoding clears it before keeping
        // whole records.
        std::vector<SOfflineRecord> out = {{"stale", "", "", ""}};
        std::string error;
        EXPECT_FALSE(DecodeOfflineFile(file.substr(0, cut), out, error));
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        ASSERT_EQ(out.size(), whole);
        for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(out[i], in[i]);
        // In version 2 the first four bytes are the -1 marker, so a cut there reads as inside the
        // count. A cut from byte 4 up to the header size, the real count included, reads as inside
        // the header.
        if (cut == 0)
            EXPECT_EQ(error, "the file is empty");
        else if (cut < 4)
            EXPECT_EQ(error, "the file ends inside the record count");
        else if (cut < header)
            EXPECT_EQ(error, "the file ends inside its header");
        else
            EXPECT_EQ(error, "the file ends inside record " + std::to_string(whole + 1) + " of 3");
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, OfflineTruncationTest,
                         testing::Values(kOfflineVersion1, kOfflineVersion2),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                             // Names the instances Version1 and Version2 by the value.
                             return "Version" + std::to_string(info.param);
                         });

struct SCorruptCase {
    const char* name;
    std::string file;
    std::size_t recordsKept;
    std::string error;
};

void PrintTo(const SCorruptCase& c, std::ostream* os) { *os << c.name; }

class OfflineCorruptTest : public testing::TestWithParam<SCorruptCase> {};

TEST_P(OfflineCorruptTest, KeepsRecordsBeforeTheFault) {
    const SCorruptCase& c = GetParam();
    std::vector<SOfflineRecord> out;
    std::string error;
    EXPECT_FALSE(DecodeOfflineFile(c.file, out, error));
    EXPECT_EQ(out.size(), c.recordsKept);
    // Any record that survives is the one kRecord or kSecondRecord encodes, whose version 2 fields
    // are empty.
    for (const auto& r : out) EXPECT_EQ(r, (SOfflineRecord{"SPAM", "a", "1", "t"}));
    EXPECT_EQ(error, c.error);
}

// Eleven bytes: status "SPAM", account "a", uid "1", text "t", each with a one-byte length.
const std::string kRecord = Bytes({4}) + "SPAM" + Bytes({1}) + "a" + Bytes({1}) + "1" +
                            Bytes({1}) + "t";
// The same record in version 2: no account id, folder or UIDVALIDITY.
const std::string kSecondRecord = kRecord + Bytes({0, 0, 0, 0, 0, 0});
// The -1 count and the marker, without the version that must follow.
const std::string kMarkerBytes = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'Q', 'M', 'S', 'G'});

// CountTooSmall leaves 11 bytes, one kRecord, and SecondCountTooSmall leaves 17, which is 11 + 6.
// HugeWideLength has the marker, then 0xFF 0xFFFF and a 32-bit count of 0x7FFFFFFF characters with
// only one present. WideMarkerTwice puts a second marker where the first marker's length belongs.
INSTANTIATE_TEST_SUITE_P(
    Files, OfflineCorruptTest,
    testing::Values(
        SCorruptCase{"NegativeCount", Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + kRecord, 0,
                     "negative record count -1"},
        // More records announced than four bytes each could hold: no huge
        // allocation, the records present are kept.
        SCorruptCase{"AbsurdCount", Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + kRecord + kRecord, 2,
                     "the file ends inside record 3 of 2147483647"},
        SCorruptCase{"CountTooSmall", Bytes({1, 0, 0, 0}) + kRecord + kRecord, 1,
                     "11 bytes follow the last of the 1 records"},
        SCorruptCase{"OneTrailingByte", Bytes({1, 0, 0, 0}) + kRecord + Bytes({0}), 1,
                     "1 byte follows the last of the 1 records"},
        SCorruptCase{"HugeThirtyTwoBitLength",
                     Bytes({2, 0, 0, 0}) + kRecord + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                     1, "the file ends inside record 2 of 2"},
        SCorruptCase{"HugeWideLength",
                     Bytes({1, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                            'a', 0}),
                     0, "the file ends inside record 1 of 1"},
        SCorruptCase{"WideMarkerTwice",
                     Bytes({2, 0, 0, 0}) + kRecord + Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0}),
                     1, "record 2 of 2 has a malformed string length"},
        // -1 followed by anything but the marker is a damaged count, as ever.
        SCorruptCase{"MarkerMisspelt",
                     Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'Q', 'M', 'X', 'G', 2, 0, 0, 0, 1, 0, 0, 0}) +
                         kSecondRecord,
                     0, "negative record count -1"},
        SCorruptCase{"NewerVersion", kMarkerBytes + Bytes({3, 0, 0, 0, 1, 0, 0, 0}) + kSecondRecord,
                     0, "version 3 is newer than this program reads"},
        SCorruptCase{"HeaderNamesTheFirstVersion",
                     kMarkerBytes + Bytes({1, 0, 0, 0, 1, 0, 0, 0}) + kSecondRecord, 0,
                     "the file names version 1 in its header"},
        SCorruptCase{"SecondNegativeCount", kSecondHeader + Bytes({0xFE, 0xFF, 0xFF, 0xFF}), 0,
                     "negative record count -2"},
        SCorruptCase{"SecondAbsurdCount",
                     kSecondHeader + Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + kSecondRecord + kSecondRecord,
                     2, "the file ends inside record 3 of 2147483647"},
        SCorruptCase{"SecondCountTooSmall",
                     kSecondHeader + Bytes({1, 0, 0, 0}) + kSecondRecord + kSecondRecord, 1,
                     "17 bytes follow the last of the 1 records"},
        // A first-version record read as a second-version one runs out of
        // bytes where its id and UIDVALIDITY should be.
        SCorruptCase{"SecondRecordWithoutItsFields", kSecondHeader + Bytes({1, 0, 0, 0}) + kRecord, 0,
                     "the file ends inside record 1 of 1"},
        SCorruptCase{"SecondMalformedIdLength",
                     kSecondHeader + Bytes({2, 0, 0, 0}) + kSecondRecord + kRecord +
                         Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0}),
                     1, "record 2 of 2 has a malformed string length"}),
    [](const testing::TestParamInfo<SCorruptCase>& info) { return std::string(info.param.name); });

// The writer passes the file on in blocks; a sink that refuses one ends it,
// and nothing is passed on after. Records past the count given are not
// written, so the count always describes the file.
TEST(OfflineFile, TheWriterStopsAtARefusedBlockAndKeepsToItsCount) {
    // Exactly one block's worth of text.
    const std::string big(COfflineFileWriter::kBlockBytes, 'x');
    std::string out;
    int blocks = 0;
    // blocks is raised before the compare, so the first block is taken (1 < 2) and the second
    // refused (2 < 2 is false).
    COfflineFileWriter refusing([&](std::string_view block) {
        out.append(block);
        return ++blocks < 2;
    });
    ASSERT_TRUE(refusing.Begin(3));
    EXPECT_TRUE(refusing.Add({"", "a", "1", big}));
    EXPECT_FALSE(refusing.Add({"", "b", "2", big}));
    EXPECT_FALSE(refusing.Add({"", "c", "3", "small"}));
    // After the refusal, Add and Finish return false; blocks staying at 2 shows nothing more
    // reached the sink.
    EXPECT_FALSE(refusing.Finish());
    EXPECT_EQ(blocks, 2);

    out.clear();
    COfflineFileWriter counted([&](std::string_view block) {
        out.append(block);
        return true;
    });
    ASSERT_TRUE(counted.Begin(1));
    EXPECT_TRUE(counted.Add({"Keep", "a", "1", "text"}));
    // A record beyond the count from Begin is accepted, returning true, but not written.
    EXPECT_TRUE(counted.Add({"SPAM", "b", "2", "not written"}));
    EXPECT_TRUE(counted.Finish());
    // The output equals the default-version encoding of the one counted record.
    EXPECT_EQ(out, EncodeOfflineFile({{"Keep", "a", "1", "text"}}));
}

TEST(OfflineFile, ZeroRecordsIsAValidFile) {
    // A count of 0 in each version; out and error start stale and must both be cleared.
    for (const std::string& file : {Bytes({0, 0, 0, 0}), kSecondHeader + Bytes({0, 0, 0, 0})}) {
        std::vector<SOfflineRecord> out = {{"stale", "", "", ""}};
        std::string error = "stale";
        EXPECT_TRUE(DecodeOfflineFile(file, out, error));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(error, "");
    }
}

}  // namespace

// The mail folder readers on the layouts mail programs leave on disk: mbox
// files (with "From " lines inside bodies, both quoting conventions, CRLF
// and LF, a last message cut off, Thunderbird's expunged messages),
// Maildirs with cur and new, folders of .eml files and single messages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "messages/folder_message.h"
#include "messages/mail_folder_reader.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;

using TFiles = std::vector<std::pair<std::string, std::string>>;

// Turns every LF into CRLF without looking for an existing CR, so inputs must be written with LF
// only; a "\r\n" already present would become "\r\r\n".
std::string Crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One folder layout: files written under a fresh temporary directory, the path to read, and the
// messages Read must hand over in order. counts lists, by reason, the messages it must pass over.
// bound is the byte limit given to the reader, 1 MiB unless set.
struct SReaderCase {
    const char* name;
    TFiles files;                       // relative path, bytes
    std::string read;                   // the path handed to Read
    std::vector<std::string> messages;  // expected, with LF (compared as CRLF)
    SMailFolderCounts counts;           // read is taken from `messages`
    std::size_t bound = 1 << 20;
};

// Two postmark styles, both recognized as message separators.
const std::string kPostmark = "From - Mon Jan  1 00:00:00 2001\n";
const std::string kRdPostmark = "From MAILER-DAEMON Fri Jul  8 12:08:34 2011\n";

std::vector<SReaderCase> ReaderCases() {
    std::vector<SReaderCase> cases;
    // "From the desk" follows an empty line yet stays in the body, so a line that merely starts
    // with "From " does not split a message. The empty line before the next postmark is dropped
    // from the first message.
    const std::string twoMessages =
        kPostmark + "Subject: one\n\nFirst body.\n\nFrom the desk of the editor: hello\nend\n\n" +
        kRdPostmark + "Subject: two\n\nSecond body.\n";
    const std::vector<std::string> twoExpected = {
        "Subject: one\n\nFirst body.\n\nFrom the desk of the editor: hello\nend\n",
        "Subject: two\n\nSecond body.\n"};
    cases.push_back({"MboxLfFromInBody", {{"Inbox", twoMessages}}, "Inbox", twoExpected, {}});
    // The same mbox with CRLF must give the same messages as with LF.
    cases.push_back({"MboxCrlf", {{"Inbox", Crlf(twoMessages)}}, "Inbox", twoExpected, {}});
    // A body line that looks like a postmark but follows no empty line.
    cases.push_back({"MboxPostmarkNotAfterEmptyLine",
                     {{"Inbox", kPostmark + "Subject: one\n\nquoted:\n" + kRdPostmark + "tail\n"}},
                     "Inbox",
                     {"Subject: one\n\nquoted:\n" + kRdPostmark + "tail\n"},
                     {}});
    // Each quoting level loses one ">" before "From", while "> From" is not quoting and stays.
    cases.push_back({"MboxrdQuoting",
                     {{"Junk", kRdPostmark + "Subject: q\n\n>From here\n>>From there\n>>>From far\n"
                                             "> From not quoted\n"}},
                     "Junk",
                     {"Subject: q\n\nFrom here\n>From there\n>>From far\n> From not quoted\n"},
                     {}});
    // A ">From" at the start of a body comes out as "From" under this postmark style too, and the
    // empty line still separates the two messages.
    cases.push_back({"MboxoQuoting",
                     {{"Junk", kPostmark + "Subject: q\n\n>From the start\nplain\n\n" + kPostmark +
                                   "Subject: r\n\nbody\n"}},
                     "Junk",
                     {"Subject: q\n\nFrom the start\nplain\n", "Subject: r\n\nbody\n"},
                     {}});
    // A message cut in its body is kept, and its last line gets a line end.
    cases.push_back({"MboxLastCutInBody",
                     {{"Junk", kPostmark + "Subject: a\n\nbody\n\n" + kPostmark +
                                   "Subject: b\n\nhalf a li"}},
                     "Junk",
                     {"Subject: a\n\nbody\n", "Subject: b\n\nhalf a li\n"},
                     {}});
    {
        // Cut before its header ends, the last message is not delivered and counts as truncated.
        SReaderCase c{"MboxLastCutInHeader",
                      {{"Junk", kPostmark + "Subject: a\n\nbody\n\n" + kPostmark +
                                    "Subject: b\nFrom: some"}},
                      "Junk",
                      {"Subject: a\n\nbody\n"},
                      {}};
        c.counts.truncated = 1;
        cases.push_back(c);
    }
    {
        // 0x0009 has the expunged bit; 0x0001 (read) and X-Mozilla-Status2
        // do not count.
        SReaderCase c{"MboxThunderbirdExpunged",
                      {{"Junk", kPostmark + "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000008\n"
                                            "Subject: kept\n\nk\n\n" +
                                    kPostmark + "X-Mozilla-Status: 0009\nSubject: gone\n\ng\n\n" +
                                    kPostmark + "x-mozilla-status: 000B\nSubject: gone too\n\ng\n"}},
                      "Junk",
                      {"X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000008\nSubject: kept\n\nk\n"},
                      {}};
        // 0009 and the lower-case-named 000B line both carry that bit, so both later messages are
        // passed over. The kept message keeps its status lines.
        c.counts.expunged = 2;
        cases.push_back(c);
    }
    {
        // With a 200-byte bound the 300-byte body makes the first message too large. It is skipped
        // and counted, and reading goes on to the next.
        SReaderCase c{"MboxOverTheBound",
                      {{"Junk", kPostmark + "Subject: big\n\n" + std::string(300, 'x') + "\n\n" +
                                    kPostmark + "Subject: small\n\ns\n"}},
                      "Junk",
                      {"Subject: small\n\ns\n"},
                      {},
                      200};
        c.counts.tooLarge = 1;
        cases.push_back(c);
    }
    {
        // Empty lines count toward the bound like any other.
        SReaderCase c{"MboxEmptyLinesOverTheBound",
                      {{"Junk", kPostmark + "Subject: blank\n" + std::string(150, '\n') + "x\n\n" +
                                    kPostmark + "Subject: small\n\ns\n"}},
                      "Junk",
                      {"Subject: small\n\ns\n"},
                      {},
                      200};
        // The message is 167 bytes with LF but 319 with CRLF (16 + 150 × 2 + 3), so it exceeds 200
        // only when each empty line counts with its CR.
        c.counts.tooLarge = 1;
        cases.push_back(c);
    }
    // An empty mbox file reads successfully with no messages and nothing counted.
    cases.push_back({"MboxEmpty", {{"Trash", ""}}, "Trash", {}, {}});
    {
        // cur before new, each sorted by name; tmp and dot files unread;
        // a trashed message passed over; CRLF and LF files alike.
        SReaderCase c{"MaildirCurAndNew",
                      {{"md/cur/200.host:2,S", "Subject: c2\n\nb\n"},
                       {"md/cur/100.host:2,RS", Crlf("Subject: c1\n\nb\n")},
                       {"md/cur/150.host:2,ST", "Subject: trashed\n\nb\n"},
                       {"md/new/050.host", "Subject: n1\n\nb"},
                       {"md/tmp/300.host", "Subject: half written\n\nb\n"},
                       {"md/cur/.hidden", "Subject: hidden\n\nb\n"}},
                      "md",
                      {"Subject: c1\n\nb\n", "Subject: c2\n\nb\n", "Subject: n1\n\nb\n"},
                      {}};
        // Only the 150 file, flagged T for trashed, counts as expunged; tmp and the dot file are
        // not counted at all. The new message lacks a final line break and gets one.
        c.counts.expunged = 1;
        cases.push_back(c);
    }
    {
        SReaderCase c{"MaildirOnlyNewWithLargeAndBroken",
                      {{"md/new/1", "Subject: big\n\n" + std::string(300, 'y') + "\n"},
                       {"md/new/2", "no header here\n"},
                       {"md/new/3", "Subject: fine\n\nok\n"}},
                      "md",
                      {"Subject: fine\n\nok\n"},
                      {},
                      200};
        // At a 200-byte bound file 1 is too large and file 2, with no header line, is unreadable,
        // so only file 3 is delivered.
        c.counts.tooLarge = 1;
        c.counts.unreadable = 1;
        cases.push_back(c);
    }
    // Files ending in .eml in either case are delivered a before b, a leading postmark is dropped,
    // and notes.txt is ignored without being counted.
    cases.push_back({"EmlFolder",
                     {{"saved/b.EML", "Subject: b\n\nb\n"},
                      {"saved/a.eml", kPostmark + "Subject: a\r\n\r\na\r\n"},
                      {"saved/notes.txt", "Subject: not mail\n\n"}},
                     "saved",
                     {"Subject: a\n\na\n", "Subject: b\n\nb\n"},
                     {}});
    // A plain file that starts with a header line is read as one message.
    cases.push_back({"SingleMessageFileWithoutExtension",
                     {{"message", "Return-Path: <x@example.com>\nSubject: s\n\nbody\n"}},
                     "message",
                     {"Return-Path: <x@example.com>\nSubject: s\n\nbody\n"},
                     {}});
    return cases;
}

class FolderReaderLayouts : public testing::TestWithParam<SReaderCase> {
protected:
    void SetUp() override {
        // mkdtemp fills the XXXXXX in place, so tmpl then holds the created directory's path; a
        // failed ASSERT here keeps the test body from running.
        char tmpl[] = "/tmp/qm-folder-reader-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    void Write(const std::string& rel, const std::string& bytes) {
        const fs::path p = fs::path(dir_) / rel;
        fs::create_directories(p.parent_path());
        // Binary mode writes the bytes, CRs included, exactly as given.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string dir_;
};

TEST_P(FolderReaderLayouts, ReadsWholeMessagesAndCountsThePassedOver) {
    const SReaderCase& c = GetParam();
    for (const auto& [rel, bytes] : c.files) Write(rel, bytes);
    CMailFolderReader reader(c.bound);
    std::vector<std::string> got;
    std::string error;
    // take gets each message as a mutable string and copies it; returning true lets reading
    // continue.
    ASSERT_TRUE(reader.Read(dir_ + "/" + c.read,
                            [&](std::string& m) {
                                got.push_back(m);
                                return true;
                            },
                            error))
        << error;
    std::vector<std::string> expected;
    for (const std::string& m : c.messages) expected.push_back(Crlf(m));
    EXPECT_EQ(got, expected);
    // The read count must equal the number of delivered messages.
    EXPECT_EQ(reader.Counts().read, expected.size());
    EXPECT_EQ(reader.Counts().tooLarge, c.counts.tooLarge);
    EXPECT_EQ(reader.Counts().expunged, c.counts.expunged);
    EXPECT_EQ(reader.Counts().truncated, c.counts.truncated);
    EXPECT_EQ(reader.Counts().unreadable, c.counts.unreadable);
    // take never returned false, so the reader must not report a stop.
    EXPECT_FALSE(reader.Stopped());
}

INSTANTIATE_TEST_SUITE_P(Layouts, FolderReaderLayouts, testing::ValuesIn(ReaderCases()),
                         [](const testing::TestParamInfo<SReaderCase>& info) {
                             return std::string(info.param.name);
                         });

// Reuses the temporary-directory fixture for plain TEST_F cases.
class FolderReaderPaths : public FolderReaderLayouts {};

TEST_F(FolderReaderPaths, StopsWhenTakeSaysSoAndRefusesWhatIsNoMailFolder) {
    Write("Junk", kPostmark + "Subject: a\n\na\n\n" + kPostmark + "Subject: b\n\nb\n");
    Write("empty/readme.txt", "nothing\n");
    CMailFolderReader reader;
    std::string error;
    int taken = 0;
    // take returns false on its first call, so exactly one message is delivered; Read still
    // returns true, with Stopped set.
    ASSERT_TRUE(reader.Read(dir_ + "/Junk", [&](std::string&) { return ++taken < 1; }, error));
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(reader.Stopped());

    // A missing path and a directory holding no mail must both fail, with an error that names the
    // path.
    for (const std::string& bad : {dir_ + "/missing", dir_ + "/empty"}) {
        error.clear();
        EXPECT_FALSE(reader.Read(bad, [](std::string&) { return true; }, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    // A file that begins like no mbox and holds no header is no message.
    Write("text", "just words\n");
    // Such a file still reads successfully; it is only counted as unreadable.
    EXPECT_TRUE(reader.Read(dir_ + "/text", [](std::string&) { return true; }, error));
    EXPECT_EQ(reader.Counts().unreadable, 1u);
}

struct SViewCase {
    const char* name;
    std::string message;   // LF, compared as CRLF
    int lines;
    std::size_t cap;
    std::string view;      // after the status line
};

class FolderReaderStoredView : public testing::TestWithParam<SViewCase> {};

TEST_P(FolderReaderStoredView, IsTheTopReplyACheckWouldStore) {
    const SViewCase& c = GetParam();
    const std::string message = Crlf(c.message);
    // The status line counts the CRLF form of the whole message. The expected view is that line
    // plus the CRLF header and requested body lines, cut to cap bytes.
    const std::string status = "+OK " + std::to_string(message.size()) + " octets\r\n";
    const std::string view = FolderMessageStoredText(message, c.lines, c.cap);
    EXPECT_EQ(view, (status + Crlf(c.view)).substr(0, c.cap));
}

// lines is how many body lines follow the header and its blank line. 0 gives just the header and
// blank, more than exist gives the whole body, and a message without a blank line gives only its
// header. In Capped the message is 31 bytes as CRLF, so "+OK 31 octets\r\n" takes 15 of the 30
// bytes and the view ends after "Subject: a long".
INSTANTIATE_TEST_SUITE_P(
    Views, FolderReaderStoredView,
    testing::Values(
        SViewCase{"HeaderOnly", "Subject: s\nFrom: a\n\nl1\nl2\n", 0, 1000,
                  "Subject: s\nFrom: a\n\n"},
        SViewCase{"TwoLines", "Subject: s\n\nl1\nl2\nl3\n", 2, 1000, "Subject: s\n\nl1\nl2\n"},
        SViewCase{"FewerLinesThanAsked", "Subject: s\n\nl1\n", 10, 1000, "Subject: s\n\nl1\n"},
        SViewCase{"NoBody", "Subject: s\n", 10, 1000, "Subject: s\n"},
        SViewCase{"Capped", "Subject: a long subject\n\nl1\n", 10, 30,
                  "Subject: a long subject\n\nl1\n"}),
    [](const testing::TestParamInfo<SViewCase>& info) { return std::string(info.param.name); });

}  // namespace

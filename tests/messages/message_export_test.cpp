/*
 * Checks the three export forms: .eml with CR LF line ends, mboxrd with a separator line and
 * quoted "From " lines, and Maildir with LF line ends. It tests them first as text conversions and
 * then as files written on disk. ExportCases holds, for each input, the bytes each form must give.
 * The piece test feeds the same input through CMessageLines at every piece size, so a line end or
 * "From " split between pieces must still come out the same. Each file test runs in its own
 * temporary folder and checks that a source failing partway leaves the earlier contents and no
 * stray files behind.
 */
#include "messages/message_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "support/layers.h"

using namespace quillmere::messages;

namespace {

constexpr std::int64_t kExportTime = 1714564800;  // Wed May  1 12:00:00 2024 UTC
// The line MboxrdText and AppendMboxFile are expected to put before each message with this sender
// and kExportTime, ending in LF and not CR LF.
const char* const kExportSeparator = "From a@example.org Wed May  1 12:00:00 2024\n";

// One input with the bytes each export form must make of it; the fixture tests below also feed
// message to the file writers, picking cases by index (0 is "plain", 1 is "From lines").
struct SExportCase {
    const char* name;
    std::string message;   // as the server sent it, dots unstuffed
    std::string eml;
    std::string mboxBody;  // after the separator line, with the empty line that ends it
    // LF line ends, no quoting, and nothing added at the end: an input without a final line end
    // keeps none.
    std::string maildir;
};

const std::vector<SExportCase>& ExportCases() {
    // In the mbox column a line gains one '>' only when it is "From " after any run of '>';
    // "From", "Fromage" and " From " pass as they are. A LF alone also ends a line, while a CR not
    // followed by LF stays as a byte of its line, so "e\r\r\n" keeps one CR.
    static const std::vector<SExportCase> cases = {
        {"plain",
         "From: A <a@example.org>\r\nSubject: x\r\n\r\nbody\r\n",
         "From: A <a@example.org>\r\nSubject: x\r\n\r\nbody\r\n",
         "From: A <a@example.org>\nSubject: x\n\nbody\n\n",
         "From: A <a@example.org>\nSubject: x\n\nbody\n"},
        {"From lines",
         "Subject: f\r\n\r\nFrom me\r\n>From you\r\n>>From x\r\nFrom\r\n>From\r\nFromage\r\n From \r\nFrom "
         "\r\n>>>>\r\n",
         "Subject: f\r\n\r\nFrom me\r\n>From you\r\n>>From x\r\nFrom\r\n>From\r\nFromage\r\n From \r\nFrom "
         "\r\n>>>>\r\n",
         "Subject: f\n\n>From me\n>>From you\n>>>From x\nFrom\n>From\nFromage\n From \n>From \n>>>>\n\n",
         "Subject: f\n\nFrom me\n>From you\n>>From x\nFrom\n>From\nFromage\n From \nFrom \n>>>>\n"},
        {"dots already unstuffed",
         "Subject: d\r\n\r\n.\r\n..two\r\n.\r\n",
         "Subject: d\r\n\r\n.\r\n..two\r\n.\r\n",
         "Subject: d\n\n.\n..two\n.\n\n",
         "Subject: d\n\n.\n..two\n.\n"},
        {"no final line end",
         "Subject: n\r\n\r\nlast words",
         "Subject: n\r\n\r\nlast words",
         "Subject: n\n\nlast words\n\n",
         "Subject: n\n\nlast words"},
        {"CR LF and LF mixed, a lone CR kept",
         "Subject: m\n\r\na\nb\r\nc\rd\r\nFrom x\ne\r\r\n",
         "Subject: m\r\n\r\na\r\nb\r\nc\rd\r\nFrom x\r\ne\r\r\n",
         "Subject: m\n\na\nb\nc\rd\n>From x\ne\r\n\n",
         "Subject: m\n\na\nb\nc\rd\nFrom x\ne\r\n"},
        {"ends in a lone CR", "a\r\nb\r", "a\r\nb\r", "a\nb\r\n\n", "a\nb\r"},
        {"empty", "", "", "\n", ""},
    };
    return cases;
}

// Runs `message` through a fresh converter in pieces of `piece` bytes.
std::string ExportThroughLines(const std::string& message, std::size_t piece, const char* lineEnd,
                               bool quoting) {
    std::string out;
    // The sink only collects and always returns true, so the converter is never refused here.
    CMessageLines lines(lineEnd, quoting, [&](std::string_view bytes) {
        out.append(bytes);
        return true;
    });
    // When piece exceeds what is left, substr gives the shorter tail; an empty message makes no
    // Write at all, only Finish.
    for (std::size_t at = 0; at < message.size(); at += piece)
        EXPECT_TRUE(lines.Write(std::string_view(message).substr(at, piece)));
    // Finish completes the conversion; a false from Write or Finish fails the test at this point.
    EXPECT_TRUE(lines.Finish());
    return out;
}

FMessageSource ExportSourceOf(const std::string& message, std::size_t piece = 3) {
    // The source holds its own copy of the message, so it can run again later, as the mbox test
    // does with messages[0]. It stops as soon as the sink refuses a piece and leaves the reason
    // string untouched.
    return [message, piece](const FMessageSink& sink, std::string&) {
        for (std::size_t at = 0; at < message.size(); at += piece)
            if (!sink(std::string_view(message).substr(at, piece))) return false;
        return true;
    };
}

std::string ExportRead(const std::string& path) {
    // Binary mode, so CR bytes are compared exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Entry names in readdir's order, unsorted, so callers compare counts or a single name; a folder
// that cannot be opened gives an empty list.
std::vector<std::string> ExportNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

class MessageExportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-export-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place; a failed ASSERT in SetUp stops the test
        // before its body runs.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the whole tree, including Maildir subfolders and symlinks made by the tests.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

// Every form, against the bytes it must give; and the same bytes whatever
// pieces the message comes in (a CR LF or a "From " cut between pieces).
TEST(MessageExport, EachFormGivesTheExpectedBytesInAnyPieces) {
    for (const SExportCase& c : ExportCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EmlText(c.message), c.eml);
        EXPECT_EQ(MboxrdText(c.message, "a@example.org", kExportTime), kExportSeparator + c.mboxBody);
        // Sizes run from 1 to one past the length; the last sends the whole message in one Write,
        // and for the empty case only Finish runs.
        for (std::size_t piece = 1; piece <= c.message.size() + 1; ++piece) {
            EXPECT_EQ(ExportThroughLines(c.message, piece, "\r\n", false), c.eml) << "pieces of " << piece;
            EXPECT_EQ(ExportThroughLines(c.message, piece, "\n", false), c.maildir) << "pieces of " << piece;
            const std::string quoted = ExportThroughLines(c.message, piece, "\n", true);
            // The quoting converter gives only the quoted lines. MboxrdText also adds a line end
            // if the last line lacks one, then the empty line, so both are added here before
            // comparing. For "no final line end", "last words" gains '\n' and then '\n'; for
            // "empty", only '\n' is added.
            EXPECT_EQ(quoted + (quoted.empty() || quoted.back() == '\n' ? "" : "\n") + "\n", c.mboxBody)
                << "pieces of " << piece;
        }
    }
}

TEST(MessageExport, TheSeparatorNamesTheEnvelopeSender) {
    // Return-Path wins unless it is empty ("<>"), and then From is used, even folded onto a
    // continuation line. Header names match in any case, and a From in the body is not read.
    // Control bytes are dropped from the address, and with no sender the word MAILER-DAEMON is
    // used.
    struct {
        const char* head;
        const char* sender;
    } const cases[] = {
        {"Return-Path: <bounce@lists.example.org>\r\nFrom: A <a@example.org>\r\n\r\n", "bounce@lists.example.org"},
        {"From: \"Ann Smith\" <ann@example.org>\r\n\r\n", "ann@example.org"},
        {"from: ann@example.org (Ann Smith)\r\n\r\n", "ann@example.org"},
        {"Return-Path: <>\r\nFrom: Ann\r\n <ann@example.org>\r\n\r\n", "ann@example.org"},
        {"Subject: none\r\n\r\nFrom: body@example.org\r\n", "MAILER-DAEMON"},
        {"From: X <odd\x01name@example.org>\r\n\r\n", "oddname@example.org"},
        {"", "MAILER-DAEMON"},
    };
    for (const auto& c : cases) EXPECT_EQ(MboxSenderOf(c.head), c.sender) << c.head;
    // The time is seconds since the epoch in UTC, with the day of the month padded to two places
    // by a space.
    EXPECT_EQ(MboxSeparator("x@y", 0), "From x@y Thu Jan  1 00:00:00 1970");
    EXPECT_EQ(MboxSeparator("x@y", kExportTime), "From x@y Wed May  1 12:00:00 2024");
}

TEST(MessageExport, TheFormFollowsTheName) {
    // A file form needs a name ending in .eml (in any case) or .mbox with something before the
    // dot; a trailing slash, a bare ".eml" or ".eml" inside the name all mean a Maildir.
    EXPECT_EQ(ExportFormOf("a.eml"), EExportForm::Eml);
    EXPECT_EQ(ExportFormOf("/x/Saved.EML"), EExportForm::Eml);
    EXPECT_EQ(ExportFormOf("all.mbox"), EExportForm::Mbox);
    EXPECT_EQ(ExportFormOf("Mail/restored"), EExportForm::Maildir);
    EXPECT_EQ(ExportFormOf("Mail/restored/"), EExportForm::Maildir);
    EXPECT_EQ(ExportFormOf(".eml"), EExportForm::Maildir);
    EXPECT_EQ(ExportFormOf("a.eml.d"), EExportForm::Maildir);
}

// An .eml file replaces what was there; a message that cannot be read
// whole leaves the old file and no temporary file behind.
TEST_F(MessageExportFiles, AnEmlFileIsReplacedWholeOrNotAtAll) {
    const std::string path = dir_ + "/one.eml";
    std::string error;
    // The first write creates the file, so the second one proves that existing bytes are replaced.
    ASSERT_TRUE(WriteEmlFile(path, ExportSourceOf("old\n"), error)) << error;
    ASSERT_TRUE(WriteEmlFile(path, ExportSourceOf(ExportCases()[1].message), error)) << error;
    EXPECT_EQ(ExportRead(path), ExportCases()[1].eml);
    // Hands one piece to the sink and then fails, as a message that breaks off midway would.
    FMessageSource broken = [](const FMessageSink& sink, std::string& why) {
        sink("Subject: half\r\n");
        why = "the copy is damaged";
        return false;
    };
    EXPECT_FALSE(WriteEmlFile(path, broken, error));
    // The source's own reason comes out unchanged as the error.
    EXPECT_EQ(error, "the copy is damaged");
    EXPECT_EQ(ExportRead(path), ExportCases()[1].eml);
    EXPECT_EQ(ExportNames(dir_), std::vector<std::string>{"one.eml"});
    // Through a link the file it leads to is replaced; the link stays.
    ASSERT_EQ(::symlink("one.eml", (dir_ + "/link.eml").c_str()), 0);
    ASSERT_TRUE(WriteEmlFile(dir_ + "/link.eml", ExportSourceOf("via\nlink\n"), error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link.eml"));
    // The link's target holds the new text with its LF line ends turned into CR LF.
    EXPECT_EQ(ExportRead(dir_ + "/one.eml"), "via\r\nlink\r\n");
    ASSERT_EQ(::mkdir((dir_ + "/folder.eml").c_str(), 0700), 0);
    // A folder with an .eml name is refused, and the error calls it a directory.
    EXPECT_FALSE(WriteEmlFile(dir_ + "/folder.eml", ExportSourceOf("x"), error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

// Messages are appended after what the file holds (its last message given
// the empty line it lacked), all or none.
TEST_F(MessageExportFiles, AnMboxFileTakesEveryMessageOrNone) {
    const std::string path = dir_ + "/saved.mbox";
    // The earlier message ends in one LF with no empty line after it, so the append must add that
    // "\n" before the first new separator.
    const std::string earlier = "From old@example.org Mon Jan  1 00:00:00 2024\nSubject: old\n\nold body\n";
    {
        std::ofstream(path, std::ios::binary) << earlier;
    }
    std::vector<SMboxMessage> messages;
    for (std::size_t i : {0u, 1u})
        messages.push_back({"a@example.org", kExportTime, ExportSourceOf(ExportCases()[i].message)});
    std::string error;
    ASSERT_TRUE(AppendMboxFile(path, messages, error)) << error;
    const std::string expected = earlier + "\n" + kExportSeparator + ExportCases()[0].mboxBody +
                                 kExportSeparator + ExportCases()[1].mboxBody;
    EXPECT_EQ(ExportRead(path), expected);

    // A third message that fails after one piece makes the whole call fail; the first two, which
    // convert fine, must not be left in the file either.
    messages.push_back({"b@example.org", kExportTime, [](const FMessageSink& sink, std::string& why) {
                            sink("Subject: cut\r\n");
                            why = "the copy is damaged";
                            return false;
                        }});
    EXPECT_FALSE(AppendMboxFile(path, messages, error));
    EXPECT_EQ(ExportRead(path), expected);

    // A new file starts with its first separator.
    const std::string fresh = dir_ + "/new.mbox";
    // messages[0] runs a second time and yields its message again, since its source holds a copy.
    // With no earlier content, nothing comes before the first separator.
    ASSERT_TRUE(AppendMboxFile(fresh, {messages[0]}, error)) << error;
    EXPECT_EQ(ExportRead(fresh), kExportSeparator + ExportCases()[0].mboxBody);
}

// The Maildir and its three folders are made; each message lands in "new"
// under a name of its own, whole, with nothing left in "tmp".
TEST_F(MessageExportFiles, MessagesAreDeliveredIntoANewMaildir) {
    const std::string maildir = dir_ + "/Restored";
    std::vector<std::string> names;
    for (const SExportCase& c : ExportCases()) {
        std::string name, error;
        // The Maildir does not exist before the first delivery; name comes back as the file's name
        // inside new, which is how its bytes are read back.
        ASSERT_TRUE(DeliverToMaildir(maildir, ExportSourceOf(c.message), name, error)) << error;
        EXPECT_EQ(ExportRead(maildir + "/new/" + name), c.maildir) << c.name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find(':'), std::string::npos);
        names.push_back(name);
    }
    // After sorting, unique returns end only if no two deliveries got the same name, the empty
    // message's included.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    auto inNew = ExportNames(maildir + "/new");
    EXPECT_EQ(inNew.size(), ExportCases().size());
    EXPECT_TRUE(ExportNames(maildir + "/tmp").empty());
    EXPECT_TRUE(ExportNames(maildir + "/cur").empty());

    // A message that cannot be read whole never reaches "new".
    std::string name, error;
    // name and error from above are reused; the unchanged count in new shows that nothing was
    // delivered.
    EXPECT_FALSE(DeliverToMaildir(maildir,
                                  [](const FMessageSink& sink, std::string& why) {
                                      sink("Subject: cut\r\n");
                                      why = "cut";
                                      return false;
                                  },
                                  name, error));
    EXPECT_EQ(ExportNames(maildir + "/new").size(), ExportCases().size());
    EXPECT_TRUE(ExportNames(maildir + "/tmp").empty());

    // A file where the Maildir should be is refused.
    std::ofstream(dir_ + "/plain") << "x";
    // name and error still hold the failed delivery's values; only the new error text is checked.
    EXPECT_FALSE(DeliverToMaildir(dir_ + "/plain", ExportSourceOf("a\r\n"), name, error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

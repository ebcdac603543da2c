// What quillmere-cli prints is safe for the terminal it goes to: hostile
// bytes in a From or Subject come out escaped in `rows`, `journal` and a
// dry run's listing, and in messages; and the exit statuses of command lines
// and working folders that cannot be used.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "journal/deletion_journal.h"
#include "identifier/identify_method.h"
#include "identifier/keyword_table.h"
#include "identifier/learned_identifier.h"
#include "messages/offline_file.h"
#include "sheet/sheet.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

using Strings = std::vector<std::string>;

// A sender or subject written to attack the terminal it is printed on, and
// the cell it must come out as.
struct SHostile {
    const char* name;
    std::string raw;
    std::string cell;
};

const std::vector<SHostile>& HostileTexts() {
    static const std::vector<SHostile> texts = {
        // Sets the window title: ESC ] 0 ; ... BEL.
        {"title", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
        // Clears the screen.
        {"clear", "\x1b[2J\x1b[Hhi", "\\x1b[2J\\x1b[Hhi"},
        // An OSC 8 hyperlink whose text hides where it goes (ST is ESC \).
        {"link", "\x1b]8;;http://evil.example/\x1b\\bank\x1b]8;;\x1b\\",
         "\\x1b]8;;http://evil.example/\\x1b\\\\bank\\x1b]8;;\\x1b\\\\"},
        {"del", "rub\x7fout", "rub\\x7fout"},
        // CSI as a C1 control: U+009B in UTF-8, and the raw byte.
        {"c1 utf-8", "a\xc2\x9b" "2Jb", "a\\xc2\\x9b2Jb"},
        {"c1 byte", "a\x9b" "2Jb", "a\\x9b2Jb"},
        {"other c0 controls", "x\x01y\x1fz\x08", "x\\x01y\\x1fz\\x08"},
        // Text stays text.
        {"japanese", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6"},
        {"accents and nbsp", "caf\xc3\xa9\xc2\xa0ok", "caf\xc3\xa9\xc2\xa0ok"},
    };
    return texts;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// True when `out` holds a byte a terminal would act on: a C0 control other
// than tab, line feed and a carriage return before one, DEL, a C1 control
// (U+0080 to U+009F) in UTF-8, or a byte that is not part of valid UTF-8.
bool HoldsControl(const std::string& out) {
    for (std::size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b < 0x80) {
            const bool crlf = b == '\r' && i + 1 < out.size() && out[i + 1] == '\n';
            if ((b < 0x20 && b != '\t' && b != '\n' && !crlf) || b == 0x7f) return true;
            ++i;
            continue;
        }
        const std::size_t more = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc2 ? 1 : 0;
        if (more == 0 || b > 0xf4 || i + more >= out.size()) return true;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(out[i + k]) & 0xc0) != 0x80) return true;
        if (b == 0xc2 && static_cast<unsigned char>(out[i + 1]) < 0xa0) return true;
        i += more + 1;
    }
    return false;
}

class CliSafeOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-cli-safe-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    SCliRun Cli(const Strings& args, const std::string& input = std::string()) {
        return RunCli(dir_, args, input);
    }
    // The lines of a TSV output, each cut into its cells.
    static std::vector<Strings> Table(const std::string& out) {
        std::vector<Strings> rows;
        for (const std::string& line : SplitText(out, '\n')) rows.push_back(SplitText(line + "\t", '\t'));
        return rows;
    }
    // One message per hostile text, in the order of HostileTexts(), each with
    // the text as its sender's name and as its subject, marked SPAM.
    void WriteHostileList(const std::string& name) {
        std::vector<SOfflineRecord> records;
        int n = 0;
        for (const SHostile& h : HostileTexts())
            records.push_back({"SPAM", "Work", "u" + std::to_string(++n),
                               "+OK\r\nFrom: " + h.raw + " <x@y.example>\r\nSubject: " + h.raw +
                                   "\r\nDate: Mon, 06 Jan 2003 10:11:12 +0100\r\n\r\nbody\r\n"});
        ASSERT_TRUE(WriteFileAtomically(Path(name), EncodeOfflineFile(records)));
    }
    // An account in row 1, marked for checking, at a loopback port where no
    // one listens.
    void UnreachableAccount() {
        ASSERT_EQ(Cli({"account-set", "1", "Work", "127.0.0.1:1", "ann", "ann@example.org", "pw1",
                       "--security", "none", "--password-store", "file"})
                      .status,
                  0);
    }

    std::string dir_;
};

}  // namespace

// The Subject cell of `rows`, the From, Subject and Reason of `journal`,
// and the Subject of a dry run's listing: each hostile text comes out as
// its escaped cell, and nothing a terminal would act on is printed
// anywhere, `rows --display` (decoded as the window shows it) included.
TEST_F(CliSafeOutputTest, HostileFromAndSubjectAreEscapedInEveryListing) {
    WriteHostileList("list.msg");
    CDeletionJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(dir_, &error)) << error;
    std::vector<SJournalEntry> entries;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    int n = 0;
    for (const SHostile& h : HostileTexts()) {
        SJournalEntry e;
        e.deletedAt = now - (++n);   // newest first: the table's order
        e.account = "Work";
        e.uid = "u" + std::to_string(n);
        e.from = h.raw;
        e.subject = h.raw;
        e.status = "SPAM";
        e.reasoning = h.raw;
        entries.push_back(e);
    }
    ASSERT_TRUE(journal.RecordConfirmedDeletion(entries, &error)) << error;
    UnreachableAccount();

    const SCliRun rows = Cli({"rows", "list.msg"});
    const SCliRun shown = Cli({"rows", "list.msg", "--display"});
    const SCliRun listed = Cli({"journal"});
    // The account cannot be reached: every marked row is listed as left,
    // with its From and Subject.
    const SCliRun dry = Cli({"delete", "list.msg", "--dry-run"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    ASSERT_EQ(shown.status, 0) << shown.err;
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(dry.status, 1) << dry.err;
    const std::vector<Strings> rowCells = Table(rows.out), shownCells = Table(shown.out),
                               journalCells = Table(listed.out), dryCells = Table(dry.out);
    ASSERT_EQ(rowCells.size(), HostileTexts().size() + 1) << rows.out;
    ASSERT_EQ(shownCells.size(), HostileTexts().size() + 1) << shown.out;
    ASSERT_EQ(journalCells.size(), HostileTexts().size() + 1) << listed.out;
    ASSERT_EQ(dryCells.size(), HostileTexts().size() + 1) << dry.out;
    ASSERT_EQ(dryCells[0], (Strings{"Account", "UID", "From", "Subject", "Action", "Reason"}));
    for (std::size_t i = 0; i < HostileTexts().size(); ++i) {
        const SHostile& h = HostileTexts()[i];
        SCOPED_TRACE(h.name);
        // `rows` shows the stored form, in lower case; the dry run shows
        // the words the window shows (`rows --display`).
        EXPECT_EQ(rowCells[i + 1][2], Lower(h.cell));
        EXPECT_EQ(journalCells[i + 1][3], h.cell);
        EXPECT_EQ(journalCells[i + 1][4], h.cell);
        EXPECT_EQ(journalCells[i + 1][7], h.cell);
        EXPECT_EQ(dryCells[i + 1][3], shownCells[i + 1][2]);
        EXPECT_EQ(dryCells[i + 1][4], "keep");
    }
    for (const SCliRun* r : {&rows, &shown, &listed, &dry}) {
        EXPECT_FALSE(HoldsControl(r->out)) << r->out;
        EXPECT_FALSE(HoldsControl(r->err)) << r->err;
    }
}

// Messages and errors name what the user typed or a file held, escaped the
// same way, and keep their line breaks.
TEST_F(CliSafeOutputTest, MessagesAndErrorsEscapeWhatTheyRepeat) {
    const std::string hostile = "x\x1b]0;pwned\x07\x9b";
    const struct {
        const char* name;
        Strings args;
        std::string input;
        std::string shown;   // must be in stderr
    } cases[] = {
        {"a file name in an error", {"rows", hostile + ".msg"}, "", "x\\x1b]0;pwned\\x07\\x9b.msg"},
        {"an unknown command", {hostile}, "", "unknown command 'x\\x1b]0;pwned\\x07\\x9b'"},
        {"a stored text's body", {"body"}, "+OK\r\nSubject: s\r\n\r\nline " + hostile + "\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SCliRun r = Cli(c.args, c.input);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_FALSE(HoldsControl(r.out)) << r.out;
        EXPECT_FALSE(HoldsControl(r.err)) << r.err;
    }
    // The body keeps its line ends, and only them.
    EXPECT_EQ(Cli({"body"}, "+OK\r\nSubject: s\r\n\r\nline " + hostile + "\r\nnext\r\n").out,
              "line x\\x1b]0;pwned\\x07\\x9b\r\nnext\r\n");
}

// A --dir that names no folder is an unusable working folder for every
// command (78), never an empty one that shows the sample accounts.
TEST_F(CliSafeOutputTest, ADirThatIsNoFolderExits78ForEveryCommand) {
    ASSERT_TRUE(WriteFileAtomically(Path("plain-file"), "x\n"));
    const struct {
        std::string dir;
        const char* says;
    } folders[] = {
        {Path("missing"), "does not exist"},
        {Path("missing/deeper"), "does not exist"},
        {Path("plain-file"), "is not a folder"},
        {Path("plain-file/below"), "is not a folder"},
    };
    const Strings commands[] = {{"accounts"}, {"journal"}, {"keywords"}, {"rows", "x.msg"},
                                {"check"},    {"run"},     {"learned"},  {"method"},
                                {"schedule", "status"},    {"parse"}};
    for (const auto& f : folders) {
        for (const Strings& command : commands) {
            SCOPED_TRACE(f.dir + " " + command[0]);
            Strings args = {"--dir", f.dir};
            args.insert(args.end(), command.begin(), command.end());
            const SCliRun r = RunCliArgs(dir_, args);
            EXPECT_EQ(r.status, 78) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
    // An empty DIR names no folder either (not the current one).
    const SCliRun empty = RunCliArgs(dir_, {"--dir", "", "accounts"});
    EXPECT_EQ(empty.status, 78);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("--dir names no folder"), std::string::npos) << empty.err;
}

// Options without their values and Host cells without a usable port are
// usage errors (2) that say what is wrong, and nothing is written.
TEST_F(CliSafeOutputTest, MissingOptionValuesAndBadPortsAreUsageErrors) {
    const struct {
        Strings args;
        const char* says;
    } cases[] = {
        {{"check", "-o"}, "-o takes a FILE"},
        {{"check", "1", "-o"}, "-o takes a FILE"},
        {{"check", "--lines"}, "--lines takes a number"},
        {{"account-set", "1", "n", "h:0", "u", "e", "pw1", "--password-store", "file"}, "'h:0' has no port from 1 to 65535"},
        {{"account-set", "1", "n", "h:-1", "u", "e", "pw1", "--password-store", "file"}, "'h:-1' has no port"},
        {{"account-set", "1", "n", "h:65536", "u", "e", "pw1", "--password-store", "file"}, "'h:65536' has no port"},
        {{"account-set", "1", "n", "h:99999", "u", "e", "pw1", "--password-store", "file"}, "'h:99999' has no port"},
        {{"account-set", "1", "n", "h:", "u", "e", "pw1", "--password-store", "file"}, "'h:' has no port"},
        {{"account-set", "1", "n", "[::1]:0", "u", "e", "pw1", "--password-store", "file"}, "'[::1]:0' has no port"},
        {{"account-set", "1", "n", ":110", "u", "e", "pw1", "--password-store", "file"}, "':110' names no host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() > 3 ? 3 : c.args.size() - 1]);
        const SCliRun r = Cli(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: quillmere-cli"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ROW must be"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(FileExists(Path(SWorkingFiles::kAccount)));
    EXPECT_FALSE(FileExists(Path(SWorkingFiles::kMessage)));
    // The ends of the range are ports.
    for (const char* host : {"h:1", "h:65535", "[::1]:995"}) {
        EXPECT_EQ(Cli({"account-set", "1", "n", host, "u", "e", "pw1", "--password-store", "file"}).status, 0)
            << host;
    }
}

// `run` stops with 78, before any server is asked, when the method it must
// identify with cannot work, and names the file and why; a method that can
// work goes on to the check.
TEST_F(CliSafeOutputTest, RunExits78WhenItsMethodCannotIdentify) {
    UnreachableAccount();
    // A whole keyword file with one SPAM row, and a learned store that
    // learnt one message of each kind.
    CSheet keywords;
    const double settings[SKeywordLimits::kSettingsRows] = {500, 0, 0, 0, 0.1, 1.0, 0};
    for (int r = 0; r < SKeywordLimits::kSettingsRows; ++r) keywords.SetCellNumber(r + 1, 1, settings[r]);
    keywords.SetCellText(SKeywordLimits::kSettingsRows + 1, KeywordCol::Pattern, "cheap");
    keywords.SetCellText(SKeywordLimits::kSettingsRows + 1, KeywordCol::Status, "SPAM");
    ASSERT_TRUE(keywords.WriteFile(Path("good-keywords")));
    ASSERT_TRUE(WriteFileAtomically(
        Path("marked.msg"),
        EncodeOfflineFile({{"SPAM", "Work", "u1", "+OK\r\nFrom: a@b.example\r\nSubject: cheap pills\r\n\r\nbuy\r\n"},
                           {"Keep", "Work", "u2", "+OK\r\nFrom: c@d.example\r\nSubject: minutes\r\n\r\nsee\r\n"}})));
    {
        std::filesystem::copy_file(Path("good-keywords"), Path(SWorkingFiles::kKeyword));
        const SCliRun learnt = Cli({"learn", "marked.msg"});
        ASSERT_EQ(learnt.status, 0) << learnt.err;
        std::filesystem::rename(Path(CLearnedIdentifier::kFileName), Path("good-store"));
        // An empty store: opened, never taught.
        CLearnedIdentifier empty;
        std::string error;
        ASSERT_TRUE(empty.Open(Path("empty-store"), error)) << error;
    }
    std::string goodKeywords;
    ASSERT_TRUE(ReadWholeFile(Path("good-keywords"), goodKeywords));

    enum class EFile { Missing, Good, Damaged, Empty, Folder };
    const struct {
        const char* name;
        const char* method;   // nullptr: no method file (the keyword table)
        EFile keywordFile, store;
        int status;
        Strings says;
    } cases[] = {
        {"keywords, damaged keyword file", nullptr, EFile::Damaged, EFile::Missing, 78,
         {"keyword file Quillmere_KeyWord.vts cannot be used"}},
        {"keywords, keyword file cut short", "keywords", EFile::Empty, EFile::Missing, 78,
         {"keyword file Quillmere_KeyWord.vts cannot be used"}},
        {"keywords, no keyword file", "keywords", EFile::Missing, EFile::Good, 78,
         {"keyword file Quillmere_KeyWord.vts cannot be used: it does not exist"}},
        // However the store's damage is found (when it cannot be opened,
        // or when it is put aside and begun afresh, empty), the run stops.
        {"learned, store not a database", "learned", EFile::Good, EFile::Damaged, 78,
         {"learned method", "Quillmere_Learned.sqlite"}},
        {"learned, store is a folder", "learned", EFile::Good, EFile::Folder, 78,
         {"learned method", "Quillmere_Learned.sqlite"}},
        {"learned, damaged keyword file", "learned", EFile::Damaged, EFile::Good, 78,
         {"keyword file Quillmere_KeyWord.vts cannot be used"}},
        // Methods that work: the run goes on and fails only at the server.
        {"keywords, whole keyword file", "keywords", EFile::Good, EFile::Damaged, 1,
         {"Not able to connect"}},
        {"learned, taught store", "learned", EFile::Good, EFile::Good, 1, {"Not able to connect"}},
        // A method that has learnt too little is no fault of the folder: the
        // run goes on, deletes only what the rules condemn and says what the
        // method still needs.
        {"learned, no store", "learned", EFile::Good, EFile::Missing, 1, {"Not able to connect"}},
        {"learned, store learnt nothing", "learned", EFile::Good, EFile::Empty, 1,
         {"Not able to connect"}},
        {"learned, no keyword file", "learned", EFile::Missing, EFile::Good, 1, {"Not able to connect"}},
    };
    const std::string keywordPath = Path(SWorkingFiles::kKeyword);
    const std::string storePath = Path(CLearnedIdentifier::kFileName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(keywordPath);
        std::filesystem::remove_all(storePath);
        std::filesystem::remove(Path(CIdentifyMethod::kFileName));
        if (c.method) {
            ASSERT_TRUE(WriteFileAtomically(Path(CIdentifyMethod::kFileName), std::string(c.method) + "\n"));
        }
        switch (c.keywordFile) {
        case EFile::Missing: break;
        case EFile::Good: ASSERT_TRUE(WriteFileAtomically(keywordPath, goodKeywords)); break;
        // Its first bytes overwritten: read as plain text it would be a
        // table of junk.
        case EFile::Damaged:
            ASSERT_TRUE(WriteFileAtomically(keywordPath, "\x01\x02garbage" + goodKeywords.substr(9)));
            break;
        case EFile::Empty: ASSERT_TRUE(WriteFileAtomically(keywordPath, goodKeywords.substr(0, 6))); break;
        case EFile::Folder: std::filesystem::create_directory(keywordPath); break;
        }
        switch (c.store) {
        case EFile::Missing: break;
        case EFile::Good: std::filesystem::copy_file(Path("good-store"), storePath); break;
        case EFile::Damaged: ASSERT_TRUE(WriteFileAtomically(storePath, std::string(4096, 'Q'))); break;
        case EFile::Empty: std::filesystem::copy_file(Path("empty-store"), storePath); break;
        case EFile::Folder: std::filesystem::create_directory(storePath); break;
        }
        const SCliRun r = Cli({"run"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& part : c.says) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        if (c.status == 78) {
            EXPECT_EQ(r.err.find("Not able to connect"), std::string::npos) << r.err;
        }
        // The run leaves the files it found as they were: a damaged store
        // is not replaced by an empty one.
        if (c.store == EFile::Missing) {
            EXPECT_FALSE(std::filesystem::exists(storePath));
        }
    }
}

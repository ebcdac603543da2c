// Offline message files as the Header window saves and loads them: the
// dialogs and their names, the rows rebuilt from the stored texts, and the
// damaged or missing files that must neither crash nor lose listed rows.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "base/file_io.h"
#include "support/header_lists.h"
#include "messages/header_list.h"
#include "messages/offline_file.h"
#include "support/layers.h"

namespace {

// Joins the given lines, ending each with CRLF, the last one included; an empty list gives an
// empty string.
std::string OfflineLines(std::initializer_list<std::string> lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// Builds one stored message text. The first line carries the octet count that the Size cell is
// later rebuilt from, and the subject is also used for the sender names and the body, so each text
// is unique per subject.
std::string Message(const std::string& subject, int octets) {
    return OfflineLines({"+ok " + std::to_string(octets) + " octets",
                  "return-path: <" + subject + "@return.example>",
                  "from: \"" + subject + "\" <" + subject + "@sender.example>",
                  "to: jsmith@example.com", "subject: " + subject,
                  "date: tue, 07 jan 2003 09:00:00 +0000", "", "body " + subject});
}

// The fixture holds the Header window `h` and the fake `ui`. Each dialog pops the next queued
// file, where an empty path acts as a cancel, and each question box pops the next queued answer.
// The fake records the dialogs, boxes and help-wizard texts that the tests assert on.
class OfflineLoadTest : public CHeadersFixture {
protected:
    CHeaderList& h = app.Headers();
    using Strings = std::vector<std::string>;

    // Retrieves one message per pair and then sets its Status cell. `octets` is raised before each
    // use, so the rows get 1500, 2000, 2500 octets and so on.
    void AddRows(const std::vector<std::pair<std::string, std::string>>& statusAndSubject) {
        int octets = 1000;
        for (const auto& [status, subject] : statusAndSubject) {
            h.AddRetrievedMessage("Name1", "uid-" + subject, Message(subject, octets += 500));
            // RowCount() is read after the add, so it is the row just appended; this only holds
            // while AddRetrievedMessage appends at the end.
            h.sheet.SetCellText(h.RowCount(), MessageCol::Status, status);
        }
    }
    // Every cell of every row, as text.
    std::vector<Strings> Rows() const {
        // Rows and columns are both counted from 1, and the column bound MessageCol::Count is
        // inclusive.
        std::vector<Strings> rows;
        for (int r = 1; r <= h.RowCount(); ++r) {
            Strings cells;
            for (int c = 1; c <= MessageCol::Count; ++c) cells.push_back(h.sheet.CellText(r, c));
            rows.push_back(cells);
        }
        return rows;
    }
    bool Save(const std::string& path) {
        // The path is queued before the call because SaveOfflineFile asks the dialog for its
        // target; its result is what the test asserts on.
        ui.QueueFile(path);
        return h.SaveOfflineFile();
    }
    void Load(const std::string& path) {
        // The load goes through the same queued-dialog path. Any save question it asks first needs
        // an answer queued by the caller.
        ui.QueueFile(path);
        h.LoadOfflineFile();
    }
    void WriteBytes(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(WriteFileAtomically(path, bytes));
    }
};

}  // namespace

// Saves three rows with mixed statuses, reloads them, and checks the cells, the texts and every
// piece of state a load sets.
TEST_F(OfflineLoadTest, SavedRowsComeBackWithStatusesAndRebuiltCells) {
    AddRows({{"", "first"}, {"SPAM*", "second"}, {"Keep", "third"}});
    const std::vector<Strings> before = Rows();
    // Reasoning is set before the save so that the empty Reasoning after the load shows that it is
    // not carried through the file.
    h.messages.SetReasoning(2, "some reasoning");
    ASSERT_TRUE(Save(Path("three.msg")));
    EXPECT_FALSE(h.headersChanged);

    // Cleared here so that the later true value can only have come from the load.
    h.identificationPending = false;
    Load(Path("three.msg"));

    EXPECT_EQ(Rows(), before);
    // The third row was added with 2500 octets, and 2500/1024 gives the 2.44k shown.
    EXPECT_EQ(h.sheet.CellText(3, MessageCol::Size), "  2.44k");   // rebuilt from the text
    EXPECT_EQ(h.messages.Reasoning(2), "");
    EXPECT_EQ(h.messages.Text(3), Message("third", 2500));
    EXPECT_EQ(h.statusLine, "Total 3 mails loaded from file " + Path("three.msg"));
    EXPECT_EQ(h.lastOfflineFile, Path("three.msg"));
    EXPECT_FALSE(h.headersChanged);
    EXPECT_TRUE(h.identificationPending);
    EXPECT_FALSE(h.sheet.PostLoadSwitch());
    EXPECT_EQ(ui.helpWizard,
              Strings{"You have just loaded an offline file with old messages. To proceed, "
                      "click on either 'Auto*' or the 2nd button on the toolbar."});
    // Dialog 0 was the save. Dialog 1 is the load, opened on the last file saved and offering the
    // .msg filter first and .vts second.
    ASSERT_EQ(ui.dialogs.size(), 2u);
    EXPECT_FALSE(ui.dialogs[1].save);
    EXPECT_EQ(ui.dialogs[1].initialPath, Path("three.msg"));
    EXPECT_EQ(ui.dialogs[1].filters,
              (std::vector<std::pair<std::string, std::string>>{{"Messages (*.msg)", "*.msg"},
                                                               {"Headers (*.vts)", "*.vts"}}));
    EXPECT_TRUE(ui.boxes.empty());
}

// Two rows carry the same non-SPAM marker. The test checks that it survives encoding in both
// format versions and that a load followed by a save reproduces the file exactly.
TEST_F(OfflineLoadTest, TheReviewBandIsSavedAsItsWordAndReadBackByteForByte) {
    AddRows({{"Unsure*", "doubtful"}, {"SPAM*", "spam"}, {"", "good"}, {"Unsure*", "other"}});
    const std::vector<Strings> before = Rows();
    ASSERT_TRUE(Save(Path("review.msg")));
    // The file is the records as every version of the format writes them:
    // the word is a status like any other, so an older program reads it too
    // (and, as it does not begin with "SPAM", deletes nothing by it).
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path("review.msg"), bytes));
    std::vector<SOfflineRecord> records;
    std::string error;
    ASSERT_TRUE(DecodeOfflineFile(bytes, records, error)) << error;
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].status, "Unsure*");
    EXPECT_EQ(records[3].status, "Unsure*");
    // Re-encoding the decoded records must reproduce the saved bytes, so nothing is lost or
    // normalised on the way.
    EXPECT_EQ(EncodeOfflineFile(records), bytes);
    std::vector<SOfflineRecord> asVersion1 = records;
    // Version 1 has no place fields, so the expected records are copies with accountId, folder and
    // uidValidity emptied.
    for (SOfflineRecord& r : asVersion1) r.accountId.clear(), r.folder.clear(), r.uidValidity = 0;
    std::vector<SOfflineRecord> old;
    ASSERT_TRUE(DecodeOfflineFile(EncodeOfflineFile(records, kOfflineVersion1), old, error)) << error;
    EXPECT_EQ(old, asVersion1);

    Load(Path("review.msg"));
    EXPECT_EQ(Rows(), before);
    ASSERT_TRUE(Save(Path("again.msg")));
    std::string again;
    ASSERT_TRUE(ReadWholeFile(Path("again.msg"), again));
    // The second save must match the first byte for byte, so loading changes neither the order,
    // the statuses nor the texts.
    EXPECT_EQ(again, bytes);
}

// Saves with umask 022 set. Any file in the working folder gets mode 0600, even one that already
// existed as 0644, while a file in a fresh temporary folder gets 0644, which is 0666 masked by
// 022.
TEST_F(OfflineLoadTest, AListIsOwnerOnlyInTheWorkingFolderAndAsTheUmaskSaysElsewhere) {
    AddRows({{"SPAM", "one"}, {"", "two"}});
    const mode_t old = ::umask(022);
    char tmpl[] = "/tmp/qm-offline-elsewhere-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string elsewhere = tmpl;
    WriteBytes(Path("old.msg"), "x");
    // The existing file is made readable by others first, so a 0600 result proves the save
    // tightens it rather than only setting modes on new files.
    ASSERT_EQ(::chmod(Path("old.msg").c_str(), 0644), 0);
    const struct {
        std::string path;
        int mode;
    } cases[] = {
        {"new.msg", 0600},                    // relative: in the working folder
        {dir + "/./spelt.msg", 0600},         // the working folder spelt otherwise
        {"old.msg", 0600},                    // an older one readable by others: tightened
        {elsewhere + "/mine.msg", 0644},      // the user's own place: the umask decides
    };
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(h.SaveOfflineFileTo(c.path, error)) << error;
        struct stat st;
        // Relative paths are resolved against the working folder before stat, the same as the save
        // does with them.
        ASSERT_EQ(::stat(ctx.folder.Resolve(c.path).c_str(), &st), 0);
        EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.mode) << c.path;
    }
    ::umask(old);
    std::filesystem::remove_all(elsewhere);
}

// The file is read a block at a time: records that straddle the blocks, a
// text larger than a block, and a file cut anywhere load exactly as the
// whole file decoded in memory says.
TEST_F(OfflineLoadTest, AFileReadInBlocksLoadsAsTheWholeFileDecodes) {
    // Builds 120 records. Every third is SPAM, even ones have a validity string, every fifth is in
    // INBOX, and uidValidity is the index. Padding grows by 997 bytes per record, and record 60
    // gets 3 MiB.
    std::vector<SOfflineRecord> records;
    for (int i = 0; i < 120; ++i) {
        const std::string subject = "message " + std::to_string(i);
        std::string text = Message(subject, 1000 + i);
        // Sizes around the reader's 1 MiB block, and one of three blocks.
        text += std::string(i == 60 ? (3u << 20) : static_cast<std::size_t>(i) * 997, 'x');
        records.push_back({i % 3 == 0 ? "SPAM" : "", "Name1", "uid-" + std::to_string(i), text,
                           i % 2 == 0 ? "0a0b0c0d" : "", i % 5 == 0 ? "INBOX" : "",
                           static_cast<std::uint32_t>(i)});
    }
    // Both versions: the first drops each message's place.
    for (std::uint32_t version : {kOfflineVersion1, kOfflineVersion2}) {
        // The encoded file is several MiB long, so every cut below falls inside it.
        const std::string file = EncodeOfflineFile(records, version);
        // The cuts are the whole file, one byte short, just past the first MiB, just past the
        // fourth, and 7 bytes, which falls inside the opening bytes.
        const std::size_t cuts[] = {file.size(), file.size() - 1, (1u << 20) + 3, (4u << 20) + 1, 7};
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(std::to_string(version) + " cut at " + std::to_string(cut));
            WriteBytes(Path("big.msg"), file.substr(0, cut));
            std::vector<SOfflineRecord> expected;
            std::string expectedError, error;
            // The in-memory decode of the same truncated bytes is the oracle: its success, its
            // records and its error text are what the block reader must match.
            const bool whole = DecodeOfflineFile(file.substr(0, cut), expected, expectedError);
            // A relative name is loaded, so it resolves to the file just written in the working
            // folder.
            EXPECT_EQ(h.LoadOfflineFileFrom("big.msg", error), whole);
            // A damaged file still leaves the records decoded before the damage, so the row count
            // is compared even when `whole` is false.
            ASSERT_EQ(h.RowCount(), static_cast<int>(expected.size()));
            if (!whole) {
                // The load's message only has to contain the decoder's error, since it may add the
                // path or other wording around it.
                EXPECT_NE(error.find(expectedError), std::string::npos) << error;
            }
            for (int r = 1; r <= h.RowCount(); ++r) {
                const SOfflineRecord& e = expected[static_cast<std::size_t>(r - 1)];
                EXPECT_EQ(h.sheet.CellText(r, MessageCol::Status), e.status);
                EXPECT_EQ(h.sheet.CellText(r, MessageCol::Uid), e.uid);
                EXPECT_EQ(h.messages.Text(h.MessageNumberOfRow(r)), e.text);
                // Rows are mapped to their message slots through MessageNumberOfRow, because row
                // and slot numbers need not coincide in general.
                const SMessagePlace& place = h.messages.Place(h.MessageNumberOfRow(r));
                EXPECT_EQ(place, (SMessagePlace{e.accountId, e.folder, e.uidValidity}));
                if (version == kOfflineVersion1) {
                    EXPECT_EQ(place, SMessagePlace{});
                }
            }
        }
    }
}

// Sorts by Subject before saving. The file keeps the displayed order, and the load renumbers the
// rows and their message slots to match.
TEST_F(OfflineLoadTest, AListSavedSortedLoadsInThatOrderNumberedFromOne) {
    AddRows({{"", "bravo"}, {"SPAM", "alpha"}, {"", "charlie"}});
    // Row 0 is the header row, so this click sorts by Subject, descending, per the existing
    // comment.
    h.OnCellClicked(0, MessageCol::Subject);   // descending
    std::string error;
    ASSERT_TRUE(h.SaveOfflineFileTo("sorted.msg", error)) << error;
    ASSERT_TRUE(h.LoadOfflineFileFrom("sorted.msg", error)) << error;

    Strings subjects, numbers;
    for (int r = 1; r <= h.RowCount(); ++r) {
        subjects.push_back(h.sheet.CellText(r, MessageCol::Subject));
        numbers.push_back(h.sheet.CellText(r, MessageCol::NRow));
        // Slot r holds the text of the row now at r.
        EXPECT_NE(h.messages.Text(r).find("\r\nsubject: " + subjects.back() + "\r\n"),
                  std::string::npos);
    }
    EXPECT_EQ(subjects, (Strings{"charlie", "bravo", "alpha"}));
    // NRow is rewritten 1 to 3 on load, whatever the numbers were before the sort.
    EXPECT_EQ(numbers, (Strings{"1", "2", "3"}));
    EXPECT_EQ(h.sheet.CellText(3, MessageCol::Status), "SPAM");

    // The next retrieval goes after the loaded rows with a number of its own.
    EXPECT_EQ(h.AddRetrievedMessage("Name1", "x", Message("delta", 100)), 4);
    EXPECT_EQ(h.RowCount(), 4);
    EXPECT_EQ(h.sheet.CellText(1, MessageCol::Subject), "charlie");
}

TEST_F(OfflineLoadTest, SaveDialogAppendsTheExtensionUnlessItIsExactlyMsg) {
    AddRows({{"", "one"}});
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {{"plain", "plain.msg"},
                 {"list.msg", "list.msg"},
                 {"list.MSG", "list.MSG.msg"},
                 {"list.txt", "list.txt.msg"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Save(Path(c.chosen))) << c.chosen;
        EXPECT_TRUE(FileExists(Path(c.written))) << c.written;
        EXPECT_EQ(h.lastOfflineFile, Path(c.written));
    }
    // Only the extended name is written, never the bare name that was chosen.
    EXPECT_FALSE(FileExists(Path("plain")));
    // The save dialog offers a single .msg filter, unlike the two filters the load dialog offers.
    EXPECT_EQ(ui.dialogs[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"Message ", "*.msg"}}));
    EXPECT_TRUE(ui.dialogs[0].save);
}

TEST_F(OfflineLoadTest, DefaultSaveNameIsDatedOnlyWhenTheListChanged) {
    // Year, month, day, "_", minute, without leading zeros; taken before and
    // after the dialog so that a minute turning over cannot fail the test.
    auto stamp = [] {
        // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. std::to_string adds
        // no leading zeros.
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        return std::to_string(t.tm_year + 1900) + std::to_string(t.tm_mon + 1) +
               std::to_string(t.tm_mday) + "_" + std::to_string(t.tm_min);
    };
    AddRows({{"", "one"}});
    ASSERT_TRUE(h.headersChanged);
    const std::string before = stamp();
    // An empty queued path cancels the save dialog, so Save returns false and nothing is written.
    ASSERT_FALSE(Save(""));   // cancelled
    const std::string after = stamp();
    const std::string offered = ui.dialogs[0].initialPath;
    EXPECT_TRUE(offered == Path("Quillmere_Message" + before + ".msg") ||
                offered == Path("Quillmere_Message" + after + ".msg"))
        << offered;
    // A cancelled save leaves the list marked as changed.
    EXPECT_TRUE(h.headersChanged);

    // After a real save the list is unchanged, so the next save dialog offers the last file's path
    // instead of a dated name.
    ASSERT_TRUE(Save(Path("kept.msg")));
    ASSERT_FALSE(Save(""));
    // Dialogs 0 and 2 were the cancelled saves and dialog 1 the real one.
    EXPECT_EQ(ui.dialogs[2].initialPath, Path("kept.msg"));
}

// The question says what would be replaced, and its default loads nothing.
const char* const kSaveOneFirst =
    "The Header window lists 1 message (0 marked) with changes that are not saved; loading an "
    "offline file replaces them.\r\n\r\nDo you want to save changes made?";

// Asks once while the list has unsaved changes. Cancel aborts before any dialog, Yes saves through
// its own dialog and then opens the load dialog, and an unchanged list skips the question.
TEST_F(OfflineLoadTest, LoadAsksToSaveChangesFirst) {
    AddRows({{"", "one"}});
    ui.QueueAnswer(EAnswer::Cancel);
    h.LoadOfflineFile();
    EXPECT_EQ(ui.BoxTexts(), Strings{kSaveOneFirst});
    // The fake records each question's default answer, and this one must be Cancel.
    EXPECT_EQ(ui.safeDefaults, std::vector<EAnswer>{EAnswer::Cancel});
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(h.RowCount(), 1);

    // Two files are queued: the first is taken by the save that Yes triggers, the second (empty)
    // cancels the load.
    ui.QueueAnswer(EAnswer::Yes);
    ui.QueueFile(Path("saved-first.msg"));
    ui.QueueFile("");   // then the load dialog is cancelled
    h.LoadOfflineFile();
    EXPECT_TRUE(FileExists(Path("saved-first.msg")));
    EXPECT_EQ(h.RowCount(), 1);

    h.headersChanged = false;
    ui.QueueFile("");
    h.LoadOfflineFile();   // nothing changed: no question
    // Only the two earlier questions were shown, so the third load asked nothing.
    EXPECT_EQ(ui.boxes.size(), 2u);
}

// A valid file with zero records still replaces the list. The No answer skips the save and goes on
// with the load.
TEST_F(OfflineLoadTest, AFileOfNoRecordsLoadsAnEmptyList) {
    AddRows({{"", "one"}});
    WriteBytes(Path("none.msg"), EncodeOfflineFile({}));
    ui.QueueAnswer(EAnswer::No);
    Load(Path("none.msg"));
    EXPECT_EQ(h.RowCount(), 0);
    EXPECT_EQ(h.statusLine, "Total 0 mails loaded from file " + Path("none.msg"));
    EXPECT_EQ(ui.BoxTexts(), Strings{kSaveOneFirst});
}

// Builds four damaged variants from one valid three-record file for each version. Each must show
// exactly one box naming the file and saying "damaged", and must keep only the rows decoded before
// the damage.
TEST_F(OfflineLoadTest, ADamagedFileKeepsTheRowsBeforeTheDamageAndSaysWhatWasWrong) {
    for (std::uint32_t version : {kOfflineVersion1, kOfflineVersion2}) {
        SCOPED_TRACE(version);
        const std::string whole =
            EncodeOfflineFile({{"SPAM", "Name1", "u1", Message("one", 2000)},
                               {"Keep", "Name1", "u2", Message("two", 3000)},
                               {"", "Name1", "u3", Message("three", 4000)}},
                              version);
        // Where the record count stands.
        const std::size_t count = version == kOfflineVersion1 ? 0 : 12;
        const struct {
            const char* name;
            std::string bytes;
            int rows;
        } cases[] = {
            {"cut-in-third.msg", whole.substr(0, whole.size() - 10), 2},
            {"cut-in-count.msg", whole.substr(0, count + 2), 0},
            {"count-too-high.msg",
             whole.substr(0, count) + std::string("\x09\x00\x00\x00", 4) + whole.substr(count + 4), 3},
            {"garbage.msg", std::string("\xff\xff\xff\x7f garbage", 12), 0},
        };
        for (const auto& c : cases) {
            // Boxes are cleared per case so that the single-box check sees only this load's
            // message.
            ui.boxes.clear();
            WriteBytes(Path(c.name), c.bytes);
            Load(Path(c.name));
            EXPECT_EQ(h.RowCount(), c.rows) << c.name;
            ASSERT_EQ(ui.boxes.size(), 1u) << c.name;
            EXPECT_NE(ui.boxes[0].text.find(Path(c.name)), std::string::npos) << ui.boxes[0].text;
            EXPECT_NE(ui.boxes[0].text.find("damaged"), std::string::npos) << ui.boxes[0].text;
        }
        // The rows read before the damage are whole rows.
        WriteBytes(Path("cut.msg"), whole.substr(0, whole.size() - 10));
        std::string error;
        // LoadOfflineFileFrom reports the damage through its false return and `error`; the rows
        // are checked below.
        EXPECT_FALSE(h.LoadOfflineFileFrom("cut.msg", error));
        // Row 2 has both its status and its subject, so a row is only added once its record has
        // been read in full.
        EXPECT_EQ(h.sheet.CellText(2, MessageCol::Status), "Keep");
        EXPECT_EQ(h.sheet.CellText(2, MessageCol::Subject), "two");
        EXPECT_EQ(h.statusLine, "Total 2 mails loaded from file " + Path("cut.msg"));
    }
}

// An open failure leaves the list and its rows untouched, shows one box with the path, and skips
// the help wizard.
TEST_F(OfflineLoadTest, AMissingOrUnreadableFileChangesNothing) {
    AddRows({{"SPAM", "one"}});
    // Cleared so that no save question is asked and the only box is the error.
    h.headersChanged = false;
    Load(Path("nowhere.msg"));
    EXPECT_EQ(h.RowCount(), 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find(Path("nowhere.msg")), std::string::npos);
    EXPECT_TRUE(ui.helpWizard.empty());
}

// A .vts path picked through the load dialog empties the list, reports 0 mails, and adds no rows
// from the file's contents.
TEST_F(OfflineLoadTest, AVtsFileThroughTheSecondFilterClearsButLoadsNothing) {
    AddRows({{"", "one"}});
    h.headersChanged = false;
    WriteBytes(Path("keywords.vts"), "not messages");
    Load(Path("keywords.vts"));
    EXPECT_EQ(h.RowCount(), 0);
    EXPECT_EQ(h.statusLine, "Total 0 mails loaded from file " + Path("keywords.vts"));
}

// Saving into a missing folder fails, names the path in a box, and leaves headersChanged set, so
// the changes still count as unsaved.
TEST_F(OfflineLoadTest, AFailedSaveSaysWhereAndKeepsTheChangedFlag) {
    AddRows({{"", "one"}});
    EXPECT_FALSE(Save(Path("no-such-folder/list.msg")));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("no-such-folder/list.msg"), std::string::npos);
    EXPECT_TRUE(h.headersChanged);
}

// The second save writes fewer records than the first. Decoding finds only the one record, so
// nothing from the longer file is left behind its end.
TEST_F(OfflineLoadTest, SavingOverAFileReplacesItWhole) {
    AddRows({{"", "one"}, {"", "two"}, {"", "three"}});
    std::string error;
    // A relative name resolves in the working folder, where ReadWholeFile finds it through Path.
    ASSERT_TRUE(h.SaveOfflineFileTo("list.msg", error));
    h.ClearAllMessages();
    AddRows({{"Keep", "only"}});
    ASSERT_TRUE(h.SaveOfflineFileTo("list.msg", error));

    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path("list.msg"), bytes));
    std::vector<SOfflineRecord> records;
    ASSERT_TRUE(DecodeOfflineFile(bytes, records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "Keep");
    EXPECT_EQ(records[0].account, "Name1");
    EXPECT_EQ(records[0].uid, "uid-only");
}

// A list larger than the blocks the file is written in comes out byte for
// byte as the codec encodes its records, whatever the blocks cut.
TEST_F(OfflineLoadTest, ALargeListIsSavedByteForByte) {
    // Adds 60 messages with accounts Name0 to Name2, a validity string on odd ones, Junk on every
    // fourth, and SPAM on every fifth. Records with the same fields are kept alongside.
    std::vector<SOfflineRecord> records;
    for (int i = 1; i <= 60; ++i) {
        // Texts of 30 to 60 KB, some 2.7 MB in all: wherever a block ends, a
        // text goes on into the next one.
        const std::string subject = "big" + std::to_string(i);
        std::string text = Message(subject, 1000 + i);
        text += std::string(static_cast<std::size_t>(30000 + 500 * i), static_cast<char>('a' + i % 26));
        h.AddRetrievedMessage("Name" + std::to_string(i % 3), "uid-" + subject, text, std::nullopt,
                              {i % 2 ? "a1b2c3d4" : "", i % 4 ? "" : "Junk", static_cast<std::uint32_t>(i)});
        h.sheet.SetCellText(h.RowCount(), MessageCol::Status, i % 5 ? "" : "SPAM");
        // The place is read back from the list, so the expected records hold exactly what the list
        // stored for each message.
        const SMessagePlace& place = h.messages.Place(h.MessageNumberOfRow(h.RowCount()));
        records.push_back({i % 5 ? "" : "SPAM", "Name" + std::to_string(i % 3), "uid-" + subject, text,
                           place.accountId, place.folder, place.uidValidity});
    }
    std::string error;
    ASSERT_TRUE(h.SaveOfflineFileTo("large.msg", error)) << error;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Path("large.msg"), bytes));
    // The file must be larger than two write blocks, so at least three blocks are written and
    // texts cross their edges.
    ASSERT_GT(bytes.size(), 2 * COfflineFileWriter::kBlockBytes);
    // The comparison is made inside EXPECT_TRUE, so a mismatch reports the expression and does not
    // print the multi-megabyte strings.
    EXPECT_TRUE(bytes == EncodeOfflineFile(records));
}

// The ignored words list: moving "Ignore" keywords in, cleaning the list,
// sorting it by its heading, saving it to IgnoredWords.txt and into the
// Tarnwick's filter, and taking the moved keywords out of the table.
//
// The list window is scripted through CIgnoredWords::showModal: the script
// sees the list as the window would show it and edits it as a user would.

#include "identifier/ignored_words.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/identifier_fixture.h"
#include "support/layers.h"

namespace {

const char* const kSaveQuestion = "Do you want to save the changes?";
const char* const kRemoveQuestion =
    "Do you want to remove those extracted 'Ignored' keywords from the Tarnwick's list?";
const char* const kNoneSelected =
    "None of the Keywords has been selected for extraction.  Click on the Status column to "
    "select Keywords to be ignored and try again.";

std::vector<std::string> Column(const CSheet& s) {
    std::vector<std::string> out;
    for (int r = 1; r <= s.LastUsedRow(); ++r) out.push_back(s.CellText(r, 1));
    return out;
}

}  // namespace

class IgnoredWords : public CIdentifierFixture {
protected:
    void WriteIgnored(const std::string& bytes) {
        std::ofstream(Path(SWorkingFiles::kIgnored), std::ios::binary) << bytes;
    }
    std::string ReadIgnored() {
        std::ifstream in(Path(SWorkingFiles::kIgnored), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool IgnoredFileExists() { return std::filesystem::exists(Path(SWorkingFiles::kIgnored)); }
    std::vector<std::string> KeywordColumn() { return Column(Twk().keywords); }
    // A script for the list window that remembers what the window showed.
    void CaptureOpening() {
        list.showModal = [this](CIgnoredWords& l) {
            ++opened;
            shownList = Column(l.sheet);
            changedAtOpening = l.listChanged;
        };
    }

    CIgnoredWords& list = app.IgnoredWords();
    int opened = 0;
    std::vector<std::string> shownList;
    bool changedAtOpening = false;
};

// --- moving ----------------------------------------------------------------------

struct SMoveCase {
    const char* name;
    const char* file;   // nullptr: no file
    std::vector<std::pair<std::string, std::string>> keywords;   // text, status
    std::vector<std::string> list;
    bool sortFlagSet;    // the shared heading sort direction flag afterwards
};

TEST_F(IgnoredWords, MoveBringsEachIgnoreKeywordOnceAndCleansTheList) {
    const std::vector<SMoveCase> cases = {
        {"a word already listed stays once", "the\nyou",
         {{"the", "Ignore"}, {"money", ""}, {"to", "Ignore"}},
         {"the", "to", "you"}, true},
        {"a single row is left as it is", nullptr, {{"zeta", "Ignore"}}, {"zeta"}, false},
        {"empty rows and repeats go, the rest ascending", "pear\n\napple\npear\n\n",
         {{"kiwi", "Ignore"}, {"apple", "Ignore"}, {"fig", "Keep"}},
         {"apple", "kiwi", "pear"}, true},
        {"words compare byte for byte", "The", {{"the", "Ignore"}}, {"The", "the"}, true},
        {"only a status of exactly Ignore moves", nullptr,
         {{"x", "ignore"}, {"y", "Ignore"}, {"z", "Ignore "}},
         {"y"}, false},
        {"lines ended by CR LF load without the CR", "you\r\nthe\r\n",
         {{"to", "Ignore"}},
         {"the", "to", "you"}, true},
    };
    for (const SMoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path(SWorkingFiles::kIgnored));
        if (c.file) WriteIgnored(c.file);
        app.DestroyTarnwick();
        app.Headers().headingSortAscending = false;
        for (const auto& [text, status] : c.keywords) AddKeyword(text, status, "1");
        CaptureOpening();
        if (!c.file) ui.QueueAnswer(EAnswer::Ok);   // a missing file is reported
        ui.QueueAnswer(EAnswer::No);                // not saved

        list.MoveIgnoredKeywords();

        EXPECT_EQ(opened, 1);
        EXPECT_EQ(shownList, c.list);
        EXPECT_TRUE(changedAtOpening);
        EXPECT_EQ(app.Headers().headingSortAscending, c.sortFlagSet);
        opened = 0;
        ui.boxes.clear();
    }
}

TEST_F(IgnoredWords, MoveWithoutIgnoreRowsSaysSoAndOpensNothing) {
    CaptureOpening();
    // No Tarnwick yet, then an empty table, then a table without a row
    // marked exactly "Ignore".
    list.MoveIgnoredKeywords();
    Twk();
    list.MoveIgnoredKeywords();
    AddKeyword("free", "Keep", "*1");
    AddKeyword("cash", "ignore", "1");
    list.MoveIgnoredKeywords();

    EXPECT_EQ(opened, 0);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>(3, kNoneSelected));
    EXPECT_FALSE(IgnoredFileExists());
}

TEST_F(IgnoredWords, AMissingFileIsReportedAccordingToHowTheListOpened) {
    AddKeyword("the", "Ignore", "1");
    CaptureOpening();

    list.ShowIgnoredWords();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "Cannot find the file IgnoredWords.txt. To create a new one, mark keywords "
              "'Ignore' in the STATUS column of the Tarnwick window and click its 'Move' "
              "button.");
    EXPECT_TRUE(shownList.empty());

    ui.boxes.clear();
    ui.QueueAnswer(EAnswer::Ok);
    ui.QueueAnswer(EAnswer::No);
    list.MoveIgnoredKeywords();
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].text, "Cannot find the file IgnoredWords.txt. A new one will be created.");
    EXPECT_EQ(shownList, std::vector<std::string>{"the"});
}

TEST_F(IgnoredWords, SavedMoveThenYesRemovesExactlyTheIgnoreRows) {
    AddKeyword("a", "Ignore", "1");
    AddKeyword("b", "", "2");
    AddKeyword("c", "Ignore", "3");
    AddKeyword("d", "Ignore", "3");
    AddKeyword("e", "Keep", "*4");
    AddKeyword("f", "SPAM", "#5");
    AddKeyword("g", "Ignore", "6");
    Twk().keywordsChanged = false;
    // What a window showing the identifier was last told the count is.
    int toldKeywordCount = -1;
    Twk().onChange = [this, &toldKeywordCount](CKeywordIdentifier::EChange) {
        toldKeywordCount = Twk().keywordCount;
    };
    CaptureOpening();
    ui.QueueAnswer(EAnswer::Ok);    // no file yet
    ui.QueueAnswer(EAnswer::Yes);   // save the list
    ui.QueueAnswer(EAnswer::Yes);   // remove the moved keywords

    list.MoveIgnoredKeywords();

    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{
                                 "Cannot find the file IgnoredWords.txt. A new one will be created.",
                                 kSaveQuestion, kRemoveQuestion}));
    EXPECT_EQ(KeywordColumn(), (std::vector<std::string>{"b", "e", "f"}));
    EXPECT_EQ(Twk().keywords.CellText(2, KeywordCol::Score), "*4");
    EXPECT_EQ(Twk().keywordCount, 3);
    EXPECT_EQ(toldKeywordCount, 3);
    EXPECT_EQ(ReadIgnored(), "a\nc\nd\ng");
    EXPECT_EQ(Twk().IgnoredText(), "a\nc\nd\ng");
    EXPECT_TRUE(Twk().keywordsChanged) << "the table lost rows and differs from its file";
}

// Saving the list marks the keyword table changed so the move knows it was
// saved; afterwards the table's flag says what is true of the table.
TEST_F(IgnoredWords, MoveLeavesTheKeywordsChangedFlagTellingTheTruth) {
    struct SCase {
        const char* name;
        bool changedBefore;
        EAnswer save;
        EAnswer remove;   // Ok: the question must not be asked
        bool removed;
        bool changedAfter;
    };
    const SCase cases[] = {
        {"saved, kept in the table", false, EAnswer::Yes, EAnswer::No, false, false},
        {"saved, kept, with changes pending", true, EAnswer::Yes, EAnswer::No, false, true},
        {"saved and removed", false, EAnswer::Yes, EAnswer::Yes, true, true},
        {"not saved: nothing to remove", false, EAnswer::No, EAnswer::Ok, false, false},
        {"not saved, with changes pending", true, EAnswer::No, EAnswer::Ok, false, true},
    };
    WriteIgnored("you");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        app.DestroyTarnwick();
        WriteIgnored("you");
        AddKeyword("cash", "", "1");
        AddKeyword("the", "Ignore", "1");
        Twk().keywordsChanged = c.changedBefore;
        ui.boxes.clear();
        CaptureOpening();
        ui.QueueAnswer(c.save);
        if (c.remove != EAnswer::Ok) ui.QueueAnswer(c.remove);

        list.MoveIgnoredKeywords();

        std::vector<std::string> asked = {kSaveQuestion};
        if (c.remove != EAnswer::Ok) asked.push_back(kRemoveQuestion);
        EXPECT_EQ(ui.BoxTexts(), asked);
        const std::vector<std::string> left =
            c.removed ? std::vector<std::string>{"cash"} : std::vector<std::string>{"cash", "the"};
        EXPECT_EQ(KeywordColumn(), left);
        EXPECT_EQ(Twk().keywordsChanged, c.changedAfter);
        EXPECT_EQ(ReadIgnored(), c.save == EAnswer::Yes ? "the\nyou" : "you");
    }
}

TEST_F(IgnoredWords, FirstHeadingClickAfterAMoveSortsAscendingHereAndInTheHeaderWindow) {
    WriteIgnored("you\nto");
    AddKeyword("the", "Ignore", "1");
    std::vector<std::string> afterFirst, afterSecond;
    list.showModal = [&](CIgnoredWords& l) {
        // The move left the list ascending; an ascending click keeps it so,
        // the next one turns it round.
        l.OnCellClicked(0, 1);
        afterFirst = Column(l.sheet);
        l.OnCellClicked(0, 1);
        afterSecond = Column(l.sheet);
    };
    ui.QueueAnswer(EAnswer::No);
    list.MoveIgnoredKeywords();
    EXPECT_EQ(afterFirst, (std::vector<std::string>{"the", "to", "you"}));
    EXPECT_EQ(afterSecond, (std::vector<std::string>{"you", "to", "the"}));

    // A second move, then the Header window's heading: the flag is shared.
    list.showModal = nullptr;
    ui.QueueAnswer(EAnswer::No);
    list.MoveIgnoredKeywords();
    for (const char* s : {"beta", "alpha", "gamma"}) AddMessage(s, "body text here");
    app.Headers().OnCellClicked(0, MessageCol::Subject);
    std::vector<std::string> subjects;
    for (int r = 1; r <= app.Headers().RowCount(); ++r)
        subjects.push_back(app.Headers().sheet.CellText(r, MessageCol::Subject));
    EXPECT_EQ(subjects, (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

// --- showing and saving --------------------------------------------------------------

TEST_F(IgnoredWords, WordsTypedTwiceAreSavedTwiceAndBecomeTheFilter) {
    WriteIgnored("alpha");
    Twk();
    list.showModal = [](CIgnoredWords& l) {
        EXPECT_FALSE(l.listChanged);
        for (int row : {2, 3}) {
            std::string typed = "spam";
            l.OnEditEnded(typed);
            l.sheet.SetCellText(row, 1, typed);
        }
        // A pasted line break would split one entry into two lines.
        std::string pasted = "free\r\nmoney";
        l.OnEditEnded(pasted);
        l.sheet.SetCellText(4, 1, pasted);
        EXPECT_TRUE(l.CloseList());
    };
    ui.QueueAnswer(EAnswer::Yes);

    list.ShowIgnoredWords();

    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(ReadIgnored(), "alpha\nspam\nspam\nfreemoney");
    EXPECT_EQ(Twk().IgnoredText(), "alpha\nspam\nspam\nfreemoney");
    EXPECT_FALSE(list.listChanged);
    // Saving through "Show" marks the table as the move relies on.
    EXPECT_TRUE(Twk().keywordsChanged);
}

TEST_F(IgnoredWords, DecliningTheSaveLeavesFileAndFilterAsTheyWere) {
    WriteIgnored("alpha\nbeta");
    Twk();
    list.showModal = [](CIgnoredWords& l) {
        std::string typed = "gamma";
        l.OnEditEnded(typed);
        l.sheet.SetCellText(1, 1, typed);
        l.OnCellClicked(0, 1);
    };
    ui.QueueAnswer(EAnswer::No);

    list.ShowIgnoredWords();

    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(ReadIgnored(), "alpha\nbeta");
    EXPECT_EQ(Twk().IgnoredText(), "alpha\nbeta");
    EXPECT_FALSE(Twk().keywordsChanged);
}

TEST_F(IgnoredWords, AnUnchangedListClosesWithoutAQuestion) {
    WriteIgnored("alpha\n\nbeta\nalpha");
    Twk();
    CaptureOpening();
    list.ShowIgnoredWords();
    EXPECT_TRUE(ui.boxes.empty());
    // Duplicates and empty lines stand as the file has them.
    EXPECT_EQ(shownList, (std::vector<std::string>{"alpha", "", "beta", "alpha"}));
    EXPECT_EQ(ReadIgnored(), "alpha\n\nbeta\nalpha");
}

// The file keeps every word; the filter keeps what fits its limit, cut at a
// whole line, as the Tarnwick does when it reads the file at opening.
TEST_F(IgnoredWords, ALongListIsSavedWholeAndTheFilterIsCutAtAWholeLine) {
    Twk();
    list.showModal = [](CIgnoredWords& l) {
        for (int r = 1; r <= 2000; ++r) l.sheet.SetCellText(r, 1, "word" + std::to_string(10000 + r));
        l.OnContentsChanged();
    };
    ui.QueueAnswer(EAnswer::Ok);    // no file yet
    ui.QueueAnswer(EAnswer::Yes);   // save

    list.ShowIgnoredWords();

    const std::string file = ReadIgnored();
    EXPECT_EQ(file.size(), 2000u * 10 - 1);
    const std::string& filter = Twk().IgnoredText();
    EXPECT_LE(filter.size(), 9999u);
    EXPECT_GT(filter.size(), 9000u);
    EXPECT_EQ(file.compare(0, filter.size(), filter), 0);
    EXPECT_EQ(file[filter.size()], '\n');
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_NE(ui.boxes[2].text.find("9,999"), std::string::npos);
}

TEST_F(IgnoredWords, AFailedSaveKeepsTheEditsAndAsksAgain) {
    WriteIgnored("alpha");
    Twk();
    std::filesystem::remove(Path(SWorkingFiles::kIgnored));
    // A folder where the file should be: it cannot be replaced.
    std::filesystem::create_directory(Path(SWorkingFiles::kIgnored));
    bool firstClose = true;
    list.showModal = [&](CIgnoredWords& l) {
        std::string typed = "gamma";
        l.OnEditEnded(typed);
        l.sheet.SetCellText(1, 1, typed);
        firstClose = l.CloseList();
        EXPECT_TRUE(l.listChanged);
        EXPECT_EQ(Column(l.sheet), std::vector<std::string>{"gamma"});
    };
    ui.QueueAnswer(EAnswer::Ok);    // the file cannot be opened
    ui.QueueAnswer(EAnswer::Yes);   // save: fails
    ui.QueueAnswer(EAnswer::Ok);    // told so
    ui.QueueAnswer(EAnswer::No);    // asked again when the window goes

    list.ShowIgnoredWords();

    EXPECT_FALSE(firstClose);
    ASSERT_EQ(ui.boxes.size(), 4u);
    EXPECT_EQ(ui.boxes[1].text, kSaveQuestion);
    EXPECT_EQ(ui.boxes[2].text.rfind("Could not save the file IgnoredWords.txt.", 0), 0u);
    EXPECT_EQ(ui.boxes[3].text, kSaveQuestion);
    EXPECT_EQ(Twk().IgnoredText(), "alpha");
    EXPECT_FALSE(Twk().keywordsChanged);
}

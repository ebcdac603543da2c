// The keyword record: the STATUS words, and a keyword table row read and
// written back with every cell kind it holds (number scores, the "*" and
// "#" texts of rules, empty cells).

#include "identifier/keyword.h"

#include <gtest/gtest.h>

#include "identifier/keyword_table.h"
#include "sheet/sheet.h"
#include "support/layers.h"

namespace {

TEST(KeywordRecordStatus, WordsAreTheCodec) {
    const struct {
        const char* word;
        EKeywordStatus status;
        bool rule;
    } cases[] = {
        {"", EKeywordStatus::None, false},         {"Ignore", EKeywordStatus::Ignore, false},
        {"Keep", EKeywordStatus::Keep, true},      {"SPAM", EKeywordStatus::Spam, true},
        {"keep", EKeywordStatus::Other, false},    {"SPAM*", EKeywordStatus::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        SKeyword k;
        k.SetStatusWord(c.word);
        EXPECT_EQ(k.status, c.status);
        EXPECT_EQ(ParseKeywordStatus(c.word), c.status);
        EXPECT_EQ(k.StatusWord(), c.word);
        EXPECT_EQ(k.IsRule(), c.rule);
    }
}

// Rows as the table holds them: a learnt keyword (number score and
// counts), a "Keep" rule whose score is text, a pattern never matched
// (empty FOUND), and a row of an unknown status.
TEST(KeywordRecordRow, ReadAndWrittenBackKeepsEveryCellAndKind) {
    CSheet table;
    table.SetCellText(1, KeywordCol::Pattern, "cheap");
    table.SetCellNumber(1, KeywordCol::Score, 0.25);
    table.SetCellNumber(1, KeywordCol::Count, 12);
    table.SetCellNumber(1, KeywordCol::Found, 3);
    table.SetCellText(2, KeywordCol::Pattern, "[From: Not In ReturnPath]");
    table.SetCellText(2, KeywordCol::Status, "Keep");
    table.SetCellText(2, KeywordCol::Score, "*0.500");
    table.SetCellNumber(2, KeywordCol::Count, 0);
    table.SetCellText(3, KeywordCol::Pattern, "pills");
    table.SetCellText(3, KeywordCol::Status, "Maybe");
    table.SetCellNumber(3, KeywordCol::Count, 1);

    const SKeyword learnt = KeywordOfRow(table, 1);
    EXPECT_EQ(learnt.text, "cheap");
    EXPECT_FALSE(learnt.IsPattern());
    EXPECT_EQ(learnt.status, EKeywordStatus::None);
    EXPECT_EQ(learnt.score, 0.25);
    EXPECT_EQ(learnt.scoreText, "");
    EXPECT_EQ(learnt.count, 12.0);
    EXPECT_EQ(learnt.found, 3.0);
    const SKeyword rule = KeywordOfRow(table, 2);
    EXPECT_TRUE(rule.IsPattern());
    EXPECT_TRUE(rule.IsRule());
    EXPECT_EQ(rule.score, std::nullopt);
    EXPECT_EQ(rule.scoreText, "*0.500");
    EXPECT_EQ(rule.found, std::nullopt);
    const SKeyword other = KeywordOfRow(table, 3);
    EXPECT_EQ(other.StatusWord(), "Maybe");
    EXPECT_EQ(other.score, std::nullopt);

    CSheet copy;
    for (int r = 1; r <= 3; ++r) WriteKeywordRow(copy, r, KeywordOfRow(table, r));
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= KeywordCol::Columns; ++c) {
            EXPECT_EQ(copy.CellKind(r, c), table.CellKind(r, c)) << r << "," << c;
            EXPECT_EQ(copy.CellText(r, c), table.CellText(r, c)) << r << "," << c;
        }

    // A rule undone: its text score gives way to a number, FOUND is emptied.
    SKeyword undone = learnt;
    undone.SetStatusWord("Ignore");
    undone.score = 0.5;
    undone.found.reset();
    WriteKeywordRow(table, 1, undone);
    EXPECT_EQ(table.CellText(1, KeywordCol::Status), "Ignore");
    EXPECT_EQ(table.CellNumber(1, KeywordCol::Score), 0.5);
    EXPECT_EQ(table.CellKind(1, KeywordCol::Found), CSheet::ECellKind::Empty);
    EXPECT_EQ(KeywordOfRow(table, 1), undone);
}

}  // namespace

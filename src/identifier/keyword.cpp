/*
 * Converts between keyword table rows and SKeyword records, and between EKeywordStatus values and
 * their STATUS words through kKeywordWords. Reading takes a number cell only when it holds a
 * number. Writing touches only cells whose content differs, so writing back an unchanged record
 * leaves the sheet as it was.
 */
#include "identifier/keyword.h"

#include "identifier/keyword_table.h"
#include "sheet/sheet.h"
#include "base/word_table.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// One word per status; ParseKeywordStatus falls back to Other for any word not listed here.
constexpr SWordOf<EKeywordStatus> kKeywordWords[] = {
    {EKeywordStatus::None, ""},
    {EKeywordStatus::Ignore, "Ignore"},
    {EKeywordStatus::Keep, "Keep"},
    {EKeywordStatus::Spam, "SPAM"},
};

// Text and empty cells read as no value, so a SCORE cell holding "*0.500" gives no score.
std::optional<double> KeywordNumberCell(const CSheet& table, int row, int col) {
    if (table.CellKind(row, col) != CSheet::ECellKind::Number) return std::nullopt;
    return table.CellNumber(row, col);
}

// A number cell := `value`, or emptied for none; only when it differs.
void PutKeywordNumber(CSheet& table, int row, int col, const std::optional<double>& value) {
    // Comparing optionals makes an empty cell equal to nullopt, so clearing an already empty cell
    // writes nothing.
    if (KeywordNumberCell(table, row, col) == value) return;
    if (value)
        table.SetCellNumber(row, col, *value);
    else
        table.SetCellText(row, col, "");
}

}  // namespace

std::string_view KeywordStatusWord(EKeywordStatus status) { return WordOf(kKeywordWords, status); }

EKeywordStatus ParseKeywordStatus(std::string_view word) { return ValueOfWord(kKeywordWords, word, EKeywordStatus::Other); }

std::string SKeyword::StatusWord() const {
    return status == EKeywordStatus::Other ? otherStatus : std::string(KeywordStatusWord(status));
}

void SKeyword::SetStatusWord(std::string_view word) {
    status = ParseKeywordStatus(word);
    // A listed word clears otherStatus, so two records with the same status compare equal whatever
    // words they held before.
    otherStatus = status == EKeywordStatus::Other ? std::string(word) : std::string();
}

SKeyword KeywordOfRow(const CSheet& table, int row) {
    SKeyword k;
    // Rows below 1 give a default record.
    if (row < 1) return k;
    k.text = table.CellText(row, KeywordCol::Pattern);
    k.SetStatusWord(table.CellText(row, KeywordCol::Status));
    k.score = KeywordNumberCell(table, row, KeywordCol::Score);
    // A text SCORE (a rule row's "*" or "#" form) is kept in scoreText, while score stays empty.
    if (table.CellKind(row, KeywordCol::Score) == CSheet::ECellKind::Text)
        k.scoreText = table.CellText(row, KeywordCol::Score);
    k.count = KeywordNumberCell(table, row, KeywordCol::Count);
    k.found = KeywordNumberCell(table, row, KeywordCol::Found);
    return k;
}

void WriteKeywordRow(CSheet& table, int row, const SKeyword& k) {
    // Rows outside 1 to kMaxRows are left alone.
    if (row < 1 || row > CSheet::kMaxRows) return;
    // Writes only when the cell is not already this text, and never writes an empty text into an
    // empty cell.
    auto put = [&](int col, const std::string& text) {
        if (table.CellKind(row, col) != CSheet::ECellKind::Text || table.CellText(row, col) != text)
            if (!(text.empty() && table.CellKind(row, col) == CSheet::ECellKind::Empty))
                table.SetCellText(row, col, text);
    };
    put(KeywordCol::Pattern, k.text);
    put(KeywordCol::Status, k.StatusWord());
    // A non-empty scoreText wins over score, even when a number is also set.
    if (!k.scoreText.empty())
        put(KeywordCol::Score, k.scoreText);
    else
        PutKeywordNumber(table, row, KeywordCol::Score, k.score);
    PutKeywordNumber(table, row, KeywordCol::Count, k.count);
    PutKeywordNumber(table, row, KeywordCol::Found, k.found);
}

}  // namespace quillmere::identifier

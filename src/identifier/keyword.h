#pragma once
// The keyword record: one row of the keyword table (keyword_table.h) as
// typed fields, with its status as a value whose cell words are the codec.

#include <optional>
#include <string>
#include <string_view>
#include "identifier/layer.h"

namespace quillmere::sheet {
class CSheet;
}  // namespace quillmere::sheet

namespace quillmere::identifier {

// The STATUS cell, word for word:
//   None ""   Ignore "Ignore"   Keep "Keep"   Spam "SPAM"
// Other is any other word, which the record keeps as it is.
enum class EKeywordStatus { None, Ignore, Keep, Spam, Other };

std::string_view KeywordStatusWord(EKeywordStatus status);
// Exact words only; anything else is Other.
EKeywordStatus ParseKeywordStatus(std::string_view word);

struct SKeyword {
    // What is looked for: a pattern of the header ("[From: Not In
    // ReturnPath]", "[Subject: ...]"), bracketed, or a keyword, a word
    // looked for in the fields and the body.
    std::string text;
    EKeywordStatus status = EKeywordStatus::None;
    std::string otherStatus;   // the STATUS word when `status` is Other
    // The SCORE cell: a number for a row without a rule; for a "Keep" or
    // "SPAM" row a text, the score behind "*" or "#" ("*0.500", "#1.000").
    std::optional<double> score;
    std::string scoreText;
    // Times learnt, and times matched by the last identification (nothing
    // for an empty cell).
    std::optional<double> count;
    std::optional<double> found;

    // A pattern of the header (bracketed) rather than a keyword.
    bool IsPattern() const { return !text.empty() && text.front() == '['; }
    // A rule: "Keep" protects, "SPAM" condemns every message holding it.
    bool IsRule() const { return status == EKeywordStatus::Keep || status == EKeywordStatus::Spam; }
    std::string StatusWord() const;
    void SetStatusWord(std::string_view word);
    friend bool operator==(const SKeyword&, const SKeyword&) = default;
};

// The record of row `row` of a keyword table, and the writing of one (only
// the cells that differ; the status colour is the table's to set).
SKeyword KeywordOfRow(const CSheet& table, int row);
void WriteKeywordRow(CSheet& table, int row, const SKeyword& keyword);

}  // namespace quillmere::identifier

/*
 * Carries out the keyword sheet's table work for CKeywordIdentifier. RescoreLearntRows sorts rows
 * so equal texts are adjacent, merges them into groups with summed counts, scores the groups,
 * formats each score by status, sorts by score and trims leftover rows. SaveKeywords and
 * LoadKeywords store the sheet in the working folder with settings rows placed above the keywords,
 * which are removed again after writing or reading. The grid handlers insert, delete, clear, sort
 * and cycle statuses. Status edits keep the Status text, the "*" or "#" score prefix and the
 * status colour consistent, and every editing path sets keywordsChanged.
 */
#include "identifier/keyword_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/context.h"
#include "base/file_io.h"
#include "identifier/group_scores.h"
#include "identifier/keyword.h"
#include "identifier/keyword_identifier.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// Reads a number the way a score cell's text is read back: its leading
// number, 0 when there is none or when it is not finite.
double LeadingNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod reads only the leading number: "12.5abc" gives 12.5, "abc" gives 0, and "inf" is
    // rejected by the finiteness test.
    double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v)) return 0.0;
    return v;
}

std::string WithoutChar(std::string s, char c) {
    // Every occurrence of the character is removed, not just a leading one.
    s.erase(std::remove(s.begin(), s.end(), c), s.end());
    return s;
}

}  // namespace

// --- Update's table work -----------------------------------------------------------

CKeywordIdentifier::SRescoreResult CKeywordIdentifier::RescoreLearntRows(int n,
                                                                        const FRescoreStep& onStep) {
    SRescoreResult result;
    // Stays -1 during Classifying, before any percentage exists.
    int progress = -1;
    auto step = [&](ERescoreStep s) {
        if (onStep) onStep(s, progress);
    };
    // Classifying: equal strings next to each other, the user's status first.
    step(ERescoreStep::Classifying);
    // A negative column sorts that column descending, so equal patterns end up adjacent and the
    // group below takes its status from the first of them.
    if (n > 1) keywords.Sort(1, 1, n, CSheet::kMaxCols, KeywordCol::Pattern, -KeywordCol::Status);
    progress = 0;

    // Grouping.
    step(ERescoreStep::Grouping);
    struct SGroup {
        std::string text, status;
        double count = 0.0;
    };
    std::vector<SGroup> groups;
    for (int r = 1; r <= n; ++r) {
        SKeyword row = KeywordOfRow(keywords, r);
        if (row.text.empty()) continue;
        // A missing or non-finite count adds 0 to its group.
        const double count = FiniteOrZero(row.count.value_or(0.0));
        // Only the preceding sort makes equal texts adjacent; unsorted duplicates would form
        // separate groups.
        if (groups.empty() || groups.back().text != row.text)
            groups.push_back({std::move(row.text), row.StatusWord(), count});
        else
            groups.back().count += count;
        // The 64-bit product keeps 100 * r from overflowing on large tables; r = 3, n = 8 gives
        // 37.
        progress = static_cast<int>(100LL * r / n);
    }
    const int k = static_cast<int>(groups.size());
    if (k == 0) {
        // Only rows without text (added and never typed in): nothing to score.
        keywords.DeleteRows(1, n);
        keywords.SelectRange(1, 1, 1, 1);
        result.progress = progress;
        return result;
    }
    // Groups overwrite rows 1 to k in place; rows k + 1 to n keep old content until they are
    // deleted at the end.
    for (int r = 1; r <= k; ++r) {
        const SGroup& g = groups[static_cast<std::size_t>(r - 1)];
        keywords.SetCellText(r, KeywordCol::Pattern, g.text);
        keywords.SetCellText(r, KeywordCol::Status, g.status);
        keywords.SetCellNumber(r, KeywordCol::Count, g.count);
    }

    // Computing score.
    step(ERescoreStep::ComputingScore);
    std::vector<double> counts;
    counts.reserve(groups.size());
    for (const SGroup& g : groups) counts.push_back(g.count);
    const SGroupScores scores = ComputeGroupScores(counts);
    for (int r = 1; r <= k; ++r) {
        keywords.SetCellNumber(r, KeywordCol::Score, scores.share[static_cast<std::size_t>(r - 1)]);
        progress = static_cast<int>(100LL * r / k);
    }
    for (int r = 1; r <= k; ++r) {
        std::string status = keywords.CellText(r, KeywordCol::Status);
        // Learnt senders are always protected.
        if (keywords.CellText(r, KeywordCol::Pattern).compare(0, 14, "[From: Sender]") == 0) {
            status = "Keep";
            keywords.SetCellText(r, KeywordCol::Status, status);
        }
        const float final = scores.final[static_cast<std::size_t>(r - 1)];
        std::uint32_t colour = SKeywordColours::kOther;
        if (status == "Keep") {
            // Keep and SPAM scores become prefixed text, so only rows of other statuses keep a
            // numeric Score cell.
            keywords.SetCellText(r, KeywordCol::Score, "*" + FormatScore(final));
            colour = SKeywordColours::kKeep;
        } else if (status == "SPAM") {
            keywords.SetCellText(r, KeywordCol::Score, "#" + FormatScore(final));
            colour = SKeywordColours::kSpam;
        } else {
            keywords.SetCellNumber(r, KeywordCol::Score, TruncateScore(final));
        }
        keywords.SetCellColour(r, KeywordCol::Status, colour);
        progress = static_cast<int>(100LL * r / k);
    }

    step(ERescoreStep::PostProcessing);
    // Score descending, then Count descending, so the last row holds the lowest numeric score.
    if (k > 1) keywords.Sort(1, 1, k, CSheet::kMaxCols, -KeywordCol::Score, -KeywordCol::Count);

    step(ERescoreStep::DeletingEmptyRows);
    int kept = k;
    // Only a numeric score can be "below 0.01": a table whose last row is a
    // "Keep" or "SPAM" row (texts sort first) has no numeric row to drop.
    if (keywords.CellKind(kept, KeywordCol::Score) == CSheet::ECellKind::Number &&
        keywords.CellNumber(kept, KeywordCol::Score) < 0.01)
        --kept;
    // Removes the leftover rows k + 1 to n, together with the dropped low-score row if there is
    // one.
    if (n > kept) keywords.DeleteRows(kept + 1, n);
    keywords.SelectRange(1, 1, 1, 1);
    result.anyText = true;
    result.rows = kept;
    result.computable = scores.computable;
    result.progress = progress;
    return result;
}

// --- the keyword file --------------------------------------------------------------

bool CKeywordIdentifier::SaveKeywords() {
    if (keywords.LastUsedRow() < 1) {
        ctx_.ui.MessageBox("The KeyWord Window is empty - nothing to save.");
        // An empty table counts as success but leaves keywordsChanged as it was.
        return true;
    }
    const std::string path = ctx_.folder.WorkingPath(SWorkingFiles::kKeyword);
    keywords.BeginBatch();
    // Settings rows go temporarily above the keywords inside a batch and are removed whether or
    // not the write succeeds.
    keywords.InsertRows(1, SKeywordLimits::kSettingsRows);
    // The order must match the values[0] to values[6] reads in LoadKeywords.
    const double settings[SKeywordLimits::kSettingsRows] = {
        static_cast<double>(maxMessagesUsed), averageScore,     minimumScore,
        maximumScore,                         keywordThreshold, spamThreshold,
        sortedFlag ? 1.0 : 0.0};
    for (int r = 0; r < SKeywordLimits::kSettingsRows; ++r)
        keywords.SetCellNumber(r + 1, 1, settings[r]);
    std::string error;
    // Learnt from mail: the words of the user's messages, for the owner only.
    const bool written = keywords.WriteFile(path, &error, kPrivateFileMode);
    keywords.DeleteRows(1, SKeywordLimits::kSettingsRows);
    keywords.EndBatch();
    if (!written) {
        // The table stays as it was and stays marked as changed.
        ctx_.ui.MessageBox("Could not save the keyword file " + std::string(SWorkingFiles::kKeyword) +
                               ".\r\n\r\n" + error,
                           EButtons::Ok, EIcon::Warning);
        return false;
    }
    keywordsChanged = false;
    return true;
}

void CKeywordIdentifier::LoadKeywords() {
    const std::string path = ctx_.folder.WorkingPath(SWorkingFiles::kKeyword);
    double values[SKeywordLimits::kSettingsRows] = {};
    keywordLoadError.clear();
    const std::string problem = FileProblem(path);
    // A missing file is a fresh start: the table is not cleared, the settings stay 0, and the
    // defaults below apply.
    if (!problem.empty() && problem != "does not exist") {
        // A folder or a pipe where the keyword file belongs: nothing to
        // keep a copy of, and nothing an empty table may be saved over.
        keywordLoadError = "it " + problem;
        keywords.ClearAll();
        ctx_.ui.MessageBox("Could not read the keyword file " + std::string(SWorkingFiles::kKeyword) +
                               "; the Tarnwick starts with an empty table.\r\n\r\n" + path +
                               " " + problem + ".",
                           EButtons::Ok, EIcon::Warning);
    } else if (problem.empty()) {
        std::string error;
        // The keyword file is always a whole sheet file: a damaged one read
        // as plain text would come back as a table of junk keywords, and
        // the next save would replace the learnt table with it.
        if (keywords.ReadFile(path, &error, CSheet::EReadMode::SheetOnly)) {
            for (int r = 0; r < SKeywordLimits::kSettingsRows; ++r)
                values[r] = FiniteOrZero(keywords.CellNumber(r + 1, 1));
            // Removing the settings rows makes row 1 the first keyword again.
            keywords.DeleteRows(1, SKeywordLimits::kSettingsRows);
        } else {
            // Kept aside before the empty table can be saved over it.
            keywordLoadError = error;
            keywords.ClearAll();
            std::string copyError;
            bool earlier = false;
            const std::string copy = KeepUnreadableCopy(path, &copyError, &earlier);
            ctx_.ui.MessageBox("Could not read the keyword file " +
                                   std::string(SWorkingFiles::kKeyword) +
                                   "; the Tarnwick starts with an empty table.\r\n\r\n" + error +
                                   (copy.empty() ? "\r\n\r\nNo copy of it could be made: " + copyError
                                                 : "\r\n\r\nA copy of it was kept as " + copy +
                                                       (earlier ? " before." : ".")) +
                                   "\r\n\r\nTo have the learnt table back, put a good copy of " +
                                   std::string(SWorkingFiles::kKeyword) +
                                   " in its place (a backup) before the Tarnwick saves; otherwise "
                                   "learn again with Update.",
                               EButtons::Ok, EIcon::Warning);
        }
    }
    // Clamped before the conversion: a damaged file must not overflow an int.
    maxMessagesUsed = static_cast<int>(std::clamp(values[0], -1.0, 1.0e9));
    averageScore = static_cast<float>(std::clamp(values[1], -1.0e30, 1.0e30));
    minimumScore = static_cast<float>(std::clamp(values[2], -1.0e30, 1.0e30));
    maximumScore = static_cast<float>(std::clamp(values[3], -1.0e30, 1.0e30));
    keywordThreshold = static_cast<float>(std::clamp(values[4], -1.0e30, 1.0e30));
    spamThreshold = static_cast<float>(std::clamp(values[5], -1.0e30, 1.0e30));
    // Any non-zero stored value counts as sorted.
    fileSortedFlag = values[6] != 0.0 ? 1 : 0;
    // Zero values, for example from a missing file, fall below these floors and get the defaults.
    if (maxMessagesUsed < 1) maxMessagesUsed = SKeywordLimits::kDefaultMaxMessages;
    if (keywordThreshold < 0.001f) keywordThreshold = SKeywordLimits::kDefaultKeywordThreshold;
    if (spamThreshold < 0.01f) spamThreshold = SKeywordLimits::kDefaultSpamThreshold;
    for (int c = 0; c < KeywordCol::Columns; ++c) keywords.SetColumnHeading(c + 1, kKeywordHeadings[c]);
    keywordCount = keywords.LastUsedRow();
}

// --- editing ----------------------------------------------------------------------

void CKeywordIdentifier::UpdateKeywordCount() {
    keywordCount = keywords.LastUsedRow();
    Changed(EChange::Values);
}

void CKeywordIdentifier::OnAddKeyword() {
    // The new row goes on top as "Keep" with "*0", the same score form that rescoring gives Keep
    // rows.
    keywords.InsertRows(1, 1);
    keywords.SetCellText(1, KeywordCol::Status, "Keep");
    keywords.SetCellNumber(1, KeywordCol::Count, 0);
    keywords.SetCellText(1, KeywordCol::Score, "*0");
    UpdateKeywordCount();
    keywordsChanged = true;
}

void CKeywordIdentifier::OnDeleteKeywords() {
    int top = keywords.SelTopRow();
    int bottom = keywords.SelBottomRow();
    // A selection of whole columns (no rows named) selects no keyword.
    if (bottom < top || top < 1) {
        ctx_.ui.MessageBox("No Keywords selected for deletion");
        return;
    }
    // With top at least 1 and bottom equal to 1, this asks only when row 1 alone is selected.
    if (bottom == 1 &&
        ctx_.ui.MessageBox("Do you want to delete the first row?", EButtons::YesNo,
                           EIcon::Question) != EAnswer::Yes)
        return;
    keywords.DeleteRows(top, bottom);
    UpdateKeywordCount();
    keywordsChanged = true;
}

void CKeywordIdentifier::OnClearKeywords() {
    const int n = keywords.LastUsedRow();
    if (n < 1) return;
    // The "No" branch clears from the first unprotected row to n, so any Keep, SPAM or Ignore row
    // below that point would be cleared as well.
    if (n > 1) keywords.Sort(1, 1, n, CSheet::kMaxCols, -KeywordCol::Status, -KeywordCol::Count);
    const EAnswer answer = ctx_.ui.MessageBox(
        "Clear all keywords?\r\n\r\n'Yes' to clear all, 'No' to clear all except those marked "
        "with 'Keep', 'SPAM' and 'Ignore'.",
        EButtons::YesNoCancel, EIcon::Question);
    if (answer == EAnswer::Cancel) return;
    int first = 1;
    if (answer == EAnswer::No) {
        // n + 1 means every row is protected and nothing is cleared.
        first = n + 1;
        for (int r = 1; r <= n; ++r) {
            const std::string s = keywords.CellText(r, KeywordCol::Status);
            if (s != "Keep" && s != "SPAM" && s != "Ignore") {
                first = r;
                break;
            }
        }
    }
    if (first <= n) keywords.ClearRange(first, -1, n, -1);
    FormatKeywordGrid();
    // Rows above first are the ones kept.
    keywordCount = first - 1;
    Changed(EChange::Values);
    keywordsChanged = true;
}

void CKeywordIdentifier::CycleStatus(int row, int col) {
    if (col != KeywordCol::Status) return;
    // A click below the table must not make up a row.
    if (row < 1 || row > keywords.LastUsedRow()) return;
    const std::string status = keywords.CellText(row, KeywordCol::Status);
    const std::string score = keywords.CellText(row, KeywordCol::Score);
    std::uint32_t colour = SKeywordColours::kOther;
    // The cycle runs empty, Ignore, Keep, SPAM and back to empty; a score of 0.4 goes 0.4, "*0.4",
    // "#0.4", then 0.4.
    if (status == "Ignore") {
        keywords.SetCellText(row, KeywordCol::Status, "Keep");
        keywords.SetCellText(row, KeywordCol::Score, "*" + score);
        colour = SKeywordColours::kKeep;
    } else if (status == "Keep") {
        keywords.SetCellText(row, KeywordCol::Status, "SPAM");
        keywords.SetCellText(row, KeywordCol::Score, "#" + WithoutChar(score, '*'));
        colour = SKeywordColours::kSpam;
    } else if (status == "SPAM") {
        keywords.SetCellText(row, KeywordCol::Status, "");
        keywords.SetCellNumber(row, KeywordCol::Score, LeadingNumber(WithoutChar(score, '#')));
    } else if (status.empty()) {
        keywords.SetCellText(row, KeywordCol::Status, "Ignore");
    }
    // Empty and Ignore statuses, and any status outside the cycle, get kOther.
    keywords.SetCellColour(row, KeywordCol::Status, colour);
    keywordsChanged = true;
    ctx_.Changed(EModel::Identifier);
}

void CKeywordIdentifier::FormatKeywordGrid() {
    keywords.FormatGrid(ctx_.grid.fontName, ctx_.grid.fontSize);
    for (int c = 0; c < KeywordCol::Columns; ++c) keywords.SetColumnHeading(c + 1, kKeywordHeadings[c]);
    learnOption = 1;
    Changed(EChange::GridFormatted);
}

void CKeywordIdentifier::OnKeywordCellClicked(int row, int col, bool& headingSortAscending) {
    // Any click clears the sorted flag; only a descending sort on the Score heading sets it again
    // below.
    sortedFlag = false;
    UpdateKeywordCount();
    if (row < 1) {
        const int n = keywords.LastUsedRow();
        if (col >= 1 && col <= CSheet::kMaxCols) {
            ctx_.ui.WaitCursor(true);
            bool& ascending = headingSortAscending;
            // If the flag is true, this click sorts ascending and stores false, so the next click
            // sorts descending and stores true.
            const bool descending = !ascending;
            if (n > 1) keywords.Sort(1, 1, n, CSheet::kMaxCols, descending ? -col : col);
            ascending = descending;
            if (descending && col == KeywordCol::Score) sortedFlag = true;
            ctx_.ui.WaitCursor(false);
        }
        // Resets the selection to the first cell after a heading click.
        keywords.SelectRange(1, 1, 1, 1);
    } else if (col == KeywordCol::Pattern) {
        keywords.SetEditLocked(false);
    } else if (col == KeywordCol::Status) {
        CycleStatus(row, col);
    }
    keywordsChanged = true;
}

void CKeywordIdentifier::OnKeywordCellRightClicked(int row, int col) { CycleStatus(row, col); }

void CKeywordIdentifier::OnKeywordCellDoubleClicked(int row, int col) {
    if (col == KeywordCol::Status) {
        keywords.SetEditLocked(false);
        CycleStatus(row, col);
    } else {
        // A double click outside the Status column locks editing again.
        keywords.SetEditLocked(true);
    }
    keywordsChanged = true;
}

void CKeywordIdentifier::OnKeywordContentsChanged() {
    sortedFlag = false;
    // A typed keyword is a change of the table too: without this, an edit made
    // after a save would be dropped silently when the window is closed.
    keywordsChanged = true;
}

}  // namespace quillmere::identifier

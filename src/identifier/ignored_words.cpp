#include "identifier/ignored_words.h"

#include <algorithm>
#include <vector>

#include "base/context.h"
#include "base/file_io.h"
#include "messages/header_list.h"
#include "identifier/keyword_table.h"
#include "identifier/keyword_identifier.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

constexpr const char* kIgnoreStatus = "Ignore";

std::string WithName(const char* pattern) {
    std::string s = pattern;
    s.replace(s.find("%s"), 2, SWorkingFiles::kIgnored);
    return s;
}

// Ends the wait cursor on every way out of a function.
class CWaitCursor {
public:
    explicit CWaitCursor(CUserInterface& ui) : ui_(ui) { ui_.WaitCursor(true); }
    ~CWaitCursor() { ui_.WaitCursor(false); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    CUserInterface& ui_;
};

}  // namespace

CIgnoredWords::CIgnoredWords(CContext& ctx, CHeaderList& headers, std::function<CKeywordIdentifier*()> tarnwick)
    : ctx_(ctx), headers_(headers), tarnwick_(std::move(tarnwick)) { sheet.SetColumnHeading(1, kHeading); }

// --- commands of the Tarnwick window -----------------------------------------------

void CIgnoredWords::ShowIgnoredWords() {
    extractionMode = false;
    RunListWindow();
}

void CIgnoredWords::MoveIgnoredKeywords() {
    CKeywordIdentifier* twk = tarnwick_();
    // The whole table is looked at as it stands now: a row count kept from an
    // earlier opening would miss rows added since (or find none at all on
    // the first move).
    int marked = 0;
    if (twk) {
        const CSheet& k = twk->keywords;
        for (int r = 1; r <= k.LastUsedRow(); ++r)
            if (k.CellText(r, KeywordCol::Status) == kIgnoreStatus) ++marked;
    }
    if (marked == 0) {
        ctx_.ui.MessageBox(
            "None of the Keywords has been selected for extraction.  Click on the Status column "
            "to select Keywords to be ignored and try again.");
        return;
    }

    const bool changedBefore = twk->keywordsChanged;
    extractionMode = true;
    const bool saved = RunListWindow();
    extractionMode = false;

    twk = tarnwick_();
    if (!twk) return;
    // Only a list that now holds the moved words may take them out of the
    // table; otherwise answering Yes would lose them altogether.
    bool removed = false;
    if (saved &&
        ctx_.ui.MessageBox(
            "Do you want to remove those extracted 'Ignored' keywords from the Tarnwick's list?",
            EButtons::YesNo, EIcon::Question) == EAnswer::Yes) {
        CSheet& k = twk->keywords;
        k.BeginBatch();
        // From the bottom up, a run of marked rows at a time.
        for (int r = k.LastUsedRow(); r >= 1; --r) {
            if (k.CellText(r, KeywordCol::Status) != kIgnoreStatus) continue;
            int top = r;
            while (top > 1 && k.CellText(top - 1, KeywordCol::Status) == kIgnoreStatus) --top;
            k.DeleteRows(top, r);
            r = top;
            removed = true;
        }
        k.EndBatch();
        twk->UpdateKeywordCount();
    }
    // Saving the list marks the keyword table as changed so that the move
    // knows it happened; that mark is ours to take back. What stays is the
    // truth: a table that lost rows differs from its file, and changes that
    // were pending before the move are still pending.
    twk->keywordsChanged = changedBefore || removed;
}

bool CIgnoredWords::RunListWindow() {
    OpenList();
    if (showModal) showModal(*this);
    if (open_) CloseList();
    open_ = false;
    return saved_;
}

// --- the list window ----------------------------------------------------------------

void CIgnoredWords::OpenList() {
    CKeywordIdentifier* twk = tarnwick_();
    if (extractionMode) rowCount_ = twk ? twk->keywords.LastUsedRow() : 0;
    listChanged = false;
    saved_ = false;
    open_ = true;

    // The window starts from the file every time it opens.
    sheet.ClearAll();
    const std::string path = ctx_.folder.WorkingPath(SWorkingFiles::kIgnored);
    std::string bytes;
    std::string error;
    if (ReadWholeFile(path, bytes, &error)) {
        LoadLines(bytes);
    } else if (FileProblem(path) == "does not exist") {
        ctx_.ui.MessageBox(WithName(extractionMode
                                        ? "Cannot find the file %s. A new one will be created."
                                        : "Cannot find the file %s. To create a new one, "
                                          "mark keywords 'Ignore' in the STATUS column of the "
                                          "Tarnwick window and click its 'Move' button."));
    } else {
        // There is a file, but it cannot be read: saying it is missing would
        // invite the user to overwrite it.
        ctx_.ui.MessageBox(std::string("Could not read the file ") + SWorkingFiles::kIgnored +
                               ".\r\n\r\n" + error,
                           EButtons::Ok, EIcon::Warning);
    }

    if (extractionMode && twk) {
        MoveMarkedKeywords();
        RemoveDuplicateWords();
        listChanged = true;
    }

    sheet.FormatGrid(ctx_.grid.fontName, ctx_.grid.fontSize);
    sheet.SetColumnHeading(1, kHeading);
    ctx_.Changed(EModel::IgnoredWords);
}

// The file is plain text, one entry a line. It is split here rather than by
// the sheet's file reader, which would take a file that happens to begin
// with the sheet format's first line for a sheet file.
void CIgnoredWords::LoadLines(const std::string& bytes) {
    sheet.BeginBatch();
    int row = 0;
    std::size_t pos = 0;
    while (pos < bytes.size() && row < CSheet::kMaxRows) {
        std::size_t end = bytes.find('\n', pos);
        const std::size_t stop = end == std::string::npos ? bytes.size() : end;
        std::string line = bytes.substr(pos, stop - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++row;
        if (!line.empty()) sheet.SetCellText(row, 1, line);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    sheet.EndBatch();
}

// The marked keywords go to the top of the list, the last of them first, as
// if each had been inserted at row 1 in turn.
void CIgnoredWords::MoveMarkedKeywords() {
    const CSheet& k = tarnwick_()->keywords;
    std::vector<std::string> moved;
    const int last = std::min(rowCount_, k.LastUsedRow());
    for (int r = 1; r <= last; ++r)
        if (k.CellText(r, KeywordCol::Status) == kIgnoreStatus)
            moved.push_back(k.CellText(r, KeywordCol::Pattern));
    if (moved.empty()) return;
    const int count = static_cast<int>(moved.size());
    sheet.BeginBatch();
    sheet.InsertRows(1, count);
    for (int i = 0; i < count; ++i) sheet.SetCellText(count - i, 1, moved[i]);
    sheet.EndBatch();
}

void CIgnoredWords::RemoveDuplicateWords() {
    CWaitCursor wait(ctx_.ui);
    const int n = sheet.LastUsedRow();
    if (n < 2) return;
    bool& ascending = headers_.headingSortAscending;

    sheet.BeginBatch();
    // Descending first: equal words stand together and empty rows sink to
    // the bottom, so one walk finds every row to drop.
    sheet.Sort(1, 1, n, CSheet::kMaxCols, -1);
    ascending = true;
    std::string previous;
    int count = 0;
    for (int i = 1; i <= n; ++i) {
        const std::string text = sheet.CellText(i, 1);
        if (text.empty()) {
            ++count;
        } else if (text == previous) {
            sheet.SetCellText(i, 1, "");
            ++count;
        } else {
            previous = text;
        }
    }
    // Ascending brings the emptied rows to the top, where they are cut off.
    sheet.Sort(1, 1, n, CSheet::kMaxCols, 1);
    ascending = true;
    if (count > 0) sheet.DeleteRows(1, count);
    sheet.EndBatch();
    listChanged = true;
}

void CIgnoredWords::OnCellClicked(int row, int col) {
    if (row >= 1 || col < 1 || col > CSheet::kMaxCols) return;
    // The direction is the one the Header window and the keyword table use.
    bool& ascending = headers_.headingSortAscending;
    const int n = sheet.LastUsedRow();
    if (n > 1) sheet.Sort(1, 1, n, CSheet::kMaxCols, ascending ? col : -col);
    ascending = !ascending;
    sheet.SelectRange(1, 1, 1, 1);
}

void CIgnoredWords::OnEditEnded(std::string& text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    listChanged = true;
}

void CIgnoredWords::OnContentsChanged() { listChanged = true; }

bool CIgnoredWords::CloseList() {
    if (listChanged &&
        ctx_.ui.MessageBox("Do you want to save the changes?", EButtons::YesNo, EIcon::Question) ==
            EAnswer::Yes) {
        sheet.SelectRange(-1, 1, -1, 1);
        std::string text = sheet.SelectionText();
        std::string error;
        if (!WriteFileAtomically(ctx_.folder.WorkingPath(SWorkingFiles::kIgnored), text, &error)) {
            // The filter keeps following the file, and the list keeps the
            // edits so that the user can try again or decline.
            ctx_.ui.MessageBox(std::string("Could not save the file ") + SWorkingFiles::kIgnored +
                                   ".\r\n\r\n" + error,
                               EButtons::Ok, EIcon::Warning);
            return false;
        }
        // The whole list stays in the file; the Tarnwick cuts what it keeps
        // for filtering to its limit (and says so) as it does at opening.
        if (CKeywordIdentifier* twk = tarnwick_()) {
            twk->SetIgnoredText(std::move(text));
            twk->keywordsChanged = true;
        }
        listChanged = false;
        saved_ = true;
    }
    open_ = false;
    return true;
}

}  // namespace quillmere::identifier

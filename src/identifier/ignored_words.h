#pragma once
// The ignored words list: words and patterns the Tarnwick must never learn or
// score ("you", "the", "to", ...). It is kept in the working file
// "IgnoredWords.txt", one entry a line, edited in a small modal window and
// filled either by typing or by moving the keyword rows the user marked
// "Ignore". The Tarnwick filters with the whole file content as one text, so
// saving the list also replaces the Tarnwick's ignored-words text.
//
// The list window is modal. The core cannot open a window, so it opens the
// list (OpenList), hands itself to `showModal`, and asks the save question
// (CloseList) when the window closes:
//   - the Qt program sets `showModal` to run its dialog; the dialog's close
//     box, Escape and every other way of closing go through CloseList(), and
//     the dialog stays open when CloseList() says so (a save that failed);
//   - tests set it to a script that edits the sheet as a user would and
//     calls the event handlers below, and may close with CloseList();
//   - when `showModal` is empty, or returns without the list having been
//     closed, the core closes the list itself, so the save question is never
//     skipped.

#include <functional>
#include <string>

#include "sheet/sheet.h"
#include "identifier/layer.h"

namespace quillmere::base {
class CContext;
}  // namespace quillmere::base

namespace quillmere::messages {
class CHeaderList;
}  // namespace quillmere::messages

namespace quillmere::identifier {

class CKeywordIdentifier;

class CIgnoredWords {
public:
    static constexpr const char* kHeading = "PATTERN/KEYWORD";

    // `tarnwick` gives the Tarnwick's identifier when it exists (nullptr
    // otherwise): its keyword table is where "Move" takes words from, and its
    // ignored-words text is replaced when the list is saved.
    CIgnoredWords(CContext& ctx, CHeaderList& headers, std::function<CKeywordIdentifier*()> tarnwick);
    CIgnoredWords(const CIgnoredWords&) = delete;
    CIgnoredWords& operator=(const CIgnoredWords&) = delete;

    // The list's grid: column 1 holds one word or pattern a row.
    CSheet sheet;
    // Set by every edit and by a move; cleared at opening and by a save.
    bool listChanged = false;
    // Set while the list is opened by MoveIgnoredKeywords, clear for
    // ShowIgnoredWords: the opening moves the "Ignore" keywords in only then.
    bool extractionMode = false;
    // Shows the list window modally; see the header comment.
    std::function<void(CIgnoredWords&)> showModal;

    // "Show": the list as the file holds it.
    void ShowIgnoredWords();
    // "Move": the keyword rows marked "Ignore" join the list; once the list
    // is saved, the user may remove them from the keyword table.
    void MoveIgnoredKeywords();
    // Empties empty and repeated rows and sorts the rest ascending (a list of
    // fewer than two rows is left alone).
    void RemoveDuplicateWords();

    // --- the list window -----------------------------------------------------
    // Opening: reads the file (telling the user when there is none), moves
    // the "Ignore" keywords in when in extraction mode, formats the grid.
    void OpenList();
    // Cell clicked; a row of 0 or less is a heading click and sorts.
    void OnCellClicked(int row, int col);
    // A cell's edit ended; `text` is what will be stored. Line breaks are
    // taken out: the file keeps one entry a line.
    void OnEditEnded(std::string& text);
    // The user changed a cell.
    void OnContentsChanged();
    // The close box: asks to save a changed list. True when the window may
    // close; false when the user said Yes but the file could not be written
    // (the user was told and the edits are still in the list).
    bool CloseList();
    bool IsOpen() const { return open_; }

private:
    // Opens, shows and closes the list. True when the list was saved.
    bool RunListWindow();
    void LoadLines(const std::string& bytes);
    void MoveMarkedKeywords();

    CContext& ctx_;
    CHeaderList& headers_;
    std::function<CKeywordIdentifier*()> tarnwick_;
    int rowCount_ = 0;     // keyword rows looked at by a move
    bool open_ = false;
    bool saved_ = false;   // saved since the last opening
};

}  // namespace quillmere::identifier

/*
 * CHeaderList keeps the Header window's grid of messages in step with the message store: each
 * row's NRow cell holds the number of the store slot whose text, reasoning and place belong to it.
 * Rows are filled from ParseStoredText, while the From, Subject and Date cells are shown decoded
 * through a cache that is rebuilt whenever the store's stamp for a number changes. Retrieval,
 * clearing, removal and loading all change rows and store slots together, keep the numbers_ index
 * (how many rows hold each number, and the highest one) up to date, and then let FollowRemovedRows
 * or FollowSort move currentRow and the Preview. Clicks and keyboard moves set currentRow and call
 * ShowMessage, and every visible change is announced through ctx_.Changed. Offline files are
 * written record by record from the cells and the store, and read back by clearing the list and
 * refilling it one record at a time.
 */
#include "messages/header_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/context.h"
#include "base/file_io.h"
#include "messages/body_decoder.h"
#include "messages/header_decoder.h"
#include "messages/header_parser.h"
#include "messages/offline_file.h"
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

// Shown as the tool tip's reasoning while identificationPending is set, in place of any stored
// reasoning.
const char* const kPendingReasoning = "Run Tarnwick to identify Spams and get Reasoning";
// Passed to ctx_.HelpWizard after a load that left rows in the list.
const char* const kLoadedHelp =
    "You have just loaded an offline file with old messages. To proceed, click on either "
    "'Auto*' or the 2nd button on the toolbar.";

// Counts below 2 take the singular, so 0 and 1 both read "mail": Plural(0, " mail", " mails")
// gives "0 mail", and Plural(3, ...) gives "3 mails".
std::string Plural(int n, const char* singular, const char* plural) {
    return std::to_string(n) + (n < 2 ? singular : plural);
}

// A decoded field, or std::nullopt when the cell is to be shown: the field
// is missing or decodes to nothing.
std::optional<std::string> Shown(std::string decoded) {
    // An empty result becomes nullopt, so DisplayCell falls back to the parsed sheet cell instead
    // of showing a blank.
    if (decoded.empty()) return std::nullopt;
    return decoded;
}

// Whether a header field of a lowered text holds a base64 encoded word,
// whose letters lowering has changed for good.
bool HoldsLoweredBase64(std::string_view header, std::string_view name) {
    // A missing field holds nothing to find.
    const auto value = FindHeaderField(header, name);
    if (!value) return false;
    // Each "=?" opens a possible encoded word; the next '?' after it ends the charset, and the
    // three bytes from there are the encoding marker.
    for (std::size_t p = value->find("=?"); p != std::string_view::npos; p = value->find("=?", p + 2)) {
        // With no '?' after this "=?", no later "=?" can have one either, so the scan stops.
        const std::size_t q = value->find('?', p + 2);
        if (q == std::string_view::npos) break;
        // Only the lower-case marker is checked, because the text is lowered: "=?utf-8?b?SGk=?="
        // matches, while a Q-encoded word ("?q?") does not.
        if (value->substr(q, 3) == "?b?") return true;
    }
    return false;
}

}  // namespace

// Column headings and widths come from kMessageColumns, whose index is the 1-based column number
// minus one.
CHeaderList::CHeaderList(CContext& ctx) : ctx_(ctx) {
    for (int c = 1; c <= MessageCol::Count; ++c) {
        sheet.SetColumnHeading(c, kMessageColumns[c - 1].heading);
        sheet.SetColumnWidth(c, kMessageColumns[c - 1].width);
    }
    // numbers_ and follower_ are registered as sheet observers here and removed again in the
    // destructor, in reverse order; follower_ is given its pointer back to this list before it is
    // registered.
    sheet.AddObserver(&numbers_);
    follower_.list = this;
    sheet.AddObserver(&follower_);
}

CHeaderList::~CHeaderList() {
    sheet.RemoveObserver(&follower_);
    sheet.RemoveObserver(&numbers_);
}

// The selection moves only when it is exactly the single row `from`; a selection of several rows,
// or one elsewhere, stays where it is.
void CHeaderList::MoveSelectionRow(int from, int to) {
    if (from == to || sheet.SelTopRow() != from || sheet.SelBottomRow() != from) return;
    sheet.SelectRange(to, sheet.SelLeftCol(), to, sheet.SelLastCol());
}

// True only when the Preview's message is the one in currentRow; a currentRow outside the list
// gives false.
bool CHeaderList::ShowsCurrentRow() const {
    return shownMessage_ > 0 && currentRow >= 1 && currentRow <= RowCount() &&
           MessageNumberOfRow(currentRow) == shownMessage_;
}

void CHeaderList::SelectCurrentLine() {
    if (currentRow < 1 || currentRow > RowCount()) return;
    // The line runs from the From column to the last used column, and always at least to column 2.
    sheet.SelectRange(currentRow, MessageCol::From, currentRow, std::max(sheet.LastUsedCol(), 2));
}

void CHeaderList::ShowCurrentMessage() {
    if (currentRow < 1 || currentRow > RowCount()) return;
    ShowMessage(MessageNumberOfRow(currentRow));
    SelectCurrentLine();
    toolTip = RowToolTip(currentRow);
    ctx_.Changed(EModel::Headers);
}

// `from` lists the old rows in their new order starting at `top`. For example, with top 1 and from
// {3, 1, 2}, a currentRow of 1 is found at index 1 and becomes row 2. A currentRow outside the
// sorted block is left alone.
void CHeaderList::FollowSort(int top, const std::vector<int>& from) {
    const int old = currentRow;
    if (old < top || old >= top + static_cast<int>(from.size())) return;
    const auto at = std::find(from.begin(), from.end(), old);
    if (at == from.end()) return;
    currentRow = top + static_cast<int>(at - from.begin());
    // The selection goes along where it is the Preview's message, chosen
    // by a click or the keyboard; a cursor nobody placed stays.
    if (shownMessage_ > 0 && MessageNumberOfRow(currentRow) == shownMessage_) MoveSelectionRow(old, currentRow);
}

// Each removed row above the cursor moves it up by one. For example, with old 5 and removed {2, 5,
// 7}, above is 1 and gone is true, so currentRow becomes 4.
void CHeaderList::FollowRemovedRows(const std::vector<int>& removed) {
    const int old = currentRow;
    int above = 0;
    bool gone = false;
    for (int r : removed) {
        if (r < old) ++above;
        if (r == old) gone = true;
    }
    const int rows = RowCount();
    // The cursor is clamped to 1..rows, and an empty list puts it on row 1.
    currentRow = std::max(1, std::min(old - above, std::max(rows, 1)));
    MoveSelectionRow(old, currentRow);
    // The Preview's message went: it shows the one now in its place.
    if (!gone || shownMessage_ < 1) return;
    // With rows left, the Preview shows the message that has moved into the cursor's place. With
    // none left, it is emptied and shownMessage_ is reset, so ShowsCurrentRow gives false
    // afterwards.
    if (rows > 0) {
        ShowMessage(MessageNumberOfRow(currentRow));
        toolTip = RowToolTip(currentRow);
    } else {
        previewText.clear();
        shownMessage_ = 0;
        ctx_.Changed(EModel::Preview);
    }
}

// Rebuilds the index from every row: how many rows hold each number, and the highest number in
// use. Rows whose NRow cell is below 1 are not counted.
void CHeaderList::IndexNumbers() {
    numbers_.rows.clear();
    numbers_.highest = 0;
    for (int r = 1, n = RowCount(); r <= n; ++r) {
        const long number = MessageNumberOfRow(r);
        if (number < 1) continue;
        ++numbers_.rows[number];
        numbers_.highest = std::max(numbers_.highest, number);
    }
    numbers_.valid = true;
}

std::string CHeaderList::ResolvePath(const std::string& path) const { return ctx_.folder.Resolve(path); }

long CHeaderList::MessageNumberOfRow(int row) const {
    // The sheet stores numbers as doubles, so the number is truncated to a long.
    return static_cast<long>(sheet.CellNumber(row, MessageCol::NRow));
}

// Resets the grid's look: the Status column gets kSpamColour, the columns From through NRow get
// black, the column headings and widths are set again, grid lines are turned on, and the cursor
// goes back to row 1.
void CHeaderList::SetUpHeaderGrid() {
    const std::string& font = ctx_.grid.fontName;
    const int size = ctx_.grid.fontSize;
    sheet.SetHeadingSelection(false, true, true);
    sheet.SetAlignment(2, false, 2, 0);
    sheet.SetSelectionFont(font, size, CSheet::kBlack);

    sheet.SelectRange(-1, MessageCol::Status, -1, MessageCol::Status);
    sheet.SetSelectionFont(font, size, kSpamColour);
    sheet.SelectRange(-1, MessageCol::From, -1, MessageCol::NRow);
    sheet.SetSelectionFont(font, size, CSheet::kBlack);
    sheet.SetAlignment(2, false, 2, 0);
    sheet.SelectRange(1, 1, 1, 1);

    for (int c = 1; c <= MessageCol::Count; ++c) {
        sheet.SetColumnHeading(c, kMessageColumns[c - 1].heading);
        sheet.SetColumnWidth(c, kMessageColumns[c - 1].width);
    }
    sheet.SetDisplayOptionB(1);
    sheet.SetDisplayOptionA(1);
    currentRow = 1;
    ctx_.grid.linesShown = true;
    sheet.SetGridLines(true);

    // The total counts the rows as they now stand.
    statusLine = "Header Window - Total " + Plural(RowCount(), " mail", " mails");
}

void CHeaderList::OnFirstShow() {
    SetUpHeaderGrid();
    const int rows = RowCount();
    // Every row's NRow cell is overwritten with its own row number, so rows 1..n name messages
    // 1..n.
    for (int r = 1; r <= rows; ++r) sheet.SetCellNumber(r, MessageCol::NRow, r);
    headersChanged = false;
    identificationPending = true;
}

// FillMessageRow writes one row from a stored text. Rows outside 1..kMaxRows are ignored. When no
// accountAddress callback is set, the parser gets an empty address.
void CHeaderList::FillMessageRow(const std::string& accountName, long row, const std::string& uid,
                                 const std::string& storedText) {
    if (row < 1 || row > CSheet::kMaxRows) return;
    const int r = static_cast<int>(row);
    const SParsedHeader cells =
        ParseStoredText(storedText, accountAddress ? accountAddress(accountName) : std::string());
    // Only the cells the parser gave a value for are written; any other cell keeps its old text,
    // which is why a reused row is cleared before it is filled.
    auto put = [&](int col, const std::optional<std::string>& value) {
        if (value) sheet.SetCellText(r, col, *value);
    };
    put(MessageCol::From, cells.from);
    put(MessageCol::Subject, cells.subject);
    put(MessageCol::Size, cells.size);
    put(MessageCol::Date, cells.date);
    put(MessageCol::ToCc, cells.toCc);
    put(MessageCol::ReturnPath, cells.returnPath);
    // The account name, UID and number are written on every fill, whatever the parser found.
    sheet.SetCellText(r, MessageCol::For, accountName);
    sheet.SetCellText(r, MessageCol::Uid, uid);
    sheet.SetCellNumber(r, MessageCol::NRow, static_cast<double>(row));
    // Each row shows as soon as it is filled; the window decides how often
    // it really paints.
    ctx_.Changed(EModel::Headers);
}

std::string CHeaderList::MessageBody(const std::string& storedText) const {
    return quillmere::messages::MessageBody(storedText, headerBox);
}

std::string CHeaderList::PreviewText(const std::string& storedText) const {
    // Lowered texts skip the body decoder and go through MessageBody, which is also given
    // headerBox. Other texts show their decoded body, with the header lines above it when
    // headerBox is set.
    if (IsLoweredStoredText(storedText)) return quillmere::messages::MessageBody(storedText, headerBox);
    std::string body = BodyPreviewText(storedText);
    if (!headerBox) return body;
    return HeaderLinesForDisplay(storedText) + "\n" + body;
}

// The cache entry for `number` is created on first use and reused for as long as the store's stamp
// for that number stays the same. Any new text gets a new stamp, so the entry is decoded again.
const CHeaderList::SDisplayFields& CHeaderList::DisplayFieldsOf(long number) const {
    const std::uint64_t stamp = messages.TextStamp(number);
    SDisplayFields& f = display_[number];
    if (f.stamp == stamp) return f;
    const std::string& text = messages.Text(number);
    const SDisplayHeader decoded = DisplayHeaderOf(text);
    f.stamp = stamp;
    f.date = Shown(decoded.date);
    f.from = Shown(decoded.from);
    f.subject = Shown(decoded.subject);
    // In a lowered text the letters of base64 encoded words have been changed and cannot be
    // decoded back, so such a field is dropped from the cache and the parsed cell is shown
    // instead.
    if (IsLoweredStoredText(text)) {
        const std::string_view header = SplitStoredText(text).header;
        if (HoldsLoweredBase64(header, "from")) f.from.reset();
        if (HoldsLoweredBase64(header, "subject")) f.subject.reset();
    }
    return f;
}

std::string CHeaderList::DisplayCell(int row, int col) const {
    // Only From, Subject and Date have decoded forms; every other column is shown as stored.
    if (col != MessageCol::From && col != MessageCol::Subject && col != MessageCol::Date)
        return sheet.CellText(row, col);
    const long number = row >= 1 && row <= RowCount() ? MessageNumberOfRow(row) : 0;
    // A row with no valid number, or whose slot has a stamp of 0, shows the parsed cell.
    if (number < 1 || messages.TextStamp(number) == 0) return sheet.CellText(row, col);
    const SDisplayFields& f = DisplayFieldsOf(number);
    const std::optional<std::string>& shown =
        col == MessageCol::From ? f.from : col == MessageCol::Subject ? f.subject : f.date;
    return shown ? *shown : sheet.CellText(row, col);
}

// AddRetrievedMessage places the next message at the store's next number, reusing that row when
// the row already exists, and returns the number the message is stored under.
long CHeaderList::AddRetrievedMessage(const std::string& accountName, const std::string& uid,
                                      std::string storedText,
                                      std::optional<long long> listedOctets,
                                      const SMessagePlace& place) {
    const long row = messages.NextNumber();
    const int rows = RowCount();
    if (!numbers_.valid) IndexNumbers();
    // The reused row's old message goes; any other row holding the number
    // makes the new message take one above every number in use.
    const long old = row <= rows ? MessageNumberOfRow(static_cast<int>(row)) : 0;
    auto held = numbers_.rows.find(row);
    const int others = (held == numbers_.rows.end() ? 0 : held->second) - (old == row ? 1 : 0);
    // For example, when row 3 is reused, holds number 3, and no other row holds 3, `others` is 0
    // and the number stays 3. If after a sort another row also holds 3, `others` is 1 and the
    // message takes max(highest, Counter) + 1 instead.
    const long number = others > 0 ? std::max(numbers_.highest, messages.Counter()) + 1 : row;

    // The flag stays raised while this call writes the row's cells; the number index is then
    // updated by hand at the end.
    numbers_.retrieving = true;
    // The list now follows the server's order, whatever it was sorted by.
    sheet.ForgetSort();
    if (row <= rows) {
        // Every cell of the old row belonged to another message: its status
        // word and colour, and any header cell the new message has no label
        // for (the fill leaves such cells as they are).
        const int r = static_cast<int>(row);
        sheet.ClearRange(r, 1, r, MessageCol::Count);
        SetStatusColour(r, kSpamColour);
    }
    messages.SetText(number, std::move(storedText));
    // Reasoning from whichever message held the slot before is dropped, and the row's text is
    // re-parsed from the newly stored copy.
    messages.SetReasoning(number, std::string());
    messages.SetPlace(number, place);
    FillMessageRow(accountName, row, uid, messages.Text(number));
    // The size listed by the server fills the Size cell only when the parser left that cell empty.
    if (listedOctets && row <= CSheet::kMaxRows &&
        sheet.CellText(static_cast<int>(row), MessageCol::Size).empty()) {
        if (auto cell = SizeCellOfOctets(*listedOctets))
            sheet.SetCellText(static_cast<int>(row), MessageCol::Size, *cell);
    }
    // FillMessageRow writes the row number into NRow, so a message stored under a different number
    // gets its own number written over it.
    if (number != row)
        sheet.SetCellNumber(static_cast<int>(row), MessageCol::NRow, static_cast<double>(number));
    numbers_.retrieving = false;

    // The replaced message's count goes down and its entry is erased at zero, so `highest` may
    // stay above every number still in use.
    if (old > 0) {
        auto it = numbers_.rows.find(old);
        if (it != numbers_.rows.end() && --it->second == 0) numbers_.rows.erase(it);
    }
    ++numbers_.rows[number];
    numbers_.highest = std::max(numbers_.highest, number);
    headersChanged = true;
    return number;
}

void CHeaderList::ShowMessage(long messageNumber) {
    // Numbers below 1 leave the Preview as it was.
    if (messageNumber < 1) return;
    shownMessage_ = messageNumber;
    // Without the Preview box this text stays unless the message has no text or the list is empty;
    // shownMessage_ is set in every case, even for a message with no text.
    previewText = "No message for preview.";
    const std::string& text = messages.Text(messageNumber);
    if (previewBox) {
        previewText = text.empty() ? std::string("No message to show") : PreviewText(text);
    } else if (text.empty() || RowCount() < 1) {
        previewText = "No message to show";
    }
    ctx_.Changed(EModel::Preview);
}

void CHeaderList::ClearAllMessages() {
    // SetUpHeaderGrid afterwards sets the styling again and puts the cursor on row 1; the display
    // cache goes with the store, because numbers will be given out afresh.
    sheet.ClearRange(-1, -1, -1, -1);
    markAllToggle = false;
    SetUpHeaderGrid();
    statusLine = "Header Window - All mails cleared";
    // No row names a slot any more, so the texts can go with the counter.
    messages.Clear();
    display_.clear();
    previewText.clear();
    shownMessage_ = 0;
    identificationPending = true;
    headersChanged = false;
    ctx_.Changed(EModel::Headers);
    ctx_.Changed(EModel::Preview);
}

void CHeaderList::OnCellClicked(int row, int col) {
    const int rows = RowCount();
    // Clicks below the last row are ignored.
    if (row > rows) return;
    if (row <= 0) {
        if (col < 1) return;
        sheet.SetSelectionDisplay(0);
        // Every heading click flips the direction for the next one, whichever column is clicked. A
        // positive key sorts ascending, a negative one descending, and UID and account serve as
        // tie-breakers for each other.
        const bool ascending = headingSortAscending;
        headingSortAscending = !ascending;
        const int key1 = ascending ? col : -col;
        int key2 = 0;
        if (col == MessageCol::Uid) key2 = MessageCol::For;
        if (col == MessageCol::For) key2 = MessageCol::Uid;
        // The message the Preview shows stays selected wherever the sort
        // takes it (the heading's own press may have selected its column
        // meanwhile); with none shown, the cursor goes to the first cell.
        const bool reading = ShowsCurrentRow();
        if (col == MessageCol::Status)
            // Within each status word by the score of its reasoning: the
            // review band, read from the top of a descending sort, starts
            // with the messages most like spam.
            sheet.Sort(1, -1, rows, -1, key1, [this](int a, int b) {
                const auto sa = CMessageStore::ScoreOf(messages.Reasoning(MessageNumberOfRow(a)));
                const auto sb = CMessageStore::ScoreOf(messages.Reasoning(MessageNumberOfRow(b)));
                // A row without a score comes first, as an empty cell does.
                if (sa.has_value() != sb.has_value()) return sa.has_value() ? 1 : -1;
                if (!sa || *sa == *sb) return 0;
                return *sa < *sb ? -1 : 1;
            });
        else
            sheet.Sort(1, -1, rows, -1, key1, key2);
        if (reading)
            SelectCurrentLine();
        else
            sheet.SelectRange(1, 1, 1, 1);
        ctx_.Changed(EModel::Headers);
        return;
    }

    currentRow = row;
    if (col > 1) {
        int top = sheet.SelTopRow(), bottom = sheet.SelBottomRow();
        // A click inside an existing selection of several rows keeps that whole block selected; a
        // click elsewhere selects just the clicked row.
        if (top < 1 || bottom < top || row < top || row > bottom) top = bottom = row;
        // A click in column 1 changes only currentRow and the Preview, and leaves the selection as
        // it is.
        sheet.SelectRange(top, MessageCol::From, bottom, std::max(sheet.LastUsedCol(), 2));
    }
    sheet.SetSelectionDisplay(1);

    const long number = MessageNumberOfRow(row);
    ShowMessage(number);

    toolTip = RowToolTip(row);
    ctx_.Changed(EModel::Headers);
}

std::string CHeaderList::RowToolTip(int row) const {
    // The tip has the form "#row status reasoning", where row is the grid row, not the message
    // number. For example, row 4 with status SPAM and reasoning "a, b, " gives "#4 SPAM a, b".
    if (row < 1 || row > RowCount()) return std::string();
    std::string why;
    if (identificationPending) {
        why = kPendingReasoning;
    } else {
        // The reasoning is cut to its first 200 bytes, and trailing commas and spaces are trimmed
        // off.
        why = messages.Reasoning(MessageNumberOfRow(row)).substr(0, 200);
        while (!why.empty() && (why.back() == ',' || why.back() == ' ')) why.pop_back();
    }
    std::string tip(1, '#');
    tip += std::to_string(row);
    tip += ' ';
    tip += sheet.CellText(row, MessageCol::Status);
    tip += ' ';
    tip += why;
    return tip;
}

void CHeaderList::OnCurrentRowChanged(int row) {
    // The keyboard moved to another message: it is shown as a click shows
    // it, without changing the selection the keyboard made.
    if (row < 1 || row > RowCount() || row == currentRow) return;
    currentRow = row;
    ShowMessage(MessageNumberOfRow(row));
    toolTip = RowToolTip(row);
    ctx_.Changed(EModel::Headers);
}

void CHeaderList::SetStatusColour(int row, std::uint32_t colour) {
    sheet.SetCellColour(row, MessageCol::Status, colour);
}

// SetStatusWord returns false, and changes nothing, for a row outside the list. Otherwise the
// status colour is set through the cell's font, and the selection is left on that status cell.
bool CHeaderList::SetStatusWord(int row, const std::string& word) {
    if (row < 1 || row > RowCount()) return false;
    sheet.SetCellText(row, MessageCol::Status, word);
    sheet.SelectRange(row, MessageCol::Status, row, MessageCol::Status);
    sheet.SetSelectionFont(ctx_.grid.fontName, ctx_.grid.fontSize,
                           IsKeepStatus(word) ? kKeepColour : kSpamColour);
    headersChanged = true;
    ctx_.Changed(EModel::Headers);
    return true;
}

void CHeaderList::OnMarkToggle(int row, int col) {
    // Only listed rows: marking below the list would make a row that names
    // no message.
    if (row < 1 || row > RowCount() || col != MessageCol::Status) return;
    const std::string word = sheet.CellText(row, MessageCol::Status);
    // The order of the cycle is SPAM, then Keep, then empty, then SPAM again.
    if (IsSpamStatus(word))
        SetStatusWord(row, "Keep");
    else if (word.empty() || IsReviewStatus(word))
        // The review band is the identifier's doubt, not a mark: the first
        // click marks the message, as on an unmarked one.
        SetStatusWord(row, "SPAM");
    else if (IsKeepStatus(word))
        SetStatusWord(row, "");
    // The deleted words stay as they are.
}

// NextMark uses the same cycle as OnMarkToggle but for a whole selection. A word that passes none
// of the three tests gives nullopt, and CycleMarks leaves those rows as they are.
std::optional<std::string> CHeaderList::NextMark(const std::string& word) {
    if (IsSpamStatus(word)) return std::string("Keep");
    if (word.empty()) return std::string("SPAM");
    if (IsKeepStatus(word)) return std::string();
    return std::nullopt;
}

// The first listed row that has a next mark decides the word for every row. For example, rows
// reading "SPAM" and "" both become "Keep". A row already at that word is still counted and has
// its colour set again.
int CHeaderList::CycleMarks(const std::vector<int>& rows) {
    std::optional<std::string> next;
    for (int r : rows) {
        if (r < 1 || r > RowCount()) continue;
        next = NextMark(sheet.CellText(r, MessageCol::Status));
        if (next) break;
    }
    if (!next) return 0;
    int changed = 0;
    for (int r : rows) {
        if (r < 1 || r > RowCount()) continue;
        const std::string word = sheet.CellText(r, MessageCol::Status);
        if (!NextMark(word)) continue;   // deleted rows keep their word
        if (word != *next) sheet.SetCellText(r, MessageCol::Status, *next);
        SetStatusColour(r, IsKeepStatus(*next) ? kKeepColour : kSpamColour);
        ++changed;
    }
    if (changed > 0) {
        headersChanged = true;
        // The current row's tool tip is rebuilt because the tip includes the status word.
        if (currentRow >= 1 && currentRow <= RowCount()) toolTip = RowToolTip(currentRow);
        ctx_.Changed(EModel::Headers);
    }
    return changed;
}

// Calls alternate through markAllToggle: one writes SPAM into every row, the next one empties
// every status word. Both set the status colour to kSpamColour.
void CHeaderList::MarkAll(bool skipKeptAndDeleted) {
    const int rows = RowCount();
    if (rows < 1) {
        ctx_.ui.MessageBox("The Header Window is empty - nothing to select.");
        return;
    }
    const bool mark = markAllToggle;
    int count = 0;
    sheet.BeginBatch();
    for (int r = 1; r <= rows; ++r) {
        if (skipKeptAndDeleted) {
            const std::string word = sheet.CellText(r, MessageCol::Status);
            // Deleted and Keep rows are passed over only when skipKeptAndDeleted is set.
            if (IsDeletedStatus(word) || IsKeepStatus(word)) continue;
        }
        sheet.SetCellText(r, MessageCol::Status, mark ? "SPAM" : "");
        SetStatusColour(r, kSpamColour);
        ++count;
    }
    sheet.EndBatch();
    const std::string prefix = skipKeptAndDeleted ? "" : "All ";
    if (mark) {
        markAllToggle = false;
        statusLine = prefix + std::to_string(count) + " mails were set to be SPAM for deletion.";
    } else {
        markAllToggle = true;
        statusLine = prefix + std::to_string(count) + " mails were reset and will not be deleted.";
    }
    sheet.SelectRange(1, 1, 1, 1);
    headersChanged = true;
    ctx_.Changed(EModel::Headers);
}

void CHeaderList::OnAll() { MarkAll(true); }

void CHeaderList::OnMarkAllUnconditional() { MarkAll(false); }

void CHeaderList::OnClear() {
    const int before = RowCount();
    if (before < 1) {
        ctx_.ui.MessageBox("The Header Window is empty - nothing to clear.");
        return;
    }
    const EAnswer answer = ctx_.ui.MessageBox(
        "Clear all messages?\r\n\r\n'Yes' to clear all, 'No' to clear only those Deleted",
        EButtons::YesNoCancel, EIcon::Question);
    // Yes clears every row, No removes only the deleted rows, and any other answer leaves the list
    // as it is.
    if (answer == EAnswer::Yes) {
        ClearAllMessages();
        return;
    }
    if (answer != EAnswer::No) return;

    std::vector<int> removed;
    sheet.BeginBatch();
    // Rows are deleted from the bottom up, so the rows not yet visited keep their indices and each
    // index in `removed` is the row's original position.
    for (int r = before; r >= 1; --r)
        if (IsDeletedStatus(sheet.CellText(r, MessageCol::Status))) {
            sheet.DeleteRows(r, r);
            removed.push_back(r);
        }
    sheet.EndBatch();
    FollowRemovedRows(removed);
    const int after = RowCount();
    // The next retrieval continues after the remaining rows; a number still
    // held by one of them is not handed out again (AddRetrievedMessage).
    messages.SetCounter(after);
    statusLine = "Header Window - " + std::to_string(before - after) + " of " +
                 std::to_string(before) + " mails cleared";
    headersChanged = true;
    ctx_.Changed(EModel::Preview);
    ctx_.Changed(EModel::Headers);
}

void CHeaderList::SortByNumber() {
    // Every used row is sorted by its NRow cell across all columns, which puts the rows back into
    // number order.
    const int all = sheet.LastUsedRow();
    if (all > 1) sheet.Sort(1, 1, all, CSheet::kMaxCols, MessageCol::NRow);
}

// Rows past the store's counter are deleted and their store slots emptied. For example, with 8
// rows and a counter of 5, rows 6 to 8 go; with a counter of 8 or more, nothing changes.
void CHeaderList::DropRowsAfterRetrieval() {
    const int rows = RowCount();
    const long last = messages.Counter();
    if (last >= rows) return;
    sheet.BeginBatch();
    for (int r = rows; r > last; --r) {
        const long n = MessageNumberOfRow(r);
        messages.SetText(n, std::string());
        messages.SetReasoning(n, std::string());
        messages.SetPlace(n, {});
    }
    sheet.DeleteRows(static_cast<int>(last) + 1, rows);
    sheet.EndBatch();
    if (currentRow > RowCount()) currentRow = RowCount() < 1 ? 1 : RowCount();
    headersChanged = true;
}

int CHeaderList::RemoveMessages(const std::string& account, const std::set<std::string>& uids) {
    // A row matches when its account cell equals the given name.
    return RemoveRowsOf([&](int r) { return sheet.CellText(r, MessageCol::For) == account; }, uids);
}

int CHeaderList::RemoveMessages(const std::string& accountId, const std::string& accountName,
                                const std::set<std::string>& uids) {
    // Without an id, rows are matched by name alone. With one, a row whose place records no id is
    // still matched by its account cell, and every other row by the id in its place.
    if (accountId.empty()) return RemoveMessages(accountName, uids);
    return RemoveRowsOf(
        [&](int r) {
            const std::string& id = messages.Place(MessageNumberOfRow(r)).accountId;
            return id.empty() ? sheet.CellText(r, MessageCol::For) == accountName : id == accountId;
        },
        uids);
}

int CHeaderList::RemoveRowsOf(const std::function<bool(int row)>& ofAccount,
                              const std::set<std::string>& uids) {
    // An empty UID set removes nothing and causes no notification.
    if (uids.empty()) return 0;
    std::vector<int> gone;
    sheet.BeginBatch();
    // Rows are walked from the bottom up, so deleting a row leaves the indices of the rows still
    // to be checked unchanged.
    for (int r = RowCount(); r >= 1; --r) {
        if (!uids.count(sheet.CellText(r, MessageCol::Uid)) || !ofAccount(r)) continue;
        const long n = MessageNumberOfRow(r);
        messages.SetText(n, std::string());
        messages.SetReasoning(n, std::string());
        messages.SetPlace(n, {});
        sheet.DeleteRows(r, r);
        gone.push_back(r);
    }
    sheet.EndBatch();
    const int removed = static_cast<int>(gone.size());
    if (removed == 0) return 0;
    FollowRemovedRows(gone);
    headersChanged = true;
    ctx_.Changed(EModel::Headers);
    return removed;
}

void CHeaderList::OnHeaderBox() {
    // Turning the header box off also turns the Preview box on; either way the current row's
    // message is shown again in the new form.
    if (headerBox) {
        headerBox = false;
        previewBox = true;
    } else {
        headerBox = true;
    }
    if (RowCount() > 0) ShowMessage(MessageNumberOfRow(currentRow));
}

void CHeaderList::OnPreviewBox() {
    previewBox = !previewBox;
    // The header box can be used only while the Preview box is on.
    headerBoxEnabled = previewBox;
    if (RowCount() > 0) ShowMessage(MessageNumberOfRow(currentRow));
}

void CHeaderList::OnLinesChanged(const std::string& text) {
    linesText = text;
    // Only the leading digits count, so "25 lines" gives 25 and "abc" gives 0. Parsing stops once
    // the value exceeds 100000, which keeps it at 1000009 at most.
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 100000) break;
        n = n * 10 + (c - '0');
    }
    ctx_.topLineCount = static_cast<int>(n);
}

// --- offline message files ----------------------------------------------------

bool CHeaderList::SaveOfflineFileTo(const std::string& path, std::string& error) {
    const std::string file = ResolvePath(path);
    const int rows = RowCount();
    // Each record is written from the cells and the store as it stands: the
    // list is held once, never copied into records or into the file's bytes
    // whole besides.
    const auto produce = [&](const FileBytesSink& put) {
        // Begin is told the number of rows, one record is added for each row in row order, and the
        // first step that fails makes the whole write fail.
        COfflineFileWriter writer(put);
        if (!writer.Begin(static_cast<std::size_t>(rows))) return false;
        for (int r = 1; r <= rows; ++r) {
            const long n = MessageNumberOfRow(r);
            const SMessagePlace& place = messages.Place(n);
            const std::string status = sheet.CellText(r, MessageCol::Status);
            const std::string account = sheet.CellText(r, MessageCol::For);
            const std::string uid = sheet.CellText(r, MessageCol::Uid);
            if (!writer.Add({status, account, uid, messages.Text(n), place.accountId, place.folder,
                             place.uidValidity}))
                return false;
        }
        return writer.Finish();
    };
    std::string why;
    // An offline file holds mail: in the working folder it is the program's
    // own and kept owner-only (tightened if an older version made it
    // readable by others); one the user saves elsewhere is made as the
    // user's other files are.
    const int mode = ctx_.folder.Holds(file) ? kPrivateFileMode : kUserFileMode;
    if (!WriteFileAtomicallyFrom(file, produce, &why, mode)) {
        error = "The offline file " + file + " could not be saved:\r\n" + why;
        return false;
    }
    // headersChanged is cleared only when the whole file has been written.
    headersChanged = false;
    return true;
}

bool CHeaderList::SaveOfflineFile() {
    if (RowCount() < 1) {
        ctx_.ui.MessageBox("The Header Window is empty - nothing to save.");
        return false;
    }
    ctx_.folder.MakeWorkingDirectoryCurrent();
    std::string name = lastOfflineFile;
    // With unsaved changes a new timestamped name is offered; otherwise the last file's name is.
    // The date and minute fields of the name are not zero-padded.
    if (headersChanged) {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        char buf[64];
        std::snprintf(buf, sizeof buf, "Quillmere_Message%d%d%d_%d.msg", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_min);
        name = buf;
    }
    SFileDialog dialog;
    // A name that is not an absolute path is placed under the working directory.
    dialog.initialPath =
        name.empty() || name[0] != '/' ? ctx_.folder.WorkingDirectory() + "/" + name : name;
    dialog.filters = {{"Message ", "*.msg"}};
    dialog.save = true;
    std::string path;
    if (!ctx_.ui.ChooseFile(dialog, path)) return false;
    // The chosen path is remembered even if saving to it then fails.
    path = AppendExtensionIfMissing(path, ".msg");
    lastOfflineFile = path;
    std::string error;
    if (!SaveOfflineFileTo(path, error)) {
        ctx_.ui.MessageBox(error, EButtons::Ok, EIcon::Error);
        return false;
    }
    return true;
}

bool CHeaderList::LoadOfflineFileFrom(const std::string& path, std::string& error) {
    // The caller reads loadReplaced_ to learn whether the list was cleared, which is also the case
    // when the file later proves damaged.
    loadReplaced_ = false;
    const std::string file = ResolvePath(path);
    if (const std::string problem = FileProblem(file); !problem.empty()) {
        error = "The offline file " + file + " " + problem + ".";
        return false;
    }
    // Opened and looked at before clearing: a file that cannot be read
    // leaves the list alone. Not blocking: a pipe put in its place since is
    // looked at, never waited on.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = fd < 0 ? std::strerror(errno) : "it is no regular file";
        if (fd >= 0) ::close(fd);
        error = "The offline file " + file + " could not be read:\r\n" + why;
        return false;
    }
    // The file's size is checked against the limit before anything in the list is changed.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxOfflineFileBytes) {
        ::close(fd);
        error = "The offline file " + file + " could not be read:\r\nit is larger than " +
                std::to_string(kMaxOfflineFileBytes) + " bytes (16 GiB), the most that is read "
                "of an offline file";
        return false;
    }

    // From here on the old list is gone, whatever the decoder then finds.
    ClearAllMessages();
    loadReplaced_ = true;
    bool whole = true;
    std::string why;
    long n = 0;
    const std::string::size_type dot = file.find(".msg");
    // Each record goes into its row as soon as it is read: a large file is
    // held once, in the message store, and never whole in memory besides.
    if (dot != std::string::npos && dot > 0) {
        whole = DecodeOfflineFileFrom(
            fd, static_cast<std::uint64_t>(st.st_size),
            [&](SOfflineRecord&& rec) {
                // Records beyond kMaxRows are skipped without being stored.
                if (n >= CSheet::kMaxRows) return;
                ++n;
                messages.SetText(n, std::move(rec.text));
                messages.SetPlace(n, {std::move(rec.accountId), std::move(rec.folder),
                                      rec.uidValidity});
                sheet.SetCellText(static_cast<int>(n), MessageCol::Status, rec.status);
                FillMessageRow(rec.account, n, rec.uid, messages.Text(n));
                messages.SetReasoning(n, std::string());
            },
            why);
    }
    ::close(fd);
    // Rows 1..n hold numbers 1..n; the next retrieval goes after them.
    messages.SetCounter(RowCount());

    statusLine = "Total " + std::to_string(RowCount()) + " mails loaded from file " + file;
    ctx_.Changed(EModel::Headers);
    sheet.SetPostLoadSwitch(false);
    sheet.SelectRange(1, 1, 1, 1);
    headersChanged = false;
    identificationPending = true;

    // A damaged file still keeps the rows read before the damage in the list; the error message
    // says how many were kept.
    if (!whole) {
        error = "The offline file " + file + " is damaged: " + why + ".\r\n\r\n" +
                (RowCount() == 1 ? std::string("The 1 message read before the damage is listed.")
                                 : "The " + std::to_string(RowCount()) +
                                       " messages read before the damage are listed.");
        return false;
    }
    return true;
}

void CHeaderList::LoadOfflineFile() {
    // The question is asked only when there are unsaved changes and rows to lose. Cancel is the
    // default, and Yes saves first: the load goes on even if that save is abandoned or fails.
    if (headersChanged && RowCount() > 0) {
        // Says what would be lost (the list and its marks are replaced by
        // the file), and Return or a closed box loads nothing.
        int marked = 0;
        for (int r = 1; r <= RowCount(); ++r)
            if (!sheet.CellText(r, MessageCol::Status).empty()) ++marked;
        const std::string what =
            "The Header window lists " + std::to_string(RowCount()) +
            (RowCount() == 1 ? " message (" : " messages (") + std::to_string(marked) +
            " marked) with changes that are not saved; loading an offline file replaces "
            "them.\r\n\r\n";
        const EAnswer answer = ctx_.ui.AskWithDefault(what + "Do you want to save changes made?",
                                                      EButtons::YesNoCancel, EIcon::Question,
                                                      EAnswer::Cancel);
        if (answer == EAnswer::Cancel) return;
        if (answer == EAnswer::Yes) SaveOfflineFile();
    }
    ctx_.folder.MakeWorkingDirectoryCurrent();
    SFileDialog dialog;
    dialog.initialPath = !lastOfflineFile.empty() && lastOfflineFile[0] == '/'
                             ? lastOfflineFile
                             : ctx_.folder.WorkingDirectory() + "/" + lastOfflineFile;
    dialog.filters = {{"Messages (*.msg)", "*.msg"}, {"Headers (*.vts)", "*.vts"}};
    dialog.save = false;
    std::string path;
    if (!ctx_.ui.ChooseFile(dialog, path)) return;
    lastOfflineFile = path;

    std::string error;
    const bool ok = LoadOfflineFileFrom(path, error);
    if (!ok) ctx_.ui.MessageBox(error, EButtons::Ok, EIcon::Error);
    // The help appears after a load that succeeded, or after a damaged file that still left rows
    // in the list.
    if (ok || (loadReplaced_ && RowCount() > 0)) ctx_.HelpWizard(kLoadedHelp);
}

}  // namespace quillmere::messages

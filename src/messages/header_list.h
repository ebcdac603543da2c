#pragma once
// The Header window's list: the message rows, the window's state and every
// operation on them. The Qt window only shows this and routes clicks here.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sheet/sheet.h"
#include "messages/message.h"
#include "messages/message_row.h"
#include "messages/message_store.h"
#include "messages/layer.h"

namespace quillmere::base {
class CContext;
}  // namespace quillmere::base

namespace quillmere::messages {

class CHeaderList {
public:
    // Status cell colours (0x00BBGGRR, made with CSheet::Rgb).
    static constexpr std::uint32_t kKeepColour = CSheet::Rgb(0, 0, 255);
    static constexpr std::uint32_t kSpamColour = CSheet::Rgb(255, 125, 129);
    static constexpr std::uint32_t kReviewColour = kReviewStatusColour;

    explicit CHeaderList(CContext& ctx);
    ~CHeaderList();
    CHeaderList(const CHeaderList&) = delete;
    CHeaderList& operator=(const CHeaderList&) = delete;

    CSheet sheet;                      // the message rows
    CMessageStore messages;            // message text store, reasoning store, counter

    // Window state.
    std::string statusLine = "Header Window";   // at most 100 characters shown
    std::string linesText = "10";
    bool previewBox = true;
    bool headerBox = false;
    bool headerBoxEnabled = true;
    bool markAllToggle = true;
    int currentRow = 1;
    std::string toolTip = "Header Window - Click on a message to see details";

    // The address of the account named in a row's For cell, lower case (""
    // when there is none); the parser moves it to the front of "To, Cc". The
    // core points it at the account table.
    std::function<std::string(const std::string&)> accountAddress;

    // Program-wide flags owned here.
    bool headersChanged = false;
    bool identificationPending = true;
    // Shared by the Header window, the keyword table and the ignored words
    // list: set means the next heading click sorts ascending.
    bool headingSortAscending = false;

    // The Preview window's text.
    std::string previewText = "Preview Window";

    // Row count (the sheet's last used row).
    int RowCount() const { return sheet.LastUsedRow(); }
    // The message number in a row's "nROW" cell (0 when there is none).
    long MessageNumberOfRow(int row) const;

    // --- operations ---------------------------------------------------------
    void SetUpHeaderGrid();
    void OnFirstShow();
    // Fills columns 2 to 10 of `row` from the stored text.
    void FillMessageRow(const std::string& accountName, long row, const std::string& uid,
                        const std::string& storedText);
    // The body extraction reads of a stored text, lowered (the whole text
    // while the Header box is ticked); see MessageBody in header_parser.h.
    std::string MessageBody(const std::string& storedText) const;

    // What the Header window shows in a cell. The cells themselves keep what
    // the parser gave (sorting, identification, the offline files and the
    // CLI read them); the window shows the From, Subject and Date of the
    // row's stored text decoded instead: encoded words and charsets turned
    // into UTF-8, the original case, the date as "7 May 2002"
    // (header_decoder.h, date_display.h). Every other column, a row without
    // a stored text and a field the text lacks show the cell as it is. A
    // text lowered by an older version shows its decoded date, and its From
    // and Subject decoded unless they hold base64 encoded words, which
    // lowering spoilt; those show the cell. Decoded once per text and kept
    // until the text changes.
    std::string DisplayCell(int row, int col) const;
    // The Preview's text of a stored text: the decoded body (body_decoder.h)
    // and, while the Header box is ticked, the header lines before it
    // without the server's status line. A lowered text from an older version
    // shows what it has: its body part as stored, or the whole text.
    std::string PreviewText(const std::string& storedText) const;
    void ShowMessage(long messageNumber);
    // The message the Preview shows (0 for none): the one ShowMessage was
    // last asked for, until the list is cleared.
    long ShownMessage() const { return shownMessage_; }
    // The current row holds the message the Preview shows.
    bool ShowsCurrentRow() const;
    // Selects the current row's message line (From to the last column), as
    // a click on it does: after a sort, a check, or a pass that selected
    // cells to write its marks, the selection is the Preview's message.
    void SelectCurrentLine();
    // Shows the current row's message in the Preview, with its line
    // selected and its tool tip (the end of a check).
    void ShowCurrentMessage();
    void ClearAllMessages();

    // Retrieval's way in: one retrieved message (as written, or lowered by
    // an older retrieval; see header_parser.h) becomes the row counter+1,
    // with the counter moving on. A row that is still listed there is reused: its status word and reasoning go, since they
    // belonged to another message. The message gets the number counter+1
    // unless another listed row still holds that number (after a sort or a
    // "Clear" of the deleted rows); it then gets a number above every one in
    // use, so that each row keeps naming its own text and reasoning slots.
    // `listedOctets` (the message's size from LIST) fills the Size cell
    // when the TOP reply's status line gave none. Returns the message number.
    // `place` is kept under the message's number (message_store.h).
    // The text is taken by value: a caller done with it moves it in, and the
    // list keeps that buffer rather than a copy.
    long AddRetrievedMessage(const std::string& accountName, const std::string& uid,
                             std::string storedText,
                             std::optional<long long> listedOctets = std::nullopt,
                             const SMessagePlace& place = {});
    // The same for a record: its account name, UID, stored text and place
    // (its status, cells and number are the list's to give).
    long AddRetrievedMessage(const SMessage& message,
                             std::optional<long long> listedOctets = std::nullopt) {
        return AddRetrievedMessage(message.accountName, message.ref.uid, message.text, listedOctets,
                                   message.Place());
    }
    long AddRetrievedMessage(SMessage&& message, std::optional<long long> listedOctets = std::nullopt) {
        const SMessagePlace place = message.Place();
        return AddRetrievedMessage(message.accountName, message.ref.uid, std::move(message.text), listedOctets,
                                   place);
    }
    // The record of `row` (message.h), and the writing of one.
    SMessage MessageAt(int row, bool withText = true) const {
        return MessageOfRow(sheet, messages, row, withText);
    }
    void SetMessage(int row, const SMessage& message) {
        WriteMessageRow(sheet, messages, row, message);
    }
    // Puts the rows in the order they were retrieved (by "nROW").
    void SortByNumber();
    // After a check of every marked account: the rows below the last one
    // retrieved (left over from an earlier, longer list) go, with their
    // stored texts and reasonings.
    void DropRowsAfterRetrieval();
    // Takes the rows of `account` ("For") whose UID is one of `uids` out of
    // the list, with their stored texts and reasonings: messages the server
    // deleted outside "Delete!" (direct deletion). Returns how many went.
    int RemoveMessages(const std::string& account, const std::set<std::string>& uids);
    // The same for the account with id `accountId`: a row goes when it
    // names that id, or names no id (a row of an older offline file) and
    // its For cell is `accountName`. A row of another account that took the
    // same name stays.
    int RemoveMessages(const std::string& accountId, const std::string& accountName,
                       const std::set<std::string>& uids);

    void OnCellClicked(int row, int col);
    // The tool tip of a message row: "#row", its status word and the
    // reasoning behind it (at most 200 characters); "" outside the list.
    std::string RowToolTip(int row) const;
    // The keyboard made `row` the current one: the Preview and the tool tip
    // follow it, as for a click.
    void OnCurrentRowChanged(int row);
    void OnMarkToggle(int row, int col);       // double-click and right-click
    // Space on the selected rows: each takes the next mark of the first of
    // them whose mark can move (empty, "SPAM", "Keep", then empty again;
    // "SPAM*" and "Keep*" move as their plain words do), so that a mixed
    // selection ends with one mark. Deleted rows keep theirs. The selection
    // stays as it is. Returns how many rows changed.
    int CycleMarks(const std::vector<int>& rows);
    void OnAll();                               // "All" and the first menu command
    void OnMarkAllUnconditional();              // "Mark or Clear All Mails as SPAMs"
    void OnClear();                             // "Clear" and "Clear All Mails"
    void OnHeaderBox();
    // Flips the Preview box (and enables or disables the Header box); the
    // window then moves the splitter: preview off gives the preview pane's
    // height to the header pane, preview on gives it back a third of both.
    void OnPreviewBox();
    void OnLinesChanged(const std::string& text);
    void OnContentsChanged() { headersChanged = true; }

    // Writes a status word the way the user's marking does: "Keep" words in
    // blue, every other word (and the empty one) in light red. Sets headers
    // changed. False for a row outside the list.
    bool SetStatusWord(int row, const std::string& word);

    // Offline message files.
    bool SaveOfflineFile();
    void LoadOfflineFile();
    std::string lastOfflineFile = "Quillmere_Message.msg";
    // The same without dialogs or questions (the dialogs and the CLI use
    // them). A relative path names a file in the working directory.
    // Saving writes atomically and clears headers changed. Loading replaces
    // the list (nothing is cleared when the file does not exist); on a
    // damaged file the messages read before the damage stay listed and the
    // call returns false with `error` naming the file and the fault.
    bool SaveOfflineFileTo(const std::string& path, std::string& error);
    bool LoadOfflineFileFrom(const std::string& path, std::string& error);

    // Writes the Status cell of `row` alone, its colour as it was (what a
    // deletion or a run writes of a row; the user's marking is
    // SetStatusWord).
    void SetStatusCell(int row, const std::string& word) {
        if (sheet.CellText(row, MessageCol::Status) != word) sheet.SetCellText(row, MessageCol::Status, word);
    }
    // Sets the Status cell colour the way marking does.
    void SetStatusColour(int row, std::uint32_t colour);

private:
    void MarkAll(bool skipKeptAndDeleted);
    // The mark a row cycles to from `word`; nothing for a word that stays
    // (the deleted ones).
    static std::optional<std::string> NextMark(const std::string& word);
    // The current row is the one whose message the Preview shows: when
    // rows move (a sort) or go (a clear), it goes with its message, and the
    // selection on its line with it, so that the selected row, the current
    // row and the Preview always name one message.
    void FollowSort(int top, const std::vector<int>& from);
    // `removed`: the rows just taken out, as numbered before. A current row
    // that went hands over to the row now in its place, which the Preview
    // then shows.
    void FollowRemovedRows(const std::vector<int>& removed);
    // Moves a selection that lay on row `from` alone to row `to`, keeping
    // its columns.
    void MoveSelectionRow(int from, int to);
    struct SCurrentFollower : CSheetObserver {
        CHeaderList* list = nullptr;
        void SheetCellsChanged(int, int) override {}
        void SheetRowsInserted(int, int) override {}
        void SheetRowsRemoved(int, int) override {}
        void SheetReset() override {}
        void SheetFormatChanged() override {}
        void SheetRowsSorted(int top, const std::vector<int>& from) override {
            list->FollowSort(top, from);
        }
    };
    SCurrentFollower follower_;
    // Takes out the rows whose UID is one of `uids` and that `ofAccount`
    // names, with their texts, reasonings and places.
    int RemoveRowsOf(const std::function<bool(int row)>& ofAccount,
                     const std::set<std::string>& uids);
    std::string ResolvePath(const std::string& path) const;

    // Which message numbers the listed rows hold, so that retrieval finds a
    // free number without reading every row for every message. Retrieval
    // keeps it up to date itself; any other change to the list (a sort, a
    // load, a deleted row) makes it be read afresh at the next retrieval.
    struct SNumberIndex : CSheetObserver {
        bool valid = false;
        bool retrieving = false;              // retrieval's own writes
        std::unordered_map<long, int> rows;   // number -> rows holding it
        long highest = 0;
        void Changed() {
            if (!retrieving) valid = false;
        }
        void SheetCellsChanged(int, int) override { Changed(); }
        void SheetRowsInserted(int, int) override { Changed(); }
        void SheetRowsRemoved(int, int) override { Changed(); }
        void SheetReset() override { Changed(); }
        void SheetFormatChanged() override {}
    };
    void IndexNumbers();

    // The decoded From, Subject and Date of one stored text; std::nullopt
    // where the cell is shown instead.
    struct SDisplayFields {
        std::uint64_t stamp = 0;   // CMessageStore::TextStamp they were made from
        std::optional<std::string> from, subject, date;
    };
    const SDisplayFields& DisplayFieldsOf(long number) const;

    CContext& ctx_;
    SNumberIndex numbers_;
    mutable std::unordered_map<long, SDisplayFields> display_;   // by message number
    bool loadReplaced_ = false;   // the last load cleared the list and read records
    long shownMessage_ = 0;
};

}  // namespace quillmere::messages

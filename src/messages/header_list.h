#pragma once
// The Header window's list: the message rows, the window's state and every
// operation on them. The Qt window only shows this and routes clicks here.

#include <string>

#include "controls/sheet.h"
#include "messages/message_row.h"
#include "messages/message_store.h"

class CAppCore;

class CHeaderList {
public:
    explicit CHeaderList(CAppCore& app);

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

    // --- operations ---------------------------------------------------------
    void SetUpHeaderGrid();
    void OnFirstShow();
    // Fills columns 2 to 10 of `row` from the stored text.
    void FillMessageRow(const std::string& accountName, long row, const std::string& uid,
                        const std::string& storedText);
    // The preview part of a stored text (whole text while the Header box is
    // ticked).
    std::string MessageBody(const std::string& storedText) const;
    void ShowMessage(long messageNumber);
    void ClearAllMessages();

    void OnCellClicked(int row, int col);
    void OnMarkToggle(int row, int col);       // double-click and right-click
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

    // Offline message files.
    bool SaveOfflineFile();
    void LoadOfflineFile();
    std::string lastOfflineFile = "Quillmere_Message.msg";

    // Sets the Status cell colour the way marking does.
    void SetStatusColour(int row, std::uint32_t colour);

private:
    CAppCore& app_;
};

#pragma once
// The Tarnwick: the spam identifier's state and commands without a window.
// It holds the keyword table (with its index), the thresholds and score
// statistics, the progress and status text. The passes over the Header list,
// Update (learning) and Identify, are the core's (core/update_pass.h,
// core/identify_pass.h) and work on these members. The Qt window shows them
// and routes its controls to the operations below.
//
// Fields: every value the window shows in an edit box is a member plus the
// text shown for it (`shown`). WriteFields() puts the members into the texts;
// ReadFields() converts the texts back, checking each range, the way the
// window's field exchange does. A member changed by code is followed by
// WriteFields() before anything reads the fields again.

#include <memory>
#include <optional>
#include <string>

#include "sheet/sheet.h"
#include "identifier/extraction.h"
#include "identifier/identify_method.h"
#include "identifier/keyword_index.h"
#include "identifier/keyword_table.h"
#include "identifier/layer.h"

namespace quillmere::base {
class CContext;
}  // namespace quillmere::base

namespace quillmere::messages {
class CHeaderList;
}  // namespace quillmere::messages

namespace quillmere::identifier {

class CLearnedIdentifier;

class CTarnwick {
public:
    enum class EMode { Learning, Identifying };
    // What the close box did: the window stayed (Cancel, or the save
    // failed), was only hidden (nothing to save), or must now be destroyed
    // (the caller, the core, then destroys it).
    enum class ECloseResult { Stayed, Hidden, Closed };

    // `accountSheet` is the account table's sheet, read for the To rule (may
    // be null: no account is ever found then).
    CTarnwick(CContext& ctx, CHeaderList& headers, const CSheet* accountSheet);
    ~CTarnwick();
    CTarnwick(const CTarnwick&) = delete;
    CTarnwick& operator=(const CTarnwick&) = delete;

    // --- the table and the window's state --------------------------------
    CSheet keywords;
    bool visible = false;
    // Set when the window was shown: the window starts its 200 ms timer and
    // calls IntroTimerFired() when it runs out.
    bool introTimerPending = false;
    EMode mode = EMode::Identifying;   // the pass that runs or ran last
    int nextRow = 0;          // next-row counter of the learning pass
    int messageCount = 0;     // the Header list's row count at the last command
    int progress = 0;         // progress bar, 0 to 100

    int maxMessagesUsed = 1000;
    int keywordCount = 0;
    float averageScore = 0.0f;
    float keywordThreshold = 0.005f;
    float spamThreshold = 0.25f;
    std::string statusText = "Ready";
    int learnOption = -1;     // 0 Learn All, 1 Learn New Only, -1 none
    float maximumScore = 0.0f;
    float minimumScore = 0.0f;

    // The texts the edit boxes show.
    struct SFieldTexts {
        std::string maxMessagesUsed;
        std::string keywordCount;
        std::string average;
        std::string keywordThreshold;
        std::string spamThreshold;
        std::string maximum;
        std::string minimum;
    } shown;

    bool sortedFlag = false;       // the table is ordered by SCORE descending
    bool keywordsChanged = false;  // the table or settings differ from the file
    // Why the keyword file could not be read when the Tarnwick loaded it
    // (it was kept as .unreadable and the user told); "" when it could, or
    // there was none.
    std::string keywordLoadError;

    // Counters of the last pass.
    int processedCount = 0;
    int spamCount = 0;
    int keptCount = 0;
    float messageScore = 0.0f;
    int matchCount = 0;
    std::string reasons;

    // --- field exchange ----------------------------------------------------
    // Converts the shown texts in field order; the first that fails is
    // reported and it and the later fields keep their members. False then.
    bool ReadFields();
    void WriteFields();

    // --- window life -------------------------------------------------------
    // Opening: loads the keyword file (with its defaults), takes the Header
    // list's row count, resets status, progress and learn option, reads the
    // ignored words, clears the changed flag, and shows the window.
    void Open();
    void Show();
    void Hide();
    ECloseResult OnCloseWindow();
    // The introduction of the Help Wizard, 200 ms after each show.
    void IntroTimerFired();

    // Radio buttons.
    void OnLearnAll();
    void OnLearnNewOnly();

    // Spin steps (up = true raises the value). Each starts from the value the
    // edit box shows when that converts, else from the member.
    void StepSpamThreshold(bool up);
    void StepKeywordThreshold(bool up);
    void StepMaxMessagesUsed(bool up);

    // --- ignored words -----------------------------------------------------
    // The ignored-words text, at most CExtraction::kIgnoredLimit bytes. A
    // longer text is cut back to the last whole line within the limit, so no
    // word is kept half, and the user is told; the result says whether it
    // was cut.
    const std::string& IgnoredText() const { return ignoredText_; }
    bool SetIgnoredText(std::string text);
    // Reads the ignored words file of the working directory; a missing file
    // leaves the text empty without a message.
    void ReloadIgnoredWords();

    // --- keyword table (keyword_table.cpp) --------------------------------
    // Update's work on the table once the learning pass has appended its
    // strings as rows 1 to `learntRows`: equal strings become one row with
    // their summed COUNT, every row gets its score, learnt senders become
    // "Keep" rows, the table is ordered by SCORE and its lowest numeric row
    // dropped. Shows each step in the status text.
    struct SRescoreResult {
        bool anyText = false;     // false when no row had a text (the table is emptied)
        int rows = 0;             // rows left
        bool computable = false;  // false when no share could be formed
    };
    SRescoreResult RescoreLearntRows(int learntRows);
    // False when the file could not be written (the user was told). An empty
    // table is not written (the user is told) and counts as done.
    bool SaveKeywords();
    void LoadKeywords();
    void OnAddKeyword();
    void OnDeleteKeywords();
    void OnClearKeywords();
    void CycleStatus(int row, int col);
    void FormatKeywordGrid();
    void OnKeywordCellClicked(int row, int col);
    void OnKeywordCellRightClicked(int row, int col);
    void OnKeywordCellDoubleClicked(int row, int col);
    void OnKeywordContentsChanged();
    // The sorted flag as the keyword file last stored it (shown by the CLI).
    int fileSortedFlag = 0;

    // --- the keyword index ------------------------------------------------------
    // The first "Keep" row (of the leading run of "Keep" rows) whose key
    // occurs in `text` (a stored text in any case: it is lowered first); used
    // by direct deletion to spare messages.
    std::optional<std::string> FindKeepRule(const std::string& text);
    // The index over the table, followed by the passes.
    CKeywordIndex& Index() { return index_; }

    // --- the identification method ------------------------------------------
    // The method Identify, Auto* and Update use; read from the method file at
    // Open().
    EIdentifyMethod method = EIdentifyMethod::Keywords;
    // Chooses the method and saves the choice in the working folder. False
    // when the file could not be written (the user was told; the choice is
    // made for this run all the same). The status text shows what the
    // learned method has learnt when it is chosen.
    bool SetMethod(EIdentifyMethod chosen);
    // The learned method's store in the working folder, opened on first use
    // with the ignored words of the moment; nullptr when it cannot be opened
    // (the user was told). A store found damaged (when opened, or by a
    // statement since) is set aside and a new one started; the user is told
    // and learnedStoreReplaced is set.
    CLearnedIdentifier* Learned();
    // Set by Learned() when the open it made replaced a damaged store (and
    // the user was told). An identification that caused it stops there: the
    // new store has learnt nothing, so it would mark nothing, which is no
    // answer to give in its place. Learning goes on into the new store.
    // Cleared by whoever asks.
    bool learnedStoreReplaced = false;
    // "Learned from your marks: 120 spam and 340 good messages." ("" when the
    // store cannot be opened).
    std::string LearnedCountsText();
    // What the learned method still needs before it marks much ("learnt
    // from your marks: 20 spam and 20 good messages - too few to mark much:
    // ..."); "" once it has learnt enough of each, or when the store cannot
    // be opened.
    std::string LearnedShortfallText();

    // --- what the passes work with ---------------------------------------------
    CContext& Context() { return ctx_; }
    CHeaderList& Headers() { return headers_; }
    // The account table's sheet, read by extraction for the To rule (may be
    // null).
    const CSheet* AccountSheet() const { return accountSheet_; }

    // Sets the status text and shows it at once.
    void SetStatus(const std::string& text);

private:
    void UpdateKeywordCount();

    CContext& ctx_;
    CHeaderList& headers_;
    const CSheet* accountSheet_;
    CKeywordIndex index_;
    std::string ignoredText_;
    std::unique_ptr<CLearnedIdentifier> learned_;
};

}  // namespace quillmere::identifier

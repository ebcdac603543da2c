#pragma once
// The keyword identifier: what the Tarnwick knows and decides with, without
// any window. It holds the keyword table (with its index), the thresholds
// and the limit of messages learnt, the score statistics of the last
// identification, the learn option, the identification method and the
// learned method's store, and it reads and writes the keyword file and the
// ignored words. The passes over the Header list (core/identify_pass.h,
// core/update_pass.h, core/learn_pass.h) work on it, as does whatever else
// only identifies or learns. The Tarnwick (core/tarnwick.h) holds one and
// shows it in its window; it learns of a changed value through `onChange`.
//
// It knows no Header list and no account table: the few operations that
// reach into them take what they need as a parameter.

#include <functional>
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

namespace quillmere::identifier {

class CLearnedIdentifier;

class CKeywordIdentifier {
public:
    explicit CKeywordIdentifier(CContext& ctx);
    ~CKeywordIdentifier();
    CKeywordIdentifier(const CKeywordIdentifier&) = delete;
    CKeywordIdentifier& operator=(const CKeywordIdentifier&) = delete;

    // --- the table, the settings and the statistics -------------------------
    CSheet keywords;
    int maxMessagesUsed = 1000;
    int keywordCount = 0;
    float averageScore = 0.0f;
    float keywordThreshold = 0.005f;
    float spamThreshold = 0.25f;
    int learnOption = -1;     // 0 Learn All, 1 Learn New Only, -1 none
    float maximumScore = 0.0f;
    float minimumScore = 0.0f;

    bool sortedFlag = false;       // the table is ordered by SCORE descending
    bool keywordsChanged = false;  // the table or settings differ from the file
    // Why the keyword file could not be read when it was loaded (it was kept
    // as .unreadable and the user told); "" when it could, or there was none.
    std::string keywordLoadError;
    // The sorted flag as the keyword file last stored it (shown by the CLI).
    int fileSortedFlag = 0;

    // What a window showing these values is told. Values: a member it shows
    // changed (the keyword count, the learn option, ...). GridFormatted: the
    // table was cleared and formatted afresh, which puts a window back to its
    // first state.
    enum class EChange { Values, GridFormatted };
    std::function<void(EChange)> onChange;

    // The learn option's radio buttons.
    void OnLearnAll();
    void OnLearnNewOnly();

    // The working files: the keyword file (with the defaults for missing
    // settings), the ignored words and the method file. Leaves learn option
    // 1 ("Learn New Only"), the cursor on the first cell and the table
    // unchanged.
    void LoadWorkingFiles();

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
    // The steps of Update's work on the table, in order; `progress` is where
    // the work stands then (0 to 100), or -1 where it has not moved it.
    enum class ERescoreStep { Classifying, Grouping, ComputingScore, PostProcessing, DeletingEmptyRows };
    using FRescoreStep = std::function<void(ERescoreStep step, int progress)>;
    // Update's work on the table once the learning pass has appended its
    // strings as rows 1 to `learntRows`: equal strings become one row with
    // their summed COUNT, every row gets its score, learnt senders become
    // "Keep" rows, the table is ordered by SCORE and its lowest numeric row
    // dropped. Each step is reported to `onStep` (may be empty).
    struct SRescoreResult {
        bool anyText = false;     // false when no row had a text (the table is emptied)
        int rows = 0;             // rows left
        bool computable = false;  // false when no share could be formed
        int progress = 0;         // where the work stood at its end (0 to 100)
    };
    SRescoreResult RescoreLearntRows(int learntRows, const FRescoreStep& onStep = {});
    // False when the file could not be written (the user was told). An empty
    // table is not written (the user is told) and counts as done.
    bool SaveKeywords();
    void LoadKeywords();
    void OnAddKeyword();
    void OnDeleteKeywords();
    void OnClearKeywords();
    void CycleStatus(int row, int col);
    void FormatKeywordGrid();
    // A click on a cell; a row below 1 is a click on a heading, which sorts
    // by that column in the direction `headingSortAscending` says and turns
    // it (the flag is shared with the other lists' headings).
    void OnKeywordCellClicked(int row, int col, bool& headingSortAscending);
    void OnKeywordCellRightClicked(int row, int col);
    void OnKeywordCellDoubleClicked(int row, int col);
    void OnKeywordContentsChanged();
    // The keyword count becomes the table's row count again, and is shown.
    void UpdateKeywordCount();

    // --- the keyword index ------------------------------------------------------
    // The first "Keep" row (of the leading run of "Keep" rows) whose key
    // occurs in `text` (a stored text in any case: it is lowered first); used
    // by direct deletion to spare messages.
    std::optional<std::string> FindKeepRule(const std::string& text);
    // The index over the table, followed by the passes.
    CKeywordIndex& Index() { return index_; }

    // --- the identification method ------------------------------------------
    // The method Identify, Auto* and Update use; read from the method file by
    // LoadWorkingFiles().
    EIdentifyMethod method = EIdentifyMethod::Keywords;
    // Chooses the method and saves the choice in the working folder. False
    // when the file could not be written (the user was told; the choice is
    // made for this run all the same).
    bool SetMethod(EIdentifyMethod chosen);
    // The learned method's store in the working folder, opened on first use
    // with the ignored words of the moment; nullptr when it cannot be opened
    // (the user was told). A store found damaged (when opened, or by a
    // statement since) is set aside and a new one started; the user is told
    // and learnedStoreReplaced is set.
    CLearnedIdentifier* Learned();
    // The learned method's store when it is open already (nothing is opened
    // or created, and nobody is told anything); nullptr otherwise.
    CLearnedIdentifier* LearnedIfOpen() const;
    // Set by Learned() when the open it made replaced a damaged store (and
    // the user was told). An identification that caused it stops there: the
    // new store has learnt nothing, so it would mark nothing, which is no
    // answer to give in its place. Learning goes on into the new store.
    // Cleared by whoever asks.
    bool learnedStoreReplaced = false;
    // "learnt from your marks: 120 spam and 340 good messages." ("" when the
    // store cannot be opened).
    std::string LearnedCountsText();
    // What the learned method still needs before it marks much ("learnt
    // from your marks: 20 spam and 20 good messages - too few to mark much:
    // ..."); "" once it has learnt enough of each, or when the store cannot
    // be opened.
    std::string LearnedShortfallText();

    CContext& Context() { return ctx_; }

protected:
    // Tells `onChange`, then every view of the identifier's list.
    void Changed(EChange change);

private:

    CContext& ctx_;
    CKeywordIndex index_;
    std::string ignoredText_;
    std::unique_ptr<CLearnedIdentifier> learned_;
};

}  // namespace quillmere::identifier

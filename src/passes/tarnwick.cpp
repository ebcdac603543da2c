/*
 * Runs the Tarnwick window's life and hands its commands to the keyword identifier, keeping what
 * the window shows in step with the identifier's values: visibility, status text, progress and the
 * edit boxes' texts. Open loads the identifier's working files, then resets and writes the fields.
 * Show and Hide only change `visible` and tell the listener. Each command that changes a value
 * rewrites the fields and calls Context().Changed(EModel::Identifier) so that views refresh, while
 * the onChange callback set in the constructor rewrites the fields after every change the
 * identifier reports itself.
 */
#include "passes/tarnwick.h"

#include "base/context.h"
#include "messages/header_list.h"
#include "passes/layer.h"

namespace quillmere::passes {

namespace {

// The text IntroTimerFired hands to the Help Wizard after each show.
constexpr const char* kIntroText =
    "Tarnwick (TWK)\r\n\r\nUse the menu function 'Show/Hide Tarnwick' to display or hide TWK. It "
    "has 2 main functions:\r\n\r\n1. Identify (or Auto*) - to identify spams\r\n\r\n2. Update - "
    "to update TWK\r\n\r\nSee Help for further explanation.";

}  // namespace

CTarnwick::CTarnwick(CContext& ctx, CHeaderList& headers, const CSheet* accountSheet)
    : identifier_(ctx), fields(identifier_, ctx.ui), headers_(headers),
      accountSheet_(accountSheet) {
    // Every reported change ends in fields.Write(), so the boxes never keep a value the identifier
    // has replaced; the lambda holds `this`, which cannot dangle through a copy because copying is
    // deleted.
    identifier_.onChange = [this](CKeywordIdentifier::EChange change) {
        // A table cleared and formatted afresh puts the window back as it
        // opened.
        if (change == CKeywordIdentifier::EChange::GridFormatted) {
            progress = 0;
            statusText = "Ready";
        }
        fields.Write();
    };
}

void CTarnwick::SetStatus(const std::string& text) {
    statusText = text;
    WriteFields();
    Context().Changed(EModel::Identifier);
}

// --- window life -----------------------------------------------------------------

void CTarnwick::Open() {
    // The files are loaded first so that the fields written below and LearnedCountsText see the
    // loaded values and the open store.
    identifier_.LoadWorkingFiles();
    messageCount = headers_.RowCount();
    progress = 0;
    statusText = "Ready";
    WriteFields();
    if (identifier_.method == EIdentifyMethod::Learned) {
        const std::string counts = identifier_.LearnedCountsText();
        // With empty counts the status stays "Ready"; with counts it becomes, for example, "Ready
        // - " followed by them.
        if (!counts.empty()) statusText = "Ready - " + counts;
        // Its cut-offs, now that the store is open.
        WriteFields();
    }
    // Unlike Show, Open does not call onVisibilityChanged.
    visible = true;
    introTimerPending = true;
}

void CTarnwick::Show() {
    visible = true;
    introTimerPending = true;
    if (onVisibilityChanged) onVisibilityChanged();
}

void CTarnwick::Hide() {
    visible = false;
    if (onVisibilityChanged) onVisibilityChanged();
}

CTarnwick::ECloseResult CTarnwick::OnCloseWindow() {
    if (!identifier_.keywordsChanged) {
        Hide();
        return ECloseResult::Hidden;
    }
    const EAnswer answer = Context().ui.MessageBox("Do you want to save the changes?",
                                                   EButtons::YesNoCancel, EIcon::Question);
    // Cancel keeps everything as it is; No falls through to Closed without saving, and Yes closes
    // only after a successful save.
    if (answer == EAnswer::Cancel) return ECloseResult::Stayed;
    // A save that failed keeps the window and its table, so nothing is lost.
    if (answer == EAnswer::Yes && !SaveKeywords()) return ECloseResult::Stayed;
    return ECloseResult::Closed;
}

void CTarnwick::IntroTimerFired() {
    // Cleared so the introduction runs once per show.
    introTimerPending = false;
    Context().HelpWizard(kIntroText);
}

void CTarnwick::StepSpamThreshold(bool up) {
    fields.StepSpamThreshold(up);
    // The step has already rewritten the fields; this tells the views.
    Context().Changed(EModel::Identifier);
}

void CTarnwick::StepKeywordThreshold(bool up) {
    fields.StepKeywordThreshold(up);
    Context().Changed(EModel::Identifier);
}

void CTarnwick::StepMaxMessagesUsed(bool up) {
    fields.StepMaxMessagesUsed(up);
    Context().Changed(EModel::Identifier);
}

void CTarnwick::StepLearnedSpamCutoff(bool up) {
    fields.StepLearnedSpamCutoff(up);
    Context().Changed(EModel::Identifier);
}

// --- the identifier's commands ----------------------------------------------------

bool CTarnwick::SaveKeywords() {
    // An empty table is refused before anything typed is read.
    if (identifier_.keywords.LastUsedRow() >= 1) ReadFields();
    // The result is the identifier's own save result.
    return identifier_.SaveKeywords();
}

bool CTarnwick::SetMethod(EIdentifyMethod chosen) {
    const bool saved = identifier_.SetMethod(chosen);
    std::string status = "Ready";
    if (chosen == EIdentifyMethod::Learned) {
        const std::string counts = identifier_.LearnedCountsText();
        if (!counts.empty()) status += " - " + counts;
    }
    // SetStatus writes the fields and notifies the views, so the new method's boxes appear at
    // once.
    SetStatus(status);
    return saved;
}

void CTarnwick::OnKeywordCellClicked(int row, int col) {
    // The Header list's current sort direction is passed along, so both tables sort the same way.
    identifier_.OnKeywordCellClicked(row, col, headers_.headingSortAscending);
}

void CTarnwick::OnKeywordContentsChanged() {
    // The Header window's change flag is set before the identifier handles the edit.
    headers_.headersChanged = true;
    identifier_.OnKeywordContentsChanged();
}

}  // namespace quillmere::passes

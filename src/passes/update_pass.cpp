/*
 * Runs the update pass. It walks the Header list's message rows and feeds each message to the
 * keyword extraction, which appends new keywords to the keyword table through LearnKeyword; the
 * identifier then rescores the learnt rows, and the pass records counts and flags.
 * OnUpdateKeywords is the entry point: it reports the start, steps, progress and finish to a
 * CPassReport, and every exit calls Finished. Each exit after the wait cursor is set also releases
 * it. All edits to the keyword table happen inside one BeginBatch/EndBatch pair, which is closed
 * on each path.
 */
#include "passes/update_pass.h"

#include <algorithm>

#include "base/context.h"
#include "identifier/keyword_identifier.h"
#include "identifier/keyword_table.h"
#include "passes/tarnwick.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "passes/layer.h"

namespace quillmere::passes {

namespace {

// Shown when a pass processed no row at all.
constexpr const char* kNothingToProcess =
    "The Tarnwick could not find any message to process.\n\n1. Load or download messages\n\n2. "
    "Use the Learn All option\n\n3. Manually identify some messages as 'SPAM' or 'Keep' and try "
    "the Learn New option.";

EPassStep StepOf(CKeywordIdentifier::ERescoreStep step) {
    switch (step) {
    case CKeywordIdentifier::ERescoreStep::Classifying: return EPassStep::Classifying;
    case CKeywordIdentifier::ERescoreStep::Grouping: return EPassStep::Grouping;
    case CKeywordIdentifier::ERescoreStep::ComputingScore: return EPassStep::ComputingScore;
    case CKeywordIdentifier::ERescoreStep::PostProcessing: return EPassStep::PostProcessing;
    case CKeywordIdentifier::ERescoreStep::DeletingEmptyRows: return EPassStep::DeletingEmptyRows;
    }
    // Reached only for a value outside the listed steps.
    return EPassStep::Classifying;
}

}  // namespace

CUpdatePass::CUpdatePass(CKeywordIdentifier& identifier, CHeaderList& headers,
                         const CSheet* accountSheet, CPassReport& report)
    : id_(identifier), headers_(headers), report_(report), extraction_(accountSheet) {
    // The extraction hands each keyword to LearnKeyword, which returns true once the table is
    // full.
    extraction_.sink = [this](const std::string& k) { return LearnKeyword(k); };
}

CUpdatePass::CUpdatePass(CTarnwick& twk)
    : id_(twk.Identifier()),
      headers_(twk.Headers()), report_(twk.Report()), extraction_(twk.AccountSheet()) {
    extraction_.sink = [this](const std::string& k) { return LearnKeyword(k); };
}

CUpdatePass::~CUpdatePass() = default;

bool CUpdatePass::LearnKeyword(const std::string& keyword) {
    // nextRow_ counts every keyword offered, even past the limit. Rows are 1-based: with 10 rows
    // used, the first new keyword goes to row 11 with a count of 1.
    const int n = nextRow_++;
    if (n > SKeywordLimits::kLearnRows - 1) return true;   // the table is full
    id_.keywords.SetCellText(n + 1, KeywordCol::Pattern, keyword);
    id_.keywords.SetCellNumber(n + 1, KeywordCol::Count, 1);
    return false;
}

bool CUpdatePass::LearnMessages() {
    CContext& ctx = id_.Context();
    CSheet& rows = headers_.sheet;
    CSheet& keywords = id_.keywords;
    const int n = rows.LastUsedRow();
    // An empty sheet returns false without a message.
    if (n < 1) return false;
    // The typed settings are taken before learnOption and the limits are read below.
    report_.TakeTypedSettings();
    processed_ = 0;
    SPassProgress progress;
    progress.phase = EPassPhase::Updating;
    progress.total = n;
    // New keywords are appended after the table's last used row.
    nextRow_ = keywords.LastUsedRow();
    // Cleared so a stop from an earlier pass does not end this one.
    ctx.stopFlag = false;
    extraction_.StartPass(EPass::Learning, id_.IgnoredText());
    keywords.ClearRange(-1, KeywordCol::Found, -1, KeywordCol::Found);
    report_.Progress(progress);   // the counts start again

    for (int i = 1; i <= n; ++i) {
        // Yield lets pending events run, including a stop request, before each row.
        ctx.Yield();
        if (ctx.stopFlag) break;
        // An event dispatched just now may have shortened the list.
        if (i > rows.LastUsedRow()) break;
        progress.done = i;
        // A row without a Uid is marked Deleted and is not counted as processed.
        if (rows.CellText(i, MessageCol::Uid).empty()) {
            rows.SetCellText(i, MessageCol::Status, "Deleted");
        } else if (id_.learnOption == 1 &&
                   rows.CellText(i, MessageCol::Status).substr(0, 6) == "Delete") {
            // Learn New Only: a message on its way out teaches nothing new.
        } else {
            ++processed_;
            extraction_.ExtractMessage(MessageFieldsOfRow(headers_, i));
            // The processed row's Status cell is selected and set to black, and the Headers model
            // is told.
            rows.SelectRange(i, MessageCol::Status, i, MessageCol::Status);
            rows.SetCellColour(i, MessageCol::Status, CSheet::kBlack);
            ctx.Changed(EModel::Headers);
        }
        progress.processed = processed_;
        report_.Progress(progress);
    }

    // keywordsChanged is set only when a row was processed; otherwise the user gets the message.
    if (processed_ > 0) {
        id_.keywordsChanged = true;
        return true;
    }
    ctx.ui.MessageBox(kNothingToProcess);
    return false;
}

SPassResult CUpdatePass::OnUpdateKeywords() {
    CContext& ctx = id_.Context();
    CSheet& keywords = id_.keywords;
    SPassResult result;
    result.phase = EPassPhase::Updating;
    const int messages = headers_.RowCount();
    report_.Started(EPassPhase::Updating, messages);
    if (messages < 1) {
        ctx.ui.MessageBox(
            "The Header Window is empty - nothing to update.\n\nCheck mails or load an existing "
            "file and try again.");
        result.kind = EPassResult::NothingToDo;
        result.nothing = ENothingToDo::EmptyList;
        report_.Finished(result);
        return result;
    }
    ctx.ui.WaitCursor(true);
    // Cleared while the table changes; only the three later paths that rescore or clear the count
    // set it again.
    id_.sortedFlag = false;
    report_.TakeTypedSettings();
    report_.Step(EPassPhase::Updating, EPassStep::Analyzing, -1);

    // The table changes by the thousand cells below; a view follows it once at
    // the end instead of cell by cell.
    keywords.BeginBatch();
    const bool learnt = LearnMessages();
    result.processed = processed_;
    if (!learnt) {
        keywords.EndBatch();
        result.kind = EPassResult::NothingToDo;
        result.nothing = ENothingToDo::NoMessage;
        report_.Finished(result);
        ctx.ui.WaitCursor(false);
        return result;
    }
    // The learnt table is checked for rows before rescoring.
    const int n = keywords.LastUsedRow();
    if (n < 1) {
        keywords.EndBatch();
        result.kind = EPassResult::NothingToDo;
        result.nothing = ENothingToDo::EmptyTable;
        report_.Finished(result);
        ctx.ui.WaitCursor(false);
        return result;
    }

    // The rescore reports each of its steps through the callback as an Updating step.
    const CKeywordIdentifier::SRescoreResult scored = id_.RescoreLearntRows(
        n, [this](CKeywordIdentifier::ERescoreStep step, int progress) {
            report_.Step(EPassPhase::Updating, StepOf(step), progress);
        });
    keywords.EndBatch();
    result.progress = scored.progress;
    if (!scored.anyText) {
        // Only rows without text (added and never typed in): nothing scored.
        id_.keywordCount = 0;
        id_.learnOption = 1;
        id_.sortedFlag = true;
        id_.keywordsChanged = true;
        result.kind = EPassResult::NothingToDo;
        result.nothing = ENothingToDo::EmptyTable;
        report_.Finished(result);
        ctx.ui.WaitCursor(false);
        return result;
    }

    result.kind = scored.computable ? EPassResult::Ok : EPassResult::NothingNew;
    // For example, 3000 messages with maxMessagesUsed at 1000 gives 1000 considered.
    result.considered = std::min(messages, id_.maxMessagesUsed);
    id_.keywordCount = scored.rows;
    // Setting learnOption to 1 makes the next pass skip rows whose status starts with "Delete".
    id_.learnOption = 1;
    id_.sortedFlag = true;
    id_.keywordsChanged = true;
    report_.Finished(result);
    ctx.ui.WaitCursor(false);
    return result;
}

}  // namespace quillmere::passes

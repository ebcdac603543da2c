/*
 * Runs the learning pass over the Header list. LearnMessages walks the rows and hands each
 * message's fields to the extraction, whose sink is LearnKeyword; LearnKeyword appends each
 * offered string to the keyword table as a new row. OnUpdateKeywords wraps the pass: it refuses an
 * empty list, batches the table's changes, has the Tarnwick rescore the learnt rows and writes the
 * status text. The Tarnwick's nextRow is the cursor they share: LearnMessages sets it to the
 * table's last used row, and LearnKeyword advances it.
 */
#include "core/update_pass.h"

#include <algorithm>
#include <cstdio>

#include "base/context.h"
#include "identifier/keyword_table.h"
#include "identifier/tarnwick.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

constexpr const char* kNothingToProcess =
    "The Tarnwick could not find any message to process.\n\n1. Load or download messages\n\n2. "
    "Use the Learn All option\n\n3. Manually identify some messages as 'SPAM' or 'Keep' and try "
    "the Learn New option.";

}  // namespace

CUpdatePass::CUpdatePass(CTarnwick& twk) : twk_(twk), extraction_(twk.AccountSheet()) {
    // The sink captures this, so the pass has to stay where it was built; the class deletes
    // copying.
    extraction_.sink = [this](const std::string& k) { return LearnKeyword(k); };
}

bool CUpdatePass::LearnKeyword(const std::string& keyword) {
    // nextRow is a zero-based count of used rows, and the table's rows start at 1. For example,
    // after a table whose last used row is 40, the first string goes into row 41. Once the count
    // passes the limit, nothing more is written, but the counter still rises.
    const int n = twk_.nextRow++;
    if (n > SKeywordLimits::kLearnRows - 1) return true;   // the table is full
    twk_.keywords.SetCellText(n + 1, KeywordCol::Pattern, keyword);
    twk_.keywords.SetCellNumber(n + 1, KeywordCol::Count, 1);
    return false;
}

bool CUpdatePass::LearnMessages() {
    CContext& ctx = twk_.Context();
    CHeaderList& headers = twk_.Headers();
    CSheet& rows = headers.sheet;
    CSheet& keywords = twk_.keywords;
    const int n = rows.LastUsedRow();
    // An empty list returns false without the message box that the zero-processed case below
    // shows.
    if (n < 1) return false;
    twk_.ReadFields();
    twk_.messageScore = 0.0f;
    twk_.spamCount = twk_.keptCount = twk_.processedCount = 0;
    twk_.nextRow = keywords.LastUsedRow();
    // Cleared so that a Stop left over from an earlier command does not end this pass at once.
    ctx.stopFlag = false;
    extraction_.StartPass(EPass::Learning, twk_.IgnoredText());
    keywords.ClearRange(-1, KeywordCol::Found, -1, KeywordCol::Found);

    for (int i = 1; i <= n; ++i) {
        // Dispatches events once per row; a Stop pressed meanwhile sets stopFlag, which is checked
        // right after.
        ctx.Yield();
        if (ctx.stopFlag) break;
        // An event dispatched just now may have shortened the list.
        if (i > rows.LastUsedRow()) break;
        // Integer percent: row 50 of 200 gives 25.
        twk_.progress = 100 * i / n;
        // A row without a UID is marked Deleted and is not counted as processed.
        if (rows.CellText(i, MessageCol::Uid).empty()) {
            rows.SetCellText(i, MessageCol::Status, "Deleted");
            continue;
        }
        // With learnOption 1 (Learn New Only), rows whose status begins with "Delete" are skipped.
        if (twk_.learnOption == 1 && rows.CellText(i, MessageCol::Status).substr(0, 6) == "Delete")
            continue;
        ++twk_.processedCount;
        extraction_.ExtractMessage(MessageFieldsOfRow(headers, i));
        rows.SelectRange(i, MessageCol::Status, i, MessageCol::Status);
        rows.SetCellColour(i, MessageCol::Status, CSheet::kBlack);
        ctx.Changed(EModel::Headers);
        twk_.WriteFields();
        ctx.Changed(EModel::Identifier);
    }

    // Only when some message went through does the table count as changed. Otherwise the user is
    // told how to get messages to learn from.
    if (twk_.processedCount > 0) {
        twk_.keywordsChanged = true;
        return true;
    }
    ctx.ui.MessageBox(kNothingToProcess);
    return false;
}

void CUpdatePass::OnUpdateKeywords() {
    CContext& ctx = twk_.Context();
    CSheet& keywords = twk_.keywords;
    // Later capped by maxMessagesUsed in the status report.
    twk_.messageCount = twk_.Headers().RowCount();
    if (twk_.messageCount < 1) {
        ctx.ui.MessageBox(
            "The Header Window is empty - nothing to update.\n\nCheck mails or load an existing "
            "file and try again.");
        return;
    }
    ctx.ui.WaitCursor(true);
    twk_.sortedFlag = false;
    twk_.ReadFields();
    twk_.SetStatus("Analyzing..");

    // Learning lasts only for LearnMessages; every path after it is back in Identifying.
    twk_.mode = CTarnwick::EMode::Learning;
    // The table changes by the thousand cells below; a view follows it once at
    // the end instead of cell by cell.
    keywords.BeginBatch();
    const bool learnt = LearnMessages();
    twk_.mode = CTarnwick::EMode::Identifying;
    // Each early return must close the batch and restore the status and the cursor itself.
    if (!learnt) {
        keywords.EndBatch();
        twk_.SetStatus("Ready");
        ctx.ui.WaitCursor(false);
        return;
    }
    const int n = keywords.LastUsedRow();
    if (n < 1) {
        keywords.EndBatch();
        twk_.SetStatus("Filter is empty!");
        ctx.ui.WaitCursor(false);
        return;
    }

    // Groups and scores the first n rows while the batch is still open, so a view sees only the
    // final table.
    const CTarnwick::SRescoreResult scored = twk_.RescoreLearntRows(n);
    keywords.EndBatch();
    if (!scored.anyText) {
        // Only rows without text (added and never typed in): nothing scored.
        twk_.keywordCount = 0;
        twk_.learnOption = 1;
        twk_.sortedFlag = true;
        twk_.keywordsChanged = true;
        twk_.SetStatus("Filter is empty!");
        ctx.ui.WaitCursor(false);
        return;
    }

    char line[160];
    if (scored.computable)
        std::snprintf(line, sizeof line, "Update OK - %d of %d messages processed.",
                      twk_.processedCount, std::min(twk_.messageCount, twk_.maxMessagesUsed));
    else
        std::snprintf(line, sizeof line,
                      "Update found nothing new to learn - %d of %d messages processed.",
                      twk_.processedCount, std::min(twk_.messageCount, twk_.maxMessagesUsed));
    twk_.statusText = line;
    twk_.keywordCount = scored.rows;
    // After a successful update, the next pass defaults to learning new messages only.
    twk_.learnOption = 1;
    twk_.WriteFields();
    ctx.Changed(EModel::Identifier);
    twk_.sortedFlag = true;
    twk_.keywordsChanged = true;
    ctx.ui.WaitCursor(false);
}

}  // namespace quillmere::core

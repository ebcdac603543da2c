#include "core/identify_pass.h"

#include <algorithm>
#include <cstdio>

#include "base/context.h"
#include "identifier/keyword_index.h"
#include "identifier/learned_identifier.h"
#include "identifier/keyword_table.h"
#include "identifier/tarnwick.h"
#include "messages/header_list.h"
#include "messages/header_parser.h"
#include "messages/message_row.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

constexpr const char* kFinishedText =
    "Tarnwick (TWK) has finished the identification process. Those messages marked with an '*' "
    "are identified by TWK. You may:\r\n\r\n1. Click on a message to see the findings by "
    "TWK\r\n\r\n2. Double click or right click on the markings to manually change the "
    "status\r\n\r\n3. Change the Spam Threshold and run TWK again\r\n\r\nWhen done, click "
    "'Delete!' or the 3rd button on the toolbar to delete the spams.";

}  // namespace

CIdentifyPass::CIdentifyPass(CTarnwick& twk) : twk_(twk), extraction_(twk.AccountSheet()) {
    extraction_.sink = [this](const std::string& k) { return MatchKeyword(k); };
}

bool CIdentifyPass::MatchKeyword(const std::string& keyword) {
    CKeywordIndex& index = twk_.Index();
    CSheet& keywords = twk_.keywords;
    // The table may have been edited through an event dispatched since the
    // last string.
    index.Refresh(twk_.keywordThreshold);
    const int row = index.Lookup(keyword);
    if (!row) return false;
    if (explicitOnly_) {
        const std::string& status = keywords.CellText(row, KeywordCol::Status);
        if (status != "Keep" && status != "SPAM") return false;
    }

    index.IgnoreChanges(true);
    keywords.SetCellNumber(row, KeywordCol::Found, keywords.CellNumber(row, KeywordCol::Found) + 1);
    index.IgnoreChanges(false);

    SKeywordHit hit;
    hit.status = keywords.CellText(row, KeywordCol::Status);
    if (hit.status == "Keep" || hit.status == "SPAM") metRuleRow_ = true;
    hit.score = keywords.CellNumber(row, KeywordCol::Score);
    return AddKeywordHit(message_, keyword, hit, twk_.spamThreshold);
}

void CIdentifyPass::OnIdentify() {
    CContext& ctx = twk_.Context();
    CHeaderList& headers = twk_.Headers();
    if (headers.RowCount() < 1) {
        ctx.ui.MessageBox(
            "The Header Window is empty - nothing to filter.\n\nCheck mails or load an existing "
            "file and try again.");
        return;
    }
    ctx.ui.WaitCursor(true);
    twk_.messageCount = headers.RowCount();
    twk_.ReadFields();
    if (!twk_.sortedFlag) {
        twk_.SetStatus("Analyzing..");
        const int n = twk_.keywords.LastUsedRow();
        if (n > 1) twk_.keywords.Sort(1, 1, n, CSheet::kMaxCols, -KeywordCol::Score);
        twk_.sortedFlag = true;
    }
    twk_.SetStatus("Identifying spams..");
    twk_.mode = CTarnwick::EMode::Identifying;
    IdentifyMessages();

    const int rows = headers.RowCount();
    if (sortBySubject && rows > 1)
        headers.sheet.Sort(1, 1, rows, CSheet::kMaxCols, MessageCol::Subject);
    twk_.statusText = "Ready";
    // A learned method that has learnt too little marks next to nothing;
    // say why rather than leave an empty result to speak for itself.
    if (twk_.method == EIdentifyMethod::Learned) {
        const std::string shortfall = twk_.LearnedShortfallText();
        if (!shortfall.empty()) {
            twk_.statusText = "Ready - " + shortfall;
            headers.statusLine += " The learned method has " + shortfall;
        }
    }
    twk_.WriteFields();
    ctx.Changed(EModel::Identifier);
    ctx.Changed(EModel::Headers);
    headers.headersChanged = true;
    headers.identificationPending = false;
    ctx.ui.WaitCursor(false);
    ctx.HelpWizard(kFinishedText);
}

void CIdentifyPass::IdentifyMessages() {
    CContext& ctx = twk_.Context();
    CHeaderList& headers = twk_.Headers();
    CSheet& rows = headers.sheet;
    CSheet& keywords = twk_.keywords;
    CKeywordIndex& index = twk_.Index();
    const int n = rows.LastUsedRow();
    if (n < 1) return;
    twk_.ReadFields();
    twk_.processedCount = twk_.spamCount = twk_.keptCount = 0;
    judged_.clear();
    twk_.messageScore = 0.0f;

    int top = 1, bottom = n;
    if (rows.SelLastCol() == CSheet::kWholeRows) {
        // Whole rows selected: only those. A selection reaching past the list
        // is cut to it, so no row is made up below the last one.
        top = std::max(1, std::min(rows.SelTopRow(), rows.SelBottomRow()));
        bottom = std::min(n, std::max(rows.SelTopRow(), rows.SelBottomRow()));
    }
    const int total = bottom - top + 1;

    CLearnedIdentifier* learned = nullptr;
    if (twk_.method == EIdentifyMethod::Learned) {
        twk_.learnedStoreReplaced = false;
        learned = twk_.Learned();
        if (!learned) return;   // the user was told
        // A damaged store was replaced by an empty one just now (the user
        // was told): identifying with it would only leave every row unmarked.
        if (twk_.learnedStoreReplaced) return;
    }
    explicitOnly_ = learned != nullptr;

    twk_.averageScore = 0.0f;
    twk_.minimumScore = 100.0f;
    twk_.maximumScore = 0.0f;
    twk_.WriteFields();
    ctx.Changed(EModel::Identifier);
    ctx.stopFlag = false;
    extraction_.StartPass(EPass::Identifying, twk_.IgnoredText());
    keywords.ClearRange(-1, KeywordCol::Found, -1, KeywordCol::Found);
    index.Build(keywords, keywords.LastUsedRow(), twk_.keywordThreshold);

    float sum = 0.0f;
    for (int i = top, k = 1; i <= bottom && total > 0; ++i, ++k) {
        ctx.Yield();
        if (ctx.stopFlag) break;
        // An event dispatched just now may have shortened the list.
        if (i > rows.LastUsedRow()) break;
        twk_.progress = 100 * k / total;

        if (rows.CellText(i, MessageCol::Uid).empty()) {
            rows.SetCellText(i, MessageCol::Status, "Deleted");
            continue;
        }
        const std::string previous = rows.CellText(i, MessageCol::Status);
        // The user's own word (or a rule's, which would say the same): a
        // person's decision is not the identifier's to undo.
        if (previous == "SPAM" || previous == "Keep") continue;
        ++twk_.processedCount;
        message_ = SMessageScore{};
        metRuleRow_ = false;
        const long number = static_cast<long>(rows.CellNumber(i, MessageCol::NRow));
        // The rules match the lowered form, whatever case the text was kept
        // in; a text kept lowered is used as it is. Nothing below changes
        // the stored texts.
        const std::string& stored = headers.messages.Text(number);
        std::string lowered;
        if (!IsLoweredStoredText(stored)) lowered = LowerStoredText(stored);
        const std::string& text = lowered.empty() ? stored : lowered;

        SRuleResult result;
        std::string reasoning;   // the learned method's, when it judged
        index.Refresh(twk_.keywordThreshold);
        EJudgedBy judgedBy = EJudgedBy::Rule;
        if (auto keep = index.KeepRule(text)) {
            result = KeepRuleResult(keep->key);
        } else if (auto spam = index.SpamRule(text)) {
            result = SpamRuleResult(spam->key);
        } else {
            // The learned method asks the table only for its "Keep" and
            // "SPAM" rows: with none the lookup can reach, the strings
            // would all go unanswered.
            if (!learned || index.LookupReachesRules())
                extraction_.ExtractMessage(MessageFieldsOfRow(headers, i));
            result.score = message_.score;
            result.reasons = message_.reasons;
            // In the learned method a string reaches this point only when it
            // met a "Keep" row (-1) or a "SPAM" row (99).
            const bool decidedByRow = learned && message_.score != 0.0f;
            if (learned && !decidedByRow) {
                // The text as it was kept: its base64 parts decode only in
                // their own case (the tokens are lowered anyway).
                const SLearnedVerdict v = learned->Identify(
                    stored, CExtraction::AccountAddressOf(twk_.AccountSheet(),
                                                        rows.CellText(i, MessageCol::For)));
                result.score = static_cast<float>(v.score);
                result.verdict = JudgeLearned(v.verdict == ELearnedVerdict::Spam, previous);
                reasoning = v.reasoning;
                judgedBy = EJudgedBy::Learned;
            } else {
                result.verdict = JudgeScore(message_.score, previous, twk_.spamThreshold);
                if (!metRuleRow_) judgedBy = EJudgedBy::KeywordScore;
            }
            if (result.verdict.inStatistics) {
                const float score = result.score;
                if (score < twk_.minimumScore) twk_.minimumScore = score;
                if (score > twk_.maximumScore) twk_.maximumScore = score;
                sum += score;
                twk_.averageScore = sum;
            }
        }
        judged_[number] = judgedBy;
        if (result.verdict.spam) ++twk_.spamCount;
        if (result.verdict.kept) ++twk_.keptCount;
        twk_.messageScore = result.score;
        twk_.matchCount = message_.matchCount;
        twk_.reasons = result.reasons;

        rows.SetCellText(i, MessageCol::Status, result.verdict.status);
        rows.SelectRange(i, MessageCol::Status, i, MessageCol::Status);
        rows.SetCellColour(i, MessageCol::Status, result.verdict.colour);
        ctx.Changed(EModel::Headers);
        twk_.WriteFields();
        ctx.Changed(EModel::Identifier);

        headers.messages.SetReasoning(
            number, reasoning.empty() ? ReasoningText(result.score, result.reasons) : reasoning);
        twk_.messageScore = 0.0f;
    }

    if (twk_.processedCount > 0) twk_.averageScore = sum / static_cast<float>(twk_.processedCount);
    char line[160];
    if (twk_.keptCount > 0)
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams, %d to be kept.",
                      twk_.spamCount, twk_.processedCount, twk_.keptCount);
    else
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams.", twk_.spamCount,
                      twk_.processedCount);
    headers.statusLine = line;
    twk_.WriteFields();
    ctx.Changed(EModel::Identifier);
    ctx.Changed(EModel::Headers);
}

}  // namespace quillmere::core

#include "passes/identify_pass.h"

#include <algorithm>

#include "base/context.h"
#include "identifier/keyword_index.h"
#include "identifier/learned_identifier.h"
#include "identifier/keyword_table.h"
#include "identifier/keyword_identifier.h"
#include "passes/tarnwick.h"
#include "messages/header_list.h"
#include "messages/header_parser.h"
#include "messages/message_row.h"
#include "passes/layer.h"

namespace quillmere::passes {

namespace {

constexpr const char* kFinishedText =
    "Tarnwick (TWK) has finished the identification process. Those messages marked with an '*' "
    "are identified by TWK. You may:\r\n\r\n1. Click on a message to see the findings by "
    "TWK\r\n\r\n2. Double click or right click on the markings to manually change the "
    "status\r\n\r\n3. Change the Spam Threshold and run TWK again\r\n\r\nWhen done, click "
    "'Delete!' or the 3rd button on the toolbar to delete the spams.";

}  // namespace

CIdentifyPass::CIdentifyPass(CKeywordIdentifier& identifier, CHeaderList& headers,
                             const CSheet* accountSheet, CPassReport& report)
    : id_(identifier), headers_(headers), accountSheet_(accountSheet), report_(report),
      extraction_(accountSheet) {
    extraction_.sink = [this](const std::string& k) { return MatchKeyword(k); };
}

CIdentifyPass::CIdentifyPass(CTarnwick& twk)
    : id_(twk.Identifier()),
      headers_(twk.Headers()), accountSheet_(twk.AccountSheet()), report_(twk.Report()),
      extraction_(twk.AccountSheet()) {
    extraction_.sink = [this](const std::string& k) { return MatchKeyword(k); };
}

CIdentifyPass::~CIdentifyPass() = default;

bool CIdentifyPass::MatchKeyword(const std::string& keyword) {
    CKeywordIndex& index = id_.Index();
    CSheet& keywords = id_.keywords;
    // The table may have been edited through an event dispatched since the
    // last string.
    index.Refresh(id_.keywordThreshold);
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
    return AddKeywordHit(message_, keyword, hit, id_.spamThreshold);
}

SPassResult CIdentifyPass::OnIdentify() {
    CContext& ctx = id_.Context();
    CHeaderList& headers = headers_;
    const int messages = headers.RowCount();
    if (messages < 1) {
        ctx.ui.MessageBox(
            "The Header Window is empty - nothing to filter.\n\nCheck mails or load an existing "
            "file and try again.");
        SPassResult result;
        result.phase = EPassPhase::Identifying;
        result.kind = EPassResult::NothingToDo;
        result.nothing = ENothingToDo::EmptyList;
        report_.Finished(result);
        return result;
    }
    ctx.ui.WaitCursor(true);
    report_.Started(EPassPhase::Identifying, messages);
    report_.TakeTypedSettings();
    if (!id_.sortedFlag) {
        report_.Step(EPassPhase::Identifying, EPassStep::Analyzing, -1);
        const int n = id_.keywords.LastUsedRow();
        if (n > 1) id_.keywords.Sort(1, 1, n, CSheet::kMaxCols, -KeywordCol::Score);
        id_.sortedFlag = true;
    }
    report_.Step(EPassPhase::Identifying, EPassStep::Identifying, -1);
    SPassResult result = IdentifyMessages();

    const int rows = headers.RowCount();
    if (sortBySubject && rows > 1)
        headers.sheet.Sort(1, 1, rows, CSheet::kMaxCols, MessageCol::Subject);
    // A learned method that has learnt too little marks next to nothing;
    // say why rather than leave an empty result to speak for itself.
    if (id_.method == EIdentifyMethod::Learned) result.learned = id_.LearnedShortfallText();
    report_.Finished(result);
    ctx.Changed(EModel::Headers);
    headers.headersChanged = true;
    headers.identificationPending = false;
    ctx.ui.WaitCursor(false);
    ctx.HelpWizard(kFinishedText);
    return result;
}

SPassResult CIdentifyPass::IdentifyMessages() {
    CContext& ctx = id_.Context();
    CHeaderList& headers = headers_;
    CSheet& rows = headers.sheet;
    CSheet& keywords = id_.keywords;
    CKeywordIndex& index = id_.Index();
    SPassResult result;
    result.phase = EPassPhase::Identifying;
    const int n = rows.LastUsedRow();
    if (n < 1) return result;
    report_.TakeTypedSettings();
    SPassProgress progress;
    progress.phase = EPassPhase::Identifying;
    report_.Progress(progress);   // the counts start again
    judged_.clear();

    int top = 1, bottom = n;
    if (rows.SelLastCol() == CSheet::kWholeRows) {
        // Whole rows selected: only those. A selection reaching past the list
        // is cut to it, so no row is made up below the last one.
        top = std::max(1, std::min(rows.SelTopRow(), rows.SelBottomRow()));
        bottom = std::min(n, std::max(rows.SelTopRow(), rows.SelBottomRow()));
    }
    const int total = bottom - top + 1;
    progress.total = total;

    CLearnedIdentifier* learned = nullptr;
    if (id_.method == EIdentifyMethod::Learned) {
        id_.learnedStoreReplaced = false;
        learned = id_.Learned();
        if (!learned) {
            // The user was told.
            result.kind = EPassResult::Failed;
            return result;
        }
        // A damaged store was replaced by an empty one just now (the user
        // was told): identifying with it would only leave every row unmarked.
        if (id_.learnedStoreReplaced) {
            result.kind = EPassResult::Failed;
            return result;
        }
    }
    explicitOnly_ = learned != nullptr;

    id_.averageScore = 0.0f;
    id_.minimumScore = 100.0f;
    id_.maximumScore = 0.0f;
    report_.Progress(progress);
    ctx.stopFlag = false;
    extraction_.StartPass(EPass::Identifying, id_.IgnoredText());
    keywords.ClearRange(-1, KeywordCol::Found, -1, KeywordCol::Found);
    index.Build(keywords, keywords.LastUsedRow(), id_.keywordThreshold);

    float sum = 0.0f;
    for (int i = top, k = 1; i <= bottom && total > 0; ++i, ++k) {
        ctx.Yield();
        if (ctx.stopFlag) {
            result.kind = EPassResult::Stopped;
            break;
        }
        // An event dispatched just now may have shortened the list.
        if (i > rows.LastUsedRow()) break;
        progress.done = k;

        if (rows.CellText(i, MessageCol::Uid).empty()) {
            rows.SetCellText(i, MessageCol::Status, "Deleted");
            report_.Progress(progress);
            continue;
        }
        const std::string previous = rows.CellText(i, MessageCol::Status);
        // The user's own word (or a rule's, which would say the same): a
        // person's decision is not the identifier's to undo.
        if (previous == "SPAM" || previous == "Keep") {
            report_.Progress(progress);
            continue;
        }
        ++progress.processed;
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

        SRuleResult rule;
        std::string reasoning;   // the learned method's, when it judged
        index.Refresh(id_.keywordThreshold);
        EJudgedBy judgedBy = EJudgedBy::Rule;
        if (auto keep = index.KeepRule(text)) {
            rule = KeepRuleResult(keep->key);
        } else if (auto spam = index.SpamRule(text)) {
            rule = SpamRuleResult(spam->key);
        } else {
            // The learned method asks the table only for its "Keep" and
            // "SPAM" rows: with none the lookup can reach, the strings
            // would all go unanswered.
            if (!learned || index.LookupReachesRules())
                extraction_.ExtractMessage(MessageFieldsOfRow(headers, i));
            rule.score = message_.score;
            rule.reasons = message_.reasons;
            // In the learned method a string reaches this point only when it
            // met a "Keep" row (-1) or a "SPAM" row (99).
            const bool decidedByRow = learned && message_.score != 0.0f;
            if (learned && !decidedByRow) {
                // The text as it was kept: its base64 parts decode only in
                // their own case (the tokens are lowered anyway).
                const SLearnedVerdict v = learned->Identify(
                    stored, CExtraction::AccountAddressOf(accountSheet_,
                                                        rows.CellText(i, MessageCol::For)));
                rule.score = static_cast<float>(v.score);
                // With nothing learnt every message would be in doubt: that
                // is no review the user can do, so none is marked.
                const ELearnedBand band = !v.judged                              ? ELearnedBand::Good
                                          : v.verdict == ELearnedVerdict::Spam   ? ELearnedBand::Spam
                                          : v.verdict == ELearnedVerdict::Unsure ? ELearnedBand::Review
                                                                                 : ELearnedBand::Good;
                rule.verdict = JudgeLearned(band, previous);
                reasoning = v.reasoning;
                judgedBy = EJudgedBy::Learned;
            } else {
                rule.verdict = JudgeScore(message_.score, previous, id_.spamThreshold);
                if (!metRuleRow_) judgedBy = EJudgedBy::KeywordScore;
            }
            if (rule.verdict.inStatistics) {
                const float score = rule.score;
                if (score < id_.minimumScore) id_.minimumScore = score;
                if (score > id_.maximumScore) id_.maximumScore = score;
                sum += score;
                id_.averageScore = sum;
            }
        }
        judged_[number] = judgedBy;
        if (rule.verdict.spam) ++progress.spam;
        if (rule.verdict.kept) ++progress.kept;
        if (rule.verdict.review) ++progress.review;

        rows.SetCellText(i, MessageCol::Status, rule.verdict.status);
        rows.SelectRange(i, MessageCol::Status, i, MessageCol::Status);
        rows.SetCellColour(i, MessageCol::Status, rule.verdict.colour);
        ctx.Changed(EModel::Headers);
        report_.Progress(progress);

        headers.messages.SetReasoning(
            number, reasoning.empty() ? ReasoningText(rule.score, rule.reasons) : reasoning);
    }

    if (progress.processed > 0) id_.averageScore = sum / static_cast<float>(progress.processed);
    report_.Identified(progress);
    progress.done = -1;
    report_.Progress(progress);
    ctx.Changed(EModel::Headers);
    result.processed = progress.processed;
    result.spam = progress.spam;
    result.kept = progress.kept;
    result.review = progress.review;
    return result;
}

}  // namespace quillmere::passes

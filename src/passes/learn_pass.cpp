/*
 * Collects every Header list row marked exactly "SPAM" or "Keep" that still has a unique id, turns
 * each into an SLearnedMark (account, account address, uid, stored text, side) and hands them all
 * to the learned identifier in a single Learn call. OnLearnFromMarks resets result_, outcome_ and
 * marked_ first, so Result(), Outcome() and MarkedCount() describe only the latest run, even after
 * an early return. Progress and the outcome go to the CPassReport, with a message box for an empty
 * list, no marks or a refused store.
 */
#include "passes/learn_pass.h"

#include <algorithm>

#include "base/context.h"
#include "identifier/keyword_identifier.h"
#include "passes/tarnwick.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "passes/layer.h"

namespace quillmere::passes {

namespace {

constexpr const char* kNothingMarked =
    "The Tarnwick could not find any message marked 'SPAM' or 'Keep' to learn from.\n\n"
    "Mark some spam as 'SPAM' and some good messages as 'Keep' (double click or right click "
    "on the Status) and try again.";

}  // namespace

CLearnPass::CLearnPass(CKeywordIdentifier& identifier, CHeaderList& headers,
                       const CSheet* accountSheet, CPassReport& report)
    : id_(identifier), headers_(headers), accountSheet_(accountSheet), report_(report) {}

CLearnPass::CLearnPass(CTarnwick& twk)
    : id_(twk.Identifier()),
      headers_(twk.Headers()), accountSheet_(twk.AccountSheet()), report_(twk.Report()) {}

CLearnPass::~CLearnPass() = default;

// Walks rows 1 to LastUsedRow and compares the Status exactly, so the identifier's starred marks
// ("SPAM*", "Keep*", "Unsure*") are never learnt.
std::vector<SLearnedMark> CLearnPass::CollectMarks() {
    CHeaderList& headers = headers_;
    const CSheet& rows = headers.sheet;
    std::vector<SLearnedMark> marks;
    const int n = rows.LastUsedRow();
    for (int i = 1; i <= n; ++i) {
        const std::string& status = rows.CellText(i, MessageCol::Status);
        if (status != "SPAM" && status != "Keep") continue;
        // A row without a unique id is a message deleted on the server.
        const std::string& uid = rows.CellText(i, MessageCol::Uid);
        if (uid.empty()) continue;
        SLearnedMark m;
        m.account = rows.CellText(i, MessageCol::For);
        m.accountAddress = CExtraction::AccountAddressOf(accountSheet_, m.account);
        m.uid = uid;
        // The text is fetched by the row's NRow message number, not by its position i, because the
        // two need not agree.
        m.stored = headers.messages.Text(static_cast<long>(rows.CellNumber(i, MessageCol::NRow)));
        m.spam = status == "SPAM";
        marks.push_back(std::move(m));
    }
    return marks;
}

bool CLearnPass::OnLearnFromMarks() {
    CContext& ctx = id_.Context();
    outcome_ = SLearnOutcome{};
    marked_ = 0;
    result_ = SPassResult{};
    result_.phase = EPassPhase::Learning;
    const int messages = headers_.RowCount();
    // Started is reported before the empty check, so a presenter sees a Started and a Finished
    // even for an empty list.
    report_.Started(EPassPhase::Learning, messages);
    if (messages < 1) {
        ctx.ui.MessageBox(
            "The Header Window is empty - nothing to update.\n\nCheck mails or load an existing "
            "file and try again.");
        result_.kind = EPassResult::NothingToDo;
        result_.nothing = ENothingToDo::EmptyList;
        report_.Finished(result_);
        return false;
    }
    CLearnedIdentifier* learned = id_.Learned();
    if (!learned) {
        // The user was told.
        result_.kind = EPassResult::Failed;
        report_.Finished(result_);
        return false;
    }
    // A damaged store set aside: learning starts afresh in the new one.
    id_.learnedStoreReplaced = false;

    ctx.ui.WaitCursor(true);
    report_.Step(EPassPhase::Learning, EPassStep::LearningFromMarks, 0);
    const std::vector<SLearnedMark> marks = CollectMarks();
    marked_ = marks.size();
    if (marks.empty()) {
        result_.kind = EPassResult::NothingToDo;
        result_.nothing = ENothingToDo::NothingMarked;
        report_.Finished(result_);
        // The wait cursor is dropped before the message box, so the box is not shown under it.
        ctx.ui.WaitCursor(false);
        ctx.ui.MessageBox(kNothingMarked);
        return false;
    }

    ctx.stopFlag = false;
    const std::size_t total = marks.size();
    SPassProgress progress;
    progress.phase = EPassPhase::Learning;
    progress.total = static_cast<int>(total);
    // The callback reports each mark done and yields so Stop can be pressed; it returns false once
    // stopFlag is set, asking Learn to stop.
    outcome_ = learned->Learn(marks, [&](std::size_t done) {
        progress.done = static_cast<int>(done);
        report_.Progress(progress);
        ctx.Yield();
        return !ctx.stopFlag;
    });
    // Counts are filled only on success, so a stopped or failed run reports zeros. For example, 5
    // marks with 2 spam give processed 5, spam 2, kept 3.
    if (outcome_.ok) {
        // What was learnt: every mark, spam and good.
        progress.processed = static_cast<int>(total);
        progress.spam = static_cast<int>(
            std::count_if(marks.begin(), marks.end(), [](const SLearnedMark& m) { return m.spam; }));
        progress.kept = progress.processed - progress.spam;
    }
    progress.done = -1;
    report_.Progress(progress);
    result_.processed = progress.processed;
    result_.spam = progress.spam;
    result_.kept = progress.kept;

    if (outcome_.ok) {
        result_.kind = EPassResult::Ok;
        result_.learnt = static_cast<long>(outcome_.learnt);
        result_.moved = static_cast<long>(outcome_.moved);
        result_.unchanged = static_cast<long>(outcome_.unchanged);
        result_.learned = id_.LearnedCountsText();
    } else if (ctx.stopFlag) {
        result_.kind = EPassResult::Stopped;
    } else {
        result_.kind = EPassResult::Failed;
        // `why` falls back to fixed words when the store gave none, while the message box shows
        // the store's error as it is.
        result_.why = outcome_.error.empty() ? std::string("the store refused them") : outcome_.error;
        ctx.ui.MessageBox("The marks could not be learnt.\r\n\r\n" + outcome_.error, EButtons::Ok,
                          EIcon::Warning);
    }
    report_.Finished(result_);
    ctx.ui.WaitCursor(false);
    return outcome_.ok;
}

}  // namespace quillmere::passes

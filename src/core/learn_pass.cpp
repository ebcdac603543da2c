/*
 * Learns from the user's marks in the header window: every row marked SPAM or Keep that still has
 * a unique id becomes a mark for the learned identifier. OnLearnFromMarks checks that there are
 * headers and a learned store, collects the marks, then runs Learn while reporting progress
 * through the Tarnwick's fields and letting the stop flag end it. Once the mode is set to
 * Learning, each later path sets it back to Identifying. The outcome and the mark count stay in
 * the pass for later reading.
 */
#include "core/learn_pass.h"

#include <algorithm>

#include "base/context.h"
#include "identifier/tarnwick.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

constexpr const char* kNothingMarked =
    "The Tarnwick could not find any message marked 'SPAM' or 'Keep' to learn from.\n\n"
    "Mark some spam as 'SPAM' and some good messages as 'Keep' (double click or right click "
    "on the Status) and try again.";

}  // namespace

CLearnPass::CLearnPass(CTarnwick& twk) : twk_(twk) {}

std::vector<SLearnedMark> CLearnPass::CollectMarks() {
    CHeaderList& headers = twk_.Headers();
    const CSheet& rows = headers.sheet;
    std::vector<SLearnedMark> marks;
    const int n = rows.LastUsedRow();
    // Rows run from 1 to the last used row; a row's stored text is fetched by the number in its
    // NRow cell, not by its sheet row.
    for (int i = 1; i <= n; ++i) {
        const std::string& status = rows.CellText(i, MessageCol::Status);
        if (status != "SPAM" && status != "Keep") continue;
        // A row without a unique id is a message deleted on the server.
        const std::string& uid = rows.CellText(i, MessageCol::Uid);
        if (uid.empty()) continue;
        SLearnedMark m;
        m.account = rows.CellText(i, MessageCol::For);
        m.accountAddress = CExtraction::AccountAddressOf(twk_.AccountSheet(), m.account);
        m.uid = uid;
        m.stored = headers.messages.Text(static_cast<long>(rows.CellNumber(i, MessageCol::NRow)));
        // Keep rows become good marks, SPAM rows spam marks.
        m.spam = status == "SPAM";
        marks.push_back(std::move(m));
    }
    return marks;
}

bool CLearnPass::OnLearnFromMarks() {
    CContext& ctx = twk_.Context();
    // The outcome and marked count are cleared first, so a pass that ends early reads as nothing
    // learnt.
    outcome_ = SLearnOutcome{};
    marked_ = 0;
    twk_.messageCount = twk_.Headers().RowCount();
    if (twk_.messageCount < 1) {
        ctx.ui.MessageBox(
            "The Header Window is empty - nothing to update.\n\nCheck mails or load an existing "
            "file and try again.");
        return false;
    }
    CLearnedIdentifier* learned = twk_.Learned();
    if (!learned) return false;   // the user was told
    // A damaged store set aside: learning starts afresh in the new one.
    twk_.learnedStoreReplaced = false;

    ctx.ui.WaitCursor(true);
    twk_.mode = CTarnwick::EMode::Learning;
    twk_.progress = 0;
    twk_.SetStatus("Learning from your marks..");
    const std::vector<SLearnedMark> marks = CollectMarks();
    marked_ = marks.size();
    if (marks.empty()) {
        twk_.mode = CTarnwick::EMode::Identifying;
        twk_.SetStatus("Ready");
        ctx.ui.WaitCursor(false);
        ctx.ui.MessageBox(kNothingMarked);
        return false;
    }

    // The stop flag is cleared before learning so an earlier Stop does not cut this pass short.
    ctx.stopFlag = false;
    const std::size_t total = marks.size();
    outcome_ = learned->Learn(marks, [&](std::size_t done) {
        // Example: 3 of 8 marks done gives 100*3/8 = 37 percent, the integer division rounding
        // down.
        twk_.progress = static_cast<int>(100 * done / total);
        twk_.WriteFields();
        ctx.Changed(EModel::Identifier);
        ctx.Yield();
        // Returning false asks Learn to give up once Stop is pressed.
        return !ctx.stopFlag;
    });
    twk_.mode = CTarnwick::EMode::Identifying;
    // Only a pass that succeeded counts its marks as processed.
    twk_.processedCount = static_cast<int>(outcome_.ok ? total : 0);

    std::string status;
    if (outcome_.ok) {
        status = "Update OK - " + std::to_string(outcome_.learnt) + " learnt, " +
                 std::to_string(outcome_.moved) + " moved, " +
                 std::to_string(outcome_.unchanged) + " unchanged; " + twk_.LearnedCountsText();
    } else if (ctx.stopFlag) {
        // A failed pass with the stop flag set is reported as stopped, without a message box.
        status = "Stopped - nothing learnt.";
    } else {
        status = "Update failed - nothing learnt.";
        ctx.ui.MessageBox("The marks could not be learnt.\r\n\r\n" + outcome_.error, EButtons::Ok,
                          EIcon::Warning);
    }
    twk_.SetStatus(status);
    ctx.ui.WaitCursor(false);
    return outcome_.ok;
}

}  // namespace quillmere::core

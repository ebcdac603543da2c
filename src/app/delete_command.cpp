#include "app/delete_command.h"

#include <cstdint>
#include <map>
#include <string>

#include "app/app_core.h"
#include "operations/mail_commands.h"
#include "presenters/window_words.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "app/layer.h"

namespace quillmere::app {

namespace {

SDeleteCommandResult AskAndDelete(CAppCore& app, bool everyMessage) {
    SDeleteCommandResult result;
    result.choice = EDeleteChoice::Delete;
    SDeleteQuestion question = CountMarkedForDeletion(app.Headers(), [&app](const std::string& account) {
        return CopiedWholeBeforeDeleting(app.Accounts(), account);
    });
    question.everyMessage = everyMessage;
    // Most of a mailbox, or all of it, at once is more often a slip than
    // that much spam: "Don't ask again" never meant that.
    question.alwaysAsked = everyMessage || !question.overHalf.empty();
    const bool switchedOff = !app.Settings().askBeforeDelete;
    // Nothing marked: the deletion itself says so, as it always has.
    if (question.messages > 0 && (!switchedOff || question.alwaysAsked) && !app.Mail().Busy()) {
        FindJunkMoves(app.Accounts(), question);
        question.text = DeleteQuestionText(question, switchedOff);
        bool dontAskAgain = false;
        result.asked = true;
        result.choice = app.Ui().AskDeleteMarked(question, dontAskAgain);
        // Only a deletion the user went through with switches the question
        // off: a tick beside Simulate or Cancel is no such decision.
        if (dontAskAgain && !question.alwaysAsked && result.choice == EDeleteChoice::Delete) {
            app.Settings().askBeforeDelete = false;
            std::string error;
            if (!app.Settings().WriteDeleteQuestionSetting(&error))
                app.Ui().MessageBox("Could not save the setting.\r\n\r\n" + error, EButtons::Ok,
                                  EIcon::Warning);
        }
    }
    switch (result.choice) {
    case EDeleteChoice::Cancel:
        break;
    case EDeleteChoice::Delete:
        result.deletion = app.Mail().DeleteMarkedMessages();
        break;
    case EDeleteChoice::Simulate:
        result.deletion = app.Mail().DeleteMarkedMessages(true);
        if (result.deletion.simulated && !result.deletion.nothingMarked)
            app.Ui().MessageBox(CWindowWords::DryRunReportText(CWindowWords::MarkedDeletionText(result.deletion.end), result.deletion.dryRun),
                              EButtons::Ok, EIcon::Information);
        break;
    }
    return result;
}

}  // namespace

SDeleteCommandResult AskAndDeleteMarked(CAppCore& app) { return AskAndDelete(app, false); }

SDeleteCommandResult AskAndDeleteAll(CAppCore& app) {
    CHeaderList& headers = app.Headers();
    CSheet& rows = headers.sheet;
    if (headers.RowCount() < 1) {
        // Says that the list is empty, as the marking always has.
        headers.markAllToggle = true;
        headers.OnMarkAllUnconditional();
        return {};
    }
    // The marks by message, not by row: the deletion sorts the rows.
    struct SMark {
        std::string word;
        std::uint32_t colour = 0;
    };
    std::map<long, SMark> before;
    for (int r = 1; r <= headers.RowCount(); ++r)
        if (const long number = headers.MessageNumberOfRow(r); number > 0)
            before[number] = {rows.CellText(r, MessageCol::Status), rows.CellColour(r, MessageCol::Status)};
    const std::string statusLine = headers.statusLine;
    const bool toggle = headers.markAllToggle;
    const bool changed = headers.headersChanged;
    const SSheetRange selected{rows.SelTopRow(), rows.SelLeftCol(), rows.SelBottomRow(), rows.SelLastCol()};

    headers.markAllToggle = true;
    headers.OnMarkAllUnconditional();
    SDeleteCommandResult result = AskAndDelete(app, true);

    int restored = 0;
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const auto it = before.find(headers.MessageNumberOfRow(r));
        // A row deleted (or moved) has its new word; only the command's own
        // mark goes back.
        if (it == before.end() || rows.CellText(r, MessageCol::Status) != "SPAM") continue;
        if (it->second.word != "SPAM") rows.SetCellText(r, MessageCol::Status, it->second.word);
        headers.SetStatusColour(r, it->second.colour);
        ++restored;
    }
    if (result.choice != EDeleteChoice::Delete) {
        headers.statusLine = statusLine;
        headers.markAllToggle = toggle;
        headers.headersChanged = changed;
    }
    // The marking put the cursor on the first cell: the message the
    // Preview shows is selected again (or the selection put back).
    if (headers.ShowsCurrentRow())
        headers.SelectCurrentLine();
    else
        rows.SelectRange(selected);
    if (restored > 0) app.Context().Changed(EModel::Headers);
    return result;
}

}  // namespace quillmere::app
